// OptimizeImage on the animated GIFs of the corpus: the time it takes per frame, and the sizes it
// gives beside gifsicle's -O2 (run as a separate program on the same file; gifsicle is a benchmark
// dependency only).
//
// Per file (every GIF of two or more frames that loads and saves): frames, the input's size, the size
// our writer gives the image as loaded (LZW, not optimized), after OptimizeImage with crop, merge,
// cleanup and color maps (LZW), and gifsicle -O2's; then the microseconds OptimizeImage takes per
// frame (best of five runs on fresh copies). Totals and the geometric mean of our optimized size over
// gifsicle's end the table. "-" where gifsicle is missing or refuses a file.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/corpus_rounds.h"
#include "gif/gif_image.h"
#include "platform/base/stream.h"

namespace {

const TGIFOptimizeOptions kOptions{OptimizeCrop, OptimizeMerge, OptimizeCleanup, OptimizeColorMaps};

std::int64_t SavedSize(TGIFImage& image) {
  TMemoryStream out;
  image.SaveToStream(out);
  return out.GetSize();
}

// The size of gifsicle -O2's output for the file, or -1.
std::int64_t GifsicleSize(const std::filesystem::path& file, const std::filesystem::path& out) {
  const std::string line = "gifsicle -O2 '" + file.string() + "' -o '" + out.string() + "' 2>/dev/null";
  const int status = std::system(line.c_str());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  std::error_code ec;
  const auto size = std::filesystem::file_size(out, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

std::string Cell(std::int64_t value) { return value < 0 ? "-" : std::to_string(value); }

}  // namespace

int main() {
  std::filesystem::path dir;
  std::vector<std::filesystem::path> paths;
  if (!benchcorpus::CorpusGifFiles(dir, paths)) return 1;
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() / "pelvado_bench_optimize.gif";
  std::printf(
      "| file | frames | input | ours as loaded | ours optimized | gifsicle -O2 | ours/gifsicle | "
      "us per frame |\n|---|---|---|---|---|---|---|---|\n");
  std::int64_t totalInput = 0, totalLoaded = 0, totalOptimized = 0, totalGifsicle = 0, totalFrames = 0;
  double logRatios = 0, totalSeconds = 0;
  int ratios = 0;
  for (const auto& path : paths) {
    TGIFImage image;
    std::int64_t loadedSize = 0;
    try {
      image.LoadFromFile(path.string());
      if (image.Images().Count() < 2) continue;
      loadedSize = SavedSize(image);
    } catch (const std::exception&) {
      continue;
    }
    double best = 1e30;
    std::int64_t optimizedSize = -1;
    try {
      for (int run = 0; run < 5; ++run) {
        TGIFImage copy;
        copy.Assign(&image);
        const auto start = std::chrono::steady_clock::now();
        copy.OptimizeImage(kOptions, ReduceColorCube, 8, DitherNearest);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds);
        if (run == 0) optimizedSize = SavedSize(copy);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
      continue;
    }
    const std::int32_t frames = image.Images().Count();
    const auto input = static_cast<std::int64_t>(std::filesystem::file_size(path));
    const std::int64_t gifsicle = GifsicleSize(path, scratch);
    char ratio[32] = "-";
    if (gifsicle > 0) {
      const double r = static_cast<double>(optimizedSize) / static_cast<double>(gifsicle);
      std::snprintf(ratio, sizeof ratio, "%.3f", r);
      logRatios += std::log(r);
      ++ratios;
      totalGifsicle += gifsicle;
    }
    std::printf("| %s | %d | %lld | %lld | %lld | %s | %s | %.1f |\n",
                std::filesystem::relative(path, dir).c_str(), frames, static_cast<long long>(input),
                static_cast<long long>(loadedSize), static_cast<long long>(optimizedSize),
                Cell(gifsicle).c_str(), ratio, best * 1e6 / frames);
    totalInput += input;
    totalLoaded += loadedSize;
    totalOptimized += optimizedSize;
    totalFrames += frames;
    totalSeconds += best;
  }
  std::printf("| all | %lld | %lld | %lld | %lld | %lld | %.3f (geometric mean) | %.1f |\n",
              static_cast<long long>(totalFrames), static_cast<long long>(totalInput),
              static_cast<long long>(totalLoaded), static_cast<long long>(totalOptimized),
              static_cast<long long>(totalGifsicle), ratios ? std::exp(logRatios / ratios) : 0.0,
              totalFrames ? totalSeconds * 1e6 / static_cast<double>(totalFrames) : 0.0);
  std::filesystem::remove(scratch);
  return 0;
}
