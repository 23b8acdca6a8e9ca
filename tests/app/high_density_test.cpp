// Natural size on a high-density screen (device pixel ratio 2): one picture pixel per pixel of the
// screen, centered, also after zooming; the preview of list mode keeps its logical area.
#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>

#include "app/main_window.h"
#include "app_test_support.h"
#include "tests/support/skip.h"

namespace {

// Each pixel tells where it is: red = x, green = y (pictures up to 256 pixels wide and high).
std::uint32_t PositionColor(int x, int y) {
  return (static_cast<std::uint32_t>(x) << 16) | (static_cast<std::uint32_t>(y) << 8) | 0x80;
}

class HighDensityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screen = HighDensityScreen();
    if (screen == nullptr) PELVADO_SKIP("the test platform has no high-density screen");
    form.setScreen(screen);
    form.move(screen->geometry().topLeft() + QPoint(20, 20));
    form.show();
    PumpEvents();
    ASSERT_EQ(form.devicePixelRatioF(), 2.0);
  }
  // Drops a picture of w x h position colors and shows it with Right in a show without ticks.
  void ShowPicture(int w, int h) {
    const QString path = folder.Path(QStringLiteral("pos.bmp"));
    ASSERT_TRUE(WriteBmp(path, w, h, PositionColor));
    ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {path}));
    form.ComboBox1->setEditText(QStringLiteral("0"));
    QTest::mouseClick(form.btnStart, Qt::LeftButton);
    PumpEvents();
    ASSERT_TRUE(form.InShowMode());
    QTest::keyClick(&form, Qt::Key_Right);
    PumpEvents();
  }
  // The window as the screen shows it, in device pixels.
  QImage Screen() { return form.grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // Whether the screen shows the picture's pixels one to one at a device position, checked at its
  // corners and middle, with black just outside it.
  void ExpectOneToOne(const QImage& shot, QPoint at, int w, int h) {
    ASSERT_EQ(shot.devicePixelRatio(), 2.0);
    for (const QPoint p :
         {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1), QPoint(w / 2, h / 2)}) {
      EXPECT_EQ(shot.pixel(at + p) & 0xFFFFFF, PositionColor(p.x(), p.y()))
          << "picture pixel " << p.x() << "," << p.y();
    }
    EXPECT_EQ(shot.pixel(at + QPoint(-1, h / 2)) & 0xFFFFFF, 0u) << "left of the picture";
    EXPECT_EQ(shot.pixel(at + QPoint(w, h / 2)) & 0xFFFFFF, 0u) << "right of the picture";
    EXPECT_EQ(shot.pixel(at + QPoint(w / 2, -1)) & 0xFFFFFF, 0u) << "above the picture";
    EXPECT_EQ(shot.pixel(at + QPoint(w / 2, h)) & 0xFFFFFF, 0u) << "below the picture";
  }
  QScreen* screen = nullptr;
  TForm1 form;
  PictureFolder folder;
};

struct SizeRow {
  const char* name;
  int w, h;
};

class HighDensityNaturalSizeTest : public HighDensityTest, public ::testing::WithParamInterface<SizeRow> {};

TEST_P(HighDensityNaturalSizeTest, CoversAsManyScreenPixelsAsThePictureHasCentered) {
  const int w = GetParam().w;
  const int h = GetParam().h;
  ShowPicture(w, h);
  const QSize device = screen->geometry().size() * 2;  // the whole screen, in its own pixels
  const QPoint at((device.width() - w) / 2, (device.height() - h) / 2);
  EXPECT_EQ(form.Image1->Bounds(), QRect(at, QSize(w, h)));
  ExpectOneToOne(Screen(), at, w, h);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HighDensityNaturalSizeTest,
                         ::testing::Values(SizeRow{"Square100", 100, 100}, SizeRow{"Odd101x61", 101, 61},
                                           SizeRow{"OnePixel", 1, 1}, SizeRow{"Wide255x3", 255, 3}),
                         [](const ::testing::TestParamInfo<SizeRow>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(HighDensityTest, TheHundredPixelPictureCoversFiftyLogicalPixels) {
  ShowPicture(100, 100);
  EXPECT_EQ(form.Image1->size(), QSize(50, 50));
  EXPECT_EQ(form.Image1->Picture().Width(), 100);
}

TEST_F(HighDensityTest, ZoomStepsCountScreenPixels) {
  ShowPicture(100, 100);
  std::vector<int> widths;
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(&form, Qt::Key_Up);
    widths.push_back(form.Image1->Bounds().width());
    EXPECT_EQ(form.Image1->Bounds().height(), form.Image1->Bounds().width());
  }
  EXPECT_EQ(widths, (std::vector<int>{110, 121, 133}));
  const QSize device = screen->geometry().size() * 2;
  const QPoint at((device.width() - 133) / 2, (device.height() - 133) / 2);
  EXPECT_EQ(form.Image1->Bounds().topLeft(), at);
  // Stretched over exactly those pixels: the corners are the picture's corners.
  const QImage shot = Screen();
  EXPECT_EQ(shot.pixel(at) & 0xFFFFFF, PositionColor(0, 0));
  EXPECT_EQ(shot.pixel(at + QPoint(132, 132)) & 0xFFFFFF, PositionColor(99, 99));
  EXPECT_EQ(shot.pixel(at + QPoint(133, 66)) & 0xFFFFFF, 0u);
  QTest::keyClick(&form, Qt::Key_Down);
  EXPECT_EQ(form.Image1->Bounds().width(), 119);
}

TEST_F(HighDensityTest, ListModePreviewKeepsItsLogicalArea) {
  const QString path = folder.Path(QStringLiteral("pos.bmp"));
  ASSERT_TRUE(WriteBmp(path, 10, 10, PositionColor));
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {path}));
  form.ListBox1->setCurrentRow(0);
  PumpEvents();
  EXPECT_EQ(form.Image1->geometry(), QRect(184, 16, 481, 409));
  EXPECT_EQ(form.Image1->Bounds(), QRect(368, 32, 962, 818));
}

}  // namespace
