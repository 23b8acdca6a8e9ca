// The tool's one PNG writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/graphics/bitmap.h"

// How the rows handed to WritePngFile hold their pixels: one byte per channel, in this order.
enum class TPngRows { BGR, RGB, RGBA };

// Writes width x height pixels, rows top to bottom rowBytes apart, as an 8-bit PNG of the rows' channels
// (BGR is written as RGB). Raises EFileError naming fileName with libpng's reason on failure.
void WritePngFile(const std::string& fileName, std::int32_t width, std::int32_t height, TPngRows layout,
                  const std::uint8_t* rows, std::size_t rowBytes);

// Writes what bitmap shows as an 8-bit RGB PNG: a 24-bit bitmap's rows as they are, any other pixel
// format read pixel by pixel through its canvas.
void WriteBitmapPng(TBitmap& bitmap, const std::string& fileName);
