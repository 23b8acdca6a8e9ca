// Reading and writing one raw pixel value of a bitmap row at any depth (1, 2, 4, 8, 16, 24, 32 bits),
// shared by the bitmaps and the block transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gdi_pixels {

// Pixels narrower than a byte fill it from the most significant bit down. At 1 bit, x = 10 reads
// byte 1 shifted right by 5, its third bit from the left. Up to 8 bits the result is a palette
// index. Nothing is range-checked: x must be non-negative and inside the row.
inline std::uint32_t ReadRaw(const std::uint8_t* row, std::int32_t x, std::uint16_t bpp) {
  switch (bpp) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 2: return (row[x >> 2] >> (6 - 2 * (x & 3))) & 3u;
    case 4: return (x & 1) ? row[x >> 1] & 0x0Fu : row[x >> 1] >> 4;
    case 8: return row[x];
    // Assembled low byte first, so the value does not depend on the host's byte order.
    case 16: return static_cast<std::uint32_t>(row[2 * x] | (row[2 * x + 1] << 8));
    case 24: {
      const std::uint8_t* p = row + 3 * x;
      return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
    }
    // memcpy because the row pointer need not be aligned for a 32-bit read.
    default: {
      std::uint32_t v;
      std::memcpy(&v, row + 4 * static_cast<std::size_t>(x), 4);
      return v;
    }
  }
}

// Mirrors ReadRaw. Depths below 8 bits rewrite a shared byte, so the neighbouring pixels are
// masked and kept; surplus high bits of v are dropped. At 2 bits, x = 5 gives byte 1 and s = 4.
inline void WriteRaw(std::uint8_t* row, std::int32_t x, std::uint16_t bpp, std::uint32_t v) {
  switch (bpp) {
    case 1: {
      const auto bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
      row[x >> 3] = static_cast<std::uint8_t>((v & 1) ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit));
      break;
    }
    case 2: {
      const int s = 6 - 2 * (x & 3);
      row[x >> 2] = static_cast<std::uint8_t>((row[x >> 2] & ~(3 << s)) | ((v & 3) << s));
      break;
    }
    case 4:
      if (x & 1)
        row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & 0xF0) | (v & 0x0F));
      else
        row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & 0x0F) | ((v & 0x0F) << 4));
      break;
    case 8: row[x] = static_cast<std::uint8_t>(v); break;
    case 16:
      row[2 * x] = static_cast<std::uint8_t>(v);
      row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      break;
    case 24: {
      std::uint8_t* p = row + 3 * x;
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      p[2] = static_cast<std::uint8_t>(v >> 16);
      break;
    }
    default: std::memcpy(row + 4 * static_cast<std::size_t>(x), &v, 4); break;
  }
}

// Shifting a 32-bit 1 by 32 is undefined, hence the separate case. A depth of 4 gives 15.
inline std::uint32_t RawMask(std::uint16_t bpp) { return bpp >= 32 ? 0xFFFFFFFFu : (1u << bpp) - 1; }

inline bool IsIndexed(std::uint16_t bpp) { return bpp <= 8; }

}  // namespace gdi_pixels
