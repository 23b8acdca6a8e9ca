// Palettes, bitmaps and device contexts of the platform's window-system layer.
#include "platform/graphics/gdi.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <span>

#include "platform/base/limits.h"
#include "platform/graphics/raw_pixels.h"

using namespace gdi_pixels;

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

// Builds exactly 256 entries: 10 static colors, a cube of 6 * 6 * 6 = 216, 20 grays and the other
// 10 static colors. The cube color with levels r, g, b sits at index 10 + 36 * r + 6 * g + b, so
// the order of the insertions and of the loops fixes the index of each color.
std::vector<TPaletteEntry> HalftoneEntries() {
  std::vector<TPaletteEntry> e;
  e.reserve(256);
  e.insert(e.end(), kStaticColors.begin(), kStaticColors.begin() + 10);
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        e.push_back(Entry(static_cast<std::uint8_t>(51 * r), static_cast<std::uint8_t>(51 * g),
                          static_cast<std::uint8_t>(51 * b)));
  // Grays from 12 to 240. Black and white are left out because the cube already has them.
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

// Linear search by squared RGB distance; rgbOf lets it serve both palette entries and color table
// entries. The strict comparison keeps the first of equally near entries, so duplicates resolve to
// the lowest index. The largest distance, 3 * 255 * 255 = 195075, fits an int. An empty list also
// answers 0, so callers test for it beforehand.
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

// A count of 0 is accepted even with null entries and gives an empty palette; nullptr means the
// arguments were refused.
std::unique_ptr<GdiPalette> CreatePalette(const TPaletteEntry* entries, int count) {
  if (count < 0 || count > 65535 || (count > 0 && entries == nullptr)) return nullptr;
  return std::make_unique<GdiPalette>(std::vector<TPaletteEntry>(entries, entries + count));
}

std::unique_ptr<GdiPalette> CopyPalette(HPALETTE palette) {
  if (palette == nullptr) return nullptr;
  return std::make_unique<GdiPalette>(palette->Entries());
}

// A null out asks for the palette's size, whatever start and count are. Otherwise the copy is cut
// at the end: with 20 entries, start 15 and count 10, five are copied. The test of start has to
// precede the subtraction, which would wrap.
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

// The whole palette is searched, so a palette of more than 256 entries can give an index that does
// not fit in a byte.
std::uint32_t GetNearestPaletteIndex(HPALETTE palette, TColor color) {
  if (palette == nullptr || palette->Entries().empty()) return 0xFFFFFFFFu;  // no entry to match
  return NearestIndex(palette->Entries(), PlainRGB(color), [](const TPaletteEntry& p) {
    return std::array<int, 3>{p.peRed, p.peGreen, p.peBlue};
  });
}

// Built on the first call and shared by all callers. The static keeps ownership, so the handle
// must not be deleted.
HPALETTE GetStockDefaultPalette() {
  static const std::unique_ptr<GdiPalette> palette =
      std::make_unique<GdiPalette>(std::vector<TPaletteEntry>(kStaticColors.begin(), kStaticColors.end()));
  return palette.get();
}

HPALETTE GetStockHalftonePalette() {
  static const std::unique_ptr<GdiPalette> palette = CreateHalftonePalette();
  return palette.get();
}

// Unlike the stock version, each call builds a new palette that belongs to the caller.
std::unique_ptr<GdiPalette> CreateHalftonePalette() {
  return std::make_unique<GdiPalette>(HalftoneEntries());
}

HPALETTE GetStockVgaPalette() {
  static const std::unique_ptr<GdiPalette> palette = std::make_unique<GdiPalette>(VgaEntries());
  return palette.get();
}

// ---- Bitmaps ----

namespace {

// Palette entries hold red first and color table entries blue first, hence the swap. The palette
// must not be null.
TColorTable TableFromPalette(HPALETTE palette) {
  TColorTable table;
  for (const auto& e : palette->Entries()) table.push_back(TRGBQuad{e.peBlue, e.peGreen, e.peRed, 0});
  return table;
}

// Scales a channel value of maxValue levels to 0..255 and back, rounding to nearest; the pair keeps
// every value the channel can hold.
std::uint32_t ExpandChannel(std::uint32_t value, std::uint32_t maxValue) {
  if (maxValue == 0) return 0;
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(value) * 255 + maxValue / 2) / maxValue);
}
// With 5 bits, 16 expands to (16 * 255 + 15) / 31 = 132, and 132 reduces to (132 * 31 + 127) / 255
// = 16 again.
std::uint32_t ReduceChannel(std::uint32_t value8, std::uint32_t maxValue) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(value8) * maxValue + 127) / 255);
}

// One bit-field channel, converted between its place in a raw pixel and 0..255. For mask 0xF800
// the shift is 11 and the maximum 31, so Put(255) gives 31 << 11 = 0xF800. A zero mask reads as 0
// and writes no bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  // The test of m avoids shifting by 32, which is undefined for a 32-bit value and is what
  // countr_zero(0) would ask for.
  explicit Channel(std::uint32_t m) : mask(m), shift(m ? std::countr_zero(m) : 0), max(m ? m >> shift : 0) {}
  std::uint32_t Get(std::uint32_t raw) const { return ExpandChannel((raw & mask) >> shift, max); }
  // The final mask keeps the result out of the neighboring channels when the mask's bits have
  // gaps.
  std::uint32_t Put(std::uint32_t value8) const { return (ReduceChannel(value8, max) << shift) & mask; }
};

}  // namespace

// An unsupported depth throws before the size is looked at, and the size is checked before the
// pixel buffer is allocated.
GdiBitmap::GdiBitmap(std::int32_t width, std::int32_t height, std::uint16_t bitsPerPixel,
                     bool deviceIndependent, TPixelStart start)
    : width_(width), height_(height), bpp_(bitsPerPixel), dib_(deviceIndependent), rowBytes_(0) {
  switch (bitsPerPixel) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: throw EInvalidGraphic(msg::InvalidPixelFormat);
  }
  CheckPixelAllocation(width, height, bitsPerPixel);
  // Rows are padded to 32 bits: 3 pixels at 24 bits are 72 bits, which take 12 bytes.
  rowBytes_ = static_cast<std::uint32_t>((static_cast<std::size_t>(width) * bitsPerPixel + 31) / 32 * 4);
  const std::size_t bytes = CheckedMul(rowBytes_, static_cast<std::size_t>(height));
  if (start == TPixelStart::Zero)
    bits_.assign(bytes, 0);
  else
    bits_.resize(bytes);
}

// Only when all three masks are zero does the default layout apply, 5-5-5 for 16 bits. As soon as
// one is set, all are taken as they are, and a channel left at zero then reads as 0.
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
  // A monochrome bitmap does not consult its color table here: any non-zero value is white.
  if (IsMonochrome()) return raw ? clWhite : clBlack;
  if (IsIndexed(bpp_)) {
    if (raw >= colors_.size()) return clBlack;  // index beyond the color table
    const TRGBQuad& q = colors_[raw];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
  }
  // Plain 24 and 32-bit pixels need no scaling. Raw 0x112233 has red 0x11 and blue 0x33, whereas a
  // TColor keeps red in the low byte.
  if (bpp_ == 24 || (bpp_ == 32 && RedMask == 0 && GreenMask == 0 && BlueMask == 0))
    return RGB(static_cast<std::uint8_t>(raw >> 16), static_cast<std::uint8_t>(raw >> 8),
               static_cast<std::uint8_t>(raw));
  std::uint32_t rm, gm, bm;
  EffectiveMasks(rm, gm, bm);
  return RGB(static_cast<std::uint8_t>(Channel(rm).Get(raw)), static_cast<std::uint8_t>(Channel(gm).Get(raw)),
             static_cast<std::uint8_t>(Channel(bm).Get(raw)));
}

// The counterpart of RawToColor, settling for the nearest value when the format cannot hold the
// color. Both must choose their branch by the same conditions, or a pixel written with SetPixel
// would read back as another color.
std::uint32_t GdiBitmap::ColorToRaw(TColor color) const {
  color = PlainRGB(color);
  if (IsMonochrome()) {
    // Nearest of black and white.
    const int lum = GetRValue(color) * GetRValue(color) + GetGValue(color) * GetGValue(color) +
                    GetBValue(color) * GetBValue(color);
    // lum is the squared distance to black and this the one to white. The comparison comes down to
    // whether red + green + blue reaches 383: gray 128 gives 1, gray 127 gives 0. A tie cannot
    // occur, as it would need a sum of 382.5.
    const int toWhite = (255 - GetRValue(color)) * (255 - GetRValue(color)) +
                        (255 - GetGValue(color)) * (255 - GetGValue(color)) +
                        (255 - GetBValue(color)) * (255 - GetBValue(color));
    return toWhite < lum ? 1u : 0u;
  }
  if (IsIndexed(bpp_)) {
    if (colors_.empty()) return 0;
    // A color table may be longer than the pixels can address. At 4 bits only the first 16 entries
    // are searched, since a higher index would not fit in the pixel.
    const std::size_t limit = std::min<std::size_t>(colors_.size(), std::size_t{1} << bpp_);
    return NearestIndex(std::span<const TRGBQuad>(colors_.data(), limit), color, [](const TRGBQuad& q) {
      return std::array<int, 3>{q.rgbRed, q.rgbGreen, q.rgbBlue};
    });
  }
  if (bpp_ == 24 || (bpp_ == 32 && RedMask == 0 && GreenMask == 0 && BlueMask == 0))
    return static_cast<std::uint32_t>(GetBValue(color) | (GetGValue(color) << 8) | (GetRValue(color) << 16));
  std::uint32_t rm, gm, bm;
  EffectiveMasks(rm, gm, bm);
  // Bits outside the three masks come out as 0.
  return Channel(rm).Put(GetRValue(color)) | Channel(gm).Put(GetGValue(color)) |
         Channel(bm).Put(GetBValue(color));
}

// Outside the bitmap GetRaw gives 0, which is decoded like any pixel: an indexed bitmap then
// answers its first table color.
TColor GdiBitmap::GetPixel(std::int32_t x, std::int32_t y) const { return RawToColor(GetRaw(x, y)); }

// On an indexed bitmap each call searches the color table; SetRaw skips that when the raw value is
// already known.
void GdiBitmap::SetPixel(std::int32_t x, std::int32_t y, TColor color) { SetRaw(x, y, ColorToRaw(color)); }

std::uint32_t GdiBitmap::GetRaw(std::int32_t x, std::int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return ReadRaw(Row(y), x, bpp_);
}

// Positions outside the bitmap are ignored, so callers can draw across the edges without clipping.
void GdiBitmap::SetRaw(std::int32_t x, std::int32_t y, std::uint32_t value) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  WriteRaw(Row(y), x, bpp_, value);
}

namespace {

// Makes a device-dependent bitmap in the screen's format: indexed screens get the halftone (8 bits)
// or VGA (4 bits) colors as the device's color table, 16-bit screens 5-6-5.
std::unique_ptr<GdiBitmap> MakeScreenBitmap(std::int32_t width, std::int32_t height) {
  // The depth is the product of both values: a screen of 4 planes with 1 bit each gets a 4-bit
  // packed bitmap.
  int bpp = Screen::BitsPerPixel() * Screen::Planes();
  // Depths without a screen format here, such as 15, become 32, which also keeps the constructor
  // from throwing over them.
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) bpp = 32;
  auto bitmap = std::make_unique<GdiBitmap>(width, height, static_cast<std::uint16_t>(bpp), false);
  if (bpp == 8) bitmap->ColorTable() = TableFromPalette(GetStockHalftonePalette());
  if (bpp == 4) bitmap->ColorTable() = TableFromPalette(GetStockVgaPalette());
  // Without these masks EffectiveMasks would read the pixels as 5-5-5.
  if (bpp == 16) {
    bitmap->RedMask = 0xF800;
    bitmap->GreenMask = 0x07E0;
    bitmap->BlueMask = 0x001F;
  }
  return bitmap;
}

std::unique_ptr<GdiBitmap> MakeMonochrome(std::int32_t width, std::int32_t height) {
  auto bitmap = std::make_unique<GdiBitmap>(width, height, 1, false);
  // The table agrees with RawToColor: 0 is black and 1 is white.
  bitmap->ColorTable() = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
  return bitmap;
}

// One 1x1 bitmap shared by all memory contexts that have had nothing selected yet.
HBITMAP StockMonoBitmap() {
  static const std::unique_ptr<GdiBitmap> bitmap = MakeMonochrome(1, 1);
  return bitmap.get();
}

}  // namespace

// A negative size gives nullptr, but an unsupported depth throws from the constructor.
std::unique_ptr<GdiBitmap> CreateDIBitmap(std::int32_t width, std::int32_t height, std::uint16_t bitsPerPixel,
                                          TPixelStart start) {
  if (width < 0 || height < 0) return nullptr;
  return std::make_unique<GdiBitmap>(width, height, bitsPerPixel, true, start);
}

std::unique_ptr<GdiBitmap> CreateBitmap(std::int32_t width, std::int32_t height, std::uint16_t planes,
                                        std::uint16_t bitsPerPixel) {
  return CreateBitmap(width, height, planes, bitsPerPixel, nullptr);
}

// The requested depth only decides between monochrome and the screen's format: 8 bits on a 32-bit
// screen gives a 32-bit bitmap. The bits are copied only if their depth equals that of the bitmap
// made; otherwise they are ignored and the bitmap stays as created.
std::unique_ptr<GdiBitmap> CreateBitmap(std::int32_t width, std::int32_t height, std::uint16_t planes,
                                        std::uint16_t bitsPerPixel, const void* bits) {
  if (width < 0 || height < 0 || planes == 0) return nullptr;
  const int depth = planes * bitsPerPixel;
  auto bitmap = depth == 1 ? MakeMonochrome(width, height) : MakeScreenBitmap(width, height);
  if (bits != nullptr && depth == bitmap->BitsPerPixel()) {
    // Source rows are padded to 16 bits, the bitmap's to 32. A monochrome row of 40 pixels takes 6
    // bytes in the source and 8 in the bitmap, so rows are then copied one by one, leaving the
    // last 2 bytes alone.
    const std::size_t srcRow = (static_cast<std::size_t>(width) * depth + 15) / 16 * 2;
    const std::size_t n = std::min<std::size_t>(srcRow, bitmap->RowBytes());
    const auto* src = static_cast<const std::uint8_t*>(bits);
    if (srcRow == bitmap->RowBytes())
      std::memcpy(bitmap->Bits().data(), src, srcRow * static_cast<std::size_t>(height));  // the same layout
    else
      for (std::int32_t y = 0; y < height; ++y) std::memcpy(bitmap->Row(y), src + y * srcRow, n);
  }
  return bitmap;
}

// Only a memory context passes on the format of its bitmap. A new one still holds the monochrome
// stock bitmap, so the result is monochrome until another is selected. A device-independent model
// also hands over its color table and masks; a device-dependent color model leads to the screen's
// present format.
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

// The single screen context, shared by all callers and owned here. It has no bitmap, and
// SelectObject refuses to give it one.
HDC GetScreenDC() {
  static const std::unique_ptr<GdiDC> dc = std::make_unique<GdiDC>(false);
  return dc.get();
}

// The context passed in has no influence: the new one starts with the stock bitmap and the default
// palette.
std::unique_ptr<GdiDC> CreateCompatibleDC(HDC) { return std::make_unique<GdiDC>(true); }

// The context only borrows the bitmap, which must outlive its selection. The previous one is
// returned so that the caller can put it back; nullptr means nothing was changed.
HBITMAP SelectObject(HDC dc, HBITMAP bitmap) {
  if (dc == nullptr || bitmap == nullptr || !dc->IsMemory()) return nullptr;
  HBITMAP old = dc->bitmap_;
  dc->bitmap_ = bitmap;
  return old;
}

// Works on the screen context too, unlike SelectObject, and ignores the last argument. The palette
// is borrowed in the same way.
HPALETTE SelectPalette(HDC dc, HPALETTE palette, bool) {
  if (dc == nullptr || palette == nullptr) return nullptr;
  HPALETTE old = dc->palette_;
  dc->palette_ = palette;
  return old;
}

// Maps no colors; it only reports the number of entries, at most 256.
std::uint32_t RealizePalette(HDC dc) {
  if (dc == nullptr || dc->SelectedPalette() == nullptr) return 0;
  return static_cast<std::uint32_t>(std::min<std::size_t>(dc->SelectedPalette()->Entries().size(), 256));
}

// Answers the previous color for restoring later, or clNone when there is no context.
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

// Describes the screen whichever context is given. Up to 8 bits over all planes count as a palette
// device: 4 planes of 1 bit report a palette size of 1 << 4 = 16. Unknown indexes give 0.
int GetDeviceCaps(HDC, int index) {
  const int bpp = Screen::BitsPerPixel();
  const bool palette = bpp * Screen::Planes() <= 8;
  constexpr int kBitBlt = 0x0001, kStretchBlt = 0x0800, kDibToDev = 0x0200;
  switch (index) {
    case BITSPIXEL: return bpp;
    case PLANES: return Screen::Planes();
    // 20 is the number of static colors; -1 stands for a device without a palette.
    case NUMCOLORS: return palette ? 20 : -1;
    case RASTERCAPS: return kBitBlt | kStretchBlt | kDibToDev | (palette ? RC_PALETTE : 0);
    case SIZEPALETTE: return palette ? 1 << (bpp * Screen::Planes()) : 0;
    default: return 0;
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
// Affects bitmaps created and capabilities asked for afterwards; existing bitmaps keep their
// format. A plane count below 1 is stored as 1, because depths are computed by multiplying with
// it.
void SetFormat(int bitsPerPixel, int planes) {
  screenBitsPerPixel.store(bitsPerPixel, std::memory_order_relaxed);
  screenPlanes.store(planes < 1 ? 1 : planes, std::memory_order_relaxed);
}
}  // namespace Screen
