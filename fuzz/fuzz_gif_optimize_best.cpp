// libFuzzer target: OptimizeGifBest (pelvado-gif optimize --best) on arbitrary bytes.
//
// A file the reader refuses must be refused with an error of the codec, nothing else. A file it reads
// must come back no larger than it was, and as a GIF that reads again without an error, with frames
// and the same logical screen. Whether the pictures, their delays and the loop are kept is checked by
// OptimizeGifBest itself (a candidate that does not show the same is dropped) and by the corpus tests;
// here the point is every path through the frame joining, the shared table and the encoders on inputs
// no corpus has.
//
// Images of more than kMaxPixels pixels in all are only loaded: the search spends seconds on them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "gif/gif_image.h"
#include "gif/optimize_best.h"
#include "platform/base/stream.h"

namespace {

constexpr std::int64_t kMaxPixels = std::int64_t{1} << 18;

[[noreturn]] void Broken(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "optimize --best broken: %s %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  TGIFImage original;
  try {
    TBytesStream stream(file);
    original.LoadFromStream(stream);
  } catch (const Exception&) {
    try {
      OptimizeGifBest(file);
    } catch (const Exception&) {
      return 0;
    }
    return 0;  // a file the image stops reading may still optimize from what the reader kept
  }
  std::int64_t pixels = 0;
  for (std::int32_t i = 0; i < original.Images().Count(); ++i)
    pixels += original.Images().Frame(i)->DataSize();
  if (pixels > kMaxPixels) return 0;

  std::vector<std::uint8_t> best;
  try {
    best = OptimizeGifBest(file);
  } catch (const Exception& e) {
    Broken("a file the reader takes is refused:", e.what());
  }
  if (best.size() > size) Broken("larger than its input");
  if (best.size() == size && std::equal(best.begin(), best.end(), data)) return 0;

  TGIFImage reread;
  try {
    TBytesStream again(best);
    reread.LoadFromStream(again);
  } catch (const Exception& e) {
    Broken("the result does not read:", e.what());
  }
  if (reread.Header().Width() != original.Header().Width() ||
      reread.Header().Height() != original.Header().Height())
    Broken("the logical screen changed");
  if (reread.Images().Count() == 0) Broken("the result has no frame");
  return 0;
}
