// The command line of one pelvado-gif command: the options it declares, each with what it does with
// its value, and the files (every other argument). Options may stand anywhere among the files.
//
//   TCommandLine line;
//   line.Flag("--composed", composed);
//   line.Option("--background", [&](const std::string& v) { ...; return ok; });
//   const std::vector<std::string> files = line.Parse(argc, argv, 2, 2);
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TCommandLine {
 public:
  // Reads the value of an option: false when the option does not take it. It may also raise
  // ECommandLine with a message of its own.
  using ReadValue = std::function<bool(const std::string& value)>;

  // An option without a value: sets flag.
  void Flag(const std::string& name, bool& flag);
  // An option followed by a value, which read takes.
  void Option(const std::string& name, ReadValue read);
  // An option followed by a whole number from low to high, stored in number.
  void Number(const std::string& name, long low, long high, long& number);
  // Whether the option was on the command line (after Parse).
  bool Given(const std::string& name) const;

  // Reads the arguments and returns the files, from minFiles to maxFiles of them. Raises ECommandLine
  // saying what is wrong: an unknown option, a missing or wrong value, too few or too many files.
  std::vector<std::string> Parse(int argc, char** argv, std::size_t minFiles, std::size_t maxFiles);

 private:
  struct Declared {
    std::string name;
    bool takesValue = false;
    ReadValue read;
    bool given = false;
  };
  std::vector<Declared> options_;
};

// The color reduction settings of --reduce, --dither and --depth.
struct TReductionSettings {
  std::uint8_t reduction;
  std::uint8_t dither;
  long depth = 8;
};
// Declares the three options on line; the given settings are the defaults.
void AddReductionOptions(TCommandLine& line, TReductionSettings& settings);
// The usage lines of the three options.
extern const char* const kReductionOptionsHelp;
