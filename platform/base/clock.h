// The millisecond clock, sleeping and yielding the processor.
#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock that starts at an arbitrary point (the system's boot on Linux). The
// value wraps around after 2^32 ms (about 49.7 days), so differences must be taken in uint32 arithmetic:
// `timeGetTime() - start` stays right across the wrap.
std::uint32_t timeGetTime();

// Blocks the calling thread for at least ms milliseconds; 0 only gives up the rest of the time slice.
void Sleep(std::uint32_t ms);

// Gives up the rest of the calling thread's time slice to another ready thread.
void SwitchToThread();
