#include <gtest/gtest.h>

#include <random>

#include "gif/extensions.h"
#include "gif/frame_pixels.h"
#include "gif/gif_image.h"
#include "gif_fixture.h"
#include "tests/support/test_names.h"

using namespace giftest;

namespace {

// The decoder as a pixel-at-a-time machine: each code's string goes onto a stack and is handed out
// value by value. The codec's decoder writes whole strings at once and must give the same pixels and
// the same failures; this one serves as the oracle for arbitrary code streams.
class PixelByPixelDecoder {
 public:
  // The member initializers have run before Reset, which needs clear_ and minCodeSize_ to fill the
  // table and set the first code width.
  PixelByPixelDecoder(int minCodeSize, const Bytes& data)
      : clear_(1 << minCodeSize), end_(clear_ + 1), minCodeSize_(minCodeSize), data_(data) {
    Reset();
  }

  // Pixels of a frame of `count` pixels (stopping at the first negative value), then the one value
  // dropped after them; false when a circular table entry was met.
  bool DecodeFrame(std::size_t count, Bytes& pixels) {
    try {
      while (pixels.size() < count) {
        const int v = Next();
        if (v < 0) break;
        pixels.push_back(static_cast<std::uint8_t>(v));
      }
      // This extra value can itself meet a circular entry, so a frame whose pixels are all there
      // may still return false. The random comparison relies on this to predict the codec's error.
      Next();
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }

 private:
  // Runs at the start and at each clear code. The read position and fresh_ are left alone, because
  // a clear code restarts the table but not the data.
  void Reset() {
    for (int i = 0; i < 4096; ++i) {
      prefix_[i] = 0;
      suffix_[i] = i < clear_ ? i : 0;
    }
    size_ = minCodeSize_ + 1;
    limit_ = 2 * clear_;
    next_ = clear_ + 2;
    stack_.clear();
  }
  int ReadCode() {
    // The first call yields a clear code without consuming a bit, so data that lacks a leading
    // clear code decodes like data that has one.
    if (fresh_) {
      fresh_ = false;
      return clear_;
    }
    // A code needs all its bits: with 2 bits left and a width of 3 the data counts as ended, and
    // the rest is not padded with zeros.
    if (bit_ + static_cast<std::size_t>(size_) > data_.size() * 8) return -1;
    int code = 0;
    // Codes are packed least significant bit first and may straddle bytes, so bit_ counts bits
    // over the whole data.
    for (int i = 0; i < size_; ++i, ++bit_) code |= ((data_[bit_ / 8] >> (bit_ % 8)) & 1) << i;
    return code;
  }
  void Push(int v) {
    // Catches loops through several entries, which the own-prefix check in Next cannot see. A
    // proper string never gets this long, as the table has 4096 entries.
    if (stack_.size() == 8192) throw std::runtime_error("circular");
    stack_.push_back(v);
  }
  // Returns the next pixel, -1 when the data runs out or -2 at an end code. Strings are pushed
  // from last pixel to first, so popping gives them in reading order.
  int Next() {
    if (!stack_.empty()) {
      const int v = stack_.back();
      stack_.pop_back();
      return v;
    }
    int c = ReadCode();
    if (c == -1) return -1;
    if (c == clear_) {
      Reset();
      // Several clear codes in a row count as one. The code after them is returned as it stands,
      // with no table lookup and no new entry, even if it is 7 in a table of four colors.
      do c = ReadCode();
      while (c == clear_);
      first_ = old_ = c;
      return c == end_ ? -2 : c;
    }
    if (c == end_) return -2;
    // Kept because c is overwritten below, while old_ must become the code as read. With codes 4 1
    // 2 3 9 8 9, the first 9 comes when next_ is 8, so old_ becomes 9; code 8 then fills entry 9
    // with prefix 9, and the last 9 is circular.
    const int incoming = c;
    // The code has no entry yet: its string is the previous string plus that string's first pixel.
    // For codes 4 1 6 the 6 equals next_, so it gives 1 1.
    if (c >= next_) {
      Push(first_);
      c = old_;
    }
    while (c >= clear_) {
      Push(suffix_[c]);
      if (prefix_[c] == c) throw std::runtime_error("circular");
      c = prefix_[c];
    }
    // The walk has reached a code below clear_, whose suffix is itself. It is the string's first
    // pixel, goes on top of the stack and also completes the new entry.
    first_ = suffix_[c];
    Push(first_);
    if (next_ <= 4095) {
      prefix_[next_] = old_;
      suffix_[next_] = first_;
      // The width grows as soon as the next free code no longer fits: with minimum code size 2,
      // filling entry 7 makes next_ 8, and codes go from 3 to 4 bits. At a limit_ of 4096 it stays
      // at 12 bits.
      if (++next_ >= limit_ && limit_ <= 4095) {
        limit_ *= 2;
        ++size_;
      }
    }
    old_ = incoming;
    // Goes one level deep only, since the stack now holds at least one pixel.
    return Next();
  }

  // end_ is initialized from clear_, so clear_ has to stay declared before it.
  const int clear_, end_, minCodeSize_;
  // Held by reference: the bytes must outlive the decoder. A temporary works only when decoder and
  // DecodeFrame call share one full expression.
  const Bytes& data_;
  std::size_t bit_ = 0;
  bool fresh_ = true;
  int size_ = 0, limit_ = 0, next_ = 0, first_ = 0, old_ = 0;
  int prefix_[4096], suffix_[4096];
  std::vector<int> stack_;
};

// A one-frame image of width x 1 pixels, a global table of 2^m colors (at most 256), with the given
// image data bytes (minimum code size, sub-blocks, terminator).
Bytes OneFrameFile(std::uint16_t width, std::uint16_t height, int minCodeSize, const Bytes& imageData,
                   const Bytes& extensions = {}, std::uint8_t descriptorPacked = 0) {
  const int bits = std::clamp(minCodeSize, 1, 8);
  return Cat({Header(width, height, static_cast<std::uint8_t>(0x80 | (bits - 1))),
              ColorTable(1 << bits),
              extensions,
              ImageDescriptor(0, 0, width, height, descriptorPacked),
              imageData,
              {0x3B}});
}

struct DecodeResult {
  Bytes pixels;
  std::string error;
  std::vector<Warning> warnings;
  std::int64_t endPosition = 0;
};

// An Exception from the codec becomes text in error; if Load throws, endPosition stays 0 and
// pixels stays empty. An empty error therefore means that the load went through.
DecodeResult DecodeFile(const Bytes& file) {
  DecodeResult r;
  TGIFImage image;
  CollectWarnings(image, r.warnings);
  try {
    r.endPosition = Load(image, file);
    if (image.Images().Count() > 0) r.pixels = FramePixels(*image.Images().Frame(0));
  } catch (const Exception& e) {
    r.error = e.what();
  }
  return r;
}

struct CodeCase {
  const char* name;
  int minCodeSize;
  std::vector<int> codes;
  std::uint16_t pixelCount;
  Bytes expected;     // all pixels of the frame
  std::string error;  // or the load's error
};

class DecodeCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(DecodeCodes, GivesThePixelsOfTheStringsInOrder) {
  const CodeCase& c = GetParam();
  const DecodeResult r =
      DecodeFile(OneFrameFile(c.pixelCount, 1, c.minCodeSize, ImageData(c.minCodeSize, c.codes)));
  EXPECT_EQ(r.error, c.error);
  if (c.error.empty()) {
    EXPECT_EQ(r.pixels, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeCodes,
    ::testing::Values(
        CodeCase{"Literals", 2, {4, 0, 1, 2, 3, 5}, 4, {0, 1, 2, 3}, ""},
        CodeCase{"NoLeadingClearCode", 2, {0, 1, 2, 3, 5}, 4, {0, 1, 2, 3}, ""},
        CodeCase{"RepeatedClearCodes", 2, {4, 4, 4, 3, 5}, 1, {3}, ""},
        CodeCase{"StringOfAnEntry", 2, {4, 1, 2, 6, 5}, 4, {1, 2, 1, 2}, ""},
        CodeCase{"CodeEqualToTheNextFreeOne", 2, {4, 1, 6, 5}, 3, {1, 1, 1}, ""},
        CodeCase{"CodeBeyondTheNextFreeOne", 2, {4, 1, 2, 3, 9, 5}, 5, {1, 2, 3, 3, 3}, ""},
        CodeCase{"ClearCodeInTheMiddle", 2, {4, 1, 2, 6, 4, 3, 3, 6, 5}, 8, {1, 2, 1, 2, 3, 3, 3, 3}, ""},
        CodeCase{"FirstCodeAfterClearOutsideTheTable", 2, {4, 7, 5}, 1, {7}, ""},
        CodeCase{"EndCodeBeforeAllPixels", 2, {4, 1, 2, 5}, 5, {1, 2, 0, 0, 0}, ""},
        CodeCase{"EndCodeRightAfterClear", 2, {4, 5}, 3, {0, 0, 0}, ""},
        CodeCase{"StringLongerThanTheRestOfTheFrame", 2, {4, 1, 2, 6, 5}, 3, {1, 2, 1}, ""},
        CodeCase{"MinimumCodeSizeOne", 1, {2, 1, 0, 1, 3}, 3, {1, 0, 1}, ""},
        CodeCase{"MinimumCodeSizeZero", 0, {1, 0, 0, 3, 2}, 4, {0, 0, 0, 0}, ""},
        CodeCase{"MinimumCodeSizeElevenKeepsLowBits", 11, {2048, 300, 2049}, 1, {300 & 0xFF}, ""},
        CodeCase{
            "EntryThatIsItsOwnPrefix", 2, {4, 1, 2, 3, 9, 8, 9, 5}, 20, {}, "Circular decoder table entry"}),
    testnames::ByName());

TEST(LZWDecoder, ClearThenEndLeavesTheFillValueAndTheStreamAfterTheData) {
  const Bytes data = ImageData(2, {4, 5});
  const Bytes file = Cat({Header(3, 2, 0x81),
                          ColorTable(4),
                          ImageDescriptor(0, 0, 3, 2),
                          data,
                          ImageDescriptor(0, 0, 1, 1),
                          EncodedImage(2, {3}),
                          {0x3B}});
  TGIFImage image;
  std::vector<Warning> warnings;
  CollectWarnings(image, warnings);
  EXPECT_EQ(Load(image, file), static_cast<std::int64_t>(file.size()));
  ASSERT_EQ(image.Images().Count(), 2);
  EXPECT_EQ(FramePixels(*image.Images().Frame(0)), Bytes(6, 0));
  EXPECT_EQ(FramePixels(*image.Images().Frame(1)), Bytes{3});
  EXPECT_TRUE(warnings.empty());
}

TEST(LZWDecoder, UndecodedPixelsTakeTheTransparentIndex) {
  // Four codes (two whole bytes) for a frame of ten pixels, then the terminator: the data ends early.
  const Bytes data = ImageData(3, {8, 1, 2, 3});
  for (bool transparent : {true, false}) {
    // Flag 0x01 marks index 5 as transparent. Three pixels are coded, so the other seven become 5
    // with the extension and 0 without it.
    const Bytes gce = transparent ? GraphicControl(0x01, 0, 5) : Bytes{};
    const DecodeResult r = DecodeFile(OneFrameFile(10, 1, 3, data, gce));
    const std::uint8_t fill = transparent ? 5 : 0;
    EXPECT_EQ(r.pixels, (Bytes{1, 2, 3, fill, fill, fill, fill, fill, fill, fill})) << transparent;
  }
}

TEST(LZWDecoder, DataEndingInsideACodeWarnsOnceOfTheUnderrun) {
  // Codes 1 and 2 take 6 bits of the single data byte; the next 3-bit code would need bits beyond it.
  const Bytes data = {2, 1, 0x00 | 1 | (2 << 3), 0};
  const DecodeResult r = DecodeFile(OneFrameFile(4, 1, 2, data));
  EXPECT_EQ(r.pixels, (Bytes{1, 2, 0, 0}));
  EXPECT_EQ(r.warnings, (std::vector<Warning>{{"TGIFSubImage", "Decoder bit buffer under-run"}}));
}

TEST(LZWDecoder, SubBlocksOfOneByteAreJoinedIntoWholeCodes) {
  Bytes pixels(300);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint8_t>((i * 7 + i / 13) % 16);
  const DecodeResult r = DecodeFile(OneFrameFile(300, 1, 4, ImageData(4, EncodeCodes(4, pixels), 1)));
  EXPECT_EQ(r.pixels, pixels);
  EXPECT_TRUE(r.warnings.empty());
}

TEST(LZWDecoder, DataCutInsideASubBlockWarnsAndKeepsThePixelsBeforeTheCut) {
  Bytes pixels(64);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 4);
  Bytes file = OneFrameFile(8, 8, 2, EncodedImage(2, pixels));
  file.resize(file.size() - 6);  // loses the trailer, the terminator and the last data bytes
  const DecodeResult r = DecodeFile(file);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.pixels.size(), 64u);
  const auto decoded = static_cast<std::size_t>(
      std::mismatch(pixels.begin(), pixels.end(), r.pixels.begin()).first - pixels.begin());
  EXPECT_GT(decoded, 10u);
  EXPECT_LT(decoded, 64u);
  EXPECT_EQ(Bytes(r.pixels.begin() + static_cast<std::ptrdiff_t>(decoded), r.pixels.end()),
            Bytes(64 - decoded, 0))
      << "after the cut the fill value";
  EXPECT_EQ(r.warnings, (std::vector<Warning>{{"TGIFSubImage", "Premature end of data"}}));
}

// A first frame whose image data is off in some way, followed by a sound second frame: the first frame
// gets what can be read of it, and the reader finds the second one after it.
struct FirstFrameCase {
  const char* name;
  std::uint16_t width;  // of the first frame (1 pixel high)
  Bytes imageData;      // the first frame's image data: code size byte and sub-blocks
  Bytes expected;       // the first frame's pixels
  std::vector<Warning> warnings;
};

class DamagedFirstFrame : public ::testing::TestWithParam<FirstFrameCase> {};

TEST_P(DamagedFirstFrame, KeepsWhatCanBeReadAndTheNextFrameIsRead) {
  const FirstFrameCase& c = GetParam();
  const Bytes file = Cat({Header(c.width, 1, 0x81),
                          ColorTable(4),
                          ImageDescriptor(0, 0, c.width, 1),
                          c.imageData,
                          ImageDescriptor(0, 0, 2, 1),
                          EncodedImage(2, {3, 2}),
                          {0x3B}});
  TGIFImage image;
  std::vector<Warning> warnings;
  CollectWarnings(image, warnings);
  Load(image, file);
  ASSERT_EQ(image.Images().Count(), 2);
  EXPECT_EQ(FramePixels(*image.Images().Frame(0)), c.expected);
  EXPECT_EQ(FramePixels(*image.Images().Frame(1)), (Bytes{3, 2}));
  EXPECT_EQ(warnings, c.warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedFirstFrame,
    ::testing::Values(
        FirstFrameCase{"SurplusCodesArePassedOver", 4, EncodedImage(2, Bytes(40, 1)), Bytes(4, 1), {}},
        FirstFrameCase{"MinimumCodeSizeAboveElevenIsDamagedData",
                       2,
                       Cat({{12}, SubBlocks({1, 2, 3})}),
                       Bytes(2, 0),
                       {{"TGIFSubImage", "Invalid GIF data"}}}),
    testnames::ByName());

TEST(LZWDecoder, NoMinimumCodeSizeLeavesTheFillValue) {
  // The file stops right after the descriptor, without code size byte or trailer. The frame takes
  // the transparent index 9, with neither error nor warning.
  const Bytes file = Cat({Header(2, 2), GraphicControl(0x01, 0, 9), ImageDescriptor(0, 0, 2, 2)});
  const DecodeResult r = DecodeFile(file);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.pixels, Bytes(4, 9));
  EXPECT_TRUE(r.warnings.empty());
}

// Entry i of the order is the picture row that the i-th stored row belongs to. For height 10 the
// passes give 0 8, then 4, then 2 6, then the odd rows; in low pictures some passes are empty.
TEST(InterlacedRowOrder, FollowsTheFourPasses) {
  const std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> table = {
      {1, {0}},
      {2, {0, 1}},
      {5, {0, 4, 2, 1, 3}},
      {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
  };
  for (const auto& [height, expected] : table) {
    std::vector<std::uint32_t> order(height);
    InterlacedRowOrder(height, order.data());
    EXPECT_EQ(order, expected) << height;
  }
}

TEST(LZWDecoder, InterlacedRowsArePutInTheirPlaces) {
  for (std::uint16_t height : {1, 2, 3, 5, 8, 9, 17, 37}) {
    const std::uint16_t width = 3;
    std::vector<std::uint32_t> order(height);
    InterlacedRowOrder(height, order.data());
    Bytes decodeOrder, expected(static_cast<std::size_t>(width) * height);
    for (std::uint32_t i = 0; i < height; ++i)
      for (std::uint16_t x = 0; x < width; ++x) {
        // Multiplying by 5, which shares no factor with 64, gives each of up to 37 rows a
        // different first pixel, so a misplaced row shows.
        const auto value = static_cast<std::uint8_t>((order[i] * 5 + x) % 64);
        decodeOrder.push_back(value);
        expected[order[i] * width + x] = value;
      }
    const DecodeResult r = DecodeFile(OneFrameFile(width, height, 6, EncodedImage(6, decodeOrder), {}, 0x40));
    EXPECT_EQ(r.pixels, expected) << "height " << height;
  }
}

TEST(LZWDecoder, InterlacedRowsOfDataThatEndsEarlyArePutInTheirPlaces) {
  const std::uint16_t width = 3, height = 37;
  std::vector<std::uint32_t> order(height);
  InterlacedRowOrder(height, order.data());
  for (std::uint32_t rows : {0u, 1u, 5u, 18u, 19u, 30u}) {
    Bytes decodeOrder;
    for (std::uint32_t i = 0; i < rows * width; ++i)
      decodeOrder.push_back(static_cast<std::uint8_t>(1 + i % 50));
    // No end code: the data simply stops after the given rows (padding bits may make one more pixel,
    // as the pixel-by-pixel decoder tells).
    std::vector<int> codes = EncodeCodes(6, decodeOrder);
    codes.pop_back();
    Bytes linear;
    ASSERT_TRUE(PixelByPixelDecoder(6, PackCodes(6, codes)).DecodeFrame(width * height, linear));
    ASSERT_GE(linear.size(), decodeOrder.size());
    linear.resize(static_cast<std::size_t>(width) * height, 7);
    Bytes expected(linear.size());
    for (std::uint32_t i = 0; i < height; ++i)
      for (std::uint16_t x = 0; x < width; ++x) expected[order[i] * width + x] = linear[i * width + x];
    const DecodeResult r =
        DecodeFile(OneFrameFile(width, height, 6, ImageData(6, codes), GraphicControl(0x01, 0, 7), 0x40));
    EXPECT_EQ(r.pixels, expected) << rows << " rows";
  }
}

TEST(LZWDecoder, EncodedPicturesOfEveryCodeSizeComeBackExactly) {
  std::mt19937 random(5);
  for (int m = 2; m <= 8; ++m) {
    Bytes pixels(5000);
    // About one pixel in four is random and the others follow runs of 50, which mixes long strings
    // with fresh ones. The fixed seed gives the same pictures on each run.
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<std::uint8_t>((random() % 4 == 0 ? random() : i / 50) % (1u << m));
    const DecodeResult r = DecodeFile(OneFrameFile(100, 50, m, EncodedImage(m, pixels)));
    EXPECT_EQ(r.pixels, pixels) << "m = " << m;
    EXPECT_TRUE(r.warnings.empty());
  }
}

// Long runs make strings of hundreds of pixels, copied in other ways than short ones: a run builds them
// (each code the next free one), a second run uses them as entries; short strings follow. And a frame
// that ends inside such a string.
TEST(LZWDecoder, LongStringsComeBackExactly) {
  const std::uint16_t width = 600, height = 520;
  Bytes pixels(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const bool run = i < 150000 || (i >= 150200 && i < 300200);
    pixels[i] = static_cast<std::uint8_t>(run ? 3 : (i / 3 + i / 5000) % 4);
  }
  const Bytes data = EncodedImage(2, pixels);
  const DecodeResult whole = DecodeFile(OneFrameFile(width, height, 2, data));
  EXPECT_EQ(whole.pixels, pixels);
  EXPECT_TRUE(whole.warnings.empty());
  // The same data for a frame of 500 x 400: it ends inside a long string of the second run, and the
  // data holds more codes than the frame has pixels.
  const DecodeResult part = DecodeFile(OneFrameFile(500, 400, 2, data));
  EXPECT_EQ(part.error, "");
  EXPECT_EQ(part.pixels, Bytes(pixels.begin(), pixels.begin() + 500 * 400));
}

// Random code streams, valid and damaged alike (codes beyond the table, codes that make entries refer
// to themselves or to each other, full tables without clear codes): the frame must hold what the
// pixel-by-pixel decoder yields, and circular entries must fail the load in both.
TEST(LZWDecoder, AgreesWithThePixelByPixelDecoderOnRandomCodeStreams) {
  std::mt19937 random(1234);
  int failures = 0, circular = 0;
  for (int round = 0; round < 3000 && failures < 5; ++round) {
    const int m = 1 + static_cast<int>(random() % 8);
    const int clear = 1 << m;
    const bool damaged = round % 3 == 0;
    const int length = static_cast<int>(random() % (round % 10 == 0 ? 9000 : 300)) + 1;
    // Follow the decoder's table to keep each code within its width.
    std::vector<int> codes;
    int size = m + 1, limit = 2 * clear, next = clear + 2;
    bool afterClear = true;
    for (int i = 0; i < length; ++i) {
      int code;
      const unsigned pick = random() % 100;
      if (pick < 1)
        code = clear;
      else if (damaged && pick < 6)
        code = static_cast<int>(random() % (1u << size));
      else if (pick < 50 || afterClear)
        code = static_cast<int>(random() % static_cast<unsigned>(clear));
      else
        code = clear + 2 + static_cast<int>(random() % static_cast<unsigned>(std::max(1, next - clear - 1)));
      if (code == clear + 1) code = 0;
      if (code >= (1 << size)) code = (1 << size) - 1;
      codes.push_back(code);
      if (code == clear) {
        size = m + 1, limit = 2 * clear, next = clear + 2, afterClear = true;
      } else if (afterClear) {
        afterClear = false;
      } else if (next <= 4095 && ++next >= limit && limit <= 4095) {
        limit *= 2;
        ++size;
      }
    }
    if (random() % 2) codes.push_back(clear + 1);
    const Bytes packed = PackCodes(m, codes);
    const auto count = static_cast<std::uint16_t>(1 + random() % 3000);

    Bytes expected;
    const bool ok = PixelByPixelDecoder(m, packed).DecodeFrame(count, expected);
    if (!ok) ++circular;
    const DecodeResult r =
        DecodeFile(OneFrameFile(count, 1, m, Cat({{static_cast<std::uint8_t>(m)}, SubBlocks(packed)})));
    if (!ok) {
      if (r.error != "Circular decoder table entry") ++failures;
      EXPECT_EQ(r.error, "Circular decoder table entry") << "round " << round;
      continue;
    }
    expected.resize(count, 0);
    if (r.pixels != expected) ++failures;
    EXPECT_EQ(r.error, "") << "round " << round;
    EXPECT_EQ(r.pixels, expected) << "round " << round << ", m " << m << ", " << codes.size() << " codes";
  }
  EXPECT_GT(circular, 0) << "the damaged streams include circular tables";
}

}  // namespace
