/*
 * Copies pixels row by row between TBitmap and QImage, using 32-bit pixels on the QImage side. The
 * clipboard backend uses one direction to publish a bitmap and the other to fetch an image.
 */
#include "platform/qt/qt_image.h"

#include "platform/graphics/bitmap.h"

QImage BitmapToQImage(TBitmap& bitmap) {
  const GdiBitmap* bits = bitmap.Handle();
  if (bits == nullptr || bits->Width() <= 0 || bits->Height() <= 0) return QImage();
  const int w = bits->Width();
  const int h = bits->Height();
  QImage image(w, h, QImage::Format_RGB32);
  if (image.isNull()) return image;  // Qt could not have the memory
  // A bitmap that sets a red mask may order its channels differently, so it goes through GetPixel
  // below, as do the other depths.
  if (bits->BitsPerPixel() == 32 && bits->RedMask == 0) {
    // B, G, R, X bytes: the layout of Format_RGB32 on a little-endian machine, except the X byte.
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* src = bits->Row(y);
      auto* dst = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
      for (int x = 0; x < w; ++x, src += 4) {
        // Bytes 10 20 30 (hex) become 0xFF302010; the top byte is forced to FF whatever the fourth
        // source byte holds.
        dst[x] = 0xFF000000u | (std::uint32_t{src[2]} << 16) | (std::uint32_t{src[1]} << 8) | src[0];
      }
    }
    return image;
  }
  for (int y = 0; y < h; ++y) {
    auto* dst = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const TColor c = bits->GetPixel(x, y);
      dst[x] = 0xFF000000u | (std::uint32_t{GetRValue(c)} << 16) | (std::uint32_t{GetGValue(c)} << 8) |
               GetBValue(c);
    }
  }
  return image;
}

std::unique_ptr<TBitmap> QImageToBitmap(const QImage& image) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(TPixelFormat::pf32bit);
  // A null image yields a bitmap with its pixel format set but no size given.
  if (image.isNull()) return bitmap;
  // After this conversion each pixel is one 32-bit value, which the cast of the source rows below
  // depends on.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  bitmap->SetSize(rgb.width(), rgb.height());
  for (int y = 0; y < rgb.height(); ++y) {
    auto* dst = static_cast<std::uint8_t*>(bitmap->ScanLine(y));
    const auto* src = reinterpret_cast<const std::uint32_t*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x, dst += 4) {
      // The reverse of the packing above: 0xFF302010 is stored as 10 20 30 00.
      dst[0] = static_cast<std::uint8_t>(src[x] & 0xFF);
      dst[1] = static_cast<std::uint8_t>((src[x] >> 8) & 0xFF);
      dst[2] = static_cast<std::uint8_t>((src[x] >> 16) & 0xFF);
      dst[3] = 0;
    }
  }
  return bitmap;
}
