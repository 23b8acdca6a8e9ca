// Loading and first drawing of still GIFs, side by side with giflib and stb_image, in one run, on every
// GIF of the corpus that holds one frame and that all three read.
//
//   ours:        TGIFImage::LoadFromStream, then the image's draw onto a 32-bit bitmap of its size (the
//                frame rendered to its cached bitmap and mask, then drawn through them);
//   ours-load:   the loading alone, so that the table can tell the rendering and drawing apart;
//   ours-render: the loading and the rendering of the frame to its cached bitmap and mask, without
//                drawing: rendering alone is ours-render less ours-load;
//   giflib:      DGifSlurp, then a plain loop from palette indices to 32-bit RGBA pixels (alpha 0 for
//                the transparent index) into a buffer of the image's size;
//   stb:         stbi_load_gif_from_memory, which decodes straight to RGBA.
//
// The target bitmap and giflib's output buffer are made once per file, outside the timed loop. After the
// runs a table gives per file the pixels, the microseconds per picture of each, ours/giflib and
// ours/stb (speed ratios: above 1 is faster) and the share of ours spent after loading, then the
// geometric means of the per-file ratios, and the files where rendering alone, or rendering with
// drawing, took longer than loading. Every case runs in three rounds and keeps its best time.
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
#include <memory>
#include <string>
#include <vector>

#include "bench/corpus_rounds.h"
#include "bench/stb_gif.h"
#include "gif/gif_image.h"
#include "platform/base/stream.h"
#include "platform/graphics/bitmap.h"
#include "tests/support/giflib_memory.h"

namespace {

using benchcorpus::LoadOurs;

using Bytes = std::vector<std::uint8_t>;

// The file's name and bytes, and what the benchmark needs of it.
struct FileEntry : benchcorpus::CorpusFile {
  std::int32_t width = 0, height = 0;
  std::unique_ptr<TBitmap> target;          // 32 bits, the image's size
  std::vector<std::uint32_t> giflibPixels;  // the image's size
};

bool LoadAndDrawOurs(FileEntry& entry) {
  TGIFImage image;
  if (!LoadOurs(entry.bytes, image)) return false;
  image.Draw(entry.target->Canvas(), Rect(0, 0, entry.width, entry.height));
  benchmark::DoNotOptimize(entry.target->Handle()->Row(0)[0]);
  return true;
}

bool LoadOnlyOurs(FileEntry& entry) {
  TGIFImage image;
  if (!LoadOurs(entry.bytes, image)) return false;
  benchmark::DoNotOptimize(image.Images().Frame(0)->Data());
  return true;
}

bool LoadAndRenderOurs(FileEntry& entry) {
  TGIFImage image;
  if (!LoadOurs(entry.bytes, image)) return false;
  TGIFSubImage* frame = image.Images().Frame(0);
  benchmark::DoNotOptimize(frame->Bitmap());
  benchmark::DoNotOptimize(frame->HasMask());
  return true;
}

// DGifSlurp and the palette loop: every pixel of the one frame through its color map into RGBA.
bool DecodeGiflib(FileEntry& entry) {
  GiflibMemoryReader reader{&entry.bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, GiflibReadFromMemory, &error);
  if (!gif) return false;
  bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1;
  if (ok) {
    const SavedImage& frame = gif->SavedImages[0];
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    GraphicsControlBlock control;
    int transparent = -1;
    if (DGifSavedExtensionToGCB(gif, 0, &control) == GIF_OK) transparent = control.TransparentColor;
    std::uint32_t table[256] = {};
    for (int i = 0; map && i < map->ColorCount && i < 256; ++i) {
      const GifColorType& c = map->Colors[i];
      table[i] = 0xFF000000u | static_cast<std::uint32_t>(c.Blue) << 16 |
                 static_cast<std::uint32_t>(c.Green) << 8 | c.Red;
    }
    if (transparent >= 0) table[transparent] = 0;
    const int left = frame.ImageDesc.Left, top = frame.ImageDesc.Top;
    const int width = std::min(frame.ImageDesc.Width, entry.width - left);
    const int height = std::min(frame.ImageDesc.Height, entry.height - top);
    for (int y = 0; y < height; ++y) {
      const GifByteType* in = frame.RasterBits + static_cast<std::size_t>(y) * frame.ImageDesc.Width;
      std::uint32_t* out = entry.giflibPixels.data() + static_cast<std::size_t>(top + y) * entry.width + left;
      for (int x = 0; x < width; ++x) out[x] = table[in[x]];
    }
    benchmark::DoNotOptimize(entry.giflibPixels.data());
  }
  DGifCloseFile(gif, &error);
  return ok;
}

bool DecodeStb(FileEntry& entry) { return DecodeWithStb(entry.bytes); }

std::vector<FileEntry>& Files() {
  static std::vector<FileEntry> files;
  return files;
}

// file name -> case -> best microseconds per picture
std::map<std::string, std::map<std::string, double>>& Results() {
  static std::map<std::string, std::map<std::string, double>> results;
  return results;
}

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const auto slash = name.find('/');
      const std::string kind = name.substr(0, slash);
      std::string file = name.substr(slash + 1);
      file = file.substr(0, file.rfind("/min_time:"));
      if (run.error_occurred || run.iterations == 0) continue;
      const double micros = run.GetAdjustedRealTime() * 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      auto [it, added] = Results()[file].emplace(kind, micros);
      if (!added) it->second = std::min(it->second, micros);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void Register(FileEntry& entry) {
  auto add = [&entry](const char* kind, bool (*run)(FileEntry&)) {
    benchcorpus::RegisterCase(kind, entry.name, 0, [&entry, run] { return run(entry); });
  };
  add("ours", LoadAndDrawOurs);
  add("ours-load", LoadOnlyOurs);
  add("ours-render", LoadAndRenderOurs);
  add("giflib", DecodeGiflib);
  add("stb", DecodeStb);
}

void PrintTable() {
  std::printf(
      "\n| file | pixels | ours µs | ours-load µs | rendering µs | giflib+loop µs | stb µs | ours/giflib | "
      "ours/stb | after load |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  double logGiflib = 0, logStb = 0;
  int n = 0, slowerThanGiflib = 0, slowerThanStb = 0, largeFiles = 0, renderAboveLoad = 0, drawAboveLoad = 0;
  for (const FileEntry& entry : Files()) {
    auto& r = Results()[entry.name];
    if (!r.count("ours") || !r.count("ours-load") || !r.count("ours-render") || !r.count("giflib") ||
        !r.count("stb"))
      continue;
    const double ours = r["ours"], load = r["ours-load"], giflib = r["giflib"], stb = r["stb"];
    const double rendering = std::max(0.0, r["ours-render"] - load);
    const double toGiflib = giflib / ours, toStb = stb / ours;
    const double afterLoad = std::max(0.0, ours - load);
    logGiflib += std::log(toGiflib);
    logStb += std::log(toStb);
    ++n;
    const std::int64_t pixels = std::int64_t{entry.width} * entry.height;
    if (pixels > 10000) {
      ++largeFiles;
      if (toGiflib < 1) ++slowerThanGiflib;
      if (toStb < 1) ++slowerThanStb;
    }
    if (afterLoad > load) ++drawAboveLoad;
    if (rendering > load) ++renderAboveLoad;
    std::printf("| %s | %lld | %.1f | %.2f | %.2f | %.1f | %.1f | %.2f | %.2f | %.0f%% |\n",
                entry.name.c_str(), static_cast<long long>(pixels), ours, load, rendering, giflib, stb,
                toGiflib, toStb, 100.0 * afterLoad / ours);
  }
  std::printf("\ngeometric mean ours/giflib+loop: %.2f, ours/stb: %.2f over %d files\n",
              n ? std::exp(logGiflib / n) : 0.0, n ? std::exp(logStb / n) : 0.0, n);
  std::printf("files above 10,000 pixels: %d; slower than giflib+loop on %d, slower than stb on %d\n",
              largeFiles, slowerThanGiflib, slowerThanStb);
  std::printf("files where rendering alone took longer than loading: %d\n", renderAboveLoad);
  std::printf("files where rendering and drawing took longer than loading: %d\n", drawAboveLoad);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir;
  const bool found = benchcorpus::ForEachCorpusGif(dir, [&](benchcorpus::CorpusFile file) {
    FileEntry entry{std::move(file)};
    {
      TGIFImage image;
      if (!LoadOurs(entry.bytes, image) || image.Images().Count() != 1) return;
      entry.width = image.GetWidth();
      entry.height = image.GetHeight();
    }
    if (entry.width <= 0 || entry.height <= 0) return;
    entry.target = std::make_unique<TBitmap>();
    entry.target->SetPixelFormat(TPixelFormat::pf32bit);
    entry.target->SetSize(entry.width, entry.height);
    entry.giflibPixels.assign(static_cast<std::size_t>(entry.width) * entry.height, 0);
    // A still that a peer refuses (or reads as more than one frame) is left out of the comparison; so is
    // one that ours cannot draw (no color table anywhere).
    try {
      if (!LoadAndDrawOurs(entry) || !DecodeGiflib(entry) || !DecodeStb(entry)) return;
    } catch (const Exception&) {
      return;
    }
    Files().push_back(std::move(entry));
  });
  if (!found) return 1;
  for (FileEntry& entry : Files()) Register(entry);
  benchmark::Initialize(&argc, argv);
  CollectingReporter reporter;
  for (int round = 0; round < 3; ++round) benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintTable();
  return 0;
}
