/*
 * Splits argv into the arguments for the application object, the file names after "--" and one
 * action, and supplies the texts printed for the actions that end the program early.
 * ParseCommandLine makes a single pass with two flags, one for a pending option value and one for
 * the end of the options. The pointers before "--" are passed on without copying the text, so argv
 * must outlive the result. StartupFiles works on the argument list that is left once Qt has taken
 * out its own options.
 */
#include "app/command_line.h"

#include <QDir>
#include <cstring>
#include <string_view>

#ifndef PELVADO_VERSION
#define PELVADO_VERSION "unknown"
#endif

namespace {

// Qt's own command-line options (QGuiApplication, QApplication and the X11 platform), which Qt also
// accepts with two dashes; the first group takes a value (as the next argument or after "=").
constexpr std::string_view kQtOptionsWithValue[] = {"platform",
                                                    "platformpluginpath",
                                                    "platformtheme",
                                                    "plugin",
                                                    "qwindowgeometry",
                                                    "qwindowtitle",
                                                    "qwindowicon",
                                                    "session",
                                                    "style",
                                                    "stylesheet",
                                                    "display",
                                                    "name",
                                                    "geometry",
                                                    "title",
                                                    "qmljsdebugger",
                                                    "visual",
                                                    "ncols"};
constexpr std::string_view kQtFlags[] = {"reverse", "testability", "widgetcount", "nograb",
                                         "dograb",  "sync",        "cmap"};

// The option's name without its dashes and without "=VALUE".
std::string_view OptionName(std::string_view argument, bool* hasValue) {
  while (!argument.empty() && argument.front() == '-') argument.remove_prefix(1);
  const std::size_t equals = argument.find('=');
  *hasValue = equals != std::string_view::npos;
  // Without "=" the length is npos, which keeps the whole rest: "--style=fusion" gives "style",
  // "--sync" gives "sync".
  return argument.substr(0, equals);
}

template <std::size_t N>
bool IsOneOf(std::string_view name, const std::string_view (&names)[N]) {
  for (std::string_view candidate : names)
    if (candidate == name) return true;
  return false;
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  if (argc > 0) line.qtArguments.push_back(argv[0]);
  bool optionsEnded = false;
  bool valueFollows = false;  // the previous argument was a Qt option whose value is the next one
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (optionsEnded) {
      line.filesAfterEnd << QString::fromLocal8Bit(argv[i]);
      continue;
    }
    // Checked before "--" and the options, so that a value is never read as one of them: in
    // "-title --help" the second argument is the title.
    if (valueFollows) {
      valueFollows = false;
      line.qtArguments.push_back(argv[i]);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    // A lone "-" is not an option and passes through like a file name.
    if (argument.size() > 1 && argument.front() == '-') {
      bool hasValue = false;
      const std::string_view name = OptionName(argument, &hasValue);
      const bool twoDashes = argument.size() > 2 && argument[1] == '-';
      if (IsOneOf(name, kQtOptionsWithValue)) {
        // After "-platform" the next argument is the value; "-platform=xcb" already carries its
        // own.
        valueFollows = !hasValue;
      } else if (twoDashes && argument == "--help") {
        if (line.action == CommandLine::Action::kRun) line.action = CommandLine::Action::kHelp;
      } else if (twoDashes && argument == "--version") {
        if (line.action == CommandLine::Action::kRun) line.action = CommandLine::Action::kVersion;
      } else if (twoDashes && !IsOneOf(name, kQtFlags)) {
        // The first action found is kept, so "--bad --help" still reports "--bad". Unknown names
        // with a single dash do not get here and are passed on to Qt.
        if (line.action == CommandLine::Action::kRun) {
          line.action = CommandLine::Action::kUnknownOption;
          line.unknownOption = std::string(argument);
        }
      }
    }
    line.qtArguments.push_back(argv[i]);
  }
  // QtArgumentCount subtracts this entry, so it is added exactly once, even when argc is 0.
  line.qtArguments.push_back(nullptr);
  return line;
}

std::string UsageText() {
  return "使い方: pelvado [オプション] [ファイル...]\n"
         "画像ファイル (BMP, JPEG, GIF, ICO, WMF, EMF) をリストに入れてスライドショーのウィンドウを"
         "開きます。\n"
         "\n"
         "  --help      この説明を表示して終了します\n"
         "  --version   バージョンを表示して終了します\n"
         "  --          これより後の引数はすべてファイル名として扱います (\"-\" で始まる名前も)\n"
         "\n"
         "Qt のオプション (-platform など) も使えます。\n";
}

std::string VersionText() { return std::string("pelvado ") + PELVADO_VERSION + "\n"; }

std::string UnknownOptionText(const std::string& option) {
  return "pelvado: 不明なオプションです: " + option +
         "\n"
         "使い方は pelvado --help で表示されます。\"-\" で始まる名前のファイルは -- の後に書いてください。\n";
}

QStringList StartupFiles(const QStringList& arguments) {
  QStringList paths;
  // Index 0 is the program name.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    // An empty name would resolve to the current folder itself.
    if (arguments[i].isEmpty()) continue;
    // With /home/a as the current folder, "../b.jpg" becomes "/home/b.jpg".
    paths << QDir::cleanPath(QDir::current().absoluteFilePath(arguments[i]));
  }
  return paths;
}
