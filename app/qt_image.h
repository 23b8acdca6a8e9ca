// Pixels between our bitmaps and Qt's images.
#pragma once

#include <QImage>

#include <memory>

#include "platform/graphics.h"

// The bitmap's pixels as an opaque 32-bit image (a null image for an empty bitmap).
QImage BitmapToQImage(TBitmap& bitmap);
// A 32-bit bitmap with the image's pixels (alpha dropped: composed over black, as the window system's
// bitmaps carry no alpha).
std::unique_ptr<TBitmap> QImageToBitmap(const QImage& image);
