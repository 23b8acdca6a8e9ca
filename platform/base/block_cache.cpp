// The per-thread cache of small blocks (block_cache.h).
#include "platform/base/block_cache.h"

#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define PELVADO_BLOCK_CACHE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELVADO_BLOCK_CACHE_ASAN 1
#endif
#endif
#if defined(PELVADO_BLOCK_CACHE_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// A block is allocated with its size rounded up to the step, so that any block of its class of sizes
// fits it. The cache holds at most kBlocksPerSize blocks of each class and gives them back when the
// thread ends. Under the address sanitizer a block is poisoned while it waits in the cache, so that a
// use of a freed block is still reported.
#if defined(PELVADO_BLOCK_CACHE_ASAN)
// The link to the next waiting block stays readable: the leak checker does not follow pointers in
// poisoned memory, and would take every waiting block but the first of its class for a leak.
void PoisonBlock(void* block, std::size_t size) {
  if (size > sizeof(void*))
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + sizeof(void*), size - sizeof(void*));
}
void UnpoisonBlock(void* block, std::size_t size) { ASAN_UNPOISON_MEMORY_REGION(block, size); }
#else
void PoisonBlock(void*, std::size_t) {}
void UnpoisonBlock(void*, std::size_t) {}
#endif

constexpr std::size_t kBlockStep = 16;
constexpr std::size_t kSizeClasses = kCachedBlockMax / kBlockStep;
constexpr std::uint8_t kBlocksPerSize = 32;

struct FreeBlock {
  FreeBlock* next;
};

// Trivially destructible, so that it can still be asked after the thread's cleanup has run. open: the
// cleanup is made (blocks are cached only then); closed: it has run (a block freed that late goes
// straight back to the allocator).
struct BlockCache {
  FreeBlock* blocks[kSizeClasses];
  std::uint8_t counts[kSizeClasses];
  bool open;
  bool closed;
};
thread_local BlockCache cache{};

// Gives the cached blocks back when the thread ends. Made when the thread first makes a block, so that
// on the main thread it is there before any object with static storage that holds blocks: those are
// destroyed after the thread's own objects at exit, and their blocks go straight back to the
// allocator. A thread that only frees blocks caches none.
struct BlockCacheCleanup {
  ~BlockCacheCleanup() {
    for (std::size_t c = 0; c < kSizeClasses; ++c)
      while (FreeBlock* block = cache.blocks[c]) {
        UnpoisonBlock(block, (c + 1) * kBlockStep);
        cache.blocks[c] = block->next;
        ::operator delete(block);
      }
    cache.closed = true;
  }
};

void OpenCache() {
  static thread_local BlockCacheCleanup cleanup;
  cache.open = true;
}

// Sizes 1..16 share class 0; a request of 0 bytes is served from class 0 too.
std::size_t SizeClass(std::size_t size) { return size == 0 ? 0 : (size - 1) / kBlockStep; }

}  // namespace

void* AllocateCachedBlock(std::size_t size) {
  if (size > kCachedBlockMax) return ::operator new(size);
  const std::size_t c = SizeClass(size);
  if (FreeBlock* block = cache.blocks[c]) {
    UnpoisonBlock(block, (c + 1) * kBlockStep);
    cache.blocks[c] = block->next;
    --cache.counts[c];
    return block;
  }
  if (!cache.open) OpenCache();
  return ::operator new((c + 1) * kBlockStep);
}

void FreeCachedBlock(void* block, std::size_t size) noexcept {
  if (size > kCachedBlockMax || !block) {
    ::operator delete(block);
    return;
  }
  const std::size_t c = SizeClass(size);
  if (!cache.open || cache.closed || cache.counts[c] >= kBlocksPerSize) {
    ::operator delete(block);
    return;
  }
  auto* freed = static_cast<FreeBlock*>(block);
  freed->next = cache.blocks[c];
  cache.blocks[c] = freed;
  ++cache.counts[c];
  PoisonBlock(freed, (c + 1) * kBlockStep);
}

void GiveBackFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}
