// The JPEG graphic of the picture facility, built on libjpeg.
//
// Loading keeps the whole file in memory and reads only its header (size, grayscale, progressive);
// the pixels are decoded the first time the picture is drawn and the decoded bitmap is kept. Decoding
// uses full scale, block smoothing and the floating-point inverse DCT. The output is a 24-bit bitmap,
// or an 8-bit bitmap with a palette from libjpeg's color map (at most 236 colors, libjpeg's default
// quantization and dithering) for a grayscale picture or when the screen had 8 bits per pixel or fewer
// when the JPEG support started. CMYK and YCCK pictures are converted to RGB (inverted values when the
// file carries an Adobe marker, as Adobe applications write them).
//
// Photos carry the way the camera was held as the orientation tag of their EXIF data (the first APP1
// marker that starts with "Exif"): the picture is shown upright, turned and mirrored as the tag says
// (values 2 to 8), at the upright size. The pixels are libjpeg's, only moved. EXIF that cannot be
// read, or a tag outside 1..8, leaves the picture as stored.
//
// Fatal libjpeg errors raise EJPEG with the text "JPEG エラー #<libjpeg message code>"; warnings (for
// example a truncated scan, which libjpeg completes in gray) are silent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/formats/formats_messages.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics.h"

// A fatal libjpeg error. A kind of EInvalidGraphic, so that callers treating "bad picture" alike catch it.
class EJPEG : public EInvalidGraphic {
 public:
  explicit EJPEG(int messageCode);
  int MessageCode() const { return code_; }

 private:
  int code_;
};

enum class TJPEGPixelFormat { jf24Bit, jf8Bit };

// The output format chosen when the JPEG support starts: jf8Bit when the screen had 8 bits per pixel
// (bits per pixel x planes) or fewer, else jf24Bit. MeasureJPEGScreen() takes that measurement; the
// start-up registration calls it once (tests call it again after changing the platform screen).
void MeasureJPEGScreen();
TJPEGPixelFormat JPEGDefaultPixelFormat();

// Measures the screen and registers "jpeg" and "jpg" ("JPEG イメージファイル") with the picture facility.
void RegisterJPEGFormats();

class TJPEGImage : public TGraphic {
 public:
  TJPEGImage();
  ~TJPEGImage() override;
  const char* ClassName() const override { return "TJPEGImage"; }
  static TGraphicClass Class();

  // Decodes on the first call (EJPEG when the data is damaged; the canvas is left untouched then) and
  // stretches the decoded bitmap into rect.
  void Draw(TCanvas& canvas, const TRect& rect) override;
  bool GetEmpty() const override { return data_.empty(); }
  // The upright size: the header's, width and height exchanged for orientations 5 to 8.
  std::int32_t GetWidth() const override { return SidesExchanged() ? height_ : width_; }
  std::int32_t GetHeight() const override { return SidesExchanged() ? width_ : height_; }
  // The palette of an 8-bit decoded bitmap (decoding first); nullptr for 24-bit output or when
  // decoding failed (the failure is raised again by Draw).
  HPALETTE GetPalette() override;
  // A JPEG picture has the size its header gives; the setters leave it unchanged.
  void SetWidth(std::int32_t) override {}
  void SetHeight(std::int32_t) override {}

  // Reads the stream from its position to its end and the JPEG header of those bytes. On failure the
  // image keeps what it held before.
  void LoadFromStream(TStream& stream) override;
  // Writes the original JPEG bytes.
  void SaveToStream(TStream& stream) override;
  void Assign(const TPersistent* source) override;

  bool Grayscale() const { return grayscale_; }
  bool ProgressiveEncoding() const { return progressive_; }
  // The EXIF orientation the picture is shown by: 1 (as stored) to 8.
  int Orientation() const { return orientation_; }
  // The decoded bitmap (decoding now if needed; EJPEG when the data is damaged).
  TBitmap& Bitmap();
  // Drops the decoded bitmap; the next draw decodes again.
  void FreeBitmap();

 protected:
  void AssignTo(TPersistent* dest) const override;

 private:
  void Decode();
  bool SidesExchanged() const { return orientation_ >= 5; }

  TFileBytes data_;         // the whole JPEG file as loaded
  std::int32_t width_ = 0;  // from the header, 1..65535
  std::int32_t height_ = 0;
  bool grayscale_ = false;           // JPEG color space is grayscale
  bool cmyk_ = false;                // JPEG color space is CMYK or YCCK
  bool progressive_ = false;         // several scans
  int orientation_ = 1;              // EXIF orientation, 1..8
  std::unique_ptr<TBitmap> bitmap_;  // decoded pixels, made on first draw
  std::optional<int> failedCode_;    // libjpeg code of a failed decode, kept until the next load
};
