// A frame's pixels: the one gate through which every frame's pixel buffer is allocated, against the frame
// and image limits of platform/base/limits.h; the image data a frame keeps as read, from which its
// pixels are made whenever they are asked for; and the frame's pixel reader on top of the LZW decoder,
// which fills a buffer from that data and de-interlaces interlaced frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "gif/gif_reader.h"
#include "gif/lzw_decoder.h"
#include "platform/base/limits.h"

class TGIFSubImage;

// The gate of frame pixel buffers: checks width x height (overflow-checked) against
// kMaxFramePixels and otherPixels + width x height against kMaxImagePixels, then allocates. The buffer
// has kPixelSlack bytes beyond width x height so that the decoder may copy in whole words; they are
// never part of the picture. zero: the pixels start at 0, else they are left for the caller to write.
constexpr std::size_t kPixelSlack = 32;
static_assert(kLzwOutputSlack <= kPixelSlack);
// Pixel buffers come from the C allocator so that a zeroed buffer can be had from calloc, whose fresh
// pages cost nothing until they are written: a huge frame of damaged data stays cheap.
struct FreePixelsDeleter {
  void operator()(std::uint8_t* pixels) const;
  void operator()(const std::uint8_t* pixels) const { (*this)(const_cast<std::uint8_t*>(pixels)); }
};
using PixelBuffer = std::unique_ptr<std::uint8_t[], FreePixelsDeleter>;
PixelBuffer AllocateFramePixels(std::uint32_t width, std::uint32_t height, std::uint64_t otherPixels,
                                bool zero);
// The gate's two halves: the check, which returns width x height or raises as AllocateFramePixels does,
// and the allocation of count pixels (plus the slack) that have passed it.
[[noreturn]] void RaiseFramePixelsRefused(std::uint32_t width, std::uint32_t height);
inline std::size_t CheckFramePixels(std::uint32_t width, std::uint32_t height, std::uint64_t otherPixels) {
  // Both factors are below 2^32, so the product fits; it is at most kMaxFramePixels, below
  // kMaxImagePixels, when the difference is taken.
  const std::uint64_t count = std::uint64_t{width} * height;
  if (count > kMaxFramePixels || otherPixels > kMaxImagePixels - count)
    RaiseFramePixelsRefused(width, height);
  return static_cast<std::size_t>(count);
}
PixelBuffer AllocateCheckedPixels(std::size_t count, bool zero);

// Decoded pixels shared between the frame's cache entry and the readers that hold them.
using SharedPixels = std::shared_ptr<const std::uint8_t[]>;
// A buffer made shared. (Its count of holders comes from the general allocator: from the small blocks
// kept per thread, freed by the other threads of a parallel load and of the painter, a 600-frame load
// on four cores took 40 ms instead of 35.)
inline SharedPixels SharePixels(PixelBuffer pixels) {
  return SharedPixels(pixels.release(), FreePixelsDeleter{});
}

// A frame's pixels as a reader holds them: they stay valid while the holder exists, also when the
// frame's cache drops its own copy meanwhile.
class TGIFFramePixels {
 public:
  TGIFFramePixels() = default;
  TGIFFramePixels(const std::uint8_t* data, std::size_t size, SharedPixels keep = {})
      : keep_(std::move(keep)), data_(data), size_(size) {}
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  SharedPixels keep_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// What the decoding of a frame's image data depends on besides the data.
struct TGIFFrameShape {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool interlaced = false;
  std::uint8_t fill = 0;  // the value of pixels the data does not reach

  std::size_t PixelCount() const { return std::size_t{width} * height; }
};

// A frame's image data as read, with what its decoding depends on as it was at that time: decoded
// again, it gives the very bytes of the first decoding (damaged data included).
struct TGIFImageData : TGIFFrameShape {
  // The code size byte, the data sub-blocks and the block terminator as they stood in the file (up to
  // the end of the stream where it ends early): in bytes, followed by kLzwInputSlack zero bytes; or,
  // when shared is set, in place in the bytes of the file that shared keeps, with sharedSlack readable
  // bytes after them.
  SubBlockBytes bytes;
  std::shared_ptr<const void> shared;
  std::span<const std::uint8_t> sharedStream;
  std::size_t sharedSlack = 0;

  std::span<const std::uint8_t> Stream() const {
    if (shared) return sharedStream;
    return {bytes.data(), bytes.size() - kLzwInputSlack};
  }
  // The readable bytes after Stream().
  std::size_t Slack() const { return shared ? sharedSlack : kLzwInputSlack; }
};

// Reads the image data that stands at the reader's position (code size byte, data sub-blocks, block
// terminator) as it is, also when damaged or cut short; the reader is left after the terminator (or
// at the end of the stream). The result ends in kLzwInputSlack zero bytes.
SubBlockBytes ReadImageDataBytes(TGIFReader& reader);
// The same into a buffer whose room is used again.
void ReadImageDataBytes(TGIFReader& reader, SubBlockBytes& into);

// Whether a buffer for data's pixels is best had zeroed from the allocator (see DecodeImageData).
bool DecodesIntoZeroedBuffer(const TGIFImageData& data);
// Decodes data into pixels (PixelCount() bytes and kPixelSlack of room; all 0 when zeroed), de-
// interlacing an interlaced frame; pixels the data does not reach hold the fill value. Damaged data
// gives warnings (in the order they arose) and keeps what was decoded. A circular table entry raises
// GIFException "Circular decoder table entry" with the pixels filled as far as they were decoded.
void DecodeImageData(const TGIFImageData& data, std::uint8_t* pixels, bool zeroed, LzwWarnings& warnings);
// A new buffer with data's pixels, decoded again (the warnings were given by the first decoding).
PixelBuffer DecodeImageDataAgain(const TGIFImageData& data);

class TGIFFramePixelReader {
 public:
  // Reads the image data that stands at the reader's position into the frame's pixels, which the frame
  // may keep as the data and its decoding (see TGIFSubImage::Data). The warnings of the decoding are
  // the frame's; a circular table entry raises GIFException "Circular decoder table entry".
  static void Read(TGIFSubImage& frame, TGIFReader& reader);
  // The same when the caller knows the pixels of the image's other frames (for the memory limit).
  static void Read(TGIFSubImage& frame, TGIFReader& reader, std::uint64_t otherPixels);
};

// The order in which an interlaced frame's rows arrive: rows 0, 8, 16, ..., 4, 12, ..., 2, 6, ...,
// 1, 3, ...; order[i] is the row of the i-th decoded row. Passes without a row are skipped.
void InterlacedRowOrder(std::uint32_t height, std::uint32_t* order);
