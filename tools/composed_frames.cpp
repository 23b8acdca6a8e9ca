/*
 * Plays an animation into a bitmap and saves a PNG after each painted frame, and reads the
 * background color for it. Painting runs on another thread, so WriteComposedFrames installs an
 * error handler first, starts the draw, then keeps calling CheckSynchronize until no painter is
 * left. Only then does it look at the stored error and raise it again in the calling thread.
 */
#include "tools/composed_frames.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>

#include "gif/gif_image.h"
#include "gif/painter.h"
#include "platform/base/limits.h"
#include "platform/base/thread.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics.h"
#include "tools/commands.h"
#include "tools/png_file.h"

namespace {

std::string PictureName(const std::string& outDir, int index) {
  char name[32];
  // Three digits are a minimum: 7 gives composed-007.png, 1000 gives composed-1000.png.
  std::snprintf(name, sizeof name, "composed-%03d.png", index);
  return (std::filesystem::path(outDir) / name).string();
}

}  // namespace

std::optional<TColor> ParseBackgroundColor(const std::string& text) {
  if (text.size() != 6) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  // Six digits fill exactly 24 bits, and each cast keeps the low byte: "ff8000" gives 255, 128 and
  // 0.
  return RGB(static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
             static_cast<std::uint8_t>(value));
}

void WriteComposedFrames(const std::string& file, const std::string& outDir, TColor background) {
  // The error that ended the painter's run comes back through the painter error handler.
  std::mutex mutex;
  std::exception_ptr painterError;
  SetPainterErrorHandler([&](std::exception_ptr error) {
    std::lock_guard lock(mutex);
    // Only the first error is kept; later ones are ignored.
    if (!painterError) painterError = error;
  });
  // Declared after mutex and painterError, so it is destroyed before them: on return or exception
  // the handler is removed while the variables it refers to still exist.
  struct HandlerReset {
    ~HandlerReset() { SetPainterErrorHandler(nullptr); }
  } handlerReset;
  TGIFImage image;
  ForFile(file, [&] { image.LoadFromFile(file); });
  if (image.GetEmpty()) return;
  ForFile(outDir, [&] { std::filesystem::create_directories(outDir); });
  const std::int32_t width = image.GetWidth(), height = image.GetHeight();
  // The canvas below and the drawing's own buffers are all of the logical screen's size.
  ForFile(file, [&] { CheckDrawingAllocation(width, height); });
  TBitmap canvas;
  canvas.SetPixelFormat(TPixelFormat::pf24bit);
  canvas.SetSize(width, height);
  canvas.Canvas().Brush.Color = background;
  canvas.Canvas().FillRect(Rect(0, 0, width, height));

  // With looping left on, an endlessly looping GIF would keep the wait for the painter below from
  // ending.
  image.PaintOptions.Exclude(PaintLoop);
  image.PlaybackSpeed = -1;
  int written = 0;
  image.OnFramePainted = [&](TObject*) {
    TBitmap* shown = image.Bitmap();
    if (shown != nullptr) WriteBitmapPng(*shown, PictureName(outDir, written++));
  };
  ForFile(file, [&] { image.Draw(canvas.Canvas(), Rect(0, 0, width, height)); });
  if (image.Images().Count() == 1) WriteBitmapPng(canvas, PictureName(outDir, written++));
  while (image.PainterCount() > 0) TThread::CheckSynchronize(20);
  // The painter object is gone once its thread has handed over its error (if any).
  while (TGIFPainter::LivingPainters() > 0) TThread::CheckSynchronize(5);

  std::lock_guard lock(mutex);
  if (!painterError) return;
  // ForFile converts only std::exception, so anything else is first replaced by an Exception with
  // a fixed message.
  ForFile(file, [&] {
    try {
      std::rethrow_exception(painterError);
    } catch (const std::exception&) {
      throw;
    } catch (...) {
      throw Exception(toolmsg::AnimationFailed);
    }
  });
}
