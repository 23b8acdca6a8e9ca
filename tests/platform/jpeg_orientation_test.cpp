// TJPEGImage shows photos upright as their EXIF orientation tag says: all eight values, in both byte
// orders, at the upright size, with libjpeg's pixels only moved; EXIF that cannot be read leaves the
// picture as stored. The reference turns are Qt's (QImage), not the decoder's own.
#include <gtest/gtest.h>

#include <QImage>
#include <QTransform>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/stream.h"
#include "platform/formats/jpeg_image.h"
#include "platform/graphics/gdi.h"
#include "tests/support/corpus.h"
#include "tests/support/test_names.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An EXIF block as an APP1 marker holds it: "Exif\0\0", a TIFF header of the byte order, and a first
// directory with the orientation tag (a SHORT, or the type given).
Bytes ExifBlock(bool bigEndian, int orientation, std::uint16_t type = 3) {
  Bytes b = {'E', 'x', 'i', 'f', 0, 0};
  auto u16 = [&](unsigned v) {
    if (bigEndian) {
      b.push_back(static_cast<std::uint8_t>(v >> 8));
      b.push_back(static_cast<std::uint8_t>(v));
    } else {
      b.push_back(static_cast<std::uint8_t>(v));
      b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  };
  auto u32 = [&](unsigned v) {
    if (bigEndian) {
      u16(v >> 16), u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF), u16(v >> 16);
    }
  };
  b.push_back(bigEndian ? 'M' : 'I');
  b.push_back(bigEndian ? 'M' : 'I');
  u16(42);
  u32(8);       // the first directory follows the header
  u16(1);       // one entry
  u16(0x0112);  // orientation
  u16(type);
  u32(1);
  u16(static_cast<unsigned>(orientation));
  u16(0);
  u32(0);  // no next directory
  return b;
}

// The JPEG file with an APP1 marker holding the block right after its start-of-image marker.
Bytes WithApp1(const Bytes& jpeg, const Bytes& block) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  const std::size_t length = block.size() + 2;
  out.insert(out.end(),
             {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  out.insert(out.end(), block.begin(), block.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// The decoded picture as a Qt image (through the graphic's own bitmap, pixel by pixel).
QImage Decoded(const Bytes& jpeg, int* orientation = nullptr, QSize* size = nullptr) {
  TBytesStream stream(jpeg);
  TJPEGImage image;
  image.LoadFromStream(stream);
  if (orientation != nullptr) *orientation = image.Orientation();
  if (size != nullptr) *size = QSize(image.GetWidth(), image.GetHeight());
  TBitmap& bitmap = image.Bitmap();
  QImage out(bitmap.GetWidth(), bitmap.GetHeight(), QImage::Format_RGB32);
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      const TColor c = bitmap.Canvas().GetPixel(x, y);
      out.setPixel(x, y, qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
    }
  return out;
}

// The stored picture as a viewer shows it for an orientation, made with Qt's own turns and mirrors.
QImage TurnedByQt(const QImage& stored, int orientation) {
  const auto turned = [&](int degrees) { return stored.transformed(QTransform().rotate(degrees)); };
  switch (orientation) {
    case 2: return stored.mirrored(true, false);
    case 3: return turned(180);
    case 4: return stored.mirrored(false, true);
    case 5: return turned(90).mirrored(true, false);
    case 6: return turned(90);
    case 7: return turned(270).mirrored(true, false);
    case 8: return turned(270);
    default: return stored;
  }
}

struct OrientationRow {
  std::string name;
  bool bigEndian;
  int orientation;
};

class JpegOrientationTest : public ::testing::TestWithParam<OrientationRow> {};

TEST_P(JpegOrientationTest, ShowsTheStoredPixelsTurnedAsTheTagSays) {
  CORPUS_DIR_OR_SKIP(dir, "jpeg/libjpeg-turbo");
  const Bytes plain = ReadBytes(dir / "testorig.jpg");  // 227 x 149, no EXIF
  ASSERT_FALSE(plain.empty());
  const QImage stored = Decoded(plain);
  ASSERT_EQ(stored.size(), QSize(227, 149));
  int orientation = 0;
  QSize size;
  const QImage shown =
      Decoded(WithApp1(plain, ExifBlock(GetParam().bigEndian, GetParam().orientation)), &orientation, &size);
  EXPECT_EQ(orientation, GetParam().orientation);
  const QImage expected = TurnedByQt(stored, GetParam().orientation);
  EXPECT_EQ(size, expected.size()) << "the graphic's size is the upright picture's";
  ASSERT_EQ(shown.size(), expected.size());
  EXPECT_TRUE(shown == expected) << "pixels differ from the stored ones turned";
}

std::vector<OrientationRow> EveryOrientation() {
  std::vector<OrientationRow> rows;
  for (bool bigEndian : {true, false})
    for (int value = 1; value <= 8; ++value)
      rows.push_back(
          {std::string(bigEndian ? "Motorola" : "Intel") + std::to_string(value), bigEndian, value});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Tags, JpegOrientationTest, ::testing::ValuesIn(EveryOrientation()),
                         testnames::ByName());

// On a screen of 8 bits per pixel the picture is decoded into libjpeg's palette; those pixels are
// turned the same way.
TEST(JpegOrientationPalette, EightBitPixelsAreTurnedWithTheirPalette) {
  CORPUS_DIR_OR_SKIP(dir, "jpeg/libjpeg-turbo");
  const Bytes plain = ReadBytes(dir / "testorig.jpg");
  ASSERT_FALSE(plain.empty());
  const int oldBits = Screen::BitsPerPixel(), oldPlanes = Screen::Planes();
  Screen::SetFormat(8, 1);
  MeasureJPEGScreen();
  EXPECT_EQ(JPEGDefaultPixelFormat(), TJPEGPixelFormat::jf8Bit);
  const QImage stored = Decoded(plain);
  const QImage shown = Decoded(WithApp1(plain, ExifBlock(true, 8)));
  Screen::SetFormat(oldBits, oldPlanes);
  MeasureJPEGScreen();
  EXPECT_TRUE(shown == TurnedByQt(stored, 8));
}

// EXIF blocks that cannot be read or say nothing usable: the picture is shown as stored, no error.
struct DamagedExifRow {
  std::string name;
  Bytes block;
};

Bytes Truncated(Bytes block, std::size_t size) {
  block.resize(size);
  return block;
}

Bytes WithDirectoryOffset(Bytes block, std::uint8_t offset) {
  block[6 + 7] = offset;  // big-endian offset of the first directory
  return block;
}

class JpegDamagedExifTest : public ::testing::TestWithParam<DamagedExifRow> {};

TEST_P(JpegDamagedExifTest, IsIgnored) {
  CORPUS_DIR_OR_SKIP(dir, "jpeg/libjpeg-turbo");
  const Bytes plain = ReadBytes(dir / "testorig.jpg");
  ASSERT_FALSE(plain.empty());
  int orientation = 0;
  QSize size;
  QImage shown;
  ASSERT_NO_THROW(shown = Decoded(WithApp1(plain, GetParam().block), &orientation, &size));
  EXPECT_EQ(orientation, 1);
  EXPECT_EQ(size, QSize(227, 149));
  EXPECT_TRUE(shown == Decoded(plain));
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, JpegDamagedExifTest,
    ::testing::Values(
        DamagedExifRow{"OnlyTheExifName", Truncated(ExifBlock(true, 6), 6)},
        DamagedExifRow{"TiffHeaderCutShort", Truncated(ExifBlock(true, 6), 10)},
        DamagedExifRow{"DirectoryCutShort", Truncated(ExifBlock(true, 6), 20)},
        DamagedExifRow{"DirectoryOffsetPastTheEnd", WithDirectoryOffset(ExifBlock(true, 6), 200)},
        DamagedExifRow{"DirectoryOffsetIntoTheHeader", WithDirectoryOffset(ExifBlock(true, 6), 2)},
        DamagedExifRow{"OrientationZero", ExifBlock(true, 0)},
        DamagedExifRow{"OrientationNine", ExifBlock(false, 9)},
        DamagedExifRow{"OrientationAsText", ExifBlock(true, 6, 2)},
        DamagedExifRow{"UnknownByteOrder",
                       [] {
                         Bytes b = ExifBlock(true, 6);
                         b[6] = 'X', b[7] = 'X';
                         return b;
                       }()}),
    testnames::ByName());

// The corpus's phone photos: stored sideways, shown upright at the upright size.
TEST(JpegOrientationCorpus, APortraitPhotoStoredSidewaysIsShownUpright) {
  CORPUS_DIR_OR_SKIP(dir, "jpeg/exif-orientation");
  TJPEGImage image;
  image.LoadFromFile((dir / "Portrait_6.jpg").string());
  EXPECT_EQ(image.Orientation(), 6);
  EXPECT_EQ(image.GetWidth(), 1200);
  EXPECT_EQ(image.GetHeight(), 1800);
  EXPECT_EQ(image.Bitmap().GetWidth(), 1200);
  EXPECT_EQ(image.Bitmap().GetHeight(), 1800);
}

}  // namespace
