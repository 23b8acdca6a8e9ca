/*
 * Builds on the standard steady clock and thread calls, so changes to the system's date do not
 * disturb timeGetTime, and Sleep(0) yields just as SwitchToThread does.
 */
#include "platform/base/clock.h"

#include <chrono>
#include <thread>

std::uint32_t timeGetTime() {
  const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));  // keeps the low 32 bits: wraps
}

void Sleep(std::uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SwitchToThread() { std::this_thread::yield(); }
