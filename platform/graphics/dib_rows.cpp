/*
 * Computes the padded and the minimum byte counts of bitmap rows and prepares bit-field channels;
 * the total over several rows goes through CheckedMul and CheckedAdd, so it cannot wrap silently.
 */
#include "platform/graphics/dib_rows.h"

#include <bit>

#include "platform/base/basics.h"

std::size_t DibRowBytes(std::int64_t width, int bitsPerPixel) {
  return static_cast<std::size_t>(
      (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitsPerPixel) + 31) / 32 * 4);
}

std::size_t DibRowsBytes(std::int64_t width, std::int64_t rows, int bitsPerPixel) {
  const std::size_t lastRow =
      (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 7) / 8;
  return CheckedAdd(CheckedMul(DibRowBytes(width, bitsPerPixel), static_cast<std::size_t>(rows - 1)),
                    lastRow);
}

// A zero mask skips the shift, since countr_zero would give 32.
DibChannel::DibChannel(std::uint32_t mask)
    : mask_(mask), shift_(mask ? std::countr_zero(mask) : 0), max_(mask ? mask >> shift_ : 0) {}
