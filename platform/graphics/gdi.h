// The window system's graphics objects: logical palettes, bitmaps, device contexts and block transfers.
//
// Handles are C++ objects. Whoever creates an object owns it through std::unique_ptr; a handle in the
// interface (HPALETTE, HBITMAP, HDC) is a non-owning pointer, 0 (nullptr) meaning "no object". Stock
// objects live for the whole program and are never freed by their users.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/base/basics.h"
#include "platform/base/block_cache.h"

constexpr std::uint32_t OBJ_DC = 3;
constexpr std::uint32_t OBJ_PAL = 5;
constexpr std::uint32_t OBJ_BITMAP = 7;
constexpr std::uint32_t OBJ_MEMDC = 10;

// Palette entry: red, green, blue, flags (the layout of a logical palette entry).
struct TPaletteEntry {
  std::uint8_t peRed = 0;
  std::uint8_t peGreen = 0;
  std::uint8_t peBlue = 0;
  std::uint8_t peFlags = 0;
  friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};
// Both entry layouts are four bytes, so that tables of them can be read and written as 32-bit values.
static_assert(sizeof(TPaletteEntry) == 4);
constexpr std::uint8_t PC_RESERVED = 0x01;
constexpr std::uint8_t PC_EXPLICIT = 0x02;
constexpr std::uint8_t PC_NOCOLLAPSE = 0x04;

// Color table entry of a device-independent bitmap: blue, green, red, reserved.
struct TRGBQuad {
  std::uint8_t rgbBlue = 0;
  std::uint8_t rgbGreen = 0;
  std::uint8_t rgbRed = 0;
  std::uint8_t rgbReserved = 0;
  friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};
static_assert(sizeof(TRGBQuad) == 4);

class GdiObject {
 public:
  virtual ~GdiObject() = default;
  virtual std::uint32_t ObjectType() const = 0;
};

// ---- Palettes ----

class GdiPalette : public GdiObject {
 public:
  explicit GdiPalette(std::vector<TPaletteEntry> entries) : entries_(std::move(entries)) {}
  std::uint32_t ObjectType() const override { return OBJ_PAL; }
  std::uint16_t Version() const { return 0x300; }
  const std::vector<TPaletteEntry>& Entries() const { return entries_; }
  std::vector<TPaletteEntry>& Entries() { return entries_; }

 private:
  std::vector<TPaletteEntry> entries_;  // 0..65535 entries (the logical palette's 16-bit count)
};
using HPALETTE = GdiPalette*;

// Creates a logical palette (version 0x300) from count entries; nullptr-safe for count 0.
std::unique_ptr<GdiPalette> CreatePalette(const TPaletteEntry* entries, int count);
std::unique_ptr<GdiPalette> CopyPalette(HPALETTE palette);  // nullptr for no palette
// Copies entries [start, start+count) into out; returns how many were copied. With out == nullptr
// returns the number of entries of the palette. 0 for an invalid palette.
std::uint32_t GetPaletteEntries(HPALETTE palette, std::uint32_t start, std::uint32_t count,
                                TPaletteEntry* out);
// Index of the entry nearest to color (squared RGB distance, first one wins on a tie).
std::uint32_t GetNearestPaletteIndex(HPALETTE palette, TColor color);
HPALETTE GetStockDefaultPalette();   // the 20 static colors; stock, never freed
HPALETTE GetStockHalftonePalette();  // the 256-entry halftone palette; stock
std::unique_ptr<GdiPalette> CreateHalftonePalette();
// The 16 colors of the system's default VGA palette (used as a stand-in background palette).
HPALETTE GetStockVgaPalette();

// ---- Bitmaps ----

// An allocator whose elements made without a value are left uninitialised (a value given is stored as
// usual): pixel memory that is written whole right after it is made need not be cleared first. Small
// pixel blocks come from the per-thread block cache.
template <typename T>
struct UninitialisedAllocator : CachedBlockAllocator<T> {
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using PixelBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;
// A bitmap's color table (at most 256 entries for the indexed formats), its block from the cache.
using TColorTable = std::vector<TRGBQuad, CachedBlockAllocator<TRGBQuad>>;

// Whether a new bitmap's pixels start at 0 (the default) or are left for the creator to write, every
// byte of every row including the padding.
enum class TPixelStart { Zero, Unset };

// A bitmap. Pixels are stored top-down, each row padded to 32 bits. 1, 4 and 8 bits per pixel index
// the color table; 16 bits use the three masks (5-5-5 by default); 24 bits are B,G,R; 32 bits are
// B,G,R,X (or bit fields).
class GdiBitmap : public GdiObject {
 public:
  PELVADO_CACHED_BLOCKS
  GdiBitmap(std::int32_t width, std::int32_t height, std::uint16_t bitsPerPixel, bool deviceIndependent,
            TPixelStart start = TPixelStart::Zero);
  std::uint32_t ObjectType() const override { return OBJ_BITMAP; }

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  std::uint16_t BitsPerPixel() const { return bpp_; }
  bool IsDeviceIndependent() const { return dib_; }
  bool IsMonochrome() const { return bpp_ == 1 && !dib_; }
  std::uint32_t RowBytes() const { return rowBytes_; }
  std::uint8_t* Row(std::int32_t y) { return bits_.data() + static_cast<std::size_t>(y) * rowBytes_; }
  const std::uint8_t* Row(std::int32_t y) const {
    return bits_.data() + static_cast<std::size_t>(y) * rowBytes_;
  }
  PixelBytes& Bits() { return bits_; }
  const PixelBytes& Bits() const { return bits_; }

  TColorTable& ColorTable() { return colors_; }  // for 1, 4 and 8 bits per pixel
  const TColorTable& ColorTable() const { return colors_; }
  std::uint32_t RedMask = 0, GreenMask = 0, BlueMask = 0;  // 16 and 32 bits; 0 means the default

  // Pixel as RGB color (index through the color table; a monochrome device bitmap is black/white).
  TColor GetPixel(std::int32_t x, std::int32_t y) const;
  // Stores an RGB color, mapped to the nearest color-table entry for indexed formats.
  void SetPixel(std::int32_t x, std::int32_t y, TColor color);
  // Raw value (index or packed pixel).
  std::uint32_t GetRaw(std::int32_t x, std::int32_t y) const;
  void SetRaw(std::int32_t x, std::int32_t y, std::uint32_t value);

  // The three channel masks in effect for 16 and 32 bits (the defaults filled in when they are 0).
  void EffectiveMasks(std::uint32_t& red, std::uint32_t& green, std::uint32_t& blue) const;
  // Converts between raw pixel values and RGB colors (nearest color-table entry for indexed formats).
  TColor RawToColor(std::uint32_t raw) const;
  std::uint32_t ColorToRaw(TColor color) const;

 private:
  std::int32_t width_, height_;
  std::uint16_t bpp_;
  bool dib_;
  std::uint32_t rowBytes_;
  PixelBytes bits_;
  TColorTable colors_;
};
using HBITMAP = GdiBitmap*;

// Device-independent bitmap; bitsPerPixel 1, 4, 8, 16, 24 or 32; the color table is set by the caller.
// Goes through the allocation gate (EInvalidGraphic for hostile sizes).
std::unique_ptr<GdiBitmap> CreateDIBitmap(std::int32_t width, std::int32_t height, std::uint16_t bitsPerPixel,
                                          TPixelStart start = TPixelStart::Zero);
// Device-dependent bitmap: bitsPerPixel 1 gives a monochrome bitmap; other values the screen's format.
std::unique_ptr<GdiBitmap> CreateBitmap(std::int32_t width, std::int32_t height, std::uint16_t planes,
                                        std::uint16_t bitsPerPixel);
// The same, initialised from rows of bits: top row first, each row padded to 16 bits (the layout the
// window system uses for the initial bits of a device-dependent bitmap). bits may be nullptr.
std::unique_ptr<GdiBitmap> CreateBitmap(std::int32_t width, std::int32_t height, std::uint16_t planes,
                                        std::uint16_t bitsPerPixel, const void* bits);
// A bitmap compatible with dc: the format of the bitmap selected in a memory context, else the screen's.
std::unique_ptr<GdiBitmap> CreateCompatibleBitmap(class GdiDC* dc, std::int32_t width, std::int32_t height);

// ---- Device contexts ----

class GdiDC : public GdiObject {
 public:
  explicit GdiDC(bool memory);
  std::uint32_t ObjectType() const override { return memory_ ? OBJ_MEMDC : OBJ_DC; }
  bool IsMemory() const { return memory_; }
  HBITMAP SelectedBitmap() const { return bitmap_; }
  HPALETTE SelectedPalette() const { return palette_; }
  TColor TextColor = clBlack;
  TColor BkColor = clWhite;
  // Clip rectangle of the context: when set, transfers and fills change only pixels inside it.
  bool HasClipRect = false;
  TRect ClipRect{};

 private:
  friend HBITMAP SelectObject(GdiDC*, HBITMAP);
  friend HPALETTE SelectPalette(GdiDC*, HPALETTE, bool);
  bool memory_;
  HBITMAP bitmap_;    // not owned; a memory context starts with the stock 1 x 1 monochrome bitmap
  HPALETTE palette_;  // not owned; starts with the stock default palette
};
using HDC = GdiDC*;

// The display context of the screen (stock).
HDC GetScreenDC();
// A memory context compatible with dc (or with the screen for nullptr).
std::unique_ptr<GdiDC> CreateCompatibleDC(HDC dc);
// Selects a bitmap into a memory context; returns the previous one (nullptr on failure).
HBITMAP SelectObject(HDC dc, HBITMAP bitmap);
HPALETTE SelectPalette(HDC dc, HPALETTE palette, bool forceBackground);
std::uint32_t RealizePalette(HDC dc);
TColor SetTextColor(HDC dc, TColor color);             // returns the old color
TColor SetBkColor(HDC dc, TColor color);               // returns the old color
std::uint32_t GetObjectType(const GdiObject* object);  // 0 for nullptr
void GdiFlush();

constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int NUMCOLORS = 24;
constexpr int RASTERCAPS = 38;
constexpr int SIZEPALETTE = 104;
constexpr int RC_PALETTE = 0x0100;
int GetDeviceCaps(HDC dc, int index);

// ---- The screen ----
// Bits per pixel and planes of the screen; the application sets them from the real screen at start-up,
// tests set 8 to exercise the palette path.
namespace Screen {
int BitsPerPixel();
int Planes();
void SetFormat(int bitsPerPixel, int planes = 1);
}  // namespace Screen
