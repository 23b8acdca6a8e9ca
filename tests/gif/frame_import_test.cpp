// Importing pictures into frames: bitmaps of every pixel format, transparency masks, icons, metafiles,
// adding frames and copying whole images.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "color/color_reduction.h"
#include "gif/extensions.h"
#include "gif/gif_image.h"
#include "platform/formats/icon.h"
#include "platform/graphics/graphics.h"
#include "platform/metafile/metafile.h"
#include "tests/color/test_bitmaps.h"
#include "tests/support/bytes.h"
#include "tests/support/test_names.h"

namespace {

using testbytes::Bytes;
using testbytes::Put16;
using testbytes::Put32;

struct Rgb3 {
  int r, g, b;
  friend bool operator==(const Rgb3&, const Rgb3&) = default;
};

// The color a frame shows at (x, y), through its active color map.
Rgb3 ShownColor(TGIFSubImage& frame, int x, int y) {
  const std::uint8_t index = frame.Pixel(x, y);
  const auto data = frame.ActiveColorMap().Data();
  EXPECT_LT(index * 3u, data.size());
  if (index * 3u >= data.size()) return {-1, -1, -1};
  return {data[index * 3], data[index * 3 + 1], data[index * 3 + 2]};
}

std::vector<int> FramePixels(TGIFSubImage& frame) {
  std::vector<int> out;
  for (int y = 0; y < frame.Height(); ++y)
    for (int x = 0; x < frame.Width(); ++x) out.push_back(frame.Pixel(x, y));
  return out;
}

std::unique_ptr<GdiPalette> PaletteOf(const std::vector<Rgb3>& colors) {
  std::vector<TPaletteEntry> entries;
  for (const Rgb3& c : colors)
    entries.push_back(TPaletteEntry{static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                                    static_cast<std::uint8_t>(c.b), 0});
  return CreatePalette(entries.data(), static_cast<int>(entries.size()));
}

// An indexed bitmap of the given format and palette whose rows are the given bytes.
std::unique_ptr<TBitmap> MakeIndexed(TPixelFormat format, int width, const std::vector<Rgb3>& colors,
                                     const std::vector<Bytes>& rows) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(width, static_cast<int>(rows.size()));
  bitmap->SetPalette(PaletteOf(colors).get());
  for (std::size_t y = 0; y < rows.size(); ++y)
    std::memcpy(bitmap->ScanLine(static_cast<int>(y)), rows[y].data(), rows[y].size());
  return bitmap;
}

// Colors of the 216-color cube, which every reduction keeps exactly.
constexpr std::array<Rgb3, 4> kCubeColors{{{255, 0, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}}};
Rgb3 CubePattern(int x, int y) { return kCubeColors[static_cast<std::size_t>((x + 2 * y) % 4)]; }

struct FormatCase {
  std::string name;
  TPixelFormat format;
};

class ImportPixelFormat : public ::testing::TestWithParam<FormatCase> {};

// Every pixel format: the frame has the bitmap's size, a local color map and shows the bitmap's colors.
TEST_P(ImportPixelFormat, FrameShowsTheBitmapsColors) {
  const int w = 7, h = 5;
  std::unique_ptr<TBitmap> bitmap;
  if (GetParam().format == TPixelFormat::pf1bit) {
    // Two colors only: black and white.
    bitmap = test_bitmaps::Make24(w, h, [](int x, int y) {
      return (x + y) % 2 ? test_bitmaps::Rgb{255, 255, 255} : test_bitmaps::Rgb{0, 0, 0};
    });
  } else {
    bitmap = test_bitmaps::Make24(w, h, [](int x, int y) {
      const Rgb3 c = CubePattern(x, y);
      return test_bitmaps::Rgb{c.r, c.g, c.b};
    });
  }
  if (GetParam().format == TPixelFormat::pf1bit || GetParam().format == TPixelFormat::pf4bit ||
      GetParam().format == TPixelFormat::pf8bit) {
    bitmap->SetPalette(PaletteOf({{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}}).get());
  }
  bitmap->SetPixelFormat(GetParam().format);
  ASSERT_EQ(bitmap->GetPixelFormat(), GetParam().format);

  TGIFImage image;
  image.Assign(bitmap.get());
  ASSERT_EQ(image.Images().Count(), 1);
  TGIFSubImage& frame = *image.Images().Frame(0);
  EXPECT_EQ(frame.Width(), w);
  EXPECT_EQ(frame.Height(), h);
  EXPECT_EQ(image.GetWidth(), w);
  EXPECT_EQ(image.GetHeight(), h);
  EXPECT_GT(frame.ColorMap().Count(), 0);
  EXPECT_FALSE(frame.Transparent());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Rgb3 expected = GetParam().format == TPixelFormat::pf1bit
                                ? ((x + y) % 2 ? Rgb3{255, 255, 255} : Rgb3{0, 0, 0})
                                : CubePattern(x, y);
      EXPECT_EQ(ShownColor(frame, x, y), expected) << "at " << x << ", " << y;
    }
  }
  // The source is not changed by the import.
  EXPECT_EQ(bitmap->GetPixelFormat(), GetParam().format);
}

INSTANTIATE_TEST_SUITE_P(Formats, ImportPixelFormat,
                         ::testing::Values(FormatCase{"Device", TPixelFormat::pfDevice},
                                           FormatCase{"Bits1", TPixelFormat::pf1bit},
                                           FormatCase{"Bits4", TPixelFormat::pf4bit},
                                           FormatCase{"Bits8", TPixelFormat::pf8bit},
                                           FormatCase{"Bits15", TPixelFormat::pf15bit},
                                           FormatCase{"Bits16", TPixelFormat::pf16bit},
                                           FormatCase{"Bits24", TPixelFormat::pf24bit},
                                           FormatCase{"Bits32", TPixelFormat::pf32bit}),
                         testnames::ByName());

// The rows of indexed bitmaps are read bit by bit, nibble by nibble or byte by byte, the color map
// taking the bitmap's color table.
struct IndexedCase {
  std::string name;
  TPixelFormat format;
  int width;
  Bytes row;
  std::vector<int> pixels;
};

class ImportIndexedRows : public ::testing::TestWithParam<IndexedCase> {};

TEST_P(ImportIndexedRows, PixelsAreTheBitmapsIndices) {
  const IndexedCase& c = GetParam();
  std::vector<Rgb3> colors;
  const int n = c.format == TPixelFormat::pf1bit ? 2 : c.format == TPixelFormat::pf4bit ? 16 : 256;
  for (int i = 0; i < n; ++i) colors.push_back({i * 255 / (n - 1), 255 - i * 255 / (n - 1), (i * 37) % 256});
  const auto bitmap = MakeIndexed(c.format, c.width, colors, {c.row});
  TGIFSubImage frame(nullptr);
  frame.Assign(bitmap.get());
  EXPECT_EQ(FramePixels(frame), c.pixels);
  ASSERT_EQ(frame.ColorMap().Count(), n);
  EXPECT_EQ(frame.ColorMap().Color(1), RGB(colors[1].r, colors[1].g, colors[1].b));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ImportIndexedRows,
    ::testing::Values(
        IndexedCase{
            "OneBitWidth10", TPixelFormat::pf1bit, 10, {0xB2, 0x40, 0, 0}, {1, 0, 1, 1, 0, 0, 1, 0, 0, 1}},
        IndexedCase{"FourBitWidth3", TPixelFormat::pf4bit, 3, {0x12, 0x3F, 0, 0}, {1, 2, 3}},
        IndexedCase{"EightBitWidth3", TPixelFormat::pf8bit, 3, {200, 7, 255, 0}, {200, 7, 255}}),
    testnames::ByName());

// Indices beyond a bitmap's color table show black: the map gets black entries up to them, and the
// image can be written.
TEST(ImportIndexed, IndicesBeyondTheColorTableBecomeBlackEntries) {
  const auto bitmap = MakeIndexed(TPixelFormat::pf8bit, 3, {{255, 0, 0}, {0, 255, 0}}, {{1, 0, 9, 0}});
  ASSERT_EQ(bitmap->Canvas().GetPixel(2, 0), clBlack);
  TGIFImage image;
  image.Assign(bitmap.get());
  TGIFSubImage& frame = *image.Images().Frame(0);
  ASSERT_EQ(frame.ColorMap().Count(), 10);
  EXPECT_EQ(frame.ColorMap().Color(9), clBlack);
  EXPECT_EQ(frame.ColorMap().Color(1), RGB(0, 255, 0));
  TMemoryStream out;
  EXPECT_NO_THROW(image.SaveToStream(out));
}

// 24 bits without reduction: the map holds the colors in the order they are first met.
TEST(ImportTrueColor, ColorsInTheOrderFirstMet) {
  const auto bitmap = test_bitmaps::Make24(4, 2, [](int x, int y) {
    static const test_bitmaps::Rgb kRow[2][4] = {{{255, 0, 0}, {255, 0, 0}, {0, 255, 0}, {255, 0, 0}},
                                                 {{0, 0, 255}, {0, 255, 0}, {0, 0, 255}, {255, 0, 0}}};
    return kRow[y][x];
  });
  TGIFImage image;
  image.ReductionKind = ReduceNone;
  image.Assign(bitmap.get());
  TGIFSubImage& frame = *image.Images().Frame(0);
  ASSERT_EQ(frame.ColorMap().Count(), 3);
  EXPECT_EQ(frame.ColorMap().Color(0), RGB(255, 0, 0));
  EXPECT_EQ(frame.ColorMap().Color(1), RGB(0, 255, 0));
  EXPECT_EQ(frame.ColorMap().Color(2), RGB(0, 0, 255));
  EXPECT_EQ(FramePixels(frame), (std::vector<int>{0, 0, 1, 0, 2, 1, 2, 0}));
}

// More than 256 colors without reduction overflow the map; the frame keeps its size and the rows read.
TEST(ImportTrueColor, MoreThan256ColorsWithoutReductionOverflow) {
  const auto bitmap = test_bitmaps::Make24(16, 20, [](int x, int y) {
    return test_bitmaps::Rgb{x * 16, y * 12, 7};
  });
  TGIFImage image;
  image.ReductionKind = ReduceNone;
  TGIFSubImage frame(&image);
  try {
    frame.Assign(bitmap.get());
    FAIL() << "no overflow";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Color table overflow");
  }
  EXPECT_EQ(frame.Width(), 16);
  EXPECT_EQ(frame.Height(), 20);
  EXPECT_EQ(frame.ColorMap().Count(), 256);
  EXPECT_EQ(frame.Pixel(15, 15), 255);
}

// Reduction settings: the default color cube for many colors; a palette reduction without a palette
// gives no pixels to read, and the frame keeps its size and zeroed pixels.
TEST(ImportTrueColor, ReducedWithTheImagesSettings) {
  const auto bitmap = test_bitmaps::Make24(40, 40, [](int x, int y) {
    return test_bitmaps::Rgb{x * 6, y * 6, 90};
  });
  TGIFImage image;
  image.Assign(bitmap.get());
  TGIFSubImage& frame = *image.Images().Frame(0);
  // The cube's colors: every channel a multiple of 51.
  for (int y = 0; y < 40; y += 7)
    for (int x = 0; x < 40; x += 7) {
      const Rgb3 c = ShownColor(frame, x, y);
      EXPECT_TRUE(c.r % 51 == 0 && c.g % 51 == 0 && c.b % 51 == 0) << x << ", " << y;
    }
  EXPECT_NE(ShownColor(frame, 0, 0), ShownColor(frame, 39, 39));

  TGIFImage palette;
  palette.ReductionKind = ReducePalette;
  TGIFSubImage target(&palette);
  EXPECT_THROW(target.Assign(bitmap.get()), EInvalidGraphicOperation);
  EXPECT_EQ(target.Width(), 40);
  EXPECT_EQ(target.Height(), 40);
  EXPECT_EQ(target.Pixel(20, 20), 0);
}

// The best reduction as the image's setting: a picture of few colors keeps exactly its colors; one of
// many gets at most 2^depth of them.
TEST(ImportTrueColor, BestReductionKeepsFewColorsExactly) {
  const auto few = test_bitmaps::Make24(30, 20, [](int x, int y) {
    return test_bitmaps::Rgb{(x / 10) * 100 + 5, (y / 10) * 200 + 3, 77};
  });
  TGIFImage image;
  image.ReductionKind = ReduceBest;
  image.DitherKind = DitherFloydSteinberg;
  image.Assign(few.get());
  TGIFSubImage& frame = *image.Images().Frame(0);
  EXPECT_EQ(std::set<std::uint8_t>(frame.Data(), frame.Data() + frame.DataSize()).size(), 6u);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x)
      ASSERT_EQ(ShownColor(frame, x, y), (Rgb3{(x / 10) * 100 + 5, (y / 10) * 200 + 3, 77}))
          << x << ", " << y;

  const auto many = test_bitmaps::Make24(40, 40, [](int x, int y) {
    return test_bitmaps::Rgb{x * 6, y * 6, (x * y) % 256};
  });
  image.ReductionDepth = 3;
  image.Assign(many.get());
  TGIFSubImage& reduced = *image.Images().Frame(0);
  const std::set<std::uint8_t> used(reduced.Data(), reduced.Data() + reduced.DataSize());
  EXPECT_EQ(used.size(), 8u);
  EXPECT_LT(*used.rbegin(), 8);
}

// The progress of an import: starting, running every 32 rows, ending with 100 percent.
TEST(ImportTrueColor, ReportsConvertingProgress) {
  const auto bitmap = test_bitmaps::Make24(3, 70, [](int, int y) {
    return test_bitmaps::Rgb{y % 2 ? 255 : 0, 0, 0};
  });
  TGIFImage image;
  std::vector<std::pair<TProgressStage, int>> reports;
  image.OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t percent, bool, const TRect&,
                         const std::string& text) {
    if (text == "Converting...") reports.emplace_back(stage, percent);
  };
  image.Assign(bitmap.get());
  const std::vector<std::pair<TProgressStage, int>> expected{{TProgressStage::psStarting, 0},
                                                             {TProgressStage::psRunning, 0},
                                                             {TProgressStage::psRunning, 46},
                                                             {TProgressStage::psRunning, 91},
                                                             {TProgressStage::psEnding, 100}};
  EXPECT_EQ(reports, expected);
}

// ---- Masks ----

// A transparent bitmap: the pixels of its transparent color become one added black entry, declared
// transparent by a new graphic control extension.
TEST(ImportMask, TransparentBitmapGetsOneTransparentColor) {
  // The bottom-left pixel's color (green) is the transparent color.
  const auto bitmap = test_bitmaps::Make24(4, 3, [](int x, int y) {
    return x == 0 || y == 2 ? test_bitmaps::Rgb{0, 255, 0} : test_bitmaps::Rgb{255, 0, 0};
  });
  bitmap->SetTransparent(true);
  TGIFImage image;
  image.ReductionKind = ReduceNone;
  image.Assign(bitmap.get());
  TGIFSubImage& frame = *image.Images().Frame(0);
  ASSERT_TRUE(frame.Transparent());
  ASSERT_NE(frame.GraphicControlExtension(), nullptr);
  const int last = frame.ColorMap().Count() - 1;
  EXPECT_EQ(frame.ColorMap().Color(last), clBlack);
  EXPECT_EQ(frame.GraphicControlExtension()->TransparentColorIndex(), last);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(frame.Pixel(x, y) == last, x == 0 || y == 2) << x << ", " << y;
  // The map was optimized before the mask was applied: green and red (6 pixels each) stay, then comes
  // the transparent black.
  EXPECT_EQ(frame.ColorMap().Count(), 3);
}

// An 8-bit bitmap that uses all 256 entries of its palette: no room for a transparent color.
TEST(ImportMask, FullMapGetsNoTransparency) {
  std::vector<Rgb3> colors;
  for (int i = 0; i < 256; ++i) colors.push_back({i, 255 - i, i / 2});
  std::vector<Bytes> rows;
  for (int y = 0; y < 16; ++y) {
    Bytes row;
    for (int x = 0; x < 16; ++x) row.push_back(static_cast<std::uint8_t>(y * 16 + x));
    rows.push_back(row);
  }
  const auto bitmap = MakeIndexed(TPixelFormat::pf8bit, 16, colors, rows);
  bitmap->SetTransparent(true);
  TGIFImage image;
  image.Assign(bitmap.get());
  TGIFSubImage& frame = *image.Images().Frame(0);
  EXPECT_FALSE(frame.Transparent());
  EXPECT_EQ(frame.GraphicControlExtension(), nullptr);
  EXPECT_EQ(frame.ColorMap().Count(), 256);
}

// ApplyMaskBitmap directly: nothing masked, nothing added; the map is optimized on the way.
TEST(ImportMask, EmptyMaskAddsNothing) {
  const auto bitmap = test_bitmaps::Make24(3, 3, [](int x, int) {
    return x ? test_bitmaps::Rgb{255, 0, 0} : test_bitmaps::Rgb{0, 0, 255};
  });
  TGIFImage image;
  image.ReductionKind = ReduceNone;
  image.Assign(bitmap.get());
  TGIFSubImage& frame = *image.Images().Frame(0);
  const auto black = test_bitmaps::Make24(3, 3, [](int, int) { return test_bitmaps::Rgb{0, 0, 0}; });
  frame.ApplyMaskBitmap(*black);
  EXPECT_EQ(frame.ColorMap().Count(), 2);
  EXPECT_EQ(frame.ColorMap().Color(0), RGB(255, 0, 0));  // ordered by use: red 6 times, blue 3 times
  EXPECT_FALSE(frame.Transparent());
  EXPECT_EQ(frame.Extensions().Count(), 0);
}

// An ICO file image of one 32-bit entry whose outer ring of pixels is transparent (AND mask set,
// alpha 0); the inside is opaque blue.
Bytes RingIcon(int size) {
  Bytes out;
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, 1);
  const int maskRow = ((size + 31) / 32) * 4;
  const std::uint32_t imageSize = 40 + size * size * 4 + maskRow * size;
  out.push_back(static_cast<std::uint8_t>(size));
  out.push_back(static_cast<std::uint8_t>(size));
  out.push_back(0);
  out.push_back(0);
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, imageSize);
  Put32(out, 22);
  for (std::uint32_t v : {40u, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(2 * size)})
    Put32(out, v);
  Put16(out, 1);
  Put16(out, 32);
  for (int i = 0; i < 6; ++i) Put32(out, 0);
  auto ring = [size](int x, int y) { return x == 0 || y == 0 || x == size - 1 || y == size - 1; };
  for (int y = size - 1; y >= 0; --y)
    for (int x = 0; x < size; ++x) {
      const std::uint8_t v = ring(x, y) ? 0 : 255;
      for (std::uint8_t b : {v, std::uint8_t{0}, std::uint8_t{0}, v}) out.push_back(b);
    }
  for (int y = size - 1; y >= 0; --y) {
    Bytes row(static_cast<std::size_t>(maskRow), 0);
    for (int x = 0; x < size; ++x)
      if (ring(x, y)) row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

TEST(ImportGraphic, IconBorderBecomesTransparent) {
  TIcon icon;
  const Bytes bytes = RingIcon(8);
  TBytesStream stream(bytes);
  icon.LoadFromStream(stream);
  ASSERT_FALSE(icon.GetEmpty());
  TGIFImage image;
  image.Assign(&icon);
  ASSERT_EQ(image.Images().Count(), 1);
  TGIFSubImage& frame = *image.Images().Frame(0);
  EXPECT_EQ(frame.Width(), 8);
  EXPECT_EQ(frame.Height(), 8);
  ASSERT_TRUE(frame.Transparent());
  const int last = frame.ColorMap().Count() - 1;
  EXPECT_EQ(frame.ColorMap().Color(last), clBlack);
  EXPECT_EQ(frame.GraphicControlExtension()->TransparentColorIndex(), last);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool ring = x == 0 || y == 0 || x == 7 || y == 7;
      EXPECT_EQ(frame.Pixel(x, y) == last, ring) << x << ", " << y;
      if (!ring) {
        EXPECT_EQ(ShownColor(frame, x, y), (Rgb3{0, 0, 255}));
      }
    }
}

// An enhanced metafile of width x height pixels that paints a red square from (l, t) to (r, b).
Bytes SquareMetafile(int width, int height, int l, int t, int r, int b) {
  Bytes records;
  auto record = [&records](std::uint32_t type, std::initializer_list<std::uint32_t> values) {
    Put32(records, type);
    Put32(records, static_cast<std::uint32_t>(8 + 4 * values.size()));
    for (std::uint32_t v : values) Put32(records, v);
  };
  record(39, {1, 0, 0x0000FF, 0});  // a solid red brush in slot 1
  record(37, {1});
  record(37, {0x80000008});  // the null pen
  record(43, {static_cast<std::uint32_t>(l), static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(r),
              static_cast<std::uint32_t>(b)});
  record(14, {0, 16, 20});  // end of file
  Bytes out;
  const std::uint32_t mm100w = static_cast<std::uint32_t>(width * 2540 / 96);
  const std::uint32_t mm100h = static_cast<std::uint32_t>(height * 2540 / 96);
  const std::uint32_t header[] = {1,
                                  108,
                                  0,
                                  0,
                                  static_cast<std::uint32_t>(width - 1),
                                  static_cast<std::uint32_t>(height - 1),
                                  0,
                                  0,
                                  mm100w,
                                  mm100h,
                                  0x464D4520,
                                  0x10000,
                                  static_cast<std::uint32_t>(108 + records.size()),
                                  6};
  for (std::uint32_t v : header) Put32(out, v);
  Put16(out, 4);
  Put16(out, 0);
  for (std::uint32_t v : {0u, 0u, 0u, 960u, 960u, 254u, 254u, 0u, 0u, 0u, 254000u, 254000u}) Put32(out, v);
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

TEST(ImportGraphic, MetafileOutsideItsSquareIsTransparent) {
  TMetafile metafile;
  const Bytes bytes = SquareMetafile(20, 20, 5, 5, 15, 15);
  TBytesStream stream(bytes);
  metafile.LoadFromStream(stream);
  ASSERT_EQ(metafile.GetWidth(), 20);
  TGIFImage image;
  image.Assign(&metafile);
  TGIFSubImage& frame = *image.Images().Frame(0);
  ASSERT_TRUE(frame.Transparent());
  const int t = frame.GraphicControlExtension()->TransparentColorIndex();
  EXPECT_EQ(frame.Pixel(0, 0), t);
  EXPECT_EQ(frame.Pixel(19, 19), t);
  EXPECT_EQ(frame.Pixel(2, 10), t);
  EXPECT_NE(frame.Pixel(10, 10), t);
  EXPECT_EQ(ShownColor(frame, 10, 10), (Rgb3{255, 0, 0}));
  EXPECT_NE(frame.Pixel(6, 6), t);
}

// ---- Frames and images ----

TEST(ImportFrames, FrameCopyHasExtensionsOfItsOwn) {
  TGIFImage image;
  const auto bitmap = test_bitmaps::Make24(2, 2, [](int, int) { return test_bitmaps::Rgb{255, 0, 0}; });
  image.AddFrame(bitmap.get());
  TGIFSubImage& source = *image.Images().Frame(0);
  auto gce = std::make_unique<TGIFGraphicControlExtension>(&source);
  gce->SetDelay(10);
  source.Extensions().Add(std::move(gce));
  TGIFSubImage copy(&image);
  copy.Assign(&source);
  ASSERT_NE(copy.GraphicControlExtension(), nullptr);
  ASSERT_NE(copy.GraphicControlExtension(), source.GraphicControlExtension());
  copy.GraphicControlExtension()->SetDelay(99);
  EXPECT_EQ(source.GraphicControlExtension()->Delay(), 10);
  EXPECT_EQ(FramePixels(copy), FramePixels(source));
}

TEST(ImportFrames, AddFrameFromAnotherImageAndFromAPicture) {
  TGIFImage source;
  const auto red = test_bitmaps::Make24(3, 2, [](int, int) { return test_bitmaps::Rgb{255, 0, 0}; });
  source.Assign(red.get());
  TGIFImage image;
  EXPECT_EQ(image.AddFrame(&source), 0);
  TPicture picture;
  const auto blue = test_bitmaps::Make24(5, 4, [](int, int) { return test_bitmaps::Rgb{0, 0, 255}; });
  picture.SetGraphic(blue.get());
  EXPECT_EQ(image.AddFrame(picture.Graphic()), 1);
  TGIFSubImage fromPicture(&image);
  fromPicture.Assign(&picture);
  ASSERT_EQ(image.Images().Count(), 2);
  EXPECT_EQ(ShownColor(*image.Images().Frame(0), 2, 1), (Rgb3{255, 0, 0}));
  EXPECT_EQ(ShownColor(*image.Images().Frame(1), 4, 3), (Rgb3{0, 0, 255}));
  EXPECT_EQ(ShownColor(fromPicture, 0, 0), (Rgb3{0, 0, 255}));
  EXPECT_EQ(image.GetWidth(), 5);
  EXPECT_EQ(image.GetHeight(), 4);
}

TEST(ImportFrames, AddFrameRefusesOtherObjects) {
  TGIFImage image;
  TGIFLocalColorMap map(nullptr);
  try {
    image.AddFrame(&map);
    FAIL() << "no error";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Object type not supported for operation");
  }
  EXPECT_EQ(image.Images().Count(), 0);
  // A source no frame can be made of: the image's copy raises the conversion error.
  EXPECT_THROW(image.Assign(&map), EConvertError);
}

TEST(ImportFrames, ImageCopiesIntoABitmap) {
  const auto bitmap = test_bitmaps::Make24(6, 3, [](int x, int) {
    return x < 3 ? test_bitmaps::Rgb{255, 0, 0} : test_bitmaps::Rgb{0, 0, 255};
  });
  TGIFImage image;
  image.Assign(bitmap.get());
  TBitmap out;
  out.Assign(&image);
  ASSERT_EQ(out.GetWidth(), 6);
  ASSERT_EQ(out.GetHeight(), 3);
  EXPECT_EQ(out.Canvas().GetPixel(1, 1), RGB(255, 0, 0));
  EXPECT_EQ(out.Canvas().GetPixel(5, 2), RGB(0, 0, 255));
}

// After a copy from another image, successful or not, the image's own progress and warning handlers
// are back; during the copy the source's served.
TEST(ImportFrames, CopyLeavesTheImagesOwnHandlers) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing copy" : "copy");
    TGIFImage source;
    const auto red = test_bitmaps::Make24(3, 2, [](int, int) { return test_bitmaps::Rgb{255, 0, 0}; });
    source.Assign(red.get());
    source.AddFrame(red.get());
    int sourceReports = 0;
    source.OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t, bool, const TRect&,
                            const std::string&) {
      ++sourceReports;
      if (fail && stage == TProgressStage::psRunning) throw GIFException("stopped");
    };
    source.OnCodecWarning = [](TObject*, std::uint8_t, const std::string&) {};
    TGIFImage image;
    int ownReports = 0, ownWarnings = 0;
    image.OnProgress = [&](TObject*, TProgressStage, std::uint8_t, bool, const TRect&, const std::string&) {
      ++ownReports;
    };
    image.OnCodecWarning = [&](TObject*, std::uint8_t, const std::string&) { ++ownWarnings; };
    if (fail)
      EXPECT_THROW(image.Assign(&source), GIFException);
    else
      image.Assign(&source);
    EXPECT_EQ(sourceReports, fail ? 3 : 4);  // starting, running (per frame), ending
    EXPECT_EQ(ownReports, 0);
    EXPECT_EQ(image.Images().Count(), fail ? 1 : 2);
    image.ReportWarning(&image, 1, "w");
    EXPECT_EQ(ownWarnings, 1);
    image.Progress(&image, TProgressStage::psStarting, 0, false, TRect{}, "x");
    EXPECT_EQ(ownReports, 1);
  }
}

}  // namespace
