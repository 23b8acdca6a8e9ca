// What a GIF written by TGIFImage and read again must give back, shared by the round-trip tests and the
// round-trip fuzz target.
//
// The comparison follows the file layout rather than the tree: a frame without pixels writes only its
// extensions (ended by a zero byte when a frame follows, so that they stay its own), and a frame
// without pixels and without extensions writes nothing at all.
// Extensions are compared by the bytes they write (the class that reads a block back can differ where
// the reader resolves a class from data bytes, as for a loop extension of an unregistered identifier,
// read when its first sub-block spells a registered one); a frame's transparency is what its graphic
// control extensions say.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gif/extensions.h"
#include "gif/gif_image.h"
#include "platform/base/stream.h"

namespace giftest {

struct RoundTripFrame {
  bool hasImage = false;
  std::uint16_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  bool transparent = false;
  std::vector<std::uint8_t> localColors;
  std::vector<std::uint8_t> pixels;
  std::vector<std::string> extensions;  // the bytes each writes
};

// The bytes an extension writes: its label, identifier and data.
inline std::string ExtensionRecord(TGIFExtension& extension) {
  TMemoryStream stream;
  extension.SaveToStream(stream);
  return std::string(reinterpret_cast<const char*>(stream.Memory()),
                     static_cast<std::size_t>(stream.GetSize()));
}

inline bool GraphicControlSaysTransparent(TGIFExtension& extension) {
  const auto* gce = dynamic_cast<const TGIFGraphicControlExtension*>(&extension);
  return gce && gce->Transparent();
}

// The frames of an image as its written file holds them. expected: the image that was written (whose
// cut-short graphic control extensions are written whole); else an image read from such a file.
inline std::vector<RoundTripFrame> FileFrames(TGIFImage& image, bool expected) {
  std::vector<RoundTripFrame> frames;
  for (std::int32_t i = 0; i < image.Images().Count(); ++i) {
    TGIFSubImage& frame = *image.Images().Frame(i);
    RoundTripFrame pending;
    for (std::int32_t e = 0; e < frame.Extensions().Count(); ++e) {
      TGIFExtension& extension = *frame.Extensions().Extension(e);
      pending.extensions.push_back(ExtensionRecord(extension));
      if (expected && GraphicControlSaysTransparent(extension)) pending.transparent = true;
    }
    if (frame.Empty()) {
      if (pending.extensions.empty()) continue;
      pending.transparent = false;  // a frame without image: its transparency does not matter
      frames.push_back(std::move(pending));
      continue;
    }
    pending.hasImage = true;
    pending.left = frame.Left();
    pending.top = frame.Top();
    pending.width = frame.Width();
    pending.height = frame.Height();
    pending.interlaced = frame.Interlaced();
    if (!expected) pending.transparent = frame.Transparent();
    pending.localColors.assign(frame.ColorMap().Data().begin(), frame.ColorMap().Data().end());
    pending.pixels.assign(frame.Data(), frame.Data() + frame.DataSize());
    frames.push_back(std::move(pending));
  }
  return frames;
}

// Empty when read gives back what written held; else what differs first.
inline std::string RoundTripDifference(TGIFImage& written, TGIFImage& read) {
  const TGIFHeader& a = written.Header();
  const TGIFHeader& b = read.Header();
  if (a.Width() != b.Width() || a.Height() != b.Height()) return "logical screen size";
  if (a.BackgroundColorIndex() != b.BackgroundColorIndex()) return "background color index";
  if (a.AspectRatio() != b.AspectRatio()) return "aspect ratio";
  const auto ga = a.ColorMap().Data(), gb = b.ColorMap().Data();
  if (!std::equal(ga.begin(), ga.end(), gb.begin(), gb.end())) return "global color table";
  const std::vector<RoundTripFrame> fa = FileFrames(written, true), fb = FileFrames(read, false);
  if (fa.size() != fb.size())
    return "frame count " + std::to_string(fa.size()) + " written, " + std::to_string(fb.size()) + " read";
  for (std::size_t i = 0; i < fa.size(); ++i) {
    const RoundTripFrame &x = fa[i], &y = fb[i];
    const std::string at = "frame " + std::to_string(i) + ": ";
    if (x.hasImage != y.hasImage) return at + "image";
    if (x.left != y.left || x.top != y.top || x.width != y.width || x.height != y.height)
      return at + "bounds";
    if (x.interlaced != y.interlaced) return at + "interlace flag";
    if (x.transparent != y.transparent) return at + "transparency";
    if (x.localColors != y.localColors) return at + "local color table";
    if (x.pixels != y.pixels) return at + "pixels";
    if (x.extensions != y.extensions) return at + "extensions";
  }
  return {};
}

// True when a frame with pixels holds a pixel value beyond the colors it is written with (those of its
// local color map, else 2^(the image's bits per pixel)): writing it fails with "Color not in color
// table".
inline bool HasPixelOutsideColors(TGIFImage& image) {
  for (std::int32_t i = 0; i < image.Images().Count(); ++i) {
    TGIFSubImage& frame = *image.Images().Frame(i);
    if (frame.Empty()) continue;
    const std::int32_t colors =
        frame.ColorMap().Count() > 0 ? frame.ColorMap().Count() : (1 << image.BitsPerPixel());
    for (std::int32_t p = 0; p < frame.DataSize(); ++p)
      if (frame.Data()[p] >= colors) return true;
  }
  return false;
}

}  // namespace giftest
