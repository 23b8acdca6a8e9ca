// Row access to the pixels of platform bitmaps: TDIBReader reads the rows of an existing bitmap in a
// pixel format of the caller's choice; TDIBWriter builds a new device-independent bitmap in memory (an
// info header, a color table and the pixel rows), lets its user fill the rows, and hands the finished
// bitmap to its target in one load.
//
// These classes serve the whole GIF codec (frame rendering, import) and the color reduction under it;
// they live here, in the codec's lowest layer, so that color/ need not reach up into gif/.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/stream.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics.h"

// Row size in bytes: pixels * bitsPerPixel rounded up to a multiple of alignment bits (a power of two),
// in bytes. Rows of a device-independent bitmap use an alignment of 32. Raises GIFException "Invalid
// image dimensions" for negative sizes and for rows whose size does not fit 32 bits.
std::uint32_t AlignedRowBytes(std::int64_t pixels, std::int64_t bitsPerPixel, std::uint32_t alignment);

class TDIB : public TObject {
 public:
  TDIB(const TDIB&) = delete;
  TDIB& operator=(const TDIB&) = delete;

  // Address of the first byte of a row; row 0 is the top row.
  virtual std::uint8_t* RowAddress(std::int32_t row) = 0;

  TBitmap& Target() const { return target_; }
  TPixelFormat Format() const { return format_; }

 protected:
  TDIB(TBitmap& target, TPixelFormat format) : target_(target), format_(format) {}

  TBitmap& target_;  // read or written; not owned
  TPixelFormat format_;
};

class TDIBReader final : public TDIB {
 public:
  // Converts the bitmap to the requested format (in place: the bitmap stays converted).
  TDIBReader(TBitmap& bitmap, TPixelFormat format);
  // The bitmap's own scan line; EInvalidGraphicOperation with the scan-line text outside the bitmap.
  std::uint8_t* RowAddress(std::int32_t row) override;
};

class TDIBWriter final : public TDIB {
 public:
  static constexpr std::uint32_t kInfoHeaderSize = 40;
  static constexpr std::uint32_t kFileHeaderSize = 14;

  // format: pf8bit (palette indices) or pf24bit (blue, green, red), else GIFException "Unsupported
  // PixelFormat". width and height: 1 or more, and a pixel block within the platform's pixel limit,
  // else GIFException "Invalid image dimensions". The first 256 entries of palette (may be nullptr)
  // become the color table of an 8-bit bitmap when the blocks are made. Allocates nothing.
  TDIBWriter(TBitmap& bitmap, TPixelFormat format, std::int32_t width, std::int32_t height, HPALETTE palette);
  // Commits (if not done yet) and releases the blocks. An error of the commit is swallowed here: call
  // Commit() to see it.
  ~TDIBWriter() override;

  // Allocates the blocks on the first call (EOutOfMemory "Failed to allocate memory for GIF DIB" when
  // the pixel block cannot be had), then returns the row's address; rows are stored bottom-up. The
  // first AlignedRowBytes(width, bits, 32) bytes are the caller's to fill. EInvalidGraphicOperation with
  // the scan-line text for rows outside 0..height-1.
  std::uint8_t* RowAddress(std::int32_t row) override;

  // Hands the bitmap to the target: a BMP file image built from the blocks, loaded by the target.
  // Does nothing when no row was ever requested or when it has already run; later RowAddress calls
  // start a fresh, uncommitted image. Errors of the load pass on.
  void Commit();

  std::int32_t PixelWidth() const { return pixelWidth_; }
  std::int32_t PixelHeight() const { return pixelHeight_; }
  std::uint32_t HeaderBlockSize() const { return headerBlockSize_; }
  std::uint32_t PixelBlockSize() const { return pixelBlockSize_; }
  // The BMP file image the commit loads (file header, info header, color table, pixels); empty before
  // the first RowAddress.
  std::unique_ptr<TMemoryStream> BuildFileImage() const;

 private:
  void EnsureBlocks() {
    if (!pixelBlock_) AllocateBlocks();
  }
  void AllocateBlocks();
  void ReleaseBlocks();

  std::unique_ptr<std::uint8_t[]> headerBlock_;  // info header + (8 bits) a 256-entry color table
  std::unique_ptr<std::uint8_t[]> pixelBlock_;   // all rows, bottom-up; absent until the first row
  std::uint32_t headerBlockSize_ = 0;            // 1064 for 8 bits per pixel, 40 for 24
  std::uint32_t pixelBlockSize_ = 0;             // rowBytes_ * PixelHeight
  std::uint32_t rowBytes_ = 0;                   // AlignedRowBytes(PixelWidth, bits per pixel, 32)
  HPALETTE sourcePalette_;                       // not owned; may be nullptr
  std::int32_t pixelHeight_;                     // >= 1; rows stored bottom-up
  std::int32_t pixelWidth_;                      // >= 1
};
