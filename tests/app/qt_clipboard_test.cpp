// The clipboard backend on Qt's clipboard: what the program sets reaches other programs, what they
// set is read back in the program's formats.
#include "platform/qt/qt_clipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <cstring>
#include <thread>

#include "app_test_support.h"
#include "platform/graphics/bitmap.h"
#include "platform/qt/qt_image.h"

namespace {

// Each test runs against a fresh Qt backend and an emptied desktop clipboard. SetUp keeps the
// backend that was installed before, and TearDown hands it back, so the swap doesn't leak into
// other tests.
class QtClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetClipboardBackend(std::make_unique<TQtClipboardBackend>());
    QGuiApplication::clipboard()->clear();
    gifFormat = RegisterClipboardFormat("GIF Image");
  }
  void TearDown() override { SetClipboardBackend(std::move(previous_)); }

  // Six different colors in two rows, so swapped channels, a mirrored row or a flipped image all
  // show up. Index i lands at (i % 3, i / 3): i = 4, white, goes to (1, 1).
  static QImage Pattern() {
    QImage image(3, 2, QImage::Format_RGB32);
    const QRgb pixels[] = {qRgb(255, 0, 0),  qRgb(0, 255, 0),     qRgb(0, 0, 255),
                           qRgb(10, 20, 30), qRgb(255, 255, 255), qRgb(0, 0, 0)};
    for (int i = 0; i < 6; ++i) image.setPixel(i % 3, i / 3, pixels[i]);
    return image;
  }
  static std::unique_ptr<GlobalMemoryBlock> DibOf(const QImage& image) {
    auto bitmap = QImageToBitmap(image);
    std::uint32_t format = 0;
    std::unique_ptr<GlobalMemoryBlock> data;
    std::unique_ptr<GdiPalette> palette;
    bitmap->SaveToClipboardFormat(format, data, palette);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(format, CF_DIB);
    return data;
  }
  // The block holds the bytes without a terminating zero, since size() doesn't count it: "text"
  // gives 4 bytes.
  static std::unique_ptr<GlobalMemoryBlock> BlockOf(const QByteArray& bytes) {
    auto block = GlobalAlloc(GMEM_MOVEABLE, static_cast<std::size_t>(bytes.size()));
    std::memcpy(block->Lock(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
    block->Unlock();
    return block;
  }
  static QByteArray BytesOf(HGLOBAL block) {
    const auto* p = static_cast<const char*>(block->Lock());
    // This constructor copies the bytes, so the result stays valid after the unlock. It takes the
    // block's whole Size(), so padding would make a comparison fail.
    QByteArray bytes(p, static_cast<qsizetype>(block->Size()));
    block->Unlock();
    return bytes;
  }
  std::uint32_t gifFormat = 0;

 private:
  std::unique_ptr<ClipboardBackend> previous_;
};

TEST_F(QtClipboardTest, ABitmapSetByTheProgramIsAnImageForOtherPrograms) {
  {
    // The inner scope destroys the session before the clipboard is read through Qt, as another
    // program would read it.
    TClipboardSession session;
    ASSERT_TRUE(session.IsOpen());
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_NE(SetClipboardData(CF_DIB, DibOf(Pattern())), nullptr);
  }
  const QImage seen = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
  // Fatal, because a missing image has size 0 x 0 and the pixel reads below would be out of range.
  ASSERT_EQ(seen.size(), QSize(3, 2));
  const QImage expected = Pattern();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(seen.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
  // And the program still reads its own data back as it was set.
  TClipboardSession session;
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  EXPECT_NE(GetClipboardData(CF_DIB), nullptr);
}

TEST_F(QtClipboardTest, GifDataTravelsAsImageGif) {
  // Not a decodable GIF: the bytes have to pass through untouched.
  const QByteArray gif("GIF89a-bytes-of-a-whole-file");
  {
    TClipboardSession session;
    EmptyClipboard();
    ASSERT_NE(SetClipboardData(gifFormat, BlockOf(gif)), nullptr);
  }
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_EQ(mime->data("image/gif"), gif);
}

TEST_F(QtClipboardTest, AnImageOfAnotherProgramReadsAsABitmap) {
  // Setting the image directly through Qt bypasses the backend and so plays the other program.
  QGuiApplication::clipboard()->setImage(Pattern());
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  // A plain image is offered as a bitmap only, not as GIF data.
  EXPECT_FALSE(IsClipboardFormatAvailable(gifFormat));
  TClipboardSession session;
  HGLOBAL dib = GetClipboardData(CF_DIB);
  ASSERT_NE(dib, nullptr);
  TBitmap bitmap;
  bitmap.LoadFromClipboardFormat(CF_DIB, dib, nullptr);
  const QImage back = BitmapToQImage(bitmap);
  // QImage's equality also compares the pixel format, so the result must be Format_RGB32 like the
  // pattern.
  EXPECT_EQ(back, Pattern());
}

TEST_F(QtClipboardTest, GifBytesOfAnotherProgramReadAsGifImage) {
  auto mime = std::make_unique<QMimeData>();
  mime->setData("image/gif", QByteArray("GIF87a..."));
  QGuiApplication::clipboard()->setMimeData(mime.release());  // Qt's clipboard takes it over
  const auto formats = GetClipboardFormats();
  // Only membership is checked, so further formats in the list do no harm.
  EXPECT_NE(std::find(formats.begin(), formats.end(), gifFormat), formats.end());
  TClipboardSession session;
  HGLOBAL data = GetClipboardData(gifFormat);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(BytesOf(data), QByteArray("GIF87a..."));
}

TEST_F(QtClipboardTest, EmptyingClearsTheDesktopClipboard) {
  QGuiApplication::clipboard()->setText("someone else's text");
  {
    TClipboardSession session;
    EmptyClipboard();
  }
  EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
  EXPECT_TRUE(GetClipboardFormats().empty());
}

TEST_F(QtClipboardTest, OtherThreadsCannotOpenIt) {
  // Starts as true, so only a refusal by OpenClipboard can make the test pass. No session is open
  // here, which leaves the calling thread as the reason.
  bool opened = true;
  std::thread worker([&] { opened = OpenClipboard(); });
  // The join must come before opened is read, or the two threads would race on it.
  worker.join();
  EXPECT_FALSE(opened);
}

TEST_F(QtClipboardTest, UnregisteredFormatsAreRefused) {
  TClipboardSession session;
  EXPECT_EQ(SetClipboardData(CF_TEXT, BlockOf("text")), nullptr);
}

}  // namespace
