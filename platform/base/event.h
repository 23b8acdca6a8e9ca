// An auto-reset event with timed waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Wait without a time limit.
constexpr std::uint32_t INFINITE = 0xFFFFFFFF;

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// An auto-reset event: SetEvent lets exactly one waiter through (the one already waiting, or the next one
// to come) and the event falls back to "not set" when that waiter leaves. Setting an event that is set
// already changes nothing; sets are not counted. Safe to use from any number of threads.
class TEvent {
 public:
  explicit TEvent(bool initialState = false) : signaled_(initialState) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // Waits until the event is set (then resets it and answers wrSignaled) or timeoutMs milliseconds have
  // passed (wrTimeout). INFINITE waits without limit; 0 only tests and takes the event.
  TWaitResult WaitFor(std::uint32_t timeoutMs);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signaled_;  // guarded by mutex_
};
