#include "app/thread_wake.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/base/thread.h"

void ConnectSynchronizeToEventLoop() {
  TThread::SetWakeMainThread([] {
    // Runs on the queuing thread: posting an event to the application object is thread-safe.
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          app, [] { TThread::CheckSynchronize(0); }, Qt::QueuedConnection);
    }
  });
}

void DisconnectSynchronizeFromEventLoop() { TThread::SetWakeMainThread({}); }
