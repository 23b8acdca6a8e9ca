// GIF encoding speed and size on every GIF of the corpus, side by side with giflib in one run. Ours:
// the whole TGIFImage::SaveToStream into memory, once with the dictionary encoder and once with the
// run-length encoder. giflib writes the same file content: EGifPutScreenDesc, then for every frame with
// pixels its extension blocks (EGifPutExtensionLeader/Block/Trailer, the same sub-blocks ours writes),
// EGifPutImageDesc with the frame's bounds, interlace flag and local color table and EGifPutLine row by
// row (in interlaced order for interlaced frames), then the extensions after the last image and
// EGifCloseFile, into memory. Files that one of the writers refuses
// (pixels beyond the color tables, or no color table at all, which giflib needs) are left out.
//
// After the runs a table gives, per file, the pixels of all frames, megapixels per second of each
// writer, our ratios to giflib, and the sizes of the input and of the three outputs; then the geometric
// means of the per-file ratios. All cases run in three rounds and each case's best throughput counts,
// for every writer alike, so that a passing disturbance of the machine spoils one round of a case only.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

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
#include "gif/extensions.h"
#include "gif/gif_image.h"
#include "platform/base/stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An extension block as giflib writes it: the label and the data sub-blocks.
struct GiflibExtension {
  int label;
  std::vector<Bytes> subBlocks;
};

struct GiflibFrame {
  std::vector<GiflibExtension> extensions;  // those before the image
  GifWord left, top, width, height;
  bool interlaced;
  ColorMapObject* colors;  // nullptr: the global table
  std::vector<GifPixelType> pixels;
  std::vector<int> rowOrder;  // the rows in the order they are written
};

struct FileEntry {
  std::string name;
  std::size_t inputSize = 0;
  std::unique_ptr<TGIFImage> image;
  std::int64_t pixels = 0;
  // What giflib writes.
  GifWord screenWidth = 0, screenHeight = 0, colorResolution = 0, background = 0;
  ColorMapObject* globalColors = nullptr;
  std::vector<GiflibFrame> frames;
  std::vector<GiflibExtension> trailingExtensions;  // after the last image
  bool hasExtensions = false;
  std::size_t sizes[3] = {};  // lzw, rle, giflib
};

int GiflibWriteToMemory(GifFileType* gif, const GifByteType* bytes, int count) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + count);
  return count;
}

bool PutExtensions(GifFileType* gif, const std::vector<GiflibExtension>& extensions) {
  for (const GiflibExtension& extension : extensions) {
    if (EGifPutExtensionLeader(gif, extension.label) != GIF_OK) return false;
    for (const Bytes& block : extension.subBlocks)
      if (EGifPutExtensionBlock(gif, static_cast<int>(block.size()), block.data()) != GIF_OK) return false;
    if (EGifPutExtensionTrailer(gif) != GIF_OK) return false;
  }
  return true;
}

bool EncodeGiflib(FileEntry& entry, Bytes& out) {
  out.clear();
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GiflibWriteToMemory, &error);
  if (!gif) return false;
  EGifSetGifVersion(gif, entry.hasExtensions);
  bool ok = EGifPutScreenDesc(gif, entry.screenWidth, entry.screenHeight, entry.colorResolution,
                              entry.background, entry.globalColors) == GIF_OK;
  for (GiflibFrame& frame : entry.frames) {
    if (!ok) break;
    ok = PutExtensions(gif, frame.extensions) &&
         EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced,
                          frame.colors) == GIF_OK;
    for (const int row : frame.rowOrder) {
      if (!ok) break;
      ok = EGifPutLine(gif, frame.pixels.data() + static_cast<std::size_t>(row) * frame.width, frame.width) ==
           GIF_OK;
    }
  }
  if (ok) ok = PutExtensions(gif, entry.trailingExtensions);
  if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  return ok;
}

bool EncodeOurs(FileEntry& entry, TGIFEncoderKind kind, TMemoryStream& out) {
  out.SetSize(0);
  out.SetPosition(0);
  entry.image->EncoderKind = kind;
  try {
    entry.image->SaveToStream(out);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

ColorMapObject* GiflibColors(const TGIFColorMap& map) {
  if (map.Count() == 0) return nullptr;
  std::vector<GifColorType> colors(static_cast<std::size_t>(map.Count()));
  for (std::size_t i = 0; i < colors.size(); ++i)
    colors[i] = GifColorType{map.Data()[3 * i], map.Data()[3 * i + 1], map.Data()[3 * i + 2]};
  return GifMakeMapObject(map.Count(), colors.data());  // nullptr when the count is not a power of 2
}

// The extension's label and data sub-blocks, taken from the bytes it writes.
GiflibExtension GiflibExtensionOf(TGIFExtension& extension) {
  TMemoryStream stream;
  extension.SaveToStream(stream);
  const std::uint8_t* bytes = stream.Memory();
  GiflibExtension out{bytes[1], {}};
  for (std::size_t i = 2; bytes[i] != 0; i += 1 + bytes[i])
    out.subBlocks.emplace_back(bytes + i + 1, bytes + i + 1 + bytes[i]);
  return out;
}

// Fills what giflib writes from the image; false when giflib cannot write it.
bool PrepareGiflib(FileEntry& entry) {
  TGIFImage& image = *entry.image;
  entry.screenWidth = image.Header().Width();
  entry.screenHeight = image.Header().Height();
  entry.colorResolution = std::max(1, image.ColorResolution() + 1);
  entry.background = image.Header().BackgroundColorIndex();
  entry.globalColors = GiflibColors(image.GlobalColorMap());
  if (image.GlobalColorMap().Count() > 0 && !entry.globalColors) return false;
  std::vector<GiflibExtension> extensions;
  for (std::int32_t i = 0; i < image.Images().Count(); ++i) {
    TGIFSubImage& frame = *image.Images().Frame(i);
    for (std::int32_t e = 0; e < frame.Extensions().Count(); ++e) {
      extensions.push_back(GiflibExtensionOf(*frame.Extensions().Extension(e)));
      entry.hasExtensions = true;
    }
    if (frame.Empty()) continue;
    GiflibFrame f{std::move(extensions),
                  frame.Left(),
                  frame.Top(),
                  frame.Width(),
                  frame.Height(),
                  frame.Interlaced(),
                  GiflibColors(frame.ColorMap()),
                  {},
                  {}};
    if (frame.ColorMap().Count() > 0 && !f.colors) return false;
    if (!f.colors && !entry.globalColors) return false;
    f.pixels.assign(frame.Data(), frame.Data() + frame.DataSize());
    if (f.interlaced) {
      static constexpr int kFirst[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int row = kFirst[pass]; row < f.height; row += kStep[pass]) f.rowOrder.push_back(row);
    } else {
      for (int row = 0; row < f.height; ++row) f.rowOrder.push_back(row);
    }
    entry.pixels += frame.DataSize();
    entry.frames.push_back(std::move(f));
    extensions.clear();
  }
  entry.trailingExtensions = std::move(extensions);
  return entry.pixels > 0;
}

std::vector<FileEntry>& Files() {
  static std::vector<FileEntry> files;
  return files;
}

void Register(FileEntry& entry) {
  auto add = [&entry](const char* writer, bool (*encode)(FileEntry&)) {
    benchcorpus::RegisterCase(writer, entry.name, entry.pixels, [&entry, encode] { return encode(entry); });
  };
  add("lzw", [](FileEntry& e) {
    static TMemoryStream out;
    return EncodeOurs(e, EncoderLZW, out);
  });
  add("rle", [](FileEntry& e) {
    static TMemoryStream out;
    return EncodeOurs(e, EncoderRunLength, out);
  });
  add("giflib", [](FileEntry& e) {
    static Bytes out;
    return EncodeGiflib(e, out);
  });
}

void PrintTable() {
  std::printf(
      "\n| file | pixels | lzw MP/s | rle MP/s | giflib MP/s | lzw/giflib | rle/giflib | input bytes | lzw "
      "bytes | "
      "rle bytes | giflib bytes |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  double logLzw = 0, logRle = 0;
  int n = 0, lzwSlower = 0, rleSlower = 0;
  std::size_t total[4] = {};
  for (const FileEntry& entry : Files()) {
    auto& r = benchcorpus::BestResults()[entry.name];
    if (!r.count("lzw") || !r.count("rle") || !r.count("giflib") || r["giflib"] <= 0) continue;
    const double qLzw = r["lzw"] / r["giflib"], qRle = r["rle"] / r["giflib"];
    logLzw += std::log(qLzw);
    logRle += std::log(qRle);
    ++n;
    if (qLzw < 1 && entry.pixels > 10000) ++lzwSlower;
    if (qRle < 1 && entry.pixels > 10000) ++rleSlower;
    total[0] += entry.inputSize;
    for (int i = 0; i < 3; ++i) total[i + 1] += entry.sizes[i];
    std::printf("| %s | %lld | %.1f | %.1f | %.1f | %.2f | %.2f | %zu | %zu | %zu | %zu |\n",
                entry.name.c_str(), static_cast<long long>(entry.pixels), r["lzw"], r["rle"], r["giflib"],
                qLzw, qRle, entry.inputSize, entry.sizes[0], entry.sizes[1], entry.sizes[2]);
  }
  std::printf("\nfiles: %d\n", n);
  std::printf("geometric mean lzw/giflib: %.2f; slower than giflib on %d files of more than 10,000 pixels\n",
              n ? std::exp(logLzw / n) : 0.0, lzwSlower);
  std::printf("geometric mean rle/giflib: %.2f; slower than giflib on %d files of more than 10,000 pixels\n",
              n ? std::exp(logRle / n) : 0.0, rleSlower);
  std::printf("total bytes: input %zu, lzw %zu, rle %zu, giflib %zu\n", total[0], total[1], total[2],
              total[3]);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir;
  const bool found = benchcorpus::ForEachCorpusGif(dir, [&](benchcorpus::CorpusFile file) {
    FileEntry entry;
    entry.name = std::move(file.name);
    entry.inputSize = file.bytes.size();
    entry.image = std::make_unique<TGIFImage>();
    if (!benchcorpus::LoadOurs(file.bytes, *entry.image)) return;
    if (!PrepareGiflib(entry)) return;
    TMemoryStream ours;
    Bytes theirs;
    if (!EncodeOurs(entry, EncoderLZW, ours)) return;
    entry.sizes[0] = static_cast<std::size_t>(ours.GetSize());
    if (!EncodeOurs(entry, EncoderRunLength, ours)) return;
    entry.sizes[1] = static_cast<std::size_t>(ours.GetSize());
    if (!EncodeGiflib(entry, theirs)) return;
    entry.sizes[2] = theirs.size();
    Files().push_back(std::move(entry));
  });
  if (!found) return 1;
  for (FileEntry& entry : Files()) Register(entry);
  benchmark::Initialize(&argc, argv);
  benchcorpus::BestOfRoundsReporter reporter;
  for (int round = 0; round < 3; ++round) benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintTable();
  for (FileEntry& entry : Files()) {
    GifFreeMapObject(entry.globalColors);
    for (GiflibFrame& frame : entry.frames) GifFreeMapObject(frame.colors);
  }
  return 0;
}
