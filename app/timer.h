// The interval timer of the show.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

// A timer with the window system's meaning: while enabled it ticks once per interval; enabling it
// starts a fresh interval; an interval of 0 gives no ticks at all (a Qt timer of 0 ms would fire
// continuously). While suspended (an error box is open) it does not tick; it resumes with a fresh
// interval.
class TTimer : public QObject {
  Q_OBJECT

 public:
  explicit TTimer(QObject* parent);

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  std::uint32_t Interval() const { return interval_; }
  void SetInterval(std::uint32_t milliseconds);
  // Suspend and Resume nest; ticks come only when every Suspend has been resumed.
  void Suspend();
  void Resume();
  // Whether a tick is scheduled (enabled, not suspended, interval above 0).
  bool IsTicking() const { return timer_.isActive(); }

  std::function<void()> OnTimer;

 private:
  void Restart();

  QTimer timer_;
  bool enabled_ = false;
  std::uint32_t interval_ = 1000;  // 0..2^31-1 ms (Qt's limit); 0 = no ticks
  int suspended_ = 0;
};

// The largest interval the timer takes, in milliseconds.
inline constexpr std::int64_t kMaxIntervalMs = 2147483647;
