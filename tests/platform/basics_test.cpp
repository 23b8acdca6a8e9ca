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

TEST(Basics, AllocationGateRefusesHostileSizes) {
  EXPECT_NO_THROW(CheckPixelAllocation(10000, 10000, 32));
  EXPECT_THROW(CheckPixelAllocation(65535, 65535, 32), EInvalidGraphic);
  EXPECT_THROW(CheckPixelAllocation(-1, 5, 8), EInvalidGraphic);
  EXPECT_THROW(CheckedMul(std::numeric_limits<std::size_t>::max(), 2), EInvalidGraphic);
}

TEST(Basics, MessageFormatting) {
  EXPECT_EQ(FormatMessage(msg::UnknownExtension, std::string("TXT")),
            "拡張子 .TXT の画像形式は処理できません");
}
