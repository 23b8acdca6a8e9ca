/*
 * Sizes are computed in 64-bit integers so that the products cannot overflow; positions are
 * corrected edge by edge, left and top last.
 */
#include "app/picture_placement.h"

#include <algorithm>

std::int32_t ZoomedExtent(std::int32_t extent, int numerator) {
  // extent * (numerator / 10) truncated toward zero, computed exactly.
  return static_cast<std::int32_t>(static_cast<std::int64_t>(extent) * numerator / 10);
}

QSize FittedSize(QSize natural, QSize area) {
  const std::int64_t w = natural.width();
  const std::int64_t h = natural.height();
  const std::int64_t aw = area.width();
  const std::int64_t ah = area.height();
  if (w <= 0 || h <= 0 || aw <= 0 || ah <= 0 || (w <= aw && h <= ah)) return natural;
  // Cross-multiplying compares w/h with aw/ah without rounding: 400 x 200 in 100 x 100 gives 40000
  // > 20000, hence 100 x 50.
  if (w * ah > h * aw) {  // the width limits
    return QSize(static_cast<int>(aw), static_cast<int>(std::max<std::int64_t>(1, h * aw / w)));
  }
  return QSize(static_cast<int>(std::max<std::int64_t>(1, w * ah / h)), static_cast<int>(ah));
}

QPoint KeptOnArea(const QRect& frame, const QRect& area) {
  QPoint at = frame.topLeft();
  // Negative when the frame reaches past the edge; QRect::right() would be one less than x +
  // width.
  const int rightGap = (area.x() + area.width()) - (at.x() + frame.width());
  const int bottomGap = (area.y() + area.height()) - (at.y() + frame.height());
  if (rightGap < 0) at.rx() += rightGap;
  if (bottomGap < 0) at.ry() += bottomGap;
  at.setX(std::max(at.x(), area.x()));
  at.setY(std::max(at.y(), area.y()));
  return at;
}
