// The shared reader of DIB headers under each reader's policy: which sizes it takes, how it reads a
// core header's height, and where it finds the bit-field masks of short headers.
#include "platform/graphics/dib_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/base/basics.h"
#include "tests/support/bytes.h"
#include "tests/support/test_names.h"

namespace {

using namespace testbytes;

// A core header of a 2-pixel-wide bitmap with the 16-bit height as stored.
Bytes Core(std::uint16_t height) { return Cat({LE32(12), LE16(2), LE16(height), LE16(1), LE16(24)}); }

// A header of size bytes of a 16-bit bit-field bitmap: the 40-byte part, then the words given (masks),
// then zeros up to size.
Bytes Fields(std::uint32_t size, std::initializer_list<std::uint32_t> words) {
  Bytes b = InfoHeader({.width = 2, .height = 2, .bpp = 16, .compression = kDibBitFields});
  for (std::uint32_t w : words) Put32(b, w);
  if (b.size() < size) b.resize(size, 0);
  Set32(b, 0, size);
  return b;
}

struct HeaderCase {
  std::string name;
  DibHeaderPolicy policy;
  Bytes bytes;
  bool taken;
  std::int64_t height = 0;
  std::uint32_t redMask = 0;
  std::size_t next = 0;  // where the color table starts
};
class DibHeaderPolicies : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(DibHeaderPolicies, TakeTheirSizesAndReadTheirFields) {
  const HeaderCase& c = GetParam();
  DibHeader h;
  if (!c.taken) {
    EXPECT_THROW(ReadDibHeader(c.bytes, 0, c.policy, h), EInvalidGraphic);
    return;
  }
  EXPECT_EQ(ReadDibHeader(c.bytes, 0, c.policy, h), c.next);
  EXPECT_EQ(h.height, c.height);
  EXPECT_EQ(h.redMask, c.redMask);
}

const Bytes kLongHeader = Fields(5000, {0xF800, 0x07E0, 0x001F});
// The first 36 bytes of an information header without bit fields.
Bytes Short36() {
  Bytes b = InfoHeader({.width = 2, .height = 2, .bpp = 24});
  b.resize(36);
  Set32(b, 0, 36);
  return b;
}
const Bytes k36ByteHeader = Short36();
// 44 bytes, then two words more: the masks at offset 40 are F800, 07E0, 001F; after the header they
// would be 07E0, 001F, 1111.
const Bytes k44ByteHeader = Fields(44, {0xF800, 0x07E0, 0x001F, 0x1111, 0x2222});

INSTANTIATE_TEST_SUITE_P(
    Readers, DibHeaderPolicies,
    // clang-format off
    ::testing::Values(
        HeaderCase{"FileCoreHeightIsUnsigned", kDibFileHeaders, Core(0xFFFE), true, 65534, 0, 12},
        HeaderCase{"IconCoreHeightIsUnsigned", kDibEmbeddedHeaders, Core(0xFFFE), true, 65534, 0, 12},
        HeaderCase{"MetafileCoreHeightIsSigned", kDibMetafileHeaders, Core(0xFFFE), true, -2, 0, 12},
        HeaderCase{"File36ByteHeaderIsOs2WithoutMasks", kDibFileHeaders, k36ByteHeader, true, 2, 0, 36},
        HeaderCase{"Icon36ByteHeaderIsTaken", kDibEmbeddedHeaders, k36ByteHeader, true, 2, 0, 36},
        HeaderCase{"Metafile36ByteHeaderIsRefused", kDibMetafileHeaders, k36ByteHeader, false},
        HeaderCase{"IconMasksFollowA44ByteHeader", kDibEmbeddedHeaders, k44ByteHeader, true, 2, 0x07E0, 56},
        HeaderCase{"MetafileMasksOfA44ByteHeaderAtOffset40", kDibMetafileHeaders, k44ByteHeader, true, 2, 0xF800, 52},
        HeaderCase{"FileHeaderOver4096BytesIsRefused", kDibFileHeaders, kLongHeader, false},
        HeaderCase{"MetafileHeaderOver4096BytesIsTaken", kDibMetafileHeaders, kLongHeader, true, 2, 0xF800, 5000}),
    // clang-format on
    testnames::ByName());

}  // namespace
