// The best palette the reduction can make for a picture: up to colorCount colors that keep the squared
// error in sRGB (what PSNR measures) low.
//
// A picture with at most colorCount distinct colors gets exactly its colors, in the order they are first
// met (rows top to bottom, pixels left to right). Otherwise a variance split of the color histogram
// (greedy: the box with the largest squared error is cut where the two halves' error is least) gives a
// first palette, which rounds of k-means over the histogram and then over one pixel in nine refine. The
// histogram holds the exact colors of pictures with at most 4096 of them, else bins of 6 bits per
// channel (7 for pictures of a narrow range of colors) that keep their pixels' exact mean.
// Everything is computed in one thread in a fixed order: the same picture gives the same palette.
#pragma once

#include <cstdint>
#include <memory>

#include "color/dib.h"
#include "platform/graphics/gdi.h"

// A palette of at most colorCount (clamped to 1..256) entries for the pixels of a 24-bit reader. It has
// fewer entries only when the picture has fewer distinct colors.
std::unique_ptr<GdiPalette> BestPaletteFromReader(TDIBReader& reader, std::int32_t colorCount);
