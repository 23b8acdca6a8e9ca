// TBitmap: pixel formats and their conversions, the bitmap's canvas, BMP streams, clipboard data and
// the transparency mask.
#include "platform/graphics/bitmap.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/base/limits.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/raster_ops.h"

// The canvas of a bitmap: a memory context with the bitmap (and its palette) selected. Drawing on it
// reports the bitmap as changed.
class TBitmap::BitmapCanvas : public TCanvas {
 public:
  explicit BitmapCanvas(TBitmap& owner) : owner_(owner) {}
  ~BitmapCanvas() override {
    // Runs only when a context was ever made. Deselect puts back the stock objects, so it doesn't
    // touch the owner's bitmap or palette here.
    if (memory_) Deselect();
  }

  // The context is made on first use, and the stock bitmap and palette it starts with are
  // remembered so that Deselect can put them back.
  HDC Handle() override {
    if (!memory_) {
      memory_ = CreateCompatibleDC(nullptr);
      stockBitmap_ = memory_->SelectedBitmap();
      stockPalette_ = memory_->SelectedPalette();
      dc_ = memory_.get();
      // A clip rectangle set before the context existed is carried over to it here.
      if (hasClip_) {
        dc_->HasClipRect = true;
        dc_->ClipRect = clip_;
      }
    }
    // Selecting again on each call keeps the context on the owner's present objects, even if they
    // were exchanged since the last call.
    Select();
    return dc_;
  }

  // Points the context at the bitmap's current objects (or at the stock ones while empty).
  void Select() {
    // Without a context there is nothing to point anywhere; Handle selects the objects once it
    // makes one.
    if (!memory_) return;
    HBITMAP b = owner_.bitmap_.get();
    SelectObject(memory_.get(), b ? b : stockBitmap_);
    SelectPalette(memory_.get(), owner_.palette_ ? owner_.palette_.get() : stockPalette_, false);
  }
  // Requires an existing context. The owner calls this before it destroys or hands over a selected
  // object, so that the context doesn't keep a pointer to it; Select or SyncCanvas must follow to
  // make the canvas usable on the new objects.
  void Deselect() {
    SelectObject(memory_.get(), stockBitmap_);
    SelectPalette(memory_.get(), stockPalette_, false);
  }

  void Changed() override {
    TCanvas::Changed();
    // Passes the drawing on to the owner's Changed, which drops the cached transparency mask and
    // then notifies through TGraphic.
    owner_.Changed(&owner_);
  }

 private:
  TBitmap& owner_;
  std::unique_ptr<GdiDC> memory_;
  HBITMAP stockBitmap_ = nullptr;
  HPALETTE stockPalette_ = nullptr;
};

namespace {

bool SameColorTable(const TColorTable& table, const TColorTable& expected) { return table == expected; }

std::unique_ptr<TGraphic> NewBitmapGraphic() { return std::make_unique<TBitmap>(); }

// Entries beyond the limit are dropped and missing ones are not filled in: 10 entries with a limit
// of 16 give a table of 10. Red and blue change places because a color table entry starts with
// blue.
TColorTable TableFromEntries(const std::vector<TPaletteEntry>& entries, std::size_t limit) {
  TColorTable table;
  for (std::size_t i = 0; i < entries.size() && i < limit; ++i)
    table.push_back(TRGBQuad{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0});
  return table;
}

std::unique_ptr<GdiPalette> PaletteFromTable(const TColorTable& table) {
  std::vector<TPaletteEntry> entries;
  entries.reserve(table.size());
  for (const auto& q : table) entries.push_back(TPaletteEntry{q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
  return std::make_unique<GdiPalette>(std::move(entries));
}

// The order matters: index 0 is black and index 1 is white. GetMonochrome compares against exactly
// this table.
const TColorTable& BlackWhiteTable() {
  static const TColorTable table = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
  return table;
}

// The palette an indexed format gets when the bitmap has none that fits: black and white, the 16 VGA
// colors or the halftone palette.
HPALETTE DefaultPaletteFor(int bitsPerPixel) {
  // The palette stays owned by this static, so callers must copy it if they want to hold one of
  // their own, as Convert does.
  static const std::unique_ptr<GdiPalette> blackWhite = PaletteFromTable(BlackWhiteTable());
  if (bitsPerPixel == 1) return blackWhite.get();
  if (bitsPerPixel == 4) return GetStockVgaPalette();
  return GetStockHalftonePalette();
}

int DepthOf(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf1bit: return 1;
    case TPixelFormat::pf4bit: return 4;
    case TPixelFormat::pf8bit: return 8;
    // Both 16-bit formats have the same depth; the color masks tell them apart, see FormatOf and
    // NewBitmap.
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit: return 16;
    case TPixelFormat::pf24bit: return 24;
    case TPixelFormat::pf32bit: return 32;
    // Formats without a fixed depth give 0. NewBitmap handles pfDevice before asking, so there 0
    // means a format that cannot be created.
    default: return 0;
  }
}

TPixelFormat FormatOf(const GdiBitmap& b) {
  // The depth of a device bitmap is not reported as a format; a device bitmap is pfDevice whether
  // it is monochrome or colored.
  if (!b.IsDeviceIndependent()) return TPixelFormat::pfDevice;
  std::uint32_t r, g, bl;
  b.EffectiveMasks(r, g, bl);
  switch (b.BitsPerPixel()) {
    case 1: return TPixelFormat::pf1bit;
    case 4: return TPixelFormat::pf4bit;
    case 8: return TPixelFormat::pf8bit;
    case 16:
      // Five bits for each color make pf15bit, six bits for green make pf16bit. Any other mask set
      // is pfCustom, which Convert refuses as a target.
      if (r == 0x7C00 && g == 0x03E0 && bl == 0x001F) return TPixelFormat::pf15bit;
      if (r == 0xF800 && g == 0x07E0 && bl == 0x001F) return TPixelFormat::pf16bit;
      return TPixelFormat::pfCustom;
    case 24: return TPixelFormat::pf24bit;
    case 32:
      return (r == 0xFF0000 && g == 0xFF00 && bl == 0xFF) ? TPixelFormat::pf32bit : TPixelFormat::pfCustom;
    default: return TPixelFormat::pfCustom;
  }
}

// Copies all pixels of one bitmap into another of the same size through the transfer's color rules
// (default text and background colors: black and white).
void CopyPixels(GdiBitmap& from, GdiBitmap& to) {
  auto src = CreateCompatibleDC(nullptr);
  auto dst = CreateCompatibleDC(nullptr);
  SelectObject(src.get(), &from);
  SelectObject(dst.get(), &to);
  // The smaller sides bound the copy because SetSize also calls this with bitmaps of different
  // sizes: from 100 x 50 to 80 x 60 it copies the top-left 80 x 50 pixels.
  BitBlt(dst.get(), 0, 0, std::min(from.Width(), to.Width()), std::min(from.Height(), to.Height()), src.get(),
         0, 0, SRCCOPY);
}

}  // namespace

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

TGraphicClass TBitmap::Class() { return TGraphicClass{"TBitmap", &NewBitmapGraphic}; }

// Creates the bitmap without storing it in the object, so a failure raised here leaves the present
// picture in place. The monochrome flag counts only for pfDevice.
std::unique_ptr<GdiBitmap> TBitmap::NewBitmap(std::int32_t width, std::int32_t height, TPixelFormat format,
                                              bool monochrome) const {
  std::unique_ptr<GdiBitmap> b;
  if (format == TPixelFormat::pfDevice) {
    b = monochrome ? CreateBitmap(width, height, 1, 1) : CreateCompatibleBitmap(nullptr, width, height);
    if (!b) throw EInvalidGraphic(msg::InvalidBitmap);
    return b;
  }
  const int depth = DepthOf(format);
  if (depth == 0) throw EInvalidGraphic(msg::InvalidPixelFormat);
  b = CreateDIBitmap(width, height, static_cast<std::uint16_t>(depth));
  if (!b) throw EInvalidGraphic(msg::InvalidBitmap);
  if (depth <= 8) {
    // The bitmap's own palette is used if it has entries and fits the depth. For 4 bits the limit
    // is 1 << 4 = 16, so a palette of 10 entries is taken, while one of 256 gives way to the
    // default palette.
    const std::size_t limit = std::size_t{1} << depth;
    HPALETTE source = (palette_ && !palette_->Entries().empty() && palette_->Entries().size() <= limit)
                          ? palette_.get()
                          : DefaultPaletteFor(depth);
    b->ColorTable() = TableFromEntries(source->Entries(), limit);
  }
  // Only the 5-6-5 layout has its masks written here; pf15bit keeps those the new bitmap was
  // created with.
  if (format == TPixelFormat::pf16bit) {
    b->RedMask = 0xF800;
    b->GreenMask = 0x07E0;
    b->BlueMask = 0x001F;
  }
  return b;
}

void TBitmap::SyncCanvas() {
  if (canvas_) canvas_->Select();
}

// The central step for exchanging the pixels. The canvas lets go of the old bitmap before it is
// destroyed, the cached mask is dropped because it belongs to the old picture, and the canvas is
// then pointed at the new bitmap. It sends no change notice; that is left to the callers.
void TBitmap::ReplaceBitmap(std::unique_ptr<GdiBitmap> bitmap) {
  if (canvas_) canvas_->Deselect();
  bitmap_ = std::move(bitmap);
  mask_.reset();
  // With no new bitmap the size and format fields keep their old values. Callers that empty the
  // picture set the size themselves.
  if (bitmap_) {
    width_ = bitmap_->Width();
    height_ = bitmap_->Height();
    format_ = FormatOf(*bitmap_);
    monochrome_ = bitmap_->IsMonochrome();
  }
  SyncCanvas();
}

void TBitmap::Convert(TPixelFormat format, bool monochrome) {
  if (format == TPixelFormat::pfCustom) throw EInvalidGraphic(msg::InvalidPixelFormat);
  // While there are no pixels the choice is only recorded; SetSize and Handle use it when they
  // create the bitmap.
  if (!bitmap_) {
    format_ = format;
    monochrome_ = format == TPixelFormat::pfDevice && monochrome;
    return;
  }
  // For pfDevice the depth is 0, so the palette is left alone below. For pf4bit a palette of more
  // than 16 entries is exchanged before NewBitmap builds the color table from it.
  const int depth = DepthOf(format);
  // An indexed target whose palette does not fit gets the default palette of its depth.
  if (depth > 0 && depth <= 8 && palette_ && palette_->Entries().size() > (std::size_t{1} << depth))
    palette_ = CopyPalette(DefaultPaletteFor(depth));
  auto converted = NewBitmap(width_, height_, format, monochrome);
  CopyPixels(*bitmap_, *converted);
  const bool indexed = converted->BitsPerPixel() <= 8 && !converted->IsMonochrome();
  // The palette is rebuilt from the table the new pixels index, so that both agree. A device
  // bitmap keeps the palette it had.
  if (indexed && converted->IsDeviceIndependent()) palette_ = PaletteFromTable(converted->ColorTable());
  ReplaceBitmap(std::move(converted));
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) {
  if (GetEmpty()) return;
  HDC dst = canvas.RequiredHandle();
  GdiDC local(true);
  // The local context must live until the end of the drawing, since the source may be this very
  // object.
  HDC src = SourceContext(local);
  HPALETTE oldPalette = nullptr;
  // The palette that the bitmap holds is selected for the transfer; one that would only be derived
  // from the color table is not made for it (the transfers map indices through the color table).
  if (HPALETTE palette = palette_.get()) {
    oldPalette = SelectPalette(dst, palette, true);
    RealizePalette(dst);
  }
  if (!GetTransparent()) {
    StretchBlt(dst, rect.left, rect.top, rect.Width(), rect.Height(), src, 0, 0, width_, height_,
               canvas.CopyMode);
  } else {
    HBITMAP mask = MaskHandle();
    // At the original size the cached mask can be used directly, without temporary bitmaps.
    if (rect.Width() == width_ && rect.Height() == height_) {
      MaskBlt(dst, rect.left, rect.top, width_, height_, src, 0, 0, mask, 0, 0, MaskedCopyRop4);
    } else {
      // Stretch picture and mask to the target size first, then copy through the stretched mask.
      const std::int32_t w = std::abs(rect.Width()), h = std::abs(rect.Height());
      // The final copy runs left to right and top to bottom, so it needs the smaller corner. With
      // left 10 and right 4, the width is 6, x is 4, and the stretch below starts at offset 6 and
      // runs back by 6, which does the mirroring.
      const std::int32_t x = std::min(rect.left, rect.right), y = std::min(rect.top, rect.bottom);
      if (w > 0 && h > 0) {
        CheckPixelAllocation(w, h, 32);
        // A negative size mirrors: start at the far edge.
        const std::int32_t ox = rect.Width() < 0 ? w : 0, oy = rect.Height() < 0 ? h : 0;
        auto picture = CreateCompatibleBitmap(dst, w, h);
        auto pictureDc = CreateCompatibleDC(dst);
        SelectObject(pictureDc.get(), picture.get());
        StretchBlt(pictureDc.get(), ox, oy, rect.Width(), rect.Height(), src, 0, 0, width_, height_, SRCCOPY);
        auto stretchedMask = CreateBitmap(w, h, 1, 1);
        auto maskDc = CreateCompatibleDC(nullptr);
        auto sourceMaskDc = CreateCompatibleDC(nullptr);
        SelectObject(maskDc.get(), stretchedMask.get());
        SelectObject(sourceMaskDc.get(), mask);
        StretchBlt(maskDc.get(), ox, oy, rect.Width(), rect.Height(), sourceMaskDc.get(), 0, 0, width_,
                   height_, SRCCOPY);
        MaskBlt(dst, x, y, w, h, pictureDc.get(), 0, 0, stretchedMask.get(), 0, 0, MaskedCopyRop4);
      }
    }
  }
  // Puts back the palette the target had before the transfer, so the caller's canvas isn't left
  // holding this bitmap's palette.
  if (oldPalette) SelectPalette(dst, oldPalette, true);
}

bool TBitmap::GetEmpty() const { return bitmap_ == nullptr; }
std::int32_t TBitmap::GetHeight() const { return height_; }
std::int32_t TBitmap::GetWidth() const { return width_; }

HPALETTE TBitmap::GetPalette() {
  // Made only on demand, from the color table of a bitmap with at most 8 bits per pixel. The
  // result stays owned by the bitmap, and the canvas is synchronized so that its context uses the
  // new palette too.
  if (!palette_ && bitmap_ && bitmap_->IsDeviceIndependent() && bitmap_->BitsPerPixel() <= 8 &&
      !bitmap_->ColorTable().empty()) {
    palette_ = PaletteFromTable(bitmap_->ColorTable());
    SyncCanvas();
  }
  return palette_.get();
}

// Setting the sides one after the other works: from 0 x 0, a height of 50 is only recorded, and a
// following width of 100 creates the 100 x 50 bitmap.
void TBitmap::SetHeight(std::int32_t value) { SetSize(width_, value); }
void TBitmap::SetWidth(std::int32_t value) { SetSize(value, height_); }

void TBitmap::SetSize(std::int32_t width, std::int32_t height) {
  if (width == width_ && height == height_) return;
  CheckPixelAllocation(width, height, 32);
  // A zero side means no pixels, but both values are kept so that the other side can be set later.
  // They are assigned after ReplaceBitmap because it leaves the size fields alone when given
  // nothing.
  if (width == 0 || height == 0) {
    ReplaceBitmap(nullptr);
    width_ = width;
    height_ = height;
    Changed(this);
    return;
  }
  std::unique_ptr<GdiBitmap> resized;
  if (bitmap_) {
    // Built directly rather than by NewBitmap, so that depth, color table and masks carry over
    // unchanged. This also lets a pfCustom bitmap be resized, which NewBitmap would refuse.
    resized =
        std::make_unique<GdiBitmap>(width, height, bitmap_->BitsPerPixel(), bitmap_->IsDeviceIndependent());
    resized->ColorTable() = bitmap_->ColorTable();
    resized->RedMask = bitmap_->RedMask;
    resized->GreenMask = bitmap_->GreenMask;
    resized->BlueMask = bitmap_->BlueMask;
  } else {
    resized = NewBitmap(width, height, format_, monochrome_);
  }
  // New area: the canvas's default brush color, white. The old pixels keep their place.
  auto dc = CreateCompatibleDC(nullptr);
  SelectObject(dc.get(), resized.get());
  // The fill must come before the copy, or it would erase the old pixels.
  PatBlt(dc.get(), 0, 0, width, height, clWhite);
  if (bitmap_) CopyPixels(*bitmap_, *resized);
  ReplaceBitmap(std::move(resized));
  Changed(this);
}

void TBitmap::SetPalette(HPALETTE value) {
  if (value != nullptr && value == palette_.get()) return;
  if (canvas_) canvas_->Deselect();
  palette_ = CopyPalette(value);
  // Only the color table is exchanged; the pixel indices stay as they are, so the picture changes
  // its colors. Convert, in contrast, maps the pixels to the new table.
  if (palette_ && bitmap_ && bitmap_->IsDeviceIndependent() && bitmap_->BitsPerPixel() <= 8)
    bitmap_->ColorTable() = TableFromEntries(palette_->Entries(), std::size_t{1} << bitmap_->BitsPerPixel());
  SyncCanvas();
  PaletteModified = true;
  Changed(this);
}

void TBitmap::LoadFromStream(TStream& stream) {
  auto loaded = ReadBmp(stream);  // raises before anything changes
  if (canvas_) canvas_->Deselect();
  palette_.reset();
  if (loaded->BitsPerPixel() <= 8 && !loaded->ColorTable().empty())
    palette_ = PaletteFromTable(loaded->ColorTable());
  ReplaceBitmap(std::move(loaded));
  Changed(this);
}

void TBitmap::SaveToStream(TStream& stream) {
  if (bitmap_) WriteBmp(stream, *bitmap_);
}

void TBitmap::LoadFromClipboardFormat(std::uint32_t format, HGLOBAL data, HPALETTE palette) {
  // Both accepted formats are read the same way, as a packed device-independent bitmap in the
  // memory block.
  if ((format != CF_DIB && format != CF_BITMAP) || data == nullptr)
    throw EInvalidGraphic(msg::UnsupportedClipboardFormat);
  const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(data));
  std::unique_ptr<GdiBitmap> loaded;
  try {
    loaded = DecodePackedDib(std::span<const std::uint8_t>(bytes, GlobalSize(data)));
  } catch (...) {
    // The lock is released on the failure path as well, so the block's lock count stays balanced.
    GlobalUnlock(data);
    throw;
  }
  GlobalUnlock(data);
  if (canvas_) canvas_->Deselect();
  palette_.reset();
  // A color table in the data takes precedence; the palette passed along is copied only when the
  // data brings no table of its own.
  if (loaded->BitsPerPixel() <= 8 && !loaded->ColorTable().empty())
    palette_ = PaletteFromTable(loaded->ColorTable());
  else if (palette != nullptr)
    palette_ = CopyPalette(palette);
  ReplaceBitmap(std::move(loaded));
  Changed(this);
}

void TBitmap::SaveToClipboardFormat(std::uint32_t& format, std::unique_ptr<GlobalMemoryBlock>& data,
                                    std::unique_ptr<GdiPalette>& palette) {
  if (!bitmap_) throw EInvalidGraphic(msg::InvalidBitmap);
  const std::vector<std::uint8_t> dib = EncodePackedDib(*bitmap_);
  auto block = GlobalAlloc(GHND, dib.size());
  if (!block) throw EOutOfMemory(msg::OutOfMemory);
  std::memcpy(GlobalLock(block.get()), dib.data(), dib.size());
  GlobalUnlock(block.get());
  // The caller's variables are set only after the encoding and the allocation have succeeded. The
  // format is CF_DIB whatever was passed in, and the caller receives ownership of the block and of
  // a copy of the palette.
  format = CF_DIB;
  data = std::move(block);
  palette = CopyPalette(GetPalette());
}

void TBitmap::Assign(const TPersistent* source) {
  if (source == nullptr) {
    if (canvas_) canvas_->Deselect();
    palette_.reset();
    ReplaceBitmap(nullptr);
    width_ = height_ = 0;
    Changed(this);
    return;
  }
  const auto* other = dynamic_cast<const TBitmap*>(source);
  if (other == nullptr) {
    TGraphic::Assign(source);
    return;
  }
  // Assigning the object to itself must stop here, before its own palette and bitmap are replaced.
  if (other == this) return;
  if (canvas_) canvas_->Deselect();
  palette_ = CopyPalette(other->palette_.get());
  std::unique_ptr<GdiBitmap> copy = other->bitmap_ ? std::make_unique<GdiBitmap>(*other->bitmap_) : nullptr;
  ReplaceBitmap(std::move(copy));
  // ReplaceBitmap derives these fields only from an existing bitmap, so they are copied for a
  // source that has a size and format but no pixels.
  width_ = other->width_;
  height_ = other->height_;
  format_ = other->format_;
  monochrome_ = other->monochrome_;
  transparent_ = other->transparent_;
  transparentColor_ = other->transparentColor_;
  TransparentMode = other->TransparentMode;
  Changed(this);
}

void TBitmap::AssignTo(TPersistent* dest) const { TGraphic::AssignTo(dest); }

void TBitmap::Changed(TObject* sender) {
  // Any reported change may have altered the pixels or the transparent color, so the mask is built
  // anew when next asked for.
  mask_.reset();
  TGraphic::Changed(sender);
}

HDC TBitmap::SourceContext(GdiDC& local) {
  // Once a canvas exists its context already holds the bitmap, and GDI allows a bitmap in only one
  // context at a time. Otherwise the caller's local context is filled, which avoids creating a
  // canvas just for drawing.
  if (canvas_) return canvas_->Handle();
  if (bitmap_) SelectObject(&local, bitmap_.get());
  if (palette_) SelectPalette(&local, palette_.get(), false);
  return &local;
}

TCanvas& TBitmap::Canvas() {
  if (!canvas_) canvas_ = std::make_unique<BitmapCanvas>(*this);
  return *canvas_;
}

HBITMAP TBitmap::Handle() {
  // Makes the missing bitmap from the recorded size and format. The result is null when either
  // side is not positive, which ScanLine checks for.
  if (!bitmap_ && width_ > 0 && height_ > 0) ReplaceBitmap(NewBitmap(width_, height_, format_, monochrome_));
  return bitmap_.get();
}

void TBitmap::SetHandle(std::unique_ptr<GdiBitmap> bitmap, std::unique_ptr<GdiPalette> palette) {
  if (canvas_) canvas_->Deselect();
  palette_ = std::move(palette);
  // The size is cleared here because ReplaceBitmap keeps it when there is no bitmap.
  if (!bitmap) width_ = height_ = 0;
  ReplaceBitmap(std::move(bitmap));
  Changed(this);
}

TBitmapHandleType TBitmap::GetHandleType() const {
  if (bitmap_) return bitmap_->IsDeviceIndependent() ? TBitmapHandleType::bmDIB : TBitmapHandleType::bmDDB;
  return format_ == TPixelFormat::pfDevice ? TBitmapHandleType::bmDDB : TBitmapHandleType::bmDIB;
}

void TBitmap::SetHandleType(TBitmapHandleType type) {
  if (type == GetHandleType()) return;
  if (type == TBitmapHandleType::bmDDB) {
    Convert(TPixelFormat::pfDevice, GetMonochrome());
  } else if (!bitmap_) {
    // Without pixels only the recorded format changes: pf1bit for a monochrome bitmap, pf32bit
    // otherwise.
    format_ = monochrome_ ? TPixelFormat::pf1bit : TPixelFormat::pf32bit;
    monochrome_ = false;
  } else {
    // The same depth as a device-independent bitmap; the device's colors become the palette.
    const std::uint16_t bpp = bitmap_->BitsPerPixel();
    TPixelFormat format = TPixelFormat::pf32bit;
    switch (bpp) {
      case 1: format = TPixelFormat::pf1bit; break;
      case 4: format = TPixelFormat::pf4bit; break;
      case 8: format = TPixelFormat::pf8bit; break;
      case 16: format = TPixelFormat::pf16bit; break;
      case 24: format = TPixelFormat::pf24bit; break;
      default: break;
    }
    if (bpp <= 8) {
      if (canvas_) canvas_->Deselect();
      // The palette must be set before Convert, because NewBitmap takes the color table of the new
      // bitmap from it.
      palette_ = PaletteFromTable(bitmap_->IsMonochrome() ? BlackWhiteTable() : bitmap_->ColorTable());
    }
    Convert(format, false);
  }
  Changed(this);
}

TPixelFormat TBitmap::GetPixelFormat() const { return bitmap_ ? FormatOf(*bitmap_) : format_; }

void TBitmap::SetPixelFormat(TPixelFormat format) {
  // A monochrome device bitmap also reports pfDevice, so asking for pfDevice must still convert it
  // to a colored one.
  if (format == GetPixelFormat() && !(format == TPixelFormat::pfDevice && monochrome_)) return;
  Convert(format, false);
  Changed(this);
}

bool TBitmap::GetMonochrome() const {
  if (!bitmap_) return monochrome_ || format_ == TPixelFormat::pf1bit;
  if (bitmap_->IsMonochrome()) return true;
  // A one-bit bitmap counts as monochrome only with black at index 0 and white at index 1; two
  // other colors, or white first, do not.
  return bitmap_->IsDeviceIndependent() && bitmap_->BitsPerPixel() == 1 &&
         SameColorTable(bitmap_->ColorTable(), BlackWhiteTable());
}

void TBitmap::SetMonochrome(bool value) {
  if (value == GetMonochrome()) return;
  // Either value leads to a device bitmap, so turning monochrome off for a pf1bit picture gives
  // pfDevice, not another indexed format.
  Convert(TPixelFormat::pfDevice, value);
  Changed(this);
}

void* TBitmap::ScanLine(std::int32_t row) {
  if (Handle() == nullptr || row < 0 || row >= height_) throw EInvalidGraphicOperation(msg::ScanLine);
  // Rows are read from a device-independent bitmap, so a device bitmap is converted and replaced
  // first. The returned pointer belongs to the current bitmap and ends with it, for example after
  // SetSize.
  if (!bitmap_->IsDeviceIndependent()) SetHandleType(TBitmapHandleType::bmDIB);
  mask_.reset();  // the caller may change pixels through the row
  return bitmap_->Row(row);
}

// In the mask a 1 marks a transparent pixel and a 0 a visible one. It is cached until the next
// change; the bitmap keeps ownership.
HBITMAP TBitmap::MaskHandle() {
  if (!bitmap_) return nullptr;
  if (!mask_) {
    auto mask = CreateBitmap(width_, height_, 1, 1);
    auto maskDc = CreateCompatibleDC(nullptr);
    SelectObject(maskDc.get(), mask.get());
    // Going through the canvas creates it if needed and makes sure that the present bitmap is
    // selected as the source.
    HDC src = Canvas().Handle();
    const TColor transparent = GetTransparentColor();
    if (bitmap_->IsMonochrome()) {
      // Monochrome to monochrome copies bits: white pixels are 1 already.
      BitBlt(maskDc.get(), 0, 0, width_, height_, src, 0, 0,
             (ColorToRGB(transparent) & 0xFFFFFF) == clBlack ? NOTSRCCOPY : SRCCOPY);
    } else {
      // Copying colors to a monochrome bitmap gives 1 where a pixel equals the source's background
      // color and 0 elsewhere, so the transparent color is set as background for this one copy and
      // the old one put back.
      const TColor oldBk = SetBkColor(src, transparent);
      BitBlt(maskDc.get(), 0, 0, width_, height_, src, 0, 0, SRCCOPY);
      SetBkColor(src, oldBk);
    }
    mask_ = std::move(mask);
  }
  return mask_.get();
}

TColor TBitmap::GetTransparentColor() {
  // A fixed color wins; in automatic mode, or with clDefault, the color comes from the picture
  // itself.
  if (TransparentMode == TTransparentMode::tmFixed && transparentColor_ != clDefault)
    return transparentColor_;
  if (!bitmap_) return clDefault;
  return bitmap_->GetPixel(0, height_ - 1);  // the bottom-left pixel
}

void TBitmap::SetTransparentColor(TColor color) {
  if (color == transparentColor_) return;
  transparentColor_ = color;
  // The mode follows the color: clDefault returns to the automatic choice, anything else fixes the
  // color given.
  TransparentMode = color == clDefault ? TTransparentMode::tmAuto : TTransparentMode::tmFixed;
  Changed(this);
}

std::unique_ptr<GdiBitmap> TBitmap::ReleaseHandle() {
  if (!bitmap_) return nullptr;
  // The bitmap keeps showing the same picture from a copy of its own.
  auto copy = std::make_unique<GdiBitmap>(*bitmap_);
  // After the swap the object holds the copy and the caller gets the original. The canvas is
  // synchronized before returning so that it no longer has the original selected.
  std::swap(copy, bitmap_);
  SyncCanvas();
  return copy;
}

std::unique_ptr<GdiPalette> TBitmap::ReleasePalette() {
  // The palette is taken out of the context before it changes owner. Nothing replaces it here, but
  // GetPalette can make a new one from the color table of an indexed bitmap.
  if (canvas_) canvas_->Deselect();
  auto released = std::move(palette_);
  SyncCanvas();
  return released;
}
