// The image data of pixels that may each be written as either of two values: it decodes, with our
// reader and with giflib, to one of the two values at every pixel, and to exactly the values it
// reports as chosen; where every pixel may take one value, the coder follows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gif/gif_image.h"
#include "gif/lzw_encoder.h"
#include "gif_fixture.h"
#include "tests/support/test_names.h"

#ifdef PELVADO_HAVE_GIFLIB
#include "../support/giflib_memory.h"
#endif

using namespace giftest;

namespace {

Bytes Noise(int bits, std::size_t count, std::uint32_t seed) {
  Bytes out(count);
  for (auto& v : out) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>((seed >> 16) & ((1u << bits) - 1));
  }
  return out;
}

struct ChoiceCase {
  const char* name;
  int codeSize;
  std::size_t count;
  // The first value and the alternative of pixel i of count.
  void (*make)(Bytes& first, Bytes& alternative, std::size_t count);
};

template <class Row>
requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const ChoiceCase kChoices[] = {
    // A frame where every other pixel shows already: transparent (0) or its color.
    {"HalfTheNoiseMayBeTransparent", 8, 60000,
     [](Bytes& first, Bytes& alternative, std::size_t count) {
       first = Noise(8, count, 7);
       alternative = first;
       for (std::size_t i = 0; i < count; i += 2) first[i] = 0;
     }},
    // Runs of pixels that may be either of two colors between fixed ones: the entry a code makes for
    // the string before it is the string it takes next.
    {"RunsOfEitherBetweenFixedPixels", 3, 50000,
     [](Bytes& first, Bytes& alternative, std::size_t count) {
       first.assign(count, 0);
       alternative.assign(count, 0);
       for (std::size_t i = 0; i < count; ++i) {
         const bool fixed = (i * i / 13) % 29 == 0;
         first[i] =
             fixed ? static_cast<std::uint8_t>(1 + i % 7) : static_cast<std::uint8_t>(i % 3 == 0 ? 5 : 2);
         alternative[i] = fixed ? first[i] : 2;
       }
     }},
    // Enough noise that the table fills many times over: clear codes, restarts and full tables.
    {"NoiseOfFourColorsWithChoices", 2, 200000,
     [](Bytes& first, Bytes& alternative, std::size_t count) {
       first = Noise(2, count, 3);
       alternative = Noise(2, count, 11);
     }},
};

// The pixels our reader and giflib (when built with it) decode from the image data of one frame of
// width x height in a file with a table of 2^codeSize colors; a reader that refuses it adds nothing.
std::vector<Bytes> DecodedByEveryReader(const std::vector<std::uint8_t>& data, int codeSize,
                                        std::uint16_t width, std::uint16_t height) {
  const Bytes file = Cat({Header(width, height, static_cast<std::uint8_t>(0x80 | (codeSize - 1))),
                          ColorTable(1 << codeSize),
                          ImageDescriptor(0, 0, width, height),
                          data,
                          {0x3B}});
  std::vector<Bytes> decoded;
  TGIFImage image;
  try {
    Load(image, file);
    if (image.Images().Count() == 1) decoded.push_back(FramePixels(*image.Images().Frame(0)));
  } catch (const Exception&) {
  }
#ifdef PELVADO_HAVE_GIFLIB
  if (const auto peer = GiflibDecodeImages(file); peer && peer->size() == 1) decoded.push_back(peer->front());
#endif
  return decoded;
}

#ifdef PELVADO_HAVE_GIFLIB
constexpr std::size_t kReaders = 2;
#else
constexpr std::size_t kReaders = 1;
#endif

class ImageDataOfChoices : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ImageDataOfChoices, DecodesToTheChosenValuesWithUsAndGiflib) {
  Bytes first, alternative;
  GetParam().make(first, alternative, GetParam().count);
  const int codeSize = GetParam().codeSize;
  std::vector<std::uint8_t> chosen;
  const std::vector<std::uint8_t> data = EncodeSmallestImageDataOfChoices(
      first.data(), alternative.data(), first.size(), codeSize, true, &chosen);
  ASSERT_EQ(chosen.size(), first.size());
  for (std::size_t i = 0; i < chosen.size(); ++i)
    ASSERT_TRUE(chosen[i] == first[i] || chosen[i] == alternative[i]) << "pixel " << i;
  const std::uint16_t width = 1000;
  const auto height = static_cast<std::uint16_t>(first.size() / width);
  ASSERT_EQ(static_cast<std::size_t>(width) * height, first.size());
  const std::vector<Bytes> decoded = DecodedByEveryReader(data, codeSize, width, height);
  ASSERT_EQ(decoded.size(), kReaders);
  for (const Bytes& pixels : decoded) EXPECT_TRUE(pixels == chosen);
}

INSTANTIATE_TEST_SUITE_P(Frames, ImageDataOfChoices, ::testing::ValuesIn(kChoices),
                         testnames::NameBy([](const ChoiceCase& c) { return c.name; }));

// Noise where every pixel may also be 0 codes as the run of 0 it can be: a small part of the noise's
// data.
TEST(ImageDataOfChoicesRun, FollowsTheValueEveryPixelMayTake) {
  const Bytes noise = Noise(8, 100000, 5);
  const Bytes zeros(noise.size(), 0);
  const std::vector<std::uint8_t> either =
      EncodeSmallestImageDataOfChoices(noise.data(), zeros.data(), noise.size(), 8);
  const std::vector<std::uint8_t> fixed = EncodeSmallestImageData(noise.data(), noise.size(), 8);
  EXPECT_LT(either.size() * 20, fixed.size());
}

}  // namespace
