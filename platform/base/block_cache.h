// Small blocks kept per thread for reuse: the nodes of a GIF's tree and the parts of its rendered
// bitmaps are made and freed by the dozen for one small picture (by the thousand for an animation),
// and the general allocator costs such a picture more than its pixels.
#pragma once

#include <cstddef>
#include <new>

// Blocks of up to kCachedBlockMax bytes: a freed one waits in its thread's cache (by size in steps of
// 16 bytes, at most a few dozen of each size) for the next request of its class of sizes. Larger
// blocks go straight to the general allocator. A block may be freed on any thread; it joins that
// thread's cache once the thread has made blocks itself. Under the address sanitizer a waiting block
// is poisoned.
inline constexpr std::size_t kCachedBlockMax = 1024;
void* AllocateCachedBlock(std::size_t size);
// size: the size that was asked for when the block was made.
void FreeCachedBlock(void* block, std::size_t size) noexcept;

// Gives the free pages of the C library's heap back to the system. Large freed buffers, and the many
// small blocks of a freed picture, otherwise stay with the process as free room of its heap (its
// threshold for mappings of their own rises with the first large block freed).
void GiveBackFreeMemory();

// A standard allocator over the cached blocks.
template <typename T>
struct CachedBlockAllocator {
  using value_type = T;
  CachedBlockAllocator() = default;
  template <typename U>
  CachedBlockAllocator(const CachedBlockAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateCachedBlock(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { FreeCachedBlock(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const CachedBlockAllocator<U>&) const noexcept {
    return true;
  }
};

// Class-level allocation through the cache, for a class whose objects are made and freed often.
#define PELVADO_CACHED_BLOCKS                                                       \
  static void* operator new(std::size_t size) { return AllocateCachedBlock(size); } \
  static void operator delete(void* block, std::size_t size) noexcept { FreeCachedBlock(block, size); }
