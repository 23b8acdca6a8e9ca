#include "tools/png_file.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/base/stream.h"
#include "platform/graphics/graphics.h"
#include "tools/commands.h"

namespace {

// Where libpng's error goes: its message is kept and the error handler jumps back into WriteRows.
struct PngError {
  char message[256];
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngError*>(png_get_error_ptr(png));
  // The output's own failure has already put its message there.
  if (message != error->message)
    std::snprintf(error->message, sizeof error->message, "%s", message ? message : "libpng error");
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// What libpng writes goes to the file's stream; a failure ends the writing with the stream's message.
struct PngOutput {
  TStream* stream;
  PngError* error;
};

void OnPngWrite(png_structp png, png_bytep data, std::size_t length) {
  auto* output = static_cast<PngOutput*>(png_get_io_ptr(png));
  try {
    output->stream->WriteBuffer(data, static_cast<std::int64_t>(length));
    return;
  } catch (const std::exception& e) {
    std::snprintf(output->error->message, sizeof output->error->message, "%s", e.what());
  } catch (...) {
    std::snprintf(output->error->message, sizeof output->error->message, "cannot write the PNG file");
  }
  png_error(png, output->error->message);
}

void OnPngFlush(png_structp) {}

// Row y from the source; nothing, with the exception kept in failure, when the source raises one.
const std::uint8_t* FetchRow(const TPngRowSource& source, std::int32_t y, std::exception_ptr& failure) {
  try {
    return source(y);
  } catch (...) {
    failure = std::current_exception();
    return nullptr;
  }
}

// Writes the rows to file; false when libpng failed (its reason in error) or the row source raised an
// exception (kept in failure). Only plain data lives in this frame, which libpng's long jump returns to.
bool WriteRows(PngOutput& output, std::int32_t width, std::int32_t height, TPngRows layout,
               const TPngRowSource& source, std::exception_ptr& failure) {
  PngError& error = *output.error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
  if (png == nullptr) {
    std::snprintf(error.message, sizeof error.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &output, OnPngWrite, OnPngFlush);
  const int type = layout == TPngRows::RGBA ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  // One filter instead of libpng's trial of all five per row, and the fastest deflate level: four
  // frames of 8192 x 8192 take 3 s instead of 12.6 s (trial and level 6), in files some four times
  // larger for flat pictures.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_write_info(png, info);
  if (layout == TPngRows::BGR) png_set_bgr(png);
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = FetchRow(source, y, failure);
    if (row == nullptr) {
      png_destroy_write_struct(&png, &info);
      return false;
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

void WritePngFile(const std::string& fileName, std::int32_t width, std::int32_t height, TPngRows layout,
                  const TPngRowSource& row) {
  PngError error{};
  std::exception_ptr failure;
  bool written;
  {
    auto file =
        ForFile(fileName, [&] { return std::make_unique<TFileStream>(fileName, TFileMode::fmCreate); });
    PngOutput output{file.get(), &error};
    written = WriteRows(output, width, height, layout, row, failure);
  }
  if (written) return;
  // What was written of the file goes; a device or pipe given as the output stays.
  std::error_code ignored;
  if (std::filesystem::is_regular_file(fileName, ignored)) std::filesystem::remove(fileName, ignored);
  if (failure) std::rethrow_exception(failure);
  throw EFileError(fileName, error.message);
}

void WritePngFile(const std::string& fileName, std::int32_t width, std::int32_t height, TPngRows layout,
                  const std::uint8_t* rows, std::size_t rowBytes) {
  WritePngFile(fileName, width, height, layout,
               [rows, rowBytes](std::int32_t y) { return rows + static_cast<std::size_t>(y) * rowBytes; });
}

void WriteBitmapPng(TBitmap& bitmap, const std::string& fileName) {
  const std::int32_t width = bitmap.GetWidth(), height = bitmap.GetHeight();
  GdiBitmap* bits = bitmap.Handle();
  if (bits != nullptr && bits->BitsPerPixel() == 24 && height > 0) {
    // Rows B,G,R: they go as they are.
    WritePngFile(fileName, width, height, TPngRows::BGR, [bits](std::int32_t y) { return bits->Row(y); });
    return;
  }
  std::vector<std::uint8_t> row(CheckedMul(static_cast<std::size_t>(width), 3));
  TCanvas& canvas = bitmap.Canvas();
  WritePngFile(fileName, width, height, TPngRows::RGB, [&](std::int32_t y) {
    std::uint8_t* out = row.data();
    for (std::int32_t x = 0; x < width; ++x) {
      const TColor c = canvas.GetPixel(x, y);
      *out++ = GetRValue(c);
      *out++ = GetGValue(c);
      *out++ = GetBValue(c);
    }
    return row.data();
  });
}
