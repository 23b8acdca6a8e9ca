// The tool's one PNG writer.
//
// The PNGs it writes are for looking at and for comparing pixels, and can be large (a frame of 8192 x
// 8192 is a quarter of a GiB of RGBA): they are compressed for speed, each row filtered by its left
// neighbour and deflated at zlib's fastest level, which keeps the runs of flat color in frames small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/graphics/bitmap.h"

// How the rows handed to WritePngFile hold their pixels: one byte per channel, in this order.
enum class TPngRows { BGR, RGB, RGBA };

// Gives row y of the picture (0 the top row), width pixels in the layout; the bytes stay valid until the
// next call. The rows are asked for once each, top to bottom.
using TPngRowSource = std::function<const std::uint8_t*(std::int32_t y)>;

// Writes width x height pixels as an 8-bit PNG of the rows' channels (BGR is written as RGB), marked as
// sRGB. Raises EFileError naming fileName with libpng's reason on failure, and then leaves no file; an
// exception of the row source goes on as it is, also leaving no file.
void WritePngFile(const std::string& fileName, std::int32_t width, std::int32_t height, TPngRows layout,
                  const TPngRowSource& row);
// The same for rows that lie in memory top to bottom, rowBytes apart.
void WritePngFile(const std::string& fileName, std::int32_t width, std::int32_t height, TPngRows layout,
                  const std::uint8_t* rows, std::size_t rowBytes);

// Writes what bitmap shows as an 8-bit RGB PNG: a 24-bit bitmap's rows as they are, any other pixel
// format read pixel by pixel through its canvas.
void WriteBitmapPng(TBitmap& bitmap, const std::string& fileName);
