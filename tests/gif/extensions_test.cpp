/*
 * Feeds hand-built GIF byte sequences to the image loader and checks what the extension blocks
 * ahead of a frame become: which class each resolves to, which fields it holds, and which faults
 * raise an error, give a warning or are tolerated. In many tests the blocks go through
 * FileWithExtensions into a small complete file, which LoadedFile loads while collecting warnings
 * and any error text. Others build truncated streams or bare frames and extension objects, to
 * reach states a whole file would not give. The last tests look at the class registries, which are
 * shared by the whole process and fill again after being freed.
 */
#include "gif/extensions.h"

#include <gtest/gtest.h>

#include "gif/gif_image.h"
#include "gif_fixture.h"
#include "tests/support/test_names.h"

using namespace giftest;

namespace {

// A 2 x 2 image whose single frame is preceded by the given extension blocks.
Bytes FileWithExtensions(const Bytes& extensions) {
  // The packed byte 0x80 announces a global color table with size bits 0, so 2^(0+1) = 2 entries,
  // matching ColorTable(2). Color index 1 is therefore the highest a graphic control block can
  // name here without going past the map. The pixels 1, 0, 0, 1 are what tests compare against to
  // see that reading resumed at the right byte.
  return Cat({Header(2, 2, 0x80),
              ColorTable(2),
              extensions,
              ImageDescriptor(0, 0, 2, 2),
              EncodedImage(2, {1, 0, 0, 1}),
              {0x3B}});
}

// Holds the outcome of one load, good or bad. A load error is caught and kept as text, so a test
// can still look at the image and warnings afterwards.
struct LoadedFile {
  TGIFImage image;
  std::vector<Warning> warnings;
  std::string error;  // empty when the load succeeded
  explicit LoadedFile(const Bytes& bytes) {
    // Has to come before Load, since the warnings of interest are raised during loading.
    CollectWarnings(image, warnings);
    try {
      Load(image, bytes);
    } catch (const Exception& e) {
      error = e.what();
    }
  }
  // Dereferences without a check, so a test must first know that the load left a frame, by
  // asserting an empty error or the frame count.
  TGIFSubImage& Frame(int i = 0) { return *image.Images().Frame(i); }
  TGIFExtension& Extension(int i) { return *Frame().Extensions().Extension(i); }
};

// One row of the table below. A row with an error text leaves classes empty, because the test
// returns before comparing them.
struct ExtensionCase {
  const char* name;
  Bytes blocks;
  std::vector<std::string> classes;  // of the frame's extensions, when the load succeeds
  std::string error;                 // the load's error text, or empty
};

class ExtensionKinds : public ::testing::TestWithParam<ExtensionCase> {};

// Each row takes one of two paths: an expected error must leave no frame at all, while a good load
// must give the listed classes in file order.
TEST_P(ExtensionKinds, ResolveToTheirClassOrFail) {
  const ExtensionCase& c = GetParam();
  LoadedFile file(FileWithExtensions(c.blocks));
  EXPECT_EQ(file.error, c.error);
  if (!c.error.empty()) {
    EXPECT_EQ(file.image.Images().Count(), 0) << "the frame being read is discarded";
    return;
  }
  // An assertion rather than an expectation, because Frame() below would dereference a frame that
  // does not exist if the load failed unexpectedly.
  ASSERT_EQ(file.image.Images().Count(), 1);
  std::vector<std::string> classes;
  for (int i = 0; i < file.Frame().Extensions().Count(); ++i)
    classes.push_back(file.Extension(i).ClassName());
  EXPECT_EQ(classes, c.classes);
  // An extension reader that took a byte too many or too few would leave the image descriptor
  // misaligned, so intact pixels show that each block was consumed exactly.
  EXPECT_EQ(FramePixels(file.Frame()), (Bytes{1, 0, 0, 1})) << "the image after the extensions is read whole";
}

// The application rows probe the identifier block's size: 11 bytes with a known, case-sensitive
// identifier give the loop class, 10 or 13 bytes give the unknown class even when the text starts
// with NETSCAPE2.0, and 9 bytes are refused. In the loop rows a sub-block size counts its
// identifier byte: size 2 leaves one byte for the two-byte count, and size 4 leaves three for the
// four-byte buffer size, so both fail. PlainTextRecordCut supplies 2 of its 12 record bytes, so
// the bytes of the following image are taken as extension data until the stream runs out.
INSTANTIATE_TEST_SUITE_P(
    Table, ExtensionKinds,
    ::testing::Values(
        ExtensionCase{"GraphicControl", GraphicControl(0, 10, 0), {"TGIFGraphicControlExtension"}, ""},
        ExtensionCase{"Comment", Comment("hello"), {"TGIFCommentExtension"}, ""},
        ExtensionCase{"PlainText",
                      Cat({{0x21, 0x01, 12}, Bytes(12, 1), SubBlocks(Text("text"))}),
                      {"TGIFTextExtension"},
                      ""},
        ExtensionCase{"Netscape", NetscapeLoop(5), {"TGIFAppExtNSLoop"}, ""},
        ExtensionCase{"Animexts",
                      Cat({{0x21, 0xFF, 0x0B}, Text("ANIMEXTS1.0"), {3, 1, 0, 0, 0}}),
                      {"TGIFAppExtNSLoop"},
                      ""},
        ExtensionCase{"LowerCaseIdentifierIsUnknown",
                      Cat({{0x21, 0xFF, 0x0B}, Text("netscape2.0"), {3, 1, 0, 0, 0}}),
                      {"TGIFUnknownAppExtension"},
                      ""},
        ExtensionCase{"OtherApplication",
                      Cat({{0x21, 0xFF, 0x0B}, Text("XMP DataXMP"), SubBlocks(Text("abc"))}),
                      {"TGIFUnknownAppExtension"},
                      ""},
        ExtensionCase{"TenByteApplicationBlock",
                      Cat({{0x21, 0xFF, 0x0A}, Text("ABCDEFGH12"), SubBlocks(Text("xy"))}),
                      {"TGIFUnknownAppExtension"},
                      ""},
        ExtensionCase{"LongApplicationBlockKeepsItsData",
                      Cat({{0x21, 0xFF, 0x0D}, Text("NETSCAPE2.0ZZ"), {3, 1, 5, 0, 0}}),
                      {"TGIFUnknownAppExtension"},
                      ""},
        ExtensionCase{"SeveralKindsInOrder",
                      Cat({Comment("a"), GraphicControl(0, 0, 0), NetscapeLoop(0)}),
                      {"TGIFCommentExtension", "TGIFGraphicControlExtension", "TGIFAppExtNSLoop"},
                      ""},
        ExtensionCase{"UnknownLabelIsPassedOver",
                      Cat({{0x21, 0x02}, SubBlocks(Text("future")), Comment("c")}),
                      {"TGIFCommentExtension"},
                      ""},
        ExtensionCase{"ShortApplicationBlock",
                      Cat({{0x21, 0xFF, 0x09}, Text("NETSCAPE2"), {0}}),
                      {},
                      "Unsupported Application Extension block size"},
        ExtensionCase{"LoopSubBlockTooShortForCount",
                      Cat({{0x21, 0xFF, 0x0B}, Text("NETSCAPE2.0"), {2, 1, 5, 0}}),
                      {},
                      "Invalid GIF data"},
        ExtensionCase{"LoopSubBlockTooShortForBufferSize",
                      Cat({{0x21, 0xFF, 0x0B}, Text("NETSCAPE2.0"), {4, 2, 1, 2, 3, 0}}),
                      {},
                      "Invalid GIF data"},
        ExtensionCase{"PlainTextRecordCut", {0x21, 0x01, 12, 0, 0}, {}, "Premature end of data"}),
    testnames::ByName());

// The 300 payload bytes all equal the extension introducer 0x21 and need more than one sub-block,
// as a size byte ends at 255. If skipping lost its place, payload would be read as new extensions;
// instead only the graphic control block remains, and its transparent bit reaches the frame.
TEST(UnknownExtension, WarnsAndIsPassedOverWithItsSubBlocks) {
  LoadedFile file(
      FileWithExtensions(Cat({{0x21, 0x02}, SubBlocks(Bytes(300, 0x21)), GraphicControl(0x01, 0, 1)})));
  EXPECT_EQ(file.error, "");
  EXPECT_EQ(file.warnings, (std::vector<Warning>{{"TGIFExtensionList", "Unknown extension type"}}));
  ASSERT_EQ(file.Frame().Extensions().Count(), 1);
  EXPECT_TRUE(file.Frame().Transparent());
}

// Sub-block {3, 1, 5, 0} is size 3, identifier 1 and the count 5 with its low byte first.
// Sub-block {5, 2, ...} carries four bytes, also lowest first, so 0x10 0x20 0x30 0x40 becomes
// 0x40302010.
TEST(LoopExtension, ReadsLoopCountAndBufferSize) {
  LoadedFile file(FileWithExtensions(
      Cat({{0x21, 0xFF, 0x0B}, Text("NETSCAPE2.0"), {3, 1, 5, 0}, {5, 2, 0x10, 0x20, 0x30, 0x40}, {0}})));
  ASSERT_EQ(file.error, "");
  auto& loop = dynamic_cast<TGIFAppExtNSLoop&>(file.Extension(0));
  EXPECT_EQ(loop.LoopCount, 5);
  EXPECT_EQ(loop.BufferSize, 0x40302010u);
  EXPECT_EQ(loop.IdentifierText(), "NETSCAPE2.0");
}

// 9 & 7 = 1, so the first sub-block sets the count to 7. The last has size 4, one byte more than a
// count needs: 8 replaces 7 and the surplus 0xEE is consumed, so the 0 after it is still seen as
// the terminator.
TEST(LoopExtension, SubBlockIdentifiersCountByTheirLowThreeBitsAndLaterOnesWin) {
  // Identifier 9 acts as 1; an identifier 4 sub-block is skipped; the second count replaces the first.
  LoadedFile file(FileWithExtensions(Cat(
      {{0x21, 0xFF, 0x0B}, Text("NETSCAPE2.0"), {3, 9, 7, 0}, {4, 4, 1, 2, 3}, {4, 1, 8, 0, 0xEE}, {0}})));
  ASSERT_EQ(file.error, "");
  EXPECT_EQ(dynamic_cast<TGIFAppExtNSLoop&>(file.Extension(0)).LoopCount, 8);
}

// The stream stops right after a complete sub-block, where a size byte would be next. That is
// accepted, and the frame is kept although no image descriptor follows. A stream that stops inside
// a comment sub-block fails the load instead.
TEST(LoopExtension, EndOfStreamEndsTheSubBlocksAsATerminatorWould) {
  TGIFImage image;
  Load(image, Cat({Header(2, 2), {0x21, 0xFF, 0x0B}, Text("NETSCAPE2.0"), {3, 1, 4, 0}}));
  ASSERT_EQ(image.Images().Count(), 1);
  EXPECT_EQ(dynamic_cast<TGIFAppExtNSLoop&>(*image.Images().Frame(0)->Extensions().Extension(0)).LoopCount,
            4);
}

// 255 is the largest length a size byte can give, so index 254 is the last byte of the second
// block. Checking it shows that a full block is stored to its end.
TEST(UnknownApplicationExtension, KeepsItsSubBlocksInOrder) {
  Bytes data = Cat({{4}, Bytes(4, 0xAA), {255}, Bytes(255, 0xBB), {0}});
  LoadedFile file(FileWithExtensions(Cat({{0x21, 0xFF, 0x0B}, Text("ICCRGBG1012"), data})));
  ASSERT_EQ(file.error, "");
  auto& unknown = dynamic_cast<TGIFUnknownAppExtension&>(file.Extension(0));
  ASSERT_EQ(unknown.Blocks().size(), 2u);
  EXPECT_EQ(unknown.Blocks()[0].Size(), 4);
  EXPECT_EQ(unknown.Blocks()[1].Size(), 255);
  EXPECT_EQ(unknown.Blocks()[1].Data[254], 0xBB);
  EXPECT_EQ(unknown.IdentifierText(), "ICCRGBG1012");
}

// The third sub-block gives "ab", yet its remaining bytes 'c' and 'd' must still be consumed, or
// 'c' would be taken for the next size byte.
TEST(CommentExtension, EverySubBlockIsALineCutAtItsFirstZeroByte) {
  LoadedFile file(FileWithExtensions(
      Cat({{0x21, 0xFE}, {3}, Text("one"), {3}, Text("two"), {5, 'a', 'b', 0, 'c', 'd'}, {0}})));
  ASSERT_EQ(file.error, "");
  EXPECT_EQ(dynamic_cast<TGIFCommentExtension&>(file.Extension(0)).Text,
            (std::vector<std::string>{"one", "two", "ab"}));
}

TEST(CommentExtension, ALongCommentIsReadWholeAndTheImageAfterIt) {
  Bytes text(255 * 40, 'x');
  for (std::size_t i = 0; i < text.size(); i += 255) text[i] = static_cast<std::uint8_t>('a' + i / 255 % 26);
  LoadedFile file(FileWithExtensions(Cat({{0x21, 0xFE}, SubBlocks(text), Comment("last")})));
  ASSERT_EQ(file.error, "");
  const auto& lines = dynamic_cast<TGIFCommentExtension&>(file.Extension(0)).Text;
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines[39], 'n' + std::string(254, 'x'));
  EXPECT_EQ(dynamic_cast<TGIFCommentExtension&>(file.Extension(1)).Text, std::vector<std::string>{"last"});
  EXPECT_EQ(FramePixels(file.Frame()), (Bytes{1, 0, 0, 1}));
}

// The size byte promises 5 bytes and only 2 arrive. Unlike a cut graphic control block, which only
// warns, this ends the load with an error.
TEST(CommentExtension, SubBlockCutByTheEndOfTheStreamFailsTheLoad) {
  LoadedFile file(Cat({Header(2, 2), {0x21, 0xFE, 5, 'a', 'b'}}));
  EXPECT_EQ(file.error, "Premature end of data");
}

// The record's 12 bytes are four 16-bit values, low byte first, followed by four single bytes: 4 *
// 2 + 4 = 12. The text sub-blocks come after it.
TEST(PlainTextExtension, ReadsItsGridRecordAndText) {
  LoadedFile file(FileWithExtensions(Cat(
      {{0x21, 0x01, 12}, LE16(1), LE16(2), LE16(30), LE16(40), {5, 6, 7, 8}, SubBlocks(Text("hi")), {}})));
  ASSERT_EQ(file.error, "");
  auto& text = dynamic_cast<TGIFTextExtension&>(file.Extension(0));
  EXPECT_EQ(text.Left, 1);
  EXPECT_EQ(text.Top, 2);
  EXPECT_EQ(text.GridWidth, 30);
  EXPECT_EQ(text.GridHeight, 40);
  EXPECT_EQ(text.CellWidth, 5);
  EXPECT_EQ(text.CellHeight, 6);
  EXPECT_EQ(text.ForegroundColorIndex, 7);
  EXPECT_EQ(text.BackgroundColorIndex, 8);
  EXPECT_EQ(text.Text, std::vector<std::string>{"hi"});
}

// 0x09 is binary 01001: bit 0 is the transparent flag, bit 1 (user input) is clear, and bits 2 to
// 4 hold the disposal, here 2.
TEST(GraphicControlExtension, PackedByteGivesDisposalAndTransparency) {
  LoadedFile file(FileWithExtensions(GraphicControl(0x09, 25, 1)));
  ASSERT_EQ(file.error, "");
  auto& gce = dynamic_cast<TGIFGraphicControlExtension&>(file.Extension(0));
  EXPECT_EQ(gce.Disposal(), DisposalRestoreBackground);
  EXPECT_TRUE(gce.Transparent());
  EXPECT_FALSE(gce.UserInput());
  EXPECT_EQ(gce.Delay(), 25);
  EXPECT_EQ(gce.TransparentColorIndex(), 1);
  EXPECT_TRUE(file.Frame().Transparent());
  EXPECT_EQ(file.Frame().GraphicControlExtension(), &gce);
  // Replaces only the disposal bits: 7 << 2 = 0x1C, and the transparent bit stays set, giving
  // 0x1D.
  gce.SetDisposal(7);
  EXPECT_EQ(gce.Disposal(), 7);
  EXPECT_EQ(gce.PackedFields(), 0x1D);
}

// The first block has no transparent bit and the second does, so the frame's flag can be true
// while the extension the frame returns is not transparent. Code that needs the transparent index
// cannot infer from the flag that the returned extension supplies it.
TEST(GraphicControlExtension, TheFirstOfTwoIsTheFramesAndBothStay) {
  LoadedFile file(FileWithExtensions(Cat({GraphicControl(0x04, 1, 0), GraphicControl(0x01, 2, 1)})));
  ASSERT_EQ(file.error, "");
  EXPECT_EQ(file.Frame().Extensions().Count(), 2);
  EXPECT_EQ(file.Frame().GraphicControlExtension(), &file.Extension(0));
  EXPECT_TRUE(file.Frame().Transparent()) << "the second one sets the frame's transparent flag";
}

// After the size byte 4 only the packed byte 0x05 and the low delay byte 7 arrive; the missing
// high byte counts as 0, so the delay is 7. The transparent bit in 0x05 is set but does not reach
// the frame, because the block was not complete.
TEST(GraphicControlExtension, CutShortWarnsAndStays) {
  TGIFImage image;
  std::vector<Warning> warnings;
  CollectWarnings(image, warnings);
  Load(image, Cat({Header(2, 2), {0x21, 0xF9, 0x04, 0x05, 0x07}}));
  ASSERT_EQ(image.Images().Count(), 1);
  TGIFSubImage& frame = *image.Images().Frame(0);
  auto& gce = dynamic_cast<TGIFGraphicControlExtension&>(*frame.Extensions().Extension(0));
  EXPECT_EQ(gce.Delay(), 7) << "the bytes that arrived are kept";
  EXPECT_FALSE(frame.Transparent()) << "the frame's transparent flag is left as it was";
  EXPECT_EQ(warnings, (std::vector<Warning>{{"TGIFGraphicControlExtension", "Premature end of data"}}));
}

// The range check applies only once the map has colors. With 16 entries, 20 is replaced by 0 with
// a warning and 15, the last valid index, is stored. The single warning expected at the end also
// shows that the first call, on an empty map, raised none.
TEST(GraphicControlExtension, TransparentIndexBeyondTheActiveMapWarnsAndStoresZero) {
  TGIFImage image;
  std::vector<Warning> warnings;
  CollectWarnings(image, warnings);
  TGIFSubImage frame(&image);
  TGIFGraphicControlExtension gce(&frame);
  gce.SetTransparentColorIndex(20);
  EXPECT_EQ(gce.TransparentColorIndex(), 20) << "no colors: stored as given";
  for (int i = 0; i < 16; ++i) image.GlobalColorMap().Add(RGB(static_cast<std::uint8_t>(i), 0, 0));
  gce.SetTransparentColorIndex(20);
  EXPECT_EQ(gce.TransparentColorIndex(), 0);
  gce.SetTransparentColorIndex(15);
  EXPECT_EQ(gce.TransparentColorIndex(), 15);
  EXPECT_EQ(warnings, (std::vector<Warning>{{"TGIFGraphicControlExtension", "Invalid color index"}}));
}

// The flag lives in the frame, not in the extension, so removing the extension has to reset it;
// otherwise the frame would claim transparency with no extension left to name the color.
TEST(GraphicControlExtension, DeletingTheTransparentOneClearsTheFramesFlag) {
  LoadedFile file(FileWithExtensions(GraphicControl(0x01, 0, 1)));
  ASSERT_TRUE(file.Frame().Transparent());
  file.Frame().Extensions().Delete(0);
  EXPECT_FALSE(file.Frame().Transparent());
  EXPECT_EQ(file.Frame().GraphicControlExtension(), nullptr);
}

// Removal has to release ownership without freeing the item again, since its destructor is already
// running. Otherwise the delete would free the same object twice.
TEST(Extension, FreeingOneTakesItOutOfItsList) {
  TGIFImage image;
  TGIFSubImage frame(&image);
  frame.Extensions().Add(std::make_unique<TGIFCommentExtension>(&frame));
  auto* second = new TGIFCommentExtension(&frame);  // owned by the list from the next line on
  frame.Extensions().Add(std::unique_ptr<TGIFItem>(second));
  delete second;  // the destructor takes it out of the list that owns it
  EXPECT_EQ(frame.Extensions().Count(), 1);
  EXPECT_EQ(frame.Extensions().Extension(0)->RequiredVersion(), 2);
}

struct IntroducerCase {
  const char* name;
  Bytes bytes;
  std::string error;
};

class ExtensionIntroducer : public ::testing::TestWithParam<IntroducerCase> {};

// Loads straight into a comment object, bypassing the registries, so the object itself must check
// the introducer and then compare the label with its own.
TEST_P(ExtensionIntroducer, IsTestedBeforeTheBody) {
  TGIFImage image;
  TGIFSubImage frame(&image);
  TGIFCommentExtension comment(&frame);
  TBytesStream stream(GetParam().bytes);
  try {
    comment.LoadFromStream(stream);
    FAIL() << "no error";
  } catch (const GIFException& e) {
    EXPECT_EQ(e.what(), GetParam().error);
  }
}

// The rows fail one step later each time: no label byte after 0x21, then the comment label behind
// a wrong introducer, then a correct introducer with the graphic control label, which the comment
// object refuses.
INSTANTIATE_TEST_SUITE_P(
    Table, ExtensionIntroducer,
    ::testing::Values(IntroducerCase{"Missing", {0x21}, "Premature end of data"},
                      IntroducerCase{"NotAnExtension", {0x2C, 0xFE}, "Invalid extension introducer"},
                      IntroducerCase{"OtherLabel",
                                     {0x21, 0xF9},
                                     "Internal error: Extension Instance does not match Extension Label"}),
    testnames::ByName());

// Label 0xFF alone yields only the general application class; the loop class comes from a second
// lookup by the 11 identifier bytes. That lookup is given a pointer with no length, so the caller
// must supply the whole identifier.
TEST(ExtensionRegistries, HoldTheBuiltInKindsAndCanBeFreed) {
  EXPECT_EQ(FindExtensionClass(0xF9), TGIFGraphicControlExtension::Class());
  EXPECT_EQ(FindExtensionClass(0x01), TGIFTextExtension::Class());
  EXPECT_EQ(FindExtensionClass(0xFE), TGIFCommentExtension::Class());
  EXPECT_EQ(FindExtensionClass(0xFF), TGIFApplicationExtension::Class());
  EXPECT_EQ(FindExtensionClass(0x02), nullptr);
  EXPECT_EQ(FindAppExtensionClass(reinterpret_cast<const std::uint8_t*>("ANIMEXTS1.0")),
            TGIFAppExtNSLoop::Class());
  FreeExtensionRegistries();
  EXPECT_EQ(FindExtensionClass(0xFE), TGIFCommentExtension::Class()) << "made again on the next use";
}

// The bytes start at the label, with the introducer left out. Resolution has to look ahead as far
// as the application identifier, then put the position back so that the header can be read again
// by the object of the chosen class.
TEST(ExtensionRegistries, ResolutionLeavesTheStreamWhereItWas) {
  const Bytes bytes = Cat({{0xFF, 0x0B}, Text("NETSCAPE2.0"), {3, 1, 0, 0, 0}});
  TBytesStream stream(bytes);
  EXPECT_EQ(ResolveExtensionClass(stream), TGIFAppExtNSLoop::Class());
  EXPECT_EQ(stream.GetPosition(), 0);
}

}  // namespace
