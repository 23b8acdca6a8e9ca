// Ctrl+C in a show: the picture on screen goes to the clipboard, an animated GIF whole (its GIF data
// and a bitmap), any other picture as a bitmap. In list mode the key does nothing.
#include <gtest/gtest.h>

#include <QTest>

#include "app/main_window.h"
#include "app/painter_glue.h"
#include "app_test_support.h"
#include "gif/gif_image.h"
#include "platform/base/stream.h"
#include "platform/graphics/clipboard.h"

namespace {

// A w x h animation of three plain frames (red, green, blue).
QByteArray ThreeFrameGif(int w, int h) {
  TGIFImage image;
  for (TColor color : {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)}) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(w, h);
    bitmap.Canvas().Brush.Color = color;
    bitmap.Canvas().FillRect(Rect(0, 0, w, h));
    image.AddFrame(&bitmap);
  }
  TMemoryStream stream;
  image.SaveToStream(stream);
  return QByteArray(reinterpret_cast<const char*>(stream.Memory()), static_cast<qsizetype>(stream.GetSize()));
}

QByteArray ClipboardBytes(std::uint32_t format) {
  TClipboardSession session;
  HGLOBAL block = GetClipboardData(format);
  if (block == nullptr) return QByteArray();
  const auto* p = static_cast<const char*>(GlobalLock(block));
  QByteArray bytes(p, static_cast<qsizetype>(GlobalSize(block)));
  GlobalUnlock(block);
  return bytes;
}

class CopyKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetClipboardBackend(nullptr);  // an empty clipboard in memory
    ConnectPaintersToApplication();
    form.show();
    QApplication::setActiveWindow(&form);
    PumpEvents();
    gif_ = ThreeFrameGif(12, 8);
    ASSERT_TRUE(WriteFile(folder.Path("a.gif"), gif_));
    const QString bmp = folder.Bmp("b.bmp", 5, 4, 0x112233);
    ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {folder.Path("a.gif"), bmp}));
  }
  void TearDown() override {
    DisconnectPaintersFromApplication();
    SetClipboardBackend(std::move(previous_));
  }
  void PressCopy() {
    QTest::keyClick(&form, Qt::Key_C, Qt::ControlModifier);
    PumpEvents();
  }

  TForm1 form;
  PictureFolder folder;
  QByteArray gif_;

 private:
  std::unique_ptr<ClipboardBackend> previous_;
};

TEST_F(CopyKeyTest, InAShowTheGifGoesWholeAndOtherPicturesAsBitmaps) {
  form.ComboBox1->setEditText(QStringLiteral("0"));
  form.btnStartClick();
  QTest::keyClick(&form, Qt::Key_Right);  // the GIF on screen, the show paused
  PumpEvents();
  PressCopy();
  EXPECT_TRUE(form.InShowMode());
  EXPECT_EQ(ClipboardBytes(CF_GIF), gif_);
  EXPECT_FALSE(ClipboardBytes(CF_DIB).isEmpty());

  QTest::keyClick(&form, Qt::Key_Right);  // the bitmap
  PumpEvents();
  PressCopy();
  EXPECT_TRUE(ClipboardBytes(CF_GIF).isEmpty());
  TBitmap copied;
  {
    TClipboardSession session;
    copied.LoadFromClipboardFormat(CF_DIB, GetClipboardData(CF_DIB), nullptr);
  }
  EXPECT_EQ(copied.GetWidth(), 5);
  EXPECT_EQ(copied.GetHeight(), 4);
  EXPECT_EQ(copied.Canvas().GetPixel(2, 2), RGB(0x11, 0x22, 0x33));
}

TEST_F(CopyKeyTest, InListModeTheKeyCopiesNothing) {
  form.ListBox1->setCurrentRow(0);
  form.ListBox1Click();  // the preview shows the GIF
  PumpEvents();
  PressCopy();
  EXPECT_TRUE(GetClipboardFormats().empty());
}

}  // namespace
