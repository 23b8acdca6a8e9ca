// Every size limit of the program in one place, and the checks the readers make against them.
//
// The rule they keep: no file, however small or damaged, makes a command of the tool or the show use
// more than 1 GiB of memory or (a file under 10 MB) more than 10 s; a file that would is refused with an
// error that says what is too large. Real pictures stay far below every limit: a 100-megapixel
// panorama, a 24-megapixel photo, a GIF of 10,000 small frames.
//
// - Pictures of the platform formats (BMP, icons, JPEG, metafiles) and the bitmaps they draw into: a
//   side of at most kMaxPictureSide pixels, at most kMaxPicturePixels pixels and a pixel buffer of at
//   most kMaxPixelBytes. Every reader calls CheckPixelAllocation before it allocates pixels (the JPEG
//   reader right after the header, before anything is decoded). Other decoders allow about as much:
//   Pillow refuses above 178,956,970 pixels, Wuffs above 16,777,215 pixels per side; 2^27 pixels
//   (134,217,728) keeps a 100-megapixel panorama and bounds a 32-bit buffer to 512 MiB.
// - GIF frames: at most kMaxFramePixels pixels per frame and kMaxImagePixels for all frames of one image
//   together (the GIF reader's frame gate applies them before it allocates a frame), and at most
//   kMaxGIFFrames frames per image and kMaxGIFExtensions extensions before one frame
//   (CheckGIFBlockCount, called by the reader's loops): a file of a million tiny blocks ends with a
//   message instead of a million objects.
// - Drawing a GIF (the image bitmap of the logical screen, the painter's buffers, composing an
//   animation): at most kMaxDrawingBytes for the buffers of the logical screen's size, checked by
//   CheckDrawingAllocation before the first of them is made. The frames' cached pixels plus the
//   drawing stay below 1 GiB.
// - Metafiles: playing one may cost at most kMaxMetafileWork units (pixels each record touches plus
//   kMetafileRecordWork per record); the window also gives one drawing at most
//   kMetafileScreenDrawMilliseconds, so that a slow picture never holds up its user-interface thread.
// - A whole file read into memory (JPEG, icons, metafiles, BMP keep or decode their file's bytes): at
//   most kMaxFileBytes. ReadStreamRest is the one way they read it.
// - Global memory blocks (the clipboard's data): at most kMaxGlobalMemoryBytes.
// A damaged or hostile file that asks for more is refused with a clear error before anything is
// allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TStream;

constexpr std::int64_t kMaxPictureSide = 1 << 20;
// 134,217,728 pixels: 16384 x 8192, or 11585 x 11585.
constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{1} << 27;
// kMaxPicturePixels at 32 bits per pixel.
constexpr std::size_t kMaxPixelBytes = std::size_t{1} << 29;
// 16384 x 16384 pixels, a quarter of a GiB of indices: one such frame may be read (and inspected,
// optimized, written), but drawing it is refused by the drawing limit below.
constexpr std::uint64_t kMaxFramePixels = std::uint64_t{1} << 28;
// Pixels of all frames of one image together, each decoded once while the image loads: 2^33
// (8,589,934,592: 9,300 frames of 1280 x 720, 4,100 of 1920 x 1080), which decodes in a few seconds.
// Frames larger than 4096 pixels keep only their compressed data and are decoded into a cache of
// bounded size when shown, so this bounds the work of a load, not what stays in memory.
constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 33;
// Optimizing a GIF makes every frame's pixels its own (and the smallest-file search composes every
// frame's picture): at most this many pixels of all frames together, 256 MiB of indices.
constexpr std::uint64_t kMaxOptimizedPixels = std::uint64_t{1} << 28;
// A GIF of 10,000 frames, each with its graphic control and a comment or two, is far below these.
constexpr std::uint64_t kMaxGIFFrames = std::uint64_t{1} << 17;      // 131,072
constexpr std::uint64_t kMaxGIFExtensions = std::uint64_t{1} << 16;  // 65,536 before one frame
// The buffers of the logical screen's size that drawing a GIF holds at once: the image bitmap, the
// painter's frame and background buffers and the bitmap the frame is rendered into, about
// kDrawingBytesPerPixel bytes per pixel of the screen together.
constexpr std::uint64_t kMaxDrawingBytes = std::uint64_t{1} << 29;  // 512 MiB
constexpr std::uint64_t kDrawingBytesPerPixel = 12;
// A unit is one pixel a record touches (the part of its bounds on the surface); every record costs
// kMetafileRecordWork units more, so that a million records that draw nothing cost something too.
// Filling runs at a few billion pixels a second: the limit is reached within about two seconds in the
// worst case, while 2^32 pixels are still over 500 fillings of a whole 8-megapixel screen.
constexpr std::uint64_t kMaxMetafileWork = std::uint64_t{1} << 32;
constexpr std::uint64_t kMetafileRecordWork = 64;
// One drawing of a metafile by the window: past this the picture is refused with a message.
constexpr std::int64_t kMetafileScreenDrawMilliseconds = 400;
constexpr std::size_t kMaxFileBytes = kMaxPixelBytes;
// A picture's largest pixel buffer plus room for what travels with it (headers and color table of a
// packed bitmap, or the blocks of a GIF file around its pixels).
constexpr std::size_t kMaxGlobalMemoryBytes = kMaxPixelBytes + (std::size_t{1} << 20);

// Refuses with EInvalidGraphic a picture of width x height pixels at bitsPerPixel whose side exceeds
// kMaxPictureSide, whose pixels exceed kMaxPicturePixels or whose buffer (rows padded to 32 bits) would
// exceed kMaxPixelBytes. The message says the size ("画像が大きすぎます (18000 x 18000)").
void CheckPixelAllocation(std::int64_t width, std::int64_t height, std::int64_t bitsPerPixel);

// Refuses with EInvalidGraphic the drawing of an image whose logical screen is width x height when
// kDrawingBytesPerPixel bytes for each of its pixels would exceed kMaxDrawingBytes; the message says the
// size and the memory it would take.
void CheckDrawingAllocation(std::int64_t width, std::int64_t height);

// What a GIF's blocks are counted as.
enum class TGIFBlockKind { Frame, Extension };
// Refuses with EInvalidGraphic the block after count blocks of that kind when count has reached its
// limit (kMaxGIFFrames, kMaxGIFExtensions); the message names the limit.
void CheckGIFBlockCount(std::uint64_t count, TGIFBlockKind kind);

// The bytes from the stream's position to its end. EReadError when the position lies beyond the end;
// EInvalidGraphic when there are more than kMaxFileBytes. An empty result is the caller's to judge.
std::vector<std::uint8_t> ReadStreamRest(TStream& stream);
