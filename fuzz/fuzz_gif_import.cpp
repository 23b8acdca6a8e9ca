// libFuzzer target for importing pictures into GIF images: any supported picture (BMP, ICO, JPEG, EMF
// or WMF, GIF; told apart by their first bytes) is loaded, a TGIFImage copies from it (with reduction
// settings and the bitmap's transparent flag taken from the input's last byte), the image is saved, and
// the saved bytes must load again to the same frames (compared as gif_round_trip.h does). The loaded copy is
// then optimized and must still save and load. Loading errors of the source and errors of the import (a color
// table overflow under "none", an empty reduction) are fine; any broken rule aborts.
//
// Pictures of more than kMaxPixels pixels (a GIF: in all its frames) are only loaded: their import takes long
// and teaches nothing the smaller ones do not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "color/color_reduction.h"
#include "fuzz/fuzz_streams.h"
#include "gif/gif_image.h"
#include "platform/base/stream.h"
#include "platform/formats/icon.h"
#include "platform/formats/jpeg_image.h"
#include "platform/graphics/graphics.h"
#include "platform/metafile/metafile.h"
#include "setup/picture_formats.h"
#include "tests/support/gif_round_trip.h"

// Text in fuzzed font faces of metafiles makes fontconfig cache patterns for the rest of the process;
// those caches are the library's, not leaks of the import. GLib, under Qt, keeps a block of its own
// that the leak check reports now and then in a long run (never when that input runs alone): the
// library's as well.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\n";
}
// Freed tree nodes wait in a per-thread cache, poisoned, linked through their first word: the links
// lie in poisoned memory, which the leak checker must follow to see the cached nodes.
extern "C" const char* __lsan_default_options() { return "use_poisoned=1"; }

namespace {

constexpr std::int64_t kMaxPixels = std::int64_t{1} << 18;

[[noreturn]] void Broken(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "import broken: %s %s\n", what, detail.c_str());
  std::abort();
}

// The graphic class that reads data, by its signature.
std::unique_ptr<TGraphic> GraphicFor(const std::uint8_t* data, std::size_t size) {
  if (size >= 3 && std::memcmp(data, "GIF", 3) == 0) return std::make_unique<TGIFImage>();
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return std::make_unique<TBitmap>();
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) return std::make_unique<TJPEGImage>();
  if (size >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || data[2] == 2) && data[3] == 0)
    return std::make_unique<TIcon>();
  return std::make_unique<TMetafile>();
}

std::vector<std::uint8_t> Save(TGIFImage& image) {
  TMemoryStream out;
  image.SaveToStream(out);
  return std::vector<std::uint8_t>(out.Bytes().begin(), out.Bytes().end());
}

void Load(TGIFImage& image, const std::vector<std::uint8_t>& bytes, const char* what) {
  TBytesStream stream(bytes);
  try {
    image.LoadFromStream(stream);
  } catch (const std::exception& e) {
    Broken(what, e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RegisterAllPictureFormats();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::unique_ptr<TGraphic> source = GraphicFor(data, size);
  try {
    LoadThroughEitherStream(*source, std::span<const std::uint8_t>(data, size));
  } catch (const std::exception&) {
    if (dynamic_cast<TGIFImage*>(source.get()) == nullptr) return 0;
    // A GIF keeps the frames read before the error; they are imported like any others.
  }
  if (source->GetEmpty()) return 0;
  const std::int64_t width = source->GetWidth(), height = source->GetHeight();
  if (width <= 0 || height <= 0 || width * height > kMaxPixels) return 0;
  if (auto* gif = dynamic_cast<TGIFImage*>(source.get())) {
    // Frames may reach far beyond a GIF's logical screen.
    std::int64_t pixels = 0;
    for (std::int32_t i = 0; i < gif->Images().Count(); ++i) pixels += gif->Images().Frame(i)->DataSize();
    if (pixels > kMaxPixels) return 0;
  }

  // Settings from the last byte: reduction kind 0 to 9 (ReducePalette gives an empty reduction), dither
  // kind 0 to 6, depth 1 to 8, and whether a bitmap is marked transparent.
  const std::uint8_t settings = data[size - 1];
  TGIFImage image;
  image.ReductionKind = static_cast<std::uint8_t>(settings % 10);
  image.DitherKind = static_cast<std::uint8_t>((settings / 10) % 7);
  image.ReductionDepth = 1 + (settings >> 5);
  if (auto* bitmap = dynamic_cast<TBitmap*>(source.get())) bitmap->SetTransparent((settings & 0x10) != 0);
  try {
    image.Assign(source.get());
  } catch (const std::exception&) {
    return 0;
  }
  if (image.Images().Count() == 0) return 0;
  // The writer fills a local table of any count up to a power of two with black, which is what a
  // reader gets back; the maps are filled the same way here (the written bytes stay the same), so that
  // the frames compare one to one.
  for (std::int32_t i = 0; i < image.Images().Count(); ++i) {
    TGIFColorMap& map = image.Images().Frame(i)->ColorMap();
    if (map.Count() == 0) continue;
    while (map.Count() < (1 << map.BitsPerPixel())) map.Add(clBlack);
  }
  std::vector<std::uint8_t> saved;
  try {
    saved = Save(image);
  } catch (const std::exception& e) {
    // A frame copied from a GIF keeps pixels beyond its colors; an imported frame has none.
    if (dynamic_cast<TGIFImage*>(source.get()) == nullptr)
      Broken("an imported image does not save:", e.what());
    return 0;
  }
  TGIFImage loaded;
  Load(loaded, saved, "the saved import does not load:");
  // Frames without pixels (a GIF source's extensions after its last image) are compared as the file
  // layout gives them back.
  const std::string difference = giftest::RoundTripDifference(image, loaded);
  if (!difference.empty()) Broken("the saved import reads back otherwise:", difference);

  loaded.OptimizeImage(TGIFOptimizeOptions{OptimizeCrop, OptimizeMerge, OptimizeCleanup, OptimizeColorMaps},
                       ReduceColorCube, 8, DitherNearest);
  if (loaded.Images().Count() == 0) return 0;
  std::vector<std::uint8_t> optimized;
  try {
    optimized = Save(loaded);
  } catch (const std::exception& e) {
    Broken("the optimized image does not save:", e.what());
  }
  TGIFImage again;
  Load(again, optimized, "the optimized image does not load:");
  return 0;
}
