/*
 * Reads a bitmap header field by field from little-endian bytes, so neither alignment nor host
 * byte order matters, and supplies the row sizes and channel scaling that pixel readers need
 * afterwards. ReadDibHeader checks the length before each group of reads, because U16 and U32
 * index the span unchecked, and its failures leave through Fail as EInvalidGraphic. Fields a short
 * header lacks keep the values h came in with, so callers pass a fresh DibHeader.
 */
#include "platform/graphics/dib_format.h"

#include <bit>
#include <string>

#include "platform/base/basics.h"
#include "platform/graphics/graphics_messages.h"

namespace {

[[noreturn]] void Fail(const std::string& reason) {
  throw EInvalidGraphic(msg::bmp::InvalidBitmapBecause(reason));
}

std::uint16_t U16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}
std::uint32_t U32(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8) |
         (static_cast<std::uint32_t>(d[at + 2]) << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

}  // namespace

std::size_t ReadDibHeader(std::span<const std::uint8_t> d, std::size_t at, const DibHeaderPolicy& policy,
                          DibHeader& h) {
  if (d.size() < at + 4) Fail(msg::bmp::HeaderMissing);
  h.size = U32(d, at);
  if (h.size < 12 || h.size > policy.maxSize) Fail(msg::bmp::UnknownHeaderSize(h.size));
  if (d.size() - at < h.size) Fail(msg::bmp::HeaderTruncated);
  if (h.size == 12) {
    h.core = true;
    h.width = U16(d, at + 4);
    const std::uint16_t height = U16(d, at + 6);
    h.height = policy.signedCoreHeight ? static_cast<std::int16_t>(height) : height;
    h.planes = U16(d, at + 8);
    h.bitCount = U16(d, at + 10);
    return at + 12;
  }
  // Sizes 13 to 15 get past the first check but end before bitCount, whose last byte is at offset
  // 15.
  if (h.size < policy.minInfoSize || h.size < 16) Fail(msg::bmp::UnknownHeaderSize(h.size));
  h.os2 = policy.os2Variants && h.size != 40 && h.size != 52 && h.size != 56 && h.size <= 64;
  h.width = static_cast<std::int32_t>(U32(d, at + 4));
  h.height = static_cast<std::int32_t>(U32(d, at + 8));
  h.planes = U16(d, at + 12);
  h.bitCount = U16(d, at + 14);
  if (h.size >= 20) h.compression = U32(d, at + 16);
  if (h.size >= 36) h.colorsUsed = U32(d, at + 32);
  std::size_t next = at + h.size;
  // Must come before the mask test: an OS/2 header uses the value of kDibBitFields for Huffman,
  // and the bytes after it are not masks.
  if (h.os2) return next;
  if (h.compression == kDibBitFields || h.compression == kDibAlphaBitFields) {
    if (h.size >= 52) {
      h.redMask = U32(d, at + 40);
      h.greenMask = U32(d, at + 44);
      h.blueMask = U32(d, at + 48);
      if (h.size >= 56) h.alphaMask = U32(d, at + 52);
    } else {
      // Masks follow the 40-byte header: red, green, blue (and alpha for the alpha variant).
      const std::size_t count = h.compression == kDibAlphaBitFields ? 16 : 12;
      // For a 44-byte header at 0 the masks are then read from 40 and the result is 52; otherwise
      // they are read from 44 and the result is 56.
      if (policy.masksAtOffset40) next = at + 40;
      if (next > d.size() || d.size() - next < count) Fail(msg::bmp::BitFieldMasksMissing);
      h.redMask = U32(d, next);
      h.greenMask = U32(d, next + 4);
      h.blueMask = U32(d, next + 8);
      if (count == 16) h.alphaMask = U32(d, next + 12);
      next += count;
    }
  }
  return next;
}

std::size_t DibRowBytes(std::int64_t width, int bitsPerPixel) {
  return static_cast<std::size_t>(
      (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitsPerPixel) + 31) / 32 * 4);
}

// Needs at least one row. Three rows of 10 pixels at 1 bit take 4 + 4 + 2 = 10 bytes.
std::size_t DibRowsBytes(std::int64_t width, std::int64_t rows, int bitsPerPixel) {
  const std::size_t lastRow =
      (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 7) / 8;
  return CheckedAdd(CheckedMul(DibRowBytes(width, bitsPerPixel), static_cast<std::size_t>(rows - 1)),
                    lastRow);
}

DibChannel::DibChannel(std::uint32_t mask)
    : mask_(mask), shift_(mask ? std::countr_zero(mask) : 0), max_(mask ? mask >> shift_ : 0) {}
