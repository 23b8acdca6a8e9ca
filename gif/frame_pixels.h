// The one gate through which every frame's pixel buffer is allocated, against the frame and image
// limits of platform/base/limits.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/limits.h"

// The gate of frame pixel buffers: checks width x height (overflow-checked) against
// kMaxFramePixels and otherPixels + width x height against kMaxImagePixels, then allocates. The buffer
// has kPixelSlack bytes beyond width x height so that the decoder may copy in whole words; they are
// never part of the picture. zero: the pixels start at 0, else they are left for the caller to write.
constexpr std::size_t kPixelSlack = 32;
// Pixel buffers come from the C allocator so that a zeroed buffer can be had from calloc, whose fresh
// pages cost nothing until they are written: a huge frame of damaged data stays cheap.
struct FreePixelsDeleter {
  void operator()(std::uint8_t* pixels) const;
};
using PixelBuffer = std::unique_ptr<std::uint8_t[], FreePixelsDeleter>;
PixelBuffer AllocateFramePixels(std::uint32_t width, std::uint32_t height, std::uint64_t otherPixels,
                                bool zero);
// The gate's two halves: the check, which returns width x height or raises as AllocateFramePixels does,
// and the allocation of count pixels (plus the slack) that have passed it.
[[noreturn]] void RaiseFramePixelsRefused(std::uint32_t width, std::uint32_t height);
inline std::size_t CheckFramePixels(std::uint32_t width, std::uint32_t height, std::uint64_t otherPixels) {
  // Both factors are below 2^32, so the product fits; it is at most kMaxFramePixels, below
  // kMaxImagePixels, when the difference is taken.
  const std::uint64_t count = std::uint64_t{width} * height;
  if (count > kMaxFramePixels || otherPixels > kMaxImagePixels - count)
    RaiseFramePixelsRefused(width, height);
  return static_cast<std::size_t>(count);
}
PixelBuffer AllocateCheckedPixels(std::size_t count, bool zero);
