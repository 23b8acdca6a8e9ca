// The window's icon is the program's icon drawing at 32 x 32, reduced to 16 colors: close to the
// drawing everywhere, transparent where the drawing is.
#include "app/window_icon.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <cstdlib>

namespace {

TEST(WindowIcon, IsTheDrawingInSixteenColorsWithItsTransparency) {
  const QImage drawn =
      QImage(QStringLiteral(":/icons/pelvado/32.png")).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(drawn.size(), QSize(32, 32));
  const QImage icon =
      PelvadoWindowIcon().pixmap(QSize(32, 32), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(icon.size(), QSize(32, 32));
  long long difference = 0;
  int opaque = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const QRgb d = drawn.pixel(x, y), i = icon.pixel(x, y);
      ASSERT_EQ(qAlpha(i), qAlpha(d) < 128 ? 0 : 255) << "at " << x << "," << y;
      if (qAlpha(d) < 255) continue;  // the rounded corners' edge is composed over the rim
      difference +=
          std::abs(qRed(d) - qRed(i)) + std::abs(qGreen(d) - qGreen(i)) + std::abs(qBlue(d) - qBlue(i));
      ++opaque;
    }
  }
  ASSERT_GT(opaque, 32 * 32 / 2);
  // Fifteen colors for a drawing with gradients: some 12 levels per channel off on average (the sky's
  // gradient in few steps), not a different picture (swapped channels would be some 130 off).
  EXPECT_LT(difference / opaque, 3 * 16);
}

}  // namespace
