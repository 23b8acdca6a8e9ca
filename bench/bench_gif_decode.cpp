// GIF decoding speed on every GIF of the corpus, side by side with giflib (DGifSlurp) and stb_image's GIF
// loader, in one run. Ours: the whole TGIFImage::LoadFromStream, all frames decoded to color indices.
// After the runs a table gives, per file, the pixels of all frames, megapixels per second of each
// decoder and our ratios to the two peers, then the geometric mean of the per-file ratios. All cases run
// in three rounds, one after the other, and each case's best throughput counts, for each decoder alike:
// a passing disturbance on the machine then spoils at most one round of a case, not the comparison.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gif/gif_image.h"
#include "bench/corpus_rounds.h"
#include "tests/support/giflib_memory.h"
#include "platform/base/stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each returns false when the decoder refuses the file.
bool DecodeOurs(const Bytes& file, std::int64_t* pixels) {
  TBytesStream stream(file);
  TGIFImage image;
  try {
    image.LoadFromStream(stream);
  } catch (const Exception&) {
    return false;
  }
  std::int64_t total = 0;
  for (std::int32_t i = 0; i < image.Images().Count(); ++i) total += image.Images().Frame(i)->DataSize();
  if (pixels) *pixels = total;
  benchmark::DoNotOptimize(total);
  return true;
}

bool DecodeGiflib(const Bytes& file) {
  GiflibMemoryReader reader{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, GiflibReadFromMemory, &error);
  if (!gif) return false;
  const bool ok = DGifSlurp(gif) == GIF_OK;
  if (ok && gif->ImageCount > 0) benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
  DGifCloseFile(gif, &error);
  return ok;
}

bool DecodeStb(const Bytes& file) {
  int* delays = nullptr;
  int width = 0, height = 0, frames = 0, channels = 0;
  stbi_uc* pixels = stbi_load_gif_from_memory(file.data(), static_cast<int>(file.size()), &delays, &width, &height,
                                              &frames, &channels, 4);
  if (!pixels) return false;
  benchmark::DoNotOptimize(pixels[0]);
  stbi_image_free(pixels);
  stbi_image_free(delays);
  return true;
}

struct FileEntry {
  std::string name;
  Bytes bytes;
  std::int64_t pixels = 0;
};

std::vector<FileEntry>& Files() {
  static std::vector<FileEntry> files;
  return files;
}

void Register(const FileEntry& entry) {
  auto add = [&entry](const char* decoder, bool (*decode)(const Bytes&)) {
    benchmark::RegisterBenchmark((std::string(decoder) + "/" + entry.name).c_str(),
                                 [&entry, decode](benchmark::State& state) {
                                   for (auto _ : state)
                                     if (!decode(entry.bytes)) {
                                       state.SkipWithError("refused");
                                       break;
                                     }
                                   state.SetItemsProcessed(state.iterations() * entry.pixels);
                                 })
        ->MinTime(0.05);
  };
  add("ours", [](const Bytes& b) { return DecodeOurs(b, nullptr); });
  add("giflib", DecodeGiflib);
  add("stb", DecodeStb);
}

void PrintTable() {
  std::printf("\n| file | pixels | ours MP/s | giflib MP/s | stb MP/s | ours/giflib | ours/stb |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  double logGiflib = 0, logStb = 0;
  int nGiflib = 0, nStb = 0, slowerThanGiflib = 0, slowerThanStb = 0;
  for (const FileEntry& entry : Files()) {
    auto& r = benchcorpus::BestResults()[entry.name];
    auto cell = [&r](const char* d) {
      char buf[32];
      if (r.count(d)) std::snprintf(buf, sizeof buf, "%.1f", r[d]);
      else std::snprintf(buf, sizeof buf, "-");
      return std::string(buf);
    };
    auto ratio = [&r](const char* d, double& logSum, int& n, int& slower, bool countSlower) {
      if (!r.count("ours") || !r.count(d) || r[d] <= 0) return std::string("-");
      const double q = r["ours"] / r[d];
      logSum += std::log(q);
      ++n;
      if (q < 1 && countSlower) ++slower;
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.2f", q);
      return std::string(buf);
    };
    const std::string g = ratio("giflib", logGiflib, nGiflib, slowerThanGiflib, entry.pixels > 10000);
    const std::string s = ratio("stb", logStb, nStb, slowerThanStb, true);
    std::printf("| %s | %lld | %s | %s | %s | %s | %s |\n", entry.name.c_str(), static_cast<long long>(entry.pixels),
                cell("ours").c_str(), cell("giflib").c_str(), cell("stb").c_str(), g.c_str(), s.c_str());
  }
  std::printf("\ngeometric mean ours/giflib: %.2f over %d files; slower than giflib on %d files of more than 10,000 pixels\n",
              nGiflib ? std::exp(logGiflib / nGiflib) : 0.0, nGiflib, slowerThanGiflib);
  std::printf("geometric mean ours/stb: %.2f over %d files; slower than stb on %d files\n",
              nStb ? std::exp(logStb / nStb) : 0.0, nStb, slowerThanStb);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir;
  std::vector<std::filesystem::path> paths;
  if (!benchcorpus::CorpusGifFiles(dir, paths)) return 1;
  for (const auto& p : paths) {
    FileEntry entry;
    entry.name = std::filesystem::relative(p, dir).string();
    entry.bytes = ReadWholeFile(p.string());
    if (!DecodeOurs(entry.bytes, &entry.pixels) || entry.pixels == 0) continue;
    Files().push_back(std::move(entry));
  }
  for (const FileEntry& entry : Files()) Register(entry);
  benchmark::Initialize(&argc, argv);
  benchcorpus::BestOfRoundsReporter reporter;
  for (int round = 0; round < 3; ++round) benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintTable();
  return 0;
}
