#include "app/picture_placement.h"

std::int32_t ZoomedExtent(std::int32_t extent, int numerator) {
  // extent * (numerator / 10) truncated toward zero, computed exactly.
  return static_cast<std::int32_t>(static_cast<std::int64_t>(extent) * numerator / 10);
}
