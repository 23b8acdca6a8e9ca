// The bytes the process has allocated on the heap and not yet freed, for tests that bound what a
// reader keeps: the sanitizers' own count when one of them replaces the allocator, else glibc's.
#pragma once

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELVADO_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELVADO_SANITIZER_ALLOCATOR 1
#endif

#if defined(PELVADO_SANITIZER_ALLOCATOR)
// The sanitizers' runtimes provide it (declared here: gcc installs no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace testheap {

inline std::size_t AllocatedBytes() {
#if defined(PELVADO_SANITIZER_ALLOCATOR)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // small blocks in use plus blocks of their own mapping
#endif
}

}  // namespace testheap
