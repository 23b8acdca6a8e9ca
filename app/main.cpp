// Pelvado's entry point: register the picture formats, create the slide-show window, run the loop.
#include <QGuiApplication>
#include <QScreen>
#include <cstdio>
#include <memory>

#include "app/command_line.h"
#include "app/error_box.h"
#include "app/main_window.h"
#include "app/painter_glue.h"
#include "app/qt_translations.h"
#include "app/thread_wake.h"
#include "app/window_icon.h"
#include "gif/gif_image.h"
#include "platform/graphics/gdi.h"
#include "platform/qt/qt_clipboard.h"
#include "setup/picture_formats.h"

int main(int argc, char** argv) {
  // --help and --version answer before anything needs a display.
  CommandLine commandLine = ParseCommandLine(argc, argv);
  switch (commandLine.action) {
    case CommandLine::Action::kHelp: std::fputs(UsageText().c_str(), stdout); return 0;
    case CommandLine::Action::kVersion: std::fputs(VersionText().c_str(), stdout); return 0;
    case CommandLine::Action::kUnknownOption:
      std::fputs(UnknownOptionText(commandLine.unknownOption).c_str(), stderr);
      return 2;
    case CommandLine::Action::kRun: break;
  }
  // Qt sees only the arguments before "--": the names after it are files, whatever they look like.
  int qtArgc = commandLine.QtArgumentCount();
  TApplication app(qtArgc, commandLine.qtArguments.data());
  // Qt's standard dialogs and buttons speak Japanese like the rest of the window.
  if (!InstallJapaneseQtTranslations()) {
    qWarning("Qt's Japanese translation (qtbase_ja) was not found in %s; Qt's own texts stay in English",
             qPrintable(QtTranslationsFolder()));
  }
  QApplication::setWindowIcon(PelvadoWindowIcon());
  // The formats measure the screen (palette display or not) when they register: tell them first.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) Screen::SetFormat(screen->depth());
  RegisterAllPictureFormats();

  // The clipboard is the desktop's.
  SetClipboardBackend(std::make_unique<TQtClipboardBackend>());

  // Painter threads hand their painting steps to this thread: wake the event loop to run them.
  ConnectSynchronizeToEventLoop();
  // Errors of painter threads go to the error box; painters without a thread dispatch events.
  ConnectPaintersToApplication();

  int result = 0;
  {
    TForm1 form;
    // "Open with": the files named on the command line start in the list, as if dropped on it.
    form.AddFiles(StartupFiles(QCoreApplication::arguments() + commandLine.filesAfterEnd));
    form.show();
    result = app.exec();
  }
  DisconnectPaintersFromApplication();
  DisconnectSynchronizeFromEventLoop();
  SetClipboardBackend(nullptr);
  UnregisterGIFFormat();
  return result;
}
