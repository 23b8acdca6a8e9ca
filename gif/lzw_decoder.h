// Reading a frame's pixels: the variable-code-size LZW decoder of GIF image data and the reader that
// fills a frame's pixel buffer from it, de-interlacing interlaced frames.
#pragma once

#include <cstdint>

#include "gif/gif_tree.h"
#include "platform/base/stream.h"

class TGIFFramePixelReader {
 public:
  // Reads the image data that stands at the stream's position (minimum code size byte, data sub-blocks,
  // block terminator) into a new pixel buffer of the frame. Pixels the data does not reach hold the
  // frame's fill value. Damaged or cut data gives warnings and keeps what was decoded; the stream is
  // left after the image data's block terminator (or at the end of the stream). A circular table entry
  // raises GIFException "Circular decoder table entry".
  static void Read(TGIFSubImage& frame, TGIFReader& reader);
  // The same when the caller knows the pixels of the image's other frames (for the memory limit).
  static void Read(TGIFSubImage& frame, TGIFReader& reader, std::uint64_t otherPixels);
};

// The order in which an interlaced frame's rows arrive: rows 0, 8, 16, ..., 4, 12, ..., 2, 6, ...,
// 1, 3, ...; order[i] is the row of the i-th decoded row. Passes without a row are skipped.
void InterlacedRowOrder(std::uint32_t height, std::uint32_t* order);
