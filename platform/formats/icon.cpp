#include "platform/formats/icon.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/base/limits.h"
#include "platform/graphics/dib_format.h"

namespace {

// ---- Little-endian reading within bounds ----

// A bounded view of the file: every read checks its range and fails (returns false) instead of
// reading outside.
class ByteView {
 public:
  explicit ByteView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t Size() const { return bytes_.size(); }
  bool Has(std::size_t offset, std::size_t count) const {
    return offset <= bytes_.size() && count <= bytes_.size() - offset;
  }
  std::uint8_t U8(std::size_t at) const { return bytes_[at]; }
  std::uint16_t U16(std::size_t at) const {
    return static_cast<std::uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
  }
  std::uint32_t U32(std::size_t at) const {
    return static_cast<std::uint32_t>(bytes_[at]) | (static_cast<std::uint32_t>(bytes_[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes_[at + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes_[at + 3]) << 24);
  }
  std::uint32_t U32BE(std::size_t at) const {
    return (static_cast<std::uint32_t>(bytes_[at]) << 24) |
           (static_cast<std::uint32_t>(bytes_[at + 1]) << 16) |
           (static_cast<std::uint32_t>(bytes_[at + 2]) << 8) | static_cast<std::uint32_t>(bytes_[at + 3]);
  }
  std::int32_t I32(std::size_t at) const { return static_cast<std::int32_t>(U32(at)); }
  std::span<const std::uint8_t> Sub(std::size_t offset, std::size_t count) const {
    return bytes_.subspan(offset, count);
  }
  const std::uint8_t* Data() const { return bytes_.data(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t kIconDirSize = 6;
constexpr std::size_t kIconDirEntrySize = 16;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

// One entry's image as found in the file, before decoding.
struct EntryProbe {
  std::span<const std::uint8_t> bytes;  // the entry's data, clamped to the file
  bool png = false;
  std::int64_t width = 0;  // from the image itself (DIB header or PNG IHDR), not the directory
  std::int64_t height = 0;
  int bitsPerPixel = 0;
  std::size_t order = 0;  // position in the directory
};

// Reads the size and depth of an entry's image; nullopt when they cannot be read.
std::optional<EntryProbe> ProbeEntry(std::span<const std::uint8_t> bytes, std::size_t order) {
  const ByteView v(bytes);
  EntryProbe probe;
  probe.bytes = bytes;
  probe.order = order;
  if (v.Has(0, 8) && std::memcmp(v.Data(), kPngSignature, 8) == 0) {
    // Signature, then the IHDR chunk: length, "IHDR", width, height, bit depth, color type.
    if (!v.Has(8, 18) || std::memcmp(v.Data() + 12, "IHDR", 4) != 0) return std::nullopt;
    probe.png = true;
    probe.width = v.U32BE(16);
    probe.height = v.U32BE(20);
    const int depth = v.U8(24);
    const int colorType = v.U8(25);
    const int channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    probe.bitsPerPixel = depth * channels;
  } else {
    if (!v.Has(0, 4)) return std::nullopt;
    const std::uint32_t headerSize = v.U32(0);
    if (headerSize == 12 && v.Has(0, 12)) {
      probe.width = v.U16(4);
      probe.height = v.U16(6) / 2;
      probe.bitsPerPixel = v.U16(10);
    } else if (headerSize >= 40 && v.Has(0, headerSize)) {
      probe.width = v.I32(4);
      probe.height = v.I32(8) / 2;
      probe.bitsPerPixel = v.U16(14);
    } else {
      return std::nullopt;
    }
  }
  if (probe.width <= 0 || probe.height <= 0 || probe.width > kMaxPictureSide ||
      probe.height > kMaxPictureSide)
    return std::nullopt;
  return probe;
}

// ---- Decoded pixels ----

struct DecodedImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bgra;  // top-down, 4 bytes per pixel
  std::vector<std::uint8_t> mask;  // top-down, 1 byte per pixel, 1 = transparent
  bool hasAlpha = false;
  int bitsPerPixel = 0;
};

std::size_t PixelCount(std::int64_t width, std::int64_t height) {
  CheckPixelAllocation(width, height, 32);
  return CheckedMul(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
}

// Decodes a device-independent bitmap entry: header, color table, XOR (color) bits, AND mask bits.
std::optional<DecodedImage> DecodeDibEntry(const EntryProbe& probe) {
  const ByteView v(probe.bytes);
  DibHeader header;
  std::size_t offset = 0;
  try {
    offset = ReadDibHeader(probe.bytes, 0, kDibEmbeddedHeaders, header);
  } catch (const EInvalidGraphic&) {
    return std::nullopt;
  }
  const bool core = header.core;
  const int bpp = probe.bitsPerPixel;
  const std::uint32_t compression = header.compression;
  const std::uint32_t colorsUsed = header.colorsUsed;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return std::nullopt;
  if (compression != kBiRgb && !(compression == kBiBitfields && (bpp == 16 || bpp == 32)))
    return std::nullopt;

  // Channel masks: in the header from version 2 on, else three words after a 40-byte header.
  std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  if (compression == kBiBitfields) {
    masks[0] = header.redMask, masks[1] = header.greenMask, masks[2] = header.blueMask;
    masks[3] = header.alphaMask;
  } else if (bpp == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  }

  // Color table: colorsUsed entries (all 2^bpp when 0 for indexed formats).
  const std::size_t entrySize = core ? 3 : 4;
  std::size_t tableEntries = colorsUsed;
  if (bpp <= 8 && tableEntries == 0) tableEntries = std::size_t{1} << bpp;
  if (tableEntries > 256 && bpp <= 8) return std::nullopt;
  if (!v.Has(offset, CheckedMul(tableEntries, entrySize))) return std::nullopt;
  std::uint8_t palette[256][3] = {};  // B, G, R; indices beyond the table stay black
  if (bpp <= 8) {
    const std::size_t usable = std::min<std::size_t>(tableEntries, std::size_t{1} << bpp);
    for (std::size_t i = 0; i < usable; ++i)
      for (int c = 0; c < 3; ++c) palette[i][c] = v.U8(offset + i * entrySize + static_cast<std::size_t>(c));
  }
  offset += tableEntries * entrySize;

  DecodedImage image;
  image.width = static_cast<std::int32_t>(probe.width);
  image.height = static_cast<std::int32_t>(probe.height);
  image.bitsPerPixel = bpp;
  const std::size_t pixels = PixelCount(image.width, image.height);
  const std::size_t colorStride = DibRowBytes(image.width, bpp);
  const std::size_t maskStride = DibRowBytes(image.width, 1);
  const std::size_t colorBytes = CheckedMul(colorStride, static_cast<std::size_t>(image.height));
  const std::size_t maskBytes = CheckedMul(maskStride, static_cast<std::size_t>(image.height));
  // The color bits must all be there before anything is allocated for them.
  if (!v.Has(offset, colorBytes)) return std::nullopt;
  const std::size_t maskOffset = offset + colorBytes;
  const bool maskComplete = v.Has(maskOffset, maskBytes);

  image.bgra.resize(CheckedMul(pixels, 4));
  image.mask.assign(pixels, 0);
  const DibChannel fields[4] = {DibChannel(masks[0]), DibChannel(masks[1]), DibChannel(masks[2]),
                                DibChannel(masks[3])};
  bool anyAlpha = false;
  for (std::int32_t row = 0; row < image.height; ++row) {
    const std::size_t src = offset + static_cast<std::size_t>(row) * colorStride;
    const std::int32_t y = image.height - 1 - row;  // rows are stored bottom-up
    std::uint8_t* out =
        image.bgra.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) * 4;
    for (std::int32_t x = 0; x < image.width; ++x, out += 4) {
      const std::size_t ux = static_cast<std::size_t>(x);
      std::uint8_t b = 0, g = 0, r = 0, a = 0;
      switch (bpp) {
        case 1:
        case 4:
        case 8: {
          const std::size_t bit = ux * static_cast<std::size_t>(bpp);
          const unsigned byte = v.U8(src + bit / 8);
          const unsigned index = (byte >> (8 - bpp - static_cast<int>(bit % 8))) & ((1u << bpp) - 1);
          b = palette[index][0];
          g = palette[index][1];
          r = palette[index][2];
          break;
        }
        case 16: {
          const std::uint32_t p = v.U16(src + ux * 2);
          r = fields[0].Get(p);
          g = fields[1].Get(p);
          b = fields[2].Get(p);
          break;
        }
        case 24:
          b = v.U8(src + ux * 3);
          g = v.U8(src + ux * 3 + 1);
          r = v.U8(src + ux * 3 + 2);
          break;
        case 32:
          if (compression == kBiBitfields) {
            const std::uint32_t p = v.U32(src + ux * 4);
            r = fields[0].Get(p);
            g = fields[1].Get(p);
            b = fields[2].Get(p);
            a = fields[3].Get(p);
          } else {
            b = v.U8(src + ux * 4);
            g = v.U8(src + ux * 4 + 1);
            r = v.U8(src + ux * 4 + 2);
            a = v.U8(src + ux * 4 + 3);
          }
          anyAlpha = anyAlpha || a != 0;
          break;
      }
      out[0] = b;
      out[1] = g;
      out[2] = r;
      out[3] = a;
    }
  }
  // A 32-bit entry whose alpha bytes are all zero is an old-style icon: its mask gives the shape.
  image.hasAlpha = bpp == 32 && anyAlpha;

  if (maskComplete) {
    for (std::int32_t row = 0; row < image.height; ++row) {
      const std::size_t src = maskOffset + static_cast<std::size_t>(row) * maskStride;
      const std::int32_t y = image.height - 1 - row;
      std::uint8_t* out =
          image.mask.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width);
      for (std::int32_t x = 0; x < image.width; ++x) {
        const std::size_t ux = static_cast<std::size_t>(x);
        out[ux] = (v.U8(src + ux / 8) >> (7 - ux % 8)) & 1u;
      }
    }
  } else if (image.hasAlpha) {
    // The mask is redundant next to an alpha channel; a short one is made from the alpha bytes.
    for (std::size_t i = 0; i < pixels; ++i) image.mask[i] = image.bgra[i * 4 + 3] == 0 ? 1 : 0;
  } else {
    return std::nullopt;  // without alpha the mask is the only shape there is
  }
  return image;
}

// Decodes a PNG entry through libpng's simplified API (which keeps its error handling to itself).
std::optional<DecodedImage> DecodePngEntry(const EntryProbe& probe) {
  // Deflate expands at most about 1032 to 1: a picture whose rows could not fit in the entry's bytes
  // is damaged, and refusing it here keeps a tiny entry from claiming a huge buffer.
  const std::size_t rowBytes =
      1 +
      (CheckedMul(static_cast<std::size_t>(probe.width), static_cast<std::size_t>(probe.bitsPerPixel)) + 7) /
          8;
  const std::size_t rawBytes = CheckedMul(rowBytes, static_cast<std::size_t>(probe.height));
  if (rawBytes / 1032 > probe.bytes.size() + 1024) return std::nullopt;

  // Every chunk up to IEND must lie within the bytes. libpng would find a cut stream too, but only
  // after allocating what a chunk's length claims, so a few bytes could make it take megabytes.
  const ByteView v(probe.bytes);
  std::size_t end = 8;
  for (bool last = false; !last;) {
    if (!v.Has(end, 12)) return std::nullopt;
    const std::size_t length = v.U32BE(end);
    if (length > 0x7FFFFFFF || !v.Has(end + 8, length + 4)) return std::nullopt;
    last = std::memcmp(v.Data() + end + 4, "IEND", 4) == 0;
    end += 12 + length;
  }

  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, probe.bytes.data(), end)) return std::nullopt;
  if (static_cast<std::int64_t>(png.width) != probe.width ||
      static_cast<std::int64_t>(png.height) != probe.height) {
    png_image_free(&png);
    return std::nullopt;
  }
  DecodedImage image;
  image.width = static_cast<std::int32_t>(png.width);
  image.height = static_cast<std::int32_t>(png.height);
  image.bitsPerPixel = 32;
  image.hasAlpha = true;
  std::size_t pixels = 0;
  try {
    pixels = PixelCount(image.width, image.height);
    image.bgra.resize(CheckedMul(pixels, 4));
  } catch (...) {
    png_image_free(&png);
    throw;
  }
  png.format = PNG_FORMAT_BGRA;
  if (!png_image_finish_read(&png, nullptr, image.bgra.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  png_image_free(&png);
  image.mask.resize(pixels);
  for (std::size_t i = 0; i < pixels; ++i) image.mask[i] = image.bgra[i * 4 + 3] == 0 ? 1 : 0;
  return image;
}

std::unique_ptr<GdiIcon> MakeIcon(const DecodedImage& image) {
  auto color = CreateDIBitmap(image.width, image.height, 32);
  auto mask = CreateBitmap(image.width, image.height, 1, 1);
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4;
  for (std::int32_t y = 0; y < image.height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y);
    std::memcpy(color->Row(y), image.bgra.data() + row * rowBytes, rowBytes);
    const std::uint8_t* m = image.mask.data() + row * static_cast<std::size_t>(image.width);
    for (std::int32_t x = 0; x < image.width; ++x) mask->SetRaw(x, y, m[x]);
  }
  auto icon = std::make_unique<GdiIcon>(std::move(color), std::move(mask), image.hasAlpha);
  icon->SourceBitsPerPixel = static_cast<std::uint16_t>(image.bitsPerPixel);
  return icon;
}

std::unique_ptr<GdiBitmap> CopyBitmap(const GdiBitmap& source) {
  auto copy = source.IsDeviceIndependent()
                  ? CreateDIBitmap(source.Width(), source.Height(), source.BitsPerPixel())
                  : CreateBitmap(source.Width(), source.Height(), 1, source.BitsPerPixel());
  for (std::int32_t y = 0; y < source.Height(); ++y)
    std::memcpy(copy->Row(y), source.Row(y), source.RowBytes());
  copy->ColorTable() = source.ColorTable();
  copy->RedMask = source.RedMask;
  copy->GreenMask = source.GreenMask;
  copy->BlueMask = source.BlueMask;
  return copy;
}

[[noreturn]] void InvalidIcon(const std::string& why) {
  throw EInvalidGraphic(msg::icon::InvalidIconBecause(why));
}

}  // namespace

// ---- The icon object ----

GdiIcon::GdiIcon(std::unique_ptr<GdiBitmap> color, std::unique_ptr<GdiBitmap> mask, bool hasAlpha)
    : color_(std::move(color)), mask_(std::move(mask)), hasAlpha_(hasAlpha) {}

bool GetIconInfo(HICON icon, TIconInfo* info) {
  if (icon == nullptr || info == nullptr) return false;
  info->fIcon = true;
  info->xHotspot = static_cast<std::uint32_t>(icon->Width() / 2);
  info->yHotspot = static_cast<std::uint32_t>(icon->Height() / 2);
  info->hbmColor = CopyBitmap(icon->Color());
  info->hbmMask = CopyBitmap(icon->Mask());
  return true;
}

std::unique_ptr<GdiIcon> ReadIcoFile(std::span<const std::uint8_t> bytes) {
  const ByteView v(bytes);
  // Directory: reserved 0, type 1 (icon; 2, a cursor, is read alike), entry count.
  if (!v.Has(0, kIconDirSize) || v.U16(0) != 0 || (v.U16(2) != 1 && v.U16(2) != 2))
    InvalidIcon(msg::icon::NotAnIcon);
  const std::size_t count = v.U16(4);
  if (count == 0) InvalidIcon(msg::icon::NoEntries);
  if (!v.Has(kIconDirSize, count * kIconDirEntrySize)) InvalidIcon(msg::icon::DirectoryPastTheEnd);

  std::vector<EntryProbe> candidates;
  bool entryInside = false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kIconDirSize + i * kIconDirEntrySize;
    const std::size_t offset = v.U32(at + 12);
    if (offset >= v.Size() || offset < kIconDirSize + count * kIconDirEntrySize) continue;
    entryInside = true;
    // The entry's byte count (at + 8) is not trusted either way: writers get it wrong, and both a PNG
    // stream and a bitmap with its header say themselves how long they are. The image may use the
    // bytes up to the end of the file, never more.
    if (auto probe = ProbeEntry(v.Sub(offset, v.Size() - offset), i)) candidates.push_back(*probe);
  }
  // Largest first, then deepest, then first in the file.
  std::stable_sort(candidates.begin(), candidates.end(), [](const EntryProbe& a, const EntryProbe& b) {
    const std::int64_t areaA = a.width * a.height, areaB = b.width * b.height;
    if (areaA != areaB) return areaA > areaB;
    return a.bitsPerPixel > b.bitsPerPixel;
  });
  if (candidates.empty())
    InvalidIcon(entryInside ? msg::icon::EntryHeaderDamaged : msg::icon::EntriesOutside);
  // The reason told is that of the largest entry, the one the user expects to see.
  std::string why;
  for (const EntryProbe& probe : candidates) {
    std::optional<DecodedImage> image;
    try {
      image = probe.png ? DecodePngEntry(probe) : DecodeDibEntry(probe);
    } catch (const EInvalidGraphic& e) {
      // Too large for the pixel limit (the message says the size): try a smaller entry.
      if (why.empty()) why = e.Message();
      continue;
    }
    if (image) return MakeIcon(*image);
    if (why.empty()) why = probe.png ? msg::icon::PngDamaged : msg::icon::BitmapDamaged;
  }
  InvalidIcon(why);
}

// ---- TIcon ----

namespace {
std::unique_ptr<TGraphic> CreateIcon() { return std::make_unique<TIcon>(); }
}  // namespace

TGraphicClass TIcon::Class() { return TGraphicClass{"TIcon", &CreateIcon}; }

TIcon::TIcon() = default;
TIcon::~TIcon() = default;

void TIcon::SetWidth(std::int32_t value) {
  if (value != GetWidth()) throw EInvalidGraphicOperation(msg::IconSizeFixed);
}

void TIcon::SetHeight(std::int32_t value) {
  if (value != GetHeight()) throw EInvalidGraphicOperation(msg::IconSizeFixed);
}

void TIcon::LoadFromStream(TStream& stream) {
  if (stream.GetSize() <= stream.GetPosition()) InvalidIcon(msg::icon::Empty);
  TFileBytes data = TFileBytes::ReadRest(stream);
  auto icon = ReadIcoFile(data);
  data_ = std::move(data);
  icon_ = std::move(icon);
  Changed(this);
}

void TIcon::SaveToStream(TStream& stream) { data_.SaveToStream(stream); }

void TIcon::Assign(const TPersistent* source) {
  if (const auto* other = dynamic_cast<const TIcon*>(source)) {
    if (other == this) return;
    if (other->icon_) {
      icon_ = ReadIcoFile(other->data_);
      data_ = other->data_;
    } else {
      icon_.reset();
      data_.clear();
    }
    Changed(this);
    return;
  }
  TGraphic::Assign(source);
}

void TIcon::Draw(TCanvas& canvas, const TRect& rect) {
  if (!icon_ || rect.IsEmpty()) return;
  GdiBitmap* target = nullptr;
  // The pixels to touch: the destination rectangle within the canvas's clip, the context's clip and
  // the target bitmap.
  const TRect area = canvas.DrawableArea(rect, target);
  if (area.IsEmpty()) return;
  const std::int32_t left = area.left, top = area.top, right = area.right, bottom = area.bottom;

  const GdiIcon& icon = *icon_;
  const GdiBitmap& color = icon.Color();
  const GdiBitmap& mask = icon.Mask();
  const std::int64_t w = icon.Width(), h = icon.Height();
  const std::int64_t dw = rect.Width(), dh = rect.Height();
  for (std::int32_t y = top; y < bottom; ++y) {
    const auto sy = static_cast<std::int32_t>((y - rect.top) * h / dh);  // nearest source row
    const std::uint8_t* srcRow = color.Row(sy);
    for (std::int32_t x = left; x < right; ++x) {
      const auto sx = static_cast<std::int32_t>((x - rect.left) * w / dw);
      const std::uint8_t* p = srcRow + static_cast<std::size_t>(sx) * 4;
      if (icon.HasAlpha()) {
        const unsigned a = p[3];
        if (a == 0) continue;
        if (a == 255) {
          target->SetPixel(x, y, RGB(p[2], p[1], p[0]));
          continue;
        }
        const TColor under = target->GetPixel(x, y);
        const auto blend = [a](unsigned src, unsigned dst) {
          return static_cast<std::uint8_t>((src * a + dst * (255 - a) + 127) / 255);
        };
        target->SetPixel(
            x, y,
            RGB(blend(p[2], GetRValue(under)), blend(p[1], GetGValue(under)), blend(p[0], GetBValue(under))));
      } else {
        if (mask.GetRaw(sx, sy) != 0) continue;
        target->SetPixel(x, y, RGB(p[2], p[1], p[0]));
      }
    }
  }
}
