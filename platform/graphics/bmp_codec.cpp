// BMP reading and writing. See bmp_codec.h for the accepted variants and the choices made.
#include "platform/graphics/bmp_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/base/limits.h"
#include "platform/graphics/dib_format.h"
#include "platform/graphics/graphics_messages.h"

namespace {

constexpr std::uint32_t kRgb = kDibRgb, kRle8 = kDibRle8, kRle4 = kDibRle4, kBitFields = kDibBitFields,
                        kJpeg = kDibJpeg, kPng = kDibPng, kAlphaBitFields = kDibAlphaBitFields;
constexpr std::size_t kFileHeaderSize = 14;
// Limits of the claimed size of run-length encoded pictures, relative to their data (see Decode).
constexpr std::uint64_t kRleFreePixels = std::uint64_t{1} << 20;
constexpr std::uint64_t kRlePixelsPerByte = 4096;

[[noreturn]] void Fail(const std::string& reason) {
  throw EInvalidGraphic(msg::bmp::InvalidBitmapBecause(reason));
}

std::uint32_t U32(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8) |
         (static_cast<std::uint32_t>(d[at + 2]) << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

using Header = DibHeader;

// Decodes the RLE4, RLE8 or RLE24 data in d into the bottom-up rows of out (indices or B,G,R pixels). Pixels
// outside the picture are dropped; skipped pixels keep their zero value. Ends at the end-of-bitmap code,
// at the end of the data or above the top row.
void DecodeRle(std::span<const std::uint8_t> d, int pixelBits, GdiBitmap& out) {
  const std::int64_t width = out.Width(), height = out.Height();
  std::int64_t x = 0, y = 0;  // y counts from the bottom row
  std::size_t p = 0;
  const std::size_t pixelBytes = pixelBits == 24 ? 3 : 1;
  auto put = [&](std::uint32_t value) {
    if (x < width && y < height)
      out.SetRaw(static_cast<std::int32_t>(x), static_cast<std::int32_t>(height - 1 - y), value);
    ++x;
  };
  auto pixelAt = [&](std::size_t at) -> std::uint32_t {
    return pixelBytes == 3 ? static_cast<std::uint32_t>(d[at] | (d[at + 1] << 8) | (d[at + 2] << 16)) : d[at];
  };
  while (y < height && p + 2 <= d.size()) {  // p never passes the end of d
    const std::uint8_t count = d[p], code = d[p + 1];
    if (count > 0) {  // encoded run
      if (pixelBits == 24) {
        if (d.size() - p < 4) break;
        const std::uint32_t value = pixelAt(p + 1);
        for (int i = 0; i < count && x < width; ++i) put(value);
        p += 4;
      } else {
        for (int i = 0; i < count && x < width; ++i)
          put(pixelBits == 4 ? ((i & 1) ? code & 0x0F : code >> 4) : code);
        p += 2;
      }
      continue;
    }
    p += 2;
    if (code == 0) {  // end of line
      x = 0;
      ++y;
    } else if (code == 1) {  // end of bitmap
      break;
    } else if (code == 2) {  // delta
      if (d.size() - p < 2) break;
      x += d[p];
      y += d[p + 1];
      p += 2;
    } else {  // absolute run of `code` pixels, padded to 16 bits
      const std::size_t bytes = pixelBits == 4 ? (code + 1u) / 2 : code * pixelBytes;
      if (d.size() - p < bytes) break;
      for (std::size_t i = 0; i < code; ++i) {
        if (pixelBits == 4)
          put((i & 1) ? d[p + i / 2] & 0x0F : d[p + i / 2] >> 4);
        else
          put(pixelAt(p + i * pixelBytes));
      }
      p = std::min(p + ((bytes + 1) & ~std::size_t{1}),
                   d.size());  // the padding byte may be missing at the end
    }
  }
}

// How the pixels of a picture are stored, from its header: checked, or refused with the reason.
struct Layout {
  std::int64_t height = 0;  // rows, whichever way they are stored
  bool topDown = false;
  int bpp = 0;
  bool rle = false;     // RLE4, RLE8 or RLE24
  bool rle24 = false;   // the OS/2 variant
  bool fields = false;  // bit fields, with or without alpha
};

Layout CheckLayout(const Header& h) {
  if (h.width <= 0) Fail(msg::bmp::Width(h.width));
  if (h.height == 0 || h.height == INT32_MIN) Fail(msg::bmp::Height(h.height));
  Layout l;
  l.topDown = h.height < 0;
  l.height = l.topDown ? -h.height : h.height;
  if (h.planes != 1) Fail(msg::bmp::Planes(h.planes));

  const std::uint32_t compression = h.compression;
  if (h.os2 && compression == 3) Fail(msg::bmp::Os2Huffman);
  l.rle24 = h.os2 && compression == 4;
  if ((compression == kJpeg && !l.rle24) || compression == kPng) Fail(msg::bmp::EmbeddedPicture);
  if (!l.rle24 && compression != kRgb && compression != kRle8 && compression != kRle4 &&
      compression != kBitFields && compression != kAlphaBitFields)
    Fail(msg::bmp::UnknownCompression(compression));
  const int bpp = l.bpp = h.bitCount;
  if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    Fail(msg::bmp::UnsupportedBitsPerPixel(bpp));
  if ((compression == kRle8 && bpp != 8) || (compression == kRle4 && bpp != 4) || (l.rle24 && bpp != 24))
    Fail(msg::bmp::CompressionMismatch(bpp));
  l.fields = compression == kBitFields || compression == kAlphaBitFields;
  if (l.fields && bpp != 16 && bpp != 32) Fail(msg::bmp::BitFieldsWith(bpp));
  l.rle = compression == kRle8 || compression == kRle4 || l.rle24;
  if (l.rle && l.topDown) Fail(msg::bmp::CompressedTopDown);
  return l;
}

// The color table: entries up to the depth's limit, no further than the pixel data (at offBits, when
// known) or the end of the data. tableEnd: where the table ends (where packed pixels start).
TColorTable ReadColorTable(std::span<const std::uint8_t> d, const Header& h, int bpp, std::size_t afterHeader,
                           std::optional<std::uint32_t> offBits, std::size_t& tableEnd) {
  const std::size_t entrySize = h.core ? 3 : 4;
  TColorTable table;
  tableEnd = afterHeader;
  if (bpp <= 8) {
    std::size_t count = std::size_t{1} << bpp;
    if (h.colorsUsed != 0 && h.colorsUsed < count) count = h.colorsUsed;
    std::size_t limit = d.size();
    if (offBits && *offBits >= afterHeader && *offBits <= d.size()) limit = *offBits;
    count = std::min(count, (limit > afterHeader ? limit - afterHeader : 0) / entrySize);
    if (count == 0) Fail(msg::bmp::ColorTableMissing);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = afterHeader + i * entrySize;
      table.push_back(TRGBQuad{d[at], d[at + 1], d[at + 2], 0});
    }
    tableEnd = afterHeader + count * entrySize;
  } else if (h.colorsUsed != 0 && !offBits) {
    // A packed bitmap of more than 8 bits may still carry a table; the pixels follow it.
    tableEnd = CheckedAdd(afterHeader, CheckedMul(std::min<std::size_t>(h.colorsUsed, 1u << 16), entrySize));
  }
  return table;
}

// The pixel data: at the file's pixel offset, or after the color table.
std::span<const std::uint8_t> PixelData(std::span<const std::uint8_t> d, std::size_t afterHeader,
                                        std::size_t tableEnd, std::optional<std::uint32_t> offBits) {
  std::size_t pixelsAt = tableEnd;
  if (offBits) {
    if (*offBits > d.size()) Fail(msg::bmp::PixelOffsetBeyondEnd);
    if (*offBits >= afterHeader) pixelsAt = *offBits;  // an offset inside the headers is ignored
  }
  if (pixelsAt > d.size()) Fail(msg::bmp::PixelDataMissing);
  return d.subspan(pixelsAt);
}

// The decoded bitmap's format: the file's own where it is one of the plain formats (rows then copy as
// they are), else 32 bits (other bit-field layouts) or 4 bits (2 bits).
struct Output {
  int bpp = 0;
  bool keepRaw = true;  // rows copy unchanged
  std::uint32_t rm = 0, gm = 0, bm = 0;
};

Output ChooseOutput(const Header& h, const Layout& l) {
  Output o;
  o.rm = h.redMask, o.gm = h.greenMask, o.bm = h.blueMask;
  const int bpp = l.bpp;
  if (!l.fields || (o.rm == 0 && o.gm == 0 && o.bm == 0)) {
    if (bpp == 16) o.rm = 0x7C00, o.gm = 0x03E0, o.bm = 0x001F;
    if (bpp == 32) o.rm = 0xFF0000, o.gm = 0x00FF00, o.bm = 0x0000FF;
  }
  o.bpp = bpp == 2 ? 4 : bpp;
  if (bpp == 16 && !((o.rm == 0x7C00 && o.gm == 0x03E0 && o.bm == 0x001F) ||
                     (o.rm == 0xF800 && o.gm == 0x07E0 && o.bm == 0x001F))) {
    o.bpp = 32;
    o.keepRaw = false;
  }
  if (bpp == 32 && !(o.rm == 0xFF0000 && o.gm == 0x00FF00 && o.bm == 0x0000FF)) o.keepRaw = false;
  if (bpp == 2) o.keepRaw = false;
  return o;
}

// Refuses pixel data too short for the picture: uncompressed rows must all be there (only the padding
// of the last row may be missing); compressed data can claim any size, and a picture out of all
// proportion to its data (more than kRlePixelsPerByte pixels per byte beyond the first kRleFreePixels)
// is refused as damaged instead of allocating for it.
void CheckPixelData(const Header& h, const Layout& l, std::span<const std::uint8_t> pixels) {
  if (!l.rle) {
    if (pixels.size() < DibRowsBytes(h.width, l.height, l.bpp)) Fail(msg::bmp::PixelDataTruncated);
    return;
  }
  const std::uint64_t pixelCount = static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(l.height);
  if (pixelCount > kRleFreePixels + kRlePixelsPerByte * static_cast<std::uint64_t>(pixels.size()))
    Fail(msg::bmp::CompressedDataTooShort(h.width, l.height));
}

// Uncompressed rows into out: copied as they are, or converted pixel by pixel (2 bits, bit fields).
void DecodeRows(std::span<const std::uint8_t> pixels, const Header& h, const Layout& l, const Output& o,
                GdiBitmap& out) {
  const std::size_t fileRowBytes = DibRowBytes(h.width, l.bpp);
  const DibChannel red(o.rm), green(o.gm), blue(o.bm);
  for (std::int64_t y = 0; y < l.height; ++y) {
    const std::size_t at = static_cast<std::size_t>(y) * fileRowBytes;
    const std::size_t available = std::min<std::size_t>(fileRowBytes, pixels.size() - at);
    const std::uint8_t* src = pixels.data() + at;
    const auto outY = static_cast<std::int32_t>(l.topDown ? y : l.height - 1 - y);
    std::uint8_t* dst = out.Row(outY);
    if (o.keepRaw) {
      std::memcpy(dst, src, std::min<std::size_t>(available, out.RowBytes()));
      continue;
    }
    for (std::int64_t x = 0; x < h.width; ++x) {
      if (l.bpp == 2) {
        out.SetRaw(static_cast<std::int32_t>(x), outY, (src[x >> 2] >> (6 - 2 * (x & 3))) & 3u);
        continue;
      }
      const std::uint32_t raw =
          l.bpp == 16 ? static_cast<std::uint32_t>(src[2 * x] | (src[2 * x + 1] << 8))
                      : U32(std::span<const std::uint8_t>(src, available), 4 * static_cast<std::size_t>(x));
      std::uint8_t* px = dst + 4 * x;
      px[0] = blue.Get(raw);
      px[1] = green.Get(raw);
      px[2] = red.Get(raw);
      px[3] = 0;
    }
  }
}

// Decodes the picture whose header starts at headerAt. offBits is the file's pixel offset when the data
// is a file (positions relative to the file start), or empty for a packed bitmap (pixels after the table).
std::unique_ptr<GdiBitmap> Decode(std::span<const std::uint8_t> d, std::size_t headerAt,
                                  std::optional<std::uint32_t> offBits) {
  Header h;
  const std::size_t afterHeader = ReadDibHeader(d, headerAt, kDibFileHeaders, h);
  const Layout layout = CheckLayout(h);
  std::size_t tableEnd = afterHeader;
  const TColorTable table = ReadColorTable(d, h, layout.bpp, afterHeader, offBits, tableEnd);
  const std::span<const std::uint8_t> pixels = PixelData(d, afterHeader, tableEnd, offBits);
  const Output output = ChooseOutput(h, layout);
  if (!layout.rle) CheckPixelData(h, layout, pixels);
  CheckPixelAllocation(h.width, layout.height, output.bpp);
  if (layout.rle) CheckPixelData(h, layout, pixels);

  auto out = CreateDIBitmap(static_cast<std::int32_t>(h.width), static_cast<std::int32_t>(layout.height),
                            static_cast<std::uint16_t>(output.bpp));
  out->ColorTable() = table;
  if (output.bpp == 16 && output.rm == 0xF800)
    out->RedMask = output.rm, out->GreenMask = output.gm, out->BlueMask = output.bm;
  if (layout.rle) {
    DecodeRle(pixels, layout.rle24 ? 24 : layout.bpp, *out);
  } else {
    DecodeRows(pixels, h, layout, output, *out);
  }
  return out;
}

}  // namespace

std::unique_ptr<GdiBitmap> DecodeBmp(std::span<const std::uint8_t> file) {
  if (file.size() < kFileHeaderSize + 4) Fail(msg::bmp::FileTooShort);
  std::size_t base = 0;
  // An OS/2 bitmap array: its first entry holds an ordinary file header after the 14-byte array header;
  // offsets in it count from the start of the file.
  if (file[0] == 'B' && file[1] == 'A') {
    base = kFileHeaderSize;
    if (file.size() < base + kFileHeaderSize + 4) Fail(msg::bmp::FileTooShort);
  }
  if (file[base] != 'B' || file[base + 1] != 'M') Fail(msg::bmp::NoSignature);
  return Decode(file, base + kFileHeaderSize, U32(file, base + 10));
}

std::unique_ptr<GdiBitmap> ReadBmp(TStream& stream) {
  if (stream.GetSize() <= stream.GetPosition()) Fail(msg::bmp::FileEmpty);
  return DecodeBmp(ReadStreamRest(stream));
}

std::unique_ptr<GdiBitmap> DecodePackedDib(std::span<const std::uint8_t> dib) {
  return Decode(dib, 0, std::nullopt);
}

namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Header, masks and color table; the number of bytes before the pixels is the size of the result.
std::vector<std::uint8_t> EncodeHeader(const GdiBitmap& b, int bpp, std::uint32_t& rowBytes) {
  TColorTable table;
  if (bpp <= 8) {
    if (b.IsMonochrome())
      table = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
    else
      table = b.ColorTable();
    table.resize(std::clamp<std::size_t>(table.size(), 1, std::size_t{1} << bpp));
  }
  std::uint32_t rm = 0, gm = 0, bm = 0;
  bool fields = false;
  if (bpp == 16 || bpp == 32) {
    b.EffectiveMasks(rm, gm, bm);
    fields = bpp == 16 ? !(rm == 0x7C00 && gm == 0x03E0 && bm == 0x001F)
                       : !(rm == 0xFF0000 && gm == 0x00FF00 && bm == 0x0000FF);
  }
  rowBytes = static_cast<std::uint32_t>(DibRowBytes(b.Width(), bpp));
  std::vector<std::uint8_t> out;
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(b.Width()));
  Put32(out, static_cast<std::uint32_t>(b.Height()));  // positive: rows bottom-up
  Put16(out, 1);
  Put16(out, static_cast<std::uint16_t>(bpp));
  Put32(out, fields ? kBitFields : kRgb);
  Put32(out, static_cast<std::uint32_t>(CheckedMul(rowBytes, static_cast<std::size_t>(b.Height()))));
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, static_cast<std::uint32_t>(table.size()));
  Put32(out, 0);
  if (fields) {
    Put32(out, rm);
    Put32(out, gm);
    Put32(out, bm);
  }
  for (const auto& q : table) {
    out.push_back(q.rgbBlue);
    out.push_back(q.rgbGreen);
    out.push_back(q.rgbRed);
    out.push_back(0);
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> EncodePackedDib(const GdiBitmap& bitmap) {
  const int bpp = bitmap.BitsPerPixel() == 2 ? 4 : bitmap.BitsPerPixel();
  std::uint32_t rowBytes = 0;
  std::vector<std::uint8_t> out = EncodeHeader(bitmap, bpp, rowBytes);
  const std::size_t headerBytes = out.size();
  out.resize(CheckedAdd(headerBytes, CheckedMul(rowBytes, static_cast<std::size_t>(bitmap.Height()))), 0);
  for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
    std::uint8_t* dst =
        out.data() + headerBytes + static_cast<std::size_t>(bitmap.Height() - 1 - y) * rowBytes;
    if (bpp == bitmap.BitsPerPixel()) {
      std::memcpy(dst, bitmap.Row(y), rowBytes);
    } else {  // 2 bits widen to 4
      for (std::int32_t x = 0; x < bitmap.Width(); ++x) {
        const std::uint32_t v = bitmap.GetRaw(x, y);
        dst[x >> 1] = static_cast<std::uint8_t>(dst[x >> 1] | ((x & 1) ? v : v << 4));
      }
    }
  }
  return out;
}

void WriteBmp(TStream& stream, const GdiBitmap& bitmap) {
  const std::vector<std::uint8_t> dib = EncodePackedDib(bitmap);
  std::uint32_t rowBytes = 0;
  const std::size_t headerBytes =
      EncodeHeader(bitmap, bitmap.BitsPerPixel() == 2 ? 4 : bitmap.BitsPerPixel(), rowBytes).size();
  const std::size_t fileSize = CheckedAdd(kFileHeaderSize, dib.size());
  std::vector<std::uint8_t> header;
  header.push_back('B');
  header.push_back('M');
  Put32(header, fileSize > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(fileSize));
  Put32(header, 0);
  Put32(header, static_cast<std::uint32_t>(kFileHeaderSize + headerBytes));
  stream.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
  stream.WriteBuffer(dib.data(), static_cast<std::int64_t>(dib.size()));
}
