#include "platform/formats/jpeg_image.h"

#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>

#include "platform/base/limits.h"
#include "platform/graphics/bitmap.h"

// ---------------------------------------------------------------------------------------------------
// The libjpeg side.
//
// libjpeg reports a fatal error by calling error_exit, which must not return. Ours leaves the library
// with longjmp back to the setjmp in one of the two C-style routines below; they return a status and
// the C++ code raises the exception. Rules that keep this sound:
//  - the routines that call setjmp hold no objects with destructors: all C++ objects (bitmaps, scratch
//    buffers) are made by the caller beforehand and passed in as plain pointers;
//  - the libjpeg state lives in a JpegSession that the caller allocates, not in the setjmp frame, so
//    nothing the callback changes is an automatic variable of that frame;
//  - no C++ exception ever passes through libjpeg's frames.
// ---------------------------------------------------------------------------------------------------

namespace {

struct ErrorTrap {
  jpeg_error_mgr pub;  // first member: libjpeg sees only this part
  std::jmp_buf jump;
  int code;  // libjpeg's message code of the fatal error
};

extern "C" {
static void TrapFatalError(j_common_ptr cinfo) {
  ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
  trap->code = trap->pub.msg_code;
  std::longjmp(trap->jump, 1);
}
// Warnings and trace messages are ignored.
static void IgnoreMessage(j_common_ptr, int) {}
static void IgnoreOutput(j_common_ptr) {}
}

// Upper bound for libjpeg's own working memory (the coefficient buffers of multi-scan files and the
// two-pass quantizer's histogram pass). Above it libjpeg fails with its out-of-memory error instead of
// taking unbounded memory for a hostile header; the pixel gate of the platform allows 1 GiB of pixels,
// and a multi-scan picture of that size needs about twice that in coefficients.
constexpr long kLibjpegMemoryLimit = 3L * 1024 * 1024 * 1024;

struct JpegSession {
  jpeg_decompress_struct cinfo;
  ErrorTrap trap;
};

void InstallErrorTrap(JpegSession* s) {
  s->cinfo.err = jpeg_std_error(&s->trap.pub);
  s->trap.pub.error_exit = TrapFatalError;
  s->trap.pub.emit_message = IgnoreMessage;
  s->trap.pub.output_message = IgnoreOutput;
}

struct HeaderInfo {
  std::int32_t width;
  std::int32_t height;
  J_COLOR_SPACE colorSpace;  // of the file
  bool progressive;
  int orientation;  // EXIF orientation 1..8 (1 without a readable tag)
};

// The orientation tag (0x0112) of the first image's directory in an EXIF block ("Exif\0\0" and the
// TIFF data, as the APP1 marker holds it); 1 when the block cannot be read or the value is not 1..8.
// libexif is told to take the data as it is: no entries added or repaired.
int ExifOrientation(const unsigned char* data, unsigned int size) {
  ExifData* exif = exif_data_new();
  if (exif == nullptr) return 1;
  exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(exif, data, size);
  int orientation = 1;
  ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 &&
      entry->data != nullptr && entry->size >= 2) {
    const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif));
    if (value >= 1 && value <= 8) orientation = value;
  }
  exif_data_unref(exif);
  return orientation;
}

// The orientation of the first APP1 marker that holds EXIF data.
int MarkerOrientation(jpeg_saved_marker_ptr marker) {
  static constexpr unsigned char kExif[] = {'E', 'x', 'i', 'f', 0, 0};
  for (; marker != nullptr; marker = marker->next) {
    if (marker->marker != JPEG_APP0 + 1 || marker->data_length < sizeof kExif) continue;
    if (std::memcmp(marker->data, kExif, sizeof kExif) != 0) continue;
    return ExifOrientation(marker->data, marker->data_length);
  }
  return 1;
}

enum class Status { kOk, kLibjpegError, kUnexpectedOutput };

// Reads the header of data. On kLibjpegError session->trap.code holds libjpeg's message code.
Status ReadJpegHeader(JpegSession* s, const unsigned char* data, unsigned long size, HeaderInfo* out) {
  InstallErrorTrap(s);
  if (setjmp(s->trap.jump)) {
    jpeg_destroy_decompress(&s->cinfo);
    return Status::kLibjpegError;
  }
  jpeg_create_decompress(&s->cinfo);
  jpeg_mem_src(&s->cinfo, data, size);
  // libjpeg hands over the APP1 markers (EXIF) it reads with the header.
  jpeg_save_markers(&s->cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&s->cinfo, TRUE);
  out->orientation = MarkerOrientation(s->cinfo.marker_list);
  out->width = static_cast<std::int32_t>(s->cinfo.image_width);
  out->height = static_cast<std::int32_t>(s->cinfo.image_height);
  out->colorSpace = s->cinfo.jpeg_color_space;
  out->progressive = jpeg_has_multiple_scans(&s->cinfo) != 0;
  jpeg_destroy_decompress(&s->cinfo);
  return Status::kOk;
}

enum class OutputKind {
  kBgr,        // 24-bit rows B,G,R straight from libjpeg
  kQuantized,  // 8-bit indices into libjpeg's color map (gray levels for a grayscale picture)
  kCmykToBgr,  // CMYK rows into a scratch row, converted to B,G,R
};

struct DecodeJob {
  const unsigned char* data;
  unsigned long size;
  OutputKind kind;
  unsigned char* pixels;  // row 0 (the top row) of the target; rows are stride bytes apart
  std::size_t stride;
  std::int32_t width;  // expected output size (the header's)
  std::int32_t height;
  unsigned char* cmykRow;  // scratch row of width * 4 bytes for kCmykToBgr
  // Results.
  bool adobeInverted;  // CMYK values are stored inverted (Adobe marker present)
  int colorCount;      // kQuantized: entries of the color map
  int mapComponents;   // kQuantized: components of the color map (1 gray, 3 RGB, 4 CMYK)
  unsigned char colorMap[4][256];
};

// x * k / 255 rounded to nearest, for x and k in 0..255 (never a tie, since 255 is odd).
inline unsigned char ScaleByInk(unsigned x, unsigned k) {
  return static_cast<unsigned char>((x * k + 127) / 255);
}

// One CMYK sample to R, G, B. Inverted samples (0 = full ink) are what Adobe applications write and
// what libjpeg delivers for YCCK; plain samples count 255 as full ink.
inline void CmykToRgb(unsigned c, unsigned m, unsigned y, unsigned k, bool inverted, unsigned char rgb[3]) {
  if (!inverted) {
    c = 255 - c;
    m = 255 - m;
    y = 255 - y;
    k = 255 - k;
  }
  rgb[0] = ScaleByInk(c, k);
  rgb[1] = ScaleByInk(m, k);
  rgb[2] = ScaleByInk(y, k);
}

// Decodes the whole picture into job->pixels. On kLibjpegError session->trap.code holds the code.
Status DecodeJpeg(JpegSession* s, DecodeJob* job) {
  InstallErrorTrap(s);
  if (setjmp(s->trap.jump)) {
    jpeg_destroy_decompress(&s->cinfo);
    return Status::kLibjpegError;
  }
  jpeg_create_decompress(&s->cinfo);
  s->cinfo.mem->max_memory_to_use = kLibjpegMemoryLimit;
  jpeg_mem_src(&s->cinfo, job->data, job->size);
  jpeg_read_header(&s->cinfo, TRUE);
  job->adobeInverted = s->cinfo.saw_Adobe_marker != 0;

  s->cinfo.scale_num = 1;
  s->cinfo.scale_denom = 1;
  s->cinfo.do_block_smoothing = TRUE;
  s->cinfo.dct_method = JDCT_FLOAT;
  s->cinfo.buffered_image = FALSE;
  switch (job->kind) {
    case OutputKind::kBgr:
      // Same conversion as libjpeg's RGB output, delivered in the bitmap's byte order.
      s->cinfo.out_color_space = JCS_EXT_BGR;
      break;
    case OutputKind::kQuantized:
      // out_color_space stays as libjpeg chose it from the header (RGB, grayscale or CMYK).
      s->cinfo.quantize_colors = TRUE;
      s->cinfo.desired_number_of_colors = 236;
      break;
    case OutputKind::kCmykToBgr: s->cinfo.out_color_space = JCS_CMYK; break;
  }
  jpeg_start_decompress(&s->cinfo);

  const int expectedComponents = job->kind == OutputKind::kBgr         ? 3
                                 : job->kind == OutputKind::kCmykToBgr ? 4
                                                                       : 1;
  if (static_cast<std::int64_t>(s->cinfo.output_width) != job->width ||
      static_cast<std::int64_t>(s->cinfo.output_height) != job->height ||
      s->cinfo.output_components != expectedComponents ||
      (job->kind == OutputKind::kQuantized &&
       (s->cinfo.actual_number_of_colors < 1 || s->cinfo.actual_number_of_colors > 256 ||
        s->cinfo.out_color_components < 1 || s->cinfo.out_color_components > 4))) {
    jpeg_destroy_decompress(&s->cinfo);
    return Status::kUnexpectedOutput;
  }
  if (job->kind == OutputKind::kQuantized) {
    job->colorCount = s->cinfo.actual_number_of_colors;
    job->mapComponents = s->cinfo.out_color_components;
    for (int c = 0; c < job->mapComponents; ++c)
      for (int i = 0; i < job->colorCount; ++i) job->colorMap[c][i] = s->cinfo.colormap[c][i];
  }

  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    const JDIMENSION y = s->cinfo.output_scanline;
    unsigned char* target = job->pixels + static_cast<std::size_t>(y) * job->stride;
    JSAMPROW row = job->kind == OutputKind::kCmykToBgr ? job->cmykRow : target;
    if (jpeg_read_scanlines(&s->cinfo, &row, 1) != 1) break;  // cannot happen with a memory source
    if (job->kind == OutputKind::kCmykToBgr) {
      const unsigned char* in = job->cmykRow;
      for (std::int32_t x = 0; x < job->width; ++x, in += 4, target += 3) {
        unsigned char rgb[3];
        CmykToRgb(in[0], in[1], in[2], in[3], job->adobeInverted, rgb);
        target[0] = rgb[2];
        target[1] = rgb[1];
        target[2] = rgb[0];
      }
    }
  }
  // Whatever follows the last row (trailing markers, junk) does not matter for the picture, so the
  // decompressor is dropped without reading on to the end of the file.
  jpeg_destroy_decompress(&s->cinfo);
  return Status::kOk;
}

// Where the pixel at (x, y) of the upright picture lies in the stored one (w x h) for an orientation.
inline void StoredPosition(int orientation, std::int32_t w, std::int32_t h, std::int32_t x, std::int32_t y,
                           std::int32_t* sx, std::int32_t* sy) {
  switch (orientation) {
    case 2: *sx = w - 1 - x, *sy = y; return;          // mirrored left to right
    case 3: *sx = w - 1 - x, *sy = h - 1 - y; return;  // upside down
    case 4: *sx = x, *sy = h - 1 - y; return;          // mirrored top to bottom
    case 5: *sx = y, *sy = x; return;                  // mirrored along the main diagonal
    case 6: *sx = y, *sy = h - 1 - x; return;          // turned a quarter to the left when stored
    case 7: *sx = w - 1 - y, *sy = h - 1 - x; return;  // mirrored along the other diagonal
    case 8: *sx = w - 1 - y, *sy = x; return;          // turned a quarter to the right when stored
    default: *sx = x, *sy = y; return;
  }
}

// The stored pixels moved upright: same pixel format and color table, the upright size.
std::unique_ptr<GdiBitmap> Upright(const GdiBitmap& stored, int orientation) {
  const std::int32_t w = stored.Width();
  const std::int32_t h = stored.Height();
  const bool exchanged = orientation >= 5;
  const std::int32_t uw = exchanged ? h : w;
  const std::int32_t uh = exchanged ? w : h;
  std::unique_ptr<GdiBitmap> upright = CreateDIBitmap(uw, uh, stored.BitsPerPixel());
  upright->ColorTable() = stored.ColorTable();
  const std::size_t bytes = stored.BitsPerPixel() / 8;
  for (std::int32_t y = 0; y < uh; ++y) {
    std::uint8_t* out = upright->Row(y);
    for (std::int32_t x = 0; x < uw; ++x, out += bytes) {
      std::int32_t sx = 0;
      std::int32_t sy = 0;
      StoredPosition(orientation, w, h, x, y, &sx, &sy);
      std::memcpy(out, stored.Row(sy) + static_cast<std::size_t>(sx) * bytes, bytes);
    }
  }
  return upright;
}

TJPEGPixelFormat& DefaultPixelFormat() {
  static TJPEGPixelFormat format = TJPEGPixelFormat::jf24Bit;
  return format;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The C++ side.
// ---------------------------------------------------------------------------------------------------

EJPEG::EJPEG(int messageCode)
    : EInvalidGraphic(FormatMessage(msg::JPEGError, messageCode)), code_(messageCode) {}

void MeasureJPEGScreen() {
  const int depth = Screen::BitsPerPixel() * Screen::Planes();
  DefaultPixelFormat() = depth <= 8 ? TJPEGPixelFormat::jf8Bit : TJPEGPixelFormat::jf24Bit;
}

TJPEGPixelFormat JPEGDefaultPixelFormat() { return DefaultPixelFormat(); }

namespace {
std::unique_ptr<TGraphic> CreateJPEGImage() { return std::make_unique<TJPEGImage>(); }
}  // namespace

TGraphicClass TJPEGImage::Class() { return TGraphicClass{"TJPEGImage", &CreateJPEGImage}; }

void RegisterJPEGFormats() {
  MeasureJPEGScreen();
  TPicture::RegisterFileFormat("jpeg", msg::JPEGDescription, TJPEGImage::Class());
  TPicture::RegisterFileFormat("jpg", msg::JPEGDescription, TJPEGImage::Class());
}

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::LoadFromStream(TStream& stream) {
  // The bytes are kept for the lifetime of the picture.
  TFileBytes data = TFileBytes::ReadRest(stream);

  auto session = std::make_unique<JpegSession>();
  HeaderInfo header{};
  if (ReadJpegHeader(session.get(), data.data(), static_cast<unsigned long>(data.size()), &header) !=
      Status::kOk)
    throw EJPEG(session->trap.code);
  const bool gray = header.colorSpace == JCS_GRAYSCALE;
  // Refuse pictures whose decoded bitmap would exceed the pixel limit now rather than at the first draw.
  CheckPixelAllocation(header.width, header.height, gray ? 8 : 24);

  data_ = std::move(data);
  width_ = header.width;
  height_ = header.height;
  grayscale_ = gray;
  cmyk_ = header.colorSpace == JCS_CMYK || header.colorSpace == JCS_YCCK;
  progressive_ = header.progressive;
  orientation_ = header.orientation;
  bitmap_.reset();
  failedCode_.reset();
  Changed(this);
}

void TJPEGImage::SaveToStream(TStream& stream) { data_.SaveToStream(stream); }

void TJPEGImage::Assign(const TPersistent* source) {
  if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(source)) {
    if (jpeg == this) return;
    data_ = jpeg->data_;
    width_ = jpeg->width_;
    height_ = jpeg->height_;
    grayscale_ = jpeg->grayscale_;
    progressive_ = jpeg->progressive_;
    cmyk_ = jpeg->cmyk_;
    orientation_ = jpeg->orientation_;
    bitmap_.reset();
    failedCode_ = jpeg->failedCode_;
    Changed(this);
    return;
  }
  TGraphic::Assign(source);
}

void TJPEGImage::AssignTo(TPersistent* dest) const {
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    // Decoding is a cache fill: it does not change what the picture is.
    bitmap->Assign(&const_cast<TJPEGImage*>(this)->Bitmap());
    return;
  }
  TGraphic::AssignTo(dest);
}

void TJPEGImage::FreeBitmap() { bitmap_.reset(); }

TBitmap& TJPEGImage::Bitmap() {
  if (!bitmap_) Decode();
  return *bitmap_;
}

void TJPEGImage::Decode() {
  if (data_.empty()) throw EInvalidGraphicOperation(msg::InvalidBitmap);
  if (failedCode_) throw EJPEG(*failedCode_);

  auto session = std::make_unique<JpegSession>();
  auto job = std::make_unique<DecodeJob>();
  job->data = data_.data();
  job->size = static_cast<unsigned long>(data_.size());
  job->width = width_;
  job->height = height_;

  const bool eightBit = grayscale_ || JPEGDefaultPixelFormat() == TJPEGPixelFormat::jf8Bit;
  job->kind = eightBit ? OutputKind::kQuantized : cmyk_ ? OutputKind::kCmykToBgr : OutputKind::kBgr;

  std::unique_ptr<GdiBitmap> pixels = CreateDIBitmap(width_, height_, eightBit ? 8 : 24);
  std::vector<unsigned char> cmykRow;
  if (job->kind == OutputKind::kCmykToBgr) {
    cmykRow.resize(CheckedMul(static_cast<std::size_t>(width_), 4));
    job->cmykRow = cmykRow.data();
  }
  job->pixels = pixels->Row(0);
  job->stride = pixels->RowBytes();

  const Status status = DecodeJpeg(session.get(), job.get());
  if (status == Status::kLibjpegError) {
    failedCode_ = session->trap.code;
    throw EJPEG(*failedCode_);
  }
  if (status != Status::kOk) throw EInvalidGraphic(msg::InvalidBitmap);

  std::unique_ptr<GdiPalette> palette;
  if (eightBit) {
    std::vector<TPaletteEntry> entries(static_cast<std::size_t>(job->colorCount));
    TColorTable& table = pixels->ColorTable();
    table.assign(entries.size(), TRGBQuad{});
    for (int i = 0; i < job->colorCount; ++i) {
      unsigned char rgb[3];
      switch (job->mapComponents) {
        case 1: rgb[0] = rgb[1] = rgb[2] = job->colorMap[0][i]; break;
        case 4:
          CmykToRgb(job->colorMap[0][i], job->colorMap[1][i], job->colorMap[2][i], job->colorMap[3][i],
                    job->adobeInverted, rgb);
          break;
        default:
          rgb[0] = job->colorMap[0][i];
          rgb[1] = job->colorMap[1][i];
          rgb[2] = job->colorMap[2][i];
          break;
      }
      entries[static_cast<std::size_t>(i)] = TPaletteEntry{rgb[0], rgb[1], rgb[2], 0};
      table[static_cast<std::size_t>(i)] = TRGBQuad{rgb[2], rgb[1], rgb[0], 0};
    }
    palette = CreatePalette(entries.data(), job->colorCount);
  }

  if (orientation_ != 1) pixels = Upright(*pixels, orientation_);
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetHandle(std::move(pixels), std::move(palette));
  bitmap_ = std::move(bitmap);
}

void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect) {
  if (data_.empty()) return;
  // Decoding completes before anything is drawn, so a damaged picture leaves the canvas as it was.
  canvas.StretchDraw(rect, Bitmap());
}

HPALETTE TJPEGImage::GetPalette() {
  if (data_.empty()) return nullptr;
  try {
    TBitmap& bitmap = Bitmap();
    return bitmap.GetPixelFormat() == TPixelFormat::pf8bit ? bitmap.GetPalette() : nullptr;
  } catch (const EInvalidGraphic&) {
    return nullptr;  // raised again when the picture is drawn
  }
}
