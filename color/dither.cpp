#include "color/dither.h"

#include <algorithm>

namespace {
// The gate for error rows: refuses widths no picture may have, before anything is allocated.
void CheckRowWidth(std::int32_t width, int rowCount, int guard) {
  CheckPixelAllocation(static_cast<std::int64_t>(width) + 2 * guard, rowCount, 3 * 32);
}
}  // namespace

TDitherEngine::TDitherEngine(std::int32_t width, TColorLookup& lookup) : colorMatcher_(lookup), rowWidth_(width) {
  CheckRowWidth(width, 1, 0);
}

void TDitherEngine::RaiseOutsideRow() { throw EInvalidGraphicOperation(msg::ScanLine); }

std::uint8_t TDitherEngine::MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                                     std::uint8_t& outGreen, std::uint8_t& outBlue) {
  return MapPixelAs<TColorLookup>(red, green, blue, outRed, outGreen, outBlue);
}

void TDitherEngine::AdvanceRow() {
  scanDirection_ = -scanDirection_;
  currentColumn_ = scanDirection_ > 0 ? 0 : rowWidth_ - 1;
}

TFloydSteinbergDitherer::TFloydSteinbergDitherer(std::int32_t width, TColorLookup& lookup)
    : TDitherEngine(width, lookup) {
  CheckRowWidth(width, 1, 1);
  errors_ = std::make_unique<std::int32_t[]>((static_cast<std::size_t>(width) + 2) * 3);  // zeroed
}

void TFloydSteinbergDitherer::AdvanceRow() {
  std::int32_t* const last = errors_.get() + static_cast<std::ptrdiff_t>(position_) * 3;
  for (int c = 0; c < 3; ++c) {
    last[c] = belowPrevious_[c];
    carry_[c] = below_[c] = belowPrevious_[c] = 0;
  }
  TDitherEngine::AdvanceRow();
  position_ = scanDirection_ > 0 ? 0 : rowWidth_ + 1;
}

TErrorRowDitherer::TErrorRowDitherer(std::int32_t width, TColorLookup& lookup, int rowCount, int guard)
    : TDitherEngine(width, lookup), rowCount_(rowCount), guard_(guard), position_(guard) {
  CheckRowWidth(width, rowCount, guard);
  rowEntries_ = static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(guard);
  block_ = std::make_unique<std::int32_t[]>(rowEntries_ * 3 * static_cast<std::size_t>(rowCount));  // zeroed
  for (int n = 0; n < rowCount; ++n) rows_[n] = block_.get() + rowEntries_ * 3 * static_cast<std::size_t>(n);
}

void TErrorRowDitherer::AdvanceRow() {
  std::int32_t* const finished = rows_[0];
  std::fill_n(finished, rowEntries_ * 3, 0);
  for (int n = 0; n + 1 < rowCount_; ++n) rows_[n] = rows_[n + 1];
  rows_[rowCount_ - 1] = finished;
  TDitherEngine::AdvanceRow();
  columnStride_ = 3 * scanDirection_;
  position_ = scanDirection_ > 0 ? guard_ : guard_ + rowWidth_ - 1;
}

T5by3Ditherer::T5by3Ditherer(std::int32_t width, TColorLookup& lookup) : TErrorRowDitherer(width, lookup, 3, 2) {}

std::uint8_t T5by3Ditherer::MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                                     std::uint8_t& outGreen, std::uint8_t& outBlue) {
  return MapPixelWith<TColorLookup>(
      divisor_,
      [this](std::int32_t* const* rows, std::ptrdiff_t at, std::int32_t e) {
        DistributeError(rows[0] + at, rows[1] + at, rows[2] + at, e);
      },
      red, green, blue, outRed, outGreen, outBlue);
}
