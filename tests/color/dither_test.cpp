#include "color/dither.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_names.h"

namespace {

enum class Kind { Nearest, FloydSteinberg, Stucki, Sierra, JaJuNi, SteveArche, Burkes };

std::unique_ptr<TDitherEngine> MakeDitherer(Kind kind, std::int32_t width, TColorLookup& lookup) {
  switch (kind) {
    case Kind::Nearest: return std::make_unique<TDitherEngine>(width, lookup);
    case Kind::FloydSteinberg: return std::make_unique<TFloydSteinbergDitherer>(width, lookup);
    case Kind::Stucki: return std::make_unique<TStuckiDitherer>(width, lookup);
    case Kind::Sierra: return std::make_unique<TSierraDitherer>(width, lookup);
    case Kind::JaJuNi: return std::make_unique<TJaJuNiDitherer>(width, lookup);
    case Kind::SteveArche: return std::make_unique<TSteveArcheDitherer>(width, lookup);
    case Kind::Burkes: return std::make_unique<TBurkesDitherer>(width, lookup);
  }
  return nullptr;
}

std::string KindName(Kind kind) {
  static const char* const names[] = {"Nearest", "FloydSteinberg", "Stucki", "Sierra",
                                      "JaJuNi",  "SteveArche",     "Burkes"};
  return names[static_cast<int>(kind)];
}

// The published kernels, written out here independently of the implementation: for each, its divisor
// and (rows below, columns ahead in scan direction) -> weight.
struct Kernel {
  int divisor;
  std::map<std::pair<int, int>, int> weights;
};

Kernel KernelOf(Kind kind) {
  switch (kind) {
    case Kind::Nearest: return {1, {}};
    case Kind::FloydSteinberg: return {16, {{{0, 1}, 7}, {{1, -1}, 3}, {{1, 0}, 5}, {{1, 1}, 1}}};
    case Kind::Stucki:
      return {42,
              {{{0, 1}, 8},
               {{0, 2}, 4},
               {{1, -2}, 2},
               {{1, -1}, 4},
               {{1, 0}, 8},
               {{1, 1}, 4},
               {{1, 2}, 2},
               {{2, -2}, 1},
               {{2, -1}, 2},
               {{2, 0}, 4},
               {{2, 1}, 2},
               {{2, 2}, 1}}};
    case Kind::Sierra:
      return {32,
              {{{0, 1}, 5},
               {{0, 2}, 3},
               {{1, -2}, 2},
               {{1, -1}, 4},
               {{1, 0}, 5},
               {{1, 1}, 4},
               {{1, 2}, 2},
               {{2, -1}, 2},
               {{2, 0}, 3},
               {{2, 1}, 2}}};
    case Kind::JaJuNi:
      return {48,
              {{{0, 1}, 7},
               {{0, 2}, 5},
               {{1, -2}, 3},
               {{1, -1}, 5},
               {{1, 0}, 7},
               {{1, 1}, 5},
               {{1, 2}, 3},
               {{2, -2}, 1},
               {{2, -1}, 3},
               {{2, 0}, 5},
               {{2, 1}, 3},
               {{2, 2}, 1}}};
    case Kind::SteveArche:
      return {200,
              {{{0, 2}, 32},
               {{1, -3}, 12},
               {{1, -1}, 26},
               {{1, 1}, 30},
               {{1, 3}, 16},
               {{2, -2}, 12},
               {{2, 0}, 26},
               {{2, 2}, 12},
               {{3, -3}, 5},
               {{3, -1}, 12},
               {{3, 1}, 12},
               {{3, 3}, 5}}};
    case Kind::Burkes:
      return {32,
              {{{0, 1}, 8}, {{0, 2}, 4}, {{1, -2}, 2}, {{1, -1}, 4}, {{1, 0}, 8}, {{1, 1}, 4}, {{1, 2}, 2}}};
  }
  return {};
}

// A lookup whose palette holds every color: each pixel maps to exactly the color asked, except where
// the test's error function says the chosen entry lies off by some amount. It records every color asked.
class ScriptedLookup final : public TColorLookup {
 public:
  struct Asked {
    int r, g, b;
  };
  // Error (value asked minus entry color) per channel for the n-th call.
  std::function<std::array<int, 3>(std::size_t call)> errorOf = [](std::size_t) {
    return std::array<int, 3>{};
  };
  std::vector<Asked> asked;

  ScriptedLookup() : TColorLookup(nullptr) { colorCount_ = 256; }
  std::uint8_t MatchColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                          std::uint8_t& outGreen, std::uint8_t& outBlue) override {
    const auto e = errorOf(asked.size());
    asked.push_back({red, green, blue});
    outRed = static_cast<std::uint8_t>(red - e[0]);
    outGreen = static_cast<std::uint8_t>(green - e[1]);
    outBlue = static_cast<std::uint8_t>(blue - e[2]);
    return static_cast<std::uint8_t>(asked.size());
  }
};

// Runs a picture through a ditherer in its own scan order; returns the color each pixel was looked up
// with, by (row, column), and the visiting order.
struct Trace {
  std::vector<ScriptedLookup::Asked> looked;  // row * width + column
  std::vector<std::pair<int, int>> order;     // (row, column) per call
};

Trace Dither(Kind kind, int width, int height, const std::function<std::array<int, 3>(int, int)>& input,
             const std::function<std::array<int, 3>(int row, int col)>& errorAt) {
  ScriptedLookup lookup;
  Trace run;
  run.looked.resize(static_cast<std::size_t>(width * height));
  lookup.errorOf = [&](std::size_t call) { return errorAt(run.order[call].first, run.order[call].second); };
  auto ditherer = MakeDitherer(kind, width, lookup);
  for (int row = 0; row < height; ++row) {
    for (int x = ditherer->CurrentColumn(); 0 <= x && x < width; x = ditherer->CurrentColumn()) {
      run.order.push_back({row, x});
      std::uint8_t r, g, b;
      const std::array<int, 3> v = input(row, x);
      ditherer->MapPixel(static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]),
                         static_cast<std::uint8_t>(v[2]), r, g, b);
      run.looked[static_cast<std::size_t>(row * width + x)] = lookup.asked.back();
    }
    ditherer->AdvanceRow();
  }
  return run;
}

std::function<std::array<int, 3>(int, int)> Gray(int v) {
  return [v](int, int) { return std::array<int, 3>{v, v, v}; };
}

// ---- Scan order ----

TEST(DitherScanTest, RowsRunInSerpentineOrder) {
  const Trace run = Dither(Kind::Nearest, 3, 2, Gray(0), [](int, int) { return std::array<int, 3>{}; });
  const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {1, 1}, {1, 0}};
  EXPECT_EQ(run.order, expected);
}

class DitherKindTest : public ::testing::TestWithParam<Kind> {};

TEST_P(DitherKindTest, AdvanceRowFlipsDirectionAndStartColumn) {
  ScriptedLookup lookup;
  auto d = MakeDitherer(GetParam(), 5, lookup);
  EXPECT_EQ(d->ScanDirection(), 1);
  EXPECT_EQ(d->CurrentColumn(), 0);
  EXPECT_EQ(d->RowWidth(), 5);
  d->AdvanceRow();
  EXPECT_EQ(d->ScanDirection(), -1);
  EXPECT_EQ(d->CurrentColumn(), 4);
  d->AdvanceRow();
  EXPECT_EQ(d->ScanDirection(), 1);
  EXPECT_EQ(d->CurrentColumn(), 0);
}

TEST_P(DitherKindTest, MappingPastTheEndOfARowIsRefused) {
  ScriptedLookup lookup;
  auto d = MakeDitherer(GetParam(), 2, lookup);
  std::uint8_t r, g, b;
  d->MapPixel(1, 2, 3, r, g, b);
  d->MapPixel(1, 2, 3, r, g, b);
  EXPECT_THROW(d->MapPixel(1, 2, 3, r, g, b), EInvalidGraphicOperation);
  d->AdvanceRow();
  d->AdvanceColumn();
  d->AdvanceColumn();  // a caller that skips past the start of the row
  EXPECT_THROW(d->MapPixel(1, 2, 3, r, g, b), EInvalidGraphicOperation);
  EXPECT_EQ(lookup.asked.size(), 2u);
}

TEST_P(DitherKindTest, EmptyRowsAndRefusedWidths) {
  ScriptedLookup lookup;
  auto empty = MakeDitherer(GetParam(), 0, lookup);
  EXPECT_EQ(empty->CurrentColumn(), 0);
  empty->AdvanceRow();
  EXPECT_EQ(empty->CurrentColumn(), -1);
  empty->AdvanceRow();
  std::uint8_t r, g, b;
  EXPECT_THROW(empty->MapPixel(1, 2, 3, r, g, b), EInvalidGraphicOperation);
  EXPECT_THROW(MakeDitherer(GetParam(), -1, lookup), EInvalidGraphic);
  EXPECT_THROW(MakeDitherer(GetParam(), 0x7FFFFFFF, lookup), EInvalidGraphic);
}

// The diffused kinds: one pixel whose entry is off by +E in red and -E in blue (green exact), every other
// pixel matched exactly. Each later pixel is then looked up with its input plus its share of E.
struct SpreadCase {
  Kind kind;
  int column;  // of the pixel with the error
  int row;     // 0: a left-to-right row, 1: a right-to-left row
};

class DitherSpreadTest : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(DitherSpreadTest, ASingleErrorSpreadsAsTheKernelSays) {
  const SpreadCase& c = GetParam();
  const Kernel kernel = KernelOf(c.kind);
  constexpr int kWidth = 9, kHeight = 6, kBase = 120;
  const int e = kernel.divisor;  // then each share equals its weight
  // The erring pixel is bright in red and dark in blue, so that its entry can lie E away in both.
  const Trace run = Dither(
      c.kind, kWidth, kHeight,
      [&](int row, int col) {
        return row == c.row && col == c.column ? std::array<int, 3>{250, kBase, 5}
                                               : std::array<int, 3>{kBase, kBase, kBase};
      },
      [&](int row, int col) {
        return row == c.row && col == c.column ? std::array<int, 3>{e, 0, -e} : std::array<int, 3>{};
      });
  const int direction = c.row % 2 == 0 ? 1 : -1;
  for (int row = 0; row < kHeight; ++row) {
    for (int col = 0; col < kWidth; ++col) {
      int weight = 0;
      const int below = row - c.row;
      if (below >= 0) {
        const auto it = kernel.weights.find({below, (col - c.column) * direction});
        if (it != kernel.weights.end()) weight = it->second;
      }
      if (row == c.row && col == c.column) continue;
      const auto& seen = run.looked[static_cast<std::size_t>(row * kWidth + col)];
      // +E * w / D rounds (w * D + D / 2) / D = w; -E * w / D rounds toward zero to -(w - 1).
      EXPECT_EQ(seen.r - kBase, weight) << "red at row " << row << " column " << col;
      EXPECT_EQ(seen.g - kBase, 0) << "green at row " << row << " column " << col;
      EXPECT_EQ(seen.b - kBase, weight > 0 ? -(weight - 1) : 0) << "blue at row " << row << " column " << col;
    }
  }
}

std::vector<SpreadCase> SpreadCases() {
  std::vector<SpreadCase> cases;
  for (Kind kind :
       {Kind::FloydSteinberg, Kind::Stucki, Kind::Sierra, Kind::JaJuNi, Kind::SteveArche, Kind::Burkes})
    for (int column : {0, 1, 2, 4, 6, 7, 8})  // near both ends, errors sent off the row are dropped
      for (int row : {0, 1}) cases.push_back({kind, column, row});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kernels, DitherSpreadTest, ::testing::ValuesIn(SpreadCases()),
                         [](const ::testing::TestParamInfo<SpreadCase>& info) {
                           return KindName(info.param.kind) + "_col" + std::to_string(info.param.column) +
                                  (info.param.row == 0 ? "_ltr" : "_rtl");
                         });

INSTANTIATE_TEST_SUITE_P(Kinds, DitherKindTest,
                         ::testing::Values(Kind::Nearest, Kind::FloydSteinberg, Kind::Stucki, Kind::Sierra,
                                           Kind::JaJuNi, Kind::SteveArche, Kind::Burkes),
                         [](const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); });

// ---- Rounding and clamping ----

struct RoundingCase {
  Kind kind;
  int error;       // of pixel 0 (red), in a left-to-right row
  int column;      // where the adjustment is read
  int adjustment;  // what that pixel is looked up with, above its input
};

class DitherRoundingTest : public ::testing::TestWithParam<RoundingCase> {};

TEST_P(DitherRoundingTest, AccumulatedErrorRoundsTowardZero) {
  const RoundingCase& c = GetParam();
  const int first = c.error > 0 ? 255 : 0;  // so that its entry, off by the error, is a real color
  const Trace run = Dither(
      c.kind, 6, 1,
      [&](int, int col) {
        return col == 0 ? std::array<int, 3>{first, 128, 128} : std::array<int, 3>{128, 128, 128};
      },
      [&](int, int col) {
        return col == 0 ? std::array<int, 3>{c.error, 0, 0} : std::array<int, 3>{};
      });
  EXPECT_EQ(run.looked[static_cast<std::size_t>(c.column)].r - 128, c.adjustment);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DitherRoundingTest,
    ::testing::Values(
        // Stucki sends 4/42 two columns ahead: +24 adds (24 + 21) div 42 = 1, -24 adds (-24 + 21) div 42 = 0.
        RoundingCase{Kind::Stucki, 6, 2, 1}, RoundingCase{Kind::Stucki, -6, 2, 0},
        RoundingCase{Kind::Stucki, 16, 2, 2},    // (64 + 21) div 42
        RoundingCase{Kind::Stucki, -16, 2, -1},  // (-64 + 21) div 42
        // Floyd-Steinberg: 7e sixteenths ahead, (7e + 8) div 16.
        RoundingCase{Kind::FloydSteinberg, 1, 1, 0}, RoundingCase{Kind::FloydSteinberg, 2, 1, 1},
        RoundingCase{Kind::FloydSteinberg, -2, 1, 0}, RoundingCase{Kind::FloydSteinberg, -3, 1, 0},
        RoundingCase{Kind::FloydSteinberg, -4, 1, -1}, RoundingCase{Kind::FloydSteinberg, 255, 1, 112},
        RoundingCase{Kind::FloydSteinberg, -255, 1, -111}),
    testnames::NameBy([](const RoundingCase& c) {
      return KindName(c.kind) + " error " + std::to_string(c.error);
    }));

TEST(DitherClampTest, AdjustedValuesAreClampedAndTheErrorTakenFromTheClampedValue) {
  // Pixel 0 is off by 22: 7 * 22 = 154 sixteenths ahead, (154 + 8) div 16 = 10. Pixel 1 (250) is thus
  // looked up as 255, not 260, and matched exactly there, so pixel 2 receives nothing.
  const Trace run = Dither(
      Kind::FloydSteinberg, 3, 1,
      [](int, int col) {
        return col == 1 ? std::array<int, 3>{250, 250, 250} : std::array<int, 3>{100, 100, 100};
      },
      [](int, int col) {
        return col == 0 ? std::array<int, 3>{22, 22, 22} : std::array<int, 3>{};
      });
  EXPECT_EQ(run.looked[1].r, 255);
  EXPECT_EQ(run.looked[2].r, 100);
  // The same below 0.
  const Trace low = Dither(
      Kind::Stucki, 3, 1,
      [](int, int col) {
        return col == 1 ? std::array<int, 3>{3, 3, 3} : std::array<int, 3>{100, 100, 100};
      },
      [](int, int col) {
        return col == 0 ? std::array<int, 3>{-42, -42, -42} : std::array<int, 3>{};
      });
  EXPECT_EQ(low.looked[1].r, 0);        // 3 - 7
  EXPECT_EQ(low.looked[2].r, 100 - 3);  // only pixel 0's -4/42 share: (-168 + 21) div 42 = -3
}

TEST(DitherSkipTest, AdvanceColumnLeavesTheErrorPositionsBehind) {
  // Stucki, error 42 at column 0, column 1 skipped: column 2 reads the entry of column 1 (8), not its own
  // (4).
  ScriptedLookup lookup;
  lookup.errorOf = [](std::size_t call) {
    return call == 0 ? std::array<int, 3>{42, 0, 0} : std::array<int, 3>{};
  };
  TStuckiDitherer d(5, lookup);
  std::uint8_t r, g, b;
  d.MapPixel(100, 100, 100, r, g, b);
  d.AdvanceColumn();
  EXPECT_EQ(d.CurrentColumn(), 2);
  d.MapPixel(100, 100, 100, r, g, b);
  EXPECT_EQ(lookup.asked.back().r, 108);
}

// ---- Against a plain reference: a full error buffer per row, summed and divided per pixel ----

std::vector<int> ReferenceDither(Kind kind, int width, int height,
                                 const std::vector<std::array<int, 3>>& pixels) {
  const Kernel kernel = KernelOf(kind);
  TNetscapeColorLookup lookup(nullptr);
  std::vector<std::array<long long, 3>> error(static_cast<std::size_t>(width * (height + 4)));
  std::vector<int> indices(static_cast<std::size_t>(width * height));
  for (int row = 0; row < height; ++row) {
    const int d = row % 2 == 0 ? 1 : -1;
    for (int i = 0; i < width; ++i) {
      const int x = d > 0 ? i : width - 1 - i;
      std::array<int, 3> v{};
      for (int c = 0; c < 3; ++c) {
        const long long acc = error[static_cast<std::size_t>(row * width + x)][c];
        const long long adjusted = pixels[static_cast<std::size_t>(row * width + x)][c] +
                                   (acc + kernel.divisor / 2) / kernel.divisor;
        v[c] = static_cast<int>(std::clamp<long long>(adjusted, 0, 255));
      }
      std::uint8_t o[3];
      indices[static_cast<std::size_t>(row * width + x)] =
          lookup.MatchColor(static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]),
                            static_cast<std::uint8_t>(v[2]), o[0], o[1], o[2]);
      for (int c = 0; c < 3; ++c) {
        const int e = v[c] - o[c];
        for (const auto& [at, w] : kernel.weights) {
          const int tx = x + at.second * d;
          if (tx < 0 || tx >= width) continue;
          error[static_cast<std::size_t>((row + at.first) * width + tx)][c] += static_cast<long long>(e) * w;
        }
      }
    }
  }
  return indices;
}

class DitherReferenceTest : public ::testing::TestWithParam<Kind> {};

TEST_P(DitherReferenceTest, MatchesAPlainImplementationOfTheKernel) {
  std::mt19937 random(11);
  for (const auto& [width, height] :
       std::vector<std::pair<int, int>>{{1, 7}, {2, 5}, {3, 3}, {17, 13}, {64, 40}}) {
    std::vector<std::array<int, 3>> pixels(static_cast<std::size_t>(width * height));
    for (auto& p : pixels)
      for (int& c : p) c = static_cast<int>(random() % 256);
    const std::vector<int> expected = ReferenceDither(GetParam(), width, height, pixels);

    TNetscapeColorLookup lookup(nullptr);
    auto d = MakeDitherer(GetParam(), width, lookup);
    std::vector<int> virtualPath(pixels.size()), typedPath(pixels.size());
    for (int row = 0; row < height; ++row) {
      for (int x = d->CurrentColumn(); 0 <= x && x < width; x = d->CurrentColumn()) {
        const auto& p = pixels[static_cast<std::size_t>(row * width + x)];
        std::uint8_t r, g, b;
        virtualPath[static_cast<std::size_t>(row * width + x)] =
            d->MapPixel(static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]),
                        static_cast<std::uint8_t>(p[2]), r, g, b);
      }
      d->AdvanceRow();
    }
    EXPECT_EQ(virtualPath, expected) << width << " x " << height;

    // The typed paths give the same indices: whole rows (MapRowAs), and single pixels (MapPixelAs)
    // mixed with virtual calls on the same ditherer.
    std::vector<std::uint8_t> bgr(pixels.size() * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i)
      for (int c = 0; c < 3; ++c) bgr[3 * i + 2 - c] = static_cast<std::uint8_t>(pixels[i][c]);
    std::vector<std::uint8_t> rowPath(pixels.size());
    const auto mapTyped = [&](auto& ditherer, auto& rowDitherer) {
      for (int row = 0; row < height; ++row) {
        for (int x = ditherer.CurrentColumn(); 0 <= x && x < width; x = ditherer.CurrentColumn()) {
          const auto& p = pixels[static_cast<std::size_t>(row * width + x)];
          const auto r = static_cast<std::uint8_t>(p[0]), g = static_cast<std::uint8_t>(p[1]),
                     b = static_cast<std::uint8_t>(p[2]);
          std::uint8_t o[3];
          typedPath[static_cast<std::size_t>(row * width + x)] =
              (x + row) % 3 == 0
                  ? ditherer.MapPixel(r, g, b, o[0], o[1], o[2])
                  : ditherer.template MapPixelAs<TNetscapeColorLookup>(r, g, b, o[0], o[1], o[2]);
        }
        ditherer.AdvanceRow();
        const std::size_t start = static_cast<std::size_t>(row * width);
        rowDitherer.template MapRowAs<TNetscapeColorLookup>(bgr.data() + 3 * start, rowPath.data() + start);
        EXPECT_FALSE(0 <= rowDitherer.CurrentColumn() && rowDitherer.CurrentColumn() < width);
        rowDitherer.AdvanceRow();
      }
    };
    auto typed = MakeDitherer(GetParam(), width, lookup);
    auto rows = MakeDitherer(GetParam(), width, lookup);
    switch (GetParam()) {
      case Kind::Nearest: mapTyped(*typed, *rows); break;
      case Kind::FloydSteinberg:
        mapTyped(static_cast<TFloydSteinbergDitherer&>(*typed), static_cast<TFloydSteinbergDitherer&>(*rows));
        break;
      case Kind::Stucki:
        mapTyped(static_cast<TStuckiDitherer&>(*typed), static_cast<TStuckiDitherer&>(*rows));
        break;
      case Kind::Sierra:
        mapTyped(static_cast<TSierraDitherer&>(*typed), static_cast<TSierraDitherer&>(*rows));
        break;
      case Kind::JaJuNi:
        mapTyped(static_cast<TJaJuNiDitherer&>(*typed), static_cast<TJaJuNiDitherer&>(*rows));
        break;
      case Kind::SteveArche:
        mapTyped(static_cast<TSteveArcheDitherer&>(*typed), static_cast<TSteveArcheDitherer&>(*rows));
        break;
      case Kind::Burkes:
        mapTyped(static_cast<TBurkesDitherer&>(*typed), static_cast<TBurkesDitherer&>(*rows));
        break;
    }
    EXPECT_EQ(typedPath, expected) << width << " x " << height;
    EXPECT_EQ(std::vector<int>(rowPath.begin(), rowPath.end()), expected) << width << " x " << height;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DitherReferenceTest,
                         ::testing::Values(Kind::Nearest, Kind::FloydSteinberg, Kind::Stucki, Kind::Sierra,
                                           Kind::JaJuNi, Kind::SteveArche, Kind::Burkes),
                         [](const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); });

}  // namespace

namespace {

// ---- Row paths on real lookups: whole rows against pixel-by-pixel virtual calls ----

// Every ditherer's whole-row path gives the same indices as its virtual MapPixel, for the color cube
// (whose row path runs its own vector form of the lookup) and for a general palette, on pictures that
// drive the accumulated errors to both clamps and to every level of the cube.
template <class Ditherer, class Lookup>
void ExpectRowPathMatchesPixelPath(Lookup& rowLookup, Lookup& pixelLookup, int width, int height,
                                   const std::vector<std::uint8_t>& bgr) {
  Ditherer rows(width, rowLookup);
  Ditherer pixels(width, pixelLookup);
  std::vector<std::uint8_t> rowIndices(bgr.size() / 3), pixelIndices(bgr.size() / 3);
  for (int row = 0; row < height; ++row) {
    const std::size_t start = static_cast<std::size_t>(row) * width;
    rows.template MapRowAs<Lookup>(bgr.data() + 3 * start, rowIndices.data() + start);
    rows.AdvanceRow();
    TDitherEngine& virtualPath = pixels;
    for (int x = virtualPath.CurrentColumn(); 0 <= x && x < width; x = virtualPath.CurrentColumn()) {
      const std::uint8_t* p = bgr.data() + 3 * (start + x);
      std::uint8_t r, g, b;
      pixelIndices[start + x] = virtualPath.MapPixel(p[2], p[1], p[0], r, g, b);
    }
    virtualPath.AdvanceRow();
  }
  EXPECT_EQ(rowIndices, pixelIndices) << width << " x " << height;
}

template <class Lookup, class MakeLookup>
void CheckAllKinds(MakeLookup make) {
  std::mt19937 random(5);
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1, 4}, {2, 3}, {7, 5}, {300, 24}}) {
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
    // Stretches of near-black, near-white and random colors, so errors pile up against both ends.
    for (std::size_t i = 0; i < bgr.size(); ++i) {
      const std::size_t stretch = (i / 3 / 37) % 3;
      bgr[i] = static_cast<std::uint8_t>(stretch == 0   ? random() % 6
                                         : stretch == 1 ? 250 + random() % 6
                                                        : random() % 256);
    }
    const int w = width, h = height;
    const auto check = [&]<class Ditherer>() {
      auto a = make(),
           b = make();  // each ditherer with a lookup of its own, as the cache fills in scan order
      ExpectRowPathMatchesPixelPath<Ditherer>(*a, *b, w, h, bgr);
    };
    check.template operator()<TFloydSteinbergDitherer>();
    check.template operator()<TStuckiDitherer>();
    check.template operator()<TSierraDitherer>();
    check.template operator()<TJaJuNiDitherer>();
    check.template operator()<TSteveArcheDitherer>();
    check.template operator()<TBurkesDitherer>();
  }
}

TEST(DitherRowPathTest, ColorCubeRowsMatchThePixelPath) {
  CheckAllKinds<TNetscapeColorLookup>([] { return std::make_unique<TNetscapeColorLookup>(nullptr); });
}

TEST(DitherRowPathTest, GeneralPaletteRowsMatchThePixelPath) {
  // A palette that cannot match the extremes exactly (no black, no white), so that errors stay large.
  std::vector<TPaletteEntry> entries;
  for (int i = 0; i < 40; ++i)
    entries.push_back({static_cast<std::uint8_t>(20 + i * 5), static_cast<std::uint8_t>(230 - i * 3),
                       static_cast<std::uint8_t>(40 + (i * 37) % 180), 0});
  const auto palette = CreatePalette(entries.data(), static_cast<int>(entries.size()));
  CheckAllKinds<TFastColorLookup>([&] { return std::make_unique<TFastColorLookup>(palette.get()); });
}

}  // namespace
