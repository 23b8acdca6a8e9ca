// Little binary fixtures for tests, written as readable listings: little-endian numbers, joined parts,
// text, and the headers of device-independent bitmaps (in BMP files, icon entries and metafiles).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace testbytes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Appends the lowest `bytes` bytes of v, least significant first; bytes past the eighth are zero.
inline void PutLE(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(i < 8 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0);
}
inline void Put16(Bytes& out, std::uint32_t v) { PutLE(out, v, 2); }
inline void Put32(Bytes& out, std::uint32_t v) { PutLE(out, v, 4); }
inline void PutFloat(Bytes& out, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  Put32(out, v);
}
// Overwrites four bytes at `at` with v, least significant first.
inline void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline Bytes LE16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)};
}
inline Bytes LE32(std::uint32_t v) {
  Bytes out;
  Put32(out, v);
  return out;
}

inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Get32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// ---- Device-independent bitmaps ----

// The fields of a 40-byte BITMAPINFOHEADER.
struct InfoHeaderFields {
  std::int32_t width = 1;
  std::int32_t height = 1;  // positive: rows bottom-up
  std::uint16_t planes = 1;
  std::uint16_t bpp = 8;
  std::uint32_t compression = 0;  // BI_RGB
  std::uint32_t imageSize = 0;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::uint32_t colorsUsed = 0;
  std::uint32_t colorsImportant = 0;
};

inline Bytes InfoHeader(const InfoHeaderFields& h) {
  Bytes out;
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(h.width));
  Put32(out, static_cast<std::uint32_t>(h.height));
  Put16(out, h.planes);
  Put16(out, h.bpp);
  Put32(out, h.compression);
  Put32(out, h.imageSize);
  Put32(out, static_cast<std::uint32_t>(h.xPelsPerMeter));
  Put32(out, static_cast<std::uint32_t>(h.yPelsPerMeter));
  Put32(out, h.colorsUsed);
  Put32(out, h.colorsImportant);
  return out;
}

// The 14-byte BITMAPFILEHEADER: "BM", the file size, two reserved words, the offset of the pixels.
inline Bytes FileHeader(std::uint32_t fileSize, std::uint32_t pixelOffset) {
  Bytes out = {'B', 'M'};
  Put32(out, fileSize);
  Put32(out, 0);
  Put32(out, pixelOffset);
  return out;
}

// Bytes of one pixel row, padded to whole 32-bit words.
inline std::size_t RowStride(std::int32_t width, int bpp) {
  return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp) + 31) / 32 * 4;
}

}  // namespace testbytes
