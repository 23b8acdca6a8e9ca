/*
 * Sets up the error memory behind the ditherers and carries it from one row to the next; the
 * arithmetic per pixel sits in the header's step templates. Constructors check the width before
 * allocating zeroed entries. The caller maps pixels until the column leaves the row, then calls
 * AdvanceRow, which settles the errors, lets the base flip the direction, and only then places the
 * error position, since that depends on the new direction.
 */
#include "color/dither.h"

#include <algorithm>

#include "platform/base/limits.h"

namespace {
// The gate for error rows: refuses widths no picture may have, before anything is allocated.
void CheckRowWidth(std::int32_t width, int rowCount, int guard) {
  // rowCount error rows and one row of pixel errors (a few entries longer), 4 int32 per entry.
  CheckPixelAllocation(static_cast<std::int64_t>(width) + 2 * guard, rowCount + 1, 4 * 32);
}
}  // namespace

TDitherEngine::TDitherEngine(std::int32_t width, TColorLookup& lookup)
    : colorMatcher_(lookup), rowWidth_(width) {
  CheckRowWidth(width, 1, 0);
}

void TDitherEngine::RaiseOutsideRow() { throw EInvalidGraphicOperation(msg::ScanLine); }

std::uint8_t TDitherEngine::MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                     std::uint8_t& outRed, std::uint8_t& outGreen, std::uint8_t& outBlue) {
  return MapPixelAs<TColorLookup>(red, green, blue, outRed, outGreen, outBlue);
}

void TDitherEngine::AdvanceRow() {
  scanDirection_ = -scanDirection_;
  // Set from the direction, not from where the row stopped, so a row left early still starts the
  // next one at its edge.
  currentColumn_ = scanDirection_ > 0 ? 0 : rowWidth_ - 1;
}

TFloydSteinbergDitherer::TFloydSteinbergDitherer(std::int32_t width, TColorLookup& lookup)
    : TDitherEngine(width, lookup) {
  CheckRowWidth(width, 1, 1);
  errors_ = std::make_unique<std::int32_t[]>((static_cast<std::size_t>(width) + 2) * kEntry);  // zeroed
  state_.errors = errors_.get();
  state_.position = 0;
}

void TFloydSteinbergDitherer::AdvanceRow() {
  // After a full row, position is the last column's entry, whose next-row sum still waits in
  // belowPrevious. Without this store the next row, which starts at that column, would read a
  // stale value. With width 3, a rightward row ends at entry 3; the leftward row starts at
  // position 4 and reads entry 3 first.
  std::int32_t* const last = state_.errors + static_cast<std::ptrdiff_t>(state_.position) * kEntry;
  for (int c = 0; c < 3; ++c) {
    last[c] = state_.belowPrevious[c];
    state_.carry[c] = state_.below[c] = state_.belowPrevious[c] = 0;
  }
  TDitherEngine::AdvanceRow();
  state_.position = scanDirection_ > 0 ? 0 : rowWidth_ + 1;
}

TErrorRowDitherer::TErrorRowDitherer(std::int32_t width, TColorLookup& lookup, int rowCount, int guard)
    : TDitherEngine(width, lookup), rowCount_(rowCount), guard_(guard) {
  CheckRowWidth(width, rowCount, guard);
  rowEntries_ = static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(guard);
  block_ =
      std::make_unique<std::int32_t[]>(rowEntries_ * kEntry * static_cast<std::size_t>(rowCount));  // zeroed
  for (int n = 0; n < rowCount; ++n)
    state_.rows[n] = block_.get() + rowEntries_ * kEntry * static_cast<std::size_t>(n);
#if PELVADO_DITHER_SSE2
  // A column in the guard gathers from pixels up to guard entries farther out, hence the extra
  // room at both ends.
  pixelErrors_ =
      std::make_unique<std::int32_t[]>((rowEntries_ + 2 * static_cast<std::size_t>(guard)) * kEntry);
#endif
  state_.position = guard;
}

void TErrorRowDitherer::AdvanceRow() {
  std::int32_t* const finished = state_.rows[0];
  // The finished row becomes the farthest row below, which is only added to, so old sums must go,
  // guards included.
  std::fill_n(finished, rowEntries_ * kEntry, 0);
  for (int n = 0; n + 1 < rowCount_; ++n) state_.rows[n] = state_.rows[n + 1];
  state_.rows[rowCount_ - 1] = finished;
  for (int c = 0; c < 3; ++c)
    state_.pending1[c] = state_.pending2[c] = 0;  // shares meant for the row just ended
  TDitherEngine::AdvanceRow();
  // With width 10 and guard 2, a leftward row starts at entry 11, column 9.
  state_.position = scanDirection_ > 0 ? guard_ : guard_ + rowWidth_ - 1;
}

T5by3Ditherer::T5by3Ditherer(std::int32_t width, TColorLookup& lookup)
    : TErrorRowDitherer(width, lookup, 3, 2) {}

std::uint8_t T5by3Ditherer::MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                     std::uint8_t& outRed, std::uint8_t& outGreen, std::uint8_t& outBlue) {
  CheckColumn();
  // Shares for the current row go straight into rows[0] here, not into the pending values;
  // StepWith adds both, so the result is the same.
  const auto distribute = [this](State& s, std::ptrdiff_t at, int, std::int32_t e) {
    DistributeError(s.rows[0] + at, s.rows[1] + at, s.rows[2] + at, e);
  };
  const std::uint8_t index = scanDirection_ > 0 ? StepWith<1>(state_, colorMatcher_, divisor_, distribute,
                                                              red, green, blue, outRed, outGreen, outBlue)
                                                : StepWith<-1>(state_, colorMatcher_, divisor_, distribute,
                                                               red, green, blue, outRed, outGreen, outBlue);
  AdvanceColumn();
  return index;
}
