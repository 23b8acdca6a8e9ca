// Animation frame timing. Two measurements, each a benchmark that plays a GIF with the real painter on
// its own thread while this (the user-interface) thread runs the painter's handed-over calls as the
// application's event loop does:
//
// - FrameTiming/delay/speed: frames with delays of 2, 5, 10 and 50 hundredths at PlaybackSpeed 50, 100
//   and 200. For each frame the time it appears (its painting step runs on this thread) is compared with
//   the time the frame loop's timing rule says it is due: the previous frame's appearance plus the wait
//   that the rule computes, MulDiv(delay x 12 - half the previous frame's overrun, 100, speed). The
//   counters give the median and worst difference in milliseconds (goal: median <= 2, worst <= 12).
// - FrameTiming/FullHD25fpsDecodedOnDemand: the same for a 1920 x 1080 animation at 25 frames per
//   second whose frames do not stay decoded (more of them than the caches hold).
// - UiBlocking/FullHD20fps: a 1920 x 1080 animation of ten different frames at 20 frames per second,
//   drawn through TGIFImage's draw onto a surface as the image control repaints it after every frame.
//   The counter gives the longest single piece of work (a handed-over painting step or a repaint) that
//   keeps this thread from its event loop (goal: under 16 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "gif/painter.h"
#include "platform/base/clock.h"
#include "platform/base/stream.h"
#include "platform/base/thread.h"
#include "platform/graphics/bitmap.h"
#include "tests/gif/gif_fixture.h"

namespace {

using giftest::Bytes;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// LZW data of the given color indices (8-bit codes) as literal codes only, with a clear code before the
// table would widen the codes: quick to make for frames of millions of pixels.
Bytes LiteralImageData(const Bytes& pixels) {
  std::vector<int> codes{256};
  int sinceClear = 0;
  for (std::uint8_t p : pixels) {
    if (sinceClear == 250) {
      codes.push_back(256);
      sinceClear = 0;
    }
    codes.push_back(p);
    ++sinceClear;
  }
  codes.push_back(257);
  return giftest::ImageData(8, codes);
}

// An endlessly looping GIF of `frames` full-screen frames with the given delay; frame k is a pattern of
// 256 gray levels shifted by k.
Bytes LoopingGif(std::uint16_t width, std::uint16_t height, int frames, std::uint16_t delay) {
  Bytes table;
  for (int i = 0; i < 256; ++i)
    table.insert(table.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
  Bytes out = giftest::Cat({giftest::Header(width, height, 0xF7, 0), table, giftest::NetscapeLoop(0)});
  Bytes pixels(static_cast<std::size_t>(width) * height);
  for (int k = 0; k < frames; ++k) {
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      pixels[i] = static_cast<std::uint8_t>((i % width) / 8 + (i / width) / 8 + 17 * k);
    }
    out = giftest::Cat({out, giftest::GraphicControl(0x04, delay, 0),
                        giftest::ImageDescriptor(0, 0, width, height), LiteralImageData(pixels)});
  }
  out.push_back(0x3B);
  return out;
}

void LoadInto(TGIFImage& image, const Bytes& bytes) {
  TBytesStream stream(bytes);
  image.LoadFromStream(stream);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// How far each frame's appearance is from the time the timing rule makes it due, from frame 2 on
// (frame 0 has no wait and frame 1's wait counts from the start of the run: from frame 2 on, each wait
// follows the previous frame's appearance). overrun: how much the previous interval exceeded the wait
// that the rule gave it.
void AddLateness(const std::vector<Clock::time_point>& appeared, std::uint16_t delay, std::int32_t speed,
                 std::vector<double>& differences) {
  const std::int32_t units = std::max<std::int32_t>(delay, MinimumFrameDelay);
  double overrun = 0;
  double lastWait = 0;
  for (std::size_t k = 1; k < appeared.size(); ++k) {
    const double interval = Ms(appeared[k] - appeared[k - 1]);
    const double wait = FrameWaitMilliseconds(units, static_cast<std::int32_t>(lastWait + overrun),
                                              static_cast<std::int32_t>(lastWait), speed, true);
    if (k >= 2) differences.push_back(std::abs(interval - wait));
    overrun = interval - wait;
    lastWait = wait;
  }
}

// Plays `frames` frames of the GIF with a painter onto a target of its size and gives the times they
// appeared.
std::vector<Clock::time_point> PlayFrames(const Bytes& gif, std::int32_t width, std::int32_t height,
                                          std::int32_t speed, int frames) {
  TGIFImage image;
  LoadInto(image, gif);
  image.PlaybackSpeed = speed;
  std::vector<Clock::time_point> appeared;
  image.OnFramePaint = [&](TObject* sender) {
    appeared.push_back(Clock::now());
    if (static_cast<int>(appeared.size()) == frames) static_cast<TGIFPainter*>(sender)->RequestStop();
  };
  TBitmap target;
  target.SetPixelFormat(TPixelFormat::pf32bit);
  target.SetSize(width, height);
  TGIFPainter* painter =
      image.CreatePainter(nullptr, &target.Canvas(), GIFDefaultDrawOptions, Rect(0, 0, width, height));
  painter->Start();
  while (image.PainterCount() > 0) TThread::CheckSynchronize(INFINITE);
  return appeared;
}

void SetLatenessCounters(benchmark::State& state, const std::vector<double>& differences) {
  state.counters["median_ms"] = Median(differences);
  state.counters["worst_ms"] =
      differences.empty() ? 0 : *std::max_element(differences.begin(), differences.end());
}

void FrameTiming(benchmark::State& state) {
  const auto delay = static_cast<std::uint16_t>(state.range(0));
  const auto speed = static_cast<std::int32_t>(state.range(1));
  const int frames = delay >= 50 ? 8 : 16;
  const Bytes gif = LoopingGif(64, 64, 4, delay);
  std::vector<double> differences;
  for (auto _ : state) AddLateness(PlayFrames(gif, 64, 64, speed, frames), delay, speed, differences);
  SetLatenessCounters(state, differences);
}
BENCHMARK(FrameTiming)
    ->ArgNames({"delay", "speed"})
    ->ArgsProduct({{2, 5, 10, 50}, {50, 100, 200}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A 1920 x 1080 animation at 25 frames per second (4 hundredths) whose 40 different frames hold far
// more decoded pixels than an image's caches keep: every frame is decoded again from its image data on
// the painter's thread when its turn comes, 100 frames (two and a half loops) played.
void FrameTimingOnDemand(benchmark::State& state) {
  constexpr std::uint16_t kWidth = 1920, kHeight = 1080, kDelay = 4;
  const Bytes gif = LoopingGif(kWidth, kHeight, 40, kDelay);
  std::vector<double> differences;
  for (auto _ : state) AddLateness(PlayFrames(gif, kWidth, kHeight, 100, 100), kDelay, 100, differences);
  SetLatenessCounters(state, differences);
}
BENCHMARK(FrameTimingOnDemand)
    ->Name("FrameTiming/FullHD25fpsDecodedOnDemand")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void UiBlocking(benchmark::State& state) {
  constexpr std::uint16_t kWidth = 1920, kHeight = 1080;
  // 5 hundredths at 120 percent: 50 ms per frame, 20 frames per second.
  const Bytes gif = LoopingGif(kWidth, kHeight, 10, 5);
  double longest = 0, longestStep = 0, longestRepaint = 0;
  for (auto _ : state) {
    TGIFImage image;
    LoadInto(image, gif);
    image.PlaybackSpeed = 120;
    int painted = 0;
    bool repaint = false;
    image.OnFramePainted = [&](TObject* sender) {
      repaint = true;
      if (++painted == 60) static_cast<TGIFPainter*>(sender)->RequestStop();
    };
    TBitmap surface;
    surface.SetPixelFormat(TPixelFormat::pf32bit);
    surface.SetSize(kWidth, kHeight);
    // The first draw makes the painter and shows frame 0 (its rendering included: not counted).
    image.Draw(surface.Canvas(), Rect(0, 0, kWidth, kHeight));
    while (image.PainterCount() > 0) {
      // The event loop's turns: a handed-over call, or the repaint that a painted frame asks for.
      const auto start = Clock::now();
      const bool ran = TThread::CheckSynchronize(0);
      const double step = Ms(Clock::now() - start);
      if (ran) longestStep = std::max(longestStep, step);
      if (!ran && !repaint) Sleep(1);
      if (repaint) {
        repaint = false;
        const auto paintStart = Clock::now();
        image.Draw(surface.Canvas(), Rect(0, 0, kWidth, kHeight));
        longestRepaint = std::max(longestRepaint, Ms(Clock::now() - paintStart));
      }
    }
    longest = std::max(longestStep, longestRepaint);
  }
  state.counters["longest_ms"] = longest;
  state.counters["longest_step_ms"] = longestStep;
  state.counters["longest_repaint_ms"] = longestRepaint;
}
BENCHMARK(UiBlocking)
    ->Name("UiBlocking/FullHD20fps")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
