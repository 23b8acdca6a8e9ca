// JPEG load-and-first-draw of large photos: TJPEGImage (read the header at load, decode at the first
// draw, draw onto a 24-bit bitmap) against libjpeg decoding the same bytes with djpeg's "-dct float"
// settings in the same process, and against the djpeg program itself writing to /dev/null.
// After the runs the ratios are printed per file: ours / libjpeg in CPU time (the fair measure on a
// shared machine for single-threaded code) and ours / the djpeg program in real time (its work happens
// in a child process).
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/formats/jpeg_image.h"
#include "platform/graphics/bitmap.h"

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
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
      bytes.insert(bytes.end(), buffer, buffer + n);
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

// What djpeg -dct float does, minus writing the file: full-scale RGB decode, float IDCT, defaults else,
// into a whole-image buffer made for each picture (as a viewer must keep the pixels somewhere).
void LibjpegDecode(benchmark::State& state, const Photo& photo) {
  const std::vector<std::uint8_t> bytes = ReadFile(CorpusDir() / photo.path);
  if (bytes.empty()) return state.SkipWithError("picture corpus not found");
  for (auto _ : state) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);  // valid corpus photos: libjpeg's default handling suffices
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride =
        static_cast<std::size_t>(cinfo.output_width) * static_cast<std::size_t>(cinfo.output_components);
    std::vector<std::uint8_t> pixels(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW r = pixels.data() + stride * cinfo.output_scanline;
      jpeg_read_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels.data());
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
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
        cpu_[run.benchmark_name()] = run.GetAdjustedCPUTime();
        real_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }
  double Cpu(const std::string& name) const { return Find(cpu_, name); }
  double Real(const std::string& name) const { return Find(real_, name); }

 private:
  static double Find(const std::map<std::string, double>& times, const std::string& name) {
    const auto it = times.find(name);
    return it == times.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> cpu_, real_;
};

}  // namespace

int main(int argc, char** argv) {
  Screen::SetFormat(32, 1);
  MeasureJPEGScreen();
  for (const Photo& photo : kPhotos) {
    benchmark::RegisterBenchmark((std::string("PelvadoLoadAndFirstDraw/") + photo.label).c_str(),
                                 PelvadoLoadAndFirstDraw, photo)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("LibjpegDjpegSettings/") + photo.label).c_str(), LibjpegDecode,
                                 photo)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("DjpegProgram/") + photo.label).c_str(), DjpegProgram, photo)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Photo& photo : kPhotos) {
    const std::string ours = std::string("PelvadoLoadAndFirstDraw/") + photo.label;
    const std::string libjpeg = std::string("LibjpegDjpegSettings/") + photo.label;
    const std::string djpeg = std::string("DjpegProgram/") + photo.label + "/real_time";
    if (reporter.Cpu(ours) > 0 && reporter.Cpu(libjpeg) > 0 && reporter.Real(djpeg) > 0)
      std::printf("%-34s ours / libjpeg in-process (CPU) = %.2f   ours / djpeg program (real) = %.2f\n",
                  photo.label, reporter.Cpu(ours) / reporter.Cpu(libjpeg),
                  reporter.Real(ours) / reporter.Real(djpeg));
  }
  benchmark::Shutdown();
  return 0;
}
