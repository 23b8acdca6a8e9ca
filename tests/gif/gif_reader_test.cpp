// The GIF reader: bytes of memory streams are read in place, any other stream through its own calls.
// Both ways must read every file alike - the same frames, pixels, extensions, warnings, errors and the
// same stream position afterwards.
#include "gif/gif_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "../support/corpus.h"
#include "color/codec_exception.h"
#include "gif/extensions.h"
#include "gif/gif_image.h"
#include "gif/gif_messages.h"
#include "gif_fixture.h"
#include "tests/support/test_names.h"

using namespace giftest;

namespace {

// A stream that is not held in memory as far as the reader can tell: it passes every call on to a
// TBytesStream.
class ForwardingStream : public TStream {
 public:
  explicit ForwardingStream(std::span<const std::uint8_t> bytes) : inner_(bytes) {}
  std::int64_t Read(void* buffer, std::int64_t count) override { return inner_.Read(buffer, count); }
  std::int64_t Write(const void* buffer, std::int64_t count) override { return inner_.Write(buffer, count); }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return inner_.Seek(offset, origin); }
  std::int64_t GetSize() override { return inner_.GetSize(); }
  void SetSize(std::int64_t size) override { inner_.SetSize(size); }

 private:
  // A member rather than a base class, so the object that the reader receives is not itself a
  // TBytesStream and offers no bytes to read in place.
  TBytesStream inner_;
};

enum class StreamKind { Bytes, Memory, Forwarding, File };

// A file of the bytes in the temporary folder, removed when the object goes.
class TemporaryFile {
 public:
  explicit TemporaryFile(const Bytes& bytes) {
    static std::atomic<int> made{0};
    path_ = std::filesystem::temp_directory_path() /
            ("pelvado_reader_" + std::to_string(::getpid()) + "_" + std::to_string(made++) + ".gif");
    TFileStream file(path_.string(), TFileMode::fmCreate);
    if (!bytes.empty()) file.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  }
  ~TemporaryFile() { std::filesystem::remove(path_); }
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Everything a load leaves behind, written out so that two loads can be compared (with a readable
// difference when they disagree).
std::string DescribeLoad(const Bytes& bytes, StreamKind kind, std::int64_t start = 0) {
  TBytesStream bytesStream(bytes);
  TMemoryStream memoryStream;
  if (!bytes.empty()) memoryStream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  ForwardingStream forwarding(bytes);
  std::optional<TemporaryFile> file;
  std::optional<TFileStream> fileStream;
  if (kind == StreamKind::File) {
    file.emplace(bytes);
    fileStream.emplace(file->Path(), TFileMode::fmOpenRead);
  }
  TStream& stream = kind == StreamKind::Bytes    ? static_cast<TStream&>(bytesStream)
                    : kind == StreamKind::Memory ? static_cast<TStream&>(memoryStream)
                    : kind == StreamKind::File   ? static_cast<TStream&>(*fileStream)
                                                 : static_cast<TStream&>(forwarding);
  stream.SetPosition(start);

  TGIFImage image;
  std::vector<Warning> warnings;
  CollectWarnings(image, warnings);
  std::ostringstream out;
  try {
    image.LoadFromStream(stream);
  } catch (const Exception& e) {
    out << "error " << e.what() << "\n";
  }
  out << "position " << stream.GetPosition() << "\n";
  const TGIFHeader& header = image.Header();
  out << "screen " << header.Width() << "x" << header.Height() << " packed "
      << int{header.Descriptor().PackedFields} << " background " << int{header.BackgroundColorIndex()}
      << " aspect " << int{header.AspectRatio()} << "\n";
  const auto globalColors = header.ColorMap().Data();
  out << "global " << std::string(globalColors.begin(), globalColors.end()) << "\n";
  for (std::int32_t i = 0; i < image.Images().Count(); ++i) {
    TGIFSubImage& frame = *image.Images().Frame(i);
    out << "frame " << frame.Left() << "," << frame.Top() << " " << frame.Width() << "x" << frame.Height()
        << " packed " << int{frame.Descriptor().PackedFields} << " transparent " << frame.Transparent()
        << "\n";
    const auto localColors = frame.ColorMap().Data();
    out << " local " << std::string(localColors.begin(), localColors.end()) << "\n";
    const Bytes pixels = frame.Data() ? FramePixels(frame) : Bytes{};
    out << " pixels " << std::string(pixels.begin(), pixels.end()) << "\n";
    for (std::int32_t k = 0; k < frame.Extensions().Count(); ++k) {
      const TGIFExtension* extension = frame.Extensions().Extension(k);
      out << " " << extension->ClassName();
      if (const auto* control = dynamic_cast<const TGIFGraphicControlExtension*>(extension))
        out << " " << int{control->PackedFields()} << " " << control->Delay() << " "
            << int{control->TransparentColorIndex()} << " " << int{control->BlockSize()} << " "
            << int{control->Terminator()};
      if (const auto* comment = dynamic_cast<const TGIFCommentExtension*>(extension))
        for (const std::string& line : comment->Text) out << " [" << line << "]";
      if (const auto* text = dynamic_cast<const TGIFTextExtension*>(extension))
        for (const std::string& line : text->Text) out << " [" << line << "]";
      if (const auto* application = dynamic_cast<const TGIFApplicationExtension*>(extension))
        out << " " << application->IdentifierText();
      if (const auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(extension))
        out << " " << loop->LoopCount << " " << loop->BufferSize;
      if (const auto* unknown = dynamic_cast<const TGIFUnknownAppExtension*>(extension))
        for (const TGIFBlock& block : unknown->Blocks())
          out << " [" << std::string(block.Data.begin(), block.Data.end()) << "]";
      out << "\n";
    }
  }
  for (const Warning& w : warnings) out << "warning " << w << "\n";
  return out.str();
}

void ExpectSameLoadThroughEveryStream(const Bytes& bytes, const std::string& name, std::int64_t start = 0) {
  const std::string inPlace = DescribeLoad(bytes, StreamKind::Bytes, start);
  EXPECT_EQ(DescribeLoad(bytes, StreamKind::Memory, start), inPlace) << name;
  EXPECT_EQ(DescribeLoad(bytes, StreamKind::Forwarding, start), inPlace) << name;
  EXPECT_EQ(DescribeLoad(bytes, StreamKind::File, start), inPlace) << name;
}

TEST(GIFReader, CorpusFilesReadAlikeFromMemoryAndThroughStreamCalls) {
  CORPUS_DIR_OR_SKIP(dir, "gif");
  for (const auto& path : CorpusFiles(dir, ".gif"))
    ExpectSameLoadThroughEveryStream(ReadWholeFile(path.string()), path.string());
}

TEST(GIFReader, DamagedFilesReadAlikeFromMemoryAndThroughStreamCalls) {
  for (const auto& path : CorpusFiles(std::string(PELVADO_TEST_DATA) + "/gif", ".gif"))
    ExpectSameLoadThroughEveryStream(ReadWholeFile(path.string()), path.string());
}

// A file with comments, plain text, loop and unknown application extensions, an unknown extension
// kind, several frames and a local color table.
Bytes FileOfEveryBlockKind() {
  // Extensions go to the image after them: the loop, the comment, the text, the XMP block and the
  // graphic control belong to the first frame, the unknown kind to the second. The plain text
  // header declares 12 bytes, which are four 16-bit values and four single ones. The first frame
  // needs 4 x 2 = 8 pixels, the second 2 x 2 = 4. The thread test relies on there being exactly
  // two frames.
  return Cat({Header(4, 2, 0x81),
              ColorTable(4),
              NetscapeLoop(3),
              Comment("first\nline"),
              {0x21, 0x01, 12},
              LE16(0),
              LE16(0),
              LE16(4),
              LE16(2),
              {1, 1, 1, 0},
              SubBlocks(Text("grid")),
              {0x21, 0xFF, 0x0B},
              Text("XMP DataXMP"),
              SubBlocks(Text("<xmp/>"), 3),
              GraphicControl(0x05, 7, 2),
              ImageDescriptor(0, 0, 4, 2),
              EncodedImage(2, {0, 1, 2, 3, 3, 2, 1, 0}),
              {0x21, 0x02},
              SubBlocks(Text("unknown kind")),
              ImageDescriptor(1, 0, 2, 2, 0x80),
              ColorTable(2),
              EncodedImage(2, {1, 0, 0, 1}),
              {0x3B}});
}

// Every cut of that file ends inside some block: each must read alike both ways.
TEST(GIFReader, EveryCutOfAFileReadsAlikeBothWays) {
  const Bytes file = FileOfEveryBlockKind();
  // The bound is inclusive: cut 0 is an empty stream and the last round is the whole file.
  for (std::size_t cut = 0; cut <= file.size(); ++cut)
    ExpectSameLoadThroughEveryStream(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)),
                                     "cut at " + std::to_string(cut));
}

// Frames too large to hold their pixels keep their image data; from bytes at hand they are decoded
// where the data stands, and the data is kept as a stream reads it. Cut anywhere (inside the data of
// a frame, interlaced or not, or between frames), a file reads as through stream calls, and frames
// whose first decoding the cache did not keep decode from the kept data to the same pixels.
TEST(GIFReader, EveryCutOfFramesThatKeepTheirDataReadsAlikeBothWays) {
  Bytes file = Cat({Header(70, 70, 0x81), ColorTable(4)});
  std::uint32_t noise = 3;
  for (int i = 0; i < 5; ++i) {
    Bytes pixels(70 * 70);
    for (std::uint8_t& p : pixels) p = static_cast<std::uint8_t>((noise = noise * 1103515245 + 12345) >> 30);
    const std::uint8_t packed = i % 2 == 0 ? 0 : 0x40;
    file = Cat(
        {file, GraphicControl(0x04, 5, 0), ImageDescriptor(0, 0, 70, 70, packed), EncodedImage(2, pixels)});
  }
  file.push_back(0x3B);
  // The pixels of every frame, with a budget that keeps no first decoding beyond the fewest frames.
  auto decodedAgain = [](TStream& stream) {
    TGIFImage image;
    image.PixelCache().SetBudget(0);
    try {
      image.LoadFromStream(stream);
    } catch (const Exception&) {
    }
    std::vector<Bytes> frames;
    for (std::int32_t i = 0; i < image.Images().Count(); ++i)
      frames.push_back(FramePixels(*image.Images().Frame(i)));
    return frames;
  };
  for (std::size_t cut = 0; cut <= file.size(); cut += cut + 40 < file.size() ? 13 : 1) {
    const Bytes bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    ExpectSameLoadThroughEveryStream(bytes, "cut at " + std::to_string(cut));
    TBytesStream inPlace(bytes);
    ForwardingStream throughCalls(bytes);
    EXPECT_EQ(decodedAgain(inPlace), decodedAgain(throughCalls)) << "cut at " << cut;
  }
}

// A file of several megabytes is read in pieces: records, sub-blocks and image data that straddle the
// end of a piece, and files cut there, read as from memory.
TEST(GIFReader, AFileReadInPiecesReadsAlikeBothWays) {
  Bytes file = Cat({Header(64, 64, 0x81), ColorTable(4)});
  std::uint32_t noise = 7;
  for (int i = 0; file.size() < 3 * TGIFReader::kMinPiece + 100000; ++i) {
    Bytes pixels(64 * 64);
    for (std::uint8_t& p : pixels) p = static_cast<std::uint8_t>((noise = noise * 1103515245 + 12345) >> 30);
    file = Cat({file, Comment(std::string(static_cast<std::size_t>(100 + i % 900), 'c')),
                GraphicControl(0x05, 4, static_cast<std::uint8_t>(i % 4)), ImageDescriptor(0, 0, 64, 64),
                EncodedImage(2, pixels)});
  }
  const Bytes whole = Cat({file, {0x3B}});
  ExpectSameLoadThroughEveryStream(whole, "whole");
  // Cut just before, at and after the ends of the first pieces.
  for (const std::int64_t end : {TGIFReader::kMinPiece, 2 * TGIFReader::kMinPiece, 3 * TGIFReader::kMinPiece})
    for (const std::int64_t delta : {-3, 0, 5})
      ExpectSameLoadThroughEveryStream(Bytes(whole.begin(), whole.begin() + end + delta),
                                       "cut at " + std::to_string(end + delta));
}

// One frame whose image data spans several pieces: its sub-blocks are found again as more of the file
// comes in, whole and cut inside it.
TEST(GIFReader, AFrameLargerThanAPieceReadsAlikeBothWays) {
  Bytes pixels(2048 * 2048);
  std::uint32_t noise = 11;
  for (std::uint8_t& p : pixels) p = static_cast<std::uint8_t>((noise = noise * 1103515245 + 12345) >> 30);
  const Bytes file = Cat(
      {Header(2048, 2048, 0x81), ColorTable(4), ImageDescriptor(0, 0, 2048, 2048), EncodedImage(2, pixels)});
  ASSERT_GT(file.size(), static_cast<std::size_t>(3 * TGIFReader::kMinPiece));
  ExpectSameLoadThroughEveryStream(Cat({file, {0x3B}}), "whole");
  ExpectSameLoadThroughEveryStream(Bytes(file.begin(), file.begin() + 2 * TGIFReader::kMinPiece + 7),
                                   "cut inside the frame");
}

// Frames and extensions are made and freed on any thread, also freed on another thread than the one
// that made them: every load must still read the file whole.
TEST(GIFReader, ImagesLoadAndFreeOnSeveralThreads) {
  const Bytes file = FileOfEveryBlockKind();
  // Computed before any thread starts, so it serves as the reference and is only read afterwards.
  const std::string expected = DescribeLoad(file, StreamKind::Bytes);
  std::mutex handOverLock;
  std::vector<std::unique_ptr<TGIFImage>> handedOver;  // freed by the main thread
  // The threads only count their failures; the main thread checks the sum after joining them.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  // The thread number t is captured by value because the loop changes it while earlier threads
  // run. Everything else is shared by reference and outlives the threads, which are joined below.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // This load makes and frees its nodes on the same thread; the image below may be freed on
        // another.
        if (DescribeLoad(file, StreamKind::Bytes) != expected) ++mismatches;
        auto image = std::make_unique<TGIFImage>();
        TBytesStream stream(file);
        image->LoadFromStream(stream);
        if (image->Images().Count() != 2) ++mismatches;
        // True in every second round, so each thread hands over 100 of its 200 images, 400 in all.
        // The others are freed here at the end of the round. Adding t puts neighboring threads out
        // of step with each other.
        if ((round + t) % 2 == 0) {
          // The vector is shared by the four threads, so each push needs the lock.
          std::lock_guard<std::mutex> lock(handOverLock);
          handedOver.push_back(std::move(image));
        }
      }
    });
  // After the joins the main thread is the only user of the vector and reads it without the lock.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(handedOver.size(), 400u);
  // Frees 400 images on a thread that did not make them. The load after it would show whether
  // memory returned in this way is still usable.
  handedOver.clear();
  EXPECT_EQ(DescribeLoad(file, StreamKind::Bytes), expected) << "after the frees of other threads' nodes";
}

TEST(GIFReader, LoadingStartsAtTheStreamsPosition) {
  const Bytes file =
      Cat({Text("junk"), Header(1, 1), ImageDescriptor(0, 0, 1, 1), EncodedImage(2, {1}), {0x3B}});
  ExpectSameLoadThroughEveryStream(file, "after four bytes", 4);
  // Agreement alone would also hold if all three loads failed alike, so this looks for the frame's
  // single pixel, of value 1.
  EXPECT_NE(DescribeLoad(file, StreamKind::Bytes, 4).find("pixels \x01"), std::string::npos);
  // The start lies 10 bytes past the end. No particular result is demanded, only the same one from
  // each stream.
  ExpectSameLoadThroughEveryStream(file, "beyond the end", static_cast<std::int64_t>(file.size()) + 10);
}

// Input bytes, the expected outcome, and where the stream must stand once the reader is gone.
struct SubBlockCase {
  const char* name;
  Bytes bytes;
  std::string data;  // the sub-blocks as read, or the error text
  std::int64_t position;
};

class ReadSubBlocksBothWays : public ::testing::TestWithParam<SubBlockCase> {};

TEST_P(ReadSubBlocksBothWays, GiveTheSameBytesErrorsAndPositions) {
  const SubBlockCase& c = GetParam();
  for (const bool inMemory : {true, false}) {
    // Both streams are made anew in each pass, so the first pass cannot move the stream of the
    // second.
    TBytesStream bytesStream(c.bytes);
    ForwardingStream forwarding(c.bytes);
    TStream& stream = inMemory ? static_cast<TStream&>(bytesStream) : static_cast<TStream&>(forwarding);
    std::string got;
    {
      // The reader is confined to this block because an in-place read moves the stream only when
      // the reader is destroyed. Checking the position while it still lives would give the old
      // one.
      TGIFReader reader(stream);
      // Makes sure that each pass takes the path it is meant to test.
      ASSERT_EQ(reader.InMemory(), inMemory);
      try {
        const SubBlockBytes data = ReadSubBlocks(reader);
        // The result keeps the size bytes and drops the terminator: 2 a b 1 c 0 is returned as 2 a
        // b 1 c.
        got = std::string(data.data(), data.data() + data.size());
      } catch (const GIFException& e) {
        got = e.what();
      }
    }
    EXPECT_EQ(got, c.data) << c.name << (inMemory ? " in memory" : " through stream calls");
    EXPECT_EQ(stream.GetPosition(), c.position)
        << c.name << (inMemory ? " in memory" : " through stream calls");
  }
}

// 5000 bytes fill 19 sub-blocks of 255 and one of 155, so 20 size bytes and a terminator are
// added: 5021 bytes before the trailer. The expected text leaves out the last two bytes,
// terminator and trailer.
const Bytes kLongBlocks = Cat({SubBlocks(Bytes(5000, 'x')), {0x3B}});
// Runs of full sub-blocks that end right at the end of the stream, or run into a cut one.
const Bytes kFullBlocksToTheEnd = SubBlocks(Bytes(4 * 255, 'y'), 255, false);
// Nine full sub-blocks take 9 * 256 = 2304 bytes. The tenth announces 255 bytes and has one, so
// the error must leave the stream at its end, 2306.
const Bytes kFullBlocksThenCut = Cat({SubBlocks(Bytes(9 * 255, 'z'), 255, false), {255, 'z'}});

INSTANTIATE_TEST_SUITE_P(
    Table, ReadSubBlocksBothWays,
    ::testing::Values(SubBlockCase{"terminated",
                                   {2, 'a', 'b', 1, 'c', 0, 0x3B},
                                   "\x02"
                                   "ab\x01"
                                   "c",
                                   6},
                      SubBlockCase{"only a terminator", {0, 7}, "", 1},
                      SubBlockCase{"empty stream", {}, "", 0},
                      SubBlockCase{"size byte missing at the end",
                                   {2, 'a', 'b'},
                                   "\x02"
                                   "ab",
                                   3},
                      SubBlockCase{"sub-block cut short", {2, 'a', 'b', 3, 'c'}, gifmsg::PrematureEnd, 5},
                      SubBlockCase{"many chunks", kLongBlocks,
                                   std::string(kLongBlocks.begin(), kLongBlocks.end() - 2), 5000 + 20 + 1},
                      SubBlockCase{"full sub-blocks up to the end", kFullBlocksToTheEnd,
                                   std::string(kFullBlocksToTheEnd.begin(), kFullBlocksToTheEnd.end()),
                                   4 * 256},
                      SubBlockCase{"full sub-blocks, then one cut short", kFullBlocksThenCut,
                                   gifmsg::PrematureEnd, 9 * 256 + 2}),
    testnames::ByName());

TEST(GIFReader, GivesThePositionBackWhenAnErrorPasses) {
  const Bytes bytes = {1, 2, 3, 4, 5, 6};
  TBytesStream stream(bytes);
  // Starts at 1 rather than 0, so a reader that ignored the stream's own position would be
  // noticed.
  stream.SetPosition(1);
  try {
    TGIFReader reader(stream);
    EXPECT_EQ(reader.Position(), 1);
    std::uint8_t buffer[8];
    // Moves the reader from 1 to 3, while the stream still reports 1.
    reader.ReadExact(buffer, 2);
    EXPECT_EQ(stream.GetPosition(), 1) << "the stream is not moved while the reader reads in place";
    // Only the 3 bytes 4, 5 and 6 are left. The buffer does hold 8, so the request fails for lack
    // of data alone.
    reader.ReadExact(buffer, 8);
    FAIL() << "reading beyond the end must fail";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), gifmsg::PrematureEnd);
  }
  // The exception destroyed the reader on its way out, and that gave the position back.
  EXPECT_EQ(stream.GetPosition(), 6) << "a short read takes what is there";
}

TEST(GIFReader, ReadsInPlaceOnlyFromTheExactMemoryStreamTypes) {
  const Bytes bytes = {1, 2, 3};
  TBytesStream bytesStream(bytes);
  TMemoryStream memoryStream;
  ForwardingStream forwarding(bytes);
  EXPECT_TRUE(TGIFReader(bytesStream).InMemory());
  EXPECT_TRUE(TGIFReader(memoryStream).InMemory());
  // The wrapper has a TBytesStream inside, yet it is the type of the object passed in that
  // decides. A stream with its own Read must not be bypassed.
  EXPECT_FALSE(TGIFReader(forwarding).InMemory());
}

}  // namespace
