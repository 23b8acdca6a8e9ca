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
// ditherer and lookup types calls MapPixelAs<Lookup>, or MapRowAs<Lookup> for the rest of a row, on the
// concrete ditherer instead: the same arithmetic (one shared step per pixel) with no virtual call, and in
// MapRowAs with the running state held in locals for the length of the row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

#include "color/color_lookup.h"
#include "color/dither_simd.h"
#include "platform/base/basics.h"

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
  // Passes over one pixel without mapping it. The error positions of the diffusing kinds stay where they
  // are, one column behind for each pixel passed over, for the rest of the row.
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
    const std::uint8_t index =
        static_cast<Lookup&>(colorMatcher_).MatchColor(red, green, blue, outRed, outGreen, outBlue);
    AdvanceColumn();
    return index;
  }
  // Maps the pixels from CurrentColumn() to the end of the row in scan direction: bgr holds the row's
  // pixels (blue, green, red, 3 bytes each), indices receives the index of each at the same column.
  template <class Lookup>
  void MapRowAs(const std::uint8_t* bgr, std::uint8_t* indices) {
    Lookup& lookup = static_cast<Lookup&>(colorMatcher_);
    std::uint8_t r, g, b;
    for (; InRow(); currentColumn_ += scanDirection_) {
      const std::uint8_t* const p = bgr + 3 * static_cast<std::ptrdiff_t>(currentColumn_);
      indices[currentColumn_] = lookup.MatchColor(p[2], p[1], p[0], r, g, b);
    }
  }

 protected:
  bool InRow() const {
    return static_cast<std::uint32_t>(currentColumn_) < static_cast<std::uint32_t>(rowWidth_);
  }
  void CheckColumn() const {
    if (!InRow()) RaiseOutsideRow();
  }
  [[noreturn]] static void RaiseOutsideRow();
  static std::int32_t Clamp255(std::int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

  // An error entry is 4 int32: red, green, blue and a fourth that stays 0, so that one vector holds
  // one column of all three channels.
  static constexpr std::ptrdiff_t kEntry = 4;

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
    Lookup& lookup = static_cast<Lookup&>(colorMatcher_);
    const std::uint8_t index = scanDirection_ > 0
                                   ? Step<1>(state_, lookup, red, green, blue, outRed, outGreen, outBlue)
                                   : Step<-1>(state_, lookup, red, green, blue, outRed, outGreen, outBlue);
    AdvanceColumn();
    return index;
  }
  template <class Lookup>
  void MapRowAs(const std::uint8_t* bgr, std::uint8_t* indices) {
    if (scanDirection_ > 0)
      MapRowIn<1>(static_cast<Lookup&>(colorMatcher_), bgr, indices);
    else
      MapRowIn<-1>(static_cast<Lookup&>(colorMatcher_), bgr, indices);
  }

 private:
  struct State {
    // (RowWidth + 2) entries of red, green, blue, 0 (kEntry each), in sixteenths; entry 1 + x is column x,
    // entries 0 and RowWidth + 1 are guards that catch what falls off the row and are never read.
    std::int32_t* errors;
    std::int32_t position;  // entry of the column before the current one in scan direction
    // Per channel: error sent ahead in this row; the error of the previous pixel (its 1/16 below ahead
    // is still to come); the next-row sum for the column behind, complete but for the current pixel's 3/16.
    std::int32_t carry[3];
    std::int32_t below[3];
    std::int32_t belowPrevious[3];
  };

  template <int D, class Lookup>
  static std::uint8_t Step(State& s, Lookup& lookup, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                           std::uint8_t& outRed, std::uint8_t& outGreen, std::uint8_t& outBlue) {
    std::int32_t* const behind = s.errors + static_cast<std::ptrdiff_t>(s.position) * kEntry;
    const std::int32_t* const here = behind + D * kEntry;
    const std::int32_t v[3] = {Clamp255(red + (s.carry[0] + here[0] + 8) / 16),
                               Clamp255(green + (s.carry[1] + here[1] + 8) / 16),
                               Clamp255(blue + (s.carry[2] + here[2] + 8) / 16)};
    const std::uint8_t index =
        lookup.MatchColor(static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]),
                          static_cast<std::uint8_t>(v[2]), outRed, outGreen, outBlue);
    const std::int32_t e[3] = {v[0] - outRed, v[1] - outGreen, v[2] - outBlue};
    for (int c = 0; c < 3; ++c) {
      behind[c] = s.belowPrevious[c] + 3 * e[c];
      s.belowPrevious[c] = s.below[c] + 5 * e[c];
      s.below[c] = e[c];
      s.carry[c] = 7 * e[c];
    }
    s.position += D;
    return index;
  }

  template <int D, class Lookup>
  void MapRowIn(Lookup& lookup, const std::uint8_t* bgr, std::uint8_t* indices) {
    State s = state_;  // held in locals for the row
    std::int32_t x = currentColumn_;
    std::uint8_t r, g, b;
    for (; static_cast<std::uint32_t>(x) < static_cast<std::uint32_t>(rowWidth_); x += D) {
      const std::uint8_t* const p = bgr + 3 * static_cast<std::ptrdiff_t>(x);
      indices[x] = Step<D>(s, lookup, p[2], p[1], p[0], r, g, b);
    }
    currentColumn_ = x;
    state_ = s;
  }

  std::unique_ptr<std::int32_t[]> errors_;  // owns state_.errors
  State state_{};
};

// One weight of a kernel: the share sent to the column `ahead` columns on in scan direction (negative:
// behind) of the row `row` rows below.
struct TKernelTap {
  std::int8_t row;
  std::int8_t ahead;
  std::int16_t weight;
};

// How far a kernel reaches sideways (at least 2: the current row's shares) and how many rows it keeps
// (the current one and those below it that it reaches).
template <class Kernel>
constexpr int KernelGuard() {
  int g = 2;
  for (const TKernelTap& t : Kernel::Below) g = t.ahead > g ? t.ahead : (-t.ahead > g ? -t.ahead : g);
  return g;
}
template <class Kernel>
constexpr int KernelRows() {
  int n = 1;
  for (const TKernelTap& t : Kernel::Below) n = t.row + 1 > n ? t.row + 1 : n;
  return n;
}

// Base of the kernels that keep an error row per channel for the current row and each row below it that
// the kernel reaches. Rows are rotated, not copied, when a row ends.
//
// A kernel's shares for the current row go one and two columns ahead. In the typed paths they are kept
// in two running values per channel (pending one and two columns ahead) instead of the current error
// row; the value a pixel is adjusted by is the sum of its entry and the pending value, so the integers
// divided are the same either way.
class TErrorRowDitherer : public TDitherEngine {
 public:
  void AdvanceRow() override;

 protected:
  TErrorRowDitherer(std::int32_t width, TColorLookup& lookup, int rowCount, int guard);

  struct State {
    // rows[0] is the current row, rows[n] the row n below; each row holds (RowWidth + 2 * guard) entries
    // of red, green, blue, 0 (kEntry each), entry guard + x being column x.
    std::int32_t* rows[4];
    std::int32_t position;  // entry of the current column; moves only when a pixel is mapped
    std::int32_t
        pending1[kEntry];  // shares for the entry one ahead of position, not yet in rows[0]; [3] is 0
    std::int32_t pending2[kEntry];  // shares for the entry two ahead
  };

  // Adjusts by the accumulated error (divisor rounding, toward zero), clamps, looks up; then
  // spread(state, entry, channel, e) hands out each channel's nonzero error (entry: the current column's
  // entry of that channel) after the pending values have moved on by one.
  template <int D, class Lookup, class Spread>
  static std::uint8_t StepWith(State& s, Lookup& lookup, std::int32_t divisor, Spread&& spread,
                               std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                               std::uint8_t& outGreen, std::uint8_t& outBlue) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(s.position) * kEntry;
    const std::int32_t* const current = s.rows[0] + at;
    const std::int32_t half = divisor / 2;
    const std::int32_t v[3] = {Clamp255(red + (current[0] + s.pending1[0] + half) / divisor),
                               Clamp255(green + (current[1] + s.pending1[1] + half) / divisor),
                               Clamp255(blue + (current[2] + s.pending1[2] + half) / divisor)};
    const std::uint8_t index =
        lookup.MatchColor(static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]),
                          static_cast<std::uint8_t>(v[2]), outRed, outGreen, outBlue);
    const std::int32_t e[3] = {v[0] - outRed, v[1] - outGreen, v[2] - outBlue};
    for (int c = 0; c < 3; ++c) {
      s.pending1[c] = s.pending2[c];
      s.pending2[c] = 0;
      if (e[c] != 0) spread(s, at + c, c, e[c]);
    }
    s.position += D;
    return index;
  }

  // The kernel's own step: row-0 shares into the pending values, the rows below in memory.
  template <class Kernel, int D, class Lookup>
  static std::uint8_t KernelStep(State& s, Lookup& lookup, std::uint8_t red, std::uint8_t green,
                                 std::uint8_t blue, std::uint8_t& outRed, std::uint8_t& outGreen,
                                 std::uint8_t& outBlue) {
    return StepWith<D>(
        s, lookup, Kernel::Divisor,
        [](State& st, std::ptrdiff_t at, int c, std::int32_t e) {
          st.pending1[c] += e * Kernel::Ahead1;
          st.pending2[c] += e * Kernel::Ahead2;
          for (const TKernelTap& t : Kernel::Below) st.rows[t.row][at + kEntry * D * t.ahead] += e * t.weight;
        },
        red, green, blue, outRed, outGreen, outBlue);
  }

  template <class Kernel, class Lookup>
  std::uint8_t MapPixelKernel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                              std::uint8_t& outGreen, std::uint8_t& outBlue) {
    CheckColumn();
    Lookup& lookup = static_cast<Lookup&>(colorMatcher_);
    const std::uint8_t index =
        scanDirection_ > 0
            ? KernelStep<Kernel, 1>(state_, lookup, red, green, blue, outRed, outGreen, outBlue)
            : KernelStep<Kernel, -1>(state_, lookup, red, green, blue, outRed, outGreen, outBlue);
    AdvanceColumn();
    return index;
  }
  template <class Kernel, class Lookup>
  void MapRowKernel(const std::uint8_t* bgr, std::uint8_t* indices) {
#if PELVADO_DITHER_SSE2
    if (scanDirection_ > 0)
      MapRowVector<Kernel, 1>(static_cast<Lookup&>(colorMatcher_), bgr, indices);
    else
      MapRowVector<Kernel, -1>(static_cast<Lookup&>(colorMatcher_), bgr, indices);
#else
    if (scanDirection_ > 0)
      MapRowIn<Kernel, 1>(static_cast<Lookup&>(colorMatcher_), bgr, indices);
    else
      MapRowIn<Kernel, -1>(static_cast<Lookup&>(colorMatcher_), bgr, indices);
#endif
  }
  // Adds every share of the kernel at the current column's entry `at` of one channel in memory (the
  // current row's shares included).
  template <class Kernel>
  void SpreadAll(std::int32_t* const* rows, std::ptrdiff_t at, std::int32_t error) const {
    const std::ptrdiff_t step = kEntry * scanDirection_;
    rows[0][at + step] += error * Kernel::Ahead1;
    rows[0][at + 2 * step] += error * Kernel::Ahead2;
    for (const TKernelTap& t : Kernel::Below) rows[t.row][at + t.ahead * step] += error * t.weight;
  }

  int rowCount_;            // 2..4 rows: the current one and those below it
  int guard_;               // guard entries at each end of a row, as far as the kernel reaches sideways
  std::size_t rowEntries_;  // (RowWidth + 2 * guard) entries per row and channel
  std::unique_ptr<std::int32_t[]> block_;  // owns the rows of state_
  State state_{};
#if PELVADO_DITHER_SSE2
  // The error of each pixel of the row being mapped, by entry, with guard_ spare entries beyond each
  // guard: (rowEntries_ + 2 * guard_) entries. The row path's Guard must equal guard_.
  std::unique_ptr<std::int32_t[]> pixelErrors_;
#endif

 private:
#if PELVADO_DITHER_SSE2
  // The rows-below shares of one column: every tap's weight times the error of the pixel it comes from,
  // summed per row and added to that row's entry `target` once.
  template <class Kernel, int D, std::size_t... I>
  static void SpreadBelow(std::int32_t* const* rows, const std::int32_t* errors, std::int32_t target,
                          std::index_sequence<I...>) {
    using namespace dither_simd;
    __m128i sums[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    ((sums[Kernel::Below[I].row] = _mm_add_epi32(
          sums[Kernel::Below[I].row], MulSmall32<Kernel::Below[I].weight>(
                                          Load32(errors + (target - Kernel::Below[I].ahead * D) * kEntry)))),
     ...);
    for (int r = 1; r < KernelRows<Kernel>(); ++r) {
      std::int32_t* const entry = rows[r] + static_cast<std::ptrdiff_t>(target) * kEntry;
      Store32(entry, _mm_add_epi32(Load32(entry), sums[r]));
    }
  }

  // Whether the whole chain runs in vector registers: for lookups with a vector form of their own.
  template <class Lookup>
  static constexpr bool kVectorChain = std::is_same_v<Lookup, TNetscapeColorLookup>;

  // The row path. The chain computes each pixel's error into pixelErrors_ and keeps the current row's
  // shares in the pending values (as KernelStep does); the rows below are filled by gathering instead
  // of scattering: once a pixel is mapped, the column Guard entries behind it has all its sources in
  // this row, and its sum is added to each row below with one vector store, instead of one store per
  // tap and channel. The integers added to every entry are KernelStep's, only grouped otherwise, so
  // the sums (and every pixel) are the same.

  template <class Kernel, int D, class Lookup>
  void MapRowVector(Lookup& lookup, const std::uint8_t* bgr, std::uint8_t* indices) {
    using namespace dither_simd;
    if (!InRow()) return;
    constexpr int g = KernelGuard<Kernel>();
    std::int32_t* const errors =
        pixelErrors_.get() + g * kEntry;  // entries -guard .. rowEntries_ + guard - 1
    std::int32_t* const* const rows = state_.rows;
    std::int32_t p = state_.position;
    // The sums gather from up to 2 * Guard entries on either side of the pixels mapped here; those
    // outside hold no error of this row (pixels mapped before this call have spread theirs already).
    for (int i = 1; i <= 2 * g; ++i) Store32(errors + (p - i * D) * kEntry, _mm_setzero_si128());
    const auto spread = [rows, errors](std::int32_t at) {
      SpreadBelow<Kernel, D>(rows, errors, at - g * D, std::make_index_sequence<std::size(Kernel::Below)>());
    };
    if constexpr (kVectorChain<Lookup>) {
      DiffuseRow<Kernel::Divisor, Kernel::Ahead1, Kernel::Ahead2, D>(
          bgr, indices, currentColumn_, rowWidth_, rows[0], errors, p, state_.pending1, state_.pending2,
          VectorMatch<Lookup>{lookup}, spread);
    } else {
      // The chain per channel in scalar registers (a lookup that works on bytes would only add the
      // moves between vector and scalar registers to the chain); only the spreading is vectorized.
      State s = state_;
      std::int32_t x = currentColumn_;
      std::uint8_t r, g8, b;
      for (; static_cast<std::uint32_t>(x) < static_cast<std::uint32_t>(rowWidth_); x += D, p += D) {
        const std::uint8_t* const px = bgr + 3 * static_cast<std::ptrdiff_t>(x);
        const std::int32_t* const current = rows[0] + static_cast<std::ptrdiff_t>(p) * kEntry;
        constexpr std::int32_t half = Kernel::Divisor / 2;
        const std::int32_t v[3] = {Clamp255(px[2] + (current[0] + s.pending1[0] + half) / Kernel::Divisor),
                                   Clamp255(px[1] + (current[1] + s.pending1[1] + half) / Kernel::Divisor),
                                   Clamp255(px[0] + (current[2] + s.pending1[2] + half) / Kernel::Divisor)};
        indices[x] = lookup.MatchColor(static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]),
                                       static_cast<std::uint8_t>(v[2]), r, g8, b);
        const std::int32_t e[3] = {v[0] - r, v[1] - g8, v[2] - b};
        std::int32_t* const mine = errors + static_cast<std::ptrdiff_t>(p) * kEntry;
        for (int c = 0; c < 3; ++c) {
          s.pending1[c] = s.pending2[c] + Kernel::Ahead1 * e[c];
          s.pending2[c] = Kernel::Ahead2 * e[c];
        }
        // One vector store, which the spreading's vector loads of this entry can take straight from the
        // store buffer (a load that spans several smaller pending stores waits for them to retire).
        Store32(mine, _mm_setr_epi32(e[0], e[1], e[2], 0));
        spread(p);
      }
      currentColumn_ = x;
      std::copy_n(s.pending1, kEntry, state_.pending1);
      std::copy_n(s.pending2, kEntry, state_.pending2);
    }
    // The columns up to Guard beyond the last pixel still lack their sums from the last pixels (the
    // errors beyond it are 0).
    for (int i = 0; i < 2 * g; ++i) Store32(errors + (p + i * D) * kEntry, _mm_setzero_si128());
    for (int i = 0; i < 2 * g; ++i) spread(p + i * D);
    state_.position = p;
  }
#endif

  template <class Kernel, int D, class Lookup>
  void MapRowIn(Lookup& lookup, const std::uint8_t* bgr, std::uint8_t* indices) {
    State s = state_;  // held in locals for the row
    std::int32_t x = currentColumn_;
    std::uint8_t r, g, b;
    for (; static_cast<std::uint32_t>(x) < static_cast<std::uint32_t>(rowWidth_); x += D) {
      const std::uint8_t* const p = bgr + 3 * static_cast<std::ptrdiff_t>(x);
      indices[x] = KernelStep<Kernel, D>(s, lookup, p[2], p[1], p[0], r, g, b);
    }
    currentColumn_ = x;
    state_ = s;
  }
};

// Base of the three kernels that reach two columns either way and two rows down (5 by 3 weights).
class T5by3Ditherer : public TErrorRowDitherer {
 public:
  // The general path: the descendant's DistributeError places every share in the error rows.
  std::uint8_t MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                        std::uint8_t& outGreen, std::uint8_t& outBlue) override;

 protected:
  T5by3Ditherer(std::int32_t width, TColorLookup& lookup);
  // Adds the error's shares around the current column of one channel; row0..row2 point at that entry in
  // the current row and the two below.
  virtual void DistributeError(std::int32_t* row0, std::int32_t* row1, std::int32_t* row2,
                               std::int32_t error) = 0;

  std::int32_t divisor_ = 1;  // set by each kernel: the sum of its weights
};

// The kernels: divisor, the shares one and two columns ahead in the current row, and those of the rows
// below. Each kernel's weights add up to its divisor.
struct TStuckiKernel {
  static constexpr std::int32_t Divisor = 42, Ahead1 = 8, Ahead2 = 4;
  static constexpr TKernelTap Below[] = {{1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2},
                                         {2, -2, 1}, {2, -1, 2}, {2, 0, 4}, {2, 1, 2}, {2, 2, 1}};
};
struct TSierraKernel {
  static constexpr std::int32_t Divisor = 32, Ahead1 = 5, Ahead2 = 3;
  static constexpr TKernelTap Below[] = {{1, -2, 2}, {1, -1, 4}, {1, 0, 5}, {1, 1, 4},
                                         {1, 2, 2},  {2, -1, 2}, {2, 0, 3}, {2, 1, 2}};
};
struct TJaJuNiKernel {
  static constexpr std::int32_t Divisor = 48, Ahead1 = 7, Ahead2 = 5;
  static constexpr TKernelTap Below[] = {{1, -2, 3}, {1, -1, 5}, {1, 0, 7}, {1, 1, 5}, {1, 2, 3},
                                         {2, -2, 1}, {2, -1, 3}, {2, 0, 5}, {2, 1, 3}, {2, 2, 1}};
};
struct TSteveArcheKernel {
  static constexpr std::int32_t Divisor = 200, Ahead1 = 0, Ahead2 = 32;
  // clang-format off
  static constexpr TKernelTap Below[] = {{1, -3, 12}, {1, -1, 26}, {1, 1, 30}, {1, 3, 16}, {2, -2, 12}, {2, 0, 26},
                                         {2, 2, 12},  {3, -3, 5},  {3, -1, 12}, {3, 1, 12}, {3, 3, 5}};
  // clang-format on
};
struct TBurkesKernel {
  static constexpr std::int32_t Divisor = 32, Ahead1 = 8, Ahead2 = 4;
  static constexpr TKernelTap Below[] = {{1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2}};
};

// Declares a 5-by-3 ditherer whose shares come from Kernel.
#define PELVADO_5BY3_DITHERER(Name, Kernel)                                                                \
  class Name final : public T5by3Ditherer {                                                                \
   public:                                                                                                 \
    Name(std::int32_t width, TColorLookup& lookup) : T5by3Ditherer(width, lookup) {                        \
      divisor_ = Kernel::Divisor;                                                                          \
    }                                                                                                      \
    template <class Lookup>                                                                                \
    std::uint8_t MapPixelAs(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed, \
                            std::uint8_t& outGreen, std::uint8_t& outBlue) {                               \
      return MapPixelKernel<Kernel, Lookup>(red, green, blue, outRed, outGreen, outBlue);                  \
    }                                                                                                      \
    template <class Lookup>                                                                                \
    void MapRowAs(const std::uint8_t* bgr, std::uint8_t* indices) {                                        \
      MapRowKernel<Kernel, Lookup>(bgr, indices);                                                          \
    }                                                                                                      \
                                                                                                           \
   protected:                                                                                              \
    void DistributeError(std::int32_t* row0, std::int32_t* row1, std::int32_t* row2,                       \
                         std::int32_t error) override {                                                    \
      std::int32_t* const rows[3] = {row0, row1, row2};                                                    \
      SpreadAll<Kernel>(rows, 0, error);                                                                   \
    }                                                                                                      \
  };

PELVADO_5BY3_DITHERER(TStuckiDitherer, TStuckiKernel)
PELVADO_5BY3_DITHERER(TSierraDitherer, TSierraKernel)
PELVADO_5BY3_DITHERER(TJaJuNiDitherer, TJaJuNiKernel)
#undef PELVADO_5BY3_DITHERER

// A kernel with a fixed table of shares: three columns either way and three rows down (Stevenson-Arce),
// or two columns and one row (Burkes).
template <class Kernel, int RowCount, int Guard>
class TFixedKernelDitherer : public TErrorRowDitherer {
 public:
  TFixedKernelDitherer(std::int32_t width, TColorLookup& lookup)
      : TErrorRowDitherer(width, lookup, RowCount, Guard) {}

  std::uint8_t MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                        std::uint8_t& outGreen, std::uint8_t& outBlue) override {
    return MapPixelAs<TColorLookup>(red, green, blue, outRed, outGreen, outBlue);
  }
  template <class Lookup>
  std::uint8_t MapPixelAs(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                          std::uint8_t& outGreen, std::uint8_t& outBlue) {
    return MapPixelKernel<Kernel, Lookup>(red, green, blue, outRed, outGreen, outBlue);
  }
  template <class Lookup>
  void MapRowAs(const std::uint8_t* bgr, std::uint8_t* indices) {
    MapRowKernel<Kernel, Lookup>(bgr, indices);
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
