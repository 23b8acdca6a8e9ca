#include "color/color_reduction.h"

#include <algorithm>
#include <cmath>

#include "color/best_palette.h"
#include "color/color_lookup.h"
#include "color/dib.h"
#include "color/dither.h"
#include "color/fixed_palettes.h"
#include "color/quantizer.h"
#include "platform/graphics/bitmap.h"

namespace {

// Maps every pixel through the ditherer in its serpentine order and writes the indices. Ditherer and
// Lookup are the concrete types, so the per-pixel step (one MapPixel each) makes no virtual call.
template <class Ditherer, class Lookup>
void MapRows(TDIBReader& reader, Lookup& lookup, HPALETTE palette, TBitmap& result) {
  const std::int32_t width = reader.Target().GetWidth();
  const std::int32_t height = reader.Target().GetHeight();
  Ditherer ditherer(width, lookup);
  TDIBWriter writer(result, TPixelFormat::pf8bit, width, height, palette);
  for (std::int32_t row = 0; row < height; ++row) {
    const std::uint8_t* const source = reader.RowAddress(row);  // blue, green, red
    std::uint8_t* const target = writer.RowAddress(row);
    ditherer.template MapRowAs<Lookup>(source, target);  // from CurrentColumn, in scan direction
    ditherer.AdvanceRow();
  }
  writer.Commit();
}

template <class Lookup, class... LookupOptions>
void ReduceWithLookup(TDIBReader& reader, HPALETTE palette, std::uint8_t ditherKind, TBitmap& result,
                      LookupOptions... options) {
  Lookup lookup(palette, options...);
  if (lookup.ColorCount() == 0) return;  // nothing to map to: the result stays empty
  switch (ditherKind) {
    case DitherNearest: return MapRows<TDitherEngine>(reader, lookup, palette, result);
    case DitherFloydSteinberg: return MapRows<TFloydSteinbergDitherer>(reader, lookup, palette, result);
    case DitherStucki: return MapRows<TStuckiDitherer>(reader, lookup, palette, result);
    case DitherSierra: return MapRows<TSierraDitherer>(reader, lookup, palette, result);
    case DitherJarvisJudiceNinke: return MapRows<TJaJuNiDitherer>(reader, lookup, palette, result);
    case DitherStevensonArce: return MapRows<TSteveArcheDitherer>(reader, lookup, palette, result);
    case DitherBurkes: return MapRows<TBurkesDitherer>(reader, lookup, palette, result);
    default: return;  // unknown dither kind: the result stays empty
  }
}

std::unique_ptr<GdiPalette> MakePalette(std::uint8_t kind, TDIBReader& reader, TBitmap& source,
                                        std::int32_t depth, HPALETTE callerPalette) {
  switch (kind) {
    case ReduceSystem20: return SystemColorsPalette();
    case ReduceHalftone: return HalftonePalette();
    case ReduceSystemGray: return SystemGrayPalette();
    case ReduceMonochrome: return BlackWhitePalette();
    case ReduceGrayScale: return Gray256Palette();
    case ReduceColorCube: return ColorCubePalette();
    case ReduceQuantize: return OctreePaletteFromReader(reader, 1 << std::clamp(depth, 0, 8), 8, false);
    case ReduceQuantizeSystem: return OctreePaletteFromBitmap(source, 256, 8, true);
    case ReduceBest: return BestPaletteFromReader(reader, 1 << std::clamp(depth, 0, 8));
    default: return CopyPalette(callerPalette);  // ReducePalette; nullptr when the caller gave none
  }
}

// The best palette's ditherers spread three quarters of each channel's difference, and none of a
// difference above a limit: 4 levels for 256 colors, growing as the palette's colors lie farther apart
// (4 times the square root of 256 / colors: 8 for 64 colors, 16 for 16, 45 for 2). The palette comes near
// every color of the picture, and a larger difference is an edge or a color out of its reach, whose
// error would only run on as noise. Smooth areas keep enough diffusion to break up banding, and PSNR
// stays near that of the plain mapping.
TNearestColorLookup::Damping BestDamping(std::int32_t depth) {
  const double colors = static_cast<double>(1 << std::clamp(depth, 0, 8));
  return {3, 4, static_cast<std::int32_t>(std::lround(4 * std::sqrt(256 / colors)))};
}

}  // namespace

std::unique_ptr<TBitmap> ReduceToPalette(TBitmap& bitmap, std::uint8_t reductionKind, std::uint8_t ditherKind,
                                         std::int32_t reductionDepth, HPALETTE palette) {
  auto result = std::make_unique<TBitmap>();
  if (reductionKind == ReduceNone) {
    result->Assign(&bitmap);
    result->SetPixelFormat(TPixelFormat::pf24bit);
    return result;
  }
  // Every object below is released on the way out, also when an error passes through; the result is
  // then freed with its unique_ptr.
  TDIBReader reader(bitmap, TPixelFormat::pf24bit);
  if (reductionKind > ReducePalette && reductionKind != ReduceBest) return result;
  const std::unique_ptr<GdiPalette> target =
      MakePalette(reductionKind, reader, bitmap, reductionDepth, palette);
  switch (reductionKind) {
    case ReduceMonochrome:
      ReduceWithLookup<TMonochromeLookup>(reader, target.get(), ditherKind, *result);
      break;
    case ReduceGrayScale:
      ReduceWithLookup<TGrayScaleLookup>(reader, target.get(), ditherKind, *result);
      break;
    case ReduceColorCube:
      ReduceWithLookup<TNetscapeColorLookup>(reader, target.get(), ditherKind, *result);
      break;
    case ReduceBest:
      ReduceWithLookup<TNearestColorLookup>(reader, target.get(), ditherKind, *result,
                                            BestDamping(reductionDepth));
      break;
    default: ReduceWithLookup<TFastColorLookup>(reader, target.get(), ditherKind, *result); break;
  }
  return result;
}
