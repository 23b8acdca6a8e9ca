// TJPEGImage: header-only loading, decoding at the first draw, 24-bit and 8-bit output, CMYK and YCCK,
// restart markers, damaged files and the error text. Fixtures are encoded here with libjpeg from
// pictures of solid blocks whose colors are known.
#include <gtest/gtest.h>
#include <jerror.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/formats/jpeg_image.h"
#include "platform/graphics/bitmap.h"
#include "tests/support/corpus.h"
#include "tests/support/target_bitmap.h"
#include "tests/support/test_names.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Encoding fixtures ----

struct EncodeOptions {
  J_COLOR_SPACE input = JCS_RGB;     // samples given to the encoder
  J_COLOR_SPACE stored = JCS_YCbCr;  // color space in the file
  bool progressive = false;
  unsigned restartInterval = 0;  // in MCUs; 0 = none
  bool adobeMarker = true;       // only consulted for CMYK and YCCK
  int quality = 100;
};

// Encodes width x height samples (components per pixel by the input color space) with 1x1 sampling.
Bytes EncodeJpeg(int width, int height, const Bytes& samples, const EncodeOptions& options) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);  // encoding known-good data does not fail
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.in_color_space = options.input;
  c.input_components = options.input == JCS_GRAYSCALE ? 1 : options.input == JCS_CMYK ? 4 : 3;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, options.stored);
  jpeg_set_quality(&c, options.quality, TRUE);
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  if (options.progressive) jpeg_simple_progression(&c);
  c.restart_interval = options.restartInterval;
  c.write_Adobe_marker = options.adobeMarker ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(c.input_components);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(samples.data()) + c.next_scanline * stride;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// A picture of 2 x 2 solid blocks of 16 x 16 pixels; colors[i] are the samples of block i (row-major).
Bytes BlockSamples(const std::vector<std::vector<std::uint8_t>>& colors) {
  const int components = static_cast<int>(colors[0].size());
  Bytes samples;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const auto& c = colors[static_cast<std::size_t>((y / 16) * 2 + x / 16)];
      samples.insert(samples.end(), c.begin(), c.begin() + components);
    }
  return samples;
}

const std::vector<std::vector<std::uint8_t>> kRgbBlocks = {
    {230, 30, 30}, {30, 200, 40}, {20, 40, 220}, {250, 250, 250}};

Bytes RgbBlocksJpeg(const EncodeOptions& options = {}) {
  return EncodeJpeg(32, 32, BlockSamples(kRgbBlocks), options);
}

// ---- Helpers ----

void Load(TJPEGImage& image, const Bytes& bytes) {
  TBytesStream stream(bytes);
  image.LoadFromStream(stream);
}

std::string JpegErrorText(int code) { return "JPEG エラー #" + std::to_string(code); }

struct Rgb {
  int r, g, b;
};
Rgb ToRgb(TColor c) { return {GetRValue(c), GetGValue(c), GetBValue(c)}; }

// Mean color over the inner 8 x 8 pixels of block i, so that edge ringing and dithering average out.
Rgb BlockMean(GdiBitmap& bitmap, int block) {
  const int x0 = (block % 2) * 16 + 4, y0 = (block / 2) * 16 + 4;
  int r = 0, g = 0, b = 0;
  for (int y = y0; y < y0 + 8; ++y)
    for (int x = x0; x < x0 + 8; ++x) {
      const Rgb p = ToRgb(bitmap.GetPixel(x, y));
      r += p.r, g += p.g, b += p.b;
    }
  return {r / 64, g / 64, b / 64};
}

void ExpectNear(const Rgb& actual, const std::vector<std::uint8_t>& expected, int tolerance,
                const std::string& what) {
  EXPECT_NEAR(actual.r, expected[0], tolerance) << what;
  EXPECT_NEAR(actual.g, expected[1], tolerance) << what;
  EXPECT_NEAR(actual.b, expected[2], tolerance) << what;
}

// Sets the platform screen for one test and measures it for the JPEG support as start-up does.
class ScreenDepth {
 public:
  explicit ScreenDepth(int bitsPerPixel) : oldBits_(Screen::BitsPerPixel()), oldPlanes_(Screen::Planes()) {
    Screen::SetFormat(bitsPerPixel, 1);
    MeasureJPEGScreen();
  }
  ~ScreenDepth() {
    Screen::SetFormat(oldBits_, oldPlanes_);
    MeasureJPEGScreen();
  }

 private:
  int oldBits_, oldPlanes_;
};

// Offset of the n-th (0-based) occurrence of marker 0xFF code in bytes; npos when absent.
std::size_t FindMarker(const Bytes& bytes, std::uint8_t code, int n) {
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == code && n-- == 0) return i;
  return std::string::npos;
}

// ---- Loading ----

TEST(JpegLoad, ReadsOnlyTheHeader) {
  struct Case {
    const char* name;
    EncodeOptions options;
    bool grayscale, progressive;
  };
  const Case cases[] = {
      {"baseline", {}, false, false},
      {"progressive", {.progressive = true}, false, true},
      {"grayscale", {.input = JCS_GRAYSCALE, .stored = JCS_GRAYSCALE}, true, false},
  };
  for (const Case& c : cases) {
    const Bytes samples = c.options.input == JCS_GRAYSCALE ? Bytes(40 * 24, 128) : BlockSamples(kRgbBlocks);
    const Bytes bytes = c.options.input == JCS_GRAYSCALE ? EncodeJpeg(40, 24, samples, c.options)
                                                         : EncodeJpeg(32, 32, samples, c.options);
    TJPEGImage image;
    Load(image, bytes);
    EXPECT_EQ(image.GetWidth(), c.options.input == JCS_GRAYSCALE ? 40 : 32) << c.name;
    EXPECT_EQ(image.GetHeight(), c.options.input == JCS_GRAYSCALE ? 24 : 32) << c.name;
    EXPECT_EQ(image.Grayscale(), c.grayscale) << c.name;
    EXPECT_EQ(image.ProgressiveEncoding(), c.progressive) << c.name;
    EXPECT_FALSE(image.GetEmpty()) << c.name;
  }
}

TEST(JpegLoad, SavesTheOriginalBytes) {
  const Bytes bytes = RgbBlocksJpeg();
  TJPEGImage image;
  Load(image, bytes);
  TMemoryStream out;
  image.SaveToStream(out);
  EXPECT_EQ(Bytes(out.Bytes().begin(), out.Bytes().end()), bytes);
}

TEST(JpegLoad, UnreadableHeaderRaisesTheJpegErrorAndKeepsThePicture) {
  TJPEGImage image;
  Load(image, RgbBlocksJpeg());
  struct Case {
    const char* name;
    Bytes bytes;
    int code;
  };
  Bytes truncatedHeader = RgbBlocksJpeg();
  truncatedHeader.resize(FindMarker(truncatedHeader, 0xC0, 0) + 6);  // cut inside the frame header
  const Case cases[] = {
      {"empty", {}, JERR_INPUT_EMPTY},
      {"not a JPEG", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}, JERR_NO_SOI},
      {"cut in the frame header", truncatedHeader, -1},  // libjpeg's code for it is not pinned here
  };
  for (const Case& c : cases) {
    try {
      Load(image, c.bytes);
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const EJPEG& e) {
      if (c.code >= 0) {
        EXPECT_EQ(e.MessageCode(), c.code) << c.name;
        EXPECT_EQ(e.Message(), JpegErrorText(c.code)) << c.name;
      }
      EXPECT_EQ(e.Message(), JpegErrorText(e.MessageCode())) << c.name;
    }
    EXPECT_EQ(image.GetWidth(), 32) << c.name << ": the previous picture stays";
  }
}

TEST(JpegLoad, RefusesPicturesBeyondThePixelLimitAtLoading) {
  Bytes bytes = RgbBlocksJpeg();
  const std::size_t sof = FindMarker(bytes, 0xC0, 0);
  ASSERT_NE(sof, std::string::npos);
  // Frame header: marker, length, precision, height, width: claim 60000 x 60000 pixels.
  bytes[sof + 5] = 0xEA, bytes[sof + 6] = 0x60;
  bytes[sof + 7] = 0xEA, bytes[sof + 8] = 0x60;
  TJPEGImage image;
  EXPECT_THROW(Load(image, bytes), EInvalidGraphic);
  EXPECT_TRUE(image.GetEmpty());
}

TEST(JpegFormat, RegistersJpegAndJpgWithTheirDescription) {
  RegisterJPEGFormats();
  for (const char* ext : {"jpeg", "jpg", "JPG"}) {
    const TGraphicClass* cls = TPicture::FindFileFormat(ext);
    ASSERT_NE(cls, nullptr) << ext;
    EXPECT_EQ(*cls, TJPEGImage::Class()) << ext;
    EXPECT_EQ(std::string(cls->create()->ClassName()), "TJPEGImage");
  }
  int found = 0;
  for (const auto& f : TPicture::FileFormats())
    if (f.extension == "jpeg" || f.extension == "jpg") {
      EXPECT_EQ(f.description, "JPEG イメージファイル");
      ++found;
    }
  EXPECT_EQ(found, 2);
}

// ---- Decoding ----

struct DecodeCase {
  const char* name;
  EncodeOptions options;
};

class JpegColorDecode : public ::testing::TestWithParam<DecodeCase> {};

// Color pictures decode to a 24-bit bitmap whose blocks have the colors that were encoded.
TEST_P(JpegColorDecode, Gives24BitPixelsOfTheEncodedColors) {
  ScreenDepth screen(32);
  TJPEGImage image;
  Load(image, RgbBlocksJpeg(GetParam().options));
  TBitmap& bitmap = image.Bitmap();
  EXPECT_EQ(bitmap.GetPixelFormat(), TPixelFormat::pf24bit);
  ASSERT_EQ(bitmap.GetWidth(), 32);
  ASSERT_EQ(bitmap.GetHeight(), 32);
  EXPECT_EQ(image.GetPalette(), nullptr);
  for (int block = 0; block < 4; ++block)
    ExpectNear(BlockMean(*bitmap.Handle(), block), kRgbBlocks[static_cast<std::size_t>(block)], 3,
               std::string(GetParam().name) + " block " + std::to_string(block));
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegColorDecode,
                         ::testing::Values(DecodeCase{"baseline", {}},
                                           DecodeCase{"progressive", {.progressive = true}},
                                           DecodeCase{"restart markers", {.restartInterval = 1}},
                                           DecodeCase{"progressive with restart markers",
                                                      {.progressive = true, .restartInterval = 2}},
                                           DecodeCase{"RGB color space", {.stored = JCS_RGB}}),
                         testnames::ByName());

TEST(JpegDecode, DecodesOnceAtTheFirstDrawAndKeepsTheBitmap) {
  TJPEGImage image;
  Load(image, RgbBlocksJpeg());
  auto target = FilledTarget(32, 32, clBlack);
  target->Canvas().Draw(0, 0, image);
  TBitmap* decoded = &image.Bitmap();
  target->Canvas().Draw(0, 0, image);
  EXPECT_EQ(&image.Bitmap(), decoded) << "the decoded bitmap is kept between draws";
  ExpectNear(ToRgb(target->Canvas().GetPixel(8, 8)), kRgbBlocks[0], 4, "drawn block 0");
  ExpectNear(ToRgb(target->Canvas().GetPixel(24, 24)), kRgbBlocks[3], 4, "drawn block 3");
}

TEST(JpegDecode, DrawStretchesIntoTheRectangle) {
  TJPEGImage image;
  Load(image, RgbBlocksJpeg());
  auto target = FilledTarget(64, 32, clBlack);
  image.Draw(target->Canvas(), Rect(0, 0, 64, 32));
  ExpectNear(ToRgb(target->Canvas().GetPixel(10, 8)), kRgbBlocks[0], 4, "left half holds block 0");
  ExpectNear(ToRgb(target->Canvas().GetPixel(50, 8)), kRgbBlocks[1], 4, "right half holds block 1");
}

TEST(JpegDecode, GrayscaleGivesAn8BitBitmapOfAtMost236GrayLevels) {
  ScreenDepth screen(32);  // even on a true-color screen
  Bytes samples(64 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x)
      samples[static_cast<std::size_t>(y * 64 + x)] = static_cast<std::uint8_t>(x * 4);
  TJPEGImage image;
  Load(image, EncodeJpeg(64, 16, samples, {.input = JCS_GRAYSCALE, .stored = JCS_GRAYSCALE}));
  TBitmap& bitmap = image.Bitmap();
  EXPECT_EQ(bitmap.GetPixelFormat(), TPixelFormat::pf8bit);
  HPALETTE palette = image.GetPalette();
  ASSERT_NE(palette, nullptr);
  const std::uint32_t count = GetPaletteEntries(palette, 0, 0, nullptr);
  EXPECT_GE(count, 2u);
  EXPECT_LE(count, 236u);
  std::vector<TPaletteEntry> entries(count);
  GetPaletteEntries(palette, 0, count, entries.data());
  for (const TPaletteEntry& e : entries) {
    EXPECT_EQ(e.peRed, e.peGreen);
    EXPECT_EQ(e.peGreen, e.peBlue);
  }
  // Every pixel is a palette index, and the gray ramp survives quantization (dithering aside).
  GdiBitmap& bits = *bitmap.Handle();
  for (int x = 0; x < 64; x += 8) {
    int sum = 0;
    for (int y = 0; y < 16; ++y) {
      EXPECT_LT(bits.GetRaw(x, y), count);
      sum += GetRValue(bits.GetPixel(x, y));
    }
    EXPECT_NEAR(sum / 16, x * 4, 4) << "column " << x;
  }
}

TEST(JpegDecode, EightBitScreenGivesAn8BitBitmapWithLibjpegsColorMap) {
  ScreenDepth screen(8);
  ASSERT_EQ(JPEGDefaultPixelFormat(), TJPEGPixelFormat::jf8Bit);
  TJPEGImage image;
  Load(image, RgbBlocksJpeg());
  TBitmap& bitmap = image.Bitmap();
  EXPECT_EQ(bitmap.GetPixelFormat(), TPixelFormat::pf8bit);
  HPALETTE palette = image.GetPalette();
  ASSERT_NE(palette, nullptr);
  const std::uint32_t count = GetPaletteEntries(palette, 0, 0, nullptr);
  EXPECT_LE(count, 236u);
  EXPECT_EQ(bitmap.Handle()->ColorTable().size(), count);
  // A few solid colors quantize to (nearly) themselves.
  for (int block = 0; block < 4; ++block)
    ExpectNear(BlockMean(*bitmap.Handle(), block), kRgbBlocks[static_cast<std::size_t>(block)], 8,
               "block " + std::to_string(block));
}

// CMYK pictures: ink values and the RGB a viewer must show for them.
struct InkBlock {
  std::vector<std::uint8_t> cmyk;  // ink: 255 = full
  std::vector<std::uint8_t> rgb;
};
const InkBlock kInkBlocks[4] = {
    {{255, 0, 0, 0}, {0, 255, 255}},    // cyan
    {{0, 255, 255, 0}, {255, 0, 0}},    // red
    {{0, 0, 0, 128}, {127, 127, 127}},  // half black
    {{0, 0, 0, 0}, {255, 255, 255}},    // paper
};

struct CmykCase {
  const char* name;
  J_COLOR_SPACE stored;
  bool adobe;  // Adobe marker written; Adobe applications store inverted values
};

class JpegCmykDecode : public ::testing::TestWithParam<CmykCase> {};

TEST_P(JpegCmykDecode, ConvertsToTheRgbOfTheInk) {
  const CmykCase& c = GetParam();
  std::vector<std::vector<std::uint8_t>> blocks;
  for (const InkBlock& b : kInkBlocks) {
    std::vector<std::uint8_t> stored = b.cmyk;
    if (c.adobe)
      for (auto& v : stored) v = static_cast<std::uint8_t>(255 - v);
    blocks.push_back(stored);
  }
  const Bytes bytes = EncodeJpeg(32, 32, BlockSamples(blocks),
                                 {.input = JCS_CMYK, .stored = c.stored, .adobeMarker = c.adobe});
  for (int depth : {32, 8}) {
    ScreenDepth screen(depth);
    TJPEGImage image;
    Load(image, bytes);
    TBitmap& bitmap = image.Bitmap();
    EXPECT_EQ(bitmap.GetPixelFormat(), depth == 8 ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    for (int block = 0; block < 4; ++block)
      ExpectNear(
          BlockMean(*bitmap.Handle(), block), kInkBlocks[block].rgb, depth == 8 ? 24 : 4,
          std::string(c.name) + " at " + std::to_string(depth) + " bits, block " + std::to_string(block));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegCmykDecode,
                         ::testing::Values(CmykCase{"AdobeCmyk", JCS_CMYK, true},
                                           CmykCase{"AdobeYcck", JCS_YCCK, true},
                                           CmykCase{"PlainCmyk", JCS_CMYK, false}),
                         testnames::ByName());

// ---- Damaged data ----

// A progressive file whose second scan header is invalid: the header reads, the data does not.
Bytes BadSecondScanJpeg() {
  Bytes bytes = RgbBlocksJpeg({.progressive = true});
  const std::size_t sos = FindMarker(bytes, 0xDA, 1);
  if (sos == std::string::npos) return {};
  // Scan header: marker, length, component count n, n selector pairs, Ss, Se, Ah/Al.
  const std::size_t n = bytes[sos + 4];
  bytes[sos + 5 + 2 * n + 1] = 0x7F;  // spectral end beyond 63
  return bytes;
}

TEST(JpegDamaged, DataDamagedAfterTheHeaderFailsAtTheFirstDrawAndLeavesTheCanvas) {
  const Bytes bytes = BadSecondScanJpeg();
  ASSERT_FALSE(bytes.empty());
  TJPEGImage image;
  ASSERT_NO_THROW(Load(image, bytes));
  EXPECT_EQ(image.GetWidth(), 32);
  auto target = FilledTarget(32, 32, RGB(10, 20, 30));
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      target->Canvas().Draw(0, 0, image);
      ADD_FAILURE() << "damaged data drew";
    } catch (const EJPEG& e) {
      EXPECT_EQ(e.MessageCode(), JERR_BAD_PROGRESSION);
      EXPECT_EQ(e.Message(), JpegErrorText(JERR_BAD_PROGRESSION));
    }
  }
  EXPECT_THROW(image.Bitmap(), EJPEG);
  EXPECT_EQ(image.GetPalette(), nullptr);
  for (int y = 0; y < 32; y += 5)
    for (int x = 0; x < 32; x += 5) ASSERT_EQ(target->Canvas().GetPixel(x, y), RGB(10, 20, 30));
}

// Damage that libjpeg recovers from with a warning draws: warnings are not errors.
TEST(JpegDamaged, RecoverableDamageDrawsSilently) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes truncated = RgbBlocksJpeg();
  truncated.resize(FindMarker(truncated, 0xDA, 0) + 40);  // a little of the scan data
  Bytes corruptInterval = RgbBlocksJpeg({.restartInterval = 1});
  {
    // Garbage in the entropy data of the second restart interval; later intervals resynchronize.
    const std::size_t rst = FindMarker(corruptInterval, 0xD0, 0);
    for (std::size_t i = rst + 2; i < rst + 8; ++i) corruptInterval[i] = 0x5A;
  }
  const Case cases[] = {{"truncated scan", truncated}, {"corrupt restart interval", corruptInterval}};
  for (const Case& c : cases) {
    TJPEGImage image;
    Load(image, c.bytes);
    auto target = FilledTarget(32, 32, clBlack);
    EXPECT_NO_THROW(target->Canvas().Draw(0, 0, image)) << c.name;
  }
  // The intervals after the damaged one still hold their colors.
  TJPEGImage image;
  Load(image, corruptInterval);
  ExpectNear(BlockMean(*image.Bitmap().Handle(), 3), kRgbBlocks[3], 4, "block after the damage");
}

// ---- Corpus ----

// Every JPEG of the corpus loads and draws or fails with an invalid-graphic error; none crashes.
TEST(JpegCorpus, EveryFileDrawsOrFailsCleanly) {
  CORPUS_DIR_OR_SKIP(dir, "jpeg");
  int drawn = 0;
  for (const auto& path : CorpusFiles(dir, ".jpg")) {
    SCOPED_TRACE(path.string());
    TJPEGImage image;
    try {
      TMemoryStream stream;
      stream.LoadFromFile(path.string());
      image.LoadFromStream(stream);
    } catch (const EInvalidGraphic&) {
      continue;
    }
    // Keep the test quick: the very large photos are covered by the render comparison.
    if (static_cast<std::int64_t>(image.GetWidth()) * image.GetHeight() > 4'000'000) continue;
    try {
      auto target = FilledTarget(image.GetWidth(), image.GetHeight(), clBlack);
      target->Canvas().Draw(0, 0, image);
      ++drawn;
    } catch (const EJPEG&) {
    }
  }
  EXPECT_GT(drawn, 20);
}

}  // namespace
