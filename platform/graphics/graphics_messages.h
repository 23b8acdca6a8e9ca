// The message texts of the platform's graphics: canvases, the picture registry's filters, the
// clipboard, and the reasons a BMP file or a DIB is refused (each shown after the platform's "invalid
// bitmap" text as "text (reason)").
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/base_messages.h"

namespace msg {
// The description of BMP files in the picture registry.
inline constexpr const char* BitmapDescription = "ビットマップ";
inline constexpr const char* NoCanvasHandle = "キャンバスは描画を許可していません";
// The filter entry of every registered picture format, "すべて (*.a;*.b)".
inline constexpr const char* AllFilter = "すべて";
inline constexpr const char* ClipboardBackendWhileOpen =
    "クリップボードが開いている間はバックエンドを交換できません";

// Why a BMP file or a DIB is not a valid bitmap.
namespace bmp {
inline std::string InvalidBitmapBecause(const std::string& reason) {
  return WithDetail(InvalidBitmap, reason);
}
inline constexpr const char* HeaderMissing = "the header is missing";
inline constexpr const char* HeaderTruncated = "the header is truncated";
inline std::string UnknownHeaderSize(std::uint32_t size) {
  return "unknown header size " + std::to_string(size);
}
inline constexpr const char* BitFieldMasksMissing = "the bit-field masks are missing";
inline std::string Width(std::int64_t width) { return "width " + std::to_string(width); }
inline std::string Height(std::int64_t height) { return "height " + std::to_string(height); }
inline std::string Planes(std::uint16_t planes) {
  return "planes " + std::to_string(planes) + " (must be 1)";
}
inline constexpr const char* Os2Huffman = "OS/2 Huffman compression is not supported";
inline constexpr const char* EmbeddedPicture = "embedded JPEG or PNG pictures are not supported";
inline std::string UnknownCompression(std::uint32_t compression) {
  return "unknown compression " + std::to_string(compression);
}
inline std::string UnsupportedBitsPerPixel(int bpp) {
  return "unsupported bits per pixel " + std::to_string(bpp);
}
inline std::string CompressionMismatch(int bpp) {
  return "compression does not match " + std::to_string(bpp) + " bits per pixel";
}
inline std::string BitFieldsWith(int bpp) {
  return "bit fields with " + std::to_string(bpp) + " bits per pixel";
}
inline constexpr const char* CompressedTopDown = "compressed pictures cannot be stored top-down";
inline constexpr const char* ColorTableMissing = "the color table is missing";
inline constexpr const char* PixelOffsetBeyondEnd = "the pixel data offset lies beyond the end of the file";
inline constexpr const char* PixelDataMissing = "the pixel data is missing";
inline constexpr const char* PixelDataTruncated = "the pixel data is truncated";
inline std::string CompressedDataTooShort(std::int64_t width, std::int64_t height) {
  return "the compressed data is far too short for a picture of " + PixelSize(width, height);
}
inline constexpr const char* FileTooShort = "the file is too short";
inline constexpr const char* NoSignature = "no BMP signature";
inline constexpr const char* FileEmpty = "the file is empty";
}  // namespace bmp
}  // namespace msg
