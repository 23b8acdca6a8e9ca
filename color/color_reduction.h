// The color reduction driver: turns a bitmap of any pixel format into an 8-bit bitmap with a palette of
// at most 256 colors (or a 24-bit copy), choosing palette, lookup and ditherer by the two kinds below.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics.h"

// Target palette of a reduction. Values other than these are accepted and give an empty result.
enum TReductionKind : std::uint8_t {
  ReduceNone = 0,            // no reduction: a 24-bit copy
  ReduceSystem20 = 1,        // the window system's 20 static colors
  ReduceHalftone = 2,        // the window system's 256-color halftone palette
  ReduceSystemGray = 3,      // the window system's four grays
  ReduceMonochrome = 4,      // black and white
  ReduceGrayScale = 5,       // 256 grays
  ReduceColorCube = 6,       // the 216-color cube
  ReduceQuantize = 7,        // an octree palette of 2^depth colors
  ReduceQuantizeSystem = 8,  // an octree palette of 236 colors framed by the 20 static colors
  ReducePalette = 9,         // a palette given by the caller
  // Beyond the first ten (10 to 15 stay unused): the best palette of up to 2^depth colors for the
  // picture (best_palette.h), mapped to the exactly nearest entries.
  ReduceBest = 16,
};

// Error diffusion of a reduction. Values above DitherBurkes are accepted and give an empty result.
enum TDitherKind : std::uint8_t {
  DitherNearest = 0,
  DitherFloydSteinberg = 1,
  DitherStucki = 2,
  DitherSierra = 3,
  DitherJarvisJudiceNinke = 4,
  DitherStevensonArce = 5,
  DitherBurkes = 6,
};

// Reduces bitmap to the palette chosen by reductionKind, mapping every pixel with the ditherer of
// ditherKind. reductionDepth (clamped to 0..8) sets 2^depth colors for ReduceQuantize and ReduceBest; palette
// is used by ReducePalette only (copied; may be nullptr). Except for ReduceNone the source is converted to 24
// bits per pixel in place. Returns a new bitmap owned by the caller: a 24-bit copy for ReduceNone, an empty
// bitmap for unknown kinds or a palette without entries, else an 8-bit bitmap of the source's size. Errors
// pass on after every object of the call has been released.
std::unique_ptr<TBitmap> ReduceToPalette(TBitmap& bitmap, std::uint8_t reductionKind, std::uint8_t ditherKind,
                                         std::int32_t reductionDepth, HPALETTE palette);
