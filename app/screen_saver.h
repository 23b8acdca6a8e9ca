// Holding off the screen saver and screen blanking while the show runs.
//
// The desktop's own service is asked first: org.freedesktop.ScreenSaver's Inhibit over the session
// D-Bus, when a session bus is there and the service answers. Without it the X screen-saver extension
// suspends the screen saver (and the display's power saving) on the X display named by DISPLAY, over a
// connection of its own, so that the suspension also ends if the program ends without releasing it.
// All calls are made without waiting for the desktop: the show never stalls on it.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

class TScreenSaverInhibitor : public QObject {
  Q_OBJECT

 public:
  enum class Way { NotHeld, DesktopService, XExtension };

  explicit TScreenSaverInhibitor(QObject* parent);
  // Releases what is held.
  ~TScreenSaverInhibitor() override;

  // The bus the desktop's service is asked on (the session bus by default).
  void SetBus(const QDBusConnection& bus);

  // Holds the screen saver off; nothing happens when it is held already.
  void Hold();
  // Lets the screen saver work again; nothing happens when nothing is held.
  void Release();
  // Whether the program wants it held (from Hold to Release).
  bool Held() const { return wanted_; }
  // How it is held right now (NotHeld while the desktop's answer is awaited, or when nothing can hold it).
  Way HeldBy() const;

 private:
  void HoldWithXExtension();
  void ReleaseXExtension();

  QDBusConnection bus_;
  bool wanted_ = false;
  std::uint64_t round_ = 0;              // one per Hold: answers to an earlier one are stale
  std::optional<std::uint32_t> cookie_;  // the desktop's inhibition, while held through it
  void* display_ = nullptr;              // X display (Display*) with the screen saver suspended
};
