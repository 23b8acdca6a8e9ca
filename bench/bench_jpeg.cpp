// JPEG load-and-first-draw of large photos: TJPEGImage (read the header at load, decode at the first
// draw, draw onto a 24-bit bitmap) against libjpeg decoding the same bytes with djpeg's "-dct float"
// settings in the same process, and against the djpeg program itself writing to /dev/null.
// After the runs the ratios are printed per file: ours / libjpeg and ours / djpeg.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/jpeg_image.h"

namespace {

namespace fs = std::filesystem;

fs::path CorpusDir() {
  if (const char* env = std::getenv("PELVADO_CORPUS")) return env;
  return PELVADO_CORPUS_DIR;
}

struct Photo {
  const char* label;
  const char* path;  // below the corpus
};
const Photo kPhotos[] = {
    {"camera_4080x3072_baseline", "jpeg/oiio/sky.jpg"},
    {"wallpaper_2560x1600_baseline", "jpeg/large/kde-Path-2560x1600.jpg"},
    {"wallpaper_5120x2880_progressive", "jpeg/large/kde-Flow-5120x2880.jpg"},
};

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::vector<std::uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::uint8_t buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

void PelvadoLoadAndFirstDraw(benchmark::State& state, const Photo& photo) {
  const std::vector<std::uint8_t> bytes = ReadFile(CorpusDir() / photo.path);
  if (bytes.empty()) return state.SkipWithError("picture corpus not found");
  TBitmap target;
  bool sized = false;
  for (auto _ : state) {
    TJPEGImage image;
    TBytesStream stream(bytes);
    image.LoadFromStream(stream);
    if (!sized) {
      state.PauseTiming();
      target.SetPixelFormat(TPixelFormat::pf24bit);
      target.SetSize(image.GetWidth(), image.GetHeight());
      sized = true;
      state.ResumeTiming();
    }
    target.Canvas().Draw(0, 0, image);
    benchmark::DoNotOptimize(target.Handle()->Row(0));
  }
}

// What djpeg -dct float does, minus writing the file: full-scale RGB decode, float IDCT, defaults else.
void LibjpegDecode(benchmark::State& state, const Photo& photo) {
  const std::vector<std::uint8_t> bytes = ReadFile(CorpusDir() / photo.path);
  if (bytes.empty()) return state.SkipWithError("picture corpus not found");
  std::vector<std::uint8_t> row;
  for (auto _ : state) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);  // valid corpus photos: libjpeg's default handling suffices
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_decompress(&cinfo);
    row.resize(static_cast<std::size_t>(cinfo.output_width) * static_cast<std::size_t>(cinfo.output_components));
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW r = row.data();
      jpeg_read_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(row.data());
  }
}

// The djpeg program on the same file (process start and PPM writing to /dev/null included).
void DjpegProgram(benchmark::State& state, const Photo& photo) {
  const fs::path path = CorpusDir() / photo.path;
  if (!fs::exists(path)) return state.SkipWithError("picture corpus not found");
  if (std::system("command -v djpeg >/dev/null 2>&1") != 0) return state.SkipWithError("djpeg not installed");
  const std::string command = "djpeg -dct float '" + path.string() + "' >/dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) return state.SkipWithError("djpeg failed");
}

// Keeps the real time per run name so that main can print ratios measured in this one run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred && run.run_type == Run::RT_Iteration)
        seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double Time(const std::string& name) const {
    const auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  Screen::SetFormat(32, 1);
  MeasureJPEGScreen();
  for (const Photo& photo : kPhotos) {
    benchmark::RegisterBenchmark((std::string("PelvadoLoadAndFirstDraw/") + photo.label).c_str(),
                                 PelvadoLoadAndFirstDraw, photo)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("LibjpegDjpegSettings/") + photo.label).c_str(), LibjpegDecode, photo)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("DjpegProgram/") + photo.label).c_str(), DjpegProgram, photo)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Photo& photo : kPhotos) {
    const double ours = reporter.Time(std::string("PelvadoLoadAndFirstDraw/") + photo.label + "/real_time");
    const double libjpeg = reporter.Time(std::string("LibjpegDjpegSettings/") + photo.label + "/real_time");
    const double djpeg = reporter.Time(std::string("DjpegProgram/") + photo.label + "/real_time");
    if (ours > 0 && libjpeg > 0 && djpeg > 0)
      std::printf("%-34s ours / libjpeg in-process = %.2f   ours / djpeg program = %.2f\n", photo.label,
                  ours / libjpeg, ours / djpeg);
  }
  benchmark::Shutdown();
  return 0;
}
