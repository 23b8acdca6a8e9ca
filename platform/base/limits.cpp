/*
 * Refuses oversized pictures, drawings, GIF block counts and files by throwing before the caller
 * allocates. The checks keep no state: each judges only its arguments against the constants of
 * limits.h, and returning normally means the request is allowed. ReadStreamRest also does the
 * reading once its size check has passed.
 */
#include "platform/base/limits.h"

#include <string>

#include "platform/base/basics.h"
#include "platform/base/stream.h"

void CheckPixelAllocation(std::int64_t width, std::int64_t height, std::int64_t bitsPerPixel) {
  const auto tooLarge = [&] {
    return EInvalidGraphic(FormatMessage(msg::PictureTooLarge, msg::PixelSize(width, height)));
  };
  if (width < 0 || height < 0 || bitsPerPixel <= 0 || width > kMaxPictureSide || height > kMaxPictureSide)
    throw tooLarge();
  // Both sides are at most 2^20: the product fits.
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPicturePixels)
    throw tooLarge();
  const std::size_t rowBits =
      CheckedMul(static_cast<std::size_t>(width), static_cast<std::size_t>(bitsPerPixel));
  // Rows are padded to whole 32-bit units: 3 pixels at 24 bits are 72 bits, which take 3 units or
  // 12 bytes.
  const std::size_t bytes = CheckedMul((rowBits + 31) / 32 * 4, static_cast<std::size_t>(height));
  // Decides only above 32 bits per pixel: 16384 x 8192 at 64 bits passes the pixel limit but needs
  // 1 GiB.
  if (bytes > kMaxPixelBytes) throw tooLarge();
}

void CheckDrawingAllocation(std::int64_t width, std::int64_t height) {
  if (width < 0 || height < 0 || width > kMaxPictureSide || height > kMaxPictureSide)
    throw EInvalidGraphic(FormatMessage(msg::DrawingTooLarge, msg::PixelSize(width, height)));
  const std::uint64_t bytes =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * kDrawingBytesPerPixel;
  // The MiB needed are rounded up, so one byte over the limit is reported as 513 against 512.
  if (bytes > kMaxDrawingBytes)
    throw EInvalidGraphic(FormatMessage(
        msg::DrawingTooLarge,
        msg::DrawingSizeAndMemory(width, height, (bytes + (1 << 20) - 1) >> 20, kMaxDrawingBytes >> 20)));
}

void CheckGIFBlockCount(std::uint64_t count, TGIFBlockKind kind) {
  const bool frame = kind == TGIFBlockKind::Frame;
  const std::uint64_t limit = frame ? kMaxGIFFrames : kMaxGIFExtensions;
  // count excludes the block about to be added: 131,071 frames admit one more, 131,072 do not.
  if (count < limit) return;
  throw EInvalidGraphic(
      FormatMessage(frame ? msg::TooManyFrames : msg::TooManyExtensions, static_cast<long long>(limit)));
}

std::vector<std::uint8_t> ReadStreamRest(TStream& stream) {
  const std::int64_t size = stream.GetSize() - stream.GetPosition();
  if (size < 0) throw EReadError(msg::ReadError);
  if (static_cast<std::uint64_t>(size) > kMaxFileBytes)
    throw EInvalidGraphic(FormatMessage(msg::PictureTooLarge, msg::ByteCount(size)));
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  if (size > 0) stream.ReadBuffer(data.data(), size);
  return data;
}
