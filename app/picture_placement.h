// Where a picture goes in the window: zoom steps and centering, in device pixels.
#pragma once

#include <cstdint>

// A size after one zoom step with factor numerator/10, truncated toward zero: 100 -> 110 or 90.
std::int32_t ZoomedExtent(std::int32_t extent, int numerator);

// Offset that centers an extent in a window extent; signed division truncating toward zero.
constexpr std::int32_t CenteredOffset(std::int32_t windowExtent, std::int32_t extent) {
  return (windowExtent - extent) / 2;
}
