// Every GIF of the picture corpus that loads is written with each encoder and read again: the frames
// come back the same (bounds, pixels, color tables, extensions), and giflib reads every written file
// with the same pixels. Files whose pixels lie beyond their colors cannot be written and must fail with
// "Color not in color table".
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <tuple>

#include "../support/corpus.h"
#include "../support/gif_round_trip.h"
#include "gif/gif_image.h"
#include "gif/gif_writer.h"
#include "gif_fixture.h"

#ifdef PELVADO_HAVE_GIFLIB
#include "../support/giflib_memory.h"
#endif

using namespace giftest;

namespace {

struct EncoderCase {
  const char* name;
  TGIFEncoderKind kind;
};

const EncoderCase kEncoders[] = {{"Dictionary", EncoderLZW}, {"RunLength", EncoderRunLength}};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }
struct RegressionFile;
void PrintTo(const RegressionFile& f, std::ostream* os);

std::string EncoderName(const ::testing::TestParamInfo<EncoderCase>& info) { return info.param.name; }

// giflib cannot read every valid file: it refuses a file without any image, and it misreads a comment
// extension without data sub-blocks (it takes the byte after the terminator for a sub-block size).
bool GiflibCanRead(TGIFImage& image) {
  bool hasImage = false;
  for (std::int32_t i = 0; i < image.Images().Count(); ++i) {
    TGIFSubImage& frame = *image.Images().Frame(i);
    if (!frame.Empty()) hasImage = true;
    for (std::int32_t e = 0; e < frame.Extensions().Count(); ++e) {
      const auto* comment = dynamic_cast<const TGIFCommentExtension*>(frame.Extensions().Extension(e));
      if (comment && std::all_of(comment->Text.begin(), comment->Text.end(),
                                 [](const std::string& line) { return line.empty(); }))
        return false;
    }
  }
  return hasImage;
}

Bytes Save(TGIFImage& image) {
  TMemoryStream stream;
  image.SaveToStream(stream);
  return Bytes(stream.Bytes().begin(), stream.Bytes().end());
}

class CorpusRoundTrip : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(CorpusRoundTrip, EveryReadableFileComesBackTheSame) {
  CORPUS_DIR_OR_SKIP(dir, "gif");
  int compared = 0, refused = 0, giflibChecked = 0;
  for (const auto& path : CorpusFiles(dir, ".gif")) {
    const Bytes file = ReadWholeFile(path.string());
    TGIFImage original;
    try {
      Load(original, file);
    } catch (const Exception&) {
      continue;  // not a file that we read
    }
    original.EncoderKind = GetParam().kind;
    Bytes written;
    try {
      written = Save(original);
    } catch (const EInvalidGraphic& e) {
      if (original.Images().Count() == 0) {
        EXPECT_STREQ(e.what(), gifmsg::UnsupportedVersion) << path;
      } else {
        EXPECT_STREQ(e.what(), gifmsg::ColorNotInTable) << path;
        EXPECT_TRUE(HasPixelOutsideColors(original)) << path;
      }
      ++refused;
      continue;
    }
    EXPECT_FALSE(HasPixelOutsideColors(original))
        << path << ": written although pixels lie beyond the colors";
    TGIFImage reread;
    std::vector<Warning> warnings;
    CollectWarnings(reread, warnings);
    ASSERT_NO_THROW(Load(reread, written)) << path;
    EXPECT_TRUE(warnings.empty()) << path << ": " << ::testing::PrintToString(warnings);
    EXPECT_EQ(RoundTripDifference(original, reread), "") << path;
    // Written a second time, the file is the same (an image whose frames held nothing comes back
    // without frames, and is not written again).
    reread.EncoderKind = GetParam().kind;
    if (reread.Images().Count() > 0) {
      EXPECT_TRUE(Save(reread) == written) << path;
    }
#ifdef PELVADO_HAVE_GIFLIB
    if (!GiflibCanRead(reread)) {
      ++compared;
      continue;
    }
    ++giflibChecked;
    const auto peer = GiflibDecodeImages(written);
    if (!peer) {
      ADD_FAILURE() << path << ": giflib refuses the written file";
      continue;
    }
    std::vector<Bytes> ours;
    for (std::int32_t i = 0; i < reread.Images().Count(); ++i)
      if (!reread.Images().Frame(i)->Empty()) ours.push_back(FramePixels(*reread.Images().Frame(i)));
    EXPECT_TRUE(ours == *peer) << path << ": giflib reads other pixels";
#endif
    ++compared;
  }
  RecordProperty("compared", compared);
  RecordProperty("refused", refused);
  RecordProperty("giflibChecked", giflibChecked);
  EXPECT_GT(compared, 100);
#ifdef PELVADO_HAVE_GIFLIB
  EXPECT_GT(giflibChecked, 100);
#endif
}

INSTANTIATE_TEST_SUITE_P(Encoders, CorpusRoundTrip, ::testing::ValuesIn(kEncoders), EncoderName);

// Files of tests/data/gif whose writing once broke the round trip (found by the round-trip fuzz target
// or made after its findings).
struct RegressionFile {
  const char* name;  // file name without ".gif"
  const char* why;
};

const RegressionFile kRegressionFiles[] = {
    {"application_block_of_12_bytes_named_netscape",
     "an application block longer than 11 bytes named NETSCAPE2.0 is kept as an unregistered extension; "
     "written "
     "with 11 bytes it would be read back as a loop extension (here: \"Invalid GIF data\")"},
    {"application_sub_block_spelling_netscape",
     "an unregistered application extension whose first sub-block is the 11 bytes NETSCAPE2.0 would be read "
     "back as a loop extension when written with a block of 11 bytes"},
    {"fuzz_netscape_identifier_in_96_byte_application_block", "the fuzz target's finding of the first case"},
};

void PrintTo(const RegressionFile& f, std::ostream* os) { *os << f.name; }

class RegressionRoundTrip : public ::testing::TestWithParam<std::tuple<RegressionFile, EncoderCase>> {};

TEST_P(RegressionRoundTrip, ComesBackTheSame) {
  const auto& [file, encoder] = GetParam();
  const Bytes bytes = ReadWholeFile(std::string(PELVADO_TEST_DATA) + "/gif/" + file.name + ".gif");
  TGIFImage original;
  try {
    Load(original, bytes);
  } catch (const Exception&) {
    // What was read before the error is written all the same.
  }
  original.EncoderKind = encoder.kind;
  const Bytes written = Save(original);
  TGIFImage reread;
  ASSERT_NO_THROW(Load(reread, written)) << file.why;
  EXPECT_EQ(RoundTripDifference(original, reread), "") << file.why;
  reread.EncoderKind = encoder.kind;
  EXPECT_TRUE(Save(reread) == written) << file.why;
}

INSTANTIATE_TEST_SUITE_P(Files, RegressionRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kRegressionFiles),
                                            ::testing::ValuesIn(kEncoders)),
                         [](const ::testing::TestParamInfo<std::tuple<RegressionFile, EncoderCase>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// A GIF-to-GIF copy of a file with a frame of size 0 (extensions that a stray zero byte ends, or that
// stand before the trailer) reads back to the same frames: the empty frame keeps its extensions, and
// the frame after it keeps its own delay.
struct EmptyFrameFile {
  const char* name;
  Bytes file;
  int frames;  // frames of the tree
};

void PrintTo(const EmptyFrameFile& f, std::ostream* os) { *os << f.name; }

class EmptyFrameRoundTrip : public ::testing::TestWithParam<EmptyFrameFile> {};

Bytes OnePixelFrame() { return Cat({ImageDescriptor(0, 0, 1, 1), {0x02, 0x02, 0x44, 0x01, 0x00}}); }

TEST_P(EmptyFrameRoundTrip, CopyReadsBackToTheSameTree) {
  TGIFImage original;
  Load(original, GetParam().file);
  ASSERT_EQ(original.Images().Count(), GetParam().frames);
  TGIFImage copy;
  copy.Assign(&original);
  const Bytes written = Save(copy);
  TGIFImage reread;
  ASSERT_NO_THROW(Load(reread, written));
  EXPECT_EQ(RoundTripDifference(copy, reread), "");
  ASSERT_EQ(reread.Images().Count(), original.Images().Count());
  for (std::int32_t i = 0; i < original.Images().Count(); ++i) {
    const TGIFSubImage& a = *original.Images().Frame(i);
    const TGIFSubImage& b = *reread.Images().Frame(i);
    EXPECT_EQ(a.Empty(), b.Empty()) << "frame " << i;
    EXPECT_EQ(a.Extensions().Count(), b.Extensions().Count()) << "frame " << i;
    const auto* ga = a.GraphicControlExtension();
    const auto* gb = b.GraphicControlExtension();
    ASSERT_EQ(ga == nullptr, gb == nullptr) << "frame " << i;
    if (ga) {
      EXPECT_EQ(ga->Delay(), gb->Delay()) << "frame " << i;
    }
  }
  EXPECT_TRUE(Save(reread) == written);
}

INSTANTIATE_TEST_SUITE_P(Files, EmptyFrameRoundTrip,
                         ::testing::Values(EmptyFrameFile{"InTheMiddle",
                                                          Cat({Header(4, 4, 0x80),
                                                               {0, 0, 0, 255, 255, 255},
                                                               GraphicControl(0x04, 10, 0),
                                                               OnePixelFrame(),
                                                               GraphicControl(0x04, 20, 0),
                                                               Comment("x"),
                                                               {0x00},
                                                               GraphicControl(0x04, 30, 0),
                                                               OnePixelFrame(),
                                                               {0x3B}}),
                                                          3},
                                           EmptyFrameFile{"TheOnlyFrame",
                                                          Cat({Header(4, 4, 0x80),
                                                               {0, 0, 0, 255, 255, 255},
                                                               GraphicControl(0x04, 20, 0),
                                                               Comment("x"),
                                                               {0x3B}}),
                                                          1},
                                           EmptyFrameFile{"TwoInARow",
                                                          Cat({Header(4, 4, 0x80),
                                                               {0, 0, 0, 255, 255, 255},
                                                               Comment("a"),
                                                               {0x00},
                                                               Comment("b"),
                                                               {0x00},
                                                               GraphicControl(0x04, 30, 0),
                                                               OnePixelFrame(),
                                                               {0x3B}}),
                                                          3}),
                         [](const ::testing::TestParamInfo<EmptyFrameFile>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
