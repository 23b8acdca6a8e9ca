/*
 * Keeps a metafile's file image together with the facts read from its header, and renders it onto
 * a canvas on request. Loading inspects the bytes before any member changes, so an exception
 * leaves the previous picture in place. Drawing copies the reachable canvas pixels into a
 * temporary 32-bit buffer, plays the records over them and writes back the pixels that differ.
 * Because the canvas is notified after playing, a failed playing does not reach it.
 */
#include "platform/metafile/metafile.h"

#include <algorithm>
#include <memory>

#include "platform/base/limits.h"

namespace {

std::unique_ptr<TGraphic> CreateMetafile() { return std::make_unique<TMetafile>(); }

}  // namespace

TGraphicClass TMetafile::Class() { return TGraphicClass{"TMetafile", &CreateMetafile}; }

TMetafile::TMetafile() = default;
TMetafile::~TMetafile() = default;

// Changes the drawing size alone; info_ keeps the natural size.
void TMetafile::SetWidth(std::int32_t value) {
  if (value == width_) return;
  if (value < 0) throw EInvalidGraphicOperation(msg::InvalidMetafile);
  width_ = value;
  Changed(this);
}

void TMetafile::SetHeight(std::int32_t value) {
  if (value == height_) return;
  if (value < 0) throw EInvalidGraphicOperation(msg::InvalidMetafile);
  height_ = value;
  Changed(this);
}

void TMetafile::LoadFromStream(TStream& stream) {
  if (stream.GetSize() <= stream.GetPosition()) throw EInvalidGraphic(msg::InvalidMetafile);
  TFileBytes data = TFileBytes::ReadRest(stream);
  const metafile::Info info = metafile::Inspect(data);
  data_ = std::move(data);
  info_ = info;
  format_ = info.format;
  width_ = info.width;
  height_ = info.height;
  Changed(this);
}

void TMetafile::SaveToStream(TStream& stream) { data_.SaveToStream(stream); }

void TMetafile::Assign(const TPersistent* source) {
  if (const auto* other = dynamic_cast<const TMetafile*>(source)) {
    if (other == this) return;
    // The draw time limit is not copied; it stays as set on this object.
    data_ = other->data_;
    info_ = other->info_;
    format_ = other->format_;
    width_ = other->width_;
    height_ = other->height_;
    Changed(this);
    return;
  }
  TGraphic::Assign(source);
}

void TMetafile::Draw(TCanvas& canvas, const TRect& rect) {
  if (data_.empty() || rect.IsEmpty()) return;
  metafile::PlayLimits limits = metafile::DefaultPlayLimits();
  // Fixed before the pixels are copied, so that copying counts against the limit too.
  if (drawTimeLimit_) limits.deadline = std::chrono::steady_clock::now() + *drawTimeLimit_;
  GdiBitmap* target = nullptr;
  // The pixels the metafile may touch: the rectangle within the canvas's clip, the context's clip and
  // the bitmap.
  const TRect area = canvas.DrawableArea(rect, target);
  if (area.IsEmpty()) return;
  const std::int32_t left = area.left, top = area.top, right = area.right, bottom = area.bottom;
  const std::int32_t w = right - left, h = bottom - top;
  // Must precede the allocation of the buffer below.
  CheckPixelAllocation(w, h, 32);

  // Play onto a 32-bit copy of those pixels, then store back what changed (the bitmap itself tells
  // what was there: no second copy).
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const TColor c = target->GetPixel(left + x, top + y);
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      std::uint8_t* p = &pixels[i * 4];
      // Stored in the player's order of blue, green, red, filler.
      p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c), p[3] = 0xFF;
    }
  }
  // The destination is shifted by the area's corner but not shrunk to it, so clipping does not
  // change the scale: a rect starting at 10 with an area starting at 30 is played from -20.
  const metafile::Surface surface{pixels.data(), w, h, w * 4};
  // Played before the canvas hears of a change: a playing that fails leaves the canvas untouched.
  metafile::Play(data_, surface, Rect(rect.left - left, rect.top - top, rect.right - left, rect.bottom - top),
                 limits);
  canvas.Changing();
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      const std::uint8_t* p = &pixels[i * 4];
      const TColor c = RGB(p[2], p[1], p[0]);
      if (c != target->GetPixel(left + x, top + y)) target->SetPixel(left + x, top + y, c);
    }
  }
  canvas.Changed();
}
