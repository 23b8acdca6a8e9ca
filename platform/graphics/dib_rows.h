// The rows of device-independent bitmaps, as the BMP, icon and metafile readers find them: every row
// padded to a multiple of 32 bits, pixels packed from the most significant bit, and bit-field channels.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes of one row of width pixels at bitsPerPixel, padding included.
std::size_t DibRowBytes(std::int64_t width, int bitsPerPixel);
// The bytes that rows rows must span: every row but the last with its padding, the last without (files
// in the wild end there). EInvalidGraphic when the count overflows.
std::size_t DibRowsBytes(std::int64_t width, std::int64_t rows, int bitsPerPixel);

// One channel of a bit-field pixel (the bits of mask), scaled to 0..255 rounding to nearest (5 bits of
// 31 give 255); a mask of 0 gives 0.
class DibChannel {
 public:
  explicit DibChannel(std::uint32_t mask);
  std::uint8_t Get(std::uint32_t pixel) const {
    if (max_ == 0) return 0;
    const std::uint64_t value = (pixel & mask_) >> shift_;
    return static_cast<std::uint8_t>((value * 255 + max_ / 2) / max_);
  }

 private:
  std::uint32_t mask_ = 0;
  int shift_ = 0;
  std::uint32_t max_ = 0;  // mask >> shift; its bits need not be contiguous, rounding covers it
};
