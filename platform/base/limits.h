// Every size limit of the program in one place, and the checks the readers make against them.
//
// - Pictures of the platform formats (BMP, icons, JPEG, metafiles) and the bitmaps they draw into: a
//   side of at most kMaxPictureSide pixels and a pixel buffer of at most kMaxPixelBytes. Every reader
//   calls CheckPixelAllocation before it allocates pixels.
// - GIF frames: at most kMaxFramePixels pixels per frame and kMaxImagePixels for all frames of one image
//   together (the GIF reader's frame gate applies them before it allocates a frame).
// - A whole file read into memory (JPEG, icons, metafiles, BMP keep or decode their file's bytes): at
//   most kMaxFileBytes. ReadStreamRest is the one way they read it.
// - Global memory blocks (the clipboard's data): at most kMaxGlobalMemoryBytes.
// Real pictures stay far below all of them; a damaged or hostile file that asks for more is refused with
// a clear error before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TStream;

constexpr std::int64_t kMaxPictureSide = 1 << 20;
constexpr std::size_t kMaxPixelBytes = std::size_t{1} << 30;
// 16384 x 16384 pixels, a quarter of a GiB of indices.
constexpr std::uint64_t kMaxFramePixels = std::uint64_t{1} << 28;
constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 30;
constexpr std::size_t kMaxFileBytes = kMaxPixelBytes;
// A picture's largest pixel buffer plus room for what travels with it (headers and color table of a
// packed bitmap, or the blocks of a GIF file around its pixels).
constexpr std::size_t kMaxGlobalMemoryBytes = kMaxPixelBytes + (std::size_t{1} << 20);

// Refuses with EInvalidGraphic a picture of width x height pixels at bitsPerPixel whose side exceeds
// kMaxPictureSide or whose buffer (rows padded to 32 bits) would exceed kMaxPixelBytes.
void CheckPixelAllocation(std::int64_t width, std::int64_t height, std::int64_t bitsPerPixel);

// The bytes from the stream's position to its end. EReadError when the position lies beyond the end;
// EInvalidGraphic when there are more than kMaxFileBytes. An empty result is the caller's to judge.
std::vector<std::uint8_t> ReadStreamRest(TStream& stream);
