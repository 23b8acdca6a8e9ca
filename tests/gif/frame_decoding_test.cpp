// Loads that decode frames on several threads report exactly what a load on one thread does: the same
// warnings from the same senders in the same order, the same frames and pixels, the same error, also
// when a frame's decoding fails in the middle of the file or a warning handler ends the load.
#include "gif/frame_decoding.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../support/corpus.h"
#include "color/codec_exception.h"
#include "gif/gif_image.h"
#include "gif_fixture.h"
#include "tests/support/test_names.h"

using namespace giftest;

namespace {

// Runs fn with the calling thread bound to the first count processors it may use.
void OnProcessors(int count, const std::function<void()>& fn) {
  cpu_set_t original;
  CPU_ZERO(&original);
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
    if (CPU_ISSET(cpu, &original)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof chosen, &chosen), 0);
  fn();
  sched_setaffinity(0, sizeof original, &original);
}

// Everything a load reports and leaves, as text. throwAtWarning: the handler raises at that warning
// (counting from 1; 0: never).
std::string DescribeLoad(const Bytes& file, int throwAtWarning = 0) {
  TGIFImage image;
  std::ostringstream out;
  int warnings = 0;
  image.OnCodecWarning = [&](TObject* sender, std::uint8_t, const std::string& message) {
    const auto* persistent = dynamic_cast<const TPersistent*>(sender);
    out << "warning " << (persistent ? persistent->ClassName() : "?") << ": " << message << "\n";
    if (++warnings == throwAtWarning) throw EAbort("handler");
  };
  image.OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t percent, bool, const TRect&,
                         const std::string&) {
    out << "progress " << static_cast<int>(stage) << " " << int{percent} << "\n";
  };
  try {
    Load(image, file);
  } catch (const Exception& e) {
    out << "error: " << e.what() << "\n";
  }
  out << image.Images().Count() << " frames\n";
  for (std::int32_t i = 0; i < image.Images().Count(); ++i) {
    const TGIFFramePixels pixels = image.Images().Frame(i)->ReadPixels();
    out << "frame " << i << ": " << std::string(pixels.data(), pixels.data() + pixels.size()) << "\n";
  }
  return out.str();
}

// Returns what the load on one thread showed.
std::string ExpectSameOnOneAndFourProcessors(const Bytes& file, const std::string& what,
                                             int throwAtWarning = 0) {
  std::string one, four;
  OnProcessors(1, [&] {
    ASSERT_EQ(TGIFFrameDecoding::UsableProcessors(), 1u);
    one = DescribeLoad(file, throwAtWarning);
  });
  OnProcessors(4, [&] {
    ASSERT_GT(TGIFFrameDecoding::UsableProcessors(), 1u) << "the machine needs more than one processor";
    four = DescribeLoad(file, throwAtWarning);
  });
  EXPECT_EQ(four, one) << what;
  return one;
}

// A frame of 256 x 256 pixels (decoded on a worker: large enough to be worth it).
constexpr std::uint16_t kSide = 256;
Bytes Frame(std::uint16_t left, const Bytes& imageData) {
  return Cat({GraphicControl(0x04, 4, 0), ImageDescriptor(left, 0, kSide, kSide), imageData});
}
Bytes GoodFrame(std::uint8_t color) {
  return Frame(0, EncodedImage(2, Bytes(std::size_t{kSide} * kSide, color)));
}
// Codes that run out before the frame is full, without an end code.
Bytes UnderrunFrame() { return Frame(0, ImageData(2, {4, 1, 2, 3})); }
Bytes CircularFrame() { return Frame(0, ImageData(2, {4, 1, 2, 3, 9, 8, 9, 5})); }
// A frame of 0 x 0 takes the screen's size, with a warning.
Bytes ZeroSizeFrame() { return Cat({ImageDescriptor(0, 0, 0, 0), EncodedImage(2, Bytes(1000, 2))}); }

Bytes File(std::initializer_list<Bytes> frames, bool trailer = true) {
  Bytes out = Cat({Header(2 * kSide, kSide, 0x81), ColorTable(4)});
  for (const Bytes& f : frames) out = Cat({out, f});
  if (trailer) out.push_back(0x3B);
  return out;
}

struct ParallelCase {
  const char* name;
  Bytes file;
  int throwAtWarning;
  const char* shows;  // a line of what the load reports
};

class ParallelLoading : public ::testing::TestWithParam<ParallelCase> {};

TEST_P(ParallelLoading, ReportsAndKeepsWhatOneThreadDoes) {
  const std::string shown =
      ExpectSameOnOneAndFourProcessors(GetParam().file, GetParam().name, GetParam().throwAtWarning);
  EXPECT_NE(shown.find(GetParam().shows), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParallelLoading,
    ::testing::Values(
        ParallelCase{"DamagedFramesAmongGoodOnesWarnInFileOrder",
                     File({GoodFrame(1), UnderrunFrame(), ZeroSizeFrame(), GoodFrame(2), UnderrunFrame(),
                           GoodFrame(3), ZeroSizeFrame(), GoodFrame(1)}),
                     0, "warning TGIFSubImage: Decoder bit buffer under-run\nprogress"},
        ParallelCase{"ACircularEntryInTheFifthFrameEndsTheLoadThere",
                     File({GoodFrame(1), UnderrunFrame(), GoodFrame(2), ZeroSizeFrame(), CircularFrame(),
                           UnderrunFrame(), ZeroSizeFrame(), GoodFrame(3)}),
                     0, "error: Circular decoder table entry\n4 frames"},
        ParallelCase{"AFileCutInsideItsLastFrameWarnsAfterTheOthers",
                     [] {
                       Bytes file = File({GoodFrame(1), UnderrunFrame(), GoodFrame(2), GoodFrame(3)}, false);
                       file.resize(file.size() - 3);
                       return file;
                     }(),
                     0, "Premature end of data"},
        ParallelCase{"AnUnknownBlockAfterTheFramesEndsTheListWithItsWarning",
                     Cat({File({GoodFrame(1), UnderrunFrame(), GoodFrame(2)}, false), {0x99, 0x3B}}), 0,
                     "Unknown GIF block type"},
        ParallelCase{"AHandlerThatRaisesAtTheThirdWarningEndsTheLoadThere",
                     File({GoodFrame(1), UnderrunFrame(), ZeroSizeFrame(), UnderrunFrame(), GoodFrame(2),
                           UnderrunFrame(), GoodFrame(3)}),
                     3, "error: handler\n3 frames"},
        ParallelCase{"AHandlerThatRaisesAtTheFirstWarningKeepsTheFrameBefore",
                     File({GoodFrame(1), UnderrunFrame(), GoodFrame(2), GoodFrame(3)}), 1,
                     "error: handler\n1 frames"}),
    testnames::ByName());

TEST(ParallelLoading, CorpusAndDamagedFilesReportAndKeepWhatOneThreadDoes) {
  CORPUS_DIR_OR_SKIP(dir, "gif");
  std::vector<std::filesystem::path> files = CorpusFiles(dir, ".gif");
  for (const auto& path : CorpusFiles(std::filesystem::path(PELVADO_TEST_DATA) / "gif", ".gif"))
    files.push_back(path);
  for (const auto& path : files)
    ExpectSameOnOneAndFourProcessors(ReadWholeFile(path.string()), path.string());
}

// Frames of hundreds of megapixels with a few bytes of data each (a fuzzer's find: the load spent its
// time filling their pixels): the load reports what the data gives, holds no pixel buffer afterwards,
// and the pixels asked for later are the data's followed by the fill value.
Bytes HugeTransparentFrame(std::uint16_t side, bool interlaced) {
  return Cat({GraphicControl(0x01, 0, 3), ImageDescriptor(0, 0, side, side, interlaced ? 0x40 : 0),
              ImageData(2, {4, 1, 2, 3})});
}
Bytes HugeFramesFile(std::uint16_t side, int frames, bool interlaced) {
  Bytes out = Cat({Header(side, side, 0x81), ColorTable(4)});
  for (int i = 0; i < frames; ++i) out = Cat({out, HugeTransparentFrame(side, interlaced)});
  out.push_back(0x3B);
  return out;
}

TEST(HugeFramesOfLittleData, LoadWithTheirWarningsAndHoldNoPixels) {
  // Four frames of the largest size a frame may have: a gigabyte of pixels in all.
  const Bytes file = HugeFramesFile(16384, 4, false);
  for (const int processors : {1, 4}) {
    OnProcessors(processors, [&] {
      TGIFImage image;
      std::vector<Warning> warnings;
      CollectWarnings(image, warnings);
      Load(image, file);
      ASSERT_EQ(image.Images().Count(), 4);
      EXPECT_EQ(warnings, std::vector<Warning>(4, Warning{"TGIFSubImage", "Decoder bit buffer under-run"}));
      EXPECT_EQ(image.PixelCache().Bytes(), 0u) << processors << " processors";
      for (std::int32_t i = 0; i < 4; ++i) EXPECT_TRUE(image.Images().Frame(i)->KeepsImageData());
    });
  }
}

struct HugeFrameCase {
  const char* name;
  bool interlaced;
};

class HugeFrameOfLittleData : public ::testing::TestWithParam<HugeFrameCase> {};

TEST_P(HugeFrameOfLittleData, GivesTheDecodedPixelsAndTheFillValueWhenAsked) {
  constexpr std::uint16_t kHugeSide = 2048;
  TGIFImage image;
  Load(image, HugeFramesFile(kHugeSide, 1, GetParam().interlaced));
  ASSERT_EQ(image.Images().Count(), 1);
  const TGIFFramePixels pixels = image.Images().Frame(0)->ReadPixels();
  // The codes give 1, 2, 3, and the four zero bits that fill their last byte one more code: 0.
  Bytes expected(std::size_t{kHugeSide} * kHugeSide, 3);
  expected[0] = 1;
  expected[1] = 2;
  expected[3] = 0;
  ASSERT_EQ(pixels.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pixels.data()));
}

INSTANTIATE_TEST_SUITE_P(Table, HugeFrameOfLittleData,
                         ::testing::Values(HugeFrameCase{"Progressive", false},
                                           HugeFrameCase{"Interlaced", true}),
                         testnames::ByName());

}  // namespace
