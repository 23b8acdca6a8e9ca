// Movable global memory blocks, as the clipboard exchanges them and bitmap buffers hold their pixels.
//
// A block is an object; whoever allocates it owns it through std::unique_ptr (freeing it is resetting the
// pointer), and HGLOBAL is a non-owning pointer to it. Blocks never move here, so "movable" and "fixed"
// blocks are the same; locking only counts, so that the usual lock/unlock pairing can be checked. A block
// is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/basics.h"
#include "platform/base/limits.h"

constexpr std::uint32_t GMEM_FIXED = 0x0000;
constexpr std::uint32_t GMEM_MOVEABLE = 0x0002;
constexpr std::uint32_t GMEM_ZEROINIT = 0x0040;
constexpr std::uint32_t GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

class GlobalMemoryBlock {
 public:
  // size bytes, all zero when zero is set (else undefined contents). EOutOfMemory when size exceeds
  // kMaxGlobalMemoryBytes or the memory cannot be had.
  explicit GlobalMemoryBlock(std::size_t size, bool zero);
  std::size_t Size() const { return size_; }
  int LockCount() const { return locks_; }
  // The block's bytes (never nullptr, also for a block of size 0); counts one lock.
  void* Lock();
  bool Unlock();  // false when the block is no longer locked afterwards (also when it was not locked)

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_;
  int locks_ = 0;  // 0..INT_MAX; Lock beyond that still answers the bytes but counts no further
};
using HGLOBAL = GlobalMemoryBlock*;

// nullptr when the memory cannot be had (sizes above kMaxGlobalMemoryBytes count as such). The flags
// GMEM_FIXED and GMEM_MOVEABLE give the same block; GMEM_ZEROINIT clears it.
std::unique_ptr<GlobalMemoryBlock> GlobalAlloc(std::uint32_t flags, std::size_t size);
// The block's bytes and one more lock; nullptr for no block.
void* GlobalLock(HGLOBAL block);
// One lock less; answers whether the block is still locked (false for no block and an unlocked block).
bool GlobalUnlock(HGLOBAL block);
// The size asked for at allocation; 0 for no block.
std::size_t GlobalSize(HGLOBAL block);
