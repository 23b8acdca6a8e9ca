#include "gif/gif_common.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

void ReadExact(TStream& stream, void* buffer, std::int64_t count) {
  if (count <= 0) return;
  if (stream.Read(buffer, count) != count) RaiseCodecError(gifmsg::PrematureEnd);
}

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

void FreePixelsDeleter::operator()(std::uint8_t* pixels) const { std::free(pixels); }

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
