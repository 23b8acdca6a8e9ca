// Color reduction speed and quality beside libimagequant, on large photos of the corpus (in-process;
// bench/reduce_best.sh compares whole programs with pngquant).
//
// Each picture is decoded once (libjpeg) into a 24-bit bitmap. Ours: the reduction driver from that
// bitmap to an 8-bit one (palette, lookup, ditherer, hand-over to the bitmap). libimagequant: quantize at
// speed 4, then remap with dithering, from an RGBA copy of the same pixels. The PSNR column is the
// reduced picture against the source (all three channels).
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <libimagequant.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "color/color_reduction.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics.h"

namespace {

// The channels are stored red, green, blue, so rgb.size() is width * height * 3. The PSNR code
// divides by that count of samples.
struct Picture {
  std::string name;
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes per pixel, rows top to bottom
};

// manager has to stay the first member: libjpeg hands back only a pointer to it, and the error
// handler casts that pointer to the whole struct to reach jump.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Gives false when the file can't be opened or libjpeg reports a fatal error. The size and pixels
// are written into out as decoding goes on, so after false they may be partly filled; the name is
// set only on success.
bool DecodeJpeg(const std::filesystem::path& path, Picture& out) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  // libjpeg's default error_exit ends the process. This one jumps back into DecodeJpeg, so that a
  // bad file costs only its own benchmarks.
  error.manager.error_exit = [](j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
  };
  // setjmp gives 0 when first passed and 1 when error_exit jumps here. It comes before the first
  // decoder call because a jump needs the buffer filled.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  // jpeg_read_header sets a default output color space, so the choice of RGB has to come after it
  // and before jpeg_start_decompress, which fixes the output format and size.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  // jpeg_read_scanlines advances output_scanline itself, which both picks the next row's place in
  // the buffer and ends the loop.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  out.name = path.filename().string();
  return true;
}

// Goes row by row through ScanLine, so nothing here depends on how the bitmap lays out or pads its
// rows.
std::unique_ptr<TBitmap> ToBitmap(const Picture& p) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(TPixelFormat::pf24bit);
  bitmap->SetSize(p.width, p.height);
  for (int y = 0; y < p.height; ++y) {
    auto* row = static_cast<std::uint8_t*>(bitmap->ScanLine(y));
    const std::uint8_t* src = p.rgb.data() + static_cast<std::size_t>(y) * p.width * 3;
    for (int x = 0; x < p.width; ++x) {
      // A 24-bit bitmap keeps blue first, so red and blue change places.
      row[3 * x] = src[3 * x + 2];
      row[3 * x + 1] = src[3 * x + 1];
      row[3 * x + 2] = src[3 * x];
    }
  }
  return bitmap;
}

// samples counts channel values, not pixels. A mean squared error of 1 gives 10 * log10(65025),
// about 48.1 dB; identical pictures would divide by zero and get 99 instead.
double Psnr(double squaredErrorSum, std::size_t samples) {
  const double mse = squaredErrorSum / static_cast<double>(samples);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Each byte of the reduced bitmap is an index into its color table; the color found there is
// compared with the source pixel at the same place.
double PsnrOfOurs(const Picture& p, TBitmap& reduced) {
  const TColorTable& table = reduced.Handle()->ColorTable();
  double sum = 0;
  for (int y = 0; y < p.height; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(reduced.ScanLine(y));
    const std::uint8_t* src = p.rgb.data() + static_cast<std::size_t>(y) * p.width * 3;
    for (int x = 0; x < p.width; ++x) {
      const TRGBQuad& q = table[row[x]];
      const double dr = src[3 * x] - q.rgbRed, dg = src[3 * x + 1] - q.rgbGreen,
                   db = src[3 * x + 2] - q.rgbBlue;
      sum += dr * dr + dg * dg + db * db;
    }
  }
  return Psnr(sum, p.rgb.size());
}

struct Loaded {
  Picture picture;
  std::unique_ptr<TBitmap> bitmap;
  std::vector<std::uint8_t> rgba;
};

void BenchOurs(benchmark::State& state, Loaded* loaded, std::uint8_t reduction, std::uint8_t dither) {
  // Declared outside the loop so that the last reduction is still there for the PSNR, which is
  // worked out after the timing ends.
  std::unique_ptr<TBitmap> result;
  for (auto _ : state) {
    result = ReduceToPalette(*loaded->bitmap, reduction, dither, 8, nullptr);
    benchmark::DoNotOptimize(result.get());
  }
  state.counters["PSNR"] = PsnrOfOurs(loaded->picture, *result);
  // Millions of pixels in the picture, not a rate: 5120 x 2880 gives about 14.7.
  state.counters["MPix"] = loaded->picture.width * static_cast<double>(loaded->picture.height) / 1e6;
}

void BenchImageQuant(benchmark::State& state, Loaded* loaded) {
  const Picture& p = loaded->picture;
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(p.width) * p.height);
  std::vector<liq_color> palette;
  for (auto _ : state) {
    liq_attr* attr = liq_attr_create();
    liq_set_speed(attr, 4);
    // The image refers to the rgba buffer without copying it, so loaded has to outlive it. The
    // final 0 selects the library's default gamma.
    liq_image* image = liq_image_create_rgba(attr, loaded->rgba.data(), p.width, p.height, 0);
    liq_result* result = nullptr;
    if (liq_image_quantize(image, attr, &result) != LIQ_OK) {
      state.SkipWithError("libimagequant failed");
      break;
    }
    // The dithering level has to be set before the remap that uses it.
    liq_set_dithering_level(result, 1.0f);
    liq_write_remapped_image(result, image, indices.data(), indices.size());
    // Read after the remap, which may still adjust the palette. The entries belong to result, so
    // they are copied before it is destroyed.
    const liq_palette* pal = liq_get_palette(result);
    palette.assign(pal->entries, pal->entries + pal->count);
    liq_result_destroy(result);
    liq_image_destroy(image);
    liq_attr_destroy(attr);
  }
  // Scores the last iteration's indices and palette. Alpha is left out, as the source pixels are
  // all opaque.
  double sum = 0;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const liq_color& c = palette[indices[i]];
    const double dr = p.rgb[3 * i] - c.r, dg = p.rgb[3 * i + 1] - c.g, db = p.rgb[3 * i + 2] - c.b;
    sum += dr * dr + dg * dg + db * db;
  }
  state.counters["PSNR"] = Psnr(sum, p.rgb.size());
  state.counters["MPix"] = p.width * static_cast<double>(p.height) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The environment variable takes precedence over the path compiled in.
  const char* env = std::getenv("PELVADO_CORPUS");
  const std::filesystem::path corpus = env != nullptr ? env : PELVADO_CORPUS_DIR;
  // The largest photo of the corpus and one of about 5 megapixels.
  const std::vector<std::filesystem::path> files = {corpus / "jpeg/large/kde-Flow-5120x2880.jpg",
                                                    corpus / "jpeg/large/kde-Path-2560x1600.jpg"};
  // Held by pointer so that each Loaded keeps its address while the vector grows; the registered
  // benchmarks keep raw pointers to them until they have run.
  std::vector<std::unique_ptr<Loaded>> pictures;
  for (const auto& file : files) {
    auto loaded = std::make_unique<Loaded>();
    if (!DecodeJpeg(file, loaded->picture)) {
      std::fprintf(stderr, "bench_color: %s not found or not readable; skipping it\n", file.c_str());
      continue;
    }
    loaded->bitmap = ToBitmap(loaded->picture);
    const Picture& p = loaded->picture;
    loaded->rgba.resize(static_cast<std::size_t>(p.width) * p.height * 4);
    for (std::size_t i = 0, n = static_cast<std::size_t>(p.width) * p.height; i < n; ++i) {
      loaded->rgba[4 * i] = p.rgb[3 * i];
      loaded->rgba[4 * i + 1] = p.rgb[3 * i + 1];
      loaded->rgba[4 * i + 2] = p.rgb[3 * i + 2];
      loaded->rgba[4 * i + 3] = 255;
    }
    pictures.push_back(std::move(loaded));
  }
  // A missing corpus gives a message but exit code 0, so it doesn't count as a failed run.
  if (pictures.empty()) {
    std::fprintf(stderr, "bench_color: picture corpus not found at %s\n", corpus.c_str());
    return 0;
  }

  // Indexed by the dither constant, so the order has to follow the constants from DitherNearest to
  // DitherBurkes.
  static const char* const ditherNames[] = {"Nearest",           "FloydSteinberg", "Stucki", "Sierra",
                                            "JarvisJudiceNinke", "StevensonArce",  "Burkes"};
  for (const auto& loaded : pictures) {
    Loaded* l = loaded.get();
    const std::string tag = "/" + l->picture.name;
    // Process CPU time adds up the work of all threads, so a reducer that uses several can't look
    // cheaper than it is.
    benchmark::RegisterBenchmark(("libimagequant_speed4_dither" + tag).c_str(), BenchImageQuant, l)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime();
    // Registers one case per ditherer, named like Octree256_Stucki/ plus the file name, so
    // --benchmark_filter can pick by method, ditherer or picture.
    for (int dither = DitherNearest; dither <= DitherBurkes; ++dither) {
      benchmark::RegisterBenchmark((std::string("Octree256_") + ditherNames[dither] + tag).c_str(), BenchOurs,
                                   l, ReduceQuantize, static_cast<std::uint8_t>(dither))
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime();
    }
    for (int dither = DitherNearest; dither <= DitherBurkes; ++dither) {
      benchmark::RegisterBenchmark((std::string("Best256_") + ditherNames[dither] + tag).c_str(), BenchOurs,
                                   l, ReduceBest, static_cast<std::uint8_t>(dither))
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime();
    }
    for (int dither = DitherNearest; dither <= DitherBurkes; ++dither) {
      benchmark::RegisterBenchmark((std::string("ColorCube_") + ditherNames[dither] + tag).c_str(), BenchOurs,
                                   l, ReduceColorCube, static_cast<std::uint8_t>(dither))
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime();
    }
  }
  // The cases run only here, while pictures is still alive.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
