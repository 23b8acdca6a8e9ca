// Feeds giflib from bytes in memory (giflib is a peer used only by tests and benchmarks).
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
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

// The images giflib decodes from a GIF file in memory (DGifSlurp: every image, de-interlaced, each
// width x height color indices), or nothing when giflib reports an error.
inline std::optional<std::vector<std::vector<std::uint8_t>>> GiflibDecodeImages(
    const std::vector<std::uint8_t>& file) {
  GiflibMemoryReader reader{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, GiflibReadFromMemory, &error);
  if (!gif) return std::nullopt;
  std::optional<std::vector<std::vector<std::uint8_t>>> images;
  if (DGifSlurp(gif) == GIF_OK) {
    images.emplace();
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& image = gif->SavedImages[i];
      const std::size_t size = static_cast<std::size_t>(image.ImageDesc.Width) * image.ImageDesc.Height;
      images->emplace_back(image.RasterBits, image.RasterBits + size);
    }
  }
  DGifCloseFile(gif, &error);
  return images;
}
