// TBitmap: the platform's bitmap graphic over a window-system bitmap, with its canvas, pixel formats,
// scan lines, transparency mask, BMP streams and clipboard data.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics.h"

class TBitmap : public TGraphic {
 public:
  PELVADO_CACHED_BLOCKS
  TBitmap();
  ~TBitmap() override;
  const char* ClassName() const override { return "TBitmap"; }
  static TGraphicClass Class();

  void Draw(TCanvas& canvas, const TRect& rect) override;
  bool GetEmpty() const override;
  std::int32_t GetHeight() const override;
  std::int32_t GetWidth() const override;
  HPALETTE GetPalette() override;
  void SetHeight(std::int32_t value) override;
  void SetWidth(std::int32_t value) override;
  void SetSize(std::int32_t width, std::int32_t height);
  // Takes a copy of the palette; for indexed formats it also becomes the color table.
  void SetPalette(HPALETTE value) override;
  void LoadFromStream(TStream& stream) override;  // BMP file image; EInvalidGraphic when damaged
  void SaveToStream(TStream& stream) override;    // BMP file image (info header)
  void LoadFromClipboardFormat(std::uint32_t format, HGLOBAL data, HPALETTE palette) override;
  void SaveToClipboardFormat(std::uint32_t& format, std::unique_ptr<GlobalMemoryBlock>& data,
                             std::unique_ptr<GdiPalette>& palette) override;
  void Assign(const TPersistent* source) override;
  // Drops the cached mask, then raises OnChange.
  void Changed(TObject* sender) override;

  TCanvas& Canvas();
  // A context that reads the bitmap's pixels: the canvas's once the canvas was made (with whatever
  // colors were set on it), else local, given the bitmap and palette as a new canvas would hold them
  // (making the canvas and its context costs a small picture more than its pixels).
  HDC SourceContext(GdiDC& local);
  HBITMAP Handle();  // creates an empty bitmap lazily; nullptr for an empty bitmap
  // Takes ownership of a bitmap (and optionally a palette).
  void SetHandle(std::unique_ptr<GdiBitmap> bitmap, std::unique_ptr<GdiPalette> palette = nullptr);
  TBitmapHandleType GetHandleType() const;
  void SetHandleType(TBitmapHandleType type);
  TPixelFormat GetPixelFormat() const;
  // Converts the pixels; colors are kept where the target can hold them (indexed targets map to the
  // nearest entry of the palette: the current one, else a default palette for the depth).
  void SetPixelFormat(TPixelFormat format);
  bool GetMonochrome() const;
  void SetMonochrome(bool value);
  // Address of a row, row 0 the top; EInvalidGraphicOperation with the scan-line text out of range.
  void* ScanLine(std::int32_t row);
  // Monochrome mask: 1 where the pixel equals TransparentColor, 0 elsewhere. Owned by the bitmap.
  HBITMAP MaskHandle();
  TColor GetTransparentColor();
  void SetTransparentColor(TColor color);
  TTransparentMode TransparentMode = TTransparentMode::tmAuto;
  void Dormant() {}
  void FreeImage() {}
  std::unique_ptr<GdiBitmap> ReleaseHandle();
  std::unique_ptr<GdiPalette> ReleasePalette();

 protected:
  void AssignTo(TPersistent* dest) const override;

 private:
  class BitmapCanvas;
  // A new bitmap of the given size in the format of this one (or of format_ when empty).
  std::unique_ptr<GdiBitmap> NewBitmap(std::int32_t width, std::int32_t height, TPixelFormat format,
                                       bool monochrome) const;
  // Converts the pixels into a new bitmap of that format (nothing to do for an empty bitmap).
  void Convert(TPixelFormat format, bool monochrome);
  // Installs a new bitmap (nullptr: empty), keeping the canvas's context pointing at live objects.
  void ReplaceBitmap(std::unique_ptr<GdiBitmap> bitmap);
  void SyncCanvas();

  std::unique_ptr<GdiBitmap> bitmap_;    // nullptr exactly when the bitmap is empty
  std::unique_ptr<GdiPalette> palette_;  // own copy; for indexed bitmaps it matches the color table
  std::unique_ptr<GdiBitmap> mask_;      // cached transparency mask; dropped on every change
  std::unique_ptr<BitmapCanvas> canvas_;
  TColor transparentColor_ = clDefault;
  std::int32_t width_ = 0, height_ = 0;           // kept also while the other side is 0 (empty bitmap)
  TPixelFormat format_ = TPixelFormat::pfDevice;  // the format new pixels get while empty
  bool monochrome_ = false;                       // with pfDevice: a monochrome device bitmap
};
