/*
 * Reads bytes and chains of sub-blocks from a stream and allocates the pixel memory of frames. A
 * sub-block is a size byte followed by that many bytes, and a size of 0 ends the chain. Exact
 * reads and skips raise an error when data run out, whereas skipping a chain tolerates a cut one.
 */
#include "gif/gif_common.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

void ReadExact(TStream& stream, void* buffer, std::int64_t count) {
  if (count <= 0) return;
  if (stream.Read(buffer, count) != count) RaiseCodecError(gifmsg::PrematureEnd);
}

// An empty result means the end of the stream, which keeps it distinct from a byte of value 0.
std::optional<std::uint8_t> ReadByteOrEnd(TStream& stream) {
  std::uint8_t b = 0;
  if (stream.Read(&b, 1) != 1) return std::nullopt;
  return b;
}

std::int64_t BytesLeft(TStream& stream) {
  const std::int64_t pos = stream.GetPosition();
  const std::int64_t size = stream.GetSize();
  return size > pos ? size - pos : 0;
}

// The check comes before the seek, so a failed skip leaves the position where it was.
void SkipExact(TStream& stream, std::int64_t count) {
  if (count <= 0) return;
  if (BytesLeft(stream) < count) RaiseCodecError(gifmsg::PrematureEnd);
  stream.Seek(count, TSeekOrigin::soCurrent);
}

void SkipSubBlocks(TStream& stream) {
  for (;;) {
    const auto size = ReadByteOrEnd(stream);
    if (!size || *size == 0) return;
    // A sub-block cut by the end of the stream: stop at the end rather than beyond it.
    stream.Seek(std::min<std::int64_t>(*size, BytesLeft(stream)), TSeekOrigin::soCurrent);
  }
}

// Shrinking keeps the capacity, so growing again within it copies nothing. Bytes gained by growing
// are uninitialized until written.
void SubBlockBytes::resize(std::size_t n) {
  if (n > capacity_) {
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
    bytes_ = std::move(grown);
    capacity_ = n;
  }
  size_ = n;
}

// The result keeps the size bytes but not the closing 0. For 03 A B C 00 X, all six bytes are
// read, next moves from 0 to 4, the stream steps back 6 - 4 - 1 = 1 byte to X, and four bytes are
// returned.
SubBlockBytes ReadSubBlocks(TStream& stream) {
  SubBlockBytes data;
  std::size_t next = 0;  // offset of the next size byte in data
  auto readMore = [&] {
    // Chunks double from 4 KiB but never reach beyond the end of the stream; the grown bytes are not
    // zeroed, the read writes them.
    const std::int64_t left = BytesLeft(stream);
    if (left <= 0) return false;
    const std::size_t chunk =
        std::min<std::size_t>(std::max<std::size_t>(4096, data.size()), static_cast<std::size_t>(left));
    const std::size_t old = data.size();
    data.resize(old + chunk);
    const auto got = static_cast<std::size_t>(std::max<std::int64_t>(0, stream.Read(data.data() + old, static_cast<std::int64_t>(chunk))));
    data.resize(old + got);
    return got > 0;
  };
  for (;;) {
    if (next >= data.size() && !readMore()) {
      data.resize(next);
      return data;  // the stream ends where a size byte is expected
    }
    const std::size_t size = data[next];
    if (size == 0) {
      stream.Seek(-static_cast<std::int64_t>(data.size() - next - 1), TSeekOrigin::soCurrent);
      data.resize(next);
      return data;
    }
    // A size byte that promises more than the stream holds is an error here, unlike in
    // SkipSubBlocks.
    while (next + 1 + size > data.size())
      if (!readMore()) RaiseCodecError(gifmsg::PrematureEnd);
    next += 1 + size;
  }
}

// Must stay paired with the malloc and calloc in AllocateFramePixels.
void FreePixelsDeleter::operator()(std::uint8_t* pixels) const { std::free(pixels); }

// Both limits are checked before allocating, so oversized dimensions cost no memory; a count equal
// to a limit passes. Without zero the pixels are uninitialized.
PixelBuffer AllocateFramePixels(std::uint32_t width, std::uint32_t height, std::uint64_t otherPixels, bool zero) {
  const std::size_t count = CheckedMul(width, height);
  if (count > kMaxFramePixels)
    RaiseCodecError(FormatMessage(gifmsg::FrameTooLarge, std::to_string(width) + " x " + std::to_string(height)));
  if (CheckedAdd(count, otherPixels) > kMaxImagePixels)
    RaiseCodecError(FormatMessage(gifmsg::ImageTooLarge, std::to_string(kMaxImagePixels)));
  const std::size_t bytes = count + kPixelSlack;
  PixelBuffer pixels(static_cast<std::uint8_t*>(zero ? std::calloc(bytes, 1) : std::malloc(bytes)));
  if (!pixels) throw EOutOfMemory(msg::OutOfMemory);
  return pixels;
}
