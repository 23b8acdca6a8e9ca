#include "platform/base/limits.h"

#include <string>

#include "platform/base/basics.h"
#include "platform/base/stream.h"

namespace {

// Message texts of the limits.
constexpr const char* kDrawingTooLarge = "画像が大きすぎて描画できません (%s)";
constexpr const char* kTooManyFrames = "GIF のフレームが多すぎます (上限 %d 枚)";
constexpr const char* kTooManyExtensions = "GIF の拡張ブロックが多すぎます (上限 %d 個)";

std::string SizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

void CheckPixelAllocation(std::int64_t width, std::int64_t height, std::int64_t bitsPerPixel) {
  const auto tooLarge = [&] {
    return EInvalidGraphic(FormatMessage(msg::PictureTooLarge, SizeText(width, height)));
  };
  if (width < 0 || height < 0 || bitsPerPixel <= 0 || width > kMaxPictureSide || height > kMaxPictureSide)
    throw tooLarge();
  // Both sides are at most 2^20: the product fits.
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPicturePixels)
    throw tooLarge();
  const std::size_t rowBits =
      CheckedMul(static_cast<std::size_t>(width), static_cast<std::size_t>(bitsPerPixel));
  const std::size_t bytes = CheckedMul((rowBits + 31) / 32 * 4, static_cast<std::size_t>(height));
  if (bytes > kMaxPixelBytes) throw tooLarge();
}

void CheckDrawingAllocation(std::int64_t width, std::int64_t height) {
  if (width < 0 || height < 0 || width > kMaxPictureSide || height > kMaxPictureSide)
    throw EInvalidGraphic(FormatMessage(kDrawingTooLarge, SizeText(width, height)));
  const std::uint64_t bytes =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * kDrawingBytesPerPixel;
  if (bytes > kMaxDrawingBytes)
    throw EInvalidGraphic(FormatMessage(
        kDrawingTooLarge, SizeText(width, height) + "、" + std::to_string((bytes + (1 << 20) - 1) >> 20) +
                              " MiB 必要、上限 " + std::to_string(kMaxDrawingBytes >> 20) + " MiB"));
}

void CheckGIFBlockCount(std::uint64_t count, TGIFBlockKind kind) {
  const bool frame = kind == TGIFBlockKind::Frame;
  const std::uint64_t limit = frame ? kMaxGIFFrames : kMaxGIFExtensions;
  if (count < limit) return;
  throw EInvalidGraphic(
      FormatMessage(frame ? kTooManyFrames : kTooManyExtensions, static_cast<long long>(limit)));
}

std::vector<std::uint8_t> ReadStreamRest(TStream& stream) {
  const std::int64_t size = stream.GetSize() - stream.GetPosition();
  if (size < 0) throw EReadError(msg::ReadError);
  if (static_cast<std::uint64_t>(size) > kMaxFileBytes)
    throw EInvalidGraphic(FormatMessage(msg::PictureTooLarge, std::to_string(size) + " bytes"));
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  if (size > 0) stream.ReadBuffer(data.data(), size);
  return data;
}
