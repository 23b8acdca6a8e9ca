#include "gif/frame_pixels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "color/codec_exception.h"
#include "gif/frame_decoding.h"
#include "gif/gif_image.h"
#include "gif/gif_messages.h"
#include "gif/gif_tree.h"

void FreePixelsDeleter::operator()(std::uint8_t* pixels) const { std::free(pixels); }

PixelBuffer AllocateFramePixels(std::uint32_t width, std::uint32_t height, std::uint64_t otherPixels,
                                bool zero) {
  return AllocateCheckedPixels(CheckFramePixels(width, height, otherPixels), zero);
}

void RaiseFramePixelsRefused(std::uint32_t width, std::uint32_t height) {
  if (std::uint64_t{width} * height > kMaxFramePixels)
    RaiseCodecError(FormatMessage(gifmsg::FrameTooLarge, msg::PixelSize(width, height)));
  RaiseCodecError(FormatMessage(gifmsg::ImageTooLarge, std::to_string(kMaxImagePixels)));
}

PixelBuffer AllocateCheckedPixels(std::size_t count, bool zero) {
  const std::size_t bytes = count + kPixelSlack;
  PixelBuffer pixels(static_cast<std::uint8_t*>(zero ? std::calloc(bytes, 1) : std::malloc(bytes)));
  if (!pixels) throw EOutOfMemory(msg::OutOfMemory);
  return pixels;
}

namespace {

// Bytes that the decoder may write beyond the last pixel it decoded.
constexpr std::size_t kWriteOvershoot = kLzwOutputSlack;

// Puts the rows of an interlaced frame, decoded one after the other, in their places, following the
// cycles of the row permutation with one row of temporary room.
// Only the first `written` rows in decode order hold decoded pixels; the rest hold the fill value.
void Deinterlace(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t written,
                 std::uint8_t fill) {
  if (height < 2 || width == 0) return;
  std::vector<std::uint32_t> order(height);
  InterlacedRowOrder(height, order.data());
  if (written <= height / 2) {
    // Data that ends early: move the few decoded rows aside, fill their places, and put them where they
    // belong, instead of moving every row of the frame.
    const std::size_t bytes = static_cast<std::size_t>(written) * width;
    std::vector<std::uint8_t> decoded(pixels, pixels + bytes);
    std::memset(pixels, fill, bytes);
    for (std::uint32_t i = 0; i < written; ++i)
      std::memcpy(pixels + static_cast<std::size_t>(order[i]) * width,
                  decoded.data() + static_cast<std::size_t>(i) * width, width);
    return;
  }
  std::vector<std::uint32_t> source(height);  // source[row]: the decoded row that belongs there
  for (std::uint32_t i = 0; i < height; ++i) source[order[i]] = i;
  std::vector<bool> done(height, false);
  std::vector<std::uint8_t> saved(width);
  auto row = [&](std::uint32_t r) { return pixels + static_cast<std::size_t>(r) * width; };
  for (std::uint32_t start = 0; start < height; ++start) {
    if (done[start]) continue;
    done[start] = true;
    if (source[start] == start) continue;
    std::memcpy(saved.data(), row(start), width);
    std::uint32_t target = start;
    for (;;) {
      const std::uint32_t from = source[target];
      if (from == start) {
        std::memcpy(row(target), saved.data(), width);
        break;
      }
      std::memcpy(row(target), row(from), width);
      done[from] = true;
      target = from;
    }
  }
}

}  // namespace

void InterlacedRowOrder(std::uint32_t height, std::uint32_t* order) {
  std::uint32_t row = 0, step = 8, pass = 0;
  for (std::uint32_t i = 0; i < height; ++i) {
    order[i] = row;
    row += step;
    while (row >= height && pass < 4) {
      if (pass > 0) step /= 2;
      ++pass;
      row = step / 2;
    }
  }
}

SubBlockBytes ReadImageDataBytes(TGIFReader& reader) {
  SubBlockBytes bytes;
  ReadImageDataBytes(reader, bytes);
  return bytes;
}

void ReadImageDataBytes(TGIFReader& reader, SubBlockBytes& into) {
  const auto codeSize = reader.ReadByte();
  if (!codeSize) {
    into.resize(kLzwInputSlack);
    std::memset(into.data(), 0, kLzwInputSlack);
    return;
  }
  ReadSubBlocks(reader, {.lead = 1, .keepTerminator = true, .keepCut = true, .slack = kLzwInputSlack}, into);
  into.data()[0] = *codeSize;
}

bool DecodesIntoZeroedBuffer(const TGIFImageData& data) {
  // A huge buffer with a fill value of 0 comes zeroed from fresh pages of its own mapping, and only what
  // the decoder wrote beyond its last pixel (at most one word of a string copy) needs clearing: a huge
  // frame of damaged data stays cheap. Any other buffer is left unset and everything the decoder did not
  // write is filled: the allocator hands out again the buffers of frames the cache has dropped, whose
  // pages are at hand, where a zeroed one would be cleared or mapped anew (page faults that threads
  // decoding side by side also wait for each other to take).
  constexpr std::size_t kZeroedFrom = std::size_t{1} << 25;
  return data.fill == 0 && data.PixelCount() >= kZeroedFrom;
}

namespace {

// DecodeImageData for the code stream at the start of stream (code size byte, sub-blocks, terminator as
// they stand; more bytes may follow them) with slack readable bytes after the span. Returns the bytes
// of the span that the image data took. Inlined where it is called: for a tiny frame a call costs as
// much as a part of the decoding.
[[gnu::always_inline]] inline std::size_t DecodeImageStream(std::span<const std::uint8_t> stream,
                                                            std::size_t slack, const TGIFFrameShape& shape,
                                                            std::uint8_t* pixels, bool zeroed,
                                                            LzwWarnings& warnings) {
  const std::uint8_t fill = shape.fill;
  const std::size_t count = shape.PixelCount();
  LzwResult result;
  // Nothing to fill (the common case: the data reached every pixel) costs one test, inline.
  auto fillRest = [&] {
    const std::size_t decoded = result.written;
    if (decoded >= count || !pixels) return;
    const std::size_t end = zeroed ? std::min(count, decoded + kWriteOvershoot) : count;
    std::memset(pixels + decoded, fill, end - decoded);
  };
  if (stream.empty()) {
    fillRest();
    return 0;
  }
  if (stream[0] > 11) {
    // The clear code would lie beyond the 4096 codes of the table: damaged data.
    fillRest();
    warnings.Add(gifmsg::InvalidData);
    return 1 + FindSubBlocks(stream.subspan(1)).consumed;
  }
  try {
    DecodeLzw(stream.subspan(1), slack, stream[0], pixels, count, warnings, result);
  } catch (...) {
    fillRest();
    throw;
  }
  fillRest();
  if (shape.interlaced && count > 0) {
    // Rows touched by the decoder, including what a string copy may write beyond its end.
    const std::size_t touched = std::min(count, result.written + kWriteOvershoot);
    const auto rows = static_cast<std::uint32_t>((touched + shape.width - 1) / shape.width);
    Deinterlace(pixels, shape.width, shape.height, rows, fill);
  }
  return 1 + result.consumed;
}

}  // namespace

void DecodeImageData(const TGIFImageData& data, std::uint8_t* pixels, bool zeroed, LzwWarnings& warnings) {
  DecodeImageStream(data.Stream(), data.Slack(), data, pixels, zeroed, warnings);
}

PixelBuffer DecodeImageDataAgain(const TGIFImageData& data) {
  const bool zeroed = DecodesIntoZeroedBuffer(data);
  PixelBuffer pixels = AllocateCheckedPixels(data.PixelCount(), zeroed);
  LzwWarnings warnings;
  DecodeImageData(data, pixels.get(), zeroed, warnings);
  return pixels;
}

void TGIFFramePixelReader::Read(TGIFSubImage& frame, TGIFReader& reader) {
  Read(frame, reader, frame.OtherFramesPixels());
}

namespace {

// The image data at the reader's position, which is held in memory, found where it stands and passed
// over: the bytes ReadImageDataBytes would read, with slack readable bytes after them.
std::span<const std::uint8_t> ImageStreamInPlace(TGIFReader& reader, std::size_t& slack) {
  const SubBlockExtent extent = FindSubBlocksInPlace(reader, 1);
  const std::span<const std::uint8_t> rest = reader.BytesInPlace();
  std::span<const std::uint8_t> stream;
  if (!rest.empty()) stream = rest.first(1 + extent.consumed);
  slack = rest.size() - stream.size();
  reader.Skip(static_cast<std::int64_t>(stream.size()));
  return stream;
}

// Room for the image data of small frames read from a stream, used again from frame to frame.
SubBlockBytes& Scratch() {
  static thread_local SubBlockBytes scratch;
  return scratch;
}
SubBlockBytes TakeScratch() { return std::move(Scratch()); }
void GiveScratch(SubBlockBytes bytes) {
  if (bytes.size() <= (std::size_t{1} << 20)) Scratch() = std::move(bytes);
}

// Frames of up to this many pixels hold their pixels, as their image data would cost about as much:
// a decoding kept for each would cost more than the memory it saves.
constexpr std::size_t kKeptFromPixels = 4096;
// Frames of more, up to this many, read on one thread from bytes all at hand, are decoded where their
// data stands before it is kept. (The buffer for their pixels is cheap whatever their data.)
constexpr std::size_t kDecodedAtReaderPixels = std::size_t{1} << 20;

// Runs decode (which decodes into the frame's pixels), reporting its warnings as the frame's; on an
// error onError gives the frame what was decoded (its own pixels: heap, or its own room when heap is
// empty).
template <class Decode, class OnError>
void DecodeForFrame(TGIFSubImage& frame, Decode&& decode, OnError&& onError) {
  LzwWarnings warnings;
  auto report = [&] {
    for (std::size_t i = 0; i < warnings.count; ++i)
      frame.ReportWarning(GIFWarningSeverity, warnings.texts[i]);
  };
  try {
    decode(warnings);
  } catch (...) {
    report();
    onError();
    throw;
  }
  report();
}

// The most pixels data can decode to: its codes take at least a bit each, and each gives at most the
// longest string.
std::size_t MostPixelsDecoded(const TGIFImageData& data) {
  return (8 * data.Stream().size() + 2) * kLzwMaxCodePixels;
}

// A frame whose data can fill only a small part of it (a few bytes of data for a huge frame: damaged or
// hostile files) is decoded at load time for its warnings alone, into room for what the data can give,
// and its pixels are made when they are asked for: the load neither fills nor holds the frame's buffer.
bool DecodesSparsely(const TGIFImageData& data) { return MostPixelsDecoded(data) < data.PixelCount() / 4; }

// Decodes data as DecodeImageData does and reports its warnings as the frame's, without keeping the
// pixels; false, with nothing reported, when the decoding failed (the caller decodes it the usual way,
// which fails alike and gives the frame what was decoded).
bool DecodedWarnings(TGIFSubImage& frame, const TGIFImageData& data) {
  LzwWarnings warnings;
  const std::span<const std::uint8_t> stream = data.Stream();
  if (!stream.empty() && stream[0] > 11) {
    warnings.Add(gifmsg::InvalidData);
  } else if (!stream.empty()) {
    // The decoder is told the frame's whole size, so that it stops where it stops on the whole buffer;
    // it writes no further than the data reaches (and kLzwOutputSlack beyond).
    PixelBuffer room = AllocateCheckedPixels(MostPixelsDecoded(data), false);
    LzwResult result;
    try {
      DecodeLzw(stream.subspan(1), data.Slack(), stream[0], room.get(), data.PixelCount(), warnings, result);
    } catch (const GIFException&) {
      return false;
    }
  }
  for (std::size_t i = 0; i < warnings.count; ++i) frame.ReportWarning(GIFWarningSeverity, warnings.texts[i]);
  return true;
}

}  // namespace

void TGIFFramePixelReader::Read(TGIFSubImage& frame, TGIFReader& reader, std::uint64_t otherPixels) {
  const std::size_t count = std::size_t{frame.Width()} * frame.Height();
  if (frame.pixels_ || frame.imageData_) frame.FreePixels();
  // The limits are checked before the data is read: a frame they refuse costs nothing.
  if (count != 0) CheckFramePixels(frame.Width(), frame.Height(), otherPixels);
  if (count <= kKeptFromPixels) {
    // Decoded and held by the frame. The code stream of a stream held in memory is decoded where it
    // stands; any other is read into room used again from frame to frame.
    TGIFFrameShape shape;
    shape.width = frame.Width();
    shape.height = frame.Height();
    shape.interlaced = frame.Interlaced();
    shape.fill = frame.FillValue();
    std::span<const std::uint8_t> stream;
    std::size_t slack = kLzwInputSlack;
    SubBlockBytes bytes;
    // With every byte at hand the decoding itself finds where the data ends: no walk over it first.
    const bool decodesAtReader = reader.AllInPlace();
    if (decodesAtReader) {
      stream = reader.BytesInPlace();
      slack = 0;
    } else if (reader.InMemory()) {
      stream = ImageStreamInPlace(reader, slack);
    } else {
      bytes = TakeScratch();
      ReadImageDataBytes(reader, bytes);
      stream = {bytes.data(), bytes.size() - kLzwInputSlack};
    }
    PixelBuffer heap = count > TGIFSubImage::kOwnRoomPixels ? AllocateCheckedPixels(count, false) : nullptr;
    std::uint8_t* pixels = heap.get();
    if (!heap && count != 0) {
      frame.InstallPixels(nullptr, count, false);
      pixels = frame.pixels_;
    }
    auto install = [&] {
      if (heap) frame.InstallPixels(std::move(heap), count, false);
    };
    DecodeForFrame(
        frame,
        [&](LzwWarnings& warnings) {
          if (!decodesAtReader) {
            DecodeImageStream(stream, slack, shape, pixels, false, warnings);
            return;
          }
          std::size_t taken = 0;
          try {
            taken = DecodeImageStream(stream, slack, shape, pixels, false, warnings);
          } catch (...) {
            // The reader is left after the image data all the same.
            reader.Skip(stream.empty()
                            ? 0
                            : static_cast<std::int64_t>(1 + FindSubBlocks(stream.subspan(1)).consumed));
            throw;
          }
          reader.Skip(static_cast<std::int64_t>(taken));
        },
        install);
    install();
    if (!bytes.empty()) GiveScratch(std::move(bytes));
    return;
  }
  auto data = std::make_shared<TGIFImageData>();
  data->width = frame.Width();
  data->height = frame.Height();
  data->interlaced = frame.Interlaced();
  data->fill = frame.FillValue();
  TGIFFrameDecoding* decoding = frame.image_ ? frame.image_->decoding_ : nullptr;
  // The first decoding of the frames shown first stays in the image's pixel cache, up to a quarter of
  // its budget; the others are dropped at once (their buffer is handed out again for the next frame)
  // and decoded again when they are shown. A cache filled by the load would leave its buffers with the
  // loading thread's allocator arena while the painter's thread fills its own.
  bool cached = true;
  const std::int32_t index = decoding       ? decoding->FramesRead()
                             : frame.image_ ? frame.image_->Images().Count()
                                            : 0;
  if (frame.image_ && index >= std::int32_t{TGIFFrameCache::kMinKept}) {
    const TGIFFrameCache& cache = frame.image_->PixelCache();
    cached = cache.Bytes() + count + kPixelSlack <= cache.Budget() / 4;
  }
  if (!decoding && count <= kDecodedAtReaderPixels && reader.AllInPlace()) {
    // With every byte at hand the decoding itself finds where the data ends, as for the frames that
    // hold their pixels: no walk over it first. The data is then kept as it would have been read.
    const std::span<const std::uint8_t> rest = reader.BytesInPlace();
    PixelBuffer heap = AllocateCheckedPixels(count, false);
    std::size_t taken = 0;
    DecodeForFrame(
        frame,
        [&](LzwWarnings& warnings) {
          try {
            taken = DecodeImageStream(rest, 0, *data, heap.get(), false, warnings);
          } catch (...) {
            // The reader is left after the image data all the same.
            reader.Skip(
                rest.empty() ? 0 : static_cast<std::int64_t>(1 + FindSubBlocks(rest.subspan(1)).consumed));
            throw;
          }
          // Passed over before the warnings are reported, as when the data is read first.
          reader.Skip(static_cast<std::int64_t>(taken));
        },
        [&] { frame.InstallPixels(std::move(heap), count, false); });
    if (reader.Owner()) {
      data->sharedStream = rest.first(taken);
      data->sharedSlack = rest.size() - taken;
      data->shared = reader.Owner();
    } else {
      data->bytes.resize(taken + kLzwInputSlack);
      if (taken > 0) std::memcpy(data->bytes.data(), rest.data(), taken);
      std::memset(data->bytes.data() + taken, 0, kLzwInputSlack);
    }
    // A frame whose data fills only a small part of it keeps no decoding, as when it is read below.
    if (DecodesSparsely(*data)) cached = false;
    frame.KeepImageData(std::move(data), cached ? std::move(heap) : nullptr);
    return;
  }
  if (reader.Owner()) {
    // Kept where it stands in the bytes the reader read, without a copy.
    data->sharedStream = ImageStreamInPlace(reader, data->sharedSlack);
    data->shared = reader.Owner();
  } else {
    data->bytes = ReadImageDataBytes(reader);
  }
  if (DecodesSparsely(*data) && DecodedWarnings(frame, *data)) {
    frame.KeepImageData(std::move(data), nullptr);
    return;
  }
  const bool zeroed = DecodesIntoZeroedBuffer(*data);
  PixelBuffer heap = decoding && !zeroed ? decoding->TakeBuffer(count) : AllocateCheckedPixels(count, zeroed);
  if (decoding) {
    // Decoded on another thread while the load reads on; the pixels come to the frame in file order.
    frame.KeepImageData(data, nullptr);
    decoding->Submit(frame, std::move(data), std::move(heap), zeroed, cached);
    return;
  }
  DecodeForFrame(
      frame, [&](LzwWarnings& warnings) { DecodeImageData(*data, heap.get(), zeroed, warnings); },
      [&] { frame.InstallPixels(std::move(heap), count, zeroed); });
  frame.KeepImageData(std::move(data), cached ? std::move(heap) : nullptr);
}
