// Color lookups: map a 24-bit color to the index of a palette entry and that entry's color.
//
// The ditherers call MatchColor once per pixel. The concrete lookups are final and define MatchColor in
// this header, so code that knows the lookup's type (the reduction driver's templated loops) calls it
// without a virtual dispatch and the compiler can inline it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/basics.h"
#include "platform/graphics/gdi.h"

class TColorLookup : public TObject {
 public:
  // The palette handle is only read during construction; a lookup keeps no reference to it.
  explicit TColorLookup(HPALETTE) {}
  TColorLookup(const TColorLookup&) = delete;
  TColorLookup& operator=(const TColorLookup&) = delete;

  // Index of the chosen entry; outRed, outGreen, outBlue receive that entry's color.
  virtual std::uint8_t MatchColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                  std::uint8_t& outRed, std::uint8_t& outGreen, std::uint8_t& outBlue) = 0;

  // Number of palette entries the lookup can return, 0..256. A lookup with no colors must not be asked.
  std::int32_t ColorCount() const { return colorCount_; }

 protected:
  std::int32_t colorCount_ = 0;
};

// Nearest color (Manhattan distance) in an arbitrary palette, with a cache of one index per 5-5-5 cell.
// The cache makes it an approximation: the first color met in a cell decides the index for every later
// color of that cell, so results depend on the order in which colors are asked.
class TFastColorLookup final : public TColorLookup {
 public:
  static constexpr int kCellCount = 32768;

  // Copies up to 256 entries of palette (none when it is nullptr) and seeds the cache with them.
  explicit TFastColorLookup(HPALETTE palette);

  std::uint8_t MatchColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                          std::uint8_t& outGreen, std::uint8_t& outBlue) override {
    const unsigned cell = CellOf(red, green, blue);
    std::int32_t index = cellCache_[cell];
    if (index < 0) index = SearchAndCache(cell, red, green, blue);
    const TPaletteEntry& entry = paletteCopy_[static_cast<std::uint8_t>(index)];
    outRed = entry.peRed;
    outGreen = entry.peGreen;
    outBlue = entry.peBlue;
    return static_cast<std::uint8_t>(index);
  }

  // 15-bit cell number: 5 bits per channel, blue highest.
  static constexpr unsigned CellOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return (static_cast<unsigned>(blue >> 3) << 10) | (static_cast<unsigned>(green >> 3) << 5) |
           static_cast<unsigned>(red >> 3);
  }

 private:
  // Linear search over the palette; the lowest index wins among equal distances. Stores the winner.
  std::int32_t SearchAndCache(unsigned cell, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

  std::unique_ptr<TPaletteEntry[]> paletteCopy_;  // 256 entries; those from ColorCount() on are zero
  std::unique_ptr<std::int16_t[]> cellCache_;     // kCellCount entries: a palette index, or -1 when empty
};

// The 216-color cube: entry r*36 + g*6 + b holds (51r, 51g, 51b). The palette handle is ignored.
class TNetscapeColorLookup final : public TColorLookup {
 public:
  explicit TNetscapeColorLookup(HPALETTE palette) : TColorLookup(palette) { colorCount_ = 216; }

  std::uint8_t MatchColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                          std::uint8_t& outGreen, std::uint8_t& outBlue) override {
    const unsigned r = Level(red), g = Level(green), b = Level(blue);
    outRed = static_cast<std::uint8_t>(r * 51);
    outGreen = static_cast<std::uint8_t>(g * 51);
    outBlue = static_cast<std::uint8_t>(b * 51);
    return static_cast<std::uint8_t>(r * 36 + g * 6 + b);
  }

  // 0..5. Not rounding to the nearest level: 0-47 give 0, 48-98 give 1, ... 252-255 give 5.
  static constexpr unsigned Level(std::uint8_t value) { return (value + 3u) / 51u; }
};

// 256 grays, entry i = (i, i, i). The palette handle is ignored.
class TGrayScaleLookup final : public TColorLookup {
 public:
  explicit TGrayScaleLookup(HPALETTE palette) : TColorLookup(palette) { colorCount_ = 256; }

  std::uint8_t MatchColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                          std::uint8_t& outGreen, std::uint8_t& outBlue) override {
    const auto y = static_cast<std::uint8_t>((blue * 29u + green * 150u + red * 77u) >> 8);
    outRed = outGreen = outBlue = y;
    return y;
  }
};

// Black (entry 0) and white (entry 1). The palette handle is ignored.
class TMonochromeLookup final : public TColorLookup {
 public:
  explicit TMonochromeLookup(HPALETTE palette) : TColorLookup(palette) { colorCount_ = 2; }

  std::uint8_t MatchColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                          std::uint8_t& outGreen, std::uint8_t& outBlue) override {
    // Weighted sum 0..65280; white only above 127 * 256, so (127, 127, 127) is still black.
    const bool white = blue * 29u + green * 150u + red * 77u > 0x7F00u;
    outRed = outGreen = outBlue = white ? 255 : 0;
    return white ? 1 : 0;
  }
};
