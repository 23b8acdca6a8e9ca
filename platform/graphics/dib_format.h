// Device-independent bitmaps as the BMP, icon and metafile readers find them: the header of any
// version, every row padded to a multiple of 32 bits, and bit-field channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Compression values of the header.
constexpr std::uint32_t kDibRgb = 0, kDibRle8 = 1, kDibRle4 = 2, kDibBitFields = 3, kDibJpeg = 4, kDibPng = 5,
                        kDibAlphaBitFields = 6;

// The fields of any header version, with the defaults of the versions that lack them.
struct DibHeader {
  std::uint32_t size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: rows top-down
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 0;
  std::uint32_t compression = kDibRgb;
  std::uint32_t colorsUsed = 0;
  std::uint32_t redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0;  // bit fields only
  bool core = false;  // 12-byte header: 3-byte color table entries, 16-bit sizes
  bool os2 = false;   // OS/2 2.x header: compression 3 is Huffman and 4 is RLE24
};

// Which headers a reader takes and how it reads those that the formats leave open.
struct DibHeaderPolicy {
  std::uint32_t maxSize = UINT32_MAX;  // the longest header taken
  std::uint32_t minInfoSize = 16;      // the shortest header taken besides the 12-byte core header
  // OS/2 2.x headers: the sizes from 16 to 64 bytes other than 40, 52 and 56, which carry no masks.
  bool os2Variants = false;
  // The 16-bit height of a core header is signed, negative for rows top-down as in the longer headers.
  bool signedCoreHeight = false;
  // The bit-field masks of a header shorter than 52 bytes sit at offset 40, where the longer versions
  // keep them, rather than right after the header; the two agree for the 40-byte header.
  bool masksAtOffset40 = false;
};
// A BMP file's headers: up to 4096 bytes, with the OS/2 2.x variants.
inline constexpr DibHeaderPolicy kDibFileHeaders{.maxSize = 4096, .os2Variants = true};
// Those of bitmaps inside other formats (icons): any size of 12 or from 16 bytes on.
inline constexpr DibHeaderPolicy kDibEmbeddedHeaders{};
// Those of bitmaps inside metafiles, read as the metafile player has always read them: core heights
// signed, information headers from 40 bytes on, masks at offset 40.
inline constexpr DibHeaderPolicy kDibMetafileHeaders{
    .minInfoSize = 40, .signedCoreHeight = true, .masksAtOffset40 = true};

// Reads the header at `at` of bytes into h; returns the position right after it and the bit-field
// masks that follow a short header. EInvalidGraphic (the invalid-bitmap text and the reason) for a
// size the policy does not take, a truncated header or missing masks.
std::size_t ReadDibHeader(std::span<const std::uint8_t> bytes, std::size_t at, const DibHeaderPolicy& policy,
                          DibHeader& h);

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
