// Error-diffusion ditherers: turn pixels, fed row by row, into palette indices.
//
// A ditherer asks its color lookup for the entry of every pixel and spreads the difference between the
// pixel's color and the entry's color over pixels not visited yet. Rows run alternately left to right
// and right to left (serpentine order); the ditherer keeps the scan position and its caller follows it:
//
//   for each row: for (x = d.CurrentColumn(); 0 <= x && x < width; x = d.CurrentColumn())
//                   index[x] = d.MapPixel(pixel[x] ...);   // MapPixel moves CurrentColumn on
//                 d.AdvanceRow();
//
// Every division of accumulated error is a signed division truncated toward zero (C++ '/'), so negative
// sums round toward zero.
//
// MapPixel is virtual and asks the lookup through its virtual MatchColor. Code that knows the concrete
// ditherer and lookup types calls MapPixelAs<Lookup> on the concrete ditherer instead: the same
// arithmetic with no virtual call per pixel or channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "color/color_lookup.h"
#include "platform/basics.h"

class TDitherEngine : public TObject {
 public:
  // width: pixels per row, 0..2^20 (wider rows raise EInvalidGraphic). The lookup is used, not owned,
  // and must outlive the ditherer.
  TDitherEngine(std::int32_t width, TColorLookup& lookup);
  TDitherEngine(const TDitherEngine&) = delete;
  TDitherEngine& operator=(const TDitherEngine&) = delete;

  // Maps the pixel at CurrentColumn() and moves CurrentColumn() on by ScanDirection(). The out values
  // are the chosen entry's color. Raises EInvalidGraphicOperation when CurrentColumn() lies outside
  // the row (the caller went past the end of the row).
  virtual std::uint8_t MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                                std::uint8_t& outGreen, std::uint8_t& outBlue);
  // Ends the row: the direction flips and CurrentColumn() moves to the start of the next row.
  virtual void AdvanceRow();
  // Passes over one pixel without mapping it. Error positions stay where they are (see MapPixel).
  void AdvanceColumn() { currentColumn_ += scanDirection_; }

  std::int32_t ScanDirection() const { return scanDirection_; }  // +1 left to right, -1 right to left
  std::int32_t CurrentColumn() const { return currentColumn_; }  // next column to map
  std::int32_t RowWidth() const { return rowWidth_; }
  TColorLookup& ColorMatcher() const { return colorMatcher_; }

  // MapPixel without diffusion, with the lookup's concrete type known. Lookup must be the dynamic type
  // of ColorMatcher() (or a base of it).
  template <class Lookup>
  std::uint8_t MapPixelAs(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                          std::uint8_t& outGreen, std::uint8_t& outBlue) {
    CheckColumn();
    const std::uint8_t index = static_cast<Lookup&>(colorMatcher_).MatchColor(red, green, blue, outRed, outGreen, outBlue);
    AdvanceColumn();
    return index;
  }

 protected:
  void CheckColumn() const {
    if (static_cast<std::uint32_t>(currentColumn_) >= static_cast<std::uint32_t>(rowWidth_)) RaiseOutsideRow();
  }
  [[noreturn]] static void RaiseOutsideRow();
  static std::int32_t Clamp255(std::int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

  std::int32_t scanDirection_ = 1;  // +1 or -1
  std::int32_t currentColumn_ = 0;  // in 0..RowWidth-1 while a row is being mapped
  TColorLookup& colorMatcher_;
  std::int32_t rowWidth_;  // >= 0
};

// Floyd-Steinberg: 7/16 ahead; 3/16 behind, 5/16 below, 1/16 below ahead in the next row. One error row
// per channel serves both rows: entries behind the position already hold next-row sums, entries ahead
// still hold the current row's.
class TFloydSteinbergDitherer final : public TDitherEngine {
 public:
  TFloydSteinbergDitherer(std::int32_t width, TColorLookup& lookup);

  std::uint8_t MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                        std::uint8_t& outGreen, std::uint8_t& outBlue) override {
    return MapPixelAs<TColorLookup>(red, green, blue, outRed, outGreen, outBlue);
  }
  void AdvanceRow() override;

  template <class Lookup>
  std::uint8_t MapPixelAs(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                          std::uint8_t& outGreen, std::uint8_t& outBlue) {
    CheckColumn();
    const std::int32_t d = scanDirection_;
    std::int32_t* const behind = errors_.get() + static_cast<std::ptrdiff_t>(position_) * 3;
    const std::int32_t* const here = behind + d * 3;
    const std::int32_t v0 = Clamp255(red + (carry_[0] + here[0] + 8) / 16);
    const std::int32_t v1 = Clamp255(green + (carry_[1] + here[1] + 8) / 16);
    const std::int32_t v2 = Clamp255(blue + (carry_[2] + here[2] + 8) / 16);
    const std::uint8_t index = TDitherEngine::MapPixelAs<Lookup>(
        static_cast<std::uint8_t>(v0), static_cast<std::uint8_t>(v1), static_cast<std::uint8_t>(v2), outRed, outGreen, outBlue);
    Spread(behind, 0, v0 - outRed);
    Spread(behind, 1, v1 - outGreen);
    Spread(behind, 2, v2 - outBlue);
    position_ += d;
    return index;
  }

 private:
  void Spread(std::int32_t* behind, int c, std::int32_t e) {
    behind[c] = belowPrevious_[c] + 3 * e;
    belowPrevious_[c] = below_[c] + 5 * e;
    below_[c] = e;
    carry_[c] = 7 * e;
  }

  // (RowWidth + 2) entries of red, green, blue (interleaved), in sixteenths; entry 1 + x is column x,
  // entries 0 and RowWidth + 1 are guards that catch what falls off the row and are never read.
  std::unique_ptr<std::int32_t[]> errors_;
  std::int32_t position_ = 0;  // entry of the column before the current one in scan direction
  // Per channel: error sent ahead in this row; the error of the previous pixel (its 1/16 below ahead is
  // still to come); the next-row sum for the column behind, complete but for the current pixel's 3/16.
  std::int32_t carry_[3] = {};
  std::int32_t below_[3] = {};
  std::int32_t belowPrevious_[3] = {};
};

// One weight of a kernel: the share sent to the column `ahead` columns on in scan direction (negative:
// behind) of the row `row` rows below.
struct TKernelTap {
  std::int8_t row;
  std::int8_t ahead;
  std::int16_t weight;
};

// Base of the kernels that keep an error row per channel for the current row and each row below it that
// the kernel reaches. Rows are rotated, not copied, when a row ends.
class TErrorRowDitherer : public TDitherEngine {
 public:
  void AdvanceRow() override;

 protected:
  TErrorRowDitherer(std::int32_t width, TColorLookup& lookup, int rowCount, int guard);

  // Adds error * weight of every tap, at the current column's entry `at` of one channel.
  template <class Kernel>
  void SpreadKernel(std::int32_t* const* rows, std::ptrdiff_t at, std::int32_t error) const {
    for (const TKernelTap& t : Kernel::Taps) rows[t.row][at + t.ahead * columnStride_] += error * t.weight;
  }

  // The shared step: adjust by the current entry's accumulated error (divisor rounding, toward zero),
  // clamp, look up, and let spread(rows, at, e) hand out each channel's nonzero error.
  template <class Lookup, class Spread>
  std::uint8_t MapPixelWith(std::int32_t divisor, Spread&& spread, std::uint8_t red, std::uint8_t green,
                            std::uint8_t blue, std::uint8_t& outRed, std::uint8_t& outGreen, std::uint8_t& outBlue) {
    CheckColumn();
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(position_) * 3;
    const std::int32_t* const current = rows_[0] + at;
    const std::int32_t half = divisor / 2;
    const std::int32_t v0 = Clamp255(red + (current[0] + half) / divisor);
    const std::int32_t v1 = Clamp255(green + (current[1] + half) / divisor);
    const std::int32_t v2 = Clamp255(blue + (current[2] + half) / divisor);
    const std::uint8_t index = TDitherEngine::MapPixelAs<Lookup>(
        static_cast<std::uint8_t>(v0), static_cast<std::uint8_t>(v1), static_cast<std::uint8_t>(v2), outRed, outGreen, outBlue);
    if (const std::int32_t e = v0 - outRed) spread(rows_, at, e);
    if (const std::int32_t e = v1 - outGreen) spread(rows_, at + 1, e);
    if (const std::int32_t e = v2 - outBlue) spread(rows_, at + 2, e);
    position_ += scanDirection_;
    return index;
  }

  int rowCount_;  // 2..4 rows: the current one and those below it
  int guard_;     // guard entries at each end of a row, as far as the kernel reaches sideways
  std::size_t rowEntries_;  // (RowWidth + 2 * guard) entries per row and channel
  // One block for all rows; rows_[0] is the current row, rows_[n] the row n below. Each row holds
  // rowEntries_ entries of red, green, blue (interleaved); entry guard + x is column x.
  std::unique_ptr<std::int32_t[]> block_;
  std::int32_t* rows_[4] = {};
  std::int32_t position_;      // entry of the current column; moves only in MapPixel and AdvanceRow
  std::ptrdiff_t columnStride_ = 3;  // distance of one column ahead in a row: 3 * ScanDirection
};

// Base of the three kernels that reach two columns either way and two rows down (5 by 3 weights).
class T5by3Ditherer : public TErrorRowDitherer {
 public:
  std::uint8_t MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                        std::uint8_t& outGreen, std::uint8_t& outBlue) override;

 protected:
  T5by3Ditherer(std::int32_t width, TColorLookup& lookup);
  // Adds the error's shares around the current column of one channel; row0..row2 point at that entry in
  // the current row and the two below.
  virtual void DistributeError(std::int32_t* row0, std::int32_t* row1, std::int32_t* row2, std::int32_t error) = 0;

  template <class Kernel, class Lookup>
  std::uint8_t MapPixelKernel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                              std::uint8_t& outGreen, std::uint8_t& outBlue) {
    return MapPixelWith<Lookup>(
        Kernel::Divisor, [this](std::int32_t* const* rows, std::ptrdiff_t at, std::int32_t e) { SpreadKernel<Kernel>(rows, at, e); },
        red, green, blue, outRed, outGreen, outBlue);
  }
  template <class Kernel>
  void DistributeKernel(std::int32_t* row0, std::int32_t* row1, std::int32_t* row2, std::int32_t error) const {
    std::int32_t* const rows[3] = {row0, row1, row2};
    SpreadKernel<Kernel>(rows, 0, error);
  }

  std::int32_t divisor_ = 1;  // set by each kernel: the sum of its weights
};

struct TStuckiKernel {
  static constexpr std::int32_t Divisor = 42;
  static constexpr TKernelTap Taps[] = {{0, 1, 8},  {0, 2, 4},  {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4},
                                        {1, 2, 2},  {2, -2, 1}, {2, -1, 2}, {2, 0, 4},  {2, 1, 2}, {2, 2, 1}};
};
struct TSierraKernel {
  static constexpr std::int32_t Divisor = 32;
  static constexpr TKernelTap Taps[] = {{0, 1, 5}, {0, 2, 3}, {1, -2, 2}, {1, -1, 4}, {1, 0, 5},
                                        {1, 1, 4}, {1, 2, 2}, {2, -1, 2}, {2, 0, 3},  {2, 1, 2}};
};
struct TJaJuNiKernel {
  static constexpr std::int32_t Divisor = 48;
  static constexpr TKernelTap Taps[] = {{0, 1, 7},  {0, 2, 5},  {1, -2, 3}, {1, -1, 5}, {1, 0, 7}, {1, 1, 5},
                                        {1, 2, 3},  {2, -2, 1}, {2, -1, 3}, {2, 0, 5},  {2, 1, 3}, {2, 2, 1}};
};
struct TSteveArcheKernel {
  static constexpr std::int32_t Divisor = 200;
  static constexpr TKernelTap Taps[] = {{0, 2, 32},  {1, -3, 12}, {1, -1, 26}, {1, 1, 30}, {1, 3, 16}, {2, -2, 12},
                                        {2, 0, 26},  {2, 2, 12},  {3, -3, 5},  {3, -1, 12}, {3, 1, 12}, {3, 3, 5}};
};
struct TBurkesKernel {
  static constexpr std::int32_t Divisor = 32;
  static constexpr TKernelTap Taps[] = {{0, 1, 8}, {0, 2, 4}, {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2}};
};

// Declares a 5-by-3 ditherer whose shares come from Kernel.
#define PELVADO_5BY3_DITHERER(Name, Kernel)                                                                   \
  class Name final : public T5by3Ditherer {                                                                    \
   public:                                                                                                     \
    Name(std::int32_t width, TColorLookup& lookup) : T5by3Ditherer(width, lookup) { divisor_ = Kernel::Divisor; } \
    template <class Lookup>                                                                                    \
    std::uint8_t MapPixelAs(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,     \
                            std::uint8_t& outGreen, std::uint8_t& outBlue) {                                   \
      return MapPixelKernel<Kernel, Lookup>(red, green, blue, outRed, outGreen, outBlue);                     \
    }                                                                                                          \
                                                                                                               \
   protected:                                                                                                  \
    void DistributeError(std::int32_t* row0, std::int32_t* row1, std::int32_t* row2, std::int32_t error) override { \
      DistributeKernel<Kernel>(row0, row1, row2, error);                                                       \
    }                                                                                                          \
  };

PELVADO_5BY3_DITHERER(TStuckiDitherer, TStuckiKernel)
PELVADO_5BY3_DITHERER(TSierraDitherer, TSierraKernel)
PELVADO_5BY3_DITHERER(TJaJuNiDitherer, TJaJuNiKernel)
#undef PELVADO_5BY3_DITHERER

// A kernel with a fixed table of shares, three columns either way and three rows down (Stevenson-Arce)
// or two and one (Burkes).
template <class Kernel, int RowCount, int Guard>
class TFixedKernelDitherer : public TErrorRowDitherer {
 public:
  TFixedKernelDitherer(std::int32_t width, TColorLookup& lookup) : TErrorRowDitherer(width, lookup, RowCount, Guard) {}

  std::uint8_t MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                        std::uint8_t& outGreen, std::uint8_t& outBlue) override {
    return MapPixelAs<TColorLookup>(red, green, blue, outRed, outGreen, outBlue);
  }
  template <class Lookup>
  std::uint8_t MapPixelAs(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                          std::uint8_t& outGreen, std::uint8_t& outBlue) {
    return MapPixelWith<Lookup>(
        Kernel::Divisor, [this](std::int32_t* const* rows, std::ptrdiff_t at, std::int32_t e) { SpreadKernel<Kernel>(rows, at, e); },
        red, green, blue, outRed, outGreen, outBlue);
  }
};

class TSteveArcheDitherer final : public TFixedKernelDitherer<TSteveArcheKernel, 4, 3> {
 public:
  using TFixedKernelDitherer::TFixedKernelDitherer;
};
class TBurkesDitherer final : public TFixedKernelDitherer<TBurkesKernel, 2, 2> {
 public:
  using TFixedKernelDitherer::TFixedKernelDitherer;
};
