// Animated GIFs in the window: they play in the show and in the list preview, every way to the next
// picture (tick, Right, Left, Escape, a click in the list) stops the old image's painter before the
// image goes, and an error that ends a painter reaches the error box once.
#include <gtest/gtest.h>

#include <QFile>
#include <functional>
#include <set>
#include <string>

#include "app/image_control.h"
#include "app/main_window.h"
#include "app/painter_glue.h"
#include "app_test_support.h"
#include "gif/painter.h"
#include "platform/base/stream.h"
#include "platform/graphics/bitmap.h"
#include "tests/gif/gif_fixture.h"

namespace {

using giftest::Bytes;

// A w x h GIF of three full frames (red, green, blue), 3 hundredths apart, looping without end.
QByteArray CyclingGif(std::uint16_t w, std::uint16_t h) {
  Bytes out = giftest::Cat(
      {giftest::Header(w, h, 0x81, 0), {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}, giftest::NetscapeLoop(0)});
  for (std::uint8_t c = 1; c <= 3; ++c) {
    out = giftest::Cat({out, giftest::GraphicControl(0x04, 3, 0), giftest::ImageDescriptor(0, 0, w, h),
                        giftest::EncodedImage(2, Bytes(static_cast<std::size_t>(w) * h, c))});
  }
  out.push_back(0x3B);
  return QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()));
}

class AnimationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConnectPaintersToApplication();
    form.show();
    PumpEvents();
    gifs << folder.Path("a.gif") << folder.Path("b.gif");
    ASSERT_TRUE(WriteFile(gifs[0], CyclingGif(30, 20)));
    ASSERT_TRUE(WriteFile(gifs[1], CyclingGif(40, 10)));
    ASSERT_TRUE(DropFiles(form, QPoint(60, 150), gifs));
  }
  void TearDown() override {
    // The pictures go with the window; no painter may outlive them.
    DisconnectPaintersFromApplication();
  }
  // Runs the event loop until what the control shows has changed n times (or 5 s have passed).
  bool PlaysFrames(int n) {
    QRgb last = Shown().rgb();
    int changes = 0;
    QElapsedTimer clock;
    clock.start();
    while (changes < n && clock.elapsed() < 5000) {
      PumpEvents(5);
      const QRgb now = Shown().rgb();
      if (now != last) ++changes;
      last = now;
    }
    return changes >= n;
  }
  // The color in the middle of what the image control shows.
  QColor Shown() {
    const QImage image = form.Image1->Render();
    return image.pixelColor(image.width() / 2, image.height() / 2);
  }
  TForm1 form;
  PictureFolder folder;
  QStringList gifs;
};

TEST_F(AnimationTest, AnimatedGifPlaysInTheShowWithDifferentFramesOnScreen) {
  form.ComboBox1->setEditText(QStringLiteral("0"));
  form.btnStartClick();
  form.FormKeyDown(VK_RIGHT);
  std::set<QRgb> colors;
  QElapsedTimer clock;
  clock.start();
  while (colors.size() < 3 && clock.elapsed() < 5000) {
    colors.insert(Shown().rgb());
    PumpEvents(10);
  }
  EXPECT_EQ(colors.size(), 3u) << "red, green and blue frames on screen";
}

struct SwitchRow {
  const char* name;
  std::function<void(TForm1&)> next;  // what takes the show to another picture
};

class AnimationSwitch : public AnimationTest, public ::testing::WithParamInterface<SwitchRow> {};

TEST_P(AnimationSwitch, StopsThePainterBeforeTheOldImageGoes) {
  form.ComboBox1->setEditText(QStringLiteral("0"));
  form.btnStartClick();
  form.FormKeyDown(VK_RIGHT);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(PlaysFrames(2)) << "round " << i;
    GetParam().next(form);
    // Only the painter of the picture on screen (if any) is alive: the old image stopped its painter
    // before it went, and that painter's thread frees it as it ends (within moments; two seconds
    // allow for a loaded machine).
    QElapsedTimer clock;
    clock.start();
    do PumpEvents(5);
    while (TGIFPainter::LivingPainters() > 1 && clock.elapsed() < 2000);
    EXPECT_LE(TGIFPainter::LivingPainters(), 1) << "round " << i;
    if (!form.InShowMode()) {
      form.ComboBox1->setEditText(QStringLiteral("0"));
      form.btnStartClick();
      form.FormKeyDown(VK_RIGHT);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, AnimationSwitch,
                         ::testing::Values(SwitchRow{"Tick", [](TForm1& f) { f.Timer1Timer(); }},
                                           SwitchRow{"Right", [](TForm1& f) { PressKey(&f, Qt::Key_Right); }},
                                           SwitchRow{"Left", [](TForm1& f) { PressKey(&f, Qt::Key_Left); }},
                                           SwitchRow{"EscapeThenClickInTheList",
                                                     [](TForm1& f) {
                                                       PressKey(&f, Qt::Key_Escape);
                                                       f.ListBox1->setCurrentRow(
                                                           f.ListBox1->currentRow() == 0 ? 1 : 0);
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnimationTest, ClosingAWindowDuringAnAnimationLeavesNoPainter) {
  PumpEvents(20);
  const std::int32_t before = TGIFPainter::LivingPainters();
  {
    TForm1 other;
    other.show();
    ASSERT_TRUE(DropFiles(other, QPoint(60, 150), gifs));
    other.ListBox1->setCurrentRow(1);
    PumpEvents(100);
    EXPECT_EQ(TGIFPainter::LivingPainters(), before + 1) << "the preview animates";
  }
  QElapsedTimer clock;
  clock.start();
  while (TGIFPainter::LivingPainters() > before && clock.elapsed() < 5000) PumpEvents(5);
  EXPECT_EQ(TGIFPainter::LivingPainters(), before);
}

TEST_F(AnimationTest, AnErrorThatEndsAPainterIsShownOnceInTheErrorBox) {
  ModalAnswerer answerer;
  const QByteArray bytes = CyclingGif(4, 4);
  const Bytes file(bytes.begin(), bytes.end());
  TBytesStream stream(file);
  TGIFImage image;
  image.LoadFromStream(stream);
  image.PlaybackSpeed = -1;
  image.OnFramePainted = [](TObject*) { throw EInvalidGraphic("frame handler failed"); };
  TBitmap target;
  target.SetSize(4, 4);
  TGIFPainter* painter =
      image.CreatePainter(nullptr, &target.Canvas(), GIFDefaultDrawOptions, Rect(0, 0, 4, 4));
  ASSERT_NE(painter, nullptr);
  painter->Start();
  QElapsedTimer clock;
  clock.start();
  while ((image.PainterCount() > 0 || answerer.boxes.empty()) && clock.elapsed() < 5000) PumpEvents(5);
  PumpEvents(100);
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].text, QStringLiteral("frame handler failed."));
  EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Critical);
}

}  // namespace
