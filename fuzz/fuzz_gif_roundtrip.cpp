// libFuzzer target: a GIF read from arbitrary bytes is written with each encoder and read again.
//
// Whatever the load keeps (also after an error) is written. Writing must fail exactly when the Parts'
// rules say ("Unsupported GIF version" without frames, "Color not in color table" for a pixel beyond
// the frame's colors), and otherwise give a file that reads back without an error to the same frames:
// bounds, interlace flag, transparency, pixels, color tables and extensions (see gif_round_trip.h for
// how frames without pixels hand their extensions on). A copy of the image (TGIFImage from TGIFImage)
// must write the same bytes. Any broken rule aborts.
//
// Images of more than kMaxPixels pixels in all are only loaded: their writing takes long and teaches
// nothing the smaller ones do not.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz/fuzz_streams.h"
#include "gif/gif_image.h"
#include "gif/gif_writer.h"
#include "platform/base/stream.h"
#include "tests/support/gif_round_trip.h"

namespace {

constexpr std::int64_t kMaxPixels = std::int64_t{1} << 20;

[[noreturn]] void Broken(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "round trip broken: %s %s\n", what, detail.c_str());
  std::abort();
}

std::vector<std::uint8_t> Save(TGIFImage& image) {
  TMemoryStream out;
  image.SaveToStream(out);
  return std::vector<std::uint8_t>(out.Bytes().begin(), out.Bytes().end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TGIFImage image;
  try {
    LoadThroughEitherStream(image, std::span<const std::uint8_t>(data, size));
  } catch (const Exception&) {
    // The frames read completely before the error stay, and are written like any others.
  }
  std::int64_t pixels = 0;
  for (std::int32_t i = 0; i < image.Images().Count(); ++i) pixels += image.Images().Frame(i)->DataSize();
  if (pixels > kMaxPixels) return 0;

  const bool mustFail = image.Images().Count() == 0 || giftest::HasPixelOutsideColors(image);
  for (const TGIFEncoderKind kind : {EncoderLZW, EncoderRunLength}) {
    image.EncoderKind = kind;
    std::vector<std::uint8_t> written;
    try {
      written = Save(image);
    } catch (const EInvalidGraphic& e) {
      const std::string expected =
          image.Images().Count() == 0 ? gifmsg::UnsupportedVersion : gifmsg::ColorNotInTable;
      if (!mustFail || e.what() != expected) Broken("unexpected error while writing:", e.what());
      continue;
    }
    if (mustFail) Broken("written although it must fail");

    TGIFImage reread;
    try {
      TBytesStream again(written);
      reread.LoadFromStream(again);
    } catch (const Exception& e) {
      Broken("the written file does not read:", e.what());
    }
    const std::string difference = giftest::RoundTripDifference(image, reread);
    if (!difference.empty()) Broken("read back differs:", difference);

    TGIFImage copy;
    copy.Assign(&image);
    copy.EncoderKind = kind;
    if (Save(copy) != written) Broken("the copy writes other bytes");
  }
  return 0;
}
