// Importing other pictures into GIF frames: platform bitmaps of every pixel format (reduced to a palette
// when they hold more than 8 bits per pixel), icons, metafiles and any other graphic, with the source's
// transparency turned into one added color that a graphic control extension declares transparent. And
// the image-level operations built on it: adding a frame made from a picture, copying a whole image
// from any picture, and copying the image into a platform bitmap.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "color/codec_exception.h"
#include "color/color_reduction.h"
#include "color/dib.h"
#include "gif/extensions.h"
#include "gif/gif_image.h"
#include "gif/gif_messages.h"
#include "gif/gif_tree.h"
#include "platform/formats/icon.h"
#include "platform/metafile/metafile.h"

namespace {

// The recently met colors of a 24-bit reading, searched before the color map: pictures repeat a few
// colors in runs, and a hit costs no search of the map.
class TColorCache {
 public:
  // The map's index of color, added to the map when it is not there yet.
  std::uint8_t IndexOf(TColor color, TGIFColorMap& map) {
    std::int32_t i = cursor_;
    do {
      if (entries_[i].index < 0) break;
      if (entries_[i].color == color) {
        cursor_ = i;
        return static_cast<std::uint8_t>(entries_[i].index);
      }
      i = (i + kEntries - 1) % kEntries;
    } while (i != cursor_);
    const std::int32_t index = map.AddUnique(color);
    cursor_ = (cursor_ + 1) % kEntries;
    entries_[cursor_] = Entry{color, index};
    return static_cast<std::uint8_t>(index);
  }

 private:
  static constexpr std::int32_t kEntries = 8;
  struct Entry {
    TColor color = 0;
    std::int32_t index = -1;  // -1: empty
  };
  Entry entries_[kEntries];
  std::int32_t cursor_ = 0;
};

bool IsIndexed(TPixelFormat f) {
  return f == TPixelFormat::pf1bit || f == TPixelFormat::pf4bit || f == TPixelFormat::pf8bit;
}

// Draws graphic at its natural size into bitmap, made 24 bits per pixel (and white) for it.
void DrawInto(TBitmap& bitmap, TGraphic& graphic) {
  bitmap.SetHeight(graphic.GetHeight());
  bitmap.SetWidth(graphic.GetWidth());
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.Canvas().Draw(0, 0, graphic);
}

// Copies graphic into bitmap through the platform's copy; when that fails the graphic is drawn into it.
// drawFirst turns the order round.
void MakeBitmapOf(TBitmap& bitmap, const TGraphic& graphic, bool drawFirst) {
  auto& drawn = const_cast<TGraphic&>(graphic);  // drawing reads the graphic; its caches may be filled
  try {
    if (drawFirst)
      DrawInto(bitmap, drawn);
    else
      bitmap.Assign(&graphic);
  } catch (const std::exception&) {
    // When the other way fails too, the first error is the one that says what is wrong (a metafile
    // beyond its work budget, not that a metafile cannot be assigned).
    const std::exception_ptr first = std::current_exception();
    try {
      if (drawFirst)
        bitmap.Assign(&graphic);
      else
        DrawInto(bitmap, drawn);
    } catch (const std::exception&) {
      std::rethrow_exception(first);
    }
  }
}

bool IsBlack(const TRGBQuad& c) { return c.rgbRed == 0 && c.rgbGreen == 0 && c.rgbBlue == 0; }

}  // namespace

// ---- Frames ----

void TGIFSubImage::ApplyMaskBitmap(TBitmap& mask) {
  colorMap_.Optimize();
  if (colorMap_.Count() == 0 || colorMap_.Count() == TGIFColorMap::MaxColors) return;
  if (Empty() || mask.GetEmpty()) return;
  OwnPixels();
  const auto index = static_cast<std::uint8_t>(colorMap_.Add(clBlack));
  TDIBReader reader(mask, TPixelFormat::pf8bit);
  // A pixel is masked when its color is not black; the index alone would depend on the order of the
  // mask's color table.
  bool set[256];
  const HBITMAP handle = mask.Handle();
  const auto& table = handle->ColorTable();
  for (std::size_t v = 0; v < 256; ++v) set[v] = v < table.size() ? !IsBlack(table[v]) : v != 0;
  const std::int32_t rows = std::min<std::int32_t>(Height(), mask.GetHeight());
  const std::int32_t columns = std::min<std::int32_t>(Width(), mask.GetWidth());
  bool changed = false;
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint8_t* source = reader.RowAddress(y);
    std::uint8_t* row = pixels_ + static_cast<std::size_t>(y) * Width();
    for (std::int32_t x = 0; x < columns; ++x) {
      if (set[source[x]]) {
        row[x] = index;
        changed = true;
      }
    }
  }
  if (!changed) {
    colorMap_.Delete(index);
    return;
  }
  auto gce = std::make_unique<TGIFGraphicControlExtension>(this);
  gce->SetTransparent(true);
  gce->SetTransparentColorIndex(index);
  extensions_.Add(std::move(gce));
  FreeBitmap();
  FreeMask();
}

void TGIFSubImage::ReadBitmapPixels(TBitmap& bitmap, TPixelFormat format) {
  TDIBReader reader(bitmap, format);
  const std::int32_t width = Width(), height = Height();
  if (IsIndexed(format) && bitmap.Handle()) colorMap_.ImportColorTable(bitmap.Handle()->ColorTable());
  TColorCache cache;
  for (std::int32_t y = 0; y < height; ++y) {
    if (y % 32 == 0 && image_)
      image_->Progress(this, TProgressStage::psRunning, static_cast<std::uint8_t>(MulDiv(y, 100, height)),
                       false, TRect{}, gifmsg::Converting);
    const std::uint8_t* source = reader.RowAddress(y);
    std::uint8_t* row = pixels_ + static_cast<std::size_t>(y) * width;
    switch (format) {
      case TPixelFormat::pf8bit: std::memcpy(row, source, static_cast<std::size_t>(width)); break;
      case TPixelFormat::pf4bit:
        for (std::int32_t x = 0; x < width; ++x)
          row[x] = static_cast<std::uint8_t>(x % 2 == 0 ? source[x / 2] >> 4 : source[x / 2] & 0x0F);
        break;
      case TPixelFormat::pf1bit:
        for (std::int32_t x = 0; x < width; ++x) row[x] = (source[x / 8] >> (7 - x % 8)) & 1;
        break;
      default:
        // Blue, green, red as the reader stores them. The map takes them as colors (red in the low
        // byte) right away, so it holds red, green, blue also when a full map stops the reading.
        for (std::int32_t x = 0; x < width; ++x, source += 3)
          row[x] = cache.IndexOf(RGB(source[2], source[1], source[0]), colorMap_);
        break;
    }
  }
  if (IsIndexed(format) && pixels_) {
    // A bitmap may hold indices beyond its color table, which it shows black: the map gets black
    // entries up to them, so that every pixel has its color and the frame can be written.
    std::uint8_t highest = 0;
    const std::size_t count = static_cast<std::size_t>(pixelCount_);
    for (std::size_t i = 0; i < count; ++i) highest = std::max(highest, pixels_[i]);
    while (colorMap_.Count() <= highest) colorMap_.Add(clBlack);
  }
}

void TGIFSubImage::ImportBitmap(const TBitmap& source) {
  Clear();
  if (source.GetEmpty()) return;
  if (source.GetWidth() > 0xFFFF || source.GetHeight() > 0xFFFF)
    RaiseCodecError(gifmsg::PictureTooLargeForFrame);
  // A working copy: the reading converts the bitmap it reads, and the caller's stays as it is.
  TBitmap work;
  work.Assign(&source);
  ImportBitmap(std::move(work));
}

void TGIFSubImage::ImportBitmap(TBitmap&& work) {
  Clear();
  if (work.GetEmpty()) return;
  if (work.GetWidth() > 0xFFFF || work.GetHeight() > 0xFFFF) RaiseCodecError(gifmsg::PictureTooLargeForFrame);
  // The mask of a transparent bitmap is made from the pixels as they are, before any reduction.
  std::unique_ptr<TBitmap> mask;
  if (work.GetTransparent()) {
    if (const HBITMAP bits = work.MaskHandle()) {
      mask = std::make_unique<TBitmap>();
      mask->SetHandle(std::make_unique<GdiBitmap>(*bits));
    }
  }
  SetWidth(static_cast<std::uint16_t>(work.GetWidth()));
  SetHeight(static_cast<std::uint16_t>(work.GetHeight()));
  TPixelFormat format = work.GetPixelFormat();
  std::unique_ptr<TBitmap> reduced;
  TBitmap* read = &work;
  if (!IsIndexed(format)) {
    const std::uint8_t kind = image_ ? image_->ReductionKind : std::uint8_t{ReduceColorCube};
    const std::uint8_t dither = image_ ? image_->DitherKind : std::uint8_t{DitherNearest};
    const std::int32_t depth = image_ ? image_->ReductionDepth : 8;
    reduced = ReduceToPalette(work, kind, dither, depth, nullptr);
    read = reduced.get();
    format = read->GetPixelFormat();
  }
  NewPixels();
  if (image_) image_->Progress(this, TProgressStage::psStarting, 0, false, TRect{}, gifmsg::Converting);
  try {
    if (!IsIndexed(format) && format != TPixelFormat::pf24bit) format = TPixelFormat::pf24bit;
    ReadBitmapPixels(*read, format);
    if (mask) ApplyMaskBitmap(*mask);
  } catch (...) {
    if (image_)
      image_->Progress(this, TProgressStage::psEnding, 0, image_->PaletteModified, TRect{},
                       gifmsg::Converting);
    throw;
  }
  // The bitmap read is not kept as the frame's rendering: the frame renders itself from its pixels, with
  // its transparency, when it is drawn.
  FreeBitmap();
  FreeMask();
  if (image_)
    image_->Progress(this, TProgressStage::psEnding, 100, image_->PaletteModified, TRect{},
                     gifmsg::Converting);
}

void TGIFSubImage::ImportGraphic(const TGraphic& source) {
  Clear();
  if (source.GetEmpty()) return;
  const auto* icon = dynamic_cast<const TIcon*>(&source);
  const auto* metafile = dynamic_cast<const TMetafile*>(&source);
  {
    // A bitmap of the picture's own, read as the working copy: a large photo is not copied once more.
    TBitmap bitmap;
    MakeBitmapOf(bitmap, source, icon || metafile);
    ImportBitmap(std::move(bitmap));
  }
  if (Empty()) return;
  if (icon) {
    TIconInfo info;
    if (GetIconInfo(icon->Handle(), &info) && info.hbmMask) {
      TBitmap mask;
      mask.SetHandle(std::move(info.hbmMask));
      ApplyMaskBitmap(mask);
    }
  } else if (metafile) {
    // Drawn on white and on black: where the metafile paints, both agree and their XOR is black; where
    // it paints nothing, white XOR black is white, which marks the pixel transparent.
    auto& drawn = const_cast<TMetafile&>(*metafile);
    TBitmap onWhite, onBlack;
    for (auto [bitmap, color] : {std::pair{&onWhite, clWhite}, std::pair{&onBlack, clBlack}}) {
      bitmap->SetHeight(metafile->GetHeight());
      bitmap->SetWidth(metafile->GetWidth());
      bitmap->SetPixelFormat(TPixelFormat::pf24bit);
      bitmap->Canvas().Brush.Color = color;
      bitmap->Canvas().Brush.Style = TBrushStyle::bsSolid;
      bitmap->Canvas().FillRect(Rect(0, 0, bitmap->GetWidth(), bitmap->GetHeight()));
      bitmap->Canvas().Draw(0, 0, drawn);
    }
    onWhite.Canvas().CopyMode = SRCINVERT;
    const TRect all = Rect(0, 0, onWhite.GetWidth(), onWhite.GetHeight());
    onWhite.Canvas().CopyRect(all, onBlack.Canvas(), all);
    ApplyMaskBitmap(onWhite);
  }
}
