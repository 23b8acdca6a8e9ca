#include "tools/composed_frames.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "gif/gif_image.h"
#include "gif/painter.h"
#include "platform/base/limits.h"
#include "platform/base/thread.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics.h"

namespace {

// Writes what bitmap holds as an 8-bit RGB PNG; raises EWriteError with libpng's reason on failure.
void WriteRgbPng(TBitmap& bitmap, const std::string& fileName) {
  const std::int32_t width = bitmap.GetWidth(), height = bitmap.GetHeight();
  std::vector<std::uint8_t> rows(
      CheckedMul(CheckedMul(static_cast<std::size_t>(width), 3), static_cast<std::size_t>(height)));
  TCanvas& canvas = bitmap.Canvas();
  std::size_t at = 0;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const TColor c = canvas.GetPixel(x, y);
      rows[at++] = GetRValue(c);
      rows[at++] = GetGValue(c);
      rows[at++] = GetBValue(c);
    }
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, fileName.c_str(), 0, rows.data(), 0, nullptr)) {
    const std::string reason = image.message[0] ? image.message : "cannot write the PNG file";
    png_image_free(&image);
    throw EWriteError(fileName + ": " + reason);
  }
}

std::string PictureName(const std::string& outDir, int index) {
  char name[32];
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
  return RGB(static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
             static_cast<std::uint8_t>(value));
}

int WriteComposedFrames(const std::string& file, const std::string& outDir, TColor background) {
  // The error that ended the painter's run comes back through the painter error handler.
  std::mutex mutex;
  std::exception_ptr painterError;
  SetPainterErrorHandler([&](std::exception_ptr error) {
    std::lock_guard lock(mutex);
    if (!painterError) painterError = error;
  });
  struct HandlerReset {
    ~HandlerReset() { SetPainterErrorHandler(nullptr); }
  } handlerReset;
  try {
    TGIFImage image;
    image.LoadFromFile(file);
    if (image.GetEmpty()) return 0;
    std::filesystem::create_directories(outDir);
    const std::int32_t width = image.GetWidth(), height = image.GetHeight();
    // The canvas below and the drawing's own buffers are all of the logical screen's size.
    CheckDrawingAllocation(width, height);
    TBitmap canvas;
    canvas.SetPixelFormat(TPixelFormat::pf24bit);
    canvas.SetSize(width, height);
    canvas.Canvas().Brush.Color = background;
    canvas.Canvas().FillRect(Rect(0, 0, width, height));

    image.PaintOptions.Exclude(PaintLoop);
    image.PlaybackSpeed = -1;
    int written = 0;
    image.OnFramePainted = [&](TObject*) {
      TBitmap* shown = image.Bitmap();
      if (shown != nullptr) WriteRgbPng(*shown, PictureName(outDir, written++));
    };
    image.Draw(canvas.Canvas(), Rect(0, 0, width, height));
    if (image.Images().Count() == 1) {
      WriteRgbPng(canvas, PictureName(outDir, written++));
    }
    while (image.PainterCount() > 0) TThread::CheckSynchronize(20);
    // The painter object is gone once its thread has handed over its error (if any).
    while (TGIFPainter::LivingPainters() > 0) TThread::CheckSynchronize(5);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::lock_guard lock(mutex);
  if (painterError) {
    try {
      std::rethrow_exception(painterError);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "error while playing the animation\n");
    }
    return 1;
  }
  return 0;
}
