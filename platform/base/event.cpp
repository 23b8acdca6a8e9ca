#include "platform/base/event.h"

#include <chrono>

void TEvent::SetEvent() {
  std::lock_guard lock(mutex_);
  if (signaled_) return;
  signaled_ = true;
  // One waiter suffices: the one that wakes takes the event; were it to miss it (a timeout that raced
  // the set), the event stays set for the next waiter. Notified under the lock: a waiter that takes the
  // event may destroy it at once, and must not do so while this call still uses it.
  changed_.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard lock(mutex_);
  signaled_ = false;
}

TWaitResult TEvent::WaitFor(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (timeoutMs == INFINITE) {
    changed_.wait(lock, [this] { return signaled_; });
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!changed_.wait_until(lock, deadline, [this] { return signaled_; })) return wrTimeout;
  }
  signaled_ = false;
  return wrSignaled;
}
