// Animated GIF fixtures and helpers for the painter tests: frames of one color each on a small screen,
// with their disposal methods, delays and a loop extension, and a recorder of the painter's events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gif/painter.h"
#include "gif_fixture.h"
#include "platform/base/clock.h"
#include "platform/base/thread.h"
#include "platform/graphics/bitmap.h"
#include "tests/support/target_bitmap.h"

namespace animtest {

using giftest::Bytes;

// The global color table of every fixture: index 0 black, 1 red, 2 green, 3 blue.
inline Bytes FourColors() { return {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}; }

struct FrameSpec {
  std::uint16_t left = 0, top = 0, width = 1, height = 1;
  std::uint8_t color = 1;     // color index of every pixel
  std::uint8_t disposal = 1;  // graphic control extension's disposal method
  std::uint16_t delay = 1;
  bool control = true;                       // the frame has a graphic control extension
  std::optional<std::uint16_t> loopCount{};  // a loop extension before this frame
  std::optional<std::uint8_t> transparentIndex{};
};

// A GIF89a of the given screen with the four colors as global table (background index background).
inline Bytes AnimatedGif(std::uint16_t width, std::uint16_t height, const std::vector<FrameSpec>& frames,
                         std::uint8_t background = 0) {
  Bytes out = giftest::Cat({giftest::Header(width, height, 0x81, background), FourColors()});
  for (const FrameSpec& f : frames) {
    if (f.loopCount) out = giftest::Cat({out, giftest::NetscapeLoop(*f.loopCount)});
    if (f.control) {
      const std::uint8_t packed =
          static_cast<std::uint8_t>(((f.disposal & 7) << 2) | (f.transparentIndex ? 1 : 0));
      out = giftest::Cat({out, giftest::GraphicControl(packed, f.delay, f.transparentIndex.value_or(0))});
    }
    const Bytes pixels(static_cast<std::size_t>(f.width) * f.height, f.color);
    out = giftest::Cat(
        {out, giftest::ImageDescriptor(f.left, f.top, f.width, f.height), giftest::EncodedImage(2, pixels)});
  }
  out.push_back(0x3B);
  return out;
}

// One letter per color: K black, R red, G green, B blue, W white, ? anything else.
inline char ColorLetter(TColor c) {
  switch (c & 0xFFFFFF) {
    case 0x000000: return 'K';
    case 0x0000FF: return 'R';
    case 0x00FF00: return 'G';
    case 0xFF0000: return 'B';
    case 0xFFFFFF: return 'W';
    default: return '?';
  }
}

// The pixels of a canvas row by row as letters, rows separated by '/'.
inline std::string Letters(TCanvas& canvas, std::int32_t width, std::int32_t height) {
  std::string out;
  for (std::int32_t y = 0; y < height; ++y) {
    if (y > 0) out += '/';
    for (std::int32_t x = 0; x < width; ++x) out += ColorLetter(canvas.GetPixel(x, y));
  }
  return out;
}

// A 24-bit bitmap of the given size filled with one color.
inline std::unique_ptr<TBitmap> FilledBitmap(std::int32_t width, std::int32_t height, TColor color) {
  return FilledTarget(width, height, color);
}

// Records the painter's events as a compact text: S start, P<n> frame paint, D<n> frame painted, L loop
// done, E end, each with the painter's CurrentFrame.
struct EventLog {
  std::vector<std::string> events;
  int painted = 0;
  void Attach(TGIFImage& image) {
    image.OnPaintStart = [this](TObject*) { events.push_back("S"); };
    image.OnFramePaint = [this](TObject* s) { events.push_back("P" + std::to_string(Frame(s))); };
    image.OnFramePainted = [this](TObject* s) {
      ++painted;
      events.push_back("D" + std::to_string(Frame(s)));
    };
    image.OnLoopDone = [this](TObject*) { events.push_back("L"); };
    image.OnPaintEnd = [this](TObject* s) { events.push_back("E" + std::to_string(Frame(s))); };
  }
  static std::int32_t Frame(TObject* sender) { return static_cast<TGIFPainter*>(sender)->CurrentFrame; }
  std::string Text() const {
    std::string out;
    for (const std::string& e : events) out += (out.empty() ? "" : " ") + e;
    return out;
  }
};

// Runs the calls handed to this (the user-interface) thread until the image has no painter left.
inline void PumpUntilNoPainters(TGIFImage& image) {
  while (image.PainterCount() > 0) TThread::CheckSynchronize(20);
}

// Runs handed-over calls until every painter object of the process has been destroyed.
inline void PumpUntilPaintersGone() {
  while (TGIFPainter::LivingPainters() > 0) TThread::CheckSynchronize(5);
}

}  // namespace animtest
