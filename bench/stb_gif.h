// stb_image's decoding of a whole GIF file to RGBA, the way the benchmarks time it. The file that
// includes this header includes <stb_image.h> first, compiling it there (STB_IMAGE_IMPLEMENTATION,
// STBI_ONLY_GIF): its implementation part may be read only once.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

// False when stb_image refuses the file.
inline bool DecodeWithStb(const std::vector<std::uint8_t>& file) {
  int* delays = nullptr;
  int width = 0, height = 0, frames = 0, channels = 0;
  stbi_uc* pixels = stbi_load_gif_from_memory(file.data(), static_cast<int>(file.size()), &delays, &width,
                                              &height, &frames, &channels, 4);
  if (!pixels) return false;
  benchmark::DoNotOptimize(pixels[0]);
  stbi_image_free(pixels);
  stbi_image_free(delays);
  return true;
}
