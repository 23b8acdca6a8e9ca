// Reading and writing the BMP file format (and packed device-independent bitmaps, as the clipboard
// carries them) for TBitmap.
//
// Reading accepts the core (12 bytes), OS/2 2.x (16..64), info (40), V2 (52), V3 (56), V4 (108) and V5
// (124) headers; 1, 2, 4, 8, 16, 24 and 32 bits per pixel; RLE4 and RLE8; bit fields (also with alpha);
// top-down and bottom-up rows; color tables shorter than the depth allows. The result is a
// device-independent bitmap in one of the plain formats: 1, 4 or 8 bits with a color table, 16 bits
// 5-5-5 or 5-6-5, 24 bits, or 32 bits B,G,R,X (other bit-field layouts and 2 bits are converted to 32 and
// 4 bits). Alpha is not kept: the platform draws opaquely.
//
// Choices for files that leave things open:
// - Pixels that an RLE picture skips (delta codes, early end of line or of bitmap) are index 0, the first
//   color of the table.
// - Indices beyond a short color table read as black.
// - The file header's size field is not trusted (files in the wild get it wrong); the pixel offset is.
// - A run-length encoded picture may claim at most 2^20 pixels plus 4096 pixels per byte of its
//   compressed data; a larger claim is refused as damaged (it could only be almost entirely blank).
// Damaged files raise EInvalidGraphic with the invalid-bitmap text and the reason; nothing is read
// outside the data and pixel buffers go through CheckPixelAllocation.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/base/stream.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/gdi.h"

// Reads a BMP file image from the stream's position to its end.
std::unique_ptr<GdiBitmap> ReadBmp(TStream& stream);
// Decodes a BMP file image held in memory.
std::unique_ptr<GdiBitmap> DecodeBmp(std::span<const std::uint8_t> file);
// Decodes a packed device-independent bitmap: header, optional masks and color table, then the pixels.
std::unique_ptr<GdiBitmap> DecodePackedDib(std::span<const std::uint8_t> dib);

// Writes the bitmap as a BMP file image: info header (40 bytes), color table for 1, 4 and 8 bits,
// bit-field masks for 16 and 32 bits when they are not the defaults, rows bottom-up.
void WriteBmp(TStream& stream, const GdiBitmap& bitmap);
// The same without the 14-byte file header (a packed device-independent bitmap).
std::vector<std::uint8_t> EncodePackedDib(const GdiBitmap& bitmap);
