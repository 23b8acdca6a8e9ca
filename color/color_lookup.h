// Color lookups: map a 24-bit color to the index of a palette entry and that entry's color.
//
// The ditherers call MatchColor once per pixel. The concrete lookups are final and define MatchColor in
// this header, so code that knows the lookup's type (the reduction driver's templated loops) calls it
// without a virtual dispatch and the compiler can inline it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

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

// The nearest color by squared distance in sRGB, exactly (the lowest index among equals), in an
// arbitrary palette. The color cube is split into cells of 4 levels per channel; the first color asked
// in a cell lists the entries that can be nearest to some color of that cell (taken from the list of the
// enclosing cell of 16 levels per channel, made the same way from the whole palette), and every color
// of the cell is then compared with those only.
//
// With damping, the out color is not the entry's own but lies between it and the color asked: the
// ditherers, which spread the difference between the two, then spread only a part of it, and nothing
// of a difference larger than the limit (an edge, or a color the palette cannot come near).
class TNearestColorLookup final : public TColorLookup {
 public:
  // Diffusion kept: numerator / denominator of each channel's difference, none above limit.
  struct Damping {
    std::int32_t numerator, denominator, limit;
  };
  static constexpr Damping kUndamped{1, 1, 255};

  // Copies up to 256 entries of palette (none when it is nullptr).
  explicit TNearestColorLookup(HPALETTE palette, Damping damping = kUndamped);

  std::uint8_t MatchColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                          std::uint8_t& outGreen, std::uint8_t& outBlue) override {
    const std::size_t cell = (static_cast<std::size_t>(red >> 2) << 12) |
                             (static_cast<std::size_t>(green >> 2) << 6) |
                             static_cast<std::size_t>(blue >> 2);
    std::uint32_t at = fine_[cell];
    if (at == 0) at = ListFine(cell);
    const std::uint32_t* candidate = pool_.data() + at;
    const std::uint32_t* const end = candidate + 1 + *candidate;
    std::uint32_t best = *++candidate;
    std::int32_t bestDistance = Distance(best, red, green, blue);
    for (++candidate; candidate != end; ++candidate) {
      const std::int32_t distance = Distance(*candidate, red, green, blue);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = *candidate;
      }
    }
    outRed = Damp(red, static_cast<std::int32_t>(best & 0xFF));
    outGreen = Damp(green, static_cast<std::int32_t>((best >> 8) & 0xFF));
    outBlue = Damp(blue, static_cast<std::int32_t>((best >> 16) & 0xFF));
    return static_cast<std::uint8_t>(best >> 24);
  }

 private:
  // A candidate packs red, green, blue and the entry's index from the low byte up.
  static std::int32_t Distance(std::uint32_t candidate, std::int32_t red, std::int32_t green,
                               std::int32_t blue) {
    const std::int32_t dr = static_cast<std::int32_t>(candidate & 0xFF) - red;
    const std::int32_t dg = static_cast<std::int32_t>((candidate >> 8) & 0xFF) - green;
    const std::int32_t db = static_cast<std::int32_t>((candidate >> 16) & 0xFF) - blue;
    return dr * dr + dg * dg + db * db;
  }
  std::uint8_t Damp(std::int32_t value, std::int32_t entry) const {
    if (!damped_) return static_cast<std::uint8_t>(entry);
    const std::int32_t difference = value - entry;
    const std::int32_t size = difference < 0 ? -difference : difference;
    const std::int32_t kept =
        size > damping_.limit ? 0 : difference * damping_.numerator / damping_.denominator;
    return static_cast<std::uint8_t>(value - kept);
  }
  // Lists the candidates of a cell in the pool (a count, then the candidates in index order) and returns
  // where the list starts.
  std::uint32_t ListFine(std::size_t cell);
  std::uint32_t ListCoarse(std::size_t cell);
  std::uint32_t List(const std::uint32_t* from, std::size_t count, const std::int32_t (&low)[3],
                     std::int32_t size);

  Damping damping_;
  bool damped_;
  std::vector<std::uint32_t> entries_;      // ColorCount() packed entries
  std::vector<std::uint32_t> coarse_;       // per cell of 16 levels: where its list starts, or 0
  std::vector<std::uint32_t> fine_;         // per cell of 4 levels: where its list starts, or 0
  std::vector<std::uint32_t> pool_;         // the lists, one after the other, after an unused first word
  std::vector<std::int32_t> scratch_;       // List's least distances, kept to spare allocations
  std::vector<std::uint32_t> scratchFrom_;  // the parent's list while a fine cell's is made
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
