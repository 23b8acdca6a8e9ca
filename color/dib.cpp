#include "color/dib.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "color/codec_exception.h"
#include "color/color_messages.h"
#include "platform/base/limits.h"
#include "platform/graphics/bitmap.h"

namespace {
void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t BitsOf(TPixelFormat format) { return format == TPixelFormat::pf8bit ? 8 : 24; }
}  // namespace

std::uint32_t AlignedRowBytes(std::int64_t pixels, std::int64_t bitsPerPixel, std::uint32_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) RaiseCodecError(colormsg::InvalidRowAlignment);
  // 64-bit arithmetic: the same result as 32 bits wherever that does not wrap, and a refusal instead of a
  // wrapped (too small) row size where it would.
  constexpr std::int64_t kMaxBits = std::int64_t{1} << 34;
  if (pixels < 0 || bitsPerPixel < 0 || (bitsPerPixel != 0 && pixels > kMaxBits / bitsPerPixel))
    RaiseCodecError(colormsg::InvalidDimensions);
  const std::uint64_t bits =
      (static_cast<std::uint64_t>(pixels * bitsPerPixel) + alignment - 1) & ~std::uint64_t{alignment - 1};
  const std::uint64_t bytes = bits >> 3;
  if (bytes > std::numeric_limits<std::uint32_t>::max()) RaiseCodecError(colormsg::InvalidDimensions);
  return static_cast<std::uint32_t>(bytes);
}

// ---- TDIBReader ----

TDIBReader::TDIBReader(TBitmap& bitmap, TPixelFormat format) : TDIB(bitmap, format) {
  bitmap.SetPixelFormat(format);
}

std::uint8_t* TDIBReader::RowAddress(std::int32_t row) {
  return static_cast<std::uint8_t*>(target_.ScanLine(row));
}

// ---- TDIBWriter ----

TDIBWriter::TDIBWriter(TBitmap& bitmap, TPixelFormat format, std::int32_t width, std::int32_t height,
                       HPALETTE palette)
    : TDIB(bitmap, format), sourcePalette_(palette), pixelHeight_(height), pixelWidth_(width) {
  if (format != TPixelFormat::pf8bit && format != TPixelFormat::pf24bit)
    RaiseCodecError(colormsg::UnsupportedPixelFormat);
  // Negative sizes would describe top-down or mirrored images no user asks for; they are refused with
  // the empty ones rather than producing a writer whose every row is out of range.
  if (width <= 0 || height <= 0) RaiseCodecError(colormsg::InvalidDimensions);
  try {
    CheckPixelAllocation(width, height, BitsOf(format));
  } catch (const EInvalidGraphic&) {
    RaiseCodecError(colormsg::InvalidDimensions);
  }
  rowBytes_ = AlignedRowBytes(width, BitsOf(format), 32);
}

TDIBWriter::~TDIBWriter() {
  try {
    Commit();
  } catch (...) {
    // A destructor must not throw; callers that need to know call Commit() themselves. The target then
    // keeps whatever the failed load left in it.
  }
  ReleaseBlocks();
}

void TDIBWriter::ReleaseBlocks() {
  headerBlock_.reset();
  pixelBlock_.reset();
}

void TDIBWriter::AllocateBlocks() {
  ReleaseBlocks();
  try {
    const std::uint32_t bits = BitsOf(format_);
    headerBlockSize_ = bits == 8 ? kInfoHeaderSize + 256 * 4 : kInfoHeaderSize;
    headerBlock_ = std::make_unique<std::uint8_t[]>(headerBlockSize_);  // zeroed
    std::uint8_t* const h = headerBlock_.get();
    PutU32(h + 0, kInfoHeaderSize);
    PutU32(h + 4, static_cast<std::uint32_t>(pixelWidth_));
    PutU32(h + 8, static_cast<std::uint32_t>(pixelHeight_));  // positive: rows bottom-up
    PutU16(h + 12, 1);                                        // planes
    PutU16(h + 14, static_cast<std::uint16_t>(bits));
    // Compression, image size and the resolutions stay 0.
    if (bits == 8) {
      std::uint32_t used = 0;
      if (sourcePalette_ != nullptr) {
        TPaletteEntry entries[256];
        const std::uint32_t available = GetPaletteEntries(sourcePalette_, 0, 0, nullptr);
        used = GetPaletteEntries(sourcePalette_, 0, std::min<std::uint32_t>(available, 256), entries);
        // Palette order (red, green, blue, flags) becomes table order (blue, green, red, 0).
        for (std::uint32_t i = 0; i < used; ++i) {
          std::uint8_t* const quad = h + kInfoHeaderSize + 4 * i;
          quad[0] = entries[i].peBlue;
          quad[1] = entries[i].peGreen;
          quad[2] = entries[i].peRed;
          quad[3] = 0;
        }
      }
      PutU32(h + 32, 256);   // colors used: the whole table
      PutU32(h + 36, used);  // colors important: those taken from the palette; the rest are zero
    }
    // The constructor kept rowBytes_ * height within the pixel limit, far below 32 bits.
    pixelBlockSize_ = rowBytes_ * static_cast<std::uint32_t>(pixelHeight_);
    // Zeroed, so that the padding at the end of each row, which users need not write, is deterministic.
    pixelBlock_.reset(new (std::nothrow) std::uint8_t[pixelBlockSize_]());
    if (!pixelBlock_) throw EOutOfMemory(colormsg::DIBAllocationFailed);
  } catch (const std::bad_alloc&) {
    ReleaseBlocks();
    throw EOutOfMemory(colormsg::DIBAllocationFailed);
  } catch (...) {
    ReleaseBlocks();
    throw;
  }
}

std::uint8_t* TDIBWriter::RowAddress(std::int32_t row) {
  EnsureBlocks();
  if (!pixelBlock_) RaiseCodecError(colormsg::NoDIB);
  if (row < 0 || row >= pixelHeight_) throw EInvalidGraphicOperation(msg::ScanLine);
  GdiFlush();  // pending drawing of this thread completes before raw pixels are written
  const std::uint32_t physicalRow = static_cast<std::uint32_t>(pixelHeight_ - 1 - row);  // bottom-up
  return pixelBlock_.get() + static_cast<std::size_t>(physicalRow) * rowBytes_;
}

std::unique_ptr<TMemoryStream> TDIBWriter::BuildFileImage() const {
  auto stream = std::make_unique<TMemoryStream>();
  if (!pixelBlock_) return stream;
  const std::uint32_t fileSize = kFileHeaderSize + headerBlockSize_ + pixelBlockSize_;
  stream->SetSize(fileSize);
  std::uint8_t fileHeader[kFileHeaderSize] = {};
  PutU16(fileHeader + 0, 0x4D42);  // "BM"
  PutU32(fileHeader + 2, fileSize);
  PutU32(fileHeader + 10, kFileHeaderSize + headerBlockSize_);  // pixel offset
  stream->WriteBuffer(fileHeader, kFileHeaderSize);
  stream->WriteBuffer(headerBlock_.get(), headerBlockSize_);
  stream->WriteBuffer(pixelBlock_.get(), pixelBlockSize_);
  stream->SetPosition(0);
  return stream;
}

void TDIBWriter::Commit() {
  if (!pixelBlock_) return;
  const std::unique_ptr<TMemoryStream> image = BuildFileImage();
  ReleaseBlocks();  // the image holds the pixels now; a failed load must not be tried again
  target_.LoadFromStream(*image);
}
