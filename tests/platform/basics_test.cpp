/*
 * Checks the arithmetic, color, rectangle and message helpers of the platform base and the gates
 * that refuse oversized pictures and GIFs. MulDiv runs over a table of cases, the rest are single
 * tests. The limit tests go through Refusal, which turns a refusal into its message, so they pin
 * both the boundary and the exact text.
 */
#include "platform/base/basics.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/base/limits.h"
#include "tests/support/test_names.h"

struct MulDivCase {
  std::int32_t a, b, c, expected;
};

class MulDivTest : public ::testing::TestWithParam<MulDivCase> {};

TEST_P(MulDivTest, RoundsHalvesAwayFromZero) {
  const auto& p = GetParam();
  EXPECT_EQ(MulDiv(p.a, p.b, p.c), p.expected) << p.a << "*" << p.b << "/" << p.c;
}

// Halves move away from zero: 50 * 75 / 100 is 37.5 and gives 38, the negative case -38. A zero
// divisor and a result beyond 32 bits both give -1, which is also an ordinary result, as for -1 *
// 1 / 2.
INSTANTIATE_TEST_SUITE_P(
    Table, MulDivTest,
    ::testing::Values(MulDivCase{10, 200, 100, 20}, MulDivCase{1, 1, 2, 1}, MulDivCase{-1, 1, 2, -1},
                      MulDivCase{1, -1, 2, -1}, MulDivCase{3, 1, 2, 2}, MulDivCase{1, 1, 3, 0},
                      MulDivCase{2, 1, 3, 1}, MulDivCase{-2, 1, 3, -1}, MulDivCase{5, 7, 0, -1},
                      MulDivCase{0, 7, 0, -1}, MulDivCase{0x40000000, 4, 2, -1},  // does not fit 32 bits
                      MulDivCase{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}, MulDivCase{50, 75, 100, 38},
                      MulDivCase{-50, 75, 100, -38}),
    testnames::NameBy([](const MulDivCase& c) {
      return std::to_string(c.a) + " times " + std::to_string(c.b) + " over " + std::to_string(c.c);
    }));

TEST(Basics, ColorChannelsAndRect) {
  const TColor c = RGB(1, 2, 3);
  EXPECT_EQ(c, 0x030201);
  EXPECT_EQ(GetRValue(c), 1);
  EXPECT_EQ(GetGValue(c), 2);
  EXPECT_EQ(GetBValue(c), 3);
  EXPECT_EQ(Rect(1, 2, 11, 22).Width(), 10);
  EXPECT_EQ(Bounds(1, 2, 10, 20), Rect(1, 2, 11, 22));
}

// The message of the check, empty when it passes.
template <typename Check>
std::string Refusal(Check check) {
  try {
    check();
  } catch (const EInvalidGraphic& e) {
    // Other exception types are not caught here and fail the calling test.
    return e.Message();
  }
  return "";
}

TEST(Limits, APictureMayHaveUpTo2To27PixelsAndIsRefusedWithItsSizeBeyond) {
  EXPECT_EQ(Refusal([] { CheckPixelAllocation(16384, 8192, 32); }), "");
  // One row more than 2^14 * 2^13 = 2^27 pixels is refused even at 8 bits, since pixels are
  // counted, not bytes.
  EXPECT_EQ(Refusal([] { CheckPixelAllocation(16384, 8193, 8); }), "画像が大きすぎます (16384 x 8193)");
  // A panorama: a long side is fine as long as the pixels stay within the limit.
  EXPECT_EQ(Refusal([] { CheckPixelAllocation(1 << 20, 128, 24); }), "");
  // Few pixels, but a side may not exceed 2^20.
  EXPECT_EQ(Refusal([] { CheckPixelAllocation((1 << 20) + 1, 1, 24); }), "画像が大きすぎます (1048577 x 1)");
}

TEST(Limits, DrawingAGifIsRefusedWhenItsScreenWouldTakeMoreThanTheDrawingLimit) {
  // 6688 x 6688 pixels at 12 bytes are just within 512 MiB; one pixel more a side is not.
  EXPECT_EQ(Refusal([] { CheckDrawingAllocation(6688, 6688); }), "");
  // 6689 * 6689 * 12 is 536912652 bytes, just over 512 MiB (536870912), and the message rounds up
  // to 513.
  EXPECT_EQ(Refusal([] { CheckDrawingAllocation(6689, 6689); }),
            "画像が大きすぎて描画できません (6689 x 6689、513 MiB 必要、上限 512 MiB)");
  EXPECT_EQ(Refusal([] { CheckDrawingAllocation(70000, 70000); }),
            "画像が大きすぎて描画できません (70000 x 70000、56077 MiB 必要、上限 512 MiB)");
}

TEST(Limits, AGifMayHoldBlocksUpToItsLimitsAndTheNextIsRefused) {
  EXPECT_EQ(Refusal([] { CheckGIFBlockCount(kMaxGIFFrames - 1, TGIFBlockKind::Frame); }), "");
  // The count is that of the blocks already held, so a full GIF is refused one more.
  EXPECT_EQ(Refusal([] { CheckGIFBlockCount(kMaxGIFFrames, TGIFBlockKind::Frame); }),
            "GIF のフレームが多すぎます (上限 131072 枚)");
  EXPECT_EQ(Refusal([] { CheckGIFBlockCount(kMaxGIFExtensions - 1, TGIFBlockKind::Extension); }), "");
  EXPECT_EQ(Refusal([] { CheckGIFBlockCount(kMaxGIFExtensions, TGIFBlockKind::Extension); }),
            "GIF の拡張ブロックが多すぎます (上限 65536 個)");
}

TEST(Basics, AllocationGateRefusesHostileSizes) {
  EXPECT_NO_THROW(CheckPixelAllocation(10000, 10000, 32));
  EXPECT_THROW(CheckPixelAllocation(65535, 65535, 32), EInvalidGraphic);
  EXPECT_THROW(CheckPixelAllocation(-1, 5, 8), EInvalidGraphic);
  // An overflowing product must throw, not wrap to a small size.
  EXPECT_THROW(CheckedMul(std::numeric_limits<std::size_t>::max(), 2), EInvalidGraphic);
}

TEST(Basics, MessageFormatting) {
  EXPECT_EQ(FormatMessage(msg::UnknownExtension, std::string("TXT")),
            "拡張子 .TXT の画像形式は処理できません");
}
