// Pixels between our bitmaps and Qt's images.
#pragma once

#include <QColor>
#include <QImage>
#include <memory>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics.h"

// A Qt color as the window system's RGB color.
inline TColor ToTColor(const QColor& color) {
  return RGB(static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
             static_cast<std::uint8_t>(color.blue()));
}

// The bitmap's pixels as an opaque 32-bit image (a null image for an empty bitmap).
QImage BitmapToQImage(TBitmap& bitmap);
// A 32-bit bitmap with the image's pixels (alpha dropped: composed over black, as the window system's
// bitmaps carry no alpha).
std::unique_ptr<TBitmap> QImageToBitmap(const QImage& image);
