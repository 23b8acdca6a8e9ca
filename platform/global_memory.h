// Movable global memory blocks, as the clipboard exchanges them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

constexpr std::uint32_t GMEM_FIXED = 0x0000;
constexpr std::uint32_t GMEM_MOVEABLE = 0x0002;
constexpr std::uint32_t GMEM_ZEROINIT = 0x0040;
constexpr std::uint32_t GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

class GlobalMemoryBlock {
 public:
  explicit GlobalMemoryBlock(std::size_t size, bool zero);
  std::size_t Size() const { return size_; }
  int LockCount() const { return locks_; }
  void* Lock();
  bool Unlock();  // false when the block is no longer locked afterwards

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_;
  int locks_ = 0;
};
using HGLOBAL = GlobalMemoryBlock*;

// nullptr when the memory cannot be had (sizes above the platform's pixel limit count as such).
std::unique_ptr<GlobalMemoryBlock> GlobalAlloc(std::uint32_t flags, std::size_t size);
void* GlobalLock(HGLOBAL block);
bool GlobalUnlock(HGLOBAL block);
std::size_t GlobalSize(HGLOBAL block);
