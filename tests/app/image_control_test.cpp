// The image control: sizing, painting through the graphic's Draw over the window's background,
// repainting on change, failures.
#include "app/image_control.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QFile>

#include "app_test_support.h"
#include "platform/graphics/bitmap.h"
#include "tests/support/corpus.h"

namespace {

// Places a TImage of 481 x 409 in a plain window and checks which size it takes and what it draws.
// The tests load small pictures, then read the control's geometry or the pixels of the image that
// Render returns. The window's background is (10, 200, 30), a colour unlike the expected picture
// pixels, so a single pixel tells whether picture or window shows there. The last tests follow
// what comes after a load: a graphic that reports a change, and data that fails only when drawn.
class ImageControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(700, 500);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(10, 200, 30));
    window.setPalette(pal);
    image = new TImage(&window);  // owned by the window
    image->setGeometry(184, 16, 481, 409);
    window.show();
    PumpEvents();
  }
  QWidget window;
  TImage* image = nullptr;
  PictureFolder folder;
};

TEST_F(ImageControlTest, AutoSizeTakesThePictureSizeAndKeepsThePlace) {
  image->SetAutoSize(true);
  image->LoadPicture(folder.Bmp("p.bmp", 640, 480).toStdString());
  EXPECT_EQ(image->geometry(), QRect(184, 16, 640, 480));
}

TEST_F(ImageControlTest, WithoutAutoSizeThePictureIsStretchedOverTheArea) {
  ASSERT_TRUE(
      WriteBmp(folder.Path("halves.bmp"), 10, 10, [](int x, int) { return x < 5 ? 0xFF0000u : 0x0000FFu; }));
  image->LoadPicture(folder.Path("halves.bmp").toStdString());
  EXPECT_EQ(image->size(), QSize(481, 409));
  const QImage shown = image->Render();
  ASSERT_EQ(shown.size(), QSize(481, 409));
  // Ten picture pixels over 481 make 48.1 control pixels each, so red turns to blue at 5 x 48.1 =
  // 240.5. The samples at 239 and 242 lie just beside that edge.
  EXPECT_EQ(QColor(shown.pixel(0, 0)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(shown.pixel(239, 408)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(shown.pixel(242, 0)), QColor(0, 0, 255));
  EXPECT_EQ(QColor(shown.pixel(480, 408)), QColor(0, 0, 255));
}

TEST_F(ImageControlTest, SwitchingAutoSizeOnResizesAtOnce) {
  image->LoadPicture(folder.Bmp("p.bmp", 33, 44).toStdString());
  // The size before the switch is pinned so that the last check proves the switch itself resizes,
  // without a new load.
  EXPECT_EQ(image->size(), QSize(481, 409));
  image->SetAutoSize(true);
  EXPECT_EQ(image->size(), QSize(33, 44));
}

TEST_F(ImageControlTest, AnEmptyControlShowsTheWindowBehindIt) {
  const QImage shown = image->Render();
  EXPECT_EQ(QColor(shown.pixel(5, 5)), QColor(10, 200, 30));
  EXPECT_EQ(QColor(shown.pixel(480, 408)), QColor(10, 200, 30));
}

TEST_F(ImageControlTest, RendersOnlyThePartAsked) {
  ASSERT_TRUE(
      WriteBmp(folder.Path("halves.bmp"), 10, 10, [](int x, int) { return x < 5 ? 0xFF0000u : 0x0000FFu; }));
  image->LoadPicture(folder.Path("halves.bmp").toStdString());
  // The part starts at x = 400, right of the colour change at 240.5, so its own pixel (0, 0) must
  // be blue. Red would mean the offset was ignored.
  const QImage part = image->Render(QRect(400, 100, 20, 10));
  ASSERT_EQ(part.size(), QSize(20, 10));
  EXPECT_EQ(QColor(part.pixel(0, 0)), QColor(0, 0, 255));
}

TEST_F(ImageControlTest, BitmapsAreDrawnOpaque) {
  image->LoadPicture(folder.Bmp("p.bmp", 4, 4).toStdString());
  ASSERT_NE(image->Picture().Graphic(), nullptr);
  EXPECT_FALSE(image->Picture().Graphic()->GetTransparent());
}

TEST_F(ImageControlTest, AFailedLoadKeepsThePictureShown) {
  image->LoadPicture(folder.Bmp("p.bmp", 21, 12).toStdString());
  const TGraphic* before = image->Picture().Graphic();
  ASSERT_TRUE(WriteFile(folder.Path("bad.bmp"), "BMbroken"));
  const struct {
    QString path;
  } failing[] = {
      {folder.Path("bad.bmp")}, {folder.Path("missing.bmp")}, {folder.Path("noext")}, {folder.Path("x.TXT")}};
  for (const auto& row : failing) {
    EXPECT_THROW(image->LoadPicture(row.path.toStdString()), std::exception) << row.path.toStdString();
    EXPECT_EQ(image->Picture().Graphic(), before);
    EXPECT_EQ(image->Picture().Width(), 21);
  }
}

TEST_F(ImageControlTest, UnknownExtensionIsNamedAsWritten) {
  try {
    // This file is never written here, so the extension has to be judged before the file is
    // opened; otherwise the message would be about a missing file.
    image->LoadPicture(folder.Path("notes.TxT").toStdString());
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "拡張子 .TxT の画像形式は処理できません");
  }
}

TEST_F(ImageControlTest, CapitalExtensionLoadsLikeLowerCase) {
  image->LoadPicture(folder.Bmp("UPPER.BMP", 5, 6).toStdString());
  EXPECT_EQ(image->Picture().Width(), 5);
}

// A 2 x 2 icon: the left column opaque red, the right column transparent (set in the AND mask).
QByteArray HalfTransparentIcon() {
  QByteArray ico;
  // Appends the low bytes of a value, lowest first: put(24, 2) gives 18 00 in hex.
  auto put = [&ico](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) ico.append(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(0, 2), put(1, 2), put(1, 2);                                    // icon directory, one entry
  put(2, 1), put(2, 1), put(0, 1), put(0, 1), put(1, 2), put(24, 2);  // 2 x 2, 24 bits
  // The image takes 64 bytes: 40 of header, 16 of colour rows, 8 of mask. It starts at 22, after 6
  // + 16 bytes of directory.
  put(40 + 16 + 8, 4), put(22, 4);                                    // size and offset of the image
  put(40, 4), put(2, 4), put(4, 4), put(1, 2), put(24, 2);            // info header, height doubled
  for (int i = 0; i < 6; ++i) put(0, 4);
  for (int row = 0; row < 2; ++row) {  // colour rows, bottom-up: red, blue (bytes B,G,R), padding
    put(0xFF0000, 3), put(0x0000FF, 3), put(0, 2);
  }
  // 0x40 is 01000000 in binary. The top bit belongs to the left pixel and stays clear, the next
  // one is set for the right pixel, and the other three bytes pad the row to four.
  for (int row = 0; row < 2; ++row) put(0x40, 4);  // AND rows: the second pixel transparent
  return ico;
}

TEST_F(ImageControlTest, ATransparentPictureShowsTheWindowBehindIt) {
  ASSERT_TRUE(WriteFile(folder.Path("half.ico"), HalfTransparentIcon()));
  image->LoadPicture(folder.Path("half.ico").toStdString());
  ASSERT_EQ(image->Picture().Width(), 2);
  const QImage shown = image->Render();
  EXPECT_EQ(QColor(shown.pixel(10, 10)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(shown.pixel(470, 400)), QColor(10, 200, 30));
}

class PaintCounter : public QObject {
 public:
  int paints = 0;
  // Returning false lets the paint event go on to the control; true would swallow it.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST_F(ImageControlTest, RepaintsWhenTheGraphicReportsAChange) {
  image->LoadPicture(folder.Bmp("p.bmp", 10, 10, 0xFFFFFF).toStdString());
  // Paints left over from the load run before the counter is installed, so they are not counted.
  PumpEvents();
  PaintCounter counter;
  image->installEventFilter(&counter);
  auto* bitmap = dynamic_cast<TBitmap*>(image->Picture().Graphic());
  ASSERT_NE(bitmap, nullptr);
  bitmap->Canvas().Brush.Color = clRed;
  bitmap->Canvas().FillRect(Rect(0, 0, 10, 10));
  bitmap->Changed(bitmap);
  PumpEvents(100);
  EXPECT_GE(counter.paints, 1);
  EXPECT_EQ(QColor(image->Render().pixel(100, 100)), QColor(255, 0, 0));
  image->removeEventFilter(&counter);
}

TEST_F(ImageControlTest, JpegDamagedAfterItsHeaderIsReportedOnceWhenDrawn) {
  CORPUS_DIR_OR_SKIP(dir, "jpeg");
  const auto files = CorpusFiles(dir, ".jpg");
  ASSERT_FALSE(files.empty());
  QFile source(QString::fromStdString(files.front().string()));
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  QByteArray bytes = source.readAll();
  // Point the first scan's components at Huffman tables that do not exist: the header still reads,
  // decoding fails.
  const qsizetype sos = bytes.indexOf(QByteArray("\xFF\xDA", 2));
  ASSERT_GT(sos, 0);
  const int components = static_cast<unsigned char>(bytes[sos + 4]);
  // After the marker come two length bytes, the component count at +4, then an id and a table byte
  // for each component. The table bytes are thus at +6, +8 and so on, and 0x33 selects DC table 3
  // and AC table 3.
  for (int c = 0; c < components; ++c) bytes[sos + 6 + 2 * c] = static_cast<char>(0x33);
  ASSERT_TRUE(WriteFile(folder.Path("damaged.jpg"), bytes));
  QStringList reports;
  // Connected before the load, so a report made during loading would count too. Two renders and a
  // repaint follow, and together they may report just once.
  QObject::connect(image, &TImage::drawFailed, [&](const QString& m) { reports << m; });
  image->LoadPicture(folder.Path("damaged.jpg").toStdString());
  image->Render();
  image->Render();
  image->repaint();
  ASSERT_EQ(reports.size(), 1);
  EXPECT_TRUE(reports[0].startsWith("JPEG エラー #")) << reports[0].toStdString();
  EXPECT_EQ(QColor(image->Render().pixel(3, 3)), QColor(10, 200, 30));
}

}  // namespace
