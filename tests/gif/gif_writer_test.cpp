// Writing the GIF tree: the version a file declares, the packed flag bytes, padded color tables, every
// extension kind, frames without pixels, the colors an encoder takes, progress and failures, the ways
// an image is saved, and copying an image from another TGIFImage.
#include "gif/gif_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/gif_round_trip.h"
#include "gif/extensions.h"
#include "gif/gif_image.h"
#include "gif_fixture.h"
#include "platform/graphics/bitmap.h"
#include "setup/picture_formats.h"

using namespace giftest;

namespace {

// Googletest finds this overload by argument-dependent lookup and prints a row by its name instead
// of dumping the struct's raw bytes. The constraint limits it to types with a name member; without
// it the template would also claim ProgressReport, which prints through its own operator<<.
template <class Row>
requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Turns the row's name into the last part of the test name, as in
// Images/VersionDecision.IsTheOneTheFramesNeed/PlainFramesAre87a. Googletest needs these names to
// be unique within a suite and made of letters and digits, so a new row's name must keep to that.
template <class Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

// Takes the image by non-const reference because saving changes it: the packed bytes in the screen
// and image descriptors are recomputed and kept, which the packed byte tests below check.
Bytes Save(TGIFImage& image) {
  TMemoryStream stream;
  image.SaveToStream(stream);
  return Bytes(stream.Bytes().begin(), stream.Bytes().end());
}

// Like Save, but for one node of the tree (a color map, an extension or a frame), so the result
// has no file header and no trailer around it.
template <class Node>
Bytes SaveNode(Node& node) {
  TMemoryStream stream;
  node.SaveToStream(stream);
  return Bytes(stream.Bytes().begin(), stream.Bytes().end());
}

// The red byte equals the index, so up to 256 colors stay distinct even though green wraps (index
// 200 gives 400 - 256 = 144). Blue is 7 throughout, so no added color is black and padding entries
// can be told from real ones. A count of 0 leaves the map empty, which the table rows below use
// for "no table".
void AddColors(TGIFColorMap& map, int count) {
  for (int i = 0; i < count; ++i)
    map.Add(RGB(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i), 7));
}

// Adds a frame of width x height pixels, all of value 0, at (0, 0).
TGIFSubImage& AddFrame(TGIFImage& image, std::uint16_t width = 2, std::uint16_t height = 1) {
  auto frame = std::make_unique<TGIFSubImage>(&image);
  frame->SetBounds(0, 0, width, height);
  // Taken before the move, because the unique_ptr is null afterwards. The frame itself does not
  // move, so the reference stays good for as long as the image keeps the frame.
  TGIFSubImage& added = *frame;
  image.AddFrame(std::move(frame));
  return added;
}

// Builds the extension with the frame as its owner and hands it to the frame's list, returning a
// reference for filling it in afterwards. The frame need not be in an image's list yet, so this
// also serves frames that are added later.
template <class Extension>
Extension& AddExtension(TGIFSubImage& frame) {
  auto extension = std::make_unique<Extension>(&frame);
  Extension& added = *extension;
  frame.Extensions().Add(std::move(extension));
  return added;
}

// ---- The version ----

struct VersionRow {
  const char* name;
  // Fills an image that starts out without frames or colors. It has to add at least one frame,
  // since an image without frames cannot be saved.
  std::function<void(TGIFImage&)> build;
  const char* signature;
};

class VersionDecision : public ::testing::TestWithParam<VersionRow> {};

// Compares just the six signature bytes at the start of the file; what follows them is the subject
// of the later suites.
TEST_P(VersionDecision, IsTheOneTheFramesNeed) {
  TGIFImage image;
  GetParam().build(image);
  const Bytes written = Save(image);
  EXPECT_EQ(std::string(written.begin(), written.begin() + 6), GetParam().signature);
}

// The sort flag shows the distinction: on the global map it leaves the file at 87a, on a frame's
// local map it raises it to 89a. Extensions raise it as well, wherever in the frame list they
// stand.
INSTANTIATE_TEST_SUITE_P(Images, VersionDecision,
                         ::testing::Values(VersionRow{"PlainFramesAre87a",
                                                      [](TGIFImage& i) { AddFrame(i), AddFrame(i); },
                                                      "GIF87a"},
                                           VersionRow{"SortedGlobalMapStays87a",
                                                      [](TGIFImage& i) {
                                                        AddColors(i.GlobalColorMap(), 4);
                                                        i.GlobalColorMap().SetSorted(true);
                                                        AddFrame(i);
                                                      },
                                                      "GIF87a"},
                                           VersionRow{"AspectRatioStays87a",
                                                      [](TGIFImage& i) {
                                                        i.Header().SetAspectRatio(49);
                                                        AddFrame(i);
                                                      },
                                                      "GIF87a"},
                                           VersionRow{"SortedLocalMapIs89a",
                                                      [](TGIFImage& i) {
                                                        TGIFSubImage& f = AddFrame(i);
                                                        AddColors(f.ColorMap(), 2);
                                                        f.ColorMap().SetSorted(true);
                                                      },
                                                      "GIF89a"},
                                           VersionRow{"GraphicControlOnTheSecondFrameIs89a",
                                                      [](TGIFImage& i) {
                                                        // The plain first frame makes the case: a decision
                                                        // taken from the first frame alone would give 87a
                                                        // here.
                                                        AddFrame(i);
                                                        AddExtension<TGIFGraphicControlExtension>(
                                                            AddFrame(i));
                                                      },
                                                      "GIF89a"},
                                           VersionRow{"CommentAfterTheLastImageIs89a",
                                                      [](TGIFImage& i) {
                                                        AddFrame(i);
                                                        // SetBounds is not called, so this frame has no
                                                        // pixels. It exists to carry the extension that
                                                        // follows the last image.
                                                        auto frame = std::make_unique<TGIFSubImage>(&i);
                                                        AddExtension<TGIFCommentExtension>(*frame).Text =
                                                            std::vector<std::string>{"end"};
                                                        i.AddFrame(std::move(frame));
                                                      },
                                                      "GIF89a"}),
                         RowName<VersionRow>);

// The global colors show that a map alone is not enough to save. The empty stream at the end
// proves that the version is decided before the header goes out, so a refused save leaves no
// partial file behind.
TEST(GIFWriter, AnImageWithoutFramesIsRefusedBeforeAnythingIsWritten) {
  TGIFImage image;
  AddColors(image.GlobalColorMap(), 4);
  TMemoryStream stream;
  try {
    image.SaveToStream(stream);
    FAIL() << "written";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), gifmsg::UnsupportedVersion);
  }
  EXPECT_EQ(stream.GetSize(), 0);
}

// ---- The screen descriptor ----

struct ScreenRow {
  // The expected packed byte is made of bit 7 for a global table, bits 4 to 6 for the color
  // resolution less 1, bit 3 for the sort flag and bits 0 to 2 for the table size less 1, in bits.
  // For 256 sorted colors that is 0x80 + 0x70 + 0x08 + 0x07 = 0xFF. For 2 global and 256 local
  // colors it is 0x80 + 0x70 + 0 = 0xF0.
  const char* name;
  int globalColors;
  bool globalSorted;
  std::vector<int> localColors;  // one frame each
  std::uint8_t packed;
  std::size_t globalTableBytes;
};

class ScreenPackedByte : public ::testing::TestWithParam<ScreenRow> {};

// Checks the packed byte in the file, the value left in the header, and that the table really has
// the length the byte promises. A table of another length would move the image separator away from
// the computed offset.
TEST_P(ScreenPackedByte, DescribesTheTablesThatFollow) {
  const ScreenRow& row = GetParam();
  TGIFImage image;
  image.Header().Descriptor().PackedFields = 0x5A;  // as read; recomputed when written
  AddColors(image.GlobalColorMap(), row.globalColors);
  image.GlobalColorMap().SetSorted(row.globalSorted);
  for (int colors : row.localColors) {
    // A count of 0 still adds the frame, since the image needs one to be saved, but leaves its
    // local map empty.
    TGIFSubImage& frame = AddFrame(image);
    AddColors(frame.ColorMap(), colors);
  }
  const Bytes written = Save(image);
  // The packed byte follows the 6 signature bytes and two 16-bit sizes, hence offset 10.
  EXPECT_EQ(written[10], row.packed);
  EXPECT_EQ(image.Header().Descriptor().PackedFields, row.packed) << "kept in the header";
  // The global table, then the first frame's image descriptor.
  ASSERT_GT(written.size(), 13 + row.globalTableBytes);
  // The signature and screen descriptor take 6 + 7 = 13 bytes. These frames have no extensions, so
  // the separator 0x2C comes directly after the global table.
  EXPECT_EQ(written[13 + row.globalTableBytes], 0x2C);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ScreenPackedByte,
    ::testing::Values(
        // Three colors: 2 bits, written as 4 entries; resolution 1, size 1.
        ScreenRow{"GlobalOfThreeColors", 3, false, {0}, 0x91, 12},
        ScreenRow{"GlobalOf256Sorted", 256, true, {0}, 0xFF, 768},
        // No global table: the size field tells the image's bits per pixel (4 for 16 colors).
        ScreenRow{"LocalOnly", 0, false, {16, 2}, 0x33, 0},
        // The resolution is the largest of all maps; the size that of the global table.
        ScreenRow{"SmallGlobalLargeLocal", 2, false, {256}, 0xF0, 6},
        // Sorted without a table: no sort flag.
        ScreenRow{"SortedButEmpty", 0, true, {4}, 0x11, 0}),
    RowName<ScreenRow>);

// ---- The image descriptor ----

struct FrameRow {
  // In this byte bit 7 marks a local table, bit 6 interlacing and bit 5 sorting, bits 3 and 4 are
  // reserved, and bits 0 to 2 hold the table size less 1, in bits. The writer replaces the bits
  // about the table and leaves bits 3, 4 and 6 as stored.
  const char* name;
  int localColors;
  bool sorted;
  std::uint8_t stored;  // packed byte before writing
  std::uint8_t packed;  // written
};

class FramePackedByte : public ::testing::TestWithParam<FrameRow> {};

TEST_P(FramePackedByte, DescribesTheLocalTableAndKeepsInterlaceAndReservedBits) {
  const FrameRow& row = GetParam();
  TGIFImage image;
  // Two colors give a global table of exactly 6 bytes, on which the fixed offsets 19 and 28 below
  // depend.
  AddColors(image.GlobalColorMap(), 2);
  TGIFSubImage& frame = AddFrame(image);
  AddColors(frame.ColorMap(), row.localColors);
  frame.ColorMap().SetSorted(row.sorted);
  frame.Descriptor().PackedFields = row.stored;
  const Bytes written = Save(image);
  // Header 13, global table 6, then the descriptor: its packed byte is its tenth byte.
  EXPECT_EQ(written[19], 0x2C);
  EXPECT_EQ(written[28], row.packed);
  EXPECT_EQ(frame.Descriptor().PackedFields, row.packed);
}

// Stored 0xFF without a local table loses bits 7, 5 and 0 to 2, which leaves 0x40 + 0x18 = 0x58.
// Five colors need 3 bits, so the size field is 2: 0x80 + 2 = 0x82, and with the sort flag 0xA2.
// For 256 colors the reserved bits stay beside the size: 0x80 + 0x18 + 7 = 0x9F.
INSTANTIATE_TEST_SUITE_P(Frames, FramePackedByte,
                         ::testing::Values(FrameRow{"NoLocalTable", 0, false, 0xFF, 0x58},
                                           FrameRow{"LocalOfFiveColors", 5, false, 0x00, 0x82},
                                           FrameRow{"LocalSorted", 5, true, 0x00, 0xA2},
                                           FrameRow{"InterlacedWithLocalTable", 2, false, 0x40, 0xC0},
                                           FrameRow{"LocalOf256", 256, false, 0x18, 0x9F}),
                         RowName<FrameRow>);

// ---- Color tables ----

struct PaddingRow {
  const char* name;
  int colors;
  // Entries in the written table, at 3 bytes each: the next power of two, but at least 2 once
  // there is a color, and 0 for an empty map.
  std::size_t entries;
};

class ColorTablePadding : public ::testing::TestWithParam<PaddingRow> {};

// The map's own data stays unpadded; the black entries appear only in the output. With 129 colors
// the first 387 bytes are the map's and the other 381, up to 768, are zero.
TEST_P(ColorTablePadding, FillsUpToAPowerOfTwoWithBlack) {
  TGIFImage image;
  AddColors(image.GlobalColorMap(), GetParam().colors);
  const Bytes table = SaveNode(image.GlobalColorMap());
  ASSERT_EQ(table.size(), GetParam().entries * 3);
  const auto data = image.GlobalColorMap().Data();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), table.begin()));
  // A zero here is sure to be padding, because the colors added above have a blue byte of 7.
  for (std::size_t i = data.size(); i < table.size(); ++i) EXPECT_EQ(table[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(Maps, ColorTablePadding,
                         ::testing::Values(PaddingRow{"Empty", 0, 0}, PaddingRow{"One", 1, 2},
                                           PaddingRow{"Two", 2, 2}, PaddingRow{"Three", 3, 4},
                                           PaddingRow{"Five", 5, 8},
                                           PaddingRow{"OneHundredTwentyNine", 129, 256},
                                           PaddingRow{"TwoHundredFiftySix", 256, 256}),
                         RowName<PaddingRow>);

// ---- Extensions ----

struct ExtensionRow {
  const char* name;
  // Adds the extension to the given frame and returns it. The explicit reference return type on
  // the lambdas below matters: a deduced one would drop the reference and try to copy the
  // extension.
  std::function<TGIFExtension&(TGIFSubImage&)> make;
  Bytes written;
};

class ExtensionBytes : public ::testing::TestWithParam<ExtensionRow> {};

// The expected bytes pin down the writer on its own, and the second half runs them through the
// reader. Both are needed, since a reader and a writer that share the same mistake would still
// agree with each other.
TEST_P(ExtensionBytes, AreWrittenAndReadBack) {
  TGIFImage image;
  TGIFSubImage& frame = AddFrame(image);
  TGIFExtension& extension = GetParam().make(frame);
  const Bytes written = SaveNode(extension);
  EXPECT_EQ(written, GetParam().written);
  // Read back by a frame's extension list, it writes the same bytes again.
  TMemoryStream stream;
  stream.WriteBuffer(written.data(), static_cast<std::int64_t>(written.size()));
  // Writing left the position at the end of the stream, where the reader would find nothing.
  stream.SetPosition(0);
  TGIFSubImage other(&image);
  // The stream stops right after the extension, with neither an image nor a trailer behind it, so
  // the list also has to end cleanly at the end of the data.
  other.Extensions().LoadFromStream(stream, &other);
  ASSERT_EQ(other.Extensions().Count(), 1);
  EXPECT_EQ(SaveNode(*other.Extensions().Extension(0)), written);
}

// Fills sub-blocks that are too long to spell out in a row.
Bytes Letters(char c, std::size_t n) { return Bytes(n, static_cast<std::uint8_t>(c)); }

INSTANTIATE_TEST_SUITE_P(
    Kinds, ExtensionBytes,
    ::testing::Values(
        ExtensionRow{"GraphicControl",
                     [](TGIFSubImage& f) -> TGIFExtension& {
                       // The packed byte 0x09 is disposal 2 shifted left by two bits, plus 1 for
                       // the transparent flag. The delay 0x1234 goes out low byte first, as 0x34
                       // 0x12.
                       auto& e = AddExtension<TGIFGraphicControlExtension>(f);
                       e.SetDisposal(DisposalRestoreBackground);
                       e.SetTransparent(true);
                       e.SetDelay(0x1234);
                       e.SetTransparentColorIndex(3);
                       return e;
                     },
                     {0x21, 0xF9, 0x04, 0x09, 0x34, 0x12, 0x03, 0x00}},
        ExtensionRow{"Comment",
                     [](TGIFSubImage& f) -> TGIFExtension& {
                       auto& e = AddExtension<TGIFCommentExtension>(f);
                       // The empty middle line leaves no trace in the output. Its sub-block would
                       // be a lone zero size byte, which ends the comment and would cut off "yo".
                       e.Text = std::vector<std::string>{"hi", "", "yo"};
                       return e;
                     },
                     {0x21, 0xFE, 0x02, 'h', 'i', 0x02, 'y', 'o', 0x00}},
        ExtensionRow{"CommentWithoutText",
                     [](TGIFSubImage& f) -> TGIFExtension& { return AddExtension<TGIFCommentExtension>(f); },
                     {0x21, 0xFE, 0x00}},
        ExtensionRow{"CommentLineOf300Bytes",
                     [](TGIFSubImage& f) -> TGIFExtension& {
                       auto& e = AddExtension<TGIFCommentExtension>(f);
                       // A sub-block's size is a single byte, so 300 characters are split into
                       // sub-blocks of 255 and 45.
                       e.Text = std::vector<std::string>{std::string(300, 'c')};
                       return e;
                     },
                     Cat({{0x21, 0xFE, 255}, Letters('c', 255), {45}, Letters('c', 45), {0x00}})},
        ExtensionRow{"PlainText",
                     [](TGIFSubImage& f) -> TGIFExtension& {
                       auto& e = AddExtension<TGIFTextExtension>(f);
                       // The block size 0x0C covers four 16-bit values and four single bytes, 8 +
                       // 4 = 12. The grid width 0x0304 has two different bytes, so a swapped byte
                       // order would show.
                       e.Left = 1, e.Top = 2, e.GridWidth = 0x0304, e.GridHeight = 5;
                       e.CellWidth = 6, e.CellHeight = 7, e.ForegroundColorIndex = 8,
                       e.BackgroundColorIndex = 9;
                       e.Text = std::vector<std::string>{"ab"};
                       return e;
                     },
                     {0x21, 0x01, 0x0C, 1, 0, 2, 0, 0x04, 0x03, 5, 0, 6, 7, 8, 9, 0x02, 'a', 'b', 0x00}},
        ExtensionRow{"Loop",
                     [](TGIFSubImage& f) -> TGIFExtension& {
                       auto& e = AddExtension<TGIFAppExtNSLoop>(f);
                       // The loop sub-block holds 3 bytes: the id 1 and the 16-bit count, low byte
                       // first, so 0x0105 becomes 0x05 0x01. With no buffer size set, no second
                       // sub-block is written.
                       e.LoopCount = 0x0105;
                       return e;
                     },
                     Cat({{0x21, 0xFF, 0x0B}, Text("NETSCAPE2.0"), {0x03, 0x01, 0x05, 0x01, 0x00}})},
        ExtensionRow{"LoopWithBufferSize",
                     [](TGIFSubImage& f) -> TGIFExtension& {
                       auto& e = AddExtension<TGIFAppExtNSLoop>(f);
                       // The loop sub-block is still written first, with a count of 0. The buffer
                       // size follows in a sub-block of 5 bytes: the id 2 and the 32-bit value,
                       // low byte first.
                       e.BufferSize = 0x01020304;
                       return e;
                     },
                     Cat({{0x21, 0xFF, 0x0B},
                          Text("NETSCAPE2.0"),
                          {0x03, 0x01, 0x00, 0x00, 0x05, 0x02, 0x04, 0x03, 0x02, 0x01, 0x00}})}),
    RowName<ExtensionRow>);

// Unregistered application extensions keep their sub-blocks; one that a block of 11 bytes would bring
// back as a loop extension goes into a block of 12 bytes.
struct ApplicationRow {
  const char* name;
  Bytes block;  // as read
  Bytes written;
};

class UnregisteredApplication : public ::testing::TestWithParam<ApplicationRow> {};

// The block has to arrive through the reader, since its type is what the reader chose for it.
// After saving, the reread extension must have that type again and the whole image must compare
// equal.
TEST_P(UnregisteredApplication, IsWrittenSoThatItReadsBackAsItself) {
  TGIFImage image;
  Load(image, Cat({Header(1, 1, 0x80),
                   ColorTable(2),
                   GetParam().block,
                   ImageDescriptor(0, 0, 1, 1),
                   EncodedImage(2, {0}),
                   {0x3B}}));
  TGIFExtension& extension = *image.Images().Frame(0)->Extensions().Extension(0);
  ASSERT_NE(dynamic_cast<TGIFUnknownAppExtension*>(&extension), nullptr);
  EXPECT_EQ(SaveNode(extension), GetParam().written);
  TGIFImage reread;
  Load(reread, Save(image));
  EXPECT_NE(dynamic_cast<TGIFUnknownAppExtension*>(reread.Images().Frame(0)->Extensions().Extension(0)),
            nullptr);
  EXPECT_EQ(RoundTripDifference(image, reread), "");
}

// The long NETSCAPE2.0 block has 13 bytes: the 11 of the identifier and two 9s. The 9s are not
// kept; a single zero makes the block 12 bytes long, and the sub-block {2, 1, 7} follows
// unchanged. In the 10-byte NETSCAPE2. block the '0' behind it completes the identifier and is
// also the size of the first sub-block, 48, which is why 48 letters follow. On writing it appears
// twice, once in the identifier and once as that size.
INSTANTIATE_TEST_SUITE_P(
    Blocks, UnregisteredApplication,
    ::testing::Values(
        ApplicationRow{"TwoSubBlocks",
                       Cat({{0x21, 0xFF, 0x0B}, Text("XMP DataXMP"), {2, 'a', 'b', 1, 'c', 0}}),
                       Cat({{0x21, 0xFF, 0x0B}, Text("XMP DataXMP"), {2, 'a', 'b', 1, 'c', 0}})},
        ApplicationRow{"NoSubBlocks", Cat({{0x21, 0xFF, 0x0B}, Text("ABCDEFGH1.0"), {0}}),
                       Cat({{0x21, 0xFF, 0x0B}, Text("ABCDEFGH1.0"), {0}})},
        // The block of 10 bytes: the byte after it (the first sub-block's size) completes the identifier.
        ApplicationRow{"BlockOf10Bytes", Cat({{0x21, 0xFF, 0x0A}, Text("ABCDEFGH1."), {1, 'z', 0}}),
                       Cat({{0x21, 0xFF, 0x0B}, Text("ABCDEFGH1."), {1, 1, 'z', 0}})},
        ApplicationRow{"LongBlockNamedNetscape",
                       Cat({{0x21, 0xFF, 0x0D}, Text("NETSCAPE2.0"), {9, 9, 2, 1, 7, 0}}),
                       Cat({{0x21, 0xFF, 0x0C}, Text("NETSCAPE2.0"), {0, 2, 1, 7, 0}})},
        ApplicationRow{"BlockOf10BytesSpellingNetscape",
                       Cat({{0x21, 0xFF, 0x0A}, Text("NETSCAPE2."), {'0'}, Letters('q', '0'), {0}}),
                       Cat({{0x21, 0xFF, 0x0C}, Text("NETSCAPE2.0"), {0, '0'}, Letters('q', '0'), {0}})},
        ApplicationRow{"FirstSubBlockSpellsNetscape",
                       Cat({{0x21, 0xFF, 0x0C}, Text("ABCDEFGH1.0"), {0, 11}, Text("NETSCAPE2.0"), {0}}),
                       Cat({{0x21, 0xFF, 0x0C}, Text("ABCDEFGH1.0"), {0, 11}, Text("NETSCAPE2.0"), {0}})}),
    RowName<ApplicationRow>);

// This text does not survive a round trip unchanged, so the lines are compared directly. The
// reader makes one line of each sub-block: the 300 characters come back split at 255, and the
// empty line, which was never written, is gone.
TEST(GIFWriter, ALineOf300BytesReadsBackAsTwoLinesAndEmptyLinesAreNotKept) {
  TGIFImage image;
  TGIFSubImage& frame = AddFrame(image);
  AddExtension<TGIFCommentExtension>(frame).Text = std::vector<std::string>{std::string(300, 'x'), "", "end"};
  TGIFImage reread;
  Load(reread, Save(image));
  const auto* comment =
      dynamic_cast<const TGIFCommentExtension*>(reread.Images().Frame(0)->Extensions().Extension(0));
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(comment->Text, (std::vector<std::string>{std::string(255, 'x'), std::string(45, 'x'), "end"}));
}

// ---- Frames ----

// The extensions of a frame without pixels end with a zero byte before the next frame: read back, they
// stay the empty frame's instead of becoming the next frame's.
TEST(GIFWriter, AFrameWithoutPixelsWritesItsExtensionsEndedBeforeTheNextFrame) {
  TGIFImage image;
  AddColors(image.GlobalColorMap(), 2);
  // No SetBounds call, so the frame has no pixels; it writes its extension but no image
  // descriptor.
  auto empty = std::make_unique<TGIFSubImage>(&image);
  AddExtension<TGIFCommentExtension>(*empty).Text = std::vector<std::string>{"a"};
  image.AddFrame(std::move(empty));
  AddFrame(image, 1, 1);
  const Bytes written = Save(image);
  // The first 0x00 ends the comment's sub-blocks and the second ends the empty frame's extension
  // list. The pixel data starts with code size 2 and a sub-block of 2 bytes. These hold the 3-bit
  // codes clear (4), pixel 0 and end (5), packed from the low bit up: 4 + (0 << 3) + (5 << 6) =
  // 0x144, written as 0x44 0x01.
  const Bytes expected = Cat({Text("GIF89a"),
                              LE16(1),
                              LE16(1),
                              {0x80, 0, 0},
                              SaveNode(image.GlobalColorMap()),
                              {0x21, 0xFE, 0x01, 'a', 0x00},
                              {0x00},
                              ImageDescriptor(0, 0, 1, 1),
                              {0x02, 0x02, 0x44, 0x01, 0x00},
                              {0x3B}});
  EXPECT_EQ(written, expected);
  TGIFImage reread;
  Load(reread, written);
  ASSERT_EQ(reread.Images().Count(), 2);
  EXPECT_TRUE(reread.Images().Frame(0)->Empty());
  EXPECT_EQ(reread.Images().Frame(0)->Extensions().Count(), 1);
  EXPECT_EQ(reread.Images().Frame(1)->Extensions().Count(), 0);
}

// Covers two things at once: the interlace bit survives when the local table's bits are merged
// into the packed byte, and the rows return to their places after being written out of order.
TEST(GIFWriter, AnInterlacedFrameWithALocalTableStaysInterlaced) {
  TGIFImage image;
  TGIFSubImage& frame = AddFrame(image, 3, 5);
  AddColors(frame.ColorMap(), 8);
  frame.Descriptor().PackedFields = 0x40;
  // Each row has its own value, so a misplaced row shows up in the comparison. Interlaced, these
  // five rows are stored in the order 0, 4, 2, 1, 3.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 3; ++x) frame.Scanline(y)[x] = static_cast<std::uint8_t>(y);
  const Bytes written = Save(image);
  // Without a global table the image descriptor starts at 13, and its packed byte is 9 further on.
  // Eight local colors need 3 bits, so the value is 0x80 + 0x40 + 2 = 0xC2.
  EXPECT_EQ(written[13 + 9], 0xC2);
  TGIFImage reread;
  Load(reread, written);
  EXPECT_TRUE(reread.Images().Frame(0)->Interlaced());
  EXPECT_EQ(RoundTripDifference(image, reread), "");
}

struct ColorsRow {
  const char* name;
  std::function<TGIFSubImage&(TGIFImage&)> build;  // the frame whose data is looked at
  // The first byte of the pixel data: the bits per pixel, but never less than 2, so that frames
  // with one or two colors also start with 2.
  std::uint8_t codeSize;
  std::uint8_t largestPixel;  // written; one more raises "Color not in color table"
};

class EncoderColors : public ::testing::TestWithParam<ColorsRow> {};

// Each limit is tried from both sides, with the largest pixel that must be written and the next
// one, which must raise. The image is built anew for each, so the second attempt owes nothing to
// the first.
TEST_P(EncoderColors, AreTheLocalOnesElseTheImagesBitsPerPixel) {
  for (const std::uint8_t pixel :
       {GetParam().largestPixel, static_cast<std::uint8_t>(GetParam().largestPixel + 1)}) {
    TGIFImage image;
    TGIFSubImage& frame = GetParam().build(image);
    frame.Scanline(0)[0] = pixel;
    TMemoryStream stream;
    if (pixel == GetParam().largestPixel) {
      // Writes the pixel data without the image descriptor, so the code size is the very first
      // byte in the stream.
      frame.WritePixels(stream);
      EXPECT_EQ(stream.Bytes()[0], GetParam().codeSize);
    } else {
      try {
        frame.WritePixels(stream);
        // Unlike FAIL, ADD_FAILURE records the failure without returning from the test body.
        ADD_FAILURE() << "pixel " << int{pixel} << " written";
      } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), gifmsg::ColorNotInTable);
      }
    }
  }
}

// With a local map the limit is the number of colors, not what the code size could hold: five
// colors give code size 3, which has room for 8 values, yet pixel 5 is refused. Without one, the
// limit is a power of two: 16 colors in another frame mean 4 bits, so pixels up to 15 pass.
INSTANTIATE_TEST_SUITE_P(
    Frames, EncoderColors,
    ::testing::Values(ColorsRow{"NoColorsAnywhere", [](TGIFImage& i) -> TGIFSubImage& { return AddFrame(i); },
                                2, 0},
                      ColorsRow{"TwoLocalColors",
                                [](TGIFImage& i) -> TGIFSubImage& {
                                  TGIFSubImage& f = AddFrame(i);
                                  AddColors(f.ColorMap(), 2);
                                  return f;
                                },
                                2, 1},
                      ColorsRow{"FourColorsOfTheLocalMap",
                                [](TGIFImage& i) -> TGIFSubImage& {
                                  // The large global map must have no influence here. If it did,
                                  // the code size would be 8 and pixel 4 would be accepted.
                                  AddColors(i.GlobalColorMap(), 256);
                                  TGIFSubImage& f = AddFrame(i);
                                  AddColors(f.ColorMap(), 4);
                                  return f;
                                },
                                2, 3},
                      ColorsRow{"FiveLocalColors",
                                [](TGIFImage& i) -> TGIFSubImage& {
                                  TGIFSubImage& f = AddFrame(i);
                                  AddColors(f.ColorMap(), 5);
                                  return f;
                                },
                                3, 4},
                      // Without a local map: 2^(the largest map's bits), here another frame's 16 colors,
                      // though the global map holds 2.
                      ColorsRow{"GlobalMapOfTheImageBitsPerPixel",
                                [](TGIFImage& i) -> TGIFSubImage& {
                                  AddColors(i.GlobalColorMap(), 2);
                                  AddColors(AddFrame(i).ColorMap(), 16);
                                  return AddFrame(i);
                                },
                                4, 15}),
    RowName<ColorsRow>);

TEST(GIFWriter, ALocalMapOf256ColorsElsewhereMakesCodeSize8) {
  TGIFImage image;
  AddColors(image.GlobalColorMap(), 4);
  AddColors(AddFrame(image).ColorMap(), 256);
  TGIFSubImage& second = AddFrame(image, 1, 1);
  // Far beyond the 4 global colors, but within the 256 values that the first frame's local map
  // gives the image. The value must come back as it is.
  second.Scanline(0)[0] = 200;
  const Bytes written = Save(image);
  // The first frame is 2 pixels wide and has a local table, so this descriptor is the second
  // frame's. The byte directly behind it is the code size, because no local table stands between
  // them.
  const Bytes tail = Cat({ImageDescriptor(0, 0, 1, 1), {0x08}});
  EXPECT_NE(std::search(written.begin(), written.end(), tail.begin(), tail.end()), written.end());
  TGIFImage reread;
  Load(reread, written);
  EXPECT_EQ(reread.Images().Frame(1)->Pixel(0, 0), 200);
}

// The tree keeps the separator it read, 0x77, as the descriptor check shows. Saving must
// nevertheless give a file that reads back as the same image, so the stored byte may not decide
// what is written.
TEST(GIFWriter, AFrameReadAfterAStrayByteIsWrittenWithTheImageSeparator) {
  TGIFImage image;
  std::vector<Warning> warnings;
  CollectWarnings(image, warnings);
  // 0x77 stands among the frame's extensions: the frame reads its descriptor from it.
  Load(image, Cat({Header(1, 1, 0x80),
                   ColorTable(2),
                   Comment("c"),
                   {0x77},
                   LE16(0),
                   LE16(0),
                   LE16(1),
                   LE16(1),
                   {0x00},
                   EncodedImage(2, {1}),
                   {0x3B}}));
  ASSERT_EQ(image.Images().Count(), 1);
  EXPECT_EQ(image.Images().Frame(0)->Descriptor().Separator, 0x77);
  TGIFImage reread;
  Load(reread, Save(image));
  EXPECT_EQ(RoundTripDifference(image, reread), "");
}

// Setting the width through the descriptor bypasses SetBounds, which would have resized the pixels
// with it. The descriptor then claims 300 x 2 = 600 pixels against a buffer of 4, and the writer
// has to raise instead of reading past the end.
TEST(GIFWriter, PixelsThatNoLongerCoverTheDescriptorAreRefused) {
  TGIFImage image;
  AddColors(image.GlobalColorMap(), 2);
  TGIFSubImage& frame = AddFrame(image, 2, 2);
  frame.Descriptor().Width = 300;  // changed in place: the buffer holds 4 pixels
  try {
    Save(image);
    FAIL() << "written";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), gifmsg::FrameSizeMismatch);
  }
}

// ---- Progress and the ways an image is saved ----

struct ProgressReport {
  // One progress call, reduced to what can be compared. The sender is kept as its class name, so
  // an expected list can be written down without having the objects at hand.
  TProgressStage stage;
  int percent;
  bool redraw;
  std::string sender;
  std::string message;
  // Lets EXPECT_EQ compare whole vectors of reports, so their order and number are checked
  // together with their contents.
  friend bool operator==(const ProgressReport&, const ProgressReport&) = default;
};

// Used by googletest when a comparison fails, so a wrong report can be read in the output.
std::ostream& operator<<(std::ostream& os, const ProgressReport& p) {
  return os << static_cast<int>(p.stage) << " " << p.percent << "% " << p.redraw << " " << p.sender << " "
            << p.message;
}

// The handler keeps a reference to the vector, which therefore has to outlive any call that can
// still report. It replaces whatever progress handler the image had. The rectangle is checked here
// to be empty and is not recorded.
void RecordProgress(TGIFImage& image, std::vector<ProgressReport>& into) {
  image.OnProgress = [&into](TObject* sender, TProgressStage stage, std::uint8_t percent, bool redraw,
                             const TRect& rect, const std::string& message) {
    EXPECT_EQ(rect, TRect{});
    into.push_back({stage, percent, redraw, dynamic_cast<TPersistent*>(sender)->ClassName(), message});
  };
}

// The image sends the first and last report, the frame list those in between. The percentages are
// rounded: one of three frames gives 33, two give 67. A redraw is requested only with the final
// report.
TEST(GIFWriter, SavingReportsProgressAfterEachFrame) {
  TGIFImage image;
  for (int i = 0; i < 3; ++i) AddFrame(image);
  std::vector<ProgressReport> progress;
  RecordProgress(image, progress);
  Save(image);
  const std::vector<ProgressReport> expected = {
      {TProgressStage::psStarting, 0, false, "TGIFImage", "Saving..."},
      {TProgressStage::psRunning, 33, false, "TGIFImageList", "Saving..."},
      {TProgressStage::psRunning, 67, false, "TGIFImageList", "Saving..."},
      {TProgressStage::psRunning, 100, false, "TGIFImageList", "Saving..."},
      {TProgressStage::psEnding, 100, true, "TGIFImage", "Saving..."}};
  EXPECT_EQ(progress, expected);
}

// The error must reach the caller and the progress must still be closed. An ending at 0 percent
// instead of 100 is what tells a handler that the save failed.
TEST(GIFWriter, AFailedSaveEndsItsProgressAtZero) {
  TGIFImage image;
  TGIFSubImage& frame = AddFrame(image);
  frame.Scanline(0)[1] = 1;  // no colors anywhere: only pixel 0 can be written
  std::vector<ProgressReport> progress;
  RecordProgress(image, progress);
  EXPECT_THROW(Save(image), EInvalidGraphic);
  // Stops the test here if nothing was reported, since back() on an empty vector is undefined.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (ProgressReport{TProgressStage::psEnding, 0, true, "TGIFImage", "Saving..."}));
}

// Loads a small one-frame file and keeps what SaveToStream makes of it; each test then saves by
// another route and must arrive at the same bytes.
class SavePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("pelvado_save_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    Load(image_, file_);
    // The expected bytes are the writer's output rather than file_ itself, so these tests do not
    // depend on the input having been encoded in the same way.
    expected_ = Save(image_);
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a failed cleanup cannot turn into a test
    // failure.
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

  const Bytes file_ = Cat({Header(3, 1, 0x80),
                           ColorTable(2),
                           Comment("saved"),
                           ImageDescriptor(0, 0, 3, 1),
                           EncodedImage(2, {1, 0, 1}),
                           {0x3B}});
  std::filesystem::path dir_;
  TGIFImage image_;
  Bytes expected_;
};

TEST_F(SavePaths, TheGraphicsSaveToFileWritesWhatSaveToStreamWrites) {
  image_.SaveToFile(Path("graphic.gif"));
  EXPECT_EQ(ReadWholeFile(Path("graphic.gif")), expected_);
}

TEST_F(SavePaths, ThePictureFacilitySavesAGifLoadedByItsExtension) {
  // Has to come before LoadFromFile, which finds the graphic class by the file's extension.
  RegisterAllPictureFormats();
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the picture opens it.
  std::ofstream(Path("in.gif"), std::ios::binary)
      .write(reinterpret_cast<const char*>(file_.data()), static_cast<std::streamsize>(file_.size()));
  TPicture picture;
  picture.LoadFromFile(Path("in.gif"));
  ASSERT_NE(dynamic_cast<TGIFImage*>(picture.Graphic()), nullptr);
  picture.SaveToFile(Path("out.gif"));
  EXPECT_EQ(ReadWholeFile(Path("out.gif")), expected_);
}

TEST_F(SavePaths, NodesWriteThemselvesToFiles) {
  TGIFSubImage& frame = *image_.Images().Frame(0);
  frame.WriteToFile(Path("frame.bin"));
  EXPECT_EQ(ReadWholeFile(Path("frame.bin")), SaveNode(frame));
  // Header (13 bytes), global table (6), then the frame, then the trailer.
  EXPECT_EQ(SaveNode(frame), Bytes(expected_.begin() + 19, expected_.end() - 1));
  // Built apart from the image's tree, with the image as its owner; on its own it writes the
  // single byte that ends a GIF file.
  TGIFTrailer trailer(&image_);
  trailer.WriteToFile(Path("trailer.bin"));
  EXPECT_EQ(ReadWholeFile(Path("trailer.bin")), Bytes{0x3B});
}

// ---- Copying an image ----

class ImageCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    Load(source_, Cat({Header(4, 3, 0x81),
                       ColorTable(4),
                       NetscapeLoop(3),
                       GraphicControl(0x09, 50, 3),
                       ImageDescriptor(0, 0, 4, 3),
                       EncodedImage(2, {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 1, 1}),
                       ImageDescriptor(1, 1, 2, 2, 0xC1),
                       ColorTable(4),
                       EncodedImage(2, {3, 2, 1, 0}),
                       Comment("after the last image"),
                       {0x3B}}));
  }
  TGIFImage source_;
};

// Equal content is not enough, since shared objects would pass that check too. The test therefore
// also changes the copy's delay and looks for the old 50 in the source.
TEST_F(ImageCopy, CopiesHeaderFramesAndExtensionsAsNewObjects) {
  TGIFImage copy;
  copy.Assign(&source_);
  ASSERT_EQ(copy.Images().Count(), 3);
  EXPECT_EQ(RoundTripDifference(source_, copy), "");
  EXPECT_EQ(Save(copy), Save(source_));
  // The extensions are new objects: the copy's delay changes alone.
  TGIFGraphicControlExtension* gce = copy.Images().Frame(0)->GraphicControlExtension();
  ASSERT_NE(gce, nullptr);
  EXPECT_NE(gce, source_.Images().Frame(0)->GraphicControlExtension());
  EXPECT_TRUE(copy.Images().Frame(0)->Transparent());
  gce->SetDelay(7);
  EXPECT_EQ(source_.Images().Frame(0)->GraphicControlExtension()->Delay(), 50);
  // The comment after the last image is kept with its frame without pixels.
  EXPECT_TRUE(copy.Images().Frame(2)->Empty());
  EXPECT_EQ(copy.Images().Frame(2)->Extensions().Count(), 1);
}

// Of the settings given to the source, the copy takes the paint, reduction and dither kinds, the
// priority, the fill color and the loop handler. The other three keep the values of a new image,
// which differ from those set here, so an accidental copy would be noticed.
TEST_F(ImageCopy, TakesTheSettingsAndHandlersThatACopyTakes) {
  source_.PaintOptions = TGIFDrawOptions{PaintLoopForever};
  source_.ReductionKind = ReduceGrayScale;
  source_.DitherKind = DitherBurkes;
  source_.PainterPriority = PriorityHighest;
  source_.BackgroundFillColor = clRed;
  source_.ReductionDepth = 3;
  source_.EncoderKind = EncoderRunLength;
  source_.PlaybackSpeed = 50;
  int loops = 0;
  source_.OnLoopDone = [&loops](TObject*) { ++loops; };
  TGIFImage copy;
  copy.Assign(&source_);
  EXPECT_EQ(copy.PaintOptions, TGIFDrawOptions{PaintLoopForever});
  EXPECT_EQ(copy.ReductionKind, ReduceGrayScale);
  EXPECT_EQ(copy.DitherKind, DitherBurkes);
  EXPECT_EQ(copy.PainterPriority, PriorityHighest);
  EXPECT_EQ(copy.BackgroundFillColor, clRed);
  ASSERT_TRUE(copy.OnLoopDone);
  // Calling the copied handler raises the counter that the source's handler captured, which proves
  // that it is the same function and not merely one that is set.
  copy.OnLoopDone(&copy);
  EXPECT_EQ(loops, 1);
  // Not taken: the reduction depth, the encoder and the playback speed.
  EXPECT_EQ(copy.ReductionDepth, 8);
  EXPECT_EQ(copy.EncoderKind, EncoderLZW);
  EXPECT_EQ(copy.PlaybackSpeed, 100);
}

// While copying, reports go to the source's handler and the copy's own stays silent; the save
// afterwards shows that it was set aside and not lost. In contrast to saving, the reports per
// frame come from a TGIFImage, and the last one requests no redraw.
TEST_F(ImageCopy, ReportsThroughTheSourcesHandlersAndKeepsItsOwnProgressHandler) {
  std::vector<ProgressReport> sourceProgress, ownProgress;
  RecordProgress(source_, sourceProgress);
  TGIFImage copy;
  RecordProgress(copy, ownProgress);
  copy.Assign(&source_);
  const std::vector<ProgressReport> expected = {
      {TProgressStage::psStarting, 0, false, "TGIFImage", "Copying..."},
      {TProgressStage::psRunning, 33, false, "TGIFImage", "Copying..."},
      {TProgressStage::psRunning, 67, false, "TGIFImage", "Copying..."},
      {TProgressStage::psRunning, 100, false, "TGIFImage", "Copying..."},
      {TProgressStage::psEnding, 100, false, "TGIFImage", "Copying..."}};
  EXPECT_EQ(sourceProgress, expected);
  EXPECT_TRUE(ownProgress.empty());
  Save(copy);
  EXPECT_FALSE(ownProgress.empty()) << "the copy's own progress handler is back";
}

TEST_F(ImageCopy, FromNothingClearsFromItselfKeepsAndFromAnEmptyBitmapIsEmpty) {
  TGIFImage copy;
  copy.Assign(&source_);
  // Clearing the target before reading from the source would lose the frames here, because both
  // are the same image.
  copy.Assign(&copy);
  EXPECT_EQ(copy.Images().Count(), 3);
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Images().Count(), 0);
  // Filled again so that the assignment from the bitmap has frames to remove. An empty bitmap must
  // leave no frames at all, not one frame without pixels.
  copy.Assign(&source_);
  TBitmap bitmap;
  copy.Assign(&bitmap);
  EXPECT_EQ(copy.Images().Count(), 0);
  EXPECT_TRUE(copy.GetEmpty());
}

TEST_F(ImageCopy, AFrameCopiesAnotherFrame) {
  TGIFSubImage& second = *source_.Images().Frame(1);
  // Belongs to the source image as its owner but is not added to its list, so the source keeps its
  // three frames.
  TGIFSubImage frame(&source_);
  frame.Assign(&second);
  EXPECT_EQ(frame.BoundsRect(), second.BoundsRect());
  EXPECT_TRUE(frame.Interlaced());
  EXPECT_EQ(FramePixels(frame), FramePixels(second));
  // Equal bytes also cover what the checks above leave out, such as the local color table that
  // belongs to this frame.
  EXPECT_EQ(SaveNode(frame), SaveNode(second));
  frame.Assign(nullptr);
  EXPECT_TRUE(frame.Empty());
}

}  // namespace
