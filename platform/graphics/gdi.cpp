// Palettes, bitmaps, device contexts and block transfers of the platform's window-system layer.
#include "platform/graphics/gdi.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>

#include "platform/base/limits.h"

// ---- Palettes ----

namespace {

constexpr TPaletteEntry Entry(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return TPaletteEntry{r, g, b, 0};
}

// The 20 static colors: entries 0 to 9, then entries 10 to 19.
constexpr std::array<TPaletteEntry, 20> kStaticColors = {
    Entry(0, 0, 0),       Entry(128, 0, 0),     Entry(0, 128, 0),     Entry(128, 128, 0),
    Entry(0, 0, 128),     Entry(128, 0, 128),   Entry(0, 128, 128),   Entry(192, 192, 192),
    Entry(192, 220, 192), Entry(166, 202, 240), Entry(255, 251, 240), Entry(160, 160, 164),
    Entry(128, 128, 128), Entry(255, 0, 0),     Entry(0, 255, 0),     Entry(255, 255, 0),
    Entry(0, 0, 255),     Entry(255, 0, 255),   Entry(0, 255, 255),   Entry(255, 255, 255)};

std::vector<TPaletteEntry> HalftoneEntries() {
  std::vector<TPaletteEntry> e;
  e.reserve(256);
  e.insert(e.end(), kStaticColors.begin(), kStaticColors.begin() + 10);
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        e.push_back(Entry(static_cast<std::uint8_t>(51 * r), static_cast<std::uint8_t>(51 * g),
                          static_cast<std::uint8_t>(51 * b)));
  for (int i = 1; i <= 20; ++i) {
    const auto v = static_cast<std::uint8_t>(12 * i);
    e.push_back(Entry(v, v, v));
  }
  e.insert(e.end(), kStaticColors.begin() + 10, kStaticColors.end());
  return e;
}

// The 16 VGA colors: static entries 0 to 7 and 12 to 19 (black ... silver, gray ... white).
std::vector<TPaletteEntry> VgaEntries() {
  std::vector<TPaletteEntry> e(kStaticColors.begin(), kStaticColors.begin() + 8);
  e.insert(e.end(), kStaticColors.begin() + 12, kStaticColors.end());
  return e;
}

// Plain RGB of a color value: system colors resolved, flag bits above the 24 color bits dropped.
TColor PlainRGB(TColor color) { return ColorToRGB(color) & 0xFFFFFF; }

template <typename Entries, typename Getter>
std::uint32_t NearestIndex(const Entries& entries, TColor color, Getter rgbOf) {
  const int r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
  std::uint32_t best = 0;
  int bestDistance = std::numeric_limits<int>::max();
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const auto [er, eg, eb] = rgbOf(entries[i]);
    const int dr = er - r, dg = eg - g, db = eb - b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
      if (d == 0) break;
    }
  }
  return best;
}

}  // namespace

std::unique_ptr<GdiPalette> CreatePalette(const TPaletteEntry* entries, int count) {
  if (count < 0 || count > 65535 || (count > 0 && entries == nullptr)) return nullptr;
  return std::make_unique<GdiPalette>(std::vector<TPaletteEntry>(entries, entries + count));
}

std::unique_ptr<GdiPalette> CopyPalette(HPALETTE palette) {
  if (palette == nullptr) return nullptr;
  return std::make_unique<GdiPalette>(palette->Entries());
}

std::uint32_t GetPaletteEntries(HPALETTE palette, std::uint32_t start, std::uint32_t count,
                                TPaletteEntry* out) {
  if (palette == nullptr) return 0;
  const auto& e = palette->Entries();
  if (out == nullptr) return static_cast<std::uint32_t>(e.size());
  if (start >= e.size()) return 0;
  const std::uint32_t n = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(e.size()) - start);
  std::copy_n(e.begin() + start, n, out);
  return n;
}

std::uint32_t GetNearestPaletteIndex(HPALETTE palette, TColor color) {
  if (palette == nullptr || palette->Entries().empty()) return 0xFFFFFFFFu;  // no entry to match
  return NearestIndex(palette->Entries(), PlainRGB(color), [](const TPaletteEntry& p) {
    return std::array<int, 3>{p.peRed, p.peGreen, p.peBlue};
  });
}

HPALETTE GetStockDefaultPalette() {
  static const std::unique_ptr<GdiPalette> palette =
      std::make_unique<GdiPalette>(std::vector<TPaletteEntry>(kStaticColors.begin(), kStaticColors.end()));
  return palette.get();
}

HPALETTE GetStockHalftonePalette() {
  static const std::unique_ptr<GdiPalette> palette = CreateHalftonePalette();
  return palette.get();
}

std::unique_ptr<GdiPalette> CreateHalftonePalette() {
  return std::make_unique<GdiPalette>(HalftoneEntries());
}

HPALETTE GetStockVgaPalette() {
  static const std::unique_ptr<GdiPalette> palette = std::make_unique<GdiPalette>(VgaEntries());
  return palette.get();
}

// ---- Bitmaps ----

namespace {

std::vector<TRGBQuad> TableFromPalette(HPALETTE palette) {
  std::vector<TRGBQuad> table;
  for (const auto& e : palette->Entries()) table.push_back(TRGBQuad{e.peBlue, e.peGreen, e.peRed, 0});
  return table;
}

// Scales a channel value of maxValue levels to 0..255 and back, rounding to nearest; the pair keeps
// every value the channel can hold.
std::uint32_t ExpandChannel(std::uint32_t value, std::uint32_t maxValue) {
  if (maxValue == 0) return 0;
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(value) * 255 + maxValue / 2) / maxValue);
}
std::uint32_t ReduceChannel(std::uint32_t value8, std::uint32_t maxValue) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(value8) * maxValue + 127) / 255);
}

struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  explicit Channel(std::uint32_t m) : mask(m), shift(m ? std::countr_zero(m) : 0), max(m ? m >> shift : 0) {}
  std::uint32_t Get(std::uint32_t raw) const { return ExpandChannel((raw & mask) >> shift, max); }
  std::uint32_t Put(std::uint32_t value8) const { return (ReduceChannel(value8, max) << shift) & mask; }
};

inline std::uint32_t ReadRaw(const std::uint8_t* row, std::int32_t x, std::uint16_t bpp) {
  switch (bpp) {
    case 1:
      return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 2:
      return (row[x >> 2] >> (6 - 2 * (x & 3))) & 3u;
    case 4:
      return (x & 1) ? row[x >> 1] & 0x0Fu : row[x >> 1] >> 4;
    case 8:
      return row[x];
    case 16:
      return static_cast<std::uint32_t>(row[2 * x] | (row[2 * x + 1] << 8));
    case 24: {
      const std::uint8_t* p = row + 3 * x;
      return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
    }
    default: {
      std::uint32_t v;
      std::memcpy(&v, row + 4 * static_cast<std::size_t>(x), 4);
      return v;
    }
  }
}

inline void WriteRaw(std::uint8_t* row, std::int32_t x, std::uint16_t bpp, std::uint32_t v) {
  switch (bpp) {
    case 1: {
      const auto bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
      row[x >> 3] = static_cast<std::uint8_t>((v & 1) ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit));
      break;
    }
    case 2: {
      const int s = 6 - 2 * (x & 3);
      row[x >> 2] = static_cast<std::uint8_t>((row[x >> 2] & ~(3 << s)) | ((v & 3) << s));
      break;
    }
    case 4:
      if (x & 1)
        row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & 0xF0) | (v & 0x0F));
      else
        row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & 0x0F) | ((v & 0x0F) << 4));
      break;
    case 8:
      row[x] = static_cast<std::uint8_t>(v);
      break;
    case 16:
      row[2 * x] = static_cast<std::uint8_t>(v);
      row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      break;
    case 24: {
      std::uint8_t* p = row + 3 * x;
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      p[2] = static_cast<std::uint8_t>(v >> 16);
      break;
    }
    default:
      std::memcpy(row + 4 * static_cast<std::size_t>(x), &v, 4);
      break;
  }
}

std::uint32_t RawMask(std::uint16_t bpp) { return bpp >= 32 ? 0xFFFFFFFFu : (1u << bpp) - 1; }

bool IsIndexed(std::uint16_t bpp) { return bpp <= 8; }

}  // namespace

GdiBitmap::GdiBitmap(std::int32_t width, std::int32_t height, std::uint16_t bitsPerPixel,
                     bool deviceIndependent)
    : width_(width), height_(height), bpp_(bitsPerPixel), dib_(deviceIndependent), rowBytes_(0) {
  switch (bitsPerPixel) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      throw EInvalidGraphic(msg::InvalidPixelFormat);
  }
  CheckPixelAllocation(width, height, bitsPerPixel);
  rowBytes_ = static_cast<std::uint32_t>((static_cast<std::size_t>(width) * bitsPerPixel + 31) / 32 * 4);
  bits_.assign(CheckedMul(rowBytes_, static_cast<std::size_t>(height)), 0);
}

void GdiBitmap::EffectiveMasks(std::uint32_t& red, std::uint32_t& green, std::uint32_t& blue) const {
  if (RedMask == 0 && GreenMask == 0 && BlueMask == 0) {
    if (bpp_ == 16) {
      red = 0x7C00, green = 0x03E0, blue = 0x001F;
    } else {
      red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF;
    }
    return;
  }
  red = RedMask, green = GreenMask, blue = BlueMask;
}

TColor GdiBitmap::RawToColor(std::uint32_t raw) const {
  if (IsMonochrome()) return raw ? clWhite : clBlack;
  if (IsIndexed(bpp_)) {
    if (raw >= colors_.size()) return clBlack;  // index beyond the color table
    const TRGBQuad& q = colors_[raw];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
  }
  if (bpp_ == 24 || (bpp_ == 32 && RedMask == 0 && GreenMask == 0 && BlueMask == 0))
    return RGB(static_cast<std::uint8_t>(raw >> 16), static_cast<std::uint8_t>(raw >> 8),
               static_cast<std::uint8_t>(raw));
  std::uint32_t rm, gm, bm;
  EffectiveMasks(rm, gm, bm);
  return RGB(static_cast<std::uint8_t>(Channel(rm).Get(raw)), static_cast<std::uint8_t>(Channel(gm).Get(raw)),
             static_cast<std::uint8_t>(Channel(bm).Get(raw)));
}

std::uint32_t GdiBitmap::ColorToRaw(TColor color) const {
  color = PlainRGB(color);
  if (IsMonochrome()) {
    // Nearest of black and white.
    const int lum = GetRValue(color) * GetRValue(color) + GetGValue(color) * GetGValue(color) +
                    GetBValue(color) * GetBValue(color);
    const int toWhite = (255 - GetRValue(color)) * (255 - GetRValue(color)) +
                        (255 - GetGValue(color)) * (255 - GetGValue(color)) +
                        (255 - GetBValue(color)) * (255 - GetBValue(color));
    return toWhite < lum ? 1u : 0u;
  }
  if (IsIndexed(bpp_)) {
    if (colors_.empty()) return 0;
    const std::size_t limit = std::min<std::size_t>(colors_.size(), std::size_t{1} << bpp_);
    return NearestIndex(std::span<const TRGBQuad>(colors_.data(), limit), color, [](const TRGBQuad& q) {
      return std::array<int, 3>{q.rgbRed, q.rgbGreen, q.rgbBlue};
    });
  }
  if (bpp_ == 24 || (bpp_ == 32 && RedMask == 0 && GreenMask == 0 && BlueMask == 0))
    return static_cast<std::uint32_t>(GetBValue(color) | (GetGValue(color) << 8) | (GetRValue(color) << 16));
  std::uint32_t rm, gm, bm;
  EffectiveMasks(rm, gm, bm);
  return Channel(rm).Put(GetRValue(color)) | Channel(gm).Put(GetGValue(color)) |
         Channel(bm).Put(GetBValue(color));
}

TColor GdiBitmap::GetPixel(std::int32_t x, std::int32_t y) const { return RawToColor(GetRaw(x, y)); }

void GdiBitmap::SetPixel(std::int32_t x, std::int32_t y, TColor color) { SetRaw(x, y, ColorToRaw(color)); }

std::uint32_t GdiBitmap::GetRaw(std::int32_t x, std::int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return ReadRaw(Row(y), x, bpp_);
}

void GdiBitmap::SetRaw(std::int32_t x, std::int32_t y, std::uint32_t value) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  WriteRaw(Row(y), x, bpp_, value);
}

namespace {

// Makes a device-dependent bitmap in the screen's format: indexed screens get the halftone (8 bits)
// or VGA (4 bits) colors as the device's color table, 16-bit screens 5-6-5.
std::unique_ptr<GdiBitmap> MakeScreenBitmap(std::int32_t width, std::int32_t height) {
  int bpp = Screen::BitsPerPixel() * Screen::Planes();
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) bpp = 32;
  auto bitmap = std::make_unique<GdiBitmap>(width, height, static_cast<std::uint16_t>(bpp), false);
  if (bpp == 8) bitmap->ColorTable() = TableFromPalette(GetStockHalftonePalette());
  if (bpp == 4) bitmap->ColorTable() = TableFromPalette(GetStockVgaPalette());
  if (bpp == 16) {
    bitmap->RedMask = 0xF800;
    bitmap->GreenMask = 0x07E0;
    bitmap->BlueMask = 0x001F;
  }
  return bitmap;
}

std::unique_ptr<GdiBitmap> MakeMonochrome(std::int32_t width, std::int32_t height) {
  auto bitmap = std::make_unique<GdiBitmap>(width, height, 1, false);
  bitmap->ColorTable() = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
  return bitmap;
}

HBITMAP StockMonoBitmap() {
  static const std::unique_ptr<GdiBitmap> bitmap = MakeMonochrome(1, 1);
  return bitmap.get();
}

}  // namespace

std::unique_ptr<GdiBitmap> CreateDIBitmap(std::int32_t width, std::int32_t height,
                                          std::uint16_t bitsPerPixel) {
  if (width < 0 || height < 0) return nullptr;
  return std::make_unique<GdiBitmap>(width, height, bitsPerPixel, true);
}

std::unique_ptr<GdiBitmap> CreateBitmap(std::int32_t width, std::int32_t height, std::uint16_t planes,
                                        std::uint16_t bitsPerPixel) {
  return CreateBitmap(width, height, planes, bitsPerPixel, nullptr);
}

std::unique_ptr<GdiBitmap> CreateBitmap(std::int32_t width, std::int32_t height, std::uint16_t planes,
                                        std::uint16_t bitsPerPixel, const void* bits) {
  if (width < 0 || height < 0 || planes == 0) return nullptr;
  const int depth = planes * bitsPerPixel;
  auto bitmap = depth == 1 ? MakeMonochrome(width, height) : MakeScreenBitmap(width, height);
  if (bits != nullptr && depth == bitmap->BitsPerPixel()) {
    const std::size_t srcRow = (static_cast<std::size_t>(width) * depth + 15) / 16 * 2;
    const std::size_t n = std::min<std::size_t>(srcRow, bitmap->RowBytes());
    const auto* src = static_cast<const std::uint8_t*>(bits);
    for (std::int32_t y = 0; y < height; ++y) std::memcpy(bitmap->Row(y), src + y * srcRow, n);
  }
  return bitmap;
}

std::unique_ptr<GdiBitmap> CreateCompatibleBitmap(GdiDC* dc, std::int32_t width, std::int32_t height) {
  if (width < 0 || height < 0) return nullptr;
  if (dc != nullptr && dc->IsMemory() && dc->SelectedBitmap() != nullptr) {
    const GdiBitmap& model = *dc->SelectedBitmap();
    if (model.IsMonochrome()) return MakeMonochrome(width, height);
    if (model.IsDeviceIndependent()) {
      auto bitmap = std::make_unique<GdiBitmap>(width, height, model.BitsPerPixel(), true);
      bitmap->ColorTable() = model.ColorTable();
      bitmap->RedMask = model.RedMask;
      bitmap->GreenMask = model.GreenMask;
      bitmap->BlueMask = model.BlueMask;
      return bitmap;
    }
  }
  return MakeScreenBitmap(width, height);
}

// ---- Device contexts ----

GdiDC::GdiDC(bool memory)
    : memory_(memory), bitmap_(memory ? StockMonoBitmap() : nullptr), palette_(GetStockDefaultPalette()) {}

HDC GetScreenDC() {
  static const std::unique_ptr<GdiDC> dc = std::make_unique<GdiDC>(false);
  return dc.get();
}

std::unique_ptr<GdiDC> CreateCompatibleDC(HDC) { return std::make_unique<GdiDC>(true); }

HBITMAP SelectObject(HDC dc, HBITMAP bitmap) {
  if (dc == nullptr || bitmap == nullptr || !dc->IsMemory()) return nullptr;
  HBITMAP old = dc->bitmap_;
  dc->bitmap_ = bitmap;
  return old;
}

HPALETTE SelectPalette(HDC dc, HPALETTE palette, bool) {
  if (dc == nullptr || palette == nullptr) return nullptr;
  HPALETTE old = dc->palette_;
  dc->palette_ = palette;
  return old;
}

std::uint32_t RealizePalette(HDC dc) {
  if (dc == nullptr || dc->SelectedPalette() == nullptr) return 0;
  return static_cast<std::uint32_t>(std::min<std::size_t>(dc->SelectedPalette()->Entries().size(), 256));
}

TColor SetTextColor(HDC dc, TColor color) {
  if (dc == nullptr) return clNone;
  const TColor old = dc->TextColor;
  dc->TextColor = color;
  return old;
}

TColor SetBkColor(HDC dc, TColor color) {
  if (dc == nullptr) return clNone;
  const TColor old = dc->BkColor;
  dc->BkColor = color;
  return old;
}

std::uint32_t GetObjectType(const GdiObject* object) { return object ? object->ObjectType() : 0; }

// Every drawing call completes before it returns, so there is never anything pending.
void GdiFlush() {}

int GetDeviceCaps(HDC, int index) {
  const int bpp = Screen::BitsPerPixel();
  const bool palette = bpp * Screen::Planes() <= 8;
  constexpr int kBitBlt = 0x0001, kStretchBlt = 0x0800, kDibToDev = 0x0200;
  switch (index) {
    case BITSPIXEL:
      return bpp;
    case PLANES:
      return Screen::Planes();
    case NUMCOLORS:
      return palette ? 20 : -1;
    case RASTERCAPS:
      return kBitBlt | kStretchBlt | kDibToDev | (palette ? RC_PALETTE : 0);
    case SIZEPALETTE:
      return palette ? 1 << (bpp * Screen::Planes()) : 0;
    default:
      return 0;
  }
}

// ---- The screen ----

namespace {
std::atomic<int> screenBitsPerPixel{32};
std::atomic<int> screenPlanes{1};
}  // namespace

namespace Screen {
int BitsPerPixel() { return screenBitsPerPixel.load(std::memory_order_relaxed); }
int Planes() { return screenPlanes.load(std::memory_order_relaxed); }
void SetFormat(int bitsPerPixel, int planes) {
  screenBitsPerPixel.store(bitsPerPixel, std::memory_order_relaxed);
  screenPlanes.store(planes < 1 ? 1 : planes, std::memory_order_relaxed);
}
}  // namespace Screen

// ---- Raster operations and transfers ----

namespace {

// The ternary operation code (bits 16..23 of a raster operation): bit (P*4 + S*2 + D) holds the result
// for pattern bit P, source bit S and destination bit D. There is no brush here: the pattern is 0.
inline std::uint32_t ApplyRop(std::uint8_t rop, std::uint32_t s, std::uint32_t d) {
  switch (rop) {
    case 0xCC:
      return s;
    case 0x88:
      return s & d;
    case 0xEE:
      return s | d;
    case 0x66:
      return s ^ d;
    case 0x33:
      return ~s;
    case 0x00:
      return 0;
    case 0xFF:
      return ~0u;
    case 0x55:
      return ~d;
    case 0xAA:
      return d;
    case 0x11:
      return ~(s | d);
    case 0x44:
      return s & ~d;
    case 0xBB:
      return ~s | d;
    default: {
      std::uint32_t r = 0;
      for (int i = 0; i < 4; ++i)  // pattern bit 0: minterms 0..3
        if (rop & (1 << i)) r |= ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
      return r;
    }
  }
}

bool RopUsesSource(std::uint8_t rop) { return ((rop >> 2) & 0x33) != (rop & 0x33); }

// Maps raw source pixels to raw destination pixels for one transfer, following the color rules of
// gdi.h (monochrome conversions through the contexts' text and background colors).
class PixelMapper {
 public:
  PixelMapper(const GdiBitmap& src, const GdiDC& srcDc, const GdiBitmap& dst, const GdiDC& dstDc)
      : src_(src), dst_(dst) {
    if (src.IsMonochrome() && dst.IsMonochrome()) {
      kind_ = Kind::kIdentity;
    } else if (dst.IsMonochrome()) {
      // Pixels of the source's background color become 1, all others 0.
      const TColor bk = src.RawToColor(src.ColorToRaw(srcDc.BkColor));
      if (IsIndexed(src.BitsPerPixel())) {
        BuildLut([&](std::uint32_t i) { return src.RawToColor(i) == bk ? 1u : 0u; });
      } else {
        kind_ = Kind::kToMono;
        bk_ = bk;
      }
    } else if (src.IsMonochrome()) {
      const std::uint32_t zero = dst.ColorToRaw(dstDc.TextColor), one = dst.ColorToRaw(dstDc.BkColor);
      lut_ = {zero, one};
      kind_ = Kind::kLut;
    } else if (SameFormat(src, dst)) {
      kind_ = Kind::kIdentity;
    } else if (IsIndexed(src.BitsPerPixel())) {
      if (IsPlainTrueColor(dst)) {
        // The color table's entries are the destination's raw values already (blue, green, red);
        // indices beyond the table read black.
        const std::vector<TRGBQuad>& table = src.ColorTable();
        lut_.assign(std::size_t{1} << src.BitsPerPixel(), 0);
        const std::size_t n = std::min(table.size(), lut_.size());
        for (std::size_t i = 0; i < n; ++i)
          lut_[i] = table[i].rgbBlue | (table[i].rgbGreen << 8) | (static_cast<std::uint32_t>(table[i].rgbRed) << 16);
        kind_ = Kind::kLut;
      } else {
        BuildLut([&](std::uint32_t i) { return dst.ColorToRaw(src.RawToColor(i)); });
      }
    } else {
      kind_ = IsIndexed(dst.BitsPerPixel()) ? Kind::kColorCached : Kind::kColor;
      if (kind_ == Kind::kColorCached) cache_ = std::make_unique<std::array<CacheEntry, 4096>>();
    }
  }

  static bool SameFormat(const GdiBitmap& a, const GdiBitmap& b) {
    if (a.BitsPerPixel() != b.BitsPerPixel() || a.IsMonochrome() != b.IsMonochrome()) return false;
    if (IsIndexed(a.BitsPerPixel())) return a.ColorTable() == b.ColorTable();
    std::uint32_t ar, ag, ab, br, bg, bb;
    a.EffectiveMasks(ar, ag, ab);
    b.EffectiveMasks(br, bg, bb);
    return ar == br && ag == bg && ab == bb;
  }

  // 24 or 32 bits per pixel with the default channel layout (blue in the low byte).
  static bool IsPlainTrueColor(const GdiBitmap& b) {
    if (b.BitsPerPixel() != 24 && b.BitsPerPixel() != 32) return false;
    std::uint32_t r, g, bl;
    b.EffectiveMasks(r, g, bl);
    return r == 0xFF0000 && g == 0x00FF00 && bl == 0x0000FF;
  }

  bool IsIdentity() const { return kind_ == Kind::kIdentity; }
  bool IsLut() const { return kind_ == Kind::kLut; }
  const std::vector<std::uint32_t>& Lut() const { return lut_; }

  std::uint32_t Map(std::uint32_t raw) {
    switch (kind_) {
      case Kind::kIdentity:
        return raw;
      case Kind::kLut:
        return raw < lut_.size() ? lut_[raw] : lut_[0];
      case Kind::kToMono:
        return src_.RawToColor(raw) == bk_ ? 1u : 0u;
      case Kind::kColor:
        return dst_.ColorToRaw(src_.RawToColor(raw));
      case Kind::kColorCached: {
        const TColor c = src_.RawToColor(raw);
        CacheEntry& e = (*cache_)[(static_cast<std::uint32_t>(c) * 2654435761u) >> 20];
        if (!e.valid || e.color != c) e = CacheEntry{true, c, dst_.ColorToRaw(c)};
        return e.raw;
      }
    }
    return raw;
  }

 private:
  enum class Kind { kIdentity, kLut, kToMono, kColor, kColorCached };
  struct CacheEntry {
    bool valid = false;
    TColor color = 0;
    std::uint32_t raw = 0;
  };

  template <typename F>
  void BuildLut(F f) {
    const std::uint32_t n = 1u << src_.BitsPerPixel();
    lut_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) lut_[i] = f(i);
    kind_ = Kind::kLut;
  }

  const GdiBitmap& src_;
  const GdiBitmap& dst_;
  Kind kind_ = Kind::kColor;
  TColor bk_ = 0;
  std::vector<std::uint32_t> lut_;
  std::unique_ptr<std::array<CacheEntry, 4096>> cache_;  // made for kColorCached only
};

// One span of a transfer along an axis: destination start and length after clipping, and for every
// destination position the source position (or -1 where the source lies outside its bitmap).
struct Axis {
  std::int32_t start = 0;
  std::vector<std::int32_t> source;
};

// Nearest-neighbour sampling: destination pixel i of n takes source pixel floor((2i + 1) * sn / 2n), the
// source pixel under its center; mirrored when exactly one of the two sizes is negative.
bool MakeAxis(std::int32_t d, std::int32_t n, std::int32_t s, std::int32_t sn, std::int32_t dstFirst,
              std::int32_t dstLimit, std::int32_t srcLimit, Axis& axis) {
  bool flip = false;
  std::int64_t d64 = d, n64 = n, s64 = s, sn64 = sn;
  if (n64 < 0) {
    d64 += n64;
    n64 = -n64;
    flip = !flip;
  }
  if (sn64 < 0) {
    s64 += sn64;
    sn64 = -sn64;
    flip = !flip;
  }
  if (n64 == 0 || sn64 == 0) return false;
  const std::int64_t lo = std::max<std::int64_t>(d64, dstFirst),
                     hi = std::min<std::int64_t>(d64 + n64, dstLimit);
  if (lo >= hi) return false;
  axis.start = static_cast<std::int32_t>(lo);
  axis.source.resize(static_cast<std::size_t>(hi - lo));
  for (std::int64_t p = lo; p < hi; ++p) {
    std::int64_t i = p - d64;
    if (flip) i = n64 - 1 - i;
    const std::int64_t sp = s64 + (n64 == sn64 ? i : (2 * i + 1) * sn64 / (2 * n64));
    axis.source[static_cast<std::size_t>(p - lo)] =
        (sp < 0 || sp >= srcLimit) ? -1 : static_cast<std::int32_t>(sp);
  }
  return true;
}

// The part of the selected bitmap that drawing may change: all of it, or its intersection with the clip
// rectangle of the context.
TRect DrawableArea(const GdiDC& dc) {
  const GdiBitmap& b = *dc.SelectedBitmap();
  TRect r{0, 0, b.Width(), b.Height()};
  if (dc.HasClipRect) {
    r.left = std::max(r.left, dc.ClipRect.left);
    r.top = std::max(r.top, dc.ClipRect.top);
    r.right = std::min(r.right, dc.ClipRect.right);
    r.bottom = std::min(r.bottom, dc.ClipRect.bottom);
  }
  return r;
}

struct MaskRef {
  const GdiBitmap* bitmap = nullptr;
  std::int32_t x = 0, y = 0;  // mask position of the destination rectangle's origin (before clipping)
  std::int32_t originX = 0, originY = 0;  // the destination rectangle's origin
};

// Stores count table values, one per source index, Bytes bytes each (little-endian: blue, green, red
// and for 4 bytes the unused fourth).
template <std::size_t Bytes>
void StoreLutRow(std::uint8_t* d, const std::uint8_t* s, std::size_t count, const std::uint32_t* lut) {
  for (std::size_t i = 0; i < count; ++i, d += Bytes) std::memcpy(d, &lut[s[i]], Bytes);
}

// The same where the mask row's bit (from mask column maskLeft on) is 0; whole mask bytes of 0xFF (all
// kept) and of 0 (all copied) go without a test per pixel.
template <std::size_t Bytes>
void StoreMaskedLutRow(std::uint8_t* d, const std::uint8_t* s, std::size_t count, const std::uint32_t* lut,
                       const std::uint8_t* mrow, std::int32_t maskLeft) {
  std::size_t i = 0;
  while (i < count) {
    const std::int32_t mx = maskLeft + static_cast<std::int32_t>(i);
    if ((mx & 7) == 0 && i + 8 <= count) {
      const std::uint8_t bits = mrow[mx >> 3];
      if (bits == 0) {
        StoreLutRow<Bytes>(d, s + i, 8, lut);
      } else if (bits != 0xFF) {
        for (std::size_t k = 0; k < 8; ++k)
          if (!((bits >> (7 - k)) & 1u)) std::memcpy(d + k * Bytes, &lut[s[i + k]], Bytes);
      }
      i += 8;
      d += 8 * Bytes;
      continue;
    }
    if (!((mrow[mx >> 3] >> (7 - (mx & 7))) & 1u)) std::memcpy(d, &lut[s[i]], Bytes);
    ++i;
    d += Bytes;
  }
}

bool Transfer(HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, HDC src,
              std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh, std::uint8_t foreRop,
              std::uint8_t backRop, const MaskRef& mask) {
  if (dst == nullptr || dst->SelectedBitmap() == nullptr) return false;
  GdiBitmap& target = *dst->SelectedBitmap();
  const bool usesSource = RopUsesSource(foreRop) || RopUsesSource(backRop);
  const GdiBitmap* source = nullptr;
  std::unique_ptr<GdiBitmap> sourceCopy;
  if (usesSource) {
    if (src == nullptr || src->SelectedBitmap() == nullptr) return false;
    source = src->SelectedBitmap();
  }
  Axis ax, ay;
  const std::int32_t srcW = source ? source->Width() : std::numeric_limits<std::int32_t>::max();
  const std::int32_t srcH = source ? source->Height() : std::numeric_limits<std::int32_t>::max();
  if (!usesSource) sx = x, sy = y, sw = w, sh = h;
  const TRect bounds = DrawableArea(*dst);
  if (!MakeAxis(x, w, sx, sw, bounds.left, bounds.right, srcW, ax) ||
      !MakeAxis(y, h, sy, sh, bounds.top, bounds.bottom, srcH, ay))
    return true;  // nothing visible: done
  const std::int32_t maskLeft = mask.x + (ax.start - mask.originX),
                     maskTop = mask.y + (ay.start - mask.originY);
  if (mask.bitmap != nullptr) {
    if (maskLeft < 0 || maskTop < 0 ||
        maskLeft + static_cast<std::int64_t>(ax.source.size()) > mask.bitmap->Width() ||
        maskTop + static_cast<std::int64_t>(ay.source.size()) > mask.bitmap->Height())
      return false;  // the mask must cover the whole transfer
  }

  // A transfer within one bitmap reads from a copy so that overlapping rectangles behave.
  if (source == &target) {
    sourceCopy = std::make_unique<GdiBitmap>(source->Width(), source->Height(), source->BitsPerPixel(),
                                             source->IsDeviceIndependent());
    sourceCopy->Bits() = source->Bits();
    sourceCopy->ColorTable() = source->ColorTable();
    sourceCopy->RedMask = source->RedMask;
    sourceCopy->GreenMask = source->GreenMask;
    sourceCopy->BlueMask = source->BlueMask;
    source = sourceCopy.get();
  }

  const std::uint16_t dbpp = target.BitsPerPixel();
  const std::uint32_t valueMask = RawMask(dbpp);
  const std::size_t cols = ax.source.size();

  if (!usesSource) {
    for (std::size_t j = 0; j < ay.source.size(); ++j) {
      std::uint8_t* row = target.Row(ay.start + static_cast<std::int32_t>(j));
      for (std::size_t i = 0; i < cols; ++i) {
        const std::int32_t dx = ax.start + static_cast<std::int32_t>(i);
        std::uint8_t rop = foreRop;
        if (mask.bitmap && !mask.bitmap->GetRaw(maskLeft + static_cast<std::int32_t>(i),
                                                maskTop + static_cast<std::int32_t>(j)))
          rop = backRop;
        WriteRaw(row, dx, dbpp, ApplyRop(rop, 0, ReadRaw(row, dx, dbpp)) & valueMask);
      }
    }
    return true;
  }

  PixelMapper mapper(*source, *src, target, *dst);
  const std::uint16_t sbpp = source->BitsPerPixel();
  const bool unscaledX = std::abs(static_cast<std::int64_t>(w)) == std::abs(static_cast<std::int64_t>(sw)) &&
                         (w < 0) == (sw < 0);
  const bool contiguous = unscaledX && ax.source.front() >= 0 && ax.source.back() >= 0;

  // Fast path: same format, plain copy, whole bytes per pixel: copy row segments.
  if (mask.bitmap == nullptr && foreRop == 0xCC && mapper.IsIdentity() && dbpp >= 8 && contiguous) {
    const std::size_t bytes = cols * (dbpp / 8);
    for (std::size_t j = 0; j < ay.source.size(); ++j) {
      const std::int32_t syy = ay.source[j];
      if (syy < 0) continue;
      std::memcpy(target.Row(ay.start + static_cast<std::int32_t>(j)) +
                      static_cast<std::size_t>(ax.start) * (dbpp / 8),
                  source->Row(syy) + static_cast<std::size_t>(ax.source.front()) * (sbpp / 8), bytes);
    }
    return true;
  }
  // Fast paths of plain copies onto 24 and 32 bits, scaled or not (frames of animations, pictures drawn
  // into windows): one destination value per source pixel, written without the general pixel codec.
  if (mask.bitmap == nullptr && foreRop == 0xCC && (dbpp == 24 || dbpp == 32)) {
    std::uint32_t r, g, b;
    target.EffectiveMasks(r, g, b);
    const bool plainTarget = r == 0xFF0000 && g == 0x00FF00 && b == 0x0000FF;
    const bool lut8 = mapper.IsLut() && sbpp == 8;
    const bool same = mapper.IsIdentity() && sbpp == dbpp;
    bool plainSource = false;
    if (!lut8 && !same && plainTarget && (sbpp == 24 || sbpp == 32) && !source->IsMonochrome()) {
      source->EffectiveMasks(r, g, b);
      plainSource = r == 0xFF0000 && g == 0x00FF00 && b == 0x0000FF;
    }
    if (lut8 && contiguous) {
      // Unscaled 8-bit rows: one table value per pixel, stored with a size the compiler knows.
      const auto& lut = mapper.Lut();
      for (std::size_t j = 0; j < ay.source.size(); ++j) {
        const std::int32_t syy = ay.source[j];
        if (syy < 0) continue;
        const std::uint8_t* s = source->Row(syy) + ax.source.front();
        std::uint8_t* d = target.Row(ay.start + static_cast<std::int32_t>(j)) + static_cast<std::size_t>(ax.start) * (dbpp / 8);
        if (dbpp == 32)
          StoreLutRow<4>(d, s, cols, lut.data());
        else
          StoreLutRow<3>(d, s, cols, lut.data());
      }
      return true;
    }
    if (lut8 || same || plainSource) {
      const auto& lut = mapper.Lut();
      const std::size_t dstep = dbpp / 8, sstep = sbpp / 8;
      for (std::size_t j = 0; j < ay.source.size(); ++j) {
        const std::int32_t syy = ay.source[j];
        if (syy < 0) continue;
        const std::uint8_t* srow = source->Row(syy);
        std::uint8_t* d =
            target.Row(ay.start + static_cast<std::int32_t>(j)) + static_cast<std::size_t>(ax.start) * dstep;
        for (std::size_t i = 0; i < cols; ++i, d += dstep) {
          const std::int32_t sxx = ax.source[i];
          if (sxx < 0) continue;
          if (lut8) {
            std::memcpy(d, &lut[srow[sxx]], dstep);  // little-endian: the low bytes are B, G, R
          } else {
            std::memcpy(d, srow + static_cast<std::size_t>(sxx) * sstep, std::min(sstep, dstep));
            if (dstep == 4 && sstep == 3) d[3] = 0;
          }
        }
      }
      return true;
    }
  }

  // Fast path of a masked copy (destination kept where the mask is 1, source copied where it is 0) from
  // 8 bits onto plain 24 or 32 bits: transparent pictures drawn at their size.
  if (mask.bitmap != nullptr && foreRop == 0xAA && backRop == 0xCC && mapper.IsLut() && sbpp == 8 &&
      PixelMapper::IsPlainTrueColor(target)) {
    const auto& lut = mapper.Lut();
    const std::size_t dstep = dbpp / 8;
    for (std::size_t j = 0; j < ay.source.size(); ++j) {
      const std::int32_t syy = ay.source[j];
      if (syy < 0) continue;
      const std::uint8_t* srow = source->Row(syy);
      const std::uint8_t* mrow = mask.bitmap->Row(maskTop + static_cast<std::int32_t>(j));
      std::uint8_t* d =
          target.Row(ay.start + static_cast<std::int32_t>(j)) + static_cast<std::size_t>(ax.start) * dstep;
      if (contiguous) {
        if (dbpp == 32)
          StoreMaskedLutRow<4>(d, srow + ax.source.front(), cols, lut.data(), mrow, maskLeft);
        else
          StoreMaskedLutRow<3>(d, srow + ax.source.front(), cols, lut.data(), mrow, maskLeft);
        continue;
      }
      for (std::size_t i = 0; i < cols; ++i, d += dstep) {
        const std::int32_t sxx = ax.source[i];
        const std::int32_t mx = maskLeft + static_cast<std::int32_t>(i);
        if (sxx < 0 || ((mrow[mx >> 3] >> (7 - (mx & 7))) & 1u)) continue;
        std::memcpy(d, &lut[srow[sxx]], dstep);  // little-endian: the low bytes are B, G, R
      }
    }
    return true;
  }

  for (std::size_t j = 0; j < ay.source.size(); ++j) {
    const std::int32_t syy = ay.source[j];
    if (syy < 0) continue;
    const std::uint8_t* srow = source->Row(syy);
    std::uint8_t* row = target.Row(ay.start + static_cast<std::int32_t>(j));
    const std::uint8_t* mrow =
        mask.bitmap ? mask.bitmap->Row(maskTop + static_cast<std::int32_t>(j)) : nullptr;
    for (std::size_t i = 0; i < cols; ++i) {
      const std::int32_t sxx = ax.source[i];
      if (sxx < 0) continue;
      const std::int32_t dx = ax.start + static_cast<std::int32_t>(i);
      std::uint8_t rop = foreRop;
      if (mrow && !ReadRaw(mrow, maskLeft + static_cast<std::int32_t>(i), 1)) rop = backRop;
      if (rop == 0xAA) continue;  // destination unchanged
      const std::uint32_t s = mapper.Map(ReadRaw(srow, sxx, sbpp));
      const std::uint32_t v = rop == 0xCC ? s : ApplyRop(rop, s, ReadRaw(row, dx, dbpp));
      WriteRaw(row, dx, dbpp, v & valueMask);
    }
  }
  return true;
}

std::uint8_t RopCode(std::uint32_t rop) { return static_cast<std::uint8_t>((rop >> 16) & 0xFF); }

}  // namespace

bool BitBlt(HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, HDC src, std::int32_t sx,
            std::int32_t sy, std::uint32_t rop) {
  if (w < 0 || h < 0) return false;
  return Transfer(dst, x, y, w, h, src, sx, sy, w, h, RopCode(rop), RopCode(rop), MaskRef{});
}

bool StretchBlt(HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, HDC src,
                std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh, std::uint32_t rop) {
  return Transfer(dst, x, y, w, h, src, sx, sy, sw, sh, RopCode(rop), RopCode(rop), MaskRef{});
}

bool MaskBlt(HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, HDC src,
             std::int32_t sx, std::int32_t sy, HBITMAP mask, std::int32_t mx, std::int32_t my,
             std::uint32_t rop4) {
  if (w < 0 || h < 0) return false;
  const auto fore = static_cast<std::uint8_t>((rop4 >> 24) & 0xFF);
  const auto back = static_cast<std::uint8_t>((rop4 >> 16) & 0xFF);
  if (mask == nullptr) return Transfer(dst, x, y, w, h, src, sx, sy, w, h, fore, fore, MaskRef{});
  if (mask->BitsPerPixel() != 1) return false;
  return Transfer(dst, x, y, w, h, src, sx, sy, w, h, fore, back, MaskRef{mask, mx, my, x, y});
}

bool PatBlt(HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, TColor color) {
  if (dst == nullptr || dst->SelectedBitmap() == nullptr) return false;
  GdiBitmap& target = *dst->SelectedBitmap();
  std::int64_t x64 = x, y64 = y, w64 = w, h64 = h;
  if (w64 < 0) x64 += w64, w64 = -w64;
  if (h64 < 0) y64 += h64, h64 = -h64;
  const TRect bounds = DrawableArea(*dst);
  const auto x0 = static_cast<std::int32_t>(std::max<std::int64_t>(x64, bounds.left));
  const auto y0 = static_cast<std::int32_t>(std::max<std::int64_t>(y64, bounds.top));
  const auto x1 = static_cast<std::int32_t>(std::min<std::int64_t>(x64 + w64, bounds.right));
  const auto y1 = static_cast<std::int32_t>(std::min<std::int64_t>(y64 + h64, bounds.bottom));
  if (x0 >= x1 || y0 >= y1) return true;
  const std::uint32_t raw = target.ColorToRaw(color);
  const std::uint16_t bpp = target.BitsPerPixel();
  for (std::int32_t yy = y0; yy < y1; ++yy) {
    std::uint8_t* row = target.Row(yy);
    if (bpp == 32) {
      for (std::int32_t xx = x0; xx < x1; ++xx) std::memcpy(row + 4 * static_cast<std::size_t>(xx), &raw, 4);
    } else if (bpp == 8) {
      std::memset(row + x0, static_cast<int>(raw), static_cast<std::size_t>(x1 - x0));
    } else {
      for (std::int32_t xx = x0; xx < x1; ++xx) WriteRaw(row, xx, bpp, raw);
    }
  }
  return true;
}
