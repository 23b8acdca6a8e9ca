// The LZW encoders: the framing of a frame's data, the bit packing and code widths, the interlace walk,
// the dictionary encoder with its hash table and its full table, the run-length encoder step by step,
// the colors check, and TGIFWriter's data sub-blocks. Code sequences are read back with the widths a
// decoder reads them with; every encoded frame also decodes to its pixels with the codec's reader.
#include "gif/lzw_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "gif/gif_image.h"
#include "gif/gif_messages.h"
#include "gif/gif_writer.h"
#include "gif_fixture.h"
#include "tests/support/test_names.h"

#ifdef PELVADO_HAVE_GIFLIB
#include "../support/giflib_memory.h"
#endif

using namespace giftest;

namespace {

enum class Kind { Dictionary, RunLength };

// Rows of the tables print as their names.
template <class Row>
requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
void PrintTo(Kind kind, std::ostream* os) { *os << (kind == Kind::Dictionary ? "Dictionary" : "RunLength"); }

// Encodes one frame with a new encoder of the kind; returns everything written to the stream.
Bytes Encode(Kind kind, int codeSize, int width, int height, bool interlaced, const Bytes* pixels,
             int colorCount, std::int32_t probeLimit = THashTable::kProbeLimit) {
  TMemoryStream stream;
  if (kind == Kind::Dictionary) {
    TLZWEncoder encoder(probeLimit);
    encoder.EncodePixels(stream, static_cast<std::uint8_t>(codeSize), width, height, interlaced,
                         pixels ? pixels->data() : nullptr, colorCount);
  } else {
    TRLEEncoder encoder;
    encoder.EncodePixels(stream, static_cast<std::uint8_t>(codeSize), width, height, interlaced,
                         pixels ? pixels->data() : nullptr, colorCount);
  }
  return Bytes(stream.Bytes().begin(), stream.Bytes().end());
}

Bytes EncodeRow(Kind kind, int codeSize, const Bytes& pixels) {
  return Encode(kind, codeSize, static_cast<int>(pixels.size()), 1, false, &pixels, 1 << codeSize);
}

// The code bytes of encoded image data: checks the framing (code size byte, data sub-blocks of which
// only the last is shorter than 255 bytes, terminator) and returns the sub-blocks' data joined.
Bytes CodeBytes(const Bytes& data) {
  Bytes out;
  EXPECT_GE(data.size(), 2u);
  std::size_t i = 1;
  while (i < data.size() && data[i] != 0) {
    const std::size_t n = data[i];
    EXPECT_LE(i + 1 + n, data.size());
    if (i + 1 + n > data.size()) return out;
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i + 1),
               data.begin() + static_cast<std::ptrdiff_t>(i + 1 + n));
    i += 1 + n;
    if (i < data.size() && data[i] != 0) {
      EXPECT_EQ(n, 255u) << "a sub-block shorter than 255 bytes before the last";
    }
  }
  EXPECT_EQ(i, data.size() - 1) << "the terminator ends the data";
  return out;
}

// Reads codes least significant bit first with the widths a decoder uses (it enters a table entry for
// every code but clear, end and the first after a clear, and widens when the next entry reaches a power
// of two up to 4096), up to and including the end code.
std::vector<int> UnpackCodes(int codeSize, const Bytes& bytes) {
  CodeWidthTracker width(codeSize);
  std::vector<int> codes;
  std::uint64_t acc = 0;
  int bits = 0;
  std::size_t pos = 0;
  for (;;) {
    const int size = width.Width();
    while (bits < size && pos < bytes.size()) {
      acc |= static_cast<std::uint64_t>(bytes[pos++]) << bits;
      bits += 8;
    }
    if (bits < size) break;
    const int code = static_cast<int>(acc & ((1u << size) - 1));
    acc >>= size;
    bits -= size;
    codes.push_back(code);
    if (code == width.End()) break;
    width.Take(code);
  }
  return codes;
}

std::vector<int> Codes(const Bytes& data) { return UnpackCodes(data[0], CodeBytes(data)); }

// The pixels the codec's reader decodes from encoded image data of a width x height frame.
Bytes Decode(const Bytes& data, int width, int height, bool interlaced) {
  const int tableBits = std::min<int>(data[0], 8);
  const Bytes file = Cat({Header(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                                 static_cast<std::uint8_t>(0x80 | (tableBits - 1))),
                          ColorTable(1 << tableBits),
                          ImageDescriptor(0, 0, static_cast<std::uint16_t>(width),
                                          static_cast<std::uint16_t>(height), interlaced ? 0x40 : 0),
                          data,
                          {0x3B}});
  TGIFImage image;
  std::vector<Warning> warnings;
  CollectWarnings(image, warnings);
  Load(image, file);
  EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
  return FramePixels(*image.Images().Frame(0));
}

// Pixels of a small linear congruential sequence, reproducible.
Bytes NoisyPixels(std::size_t count, int colors, std::uint32_t seed = 12345) {
  Bytes out(count);
  for (std::uint8_t& p : out) {
    seed = seed * 1103515245u + 12345u;
    p = static_cast<std::uint8_t>((seed >> 16) % static_cast<std::uint32_t>(colors));
  }
  return out;
}

Bytes Repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

// ---- Framing and the worked examples ----

struct ExactBytesRow {
  const char* name;
  Kind kind;
  int codeSize;
  int width, height;
  bool hasPixels;
  Bytes pixels;
  Bytes expected;
};

class ExactBytes : public ::testing::TestWithParam<ExactBytesRow> {};

TEST_P(ExactBytes, AreWritten) {
  const ExactBytesRow& row = GetParam();
  const Bytes written = Encode(row.kind, row.codeSize, row.width, row.height, false,
                               row.hasPixels ? &row.pixels : nullptr, 256);
  EXPECT_EQ(written, row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ExactBytes,
    ::testing::Values(
        // Codes clear 4, pixel 0 and end 5, three bits each.
        ExactBytesRow{
            "OnePixelDictionary", Kind::Dictionary, 2, 1, 1, true, {0}, {0x02, 0x02, 0x44, 0x01, 0x00}},
        ExactBytesRow{
            "OnePixelRunLength", Kind::RunLength, 2, 1, 1, true, {0}, {0x02, 0x02, 0x44, 0x01, 0x00}},
        // A code size below 2 is written as 2 (clear code 4, end code 5).
        ExactBytesRow{
            "CodeSizeOneBecomesTwo", Kind::Dictionary, 1, 1, 1, true, {0}, {0x02, 0x02, 0x44, 0x01, 0x00}},
        // Codes 4, 0, 6, 0 at three bits; the width grows to four bits after the last of them, for the
        // end code 5.
        ExactBytesRow{"RunOfFourWidensForTheEndCode",
                      Kind::Dictionary,
                      2,
                      4,
                      1,
                      true,
                      {0, 0, 0, 0},
                      {0x02, 0x02, 0x84, 0x51, 0x00}},
        // Codes 4, 0, 6, 7 at three bits, then 8 and the end code 5 at four bits.
        ExactBytesRow{"RunLengthOfTenPixels",
                      Kind::RunLength,
                      2,
                      10,
                      1,
                      true,
                      Repeat(0, 10),
                      {0x02, 0x03, 0x84, 0x8F, 0x05, 0x00}},
        // No pixels, or a width or height of 0: the end code alone.
        ExactBytesRow{"NoPixelBuffer", Kind::Dictionary, 2, 3, 3, false, {}, {0x02, 0x01, 0x05, 0x00}},
        ExactBytesRow{"ZeroWidth", Kind::Dictionary, 2, 0, 3, true, {1}, {0x02, 0x01, 0x05, 0x00}},
        ExactBytesRow{"ZeroHeight", Kind::RunLength, 2, 3, 0, true, {1}, {0x02, 0x01, 0x05, 0x00}},
        // End code 257 at nine bits.
        ExactBytesRow{
            "NoPixelsCodeSizeEight", Kind::RunLength, 8, 0, 0, false, {}, {0x08, 0x02, 0x01, 0x01, 0x00}}),
    [](const ::testing::TestParamInfo<ExactBytesRow>& info) { return info.param.name; });

// ---- Code sequences ----

struct CodesRow {
  const char* name;
  Kind kind;
  int codeSize;
  Bytes pixels;
  std::vector<int> codes;
};

class CodeSequence : public ::testing::TestWithParam<CodesRow> {};

TEST_P(CodeSequence, IsWrittenAndDecodesToThePixels) {
  const CodesRow& row = GetParam();
  const Bytes data = EncodeRow(row.kind, row.codeSize, row.pixels);
  EXPECT_EQ(Codes(data), row.codes);
  EXPECT_EQ(Decode(data, static_cast<int>(row.pixels.size()), 1, false), row.pixels);
}

Bytes Join(std::initializer_list<Bytes> parts) { return Cat(parts); }

Bytes Alternating(std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(i % 2);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Dictionary, CodeSequence,
    ::testing::Values(CodesRow{"RunOfFour", Kind::Dictionary, 2, {0, 0, 0, 0}, {4, 0, 6, 0, 5}},
                      // 0 1, then 1 0, then the string 0 1 twice.
                      CodesRow{
                          "AlternatingPair", Kind::Dictionary, 2, {0, 1, 0, 1, 0, 1}, {4, 0, 1, 6, 6, 5}},
                      CodesRow{"DistinctPixels", Kind::Dictionary, 3, {7, 3, 5, 1}, {8, 7, 3, 5, 1, 9}}),
    [](const ::testing::TestParamInfo<CodesRow>& info) { return info.param.name; });

// Each row takes one path of the run-length encoder (code size 2: clear 4, end 5, run codes from 6; the
// clear limit outside runs is 9 codes).
INSTANTIATE_TEST_SUITE_P(
    RunLength, CodeSequence,
    ::testing::Values(
        CodesRow{"SinglePixelIsItsOwnCode", Kind::RunLength, 2, {2}, {4, 2, 5}},
        // After a clear: runs of 1, 2, 3, 4 pixels.
        CodesRow{"RunFromScratchRisingRuns", Kind::RunLength, 2, Repeat(0, 10), {4, 0, 6, 7, 8, 5}},
        // 1 + 2, then 2 pixels more than the table holds a longer run for: the run code of 2.
        CodesRow{"RunFromScratchShortLastRun", Kind::RunLength, 2, Repeat(0, 5), {4, 0, 6, 6, 5}},
        // 1, then 1 pixel left: the pixel itself.
        CodesRow{"RunFromScratchLastRunOfOne", Kind::RunLength, 2, Repeat(0, 2), {4, 0, 0, 5}},
        // The table holds runs of 0 up to 4 pixels: 8 pixels are two codes of the run of 4.
        CodesRow{"RunWithTableWholeRuns",
                 Kind::RunLength,
                 2,
                 Join({Repeat(0, 10), {1}, Repeat(0, 8)}),
                 {4, 0, 6, 7, 8, 1, 8, 8, 5}},
        CodesRow{"RunWithTableRemainderOfOne",
                 Kind::RunLength,
                 2,
                 Join({Repeat(0, 10), {1}, Repeat(0, 9)}),
                 {4, 0, 6, 7, 8, 1, 8, 8, 0, 5}},
        CodesRow{"RunWithTableRemainder",
                 Kind::RunLength,
                 2,
                 Join({Repeat(0, 10), {1}, Repeat(0, 11)}),
                 {4, 0, 6, 7, 8, 1, 8, 8, 7, 5}},
        // The table holds runs of 0 up to 2 pixels; 100 pixels take 14 codes after a clear instead of 50,
        // and the 15 codes since that clear pass the clear limit, so a clear follows the run.
        CodesRow{"RunWithTableCheaperAfterClear",
                 Kind::RunLength,
                 2,
                 Join({Repeat(0, 2), {1}, Repeat(0, 100)}),
                 {4, 0, 0, 1, 4, 0, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 13, 4, 5}},
        // The table holds runs of another pixel: 3 pixels are written one by one.
        CodesRow{"RunByRepeats",
                 Kind::RunLength,
                 2,
                 Join({Repeat(0, 10), Repeat(1, 3)}),
                 {4, 0, 6, 7, 8, 1, 1, 1, 5}},
        // 6 pixels of another pixel: a clear and runs of 1, 2, 3 cost less than six codes.
        CodesRow{"RunByRepeatsClearsForLongerRun",
                 Kind::RunLength,
                 2,
                 Join({Repeat(0, 10), Repeat(1, 6)}),
                 {4, 0, 6, 7, 8, 4, 1, 6, 7, 5}},
        // Single pixels: a clear after every 9 codes.
        CodesRow{"ClearLimitOfSinglePixels", Kind::RunLength, 2, Alternating(20), {4, 0, 1, 0, 1, 0, 1, 0,
                                                                                   1, 0, 4, 1, 0, 1, 0, 1,
                                                                                   0, 1, 0, 1, 4, 0, 1, 5}}),
    [](const ::testing::TestParamInfo<CodesRow>& info) { return info.param.name; });

TEST(RunLengthEncoder, SinglePixelsOfCodeSizeEightKeepNineBitCodes) {
  // The clear limit (254 codes) comes before the width would grow (255 codes).
  Bytes pixels(600);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 3);
  const Bytes data = EncodeRow(Kind::RunLength, 8, pixels);
  const std::vector<int> codes = Codes(data);
  std::vector<int> expected;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (i % 254 == 0) expected.push_back(256);
    expected.push_back(pixels[i]);
  }
  expected.push_back(257);
  EXPECT_EQ(codes, expected);
  // All codes at 9 bits: 604 codes after the code size byte.
  EXPECT_EQ(CodeBytes(data).size(), (expected.size() * 9 + 7) / 8);
}

TEST(RunLengthEncoder, OneColorBecomesRisingRunCodesRestartedByClears) {
  // More pixels than one sequence of 4089 rising runs covers (8,362,005).
  const int width = 3000, height = 3000;
  const Bytes pixels = Repeat(3, static_cast<std::size_t>(width) * height);
  const Bytes data = Encode(Kind::RunLength, 2, width, height, false, &pixels, 4);
  const std::vector<int> codes = Codes(data);
  // The codes between clear codes.
  std::vector<std::vector<int>> sequences;
  for (std::size_t i = 0; i + 1 < codes.size(); ++i) {
    if (codes[i] == 4)
      sequences.emplace_back();
    else
      sequences.back().push_back(codes[i]);
  }
  ASSERT_GE(sequences.size(), 3u);
  // Each: the pixel, then the run codes 6, 7, 8, ... of 2, 3, 4, ... pixels, up to the clear limit: the
  // whole run code range the first time; after a clear code inside the run the clear limit is the one
  // of single pixels again (9 codes). The last sequence may end with a shorter run.
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    const std::vector<int>& sequence = sequences[s];
    ASSERT_FALSE(sequence.empty());
    EXPECT_EQ(sequence[0], 3);
    const std::size_t full = s == 0 ? 4089 : 9;
    if (s + 1 < sequences.size()) {
      EXPECT_EQ(sequence.size(), full) << "sequence " << s;
    }
    for (std::size_t j = 1; j + 1 < sequence.size(); ++j) ASSERT_EQ(sequence[j], static_cast<int>(5 + j));
  }
  EXPECT_EQ(Decode(data, width, height, false), pixels);
}

// ---- Interlace order ----

// Walks the frame as the encoders do and notes the row of every pixel.
class RowRecorder : public TGIFEncoder {
 public:
  void EncodeImage() override {
    do rows.push_back(static_cast<int>((currentPixel_ - pixels_) / frameWidth_));
    while (NextPixel());
  }
  std::vector<int> rows;
};

struct InterlaceRow {
  const char* name;
  int height;
  std::vector<int> rows;
};

class InterlaceOrder : public ::testing::TestWithParam<InterlaceRow> {};

TEST_P(InterlaceOrder, VisitsTheRowsInThePassesOrder) {
  const InterlaceRow& row = GetParam();
  const int width = 2;
  const Bytes pixels(static_cast<std::size_t>(width * row.height));
  RowRecorder recorder;
  TMemoryStream stream;
  recorder.EncodePixels(stream, 2, width, row.height, true, pixels.data(), 4);
  std::vector<int> expected;
  for (int r : row.rows) expected.insert(expected.end(), width, r);
  EXPECT_EQ(recorder.rows, expected);

  // Both encoders write the rows in that order: a frame whose rows are distinct pixels (one per row)
  // comes out as exactly those pixels.
  Bytes oneColumn(static_cast<std::size_t>(row.height));
  for (int r = 0; r < row.height; ++r) oneColumn[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(r);
  for (Kind kind : {Kind::Dictionary, Kind::RunLength}) {
    const Bytes data = Encode(kind, 5, 1, row.height, true, &oneColumn, 32);
    std::vector<int> codes = Codes(data);
    std::vector<int> expectedCodes{32};
    expectedCodes.insert(expectedCodes.end(), row.rows.begin(), row.rows.end());
    expectedCodes.push_back(33);
    EXPECT_EQ(codes, expectedCodes);
    EXPECT_EQ(Decode(data, 1, row.height, true), oneColumn);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Heights, InterlaceOrder,
    ::testing::Values(InterlaceRow{"OneRow", 1, {0}}, InterlaceRow{"TwoRows", 2, {0, 1}},
                      InterlaceRow{"ThreeRows", 3, {0, 2, 1}}, InterlaceRow{"FiveRows", 5, {0, 4, 2, 1, 3}},
                      InterlaceRow{"NineRows", 9, {0, 8, 4, 2, 6, 1, 3, 5, 7}},
                      InterlaceRow{
                          "SeventeenRows", 17, {0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}}),
    [](const ::testing::TestParamInfo<InterlaceRow>& info) { return info.param.name; });

// ---- Round trips through the reader ----

struct RoundTripRow {
  const char* name;
  int codeSize;
  int width, height;
  bool interlaced;
  std::function<Bytes(std::size_t)> pixels;
};

class EncoderRoundTrip : public ::testing::TestWithParam<std::tuple<RoundTripRow, Kind>> {};

TEST_P(EncoderRoundTrip, DecodesToThePixels) {
  const auto& [row, kind] = GetParam();
  const Bytes pixels = row.pixels(static_cast<std::size_t>(row.width) * row.height);
  const Bytes data =
      Encode(kind, row.codeSize, row.width, row.height, row.interlaced, &pixels, 1 << row.codeSize);
  EXPECT_EQ(Decode(data, row.width, row.height, row.interlaced), pixels);
}

Bytes Gradient(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i / 7) % 256);
  return out;
}

Bytes Stripes(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i / 1000) % 2 ? 5 : (i % 3));
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, EncoderRoundTrip,
    ::testing::Combine(::testing::Values(RoundTripRow{"NoiseOf256Colors", 8, 300, 200, false,
                                                      [](std::size_t n) { return NoisyPixels(n, 256); }},
                                         RoundTripRow{"NoiseOf4ColorsInterlaced", 2, 97, 61, true,
                                                      [](std::size_t n) { return NoisyPixels(n, 4); }},
                                         RoundTripRow{"NoiseOf2Colors", 2, 640, 480, false,
                                                      [](std::size_t n) { return NoisyPixels(n, 2); }},
                                         RoundTripRow{"GradientRuns", 8, 512, 512, false, Gradient},
                                         RoundTripRow{"StripesOfRunsAndNoise", 3, 1000, 100, true, Stripes},
                                         RoundTripRow{"OneLongRun", 4, 4000, 500, false,
                                                      [](std::size_t n) { return Repeat(9, n); }},
                                         RoundTripRow{"OneColumn", 8, 1, 3000, true, Gradient}),
                       ::testing::Values(Kind::Dictionary, Kind::RunLength)),
    [](const ::testing::TestParamInfo<std::tuple<RoundTripRow, Kind>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Kind::Dictionary ? "_Dictionary" : "_RunLength");
    });

// ---- The dictionary's full table ----

// The decoder's next free code when each clear code (after the first) arrives.
std::vector<int> NextFreeCodeAtClears(int codeSize, const std::vector<int>& codes) {
  const int clear = 1 << codeSize;
  std::vector<int> at;
  int next = clear + 2;
  bool afterClear = true;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const int code = codes[i];
    if (code == clear) {
      if (i > 0) at.push_back(next);
      next = clear + 2;
      afterClear = true;
    } else if (code != clear + 1) {
      if (!afterClear && next <= 4095) ++next;
      afterClear = false;
    }
  }
  return at;
}

TEST(DictionaryEncoder, ClearsWhenTheNextFreeCodeWouldBe4095) {
  const Bytes pixels = NoisyPixels(200000, 256);
  const Bytes data = Encode(Kind::Dictionary, 8, 1000, 200, false, &pixels, 256);
  const std::vector<int> codes = Codes(data);
  for (int code : codes) EXPECT_LT(code, 4095);
  const std::vector<int> at = NextFreeCodeAtClears(8, codes);
  ASSERT_GE(at.size(), 3u);
  // Every clear comes when the decoder has entered code 4094 and would enter 4095 next.
  for (int next : at) EXPECT_EQ(next, 4095);
  EXPECT_EQ(Decode(data, 1000, 200, false), pixels);
}

TEST(DictionaryEncoder, AKeyThatFindsNoSlotWithinTheProbeLimitIsAnsweredWithAClearCode) {
  const Bytes pixels = NoisyPixels(100000, 256);
  const Bytes usual = Encode(Kind::Dictionary, 8, 1000, 100, false, &pixels, 256);
  const Bytes bounded = Encode(Kind::Dictionary, 8, 1000, 100, false, &pixels, 256, 1);
  // With one probe the table refuses every key whose slot is taken: clears come earlier.
  const std::vector<int> at = NextFreeCodeAtClears(8, Codes(bounded));
  ASSERT_FALSE(at.empty());
  EXPECT_LT(*std::min_element(at.begin(), at.end()), 4095);
  EXPECT_GT(at.size(), NextFreeCodeAtClears(8, Codes(usual)).size());
  EXPECT_EQ(Decode(bounded, 1000, 100, false), pixels);
  // The probe limit that visits every reachable slot changes nothing.
  EXPECT_EQ(Encode(Kind::Dictionary, 8, 1000, 100, false, &pixels, 256, THashTable::kProbeLimit), usual);
}

// ---- The hash table ----

struct HashRow {
  const char* name;
  std::uint32_t key;
  std::int32_t hash;
};

class HashOf : public ::testing::TestWithParam<HashRow> {};
TEST_P(HashOf, IsKeyXorKeyShiftedRightByFourModulo8009) {
  EXPECT_EQ(THashTable::HashOf(GetParam().key), GetParam().hash);
}
INSTANTIATE_TEST_SUITE_P(Keys, HashOf,
                         ::testing::Values(HashRow{"Zero", 0, 0}, HashRow{"Sixteen", 16, 17},
                                           // 0x12345 ^ 0x1234 = 0x13171 = 78193; 78193 mod 8009 = 6112
                                           HashRow{"Mixed", 0x12345, 6112},
                                           // 1048319 ^ 65519 = 983312; 983312 mod 8009 = 6214
                                           HashRow{"LargestKey", 4094u * 256 + 255, 6214}),
                         [](const ::testing::TestParamInfo<HashRow>& info) { return info.param.name; });

struct ProbeRow {
  const char* name;
  std::int32_t slot;
  std::int32_t next;
};

class NextProbe : public ::testing::TestWithParam<ProbeRow> {};
TEST_P(NextProbe, DoublesModulo8009) { EXPECT_EQ(THashTable::NextProbe(GetParam().slot), GetParam().next); }
INSTANTIATE_TEST_SUITE_P(Slots, NextProbe,
                         ::testing::Values(ProbeRow{"ZeroGoesTo8008", 0, 8008}, ProbeRow{"One", 1, 2},
                                           ProbeRow{"BelowHalf", 4004, 8008}, ProbeRow{"AboveHalf", 4005, 1},
                                           ProbeRow{"Last", 8008, 8007}),
                         [](const ::testing::TestParamInfo<ProbeRow>& info) { return info.param.name; });

TEST(HashTable, FindsWhatWasAddedAndForgetsItWhenEmptied) {
  for (const int keys : {10, 3000}) {  // emptied slot by slot, and by filling the block
    THashTable table;
    // Keys of 20 bits at most, spread over the table.
    auto key = [](int i) { return static_cast<std::uint32_t>(i * 331 + 3); };
    for (int i = 0; i < keys; ++i) EXPECT_TRUE(table.AddCode(key(i), i % 4096));
    for (int i = 0; i < keys; ++i) EXPECT_EQ(table.FindCode(key(i)), i % 4096);
    EXPECT_EQ(table.FindCode(5), -1);
    table.EmptyAll();
    for (int i = 0; i < keys; ++i) EXPECT_EQ(table.FindCode(key(i)), -1);
  }
  // A table made after one that was freed is empty too.
  THashTable again;
  EXPECT_EQ(again.FindCode(3), -1);
}

TEST(HashTable, SearchesEndWhenTheWholeCycleOfAKeyIsFull) {
  // The cycle of slot 1: the slots 2^k mod 8009, 4004 of them.
  std::set<std::int32_t> cycle;
  for (std::int32_t h = 1; cycle.insert(h).second;) h = THashTable::NextProbe(h);
  ASSERT_EQ(cycle.size(), 4004u);
  THashTable table;
  std::uint32_t key = 0;
  for (std::size_t added = 0; added < cycle.size(); ++key)
    if (cycle.count(THashTable::HashOf(key))) {
      ASSERT_TRUE(table.AddCode(key, static_cast<std::int32_t>(added % 4096)));
      ++added;
    }
  while (!cycle.count(THashTable::HashOf(key))) ++key;
  EXPECT_EQ(table.FindCode(key), -1);
  EXPECT_FALSE(table.AddCode(key, 1));
  // Keys of the other cycle still find room.
  std::uint32_t other = 0;
  while (cycle.count(THashTable::HashOf(other)) || THashTable::HashOf(other) == 0) ++other;
  EXPECT_TRUE(table.AddCode(other, 7));
  EXPECT_EQ(table.FindCode(other), 7);
}

// ---- The run-length encoder's arithmetic ----

TEST(RunLengthEncoder, IntSqrtIsTheFloorOfTheSquareRoot) {
  for (std::int64_t x = 0; x < 20000; ++x)
    ASSERT_EQ(TRLEEncoder::IntSqrt(x),
              static_cast<std::int64_t>(std::floor(std::sqrt(static_cast<double>(x)))))
        << x;
  EXPECT_EQ(TRLEEncoder::IntSqrt(1000000), 1000);
  EXPECT_EQ(TRLEEncoder::IntSqrt(2147483647), 46340);
}

struct RunCodeRow {
  const char* name;
  std::int64_t count, limit, codes;
};

class RunCodeCount : public ::testing::TestWithParam<RunCodeRow> {};
TEST_P(RunCodeCount, CountsTheCodesOfRisingRuns) {
  EXPECT_EQ(TRLEEncoder::RunCodeCount(GetParam().count, GetParam().limit), GetParam().codes);
}
INSTANTIATE_TEST_SUITE_P(
    Runs, RunCodeCount,
    ::testing::Values(RunCodeRow{"Nothing", 0, 4089, 0}, RunCodeRow{"One", 1, 4089, 1},
                      RunCodeRow{"TwoTakeTwo", 2, 4089, 2}, RunCodeRow{"ThreeTakeTwo", 3, 4089, 2},
                      RunCodeRow{"FourTakeThree", 4, 4089, 3}, RunCodeRow{"SixTakeThree", 6, 4089, 3},
                      RunCodeRow{"SevenTakeFour", 7, 4089, 4},
                      RunCodeRow{"HundredTakeFourteen", 100, 4089, 14},
                      // With sequences of 3 codes (6 pixels each) the runs start over.
                      RunCodeRow{"OneSequence", 6, 3, 3}, RunCodeRow{"SequenceAndOne", 7, 3, 4},
                      RunCodeRow{"TwoSequences", 12, 3, 6}, RunCodeRow{"TwoSequencesAndFour", 16, 3, 9},
                      RunCodeRow{"LongRun", 100000000, 4089, 11 * 4089 + 4004}),
    [](const ::testing::TestParamInfo<RunCodeRow>& info) { return info.param.name; });

// ---- Colors ----

struct ColorRow {
  const char* name;
  Kind kind;
  Bytes pixels;
  int colorCount;
  Bytes written;  // what stays in the stream
};

class ColorNotInTable : public ::testing::TestWithParam<ColorRow> {};

TEST_P(ColorNotInTable, IsRaisedAtTheFirstSuchPixelKeepingWhatWasWritten) {
  const ColorRow& row = GetParam();
  TMemoryStream stream;
  try {
    if (row.kind == Kind::Dictionary) {
      TLZWEncoder encoder;
      encoder.EncodePixels(stream, 2, static_cast<int>(row.pixels.size()), 1, false, row.pixels.data(),
                           row.colorCount);
    } else {
      TRLEEncoder encoder;
      encoder.EncodePixels(stream, 2, static_cast<int>(row.pixels.size()), 1, false, row.pixels.data(),
                           row.colorCount);
    }
    FAIL() << "no error";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), gifmsg::ColorNotInTable);
  }
  EXPECT_EQ(Bytes(stream.Bytes().begin(), stream.Bytes().end()), row.written);
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, ColorNotInTable,
    ::testing::Values(
        // The clear code's 3 bits make no whole byte: only the code size byte is written.
        ColorRow{"FirstPixelDictionary", Kind::Dictionary, {4}, 4, {0x02}},
        ColorRow{"FirstPixelRunLength", Kind::RunLength, {4}, 4, {0x02}},
        ColorRow{"EqualToTheColorCount", Kind::Dictionary, {0, 3, 4}, 4, {0x02}},
        // Codes 4, 0, 1 (3 bits each) are out before pixel 2 of a two-color frame: one whole byte (0x44)
        // in a sub-block, and no terminator.
        ColorRow{"AfterSomeCodesDictionary",
                 Kind::Dictionary,
                 {0, 1, 0, 2},
                 2,
                 {0x02, 0x01, 0x04 | (0 << 3) | (1 << 6)}},
        // Codes 4, 0, 1: the runs before pixel 2 are written, the run it ends is not.
        ColorRow{"AfterSomeCodesRunLength", Kind::RunLength, {0, 1, 0, 0, 2}, 2, {0x02, 0x01, 0x44}}),
    [](const ::testing::TestParamInfo<ColorRow>& info) { return info.param.name; });

TEST(Encoders, AFrameWithoutColorsTakesOnlyPixelZero) {
  const Bytes zeros = {0, 0, 0}, one = {0, 1};
  for (Kind kind : {Kind::Dictionary, Kind::RunLength}) {
    const Bytes data = Encode(kind, 0, 3, 1, false, &zeros, 1);
    EXPECT_EQ(data[0], 2);
    EXPECT_EQ(Decode(data, 3, 1, false), zeros);
    EXPECT_THROW(Encode(kind, 0, 2, 1, false, &one, 1), EInvalidGraphic);
  }
}

TEST(Encoders, CodeSizesUpTo11AreWrittenAndLargerOnesRefused) {
  const Bytes pixels = NoisyPixels(5000, 256);
  for (Kind kind : {Kind::Dictionary, Kind::RunLength}) {
    const Bytes data = Encode(kind, 11, 100, 50, false, &pixels, 256);
    EXPECT_EQ(data[0], 11);
    EXPECT_EQ(Decode(data, 100, 50, false), pixels);
    try {
      Encode(kind, 12, 100, 50, false, &pixels, 256);
      ADD_FAILURE() << "code size 12 written";
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), gifmsg::UnsupportedCodeSize);
    }
  }
}

// ---- TGIFWriter ----

struct SubBlockRow {
  const char* name;
  std::vector<std::size_t> writes;  // sizes of the successive writes
  std::vector<std::size_t> blocks;  // the sub-block lengths that reach the target
};

class WriterSubBlocks : public ::testing::TestWithParam<SubBlockRow> {};

TEST_P(WriterSubBlocks, AreFullUpToTheLast) {
  TMemoryStream target;
  Bytes all;
  {
    TGIFWriter writer(target);
    std::uint8_t next = 1;
    for (std::size_t n : GetParam().writes) {
      Bytes chunk(n);
      for (std::uint8_t& b : chunk) b = next++;
      all.insert(all.end(), chunk.begin(), chunk.end());
      if (n == 1)
        writer.WriteByte(chunk[0]);
      else
        EXPECT_EQ(writer.Write(chunk.data(), static_cast<std::int64_t>(n)), static_cast<std::int64_t>(n));
    }
    writer.Close();
  }
  Bytes expected;
  std::size_t at = 0;
  for (std::size_t n : GetParam().blocks) {
    expected.push_back(static_cast<std::uint8_t>(n));
    expected.insert(expected.end(), all.begin() + static_cast<std::ptrdiff_t>(at),
                    all.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  EXPECT_EQ(Bytes(target.Bytes().begin(), target.Bytes().end()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WriterSubBlocks,
    ::testing::Values(SubBlockRow{"SixHundredBytes", {600}, {255, 255, 90}},
                      SubBlockRow{"ExactlyTwoBlocks", {510}, {255, 255}}, SubBlockRow{"Nothing", {}, {}},
                      SubBlockRow{"ByteByByte", std::vector<std::size_t>(300, 1), {255, 45}},
                      SubBlockRow{"PiecesAcrossABlock", {200, 100, 1, 300}, {255, 255, 91}}),
    [](const ::testing::TestParamInfo<SubBlockRow>& info) { return info.param.name; });

TEST(GIFWriter, ItsDestructorWritesTheLastSubBlock) {
  TMemoryStream target;
  {
    TGIFWriter writer(target);
    writer.WriteByte(7);
  }
  EXPECT_EQ(Bytes(target.Bytes().begin(), target.Bytes().end()), (Bytes{1, 7}));
}

TEST(GIFWriter, RefusesToReadOrSeek) {
  TMemoryStream target;
  TGIFWriter writer(target);
  std::uint8_t b = 0;
  auto refused = [](auto operation) {
    try {
      operation();
    } catch (const EInvalidGraphic&) {
      return std::string("the codec's error");
    } catch (const Exception& e) {
      return std::string(e.what());
    }
    return std::string("nothing raised");
  };
  EXPECT_EQ(refused([&] { writer.Read(&b, 1); }), gifmsg::InvalidStreamOperation);
  EXPECT_EQ(refused([&] { writer.Seek(0, TSeekOrigin::soBeginning); }), gifmsg::InvalidStreamOperation);
  EXPECT_EQ(refused([&] { writer.GetPosition(); }), gifmsg::InvalidStreamOperation);
  EXPECT_EQ(refused([&] { writer.GetSize(); }), gifmsg::InvalidStreamOperation);
  TGIFStream bare(target);
  EXPECT_EQ(refused([&] { bare.Write(&b, 1); }), gifmsg::InvalidStreamOperation);
}

// A target that takes its first byte and no more.
class FullStream : public TMemoryStream {
 public:
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (GetSize() > 0) return 0;
    return TMemoryStream::Write(buffer, std::min<std::int64_t>(count, 1));
  }
};

TEST(Encoders, ErrorsOfTheTargetPassThrough) {
  const Bytes pixels = NoisyPixels(1000, 4);
  for (Kind kind : {Kind::Dictionary, Kind::RunLength}) {
    FullStream full;  // takes the code size byte; the first sub-block fails
    if (kind == Kind::Dictionary) {
      TLZWEncoder encoder;
      EXPECT_THROW(encoder.EncodePixels(full, 2, 1000, 1, false, pixels.data(), 4), EWriteError);
    } else {
      TRLEEncoder encoder;
      EXPECT_THROW(encoder.EncodePixels(full, 2, 1000, 1, false, pixels.data(), 4), EWriteError);
    }
    EXPECT_EQ(full.GetSize(), 1);
  }
}

// ---- The smallest image data ----

// Pixels of one kind of frame: each must decode back exactly, with our reader and with giflib, at code
// sizes from 2 to 8, whichever restart rule and match choice wins.
struct SmallestDataCase {
  const char* name;
  int codeSize;
  Bytes (*pixels)();
};

Bytes Noise(int bits, std::size_t count) {
  Bytes out(count);
  std::uint32_t state = 12345;
  for (auto& p : out) {
    state = state * 1103515245u + 12345u;
    p = static_cast<std::uint8_t>((state >> 16) & ((1u << bits) - 1));
  }
  return out;
}

const SmallestDataCase kSmallestData[] = {
    {"OnePixel", 2, [] { return Bytes{1}; }},
    {"OneColorRun", 2, [] { return Bytes(100000, 3); }},
    // The table fills many times over: with and without clear codes after it is full.
    {"NoiseOf256Colors", 8, [] { return Noise(8, 200000); }},
    {"NoiseOf4Colors", 2, [] { return Noise(2, 200000); }},
    // Noise that turns into runs: a full table stops paying and is better restarted.
    {"NoiseThenStripes", 5,
     [] {
       Bytes out = Noise(5, 60000);
       for (int i = 0; i < 60000; ++i) out.push_back(static_cast<std::uint8_t>((i / 37) % 32));
       return out;
     }},
    {"RepeatedPattern", 3,
     [] {
       Bytes out;
       for (std::int64_t i = 0; i < 50000; ++i) out.push_back(static_cast<std::uint8_t>((i * i / 7) % 8));
       return out;
     }},
};

class SmallestImageData : public ::testing::TestWithParam<SmallestDataCase> {};

TEST_P(SmallestImageData, DecodesToThePixelsWithUsAndGiflib) {
  const Bytes pixels = GetParam().pixels();
  const int codeSize = GetParam().codeSize;
  const std::vector<std::uint8_t> data = EncodeSmallestImageData(pixels.data(), pixels.size(), codeSize);
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.front(), codeSize);
  // A frame of width pixels x 1 row in a file with a table of 2^codeSize colors.
  const auto width = static_cast<std::uint16_t>(std::min<std::size_t>(pixels.size(), 1000));
  const auto height = static_cast<std::uint16_t>(pixels.size() / width);
  ASSERT_EQ(static_cast<std::size_t>(width) * height, pixels.size());
  const Bytes file = Cat({Header(width, height, static_cast<std::uint8_t>(0x80 | (codeSize - 1))),
                          ColorTable(1 << codeSize),
                          ImageDescriptor(0, 0, width, height),
                          data,
                          {0x3B}});
  TGIFImage image;
  std::vector<Warning> warnings;
  CollectWarnings(image, warnings);
  ASSERT_NO_THROW(Load(image, file));
  EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
  ASSERT_EQ(image.Images().Count(), 1);
  EXPECT_TRUE(FramePixels(*image.Images().Frame(0)) == pixels);
#ifdef PELVADO_HAVE_GIFLIB
  const auto peer = GiflibDecodeImages(file);
  ASSERT_TRUE(peer.has_value());
  ASSERT_EQ(peer->size(), 1u);
  EXPECT_TRUE(peer->front() == pixels);
#endif
}

// It is never longer than the dictionary encoder's data for the same pixels.
TEST_P(SmallestImageData, IsNoLongerThanTheDictionaryEncoders) {
  const Bytes pixels = GetParam().pixels();
  const int codeSize = GetParam().codeSize;
  const std::vector<std::uint8_t> data = EncodeSmallestImageData(pixels.data(), pixels.size(), codeSize);
  const Bytes classic =
      Encode(Kind::Dictionary, codeSize, static_cast<int>(pixels.size()), 1, false, &pixels, 1 << codeSize);
  EXPECT_LE(data.size(), classic.size());
}

INSTANTIATE_TEST_SUITE_P(Frames, SmallestImageData, ::testing::ValuesIn(kSmallestData),
                         testnames::NameBy([](const SmallestDataCase& c) { return c.name; }));

}  // namespace
