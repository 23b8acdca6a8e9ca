// Generators of small GIF files that cost much when read carelessly: they are made in a few lines
// instead of being stored, since some of them are megabytes.
#pragma once

#include <cstdint>

#include "gif_fixture.h"

namespace giftest {

// A 1 x 1 GIF of count comment extensions of one byte each (five bytes of file per comment), perFrame
// of them before each of its frames (the reader takes at most 65,536 before one frame).
inline Bytes ManyTinyCommentsGif(std::size_t count, std::size_t perFrame = 50'000) {
  Bytes out = Header(1, 1);
  out.reserve(out.size() + 5 * count + 32 * (count / perFrame + 1));
  const Bytes frame = Cat({ImageDescriptor(0, 0, 1, 1), EncodedImage(2, {0})});
  for (std::size_t i = 0; i < count; ++i) {
    out.insert(out.end(), {0x21, 0xFE, 0x01, 'x', 0x00});
    if ((i + 1) % perFrame == 0 || i + 1 == count) out.insert(out.end(), frame.begin(), frame.end());
  }
  out.push_back(0x3B);
  return out;
}

// A GIF of count frames of width x height pixels each without any image data (a code size byte and the
// block terminator): a few bytes of file per frame that declares a large buffer.
inline Bytes EmptyLargeFramesGif(std::size_t count, std::uint16_t width, std::uint16_t height) {
  Bytes out = Header(width, height);
  const Bytes frame = Cat({ImageDescriptor(0, 0, width, height), {0x02, 0x00}});
  out.reserve(out.size() + frame.size() * count + 1);
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), frame.begin(), frame.end());
  out.push_back(0x3B);
  return out;
}

}  // namespace giftest
