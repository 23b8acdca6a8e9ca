#include "app/painter_glue.h"

#include <QApplication>
#include <QMetaObject>
#include <atomic>
#include <exception>

#include "app/error_box.h"
#include "gif/painter.h"
#include "platform/base/thread.h"

namespace {

// Set once the last window has closed: the application is on its way out, and a painter that
// dispatches events stops so that the event loop can end.
std::atomic<bool> quitting{false};

}  // namespace

void ConnectPaintersToApplication() {
  quitting = false;
  SetPainterErrorHandler([](std::exception_ptr error) {
    // Runs on the painter's thread as it ends: the error is shown once, later, by the user-interface
    // thread, and the painter's thread goes on to its end without waiting for the box.
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          app,
          [error] {
            try {
              std::rethrow_exception(error);
            } catch (const std::exception& e) {
              ShowErrorBox(QApplication::activeWindow(), QString::fromUtf8(e.what()));
            } catch (...) {
              ShowErrorBox(QApplication::activeWindow(), QString());
            }
          },
          Qt::QueuedConnection);
    }
  });
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QObject::connect(app, &QGuiApplication::lastWindowClosed, app, [] { quitting = true; });
  }
  SetMessagePump([] {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    TThread::CheckSynchronize(0);
    return !quitting.load();
  });
}

void DisconnectPaintersFromApplication() {
  SetMessagePump({});
  SetPainterErrorHandler(nullptr);
}
