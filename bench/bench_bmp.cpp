// BMP loading: TBitmap::LoadFromStream side by side with stb_image on the same files of the corpus,
// from memory. Each figure is named after the file and its size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics.h"

// clang-format off
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "stb_image.h"
#pragma GCC diagnostic pop
// clang-format on

namespace {

struct BenchFile {
  const char* path;  // below the corpus folder
  const char* label;
};

// The largest BMP of the corpus first, then one of each kind of pixel data.
const BenchFile kFiles[] = {
    {"bmp/image-rs/Core_8_Bit.bmp", "Core_8_Bit_435x353_8bpp"},
    {"bmp/image-rs/Core_4_Bit.bmp", "Core_4_Bit_435x353_4bpp"},
    {"bmp/pillow/hopper_rle8.bmp", "hopper_rle8_128x128_rle8"},
    {"bmp/libjpeg-turbo/vgl_6548_0026a.bmp", "vgl_6548_128x95_24bpp"},
    {"bmp/bmpsuite28/g/rgb16-565.bmp", "rgb16-565_127x64_16bpp"},
};

std::vector<std::uint8_t> Load(const char* relative) {
  const std::filesystem::path p = std::filesystem::path(PELVADO_CORPUS_DIR) / relative;
  if (!std::filesystem::exists(p)) return {};
  return ReadWholeFile(p.string());
}

void PelvadoLoad(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
  std::int64_t pixels = 0;
  for (auto _ : state) {
    TBytesStream stream(bytes);
    TBitmap bitmap;
    bitmap.LoadFromStream(stream);
    pixels += static_cast<std::int64_t>(bitmap.GetWidth()) * bitmap.GetHeight();
    benchmark::DoNotOptimize(bitmap.Handle());
  }
  state.counters["Mpixel/s"] =
      benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void StbLoad(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
  std::int64_t pixels = 0;
  for (auto _ : state) {
    int w = 0, h = 0, n = 0;
    stbi_uc* data = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 0);
    if (data == nullptr) {
      state.SkipWithError("stb_image refused the file");
      return;
    }
    pixels += static_cast<std::int64_t>(w) * h;
    benchmark::DoNotOptimize(data);
    stbi_image_free(data);
  }
  state.counters["Mpixel/s"] =
      benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

const bool registered = [] {
  // The file images live for the program's whole run: the benchmarks refer to them.
  static std::vector<std::vector<std::uint8_t>> files;
  files.reserve(std::size(kFiles));
  for (const BenchFile& f : kFiles) {
    files.push_back(Load(f.path));
    const std::vector<std::uint8_t>& bytes = files.back();
    if (bytes.empty()) {
      std::fprintf(stderr, "corpus file %s not found: skipped\n", f.path);
      continue;
    }
    benchmark::RegisterBenchmark((std::string("BM_LoadBmp_Pelvado/") + f.label).c_str(),
                                 [&bytes](benchmark::State& s) { PelvadoLoad(s, bytes); });
    benchmark::RegisterBenchmark((std::string("BM_LoadBmp_Stb/") + f.label).c_str(),
                                 [&bytes](benchmark::State& s) { StbLoad(s, bytes); });
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
