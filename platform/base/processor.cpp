/*
 * Asks the processor once, on the first call, and reuses the answer.
 */
#include "platform/base/processor.h"

bool ProcessorHasByteShuffle() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
#else
  return false;
#endif
}
