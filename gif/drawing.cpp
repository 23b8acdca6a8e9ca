// Drawing of frames and images onto canvases (drawing.h), the image bitmap and the image's palette.
#include "gif/drawing.h"

#include "color/fixed_palettes.h"
#include "gif/frame_rendering.h"
#include "gif/gif_image.h"
#include "gif/gif_tree.h"
#include "gif/painter.h"
#include "platform/base/limits.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics.h"
#include "platform/graphics/raster_ops.h"

bool WindowSystemHasMaskBlt = true;

void RaiseOutOfResources() { throw EOutOfResources(msg::OutOfResources); }

namespace {

// Selects an object into a context for the length of a scope and the previous one back at its end.
class ScopedBitmapSelection {
 public:
  ScopedBitmapSelection(HDC dc, HBITMAP bitmap) : dc_(dc), old_(SelectObject(dc, bitmap)) {}
  ~ScopedBitmapSelection() {
    if (old_) SelectObject(dc_, old_);
  }
  ScopedBitmapSelection(const ScopedBitmapSelection&) = delete;
  ScopedBitmapSelection& operator=(const ScopedBitmapSelection&) = delete;

 private:
  HDC dc_;
  HBITMAP old_;
};

class ScopedPaletteSelection {
 public:
  ScopedPaletteSelection(HDC dc, HPALETTE palette, bool background)
      : dc_(dc), old_(SelectPalette(dc, palette, background)) {}
  ~ScopedPaletteSelection() {
    if (old_) SelectPalette(dc_, old_, true);
  }
  ScopedPaletteSelection(const ScopedPaletteSelection&) = delete;
  ScopedPaletteSelection& operator=(const ScopedPaletteSelection&) = delete;

 private:
  HDC dc_;
  HPALETTE old_;
};

// The positions first, first + step, ... that are below limit and where a tile of the given size can
// touch [visibleFrom, visibleTo): tiles wholly outside the drawable area draw nothing and are skipped.
// A step of 0 or less has no tiles (a logical screen of width or height 0 repeats nothing).
template <class Visit>
void ForEachTile(std::int64_t first, std::int64_t step, std::int64_t size, std::int64_t limit,
                 std::int64_t visibleFrom, std::int64_t visibleTo, Visit visit) {
  if (step <= 0) return;
  std::int64_t position = first;
  if (position + size <= visibleFrom) position += ((visibleFrom - (position + size)) / step + 1) * step;
  for (; position < limit && position < visibleTo; position += step)
    visit(static_cast<std::int32_t>(position));
}

}  // namespace

void MaskedStretchBlt(HDC dst, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                      HDC src, std::int32_t sx, std::int32_t sy, std::int32_t sourceWidth,
                      std::int32_t sourceHeight, HDC maskDc, std::int32_t mx, std::int32_t my) {
  if (WindowSystemHasMaskBlt && sourceWidth == width && sourceHeight == height) {
    // The transfer wants the mask bitmap itself; the platform's transfers read a bitmap that is
    // selected in a context as well, so it stays where it is.
    MaskBlt(dst, x, y, width, height, src, sx, sy, maskDc->SelectedBitmap(), mx, my, MaskedCopyRop4);
    return;
  }

  // The source with black where the mask is set.
  auto sourceDc = CheckGdiHandle(CreateCompatibleDC(dst));
  auto sourceBitmap = CheckGdiHandle(CreateCompatibleBitmap(dst, sourceWidth, sourceHeight));
  ScopedBitmapSelection sourceSelection(sourceDc.get(), sourceBitmap.get());
  // The palette of the source context: the one a selection hands back.
  HPALETTE sourcePalette = SelectPalette(src, GetStockVgaPalette(), true);
  if (sourcePalette) SelectPalette(src, sourcePalette, true);
  ScopedPaletteSelection paletteSelection(sourceDc.get(),
                                          sourcePalette ? sourcePalette : GetStockVgaPalette(), true);
  RealizePalette(sourceDc.get());
  {
    auto inverseDc = CheckGdiHandle(CreateCompatibleDC(dst));
    auto inverse = CheckGdiHandle(CreateBitmap(sourceWidth, sourceHeight, 1, 1));
    ScopedBitmapSelection inverseSelection(inverseDc.get(), inverse.get());
    BitBlt(inverseDc.get(), 0, 0, sourceWidth, sourceHeight, maskDc, mx, my, NOTSRCCOPY);
    // Monochrome to color: 0 bits (transparent) take black, 1 bits white; the source and-ed in.
    BitBlt(sourceDc.get(), 0, 0, sourceWidth, sourceHeight, inverseDc.get(), 0, 0, SRCCOPY);
    BitBlt(sourceDc.get(), 0, 0, sourceWidth, sourceHeight, src, sx, sy, SRCAND);
  }
  // The mask clears the destination where the source goes (its 0 bits become black) and keeps it where
  // the mask is set (white); the blacked-out source is or-ed into the cleared places.
  const TColor oldText = SetTextColor(dst, clBlack);
  const TColor oldBackground = SetBkColor(dst, clWhite);
  struct RestoreColors {
    HDC dc;
    TColor text, background;
    ~RestoreColors() {
      SetTextColor(dc, text);
      SetBkColor(dc, background);
    }
  } restoreColors{dst, oldText, oldBackground};
  StretchBlt(dst, x, y, width, height, maskDc, mx, my, sourceWidth, sourceHeight, SRCAND);
  StretchBlt(dst, x, y, width, height, sourceDc.get(), 0, 0, sourceWidth, sourceHeight, SRCPAINT);
}

// ---- TGIFSubImage ----

TRect TGIFSubImage::MapToTarget(const TRect& target) const {
  const std::int32_t screenWidth = image_ ? image_->Header().Width() : 0;
  const std::int32_t screenHeight = image_ ? image_->Header().Height() : 0;
  const std::int32_t targetWidth = target.Width(), targetHeight = target.Height();
  // At the screen's own size the scaling is exact: the frame's rectangle moved by the target's corner.
  if (targetWidth == screenWidth && targetHeight == screenHeight && screenWidth != 0 && screenHeight != 0)
    return TRect{target.left + Left(), target.top + Top(), target.left + Left() + Width(),
                 target.top + Top() + Height()};
  return TRect{target.left + MulDiv(Left(), targetWidth, screenWidth),
               target.top + MulDiv(Top(), targetHeight, screenHeight),
               target.left + MulDiv(Left() + Width(), targetWidth, screenWidth),
               target.top + MulDiv(Top() + Height(), targetHeight, screenHeight)};
}

void TGIFSubImage::PaintTo(TCanvas& canvas, const TRect& target, bool masked, bool tiled) {
  if (tiled)
    PaintStretched(canvas, target, masked, true);
  else
    PaintStretched(canvas, MapToTarget(target), masked, false);
}

void TGIFSubImage::PaintStretched(TCanvas& canvas, const TRect& rect, bool masked, bool tiled) {
  const std::int32_t screenWidth = image_ ? image_->Header().Width() : 0;
  const std::int32_t screenHeight = image_ ? image_->Header().Height() : 0;
  const std::int32_t width = Width(), height = Height();
  const TRect visible = canvas.ClipRect();
  // Calls draw(x, y) for every tile of the frame, its own size, every screen width and height from the
  // rectangle's corner; tiles are not clipped to the rectangle.
  auto forEachTile = [&](auto draw) {
    ForEachTile(std::int64_t{rect.left} + Left(), screenWidth, width, rect.right, visible.left, visible.right,
                [&](std::int32_t x) {
                  ForEachTile(std::int64_t{rect.top} + Top(), screenHeight, height, rect.bottom, visible.top,
                              visible.bottom, [&](std::int32_t y) { draw(x, y); });
                });
  };

  if (masked && transparent_ && HasMask()) {
    TBitmap* bitmap = Bitmap();
    if (!bitmap) return;
    GdiDC sourceDc(true);
    HDC source = bitmap->SourceContext(sourceDc);
    HDC target = canvas.Handle();
    // A memory context of this call's own, compatible with the screen, holds the mask.
    GdiDC maskDc(true);
    ScopedBitmapSelection maskSelection(&maskDc, mask_.get());
    if (!tiled) {
      MaskedStretchBlt(target, rect.left, rect.top, rect.Width(), rect.Height(), source, 0, 0, width, height,
                       &maskDc, 0, 0);
    } else {
      forEachTile([&](std::int32_t x, std::int32_t y) {
        MaskedStretchBlt(target, x, y, width, height, source, 0, 0, width, height, &maskDc, 0, 0);
      });
    }
    // The transfers wrote the canvas's pixels past its own drawing operations.
    canvas.Changed();
    return;
  }
  TBitmap* bitmap = Bitmap();
  if (!bitmap) return;
  if (!tiled) {
    canvas.StretchDraw(rect, *bitmap);
  } else {
    forEachTile(
        [&](std::int32_t x, std::int32_t y) { canvas.StretchDraw(Bounds(x, y, width, height), *bitmap); });
  }
}

// ---- TGIFImage ----

void TGIFImage::Draw(TCanvas& canvas, const TRect& rect) {
  // A painter without a thread of its own plays inside this call and dispatches window messages, which
  // may lead the image's owner to give it up: the image is then freed when this call has returned. The
  // guard goes last, so nothing below uses the image after it.
  UseGuard use(*this);
  if (drawing_ || frames_.Count() == 0) return;
  CheckDrawingAllocation(GetWidth(), GetHeight());
  drawing_ = true;
  struct EndDrawing {
    bool& flag;
    ~EndDrawing() { flag = false; }
  } endDrawing{drawing_};
  // A still image is its one frame, and so is an animation drawn without PaintAnimate.
  if (frames_.Count() == 1 || !PaintOptions.Contains(PaintAnimate)) {
    frames_.Frame(0)->PaintTo(canvas, rect, PaintOptions.Contains(PaintTransparent),
                              PaintOptions.Contains(PaintTile));
    return;
  }
  DrawAnimation(canvas, rect);
}

void TGIFImage::TileOrStretch(TCanvas& canvas, const TRect& rect, TBitmap& bitmap) {
  if (!PaintOptions.Contains(PaintTile)) {
    canvas.StretchDraw(rect, bitmap);
    return;
  }
  const std::int32_t width = GetWidth(), height = GetHeight();
  const TRect visible = canvas.ClipRect();
  ForEachTile(rect.left, width, width, rect.right, visible.left, visible.right, [&](std::int32_t x) {
    ForEachTile(rect.top, height, height, rect.bottom, visible.top, visible.bottom,
                [&](std::int32_t y) { canvas.StretchDraw(Bounds(x, y, width, height), bitmap); });
  });
}

namespace {
// A new image bitmap of the logical screen's size and the image's palette, whose changes are the image's.
std::unique_ptr<TBitmap> NewImageBitmap(TGIFImage& image) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->OnChange = [&image](TObject*) { image.Changed(&image); };
  return bitmap;
}
}  // namespace

TBitmap* TGIFImage::Bitmap() {
  if (frames_.Count() == 0) return nullptr;
  if (bitmap_) return bitmap_.get();
  auto bitmap = NewImageBitmap(*this);
  TGIFSubImage* first = frames_.Frame(0);
  if (first->Width() == header_.Width() && first->Height() == header_.Height()) {
    if (TBitmap* rendered = first->Bitmap()) bitmap->Assign(rendered);
  } else {
    bitmap->SetPalette(GetPalette());
    bitmap->SetHeight(header_.Height());
    bitmap->SetWidth(header_.Width());
    first->PaintTo(bitmap->Canvas(), bitmap->Canvas().ClipRect(), false, false);
  }
  bitmap_ = std::move(bitmap);
  return bitmap_.get();
}

TBitmap* TGIFImage::MakeBitmap() {
  if (bitmap_) return bitmap_.get();
  auto bitmap = NewImageBitmap(*this);
  bitmap->SetPalette(GetPalette());
  bitmap->SetHeight(header_.Height());
  bitmap->SetWidth(header_.Width());
  bitmap_ = std::move(bitmap);
  return bitmap_.get();
}

void TGIFImage::DropBitmap() {
  // The draw painter paints into the image bitmap: it is asked to stop, and its steps that are still
  // to come do nothing.
  if (drawPainter_ != nullptr) drawPainter_->RequestStop();
  FreeBitmap();
}

HPALETTE TGIFImage::GetPalette() {
  // The frames ask the image and the image asks frame 0: a question that comes back here found no
  // color table anywhere.
  if (queryingPalette_) RaiseCodecError(gifmsg::NoColorTable);
  queryingPalette_ = true;
  struct EndQuery {
    bool& flag;
    ~EndQuery() { flag = false; }
  } endQuery{queryingPalette_};
  if (bitmap_ && bitmap_->GetPalette()) return bitmap_->GetPalette();
  const bool dither = ShouldDither();
  // A palette made for the other dither decision no longer applies.
  if (palette_ && paletteDerived_ && paletteForDither_ != dither) palette_.reset();
  if (palette_) return palette_.get();
  if (dither) {
    palette_ = ColorCubePalette();
  } else if (GlobalColorMap().Count() > 0) {
    palette_ = GlobalColorMap().ExportPalette();
  } else {
    return frames_.Count() > 0 ? frames_.Frame(0)->Palette() : nullptr;
  }
  paletteDerived_ = true;
  paletteForDither_ = dither;
  return palette_.get();
}

const TGIFColorMap* TGIFImage::PaletteSourceMap() {
  if (queryingPalette_ || bitmap_ || ShouldDither()) return nullptr;
  if (palette_ && !(paletteDerived_ && paletteForDither_)) return nullptr;  // one that GetPalette keeps
  return GlobalColorMap().Count() > 0 ? &GlobalColorMap() : nullptr;
}

void TGIFImage::GlobalColorMapChanged() {
  for (std::int32_t i = 0; i < frames_.Count(); ++i) {
    TGIFSubImage* frame = frames_.Frame(i);
    if (frame->ColorMap().Count() == 0) frame->ColorMapChanged();
  }
  SetPalette(nullptr);
}
