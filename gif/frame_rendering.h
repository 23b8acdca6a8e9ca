// Frame rendering: a frame's color indices become a platform bitmap of the frame's size, 8 bits per
// pixel with a color table, either copied unchanged with the frame's palette (true-color screens) or
// dithered to the 216-color cube with Floyd-Steinberg error diffusion (palette screens); a transparent
// frame also gets a monochrome mask with a 1 bit for every transparent pixel. The operations themselves
// are members of TGIFSubImage (gif_tree.h); this header holds the rules they share with their tests.
#pragma once

#include <cstdint>

#include "gif/gif_messages.h"

// Whether rendering uses the processor's byte shuffle (SSSE3) where it has one; true unless switched
// off, which the tests do to check the routes without it.
extern bool RenderingMayShuffleBytes;

// Progress of a rendering is reported at every row divisible by this.
constexpr std::int32_t kRenderingProgressRows = 32;

// Bytes of one row of a mask while it is built: rows are padded to 16 bits, the leftmost pixel in the
// most significant bit.
constexpr std::uint32_t MaskRowBytes(std::uint32_t width) { return (width + 15) / 16 * 2; }

// The value a dithered rendering leaves in transparent pixels: computed from the transparent color as
// 1 + MulDiv(36, red, 51) + MulDiv(6, green, 51) + blue div 51, modulo 256. It is not the cube entry
// nearest that color; the mask hides it wherever the frame is drawn transparent.
std::uint8_t DitheredFillValue(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
