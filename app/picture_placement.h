// Where a picture goes in the window (zoom steps, centering, fitting, in device pixels) and where
// the window goes on the screen.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <cstdint>

// A size after one zoom step with factor numerator/10, truncated toward zero: 100 -> 110 or 90.
std::int32_t ZoomedExtent(std::int32_t extent, int numerator);

// Offset that centers an extent in a window extent; signed division truncating toward zero.
constexpr std::int32_t CenteredOffset(std::int32_t windowExtent, std::int32_t extent) {
  return (windowExtent - extent) / 2;
}

// The size of a picture of natural size w x h shown whole in an area: the natural size when it fits,
// else scaled down keeping its aspect ratio (truncated, at least one pixel a side) until it fits.
QSize FittedSize(QSize natural, QSize area);

// Where a window's outer rectangle goes so that it lies on an area (a screen's available area): moved
// left or up just as far as it reaches past the right or bottom edge, then right or down to the left
// or top edge (so a window larger than the area keeps its top-left corner, title bar and all, on it).
QPoint KeptOnArea(const QRect& frame, const QRect& area);
