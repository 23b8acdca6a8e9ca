#include "tools/png_file.h"

#include <png.h>

#include <cstring>
#include <vector>

#include "platform/graphics/graphics.h"
#include "tools/commands.h"

void WritePngFile(const std::string& fileName, std::int32_t width, std::int32_t height, TPngRows layout,
                  const std::uint8_t* rows, std::size_t rowBytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = layout == TPngRows::BGR   ? PNG_FORMAT_BGR
                 : layout == TPngRows::RGB ? PNG_FORMAT_RGB
                                           : PNG_FORMAT_RGBA;
  // The row stride counts components, which are bytes here.
  if (!png_image_write_to_file(&image, fileName.c_str(), 0, rows, static_cast<png_int_32>(rowBytes),
                               nullptr)) {
    const std::string reason = image.message[0] ? image.message : "cannot write the PNG file";
    png_image_free(&image);
    throw EFileError(fileName, reason);
  }
}

void WriteBitmapPng(TBitmap& bitmap, const std::string& fileName) {
  const std::int32_t width = bitmap.GetWidth(), height = bitmap.GetHeight();
  GdiBitmap* bits = bitmap.Handle();
  if (bits != nullptr && bits->BitsPerPixel() == 24 && height > 0) {
    // Rows B,G,R, top-down, padded: they go as they are.
    WritePngFile(fileName, width, height, TPngRows::BGR, bits->Row(0), bits->RowBytes());
    return;
  }
  const std::size_t rowBytes = CheckedMul(static_cast<std::size_t>(width), 3);
  std::vector<std::uint8_t> rows(CheckedMul(rowBytes, static_cast<std::size_t>(height)));
  TCanvas& canvas = bitmap.Canvas();
  std::size_t at = 0;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const TColor c = canvas.GetPixel(x, y);
      rows[at++] = GetRValue(c);
      rows[at++] = GetGValue(c);
      rows[at++] = GetBValue(c);
    }
  }
  WritePngFile(fileName, width, height, TPngRows::RGB, rows.data(), rowBytes);
}
