// The window's icon comes from the program's resources, drawn from the one SVG at every size the
// icon theme gets: a resource left out of the link would leave the window without an icon.
#include "app/window_icon.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <string>

#include "tests/support/test_names.h"

namespace {

class WindowIconSize : public ::testing::TestWithParam<int> {};

TEST_P(WindowIconSize, IsDrawnAtThatSizeAndIsNotBlank) {
  const int size = GetParam();
  const QIcon icon = PelvadoWindowIcon();
  ASSERT_TRUE(icon.availableSizes().contains(QSize(size, size)));
  const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(image.size(), QSize(size, size));
  // The middle is the picture (sky), fully opaque; the corners are rounded off, transparent.
  EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 3)), 255);
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowIconSize, ::testing::Values(16, 32, 48, 64, 128, 256),
                         testnames::NameBy([](int size) { return std::to_string(size) + " pixels"; }));

}  // namespace
