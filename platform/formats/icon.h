// Icons: the ICO file reader, the window system's icon object and the icon graphic of the picture
// facility.
//
// An ICO file holds several images of one icon. TIcon shows the largest (by pixel count), and among
// equally large ones the deepest, first in the file on a tie. Every entry kind is read: device-
// independent bitmaps of 1, 4, 8, 16, 24 and 32 bits per pixel with their AND mask (32-bit ones with
// an alpha channel, or without one, when the mask alone gives the shape) and PNG-compressed entries.
// When the preferred entry is damaged the next one in that order is shown; only a file in which no
// entry can be read is refused with EInvalidGraphic. Sizes and depths come from each image's own
// header, not from the directory, and an image may use the bytes up to the end of the file whatever
// byte count its directory entry states (writers get those wrong); nothing outside the file is read.
//
// The icon keeps a 32-bit color image and a monochrome mask (1 = transparent), which GetIconInfo
// hands out as copies. Drawing leaves the canvas unchanged where the mask is set, or blends by alpha
// for entries that carry one. Pixels that the AND/XOR convention of the format would draw inverted
// (mask set over a non-black color) are drawn transparent, as picture viewers show them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/formats/formats_messages.h"
#include "platform/graphics/graphics.h"

// The window system's icon object: a color image and a mask of the same size.
class GdiIcon {
 public:
  // color: 32 bits per pixel, B,G,R,A; mask: monochrome, 1 where the icon is transparent.
  GdiIcon(std::unique_ptr<GdiBitmap> color, std::unique_ptr<GdiBitmap> mask, bool hasAlpha);
  std::int32_t Width() const { return color_->Width(); }
  std::int32_t Height() const { return color_->Height(); }
  const GdiBitmap& Color() const { return *color_; }
  const GdiBitmap& Mask() const { return *mask_; }
  // True when drawing blends by the color image's alpha bytes instead of using the mask.
  bool HasAlpha() const { return hasAlpha_; }
  // The source entry's bits per pixel (32 for PNG entries with alpha).
  std::uint16_t SourceBitsPerPixel = 32;

 private:
  std::unique_ptr<GdiBitmap> color_;
  std::unique_ptr<GdiBitmap> mask_;
  bool hasAlpha_;
};
using HICON = GdiIcon*;

// What GetIconInfo reports. The two bitmaps are copies that belong to the caller.
struct TIconInfo {
  bool fIcon = true;
  std::uint32_t xHotspot = 0;  // the icon's center, as for every icon
  std::uint32_t yHotspot = 0;
  std::unique_ptr<GdiBitmap> hbmMask;   // monochrome, 1 = transparent
  std::unique_ptr<GdiBitmap> hbmColor;  // 32 bits per pixel, B,G,R,A
};
// Fills info for icon; false (info unchanged) for no icon.
bool GetIconInfo(HICON icon, TIconInfo* info);

// Reads the icon shown for an ICO file image (the preferred readable entry). EInvalidGraphic when the
// directory is damaged or no entry can be read. Reads nothing outside bytes.
std::unique_ptr<GdiIcon> ReadIcoFile(std::span<const std::uint8_t> bytes);

class TIcon : public TGraphic {
 public:
  TIcon();
  ~TIcon() override;
  const char* ClassName() const override { return "TIcon"; }
  static TGraphicClass Class();

  void Draw(TCanvas& canvas, const TRect& rect) override;
  bool GetEmpty() const override { return icon_ == nullptr; }
  std::int32_t GetWidth() const override { return icon_ ? icon_->Width() : 0; }
  std::int32_t GetHeight() const override { return icon_ ? icon_->Height() : 0; }
  // Icons are always drawn with their transparency.
  bool GetTransparent() const override { return true; }
  bool TransparencyIsFixed() const override { return true; }
  // The size of an icon is that of its image: EInvalidGraphicOperation.
  void SetWidth(std::int32_t value) override;
  void SetHeight(std::int32_t value) override;

  // Reads an ICO file image from the stream's position to its end; on failure the icon keeps what it
  // held before.
  void LoadFromStream(TStream& stream) override;
  // Writes the ICO file image as it was loaded (all its entries).
  void SaveToStream(TStream& stream) override;
  void Assign(const TPersistent* source) override;

  HICON Handle() const { return icon_.get(); }

 private:
  TFileBytes data_;                // the ICO file image as loaded
  std::unique_ptr<GdiIcon> icon_;  // the entry shown; nullptr while empty
};
