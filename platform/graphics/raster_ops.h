// Raster operation codes and the block transfers between device contexts.
#pragma once

#include <cstdint>

#include "platform/graphics/gdi.h"

constexpr std::uint32_t SRCCOPY = 0x00CC0020;
constexpr std::uint32_t SRCPAINT = 0x00EE0086;
constexpr std::uint32_t SRCAND = 0x008800C6;
constexpr std::uint32_t SRCINVERT = 0x00660046;
constexpr std::uint32_t NOTSRCCOPY = 0x00330008;
constexpr std::uint32_t BLACKNESS = 0x00000042;
constexpr std::uint32_t WHITENESS = 0x00FF0062;
constexpr std::uint32_t DSTINVERT = 0x00550009;
// Quaternary operation for MaskBlt: foreground (mask bit 1) in the high byte, background (mask bit 0) low.
constexpr std::uint32_t MakeRop4(std::uint32_t fore, std::uint32_t back) {
  return ((fore << 8) & 0xFF000000u) | back;
}
// "Destination unchanged where the mask bit is 1, source copied where it is 0".
constexpr std::uint32_t MaskedCopyRop4 = MakeRop4(0x00AA0029, SRCCOPY);

// Transfers between contexts. Colors convert between formats: to monochrome, pixels equal to the
// source context's background color become 1 and all others 0; from monochrome, 0 bits take the
// destination's text color and 1 bits its background color. Rectangles are clipped to both bitmaps.
bool BitBlt(HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, HDC src, std::int32_t sx,
            std::int32_t sy, std::uint32_t rop);
// Stretching uses nearest-neighbour sampling; negative sizes mirror.
bool StretchBlt(HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, HDC src,
                std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh, std::uint32_t rop);
bool MaskBlt(HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, HDC src,
             std::int32_t sx, std::int32_t sy, HBITMAP mask, std::int32_t mx, std::int32_t my,
             std::uint32_t rop4);
bool PatBlt(HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, TColor color);
