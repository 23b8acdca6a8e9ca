/*
 * Implements lockable memory blocks as objects that own a heap array. GlobalAlloc turns the
 * constructor's exceptions into nullptr, and the other free functions check for a null handle
 * before they forward to the block. The lock count does not keep the array alive: destroying the
 * block frees it whatever the count.
 */
#include "platform/base/global_memory.h"

#include <climits>
#include <cstring>
#include <new>

GlobalMemoryBlock::GlobalMemoryBlock(std::size_t size, bool zero) : size_(size) {
  if (size > kMaxGlobalMemoryBytes) throw EOutOfMemory(msg::OutOfMemory);
  // At least one byte, so that a locked block always has an address.
  const std::size_t bytes = size == 0 ? 1 : size;
  try {
    data_ = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(msg::OutOfMemory);
  }
  if (zero) std::memset(data_.get(), 0, bytes);
}

void* GlobalMemoryBlock::Lock() {
  if (locks_ < INT_MAX) ++locks_;
  return data_.get();
}

bool GlobalMemoryBlock::Unlock() {
  // After two locks the first Unlock leaves 1 and answers true, the second leaves 0 and answers
  // false.
  if (locks_ > 0) --locks_;
  return locks_ > 0;
}

std::unique_ptr<GlobalMemoryBlock> GlobalAlloc(std::uint32_t flags, std::size_t size) {
  if (size > kMaxGlobalMemoryBytes) return nullptr;
  try {
    return std::make_unique<GlobalMemoryBlock>(size, (flags & GMEM_ZEROINIT) != 0);
  } catch (const EOutOfMemory&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    // Allocating the block object itself can also fail, outside the constructor's own catch.
    return nullptr;
  }
}

void* GlobalLock(HGLOBAL block) { return block == nullptr ? nullptr : block->Lock(); }

bool GlobalUnlock(HGLOBAL block) { return block != nullptr && block->Unlock(); }

std::size_t GlobalSize(HGLOBAL block) { return block == nullptr ? 0 : block->Size(); }
