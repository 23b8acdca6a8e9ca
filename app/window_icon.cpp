#include "app/window_icon.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "color/color_reduction.h"
#include "color/quantizer.h"
#include "platform/qt/qt_image.h"

namespace {
constexpr int kSize = 32;
constexpr int kColors = 16;
// The icon's dark rim: the half-covered pixels at its rounded corners are composed over it, so that
// they bring no colors of their own.
const QColor kRim(0x14, 0x16, 0x1b);
}  // namespace

QIcon PelvadoWindowIcon() {
  // The build draws the icon at 32 x 32 from the SVG into the program's resources.
  const QImage drawn =
      QImage(QStringLiteral(":/icons/pelvado/32.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (drawn.size() != QSize(kSize, kSize)) return QIcon();
  QImage opaque(drawn.size(), QImage::Format_RGB32);
  opaque.fill(kRim);
  {
    QPainter painter(&opaque);
    painter.drawImage(0, 0, drawn);
  }
  // Fifteen colors chosen by the octree quantizer for the opaque pixels, and transparency.
  const auto bitmap = QImageToBitmap(opaque);
  const auto palette = OctreePaletteFromBitmap(*bitmap, kColors - 1, 8, false);
  const auto reduced = ReduceToPalette(*bitmap, ReducePalette, DitherNearest, 0, palette.get());
  QImage icon = BitmapToQImage(*reduced).convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      if (qAlpha(drawn.pixel(x, y)) < 128) icon.setPixel(x, y, qRgba(0, 0, 0, 0));
  return QIcon(QPixmap::fromImage(icon));
}
