// Pelvado's entry point: register the picture formats, create the slide-show window, run the loop.
#include <QGuiApplication>
#include <QScreen>

#include <memory>

#include "app/error_box.h"
#include "app/main_window.h"
#include "app/painter_glue.h"
#include "app/qt_clipboard.h"
#include "app/thread_wake.h"
#include "app/window_icon.h"
#include "gif/gif_image.h"
#include "gif/picture_formats.h"
#include "platform/gdi.h"

int main(int argc, char** argv) {
  TApplication app(argc, argv);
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
    form.show();
    result = app.exec();
  }
  DisconnectPaintersFromApplication();
  DisconnectSynchronizeFromEventLoop();
  SetClipboardBackend(nullptr);
  UnregisterGIFFormat();
  return result;
}
