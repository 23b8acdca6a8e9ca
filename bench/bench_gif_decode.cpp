// GIF decoding speed on every GIF of the corpus and on large pictures made here with giflib's encoder,
// side by side with giflib (DGifSlurp) and stb_image's GIF loader, in one run. Ours: the whole
// TGIFImage::LoadFromStream, all frames decoded to color indices. After the runs a table gives, per
// file, the pixels of all frames, megapixels per second of each decoder, our ratio to giflib and, for
// the pictures that have one, the ratio we aim at; then our ratio to stb, and the geometric means of the
// per-file ratios. All cases run in three rounds, one after the other, and each case's best throughput
// counts, for each decoder alike: a passing disturbance on the machine then spoils at most one round of
// a case, not the comparison. (--benchmark_filter='^(ours|giflib)/' leaves stb out.)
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
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/corpus_rounds.h"
#include "bench/stb_gif.h"
#include "gif/frame_pixels.h"
#include "gif/gif_image.h"
#include "platform/base/stream.h"
#include "tests/support/giflib_memory.h"

namespace {

using benchcorpus::LoadOurs;

using Bytes = std::vector<std::uint8_t>;

// Each returns false when the decoder refuses the file.
bool DecodeOurs(const Bytes& file, std::int64_t* pixels) {
  TGIFImage image;
  if (!LoadOurs(file, image)) return false;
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

// The file's name and bytes, and what the benchmark needs of it.
struct FileEntry : benchcorpus::CorpusFile {
  std::int64_t pixels = 0;
};

std::vector<FileEntry>& Files() {
  static std::vector<FileEntry> files;
  return files;
}

void Register(const FileEntry& entry) {
  auto add = [&entry](const char* decoder, bool (*decode)(const Bytes&)) {
    benchcorpus::RegisterCase(decoder, entry.name, entry.pixels,
                              [&entry, decode] { return decode(entry.bytes); });
  };
  add("ours", [](const Bytes& b) { return DecodeOurs(b, nullptr); });
  add("giflib", DecodeGiflib);
  add("stb", DecodeWithStb);
}

// The speed over giflib's that we aim at on the pictures where decoders written for speed are ahead of
// giflib the least: photo-like, dithered or noisy stills and large animations.
const std::map<std::string, double>& Targets() {
  static const std::map<std::string, double> targets = {
      {"wuffs/hibiscus.primitive.gif", 9.5},
      {"pillow/palette_not_needed_for_second_frame.gif", 4.8},
      {"wuffs/bricks-gray.gif", 3.8},
      {"wuffs/hat.gif", 3.2},
      {"giflib/fire.gif", 6.9},
      {"pillow/dispose_none_load_end.gif", 4.0},
      {"giflib/welcome2.gif", 5.3},
      {"pillow/test.colors.gif", 25.6},
      {"image-gif/samples-interlaced.gif", 15.1},
      {"wuffs/harvesters.gif", 2.1},
      {"pillow/transparent.gif", 7.7},
      {"libnsgif/waves.gif", 2.5},
      {"large/harvesters-3x3.gif", 2.65},
      {"large/harvesters-3x3-interlaced.gif", 2.65},
      {"large/noise-2048x2048.gif", 2.3},
      {"large/pan-48-frames-1024x768.gif", 2.1},
      {"large/4000-frames-48x48.gif", 2.2},
      {"large/gradient-4096x4096.gif", 4.1},
  };
  return targets;
}

// The first image of a GIF as giflib decodes it, with its color table (the local one, else the global).
struct Raster {
  int width = 0, height = 0;
  Bytes pixels;
  std::vector<GifColorType> colors;
  std::uint8_t Pixel(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

std::optional<Raster> GiflibFirstImage(const Bytes& file) {
  GiflibMemoryReader reader{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, GiflibReadFromMemory, &error);
  if (!gif) return std::nullopt;
  std::optional<Raster> raster;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
    const SavedImage& image = gif->SavedImages[0];
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    if (map) {
      raster.emplace();
      raster->width = image.ImageDesc.Width;
      raster->height = image.ImageDesc.Height;
      raster->pixels.assign(image.RasterBits,
                            image.RasterBits + static_cast<std::size_t>(raster->width) * raster->height);
      raster->colors.assign(map->Colors, map->Colors + map->ColorCount);
    }
  }
  DGifCloseFile(gif, &error);
  return raster;
}

// A frame to encode: width x height color indices, row after row.
struct FramePixels {
  int width = 0, height = 0;
  bool interlaced = false;
  Bytes pixels;
};

int GiflibWriteToMemory(GifFileType* gif, const GifByteType* bytes, int count) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + count);
  return count;
}

// The GIF file that giflib's encoder writes for the frames (all at 0, 0 on a screen of the first
// frame's size, one global color table); empty when giflib fails.
Bytes GiflibEncode(const std::vector<FramePixels>& frames, const std::vector<GifColorType>& colors) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GiflibWriteToMemory, &error);
  if (!gif) return {};
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(colors.size()), colors.data());
  bool ok = map && EGifPutScreenDesc(gif, frames[0].width, frames[0].height, 8, 0, map) == GIF_OK;
  std::vector<std::uint32_t> order;
  for (const FramePixels& frame : frames) {
    if (!ok) break;
    ok = EGifPutImageDesc(gif, 0, 0, frame.width, frame.height, frame.interlaced, nullptr) == GIF_OK;
    order.resize(static_cast<std::size_t>(frame.height));
    if (frame.interlaced)
      InterlacedRowOrder(static_cast<std::uint32_t>(frame.height), order.data());
    else
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    for (const std::uint32_t row : order) {
      if (!ok) break;
      auto* line =
          const_cast<GifPixelType*>(frame.pixels.data() + static_cast<std::size_t>(row) * frame.width);
      ok = EGifPutLine(gif, line, frame.width) == GIF_OK;
    }
  }
  if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  GifFreeMapObject(map);
  return ok ? out : Bytes{};
}

// A width x height part of the picture from (left, top) on.
FramePixels Crop(const Raster& picture, int left, int top, int width, int height) {
  FramePixels frame{width, height, false, Bytes(static_cast<std::size_t>(width) * height)};
  for (int y = 0; y < height; ++y)
    std::memcpy(frame.pixels.data() + static_cast<std::size_t>(y) * width,
                picture.pixels.data() + static_cast<std::size_t>(top + y) * picture.width + left,
                static_cast<std::size_t>(width));
  return frame;
}

// The large pictures: a photo tiled 3 x 3 (9 megapixels, plain and interlaced), noise over 256 colors,
// a 48-frame pan over the tiled photo, 4000 small frames taken from it, and a smooth gradient.
std::vector<std::pair<std::string, Bytes>> LargePictures(const std::filesystem::path& corpus) {
  std::vector<std::pair<std::string, Bytes>> pictures;
  const std::optional<Raster> photo =
      GiflibFirstImage(ReadWholeFile((corpus / "wuffs/harvesters.gif").string()));
  if (photo) {
    Raster tiled{3 * photo->width, 3 * photo->height, {}, photo->colors};
    tiled.pixels.resize(static_cast<std::size_t>(tiled.width) * tiled.height);
    for (int y = 0; y < tiled.height; ++y)
      for (int x = 0; x < tiled.width; ++x)
        tiled.pixels[static_cast<std::size_t>(y) * tiled.width + x] =
            photo->Pixel(x % photo->width, y % photo->height);
    FramePixels whole = Crop(tiled, 0, 0, tiled.width, tiled.height);
    pictures.emplace_back("large/harvesters-3x3.gif", GiflibEncode({whole}, tiled.colors));
    whole.interlaced = true;
    pictures.emplace_back("large/harvesters-3x3-interlaced.gif", GiflibEncode({whole}, tiled.colors));
    std::vector<FramePixels> pan;
    for (int i = 0; i < 48; ++i)
      pan.push_back(Crop(tiled, i * (tiled.width - 1024) / 47, i * (tiled.height - 768) / 47, 1024, 768));
    pictures.emplace_back("large/pan-48-frames-1024x768.gif", GiflibEncode(pan, tiled.colors));
    std::vector<FramePixels> small;
    for (int i = 0; i < 4000; ++i)
      small.push_back(Crop(tiled, (i * 37) % (tiled.width - 48), (i * 53) % (tiled.height - 48), 48, 48));
    pictures.emplace_back("large/4000-frames-48x48.gif", GiflibEncode(small, tiled.colors));
  }
  std::vector<GifColorType> gray(256);
  for (int i = 0; i < 256; ++i)
    gray[i] =
        GifColorType{static_cast<GifByteType>(i), static_cast<GifByteType>(i), static_cast<GifByteType>(i)};
  FramePixels noise{2048, 2048, false, Bytes(2048 * 2048)};
  std::mt19937 random(18);
  for (std::uint8_t& p : noise.pixels) p = static_cast<std::uint8_t>(random());
  pictures.emplace_back("large/noise-2048x2048.gif", GiflibEncode({noise}, gray));
  FramePixels gradient{4096, 4096, false, Bytes(4096 * 4096)};
  for (int y = 0; y < 4096; ++y)
    for (int x = 0; x < 4096; ++x)
      gradient.pixels[static_cast<std::size_t>(y) * 4096 + x] = static_cast<std::uint8_t>((x + y) >> 5);
  pictures.emplace_back("large/gradient-4096x4096.gif", GiflibEncode({gradient}, gray));
  return pictures;
}

// True when our frames hold exactly what giflib decodes (the large pictures are checked before they
// are timed).
bool SameAsGiflib(const Bytes& file) {
  const auto theirs = GiflibDecodeImages(file);
  TGIFImage image;
  if (!LoadOurs(file, image) || !theirs || static_cast<std::size_t>(image.Images().Count()) != theirs->size())
    return false;
  for (std::int32_t i = 0; i < image.Images().Count(); ++i) {
    TGIFSubImage& frame = *image.Images().Frame(i);
    if (!std::equal(frame.Data(), frame.Data() + frame.DataSize(), (*theirs)[i].begin(), (*theirs)[i].end()))
      return false;
  }
  return true;
}

void PrintTable() {
  std::printf("\n| file | pixels | ours MP/s | giflib MP/s | ours/giflib | target | stb MP/s | ours/stb |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
  double logGiflib = 0, logStb = 0, logSmall = 0;
  int nGiflib = 0, nStb = 0, nSmall = 0, slowerThanGiflib = 0, slowerThanStb = 0, targets = 0, targetsMet = 0;
  for (const FileEntry& entry : Files()) {
    auto& r = benchcorpus::BestResults()[entry.name];
    auto cell = [&r](const char* d) {
      char buf[32];
      if (r.count(d))
        std::snprintf(buf, sizeof buf, "%.1f", r[d]);
      else
        std::snprintf(buf, sizeof buf, "-");
      return std::string(buf);
    };
    auto ratio = [&r](const char* d) {
      return r.count("ours") && r.count(d) && r[d] > 0 ? r["ours"] / r[d] : 0.0;
    };
    auto ratioCell = [](double q) {
      char buf[32];
      if (q > 0)
        std::snprintf(buf, sizeof buf, "%.2f", q);
      else
        std::snprintf(buf, sizeof buf, "-");
      return std::string(buf);
    };
    const double g = ratio("giflib"), s = ratio("stb");
    if (g > 0) {
      logGiflib += std::log(g);
      ++nGiflib;
      if (g < 1 && entry.pixels > 10000) ++slowerThanGiflib;
      if (entry.pixels <= 10000) {
        logSmall += std::log(g);
        ++nSmall;
      }
    }
    if (s > 0) {
      logStb += std::log(s);
      ++nStb;
      if (s < 1) ++slowerThanStb;
    }
    std::string target = "";
    if (const auto t = Targets().find(entry.name); t != Targets().end()) {
      ++targets;
      const bool met = g >= t->second;
      targetsMet += met;
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.2f %s", t->second, met ? "met" : "below");
      target = buf;
    }
    std::printf("| %s | %lld | %s | %s | %s | %s | %s | %s |\n", entry.name.c_str(),
                static_cast<long long>(entry.pixels), cell("ours").c_str(), cell("giflib").c_str(),
                ratioCell(g).c_str(), target.c_str(), cell("stb").c_str(), ratioCell(s).c_str());
  }
  std::printf("\ntargets met: %d of %d\n", targetsMet, targets);
  std::printf(
      "geometric mean ours/giflib: %.2f over %d files; slower than giflib on %d files of more than 10,000 "
      "pixels\n",
      nGiflib ? std::exp(logGiflib / nGiflib) : 0.0, nGiflib, slowerThanGiflib);
  std::printf("geometric mean ours/giflib over the %d files of at most 10,000 pixels: %.2f\n", nSmall,
              nSmall ? std::exp(logSmall / nSmall) : 0.0);
  std::printf("geometric mean ours/stb: %.2f over %d files; slower than stb on %d files\n",
              nStb ? std::exp(logStb / nStb) : 0.0, nStb, slowerThanStb);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir;
  const bool found = benchcorpus::ForEachCorpusGif(dir, [&](benchcorpus::CorpusFile file) {
    FileEntry entry{std::move(file)};
    if (!DecodeOurs(entry.bytes, &entry.pixels) || entry.pixels == 0) return;
    Files().push_back(std::move(entry));
  });
  if (!found) return 1;
  for (auto& [name, bytes] : LargePictures(dir)) {
    FileEntry entry;
    entry.name = name;
    entry.bytes = std::move(bytes);
    if (!DecodeOurs(entry.bytes, &entry.pixels) || entry.pixels == 0 || !SameAsGiflib(entry.bytes)) {
      std::fprintf(stderr, "%s: not made, or not decoded as giflib decodes it\n", name.c_str());
      continue;
    }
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
