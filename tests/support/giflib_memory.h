// Feeds giflib from bytes in memory (giflib is a peer used only by tests and benchmarks).
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

struct GiflibMemoryReader {
  const std::vector<std::uint8_t>* bytes;
  std::size_t position = 0;
};

// giflib's input callback: copies at most count bytes from the reader in UserData.
inline int GiflibReadFromMemory(GifFileType* gif, GifByteType* buffer, int count) {
  auto* reader = static_cast<GiflibMemoryReader*>(gif->UserData);
  const std::size_t n = std::min(static_cast<std::size_t>(count), reader->bytes->size() - reader->position);
  std::memcpy(buffer, reader->bytes->data() + reader->position, n);
  reader->position += n;
  return static_cast<int>(n);
}
