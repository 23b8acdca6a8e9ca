// libFuzzer target: TGIFImage::LoadFromStream on arbitrary bytes.
//
// The last input byte picks a mode: with bit 0 set, the warning handler raises an error of its own at
// the warning numbered by the byte's upper bits, so that errors leave the load from every warning site.
// Whatever happens, the image must stay consistent: every frame's pixel buffer holds width x height
// bytes, and after an error the stream is back where loading began. Then the first frames are rendered
// (with their masks; bit 1 of the mode byte picks the dithered path) and the image is drawn onto a
// small 32-bit bitmap, transparent and stretched.
//
// The same bytes are also read through a stream that hands them out only by Read, as a file on disk
// does (the reader's other path): it must give the same frames with the same pixels, or fail as well.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "fuzz/fuzz_streams.h"
#include "gif/gif_image.h"
#include "platform/base/stream.h"
#include "platform/graphics/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[size - 1];
  TBytesStream stream(std::span<const std::uint8_t>(data, size - 1));
  TGIFImage image;
  int warnings = 0;
  const int raiseAt = (mode & 1) ? (mode >> 1) : -1;
  image.OnCodecWarning = [&](TObject*, std::uint8_t, const std::string&) {
    if (warnings++ == raiseAt) RaiseCodecError("raised by the warning handler");
  };
  bool failed = false;
  try {
    image.LoadFromStream(stream);
  } catch (const Exception&) {
    failed = true;
  }
  if (failed && stream.GetPosition() != 0) std::abort();

  {
    TFileLikeStream fileLike(std::span<const std::uint8_t>(data, size - 1));
    TGIFImage fromFile;
    int fileWarnings = 0;
    fromFile.OnCodecWarning = [&](TObject*, std::uint8_t, const std::string&) {
      if (fileWarnings++ == raiseAt) RaiseCodecError("raised by the warning handler");
    };
    bool fileFailed = false;
    try {
      fromFile.LoadFromStream(fileLike);
    } catch (const Exception&) {
      fileFailed = true;
    }
    if (fileFailed != failed || (fileFailed && fileLike.GetPosition() != 0)) std::abort();
    if (fromFile.Images().Count() != image.Images().Count()) std::abort();
    for (std::int32_t i = 0; i < image.Images().Count(); ++i) {
      TGIFSubImage* a = image.Images().Frame(i);
      TGIFSubImage* b = fromFile.Images().Frame(i);
      if (a->DataSize() != b->DataSize() || (a->Data() == nullptr) != (b->Data() == nullptr)) std::abort();
      if (a->Data() && std::memcmp(a->Data(), b->Data(), static_cast<std::size_t>(a->DataSize())) != 0)
        std::abort();
    }
  }

  unsigned sum = 0;
  for (std::int32_t i = 0; i < image.Images().Count(); ++i) {
    TGIFSubImage* frame = image.Images().Frame(i);
    const std::size_t expected = static_cast<std::size_t>(frame->Width()) * frame->Height();
    if (frame->Data() && static_cast<std::size_t>(frame->DataSize()) != expected) std::abort();
    for (std::int32_t k = 0; k < frame->DataSize(); k += 61) sum += frame->Data()[k];
    if (frame->DataSize() > 0) sum += frame->Data()[frame->DataSize() - 1];
  }
  image.RequiredVersion();
  image.BitsPerPixel();

  if (mode & 2) {
    image.PaintOptions.Include(PaintDither);
    image.PaintOptions.Exclude(PaintAutoDither);
  }
  try {
    // Renderings of a few frames of bounded size: a damaged file may declare huge ones.
    for (std::int32_t i = 0; i < image.Images().Count() && i < 4; ++i) {
      TGIFSubImage* frame = image.Images().Frame(i);
      if (std::int64_t{frame->Width()} * frame->Height() > (1 << 20)) continue;
      if (TBitmap* bitmap = frame->Bitmap()) sum += bitmap->Handle()->Row(0)[0];
      sum += frame->HasMask();
    }
    const TGIFSubImage* first = image.Images().Count() > 0 ? image.Images().Frame(0) : nullptr;
    if (first && std::int64_t{image.GetWidth()} * image.GetHeight() <= (1 << 20) &&
        std::int64_t{first->Width()} * first->Height() <= (1 << 20)) {
      image.PaintOptions.Include(PaintTransparent);
      image.PaintOptions.Exclude(PaintAnimate);  // frame 0 only: no painter thread
      TBitmap target;
      target.SetPixelFormat(TPixelFormat::pf32bit);
      target.SetSize(23, 17);
      image.Draw(target.Canvas(), Rect(-2, 1, 21, 15));
      sum += target.Handle()->Row(3)[5];
    }
  } catch (const Exception&) {
    // A frame without any color table, or one too large for memory, cannot be rendered.
  }
  return static_cast<int>(sum & 0);
}
