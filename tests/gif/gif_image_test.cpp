/*
 * Builds small GIF files byte by byte, loads them from memory streams into a TGIFImage and checks
 * what the load leaves behind: frames, colors, warnings, progress calls, error texts and the
 * stream position. The fixture's handlers append warnings and progress to two vectors, which keep
 * growing over several loads in one test unless they are cleared. A table of files with odd or cut
 * blocks fixes which damage is tolerated, which gives a warning and which raises an error. The two
 * tests outside the fixture depend on global screen and format settings, and set the values they
 * need themselves.
 */
#include "gif/gif_image.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "gif/extensions.h"
#include "gif_fixture.h"
#include "platform/graphics/clipboard.h"
#include "tests/support/test_names.h"

using namespace giftest;

namespace {

// A 4 x 2 image with a global table of 4 colors and `frames` frames of 2 x 1 pixels.
Bytes SmallFile(int frames, const Bytes& between = {}) {
  // In the packed byte 0x81 the high bit announces a global table and the low three bits, here 1,
  // give its size as 2^(1 + 1) = 4 colors.
  Bytes out = Cat({Header(4, 2, 0x81), ColorTable(4)});
  for (int i = 0; i < frames; ++i) {
    // Even frames stand at the left edge and odd ones at x = 2. Frame i holds the pixels i % 4 and
    // 3, so frame 2 reads back as {2, 3}.
    out = Cat({out, ImageDescriptor(static_cast<std::uint16_t>(i % 2 * 2), 0, 2, 1),
               EncodedImage(2, {static_cast<std::uint8_t>(i % 4), 3})});
    // The extra bytes go between frames only, so they have no effect on a file of one frame.
    if (i + 1 < frames) out = Cat({out, between});
  }
  return Cat({out, {0x3B}});
}

// One OnProgress call as the handler saw it, with the sender kept as its class name so that tests
// can tell the image's own calls from those of its frame list.
struct Progress {
  TProgressStage stage;
  int percent;
  std::string sender;
  std::string message;
};

class GIFImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CollectWarnings(image, warnings);
    image.OnProgress = [this](TObject* sender, TProgressStage stage, std::uint8_t percent, bool,
                              const TRect& rect, const std::string& message) {
      // No load reports an area to redraw, so each call must carry an empty rectangle.
      EXPECT_EQ(rect, TRect{});
      // The cast result is used unchecked: a sender has to be a TPersistent.
      progress.push_back({stage, percent, dynamic_cast<TPersistent*>(sender)->ClassName(), message});
    };
  }
  // Gives the error text of a load, or an empty string when it succeeds. It catches the general
  // Exception, and the image stays available for checking what was read before the error.
  std::string LoadError(const Bytes& bytes) {
    try {
      Load(image, bytes);
    } catch (const Exception& e) {
      return e.what();
    }
    return "";
  }
  TGIFImage image;
  std::vector<Warning> warnings;
  std::vector<Progress> progress;
};

TEST_F(GIFImageTest, NewImageIsEmptyWithDefaultSettings) {
  EXPECT_TRUE(image.GetEmpty());
  EXPECT_EQ(image.GetWidth(), 0);
  EXPECT_EQ(image.GetHeight(), 0);
  EXPECT_EQ(image.RequiredVersion(), 0);
  // The whole option set is compared as one number, so a change to a single default option fails
  // here.
  EXPECT_EQ(image.PaintOptions.Bits(), 1551);
  EXPECT_EQ(image.ReductionKind, ReduceColorCube);
  EXPECT_EQ(image.ReductionDepth, 8);
  EXPECT_EQ(image.DitherKind, DitherNearest);
  EXPECT_EQ(image.EncoderKind, EncoderLZW);
  EXPECT_EQ(image.PainterPriority, PriorityNormal);
  EXPECT_EQ(image.PlaybackSpeed, 100);
  EXPECT_EQ(image.BackgroundFillColor, 0x1FFFFFFF);
  EXPECT_EQ(image.GetPalette(), nullptr);
  EXPECT_EQ(image.PainterCount(), 0u);
}

TEST_F(GIFImageTest, AnImageEqualsOnlyItself) {
  TGIFImage other;
  EXPECT_TRUE(image.Equals(&image));
  // Both images are empty and alike, and still they are not equal: contents play no part.
  EXPECT_FALSE(image.Equals(&other));
}

TEST_F(GIFImageTest, LoadsHeaderFramesAndColors) {
  // The header and table take 25 bytes, each frame 15 and the trailer 1, together 71. Ending at 71
  // shows that the trailer was consumed too.
  EXPECT_EQ(Load(image, SmallFile(3)), static_cast<std::int64_t>(SmallFile(3).size()));
  EXPECT_EQ(image.GetWidth(), 4);
  EXPECT_EQ(image.GetHeight(), 2);
  ASSERT_EQ(image.Images().Count(), 3);
  EXPECT_EQ(image.GlobalColorMap().Count(), 4);
  EXPECT_EQ(image.Images().Frame(1)->Left(), 2);
  EXPECT_EQ(FramePixels(*image.Images().Frame(2)), (Bytes{2, 3}));
  // Without extensions the older version is enough; a comment raises this to 2, and an empty image
  // gives 0.
  EXPECT_EQ(image.RequiredVersion(), 1);
  EXPECT_EQ(image.BitsPerPixel(), 2);
  // The resolution bits of 0x81 are zero, and the field stores the value less one.
  EXPECT_EQ(image.ColorResolution(), 1);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(GIFImageTest, LoadingASecondFileReplacesTheFirst) {
  Load(image, SmallFile(3));
  Load(image, SmallFile(1));
  // One frame, not four: the frames of the first file are dropped.
  EXPECT_EQ(image.Images().Count(), 1);
}

TEST_F(GIFImageTest, ProgressStartsAtZeroAndEndsAtAHundred) {
  const Bytes file = SmallFile(2);
  Load(image, file);
  // One call at the start, one for each of the two frames and one at the end.
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress[0].stage, TProgressStage::psStarting);
  EXPECT_EQ(progress[0].percent, 0);
  EXPECT_EQ(progress[0].sender, "TGIFImage");
  EXPECT_EQ(progress[0].message, "Loading...");
  EXPECT_EQ(progress[1].stage, TProgressStage::psRunning);
  EXPECT_EQ(progress[1].sender, "TGIFImageList");
  // After the last frame: the share of the stream read up to that frame's end (all but the trailer).
  EXPECT_EQ(progress[2].percent,
            MulDiv(static_cast<int>(file.size()) - 1, 100, static_cast<int>(file.size())));
  EXPECT_EQ(progress[3].stage, TProgressStage::psEnding);
  EXPECT_EQ(progress[3].percent, 100);
}

TEST_F(GIFImageTest, AFailedLoadEndsItsProgressAtZeroAndRestoresThePosition) {
  Bytes file = SmallFile(3);
  // Cut inside the image descriptor of the third frame.
  const std::size_t third = file.size() - 1 - (10 + EncodedImage(2, {2, 3}).size());
  // Of the 71 bytes the third frame starts at 71 - 1 - 15 = 55, so the file keeps 5 of that
  // descriptor's 10 bytes.
  file.resize(third + 5);
  // The stream is made here rather than by Load because its position has to be read after the
  // exception.
  TMemoryStream stream;
  stream.WriteBuffer(file.data(), static_cast<std::int64_t>(file.size()));
  stream.SetPosition(0);
  try {
    image.LoadFromStream(stream);
    FAIL() << "no error";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Premature end of data");
  }
  // The load had already read two frames, so the position was put back to where it began.
  EXPECT_EQ(stream.GetPosition(), 0);
  EXPECT_EQ(image.Images().Count(), 2) << "frames read completely stay";
  EXPECT_EQ(progress.back().stage, TProgressStage::psEnding);
  // The closing call comes even on failure. Its percentage is what tells a failed load, 0, from a
  // complete one, 100.
  EXPECT_EQ(progress.back().percent, 0);
}

TEST_F(GIFImageTest, AWarningHandlerThatRaisesEndsTheLoad) {
  // This replaces the collecting handler of SetUp, so nothing reaches the warnings vector in this
  // test.
  image.OnCodecWarning = [](TObject*, std::uint8_t, const std::string& message) {
    RaiseCodecError("stop: " + message);
  };
  EXPECT_EQ(LoadError(Cat({SmallFile(1), {}})), "");
  // The stray byte follows the first frame. With a handler that returns, such a byte is only a
  // warning; here the exception leaves the loader and the first frame stays.
  Bytes stray = SmallFile(2, {0x99});
  EXPECT_EQ(LoadError(stray), "stop: Unknown GIF block type");
  EXPECT_EQ(image.Images().Count(), 1);
}

// One file and all that loading it must give. An empty error means that the load succeeds, and the
// warnings must match in number, order and sender.
struct BlockCase {
  const char* name;
  Bytes file;
  // Counts frames without pixels as well, such as one made to hold trailing extensions.
  int frames;
  std::string error;
  std::vector<Warning> warnings;
};

class BlockReading : public GIFImageTest, public ::testing::WithParamInterface<BlockCase> {};

// Data may end where a new block would start. An end inside the screen descriptor, the global
// table or an image descriptor is an error, while image data cut inside a sub-block gives a
// warning and keeps the frame.
TEST_P(BlockReading, IsLenientAtBlockBoundariesAndStrictInsideStructures) {
  const BlockCase& c = GetParam();
  EXPECT_EQ(LoadError(c.file), c.error);
  EXPECT_EQ(image.Images().Count(), c.frames);
  EXPECT_EQ(warnings, c.warnings);
}

// A frame without a color table of its own. Many rows pair it with a header that has no global
// table either, so these frames load without any colors.
const Bytes kFrame = Cat({ImageDescriptor(0, 0, 2, 1), EncodedImage(2, {1, 2})});

// The signature is accepted at the start or exactly four bytes in; three or five bytes before it
// fail. A stray byte ends the frame list, so the third frame is not read and the trailer check
// warns as well. The invalid introducer row has one image but expects two frames: the comment
// before the bad byte becomes a frame of its own. CutInTheGlobalTable supplies 9 of the 12 bytes
// announced. In CutInTheLastImageData a sub-block size of 1 has no byte after it, which warns; a
// missing size byte does not.
INSTANTIATE_TEST_SUITE_P(
    Table, BlockReading,
    ::testing::Values(
        BlockCase{"LowerCaseSignature", Cat({Header(4, 2, 0, 0, 0, "gif89a"), kFrame, {0x3B}}), 1, "", {}},
        BlockCase{"AnyVersion", Cat({Header(4, 2, 0, 0, 0, "GIF00z"), kFrame, {0x3B}}), 1, "", {}},
        BlockCase{
            "FourBytesBeforeTheSignature", Cat({Text("abcd"), Header(4, 2), kFrame, {0x3B}}), 1, "", {}},
        BlockCase{"ThreeBytesBeforeTheSignature",
                  Cat({Text("abc"), Header(4, 2), kFrame, {0x3B}}),
                  0,
                  "Invalid GIF signature",
                  {}},
        BlockCase{"FiveBytesBeforeTheSignature",
                  Cat({Text("abcde"), Header(4, 2), kFrame, {0x3B}}),
                  0,
                  "Invalid GIF signature",
                  {}},
        BlockCase{"NoSignature", Text("PNG12345678901234"), 0, "Invalid GIF signature", {}},
        BlockCase{"CutInTheScreenDescriptor",
                  Bytes{'G', 'I', 'F', '8', '9', 'a', 4, 0, 2},
                  0,
                  "Premature end of data",
                  {}},
        BlockCase{
            "CutInTheGlobalTable", Cat({Header(4, 2, 0x81), ColorTable(3)}), 0, "Premature end of data", {}},
        BlockCase{"EndsAfterTheGlobalTable", Cat({Header(4, 2, 0x81), ColorTable(4)}), 0, "", {}},
        BlockCase{
            "ZeroBytesBetweenImages", Cat({Header(4, 2), kFrame, {0, 0, 0}, kFrame, {0x3B}}), 2, "", {}},
        BlockCase{"StrayByteBetweenImages",
                  Cat({Header(4, 2), kFrame, kFrame, {0x99}, kFrame, {0x3B}}),
                  2,
                  "",
                  {{"TGIFImageList", "Unknown GIF block type"}, {"TGIFTrailer", "Invalid Image trailer"}}},
        BlockCase{"ImageDescriptorCutAfterAComment",
                  Cat({Header(4, 2), kFrame, {0x21, 0xFE, 0}, {0x2C}}),
                  1,
                  "Premature end of data",
                  {}},
        BlockCase{"NoTrailer", Cat({Header(4, 2), kFrame}), 1, "", {}},
        BlockCase{"InvalidIntroducerAmongExtensions",
                  Cat({Header(4, 2), Comment("x"), {0x00}, kFrame, {0x3B}}),
                  2,
                  "",
                  {{"TGIFExtensionList", "Invalid extension introducer"}}},
        BlockCase{"CommentAfterTheLastImage", Cat({Header(4, 2), kFrame, Comment("end"), {0x3B}}), 2, "", {}},
        BlockCase{"UnknownExtensionLabel",
                  Cat({Header(4, 2), kFrame, {0x21, 0x02, 0}, kFrame, {0x3B}}),
                  2,
                  "",
                  {{"TGIFExtensionList", "Unknown extension type"}}},
        BlockCase{"CutInTheThirdImageDescriptor",
                  Cat({Header(4, 2), kFrame, kFrame, {0x2C, 0, 0, 0}}),
                  2,
                  "Premature end of data",
                  {}},
        BlockCase{"CutInTheLastImageData",
                  Cat({Header(4, 2), kFrame, ImageDescriptor(0, 0, 2, 1), {2, 1}}),
                  2,
                  "",
                  {{"TGIFSubImage", "Premature end of data"}}},
        BlockCase{"CutBeforeASubBlockSize",
                  Cat({Header(4, 2), kFrame, ImageDescriptor(0, 0, 2, 1), {2}}),
                  2,
                  "",
                  {}}),
    testnames::ByName());

// Extensions belong to the image that follows them. Here the trailer comes instead, so the comment
// is kept in a frame that has no image.
TEST_F(GIFImageTest, CommentAfterTheLastImageMakesAFrameWithoutPixels) {
  Load(image, Cat({Header(4, 2), kFrame, Comment("end"), {0x3B}}));
  ASSERT_EQ(image.Images().Count(), 2);
  TGIFSubImage& last = *image.Images().Frame(1);
  EXPECT_TRUE(last.Empty());
  EXPECT_EQ(last.Extensions().Count(), 1);
  EXPECT_EQ(image.RequiredVersion(), 2);
}

TEST_F(GIFImageTest, ZeroWidthFrameTakesTheScreenSize) {
  // Only the width is zero, yet the height of 7 is replaced too. The data holds a single pixel,
  // and the missing rest brings no second warning.
  Load(image, Cat({Header(100, 50), ImageDescriptor(0, 0, 0, 7), EncodedImage(2, {1}), {0x3B}}));
  ASSERT_EQ(image.Images().Count(), 1);
  EXPECT_EQ(image.Images().Frame(0)->Width(), 100);
  EXPECT_EQ(image.Images().Frame(0)->Height(), 50);
  EXPECT_EQ(image.Images().Frame(0)->Pixel(0, 0), 1);
  EXPECT_EQ(warnings, (std::vector<Warning>{{"TGIFSubImage", "Image exceeds Logical Screen size"}}));
}

TEST_F(GIFImageTest, FramesBeyondTheScreenKeepTheirBoundsWhenRead) {
  // The frame reaches to 90 + 20 = 110 on a screen 100 wide. Reading neither clips it, widens the
  // screen nor warns.
  Load(image, Cat({Header(100, 50), ImageDescriptor(90, 0, 20, 1), EncodedImage(2, Bytes(20, 1)), {0x3B}}));
  EXPECT_EQ(image.Images().Frame(0)->Left(), 90);
  EXPECT_EQ(image.Images().Frame(0)->Width(), 20);
  EXPECT_EQ(image.GetWidth(), 100);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(GIFImageTest, HostileFrameSizesAreRefused) {
  const std::string error =
      LoadError(Cat({Header(65535, 65535), ImageDescriptor(0, 0, 65535, 65535), {2, 0}, {0x3B}}));
  EXPECT_EQ(error, "Frame too large: 65535 x 65535 pixels exceed the decoder's memory limit");
}

TEST_F(GIFImageTest, TheFramesOfAnImageShareOneLimit) {
  // 32 frames of 2^28 pixels reach the image's limit of 2^33; a 33rd is refused. Frames without data
  // keep the fill value, so none of these pages is ever written.
  const Bytes frame = Cat({ImageDescriptor(0, 0, 16384, 16384), {2, 0}});
  Bytes file = Header(16384, 16384);
  // Each frame takes 12 bytes, so about 400 bytes of file claim 33 * 2^28 pixels. Every frame
  // passes the limit for one frame; only the running total stops the last.
  for (int i = 0; i < 33; ++i) file.insert(file.end(), frame.begin(), frame.end());
  file.push_back(0x3B);
  const std::string error = LoadError(file);
  EXPECT_EQ(error, "Image too large: its frames exceed the decoder's memory limit of 8589934592 pixels");
}

TEST_F(GIFImageTest, SizeSettersCheckTheFrames) {
  // The frame ends at x = 3 + 5 = 8 and y = 4 + 6 = 10, the smallest width and height that the
  // setters accept.
  Load(image, Cat({Header(10, 10), ImageDescriptor(3, 4, 5, 6), EncodedImage(2, Bytes(30, 1)), {0x3B}}));
  int changes = 0;
  // Set after the load, so that only the setters are counted.
  image.OnChange = [&](TObject*) { ++changes; };
  image.SetWidth(8);
  EXPECT_EQ(image.GetWidth(), 8);
  EXPECT_EQ(changes, 1);
  image.SetWidth(8);
  EXPECT_EQ(changes, 1) << "the same width raises no change notification";
  try {
    image.SetWidth(7);
    FAIL() << "no error";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Image width too small for contained frames");
  }
  // A refused width leaves the old one in place.
  EXPECT_EQ(image.GetWidth(), 8);
  image.SetHeight(10);
  try {
    image.SetHeight(9);
    FAIL() << "no error";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Image height too small for contained frames");
  }
  // 0x1000A is 65546, and 65546 - 65536 = 10, which still just holds the frame.
  image.SetHeight(0x1000A);
  EXPECT_EQ(image.GetHeight(), 10) << "the low 16 bits are stored";
}

TEST_F(GIFImageTest, BackgroundColorReadsTheGlobalMap) {
  // With no global table there is no color to give, which is an error; an index beyond an existing
  // table, checked below, only warns and gives black.
  try {
    image.BackgroundColor();
    FAIL() << "no error";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Color table is empty");
  }
  Load(image, Cat({Header(4, 2, 0x81, 2), ColorTable(4), kFrame, {0x3B}}));
  // Entry i of the table is (i, 2i, 3i), so background index 2 gives (2, 4, 6).
  EXPECT_EQ(image.BackgroundColor(), RGB(2, 4, 6));
  image.Header().SetBackgroundColorIndex(200);
  // Cleared so that the comparison below sees only what this lookup reports.
  warnings.clear();
  EXPECT_EQ(image.BackgroundColor(), RGB(0, 0, 0));
  EXPECT_EQ(warnings, (std::vector<Warning>{{"TGIFGlobalColorMap", "Invalid color index"}}));
}

TEST_F(GIFImageTest, ClearKeepsBackgroundIndexAndAspect) {
  Load(image, Cat({Header(4, 2, 0x81, 2, 49), ColorTable(4), kFrame, {0x3B}}));
  image.Clear();
  EXPECT_TRUE(image.GetEmpty());
  EXPECT_EQ(image.GetWidth(), 0);
  EXPECT_EQ(image.GlobalColorMap().Count(), 0);
  EXPECT_EQ(image.Header().BackgroundColorIndex(), 2);
  EXPECT_EQ(image.Header().AspectRatio(), 49);
  // The high bit announces a global table, so it has to go together with the table's colors.
  EXPECT_EQ(image.Header().Descriptor().PackedFields & 0x80, 0);
}

TEST(GIFRegistration, RoutesGifFilesToTheGIFClassInAnyCase) {
  // Registration derives PaletteScreen from the screen's depth at that moment: true for 8 bits
  // here, false for 32 below. A later depth change counts only after registering again.
  Screen::SetFormat(8);
  RegisterGIFFormat();
  EXPECT_TRUE(PaletteScreen);
  const TGraphicClass* found = TPicture::FindFileFormat("GiF");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, TGIFImage::Class());
  bool described = false;
  for (const auto& format : TPicture::FileFormats())
    if (format.extension == "gif") described = format.description == "GIF Image";
  EXPECT_TRUE(described);
  EXPECT_NE(CF_GIF, 0u);
  EXPECT_EQ(CF_GIF, RegisterClipboardFormat("GIF Image")) << "the format is registered by that name";
  EXPECT_TRUE(TPicture::SupportsClipboardFormat(CF_GIF));
  // The upper-case extension takes the mixed-case lookup through a real file load as well.
  const auto path = std::filesystem::temp_directory_path() / "pelvado_registration_test.GIF";
  {
    // The inner scope closes the file before the picture opens it.
    TFileStream file(path.string(), TFileMode::fmCreate);
    const Bytes bytes = SmallFile(2);
    file.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  }
  TPicture picture;
  picture.LoadFromFile(path.string());
  // Removed before the assertions, so a failing one leaves no file behind.
  std::filesystem::remove(path);
  auto* gif = dynamic_cast<TGIFImage*>(picture.Graphic());
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->Images().Count(), 2);

  Screen::SetFormat(32);
  RegisterGIFFormat();
  EXPECT_FALSE(PaletteScreen);
  // One call is enough after two registrations: they are not counted.
  UnregisterGIFFormat();
  EXPECT_EQ(TPicture::FindFileFormat("gif"), nullptr);
  EXPECT_FALSE(TPicture::SupportsClipboardFormat(CF_GIF));
}

// Both dither options are on by default. With PaintAutoDither the screen decides, without it
// PaintDither alone does, and without either nothing is dithered.
TEST(GIFDrawOptions, DitherDecisionFollowsTheScreen) {
  TGIFImage image;
  PaletteScreen = false;
  EXPECT_FALSE(image.ShouldDither());
  PaletteScreen = true;
  EXPECT_TRUE(image.ShouldDither());
  image.PaintOptions.Exclude(PaintAutoDither);
  PaletteScreen = false;
  EXPECT_TRUE(image.ShouldDither());
  image.PaintOptions.Exclude(PaintDither);
  EXPECT_FALSE(image.ShouldDither());
}

}  // namespace
