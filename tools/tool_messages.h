// The message texts of pelvado-gif: what a command reports when its command line does not fit, when a
// file cannot be used, and how the tool writes a failure on standard error.
#pragma once

#include <string>

namespace toolmsg {
// How a failure is written: "pelvado-gif COMMAND: MESSAGE", and a failure about a file "FILE: MESSAGE".
inline std::string CommandFailure(const std::string& command, const std::string& message) {
  return "pelvado-gif " + command + ": " + message;
}
inline std::string AboutFile(const std::string& file, const std::string& message) {
  return file + ": " + message;
}
inline std::string UnknownCommand(const std::string& name, const std::string& commands) {
  return "pelvado-gif: unknown command '" + name + "'; commands:" + commands;
}
inline std::string Usage(const std::string& commands) {
  return "usage: pelvado-gif COMMAND ...\ncommands:" + commands;
}

// The command line.
inline std::string UnknownOption(const std::string& option) { return "unknown option " + option; }
inline std::string NeedsValue(const std::string& option) { return option + " needs a value"; }
inline std::string DoesNotTake(const std::string& option, const std::string& value) {
  return option + " does not take '" + value + "'";
}
inline std::string NumberOutOfRange(const std::string& option, long low, long high,
                                    const std::string& value) {
  return option + " takes a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" +
         value + "'";
}
inline constexpr const char* FileNeeded = "a file is needed";
inline constexpr const char* TooFewFiles = "too few files";
inline constexpr const char* TooManyFiles = "too many files";
inline std::string UnknownEncoder(const std::string& kind) {
  return "unknown encoder '" + kind + "' (lzw or rle)";
}
inline std::string OutputNotGif(const std::string& out) {
  return out + ": the output is written as GIF and must be named *.gif";
}
inline std::string NotAColor(const std::string& text) { return "--background: not a color RRGGBB: " + text; }
inline constexpr const char* BackgroundWithoutComposed = "--background goes with --composed";
inline std::string UnknownOptimizeOption(const std::string& list) {
  return "unknown option in '" + list + "'";
}

// The work.
inline constexpr const char* PictureEmpty = "the picture is empty";
inline constexpr const char* ClipboardCannotBeOpened = "the clipboard cannot be opened";
inline constexpr const char* AnimationFailed = "error while playing the animation";
inline constexpr const char* FrameNotRendered = "frame was not rendered";
inline constexpr const char* NothingLeftToWrite = "nothing is left to write: the file holds no picture";
inline constexpr const char* ReductionGaveNoPicture = "the reduction gave no picture";
}  // namespace toolmsg
