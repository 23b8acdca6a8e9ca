// Device-independent bitmaps inside metafiles: BITMAPCOREHEADER and BITMAPINFOHEADER (and its later
// versions) with 1, 4, 8, 16, 24 and 32 bits per pixel, bit fields, RLE4/RLE8, and embedded JPEG/PNG.
#include <QImage>
#include <algorithm>

#include "platform/base/limits.h"
#include "platform/graphics/dib_format.h"
#include "platform/metafile/metafile_player_device.h"

namespace metafile {
namespace {

constexpr std::uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_JPEG = 4, BI_PNG = 5,
                        BI_ALPHABITFIELDS = 6;
constexpr std::uint32_t DIB_PAL_COLORS = 1;

// The window system's 20 static colors, for palette-indexed tables without a selected palette.
constexpr std::uint8_t kStaticColors[20][3] = {
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
    {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
    {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};

// The header fields the player uses.
struct Header {
  std::int32_t width = 0, height = 0;  // height as stored (negative: top-down)
  std::uint16_t bpp = 0;
  std::uint32_t compression = BI_RGB;
  std::uint32_t colorsUsed = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  std::size_t tableOffset = 0;            // where the color table starts
  bool core = false;
};

// The alpha mask of alpha bit fields in a header of 52 bytes or more. The player takes it from the
// four bytes after the three color masks when the data holds them (offset 52, past the end of a 52-byte
// header) and, in a header of 56 bytes or more, from offset 56, skipping a record too short for it;
// the shared reader takes it from offset 52 of the headers that hold one, where the later header
// versions keep it. The player keeps its own reading so that such bitmaps draw as they always have;
// taking offset 52 would change only how one of them blends with its own alpha.
std::uint32_t AlphaMaskOfAlphaBitFields(std::span<const std::uint8_t> info, std::uint32_t headerSize) {
  RecordReader r(info);
  r.Seek(52);
  std::uint32_t mask = r.Remaining() >= 4 ? r.U32() : 0;
  if (headerSize >= 56) mask = r.U32();
  return mask;
}

Header ParseHeader(std::span<const std::uint8_t> info) {
  DibHeader d;
  Header h;
  try {
    h.tableOffset = ReadDibHeader(info, 0, kDibMetafileHeaders, d);
  } catch (const EInvalidGraphic&) {
    throw BadRecord{};  // the record holds no bitmap the player can read; it is skipped
  }
  h.width = static_cast<std::int32_t>(d.width);
  h.height = static_cast<std::int32_t>(d.height);
  h.bpp = d.bitCount;
  h.compression = d.compression;
  h.colorsUsed = d.colorsUsed;
  h.masks[0] = d.redMask;
  h.masks[1] = d.greenMask;
  h.masks[2] = d.blueMask;
  h.masks[3] = d.alphaMask;
  h.core = d.core;
  if (d.compression == BI_ALPHABITFIELDS && d.size >= 52)
    h.masks[3] = AlphaMaskOfAlphaBitFields(info, d.size);
  return h;
}

// One channel of bit-field pixels, scaled to 0..255 by truncation (DibChannel of the BMP reader rounds
// to nearest; the player's bitmaps keep the colors they have always had).
struct Field {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  std::uint8_t Get(std::uint32_t v) const {
    if (max == 0) return 0;
    return static_cast<std::uint8_t>(((v & mask) >> shift) * 255u / max);
  }
};

Field MakeField(std::uint32_t mask) {
  Field f;
  f.mask = mask;
  if (mask == 0) return f;
  while (!((mask >> f.shift) & 1)) ++f.shift;
  f.max = mask >> f.shift;
  // Only contiguous low bits give a meaningful scale; others are taken as they come.
  return f;
}

std::vector<QRgb> ReadColorTable(std::span<const std::uint8_t> info, const Header& h, std::uint32_t usage,
                                 const Palette& palette) {
  std::vector<QRgb> table;
  if (h.bpp > 8) return table;
  std::size_t count = h.colorsUsed != 0 && !h.core ? h.colorsUsed : (std::size_t{1} << h.bpp);
  count = std::min<std::size_t>(count, 256);
  RecordReader r(info);
  if (h.tableOffset > info.size()) throw BadRecord{};
  r.Seek(h.tableOffset);
  for (std::size_t i = 0; i < count; ++i) {
    if (usage == DIB_PAL_COLORS) {
      if (r.Remaining() < 2) break;
      const std::uint16_t index = r.U16();
      if (index < palette.entries.size()) {
        table.push_back(palette.entries[index].rgb());
      } else if (index < 20) {
        table.push_back(qRgb(kStaticColors[index][0], kStaticColors[index][1], kStaticColors[index][2]));
      } else {
        table.push_back(qRgb(0, 0, 0));
      }
    } else {
      const std::size_t entry = h.core ? 3 : 4;
      if (r.Remaining() < entry) break;
      const std::uint8_t b = r.U8(), g = r.U8(), red = r.U8();
      if (!h.core) r.U8();
      table.push_back(qRgb(red, g, b));
    }
  }
  // Indices beyond a short table show black, as the window system leaves them.
  while (table.size() < (std::size_t{1} << h.bpp)) table.push_back(qRgb(0, 0, 0));
  return table;
}

void DecodeRle(std::span<const std::uint8_t> bits, bool rle4, const std::vector<QRgb>& table, QImage& img,
               bool bottomUp) {
  const int w = img.width(), h = img.height();
  int x = 0, y = 0;  // y counts rows from the first stored row
  std::size_t i = 0;
  auto put = [&](int index) {
    if (x < w && y < h) {
      const int row = bottomUp ? h - 1 - y : y;
      reinterpret_cast<QRgb*>(img.scanLine(row))[x] = table[static_cast<std::size_t>(index) % table.size()];
    }
    ++x;
  };
  while (i + 1 < bits.size()) {
    const std::uint8_t a = bits[i], b = bits[i + 1];
    i += 2;
    if (a > 0) {
      for (int k = 0; k < a && x < w; ++k) put(rle4 ? ((k & 1) ? (b & 0x0F) : (b >> 4)) : b);
      continue;
    }
    if (b == 0) {  // end of line
      x = 0;
      if (++y >= h) return;
    } else if (b == 1) {  // end of bitmap
      return;
    } else if (b == 2) {  // delta
      if (i + 1 >= bits.size()) return;
      x += bits[i];
      y += bits[i + 1];
      i += 2;
      if (y >= h) return;
    } else {  // absolute run of b pixels, padded to 16 bits
      const std::size_t bytes = rle4 ? (b + 1u) / 2u : b;
      if (bytes > bits.size() - i) return;
      for (int k = 0; k < b; ++k) {
        const std::uint8_t v = bits[i + (rle4 ? k / 2 : k)];
        put(rle4 ? ((k & 1) ? (v & 0x0F) : (v >> 4)) : v);
      }
      i += (bytes + 1) & ~std::size_t{1};
    }
  }
}

}  // namespace

DibSize ReadDibSize(std::span<const std::uint8_t> info) {
  const Header h = ParseHeader(info);
  DibSize s;
  s.width = h.width;
  s.bottomUp = h.height >= 0;
  s.height = h.height == INT32_MIN ? 0 : (h.height < 0 ? -h.height : h.height);
  return s;
}

QRectF DibSourceRect(std::span<const std::uint8_t> info, const QRectF& source) {
  const DibSize size = ReadDibSize(info);
  if (!size.bottomUp) return source;
  return QRectF(source.x(), size.height - (source.y() + source.height()), source.width(), source.height());
}

QImage DecodeDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits, std::uint32_t usage,
                 const Palette& palette, std::uint64_t& pixelBudget, bool keepAlpha) {
  const Header h = ParseHeader(info);
  if (h.compression == BI_JPEG || h.compression == BI_PNG) {
    QImage img;
    if (!img.loadFromData(bits.data(), static_cast<int>(std::min<std::size_t>(bits.size(), INT32_MAX)),
                          h.compression == BI_PNG ? "PNG" : "JPEG"))
      throw BadRecord{};
    const std::uint64_t decoded =
        static_cast<std::uint64_t>(img.width()) * static_cast<std::uint64_t>(img.height());
    if (decoded > pixelBudget) throw BadRecord{};
    pixelBudget -= decoded;
    return img.convertToFormat(keepAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  }
  if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN) throw BadRecord{};
  const bool bottomUp = h.height > 0;
  const std::int32_t height = bottomUp ? h.height : -h.height;
  const std::int32_t width = h.width;
  CheckPixelAllocation(width, height, 32);
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > pixelBudget) throw BadRecord{};
  pixelBudget -= pixels;

  const std::vector<QRgb> table = ReadColorTable(info, h, usage, palette);
  if (h.compression == BI_RLE8 || h.compression == BI_RLE4) {
    if ((h.compression == BI_RLE8 && h.bpp != 8) || (h.compression == BI_RLE4 && h.bpp != 4))
      throw BadRecord{};
    // A run-length bitmap may claim a large area from a few bytes; allow at most 256 pixels per byte
    // of data beyond a 4-megapixel floor.
    if (pixels >
        std::max<std::uint64_t>(std::uint64_t{1} << 22, static_cast<std::uint64_t>(bits.size()) * 256))
      throw BadRecord{};
    QImage img(width, height, QImage::Format_RGB32);
    if (img.isNull()) throw BadRecord{};
    img.fill(table.empty() ? qRgb(0, 0, 0) : table[0]);
    DecodeRle(bits, h.compression == BI_RLE4, table, img, bottomUp);
    return img;
  }
  if (h.compression != BI_RGB && h.compression != BI_BITFIELDS && h.compression != BI_ALPHABITFIELDS)
    throw BadRecord{};
  const int bpp = h.bpp;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) throw BadRecord{};
  const std::size_t stride = DibRowBytes(width, bpp);
  if (bits.size() < DibRowsBytes(width, height, bpp)) throw BadRecord{};

  std::uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
  const bool fields = h.compression != BI_RGB;
  if (!fields || (masks[0] | masks[1] | masks[2]) == 0) {
    if (bpp == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    if (bpp == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = fields ? masks[3] : 0;
  }
  const bool alpha = keepAlpha && bpp == 32;
  // Blending takes the alpha from the bits that no color mask uses (the top byte).
  if (alpha && masks[3] == 0) masks[3] = ~(masks[0] | masks[1] | masks[2]) & 0xFF000000u;
  const Field fr = MakeField(masks[0]), fg = MakeField(masks[1]), fb = MakeField(masks[2]),
              fa = MakeField(masks[3]);

  // Bitmaps for blending hold premultiplied colors.
  QImage img(width, height, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  if (img.isNull()) throw BadRecord{};
  for (std::int32_t row = 0; row < height; ++row) {
    const std::uint8_t* src = bits.data() + static_cast<std::size_t>(row) * stride;
    QRgb* dst = reinterpret_cast<QRgb*>(img.scanLine(bottomUp ? height - 1 - row : row));
    for (std::int32_t x = 0; x < width; ++x) {
      switch (bpp) {
        case 1: dst[x] = table[(src[x >> 3] >> (7 - (x & 7))) & 1]; break;
        case 4: dst[x] = table[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F]; break;
        case 8: dst[x] = table[src[x]]; break;
        case 16: {
          const std::uint32_t v = src[2 * x] | (src[2 * x + 1] << 8);
          dst[x] = qRgb(fr.Get(v), fg.Get(v), fb.Get(v));
          break;
        }
        case 24: dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]); break;
        default: {
          const std::uint8_t* p = src + 4 * x;
          const std::uint32_t v =
              p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
          if (!alpha) {
            dst[x] = fields ? qRgb(fr.Get(v), fg.Get(v), fb.Get(v)) : qRgb(p[2], p[1], p[0]);
          } else {
            const int a = fa.mask ? fa.Get(v) : 255;
            const int red = fields ? fr.Get(v) : p[2], green = fields ? fg.Get(v) : p[1],
                      blue = fields ? fb.Get(v) : p[0];
            dst[x] = qRgba(std::min(red, a), std::min(green, a), std::min(blue, a), a);
          }
        }
      }
    }
  }
  return img;
}

}  // namespace metafile
