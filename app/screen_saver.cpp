/*
 * Keeps a request to hold off the screen saver in wanted_ and fulfils it in one of two ways: a
 * D-Bus inhibition remembered by cookie_, or a suspended X display in display_. Hold sends the
 * D-Bus call and returns; the answer arrives later through the event loop, and an error there
 * leads to the X extension. Because Release can come before that answer, round_ tells a current
 * answer from a stale one.
 */
#include "app/screen_saver.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#ifdef PELVADO_HAVE_XSS
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#endif

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";

QDBusMessage ScreenSaverCall(const char* method) {
  return QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                        QString::fromLatin1(kInterface), QString::fromLatin1(method));
}

}  // namespace

TScreenSaverInhibitor::TScreenSaverInhibitor(QObject* parent)
    : QObject(parent), bus_(QDBusConnection::sessionBus()) {}

TScreenSaverInhibitor::~TScreenSaverInhibitor() { Release(); }

// A cookie means something only to the service that issued it, so change the bus while nothing is
// held or awaited.
void TScreenSaverInhibitor::SetBus(const QDBusConnection& bus) { bus_ = bus; }

TScreenSaverInhibitor::Way TScreenSaverInhibitor::HeldBy() const {
  // At most one of the two is set: each Hold ends in either a cookie or a display, and Release
  // clears both.
  if (cookie_) return Way::DesktopService;
  if (display_ != nullptr) return Way::XExtension;
  return Way::NotHeld;
}

void TScreenSaverInhibitor::Hold() {
  if (wanted_) return;
  wanted_ = true;
  // Release counts up too. After Hold (1), Release (2), Hold (3), the first answer finds wanted_
  // true again, and only 1 != 3 shows that its cookie must be given back.
  const std::uint64_t round = ++round_;
  if (!bus_.isConnected()) {
    HoldWithXExtension();
    return;
  }
  QDBusMessage inhibit = ScreenSaverCall("Inhibit");
  inhibit << QStringLiteral("Pelvado") << QStringLiteral("スライドショー");
  // The watcher is a child of this object, which is also the connection's context, so the handler
  // cannot run after destruction.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(inhibit), this);  // deletes itself below
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, round](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusPendingReply<std::uint32_t> reply = *call;
    const bool current = wanted_ && round == round_;
    if (reply.isError()) {
      // No such service on this bus: the X display's own screen saver is held off instead.
      if (current) HoldWithXExtension();
      return;
    }
    if (!current) {
      // Released before the desktop answered: give the inhibition back at once.
      QDBusMessage uninhibit = ScreenSaverCall("UnInhibit");
      uninhibit << reply.value();
      bus_.send(uninhibit);
      return;
    }
    cookie_ = reply.value();
  });
}

void TScreenSaverInhibitor::Release() {
  if (!wanted_) return;
  wanted_ = false;
  ++round_;
  // Empty while the answer is still awaited; the handler in Hold then gives the inhibition back.
  if (cookie_) {
    QDBusMessage uninhibit = ScreenSaverCall("UnInhibit");
    uninhibit << *cookie_;
    bus_.send(uninhibit);
    cookie_.reset();
  }
  ReleaseXExtension();
}

void TScreenSaverInhibitor::HoldWithXExtension() {
#ifdef PELVADO_HAVE_XSS
  if (display_ != nullptr) return;
  Display* display = XOpenDisplay(nullptr);
  // Failure is silent: wanted_ stays true while HeldBy reports NotHeld.
  if (display == nullptr) return;
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  // Suspend came with version 1.1 of the extension.
  if (!XScreenSaverQueryExtension(display, &event, &error) ||
      !XScreenSaverQueryVersion(display, &major, &minor) || (major < 1 || (major == 1 && minor < 1))) {
    XCloseDisplay(display);
    return;
  }
  XScreenSaverSuspend(display, True);
  // Xlib buffers requests, and nothing else here uses this connection, so without the flush the
  // suspension might not reach the server.
  XFlush(display);
  // The connection must stay open, as the suspension lasts only as long as it does.
  display_ = display;
#endif
}

void TScreenSaverInhibitor::ReleaseXExtension() {
#ifdef PELVADO_HAVE_XSS
  if (display_ == nullptr) return;
  auto* display = static_cast<Display*>(display_);
  XScreenSaverSuspend(display, False);
  XCloseDisplay(display);  // flushes; a closed connection would end the suspension anyway
  display_ = nullptr;
#endif
}
