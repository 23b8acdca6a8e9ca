// The program's command line: the files named on it ("Open with" of file managers: pelvado FILE...),
// and the few options of its own (--help, --version, -- to end the options).
#pragma once

#include <QStringList>
#include <string>
#include <vector>

// What the command line asks for. Read before the application object exists, so that --help and
// --version answer without a window and without a display.
struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUnknownOption };
  Action action = Action::kRun;
  // The program name and the arguments before "--", for the application object (which takes Qt's own
  // options such as -platform out of them); ends with a null pointer that argc does not count.
  std::vector<char*> qtArguments;
  int QtArgumentCount() const { return static_cast<int>(qtArguments.size()) - 1; }
  // The arguments after "--": file names, even when they start with "-".
  QStringList filesAfterEnd;
  // kUnknownOption: the option as given.
  std::string unknownOption;
};

// Reads argv. Before "--", an argument starting with "--" is --help, --version, one of Qt's own
// options written with two dashes (--platform xcb, --style=fusion), or an unknown option (an error);
// the first of --help and --version wins over the arguments after it. Anything else is left for the
// application object and then taken as a file name, as before.
CommandLine ParseCommandLine(int argc, char** argv);

// The texts printed for --help, --version and an unknown option (each ending in a newline).
std::string UsageText();
std::string VersionText();
std::string UnknownOptionText(const std::string& option);

// The program's arguments after the program name (Qt's own options already taken out by the
// application object), each made a full path against the current folder, in the order given.
// No test is made whether the files exist: like dropped files, a missing one fails when shown.
QStringList StartupFiles(const QStringList& arguments);
