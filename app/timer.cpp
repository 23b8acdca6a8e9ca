/*
 * Both setters, Suspend and Resume end in Restart, the one place that starts the Qt timer, so a
 * change begins a fresh interval.
 */
#include "app/timer.h"

#include <algorithm>

TTimer::TTimer(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(false);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (OnTimer) OnTimer();
  });
}

void TTimer::SetEnabled(bool value) {
  enabled_ = value;
  Restart();
}

void TTimer::SetInterval(std::uint32_t milliseconds) {
  interval_ = static_cast<std::uint32_t>(std::min<std::int64_t>(milliseconds, kMaxIntervalMs));
  Restart();
}

void TTimer::Suspend() {
  ++suspended_;
  Restart();
}

void TTimer::Resume() {
  // An extra Resume leaves the count at 0, so the next Suspend still stops the ticks.
  if (suspended_ > 0) --suspended_;
  Restart();
}

void TTimer::Restart() {
  timer_.stop();
  if (enabled_ && suspended_ == 0 && interval_ > 0) timer_.start(static_cast<int>(interval_));
}
