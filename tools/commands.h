// Subcommands of pelvado-gif register themselves here, one source file each. A command reads its command
// line with TCommandLine (tools/command_line.h) and does its work; what goes wrong it raises, and
// RunCommand reports it one way:
//   a wrong command line (ECommandLine)   "pelvado-gif COMMAND: what is wrong", the usage, status 2
//   a failure about a file (EFileError)   "pelvado-gif COMMAND: FILE: message", status 1
//   any other failure                     "pelvado-gif COMMAND: message", status 1
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/base/basics.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics.h"
#include "setup/picture_formats.h"
#include "tools/tool_messages.h"

// Returns the exit status, 0; failures are raised (see above).
using CommandFunction = int (*)(int argc, char** argv);

// Registers a subcommand with its usage text (one or more lines) at static-initialisation time;
// returns true.
bool RegisterCommand(const char* name, std::string usage, CommandFunction function);
// Runs the command with the arguments after its name; returns the exit status.
int RunCommand(const std::string& name, int argc, char** argv);
std::string ListCommands();
// Writes "pelvado-gif COMMAND: MESSAGE" on standard error; returns the failure exit status, 1.
int FailCommand(const std::string& command, const std::string& message);

// A command line that does not fit the command: what is wrong.
class ECommandLine : public Exception {
 public:
  using Exception::Exception;
};

// A failure about one file: the file and what went wrong with it.
class EFileError : public Exception {
 public:
  EFileError(std::string file, const std::string& message) : Exception(message), file_(std::move(file)) {}
  const std::string& File() const { return file_; }

 private:
  std::string file_;
};

// Does work for file: an exception it raises (other than an EFileError, which names its own file)
// becomes an EFileError of file with the same message.
template <class Work>
decltype(auto) ForFile(const std::string& file, Work&& work) {
  try {
    return work();
  } catch (const EFileError&) {
    throw;
  } catch (const std::exception& e) {
    throw EFileError(file, e.what());
  }
}

class TGIFImage;
// Writes image as a GIF file, and only once the whole GIF is made (a failure leaves the file as it was).
// Raises EFileError of the file.
void WriteGifFile(TGIFImage& image, const std::string& fileName);

// Loads a picture file by its extension and draws it at its natural size onto a 24-bit bitmap filled
// with background first. Raises EFileError of the file when it cannot be loaded or the picture is empty.
std::unique_ptr<TBitmap> DrawPictureFile(const std::string& fileName, TColor background);
