// A long screen-recording-like animation: N full frames of 1280 x 720 with a box moving over a still
// background, made here (the corpus has no such file). For N = 60, 600 and 6000 and for 1 and 4 cores
// a fresh process loads the file from disk as the show does and then plays it through once (every
// frame rendered and composed onto a screen-sized bitmap, as the painter does); the table gives the
// load time, the play time and the peak resident memory after loading and after playing, beside the
// file's size. (6000 such frames hold more pixels than an image may: the load is refused with the
// image limit's message.)
//
//   bench_long_animation [--frames 60,600,6000] [--cores 1,4] [--dir /tmp] [--play 0] [--memory 1]
//
// The files are kept in the folder (long_animation_N.gif) and made only when missing.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gif/gif_image.h"
#include "gif/lzw_encoder.h"
#include "platform/base/stream.h"
#include "platform/graphics/bitmap.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kBoxWidth = 240, kBoxHeight = 160;

void Put16(std::vector<std::uint8_t>& out, int v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The background: tiles of 32 grays, each with a line of text-like marks at its top, as a desktop
// with windows shows; the box: a block of 32 colors of its own with a grid, moving 7 pixels right and
// 3 down per frame and bouncing off the edges.
void PaintFrame(std::vector<std::uint8_t>& pixels, int index) {
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * kWidth;
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t v = static_cast<std::uint8_t>((y / 90) * 4 + x / 320);
      if (y % 90 < 18 && x % 320 < 200 && (x / 6 + y / 9) % 3 == 0) v = 31;  // a line of "text"
      row[x] = v;
    }
  }
  auto bounce = [](int position, int range) {
    const int period = 2 * range;
    const int p = position % period;
    return p < range ? p : period - p;
  };
  const int left = bounce(7 * index, kWidth - kBoxWidth);
  const int top = bounce(3 * index, kHeight - kBoxHeight);
  for (int y = 0; y < kBoxHeight; ++y) {
    std::uint8_t* row = pixels.data() + static_cast<std::size_t>(top + y) * kWidth + left;
    for (int x = 0; x < kBoxWidth; ++x)
      row[x] = static_cast<std::uint8_t>(x % 20 == 0 || y % 20 == 0 ? 255 : 32 + (x / 8 + y / 8) % 32);
  }
}

// Writes the animation of n frames (25 frames per second, looping) to path.
void MakeAnimation(const std::string& path, int n) {
  std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(out, kWidth);
  Put16(out, kHeight);
  out.insert(out.end(), {0xF7, 0, 0});  // global table of 256 colors
  for (int i = 0; i < 256; ++i) {
    const auto gray = static_cast<std::uint8_t>(i < 32 ? 96 + 4 * i : 0);
    out.insert(out.end(), {gray, static_cast<std::uint8_t>(i < 32 ? gray : 8 * (i % 32)),
                           static_cast<std::uint8_t>(i < 32 ? gray : 255 - 8 * (i % 32))});
  }
  out.insert(out.end(), {0x21, 0xFF, 0x0B});
  const char* loop = "NETSCAPE2.0";
  out.insert(out.end(), loop, loop + 11);
  out.insert(out.end(), {0x03, 0x01, 0x00, 0x00, 0x00});
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fwrite(out.data(), 1, out.size(), file);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
  for (int i = 0; i < n; ++i) {
    PaintFrame(pixels, i);
    std::vector<std::uint8_t> head = {0x21, 0xF9, 0x04, 0x04, 0x04, 0x00, 0x00, 0x00, 0x2C, 0, 0, 0, 0};
    Put16(head, kWidth);
    Put16(head, kHeight);
    head.push_back(0);
    std::fwrite(head.data(), 1, head.size(), file);
    TMemoryStream data;
    TLZWEncoder encoder;
    encoder.EncodePixels(data, 8, kWidth, kHeight, false, pixels.data(), 256);
    std::fwrite(data.Bytes().data(), 1, data.Bytes().size(), file);
  }
  std::fputc(0x3B, file);
  std::fclose(file);
}

struct Measure {
  double loadMs = 0, playMs = 0;
  long loadPeakKiB = 0, playPeakKiB = 0;
  int frames = 0;
};

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// In a fresh process bound to the first `cores` processors it may use: load, then play through.
bool playing = true;
bool fromMemory = false;  // the file read into memory first, and loaded from there

Measure Run(const std::string& path, int cores) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) std::exit(1);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &chosen);
        ++taken;
      }
    sched_setaffinity(0, sizeof chosen, &chosen);
    Measure m;
    TGIFImage image;
    const std::vector<std::uint8_t> bytes = fromMemory ? ReadWholeFile(path) : std::vector<std::uint8_t>{};
    const auto start = std::chrono::steady_clock::now();
    try {
      if (fromMemory) {
        TBytesStream stream(bytes);
        image.LoadFromStream(stream);
      } else {
        image.LoadFromFile(path);
      }
    } catch (const Exception& e) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
      _exit(1);
    }
    const auto loaded = std::chrono::steady_clock::now();
    m.loadPeakKiB = PeakKiB();
    m.frames = image.Images().Count();
    TBitmap screen;
    screen.SetPixelFormat(TPixelFormat::pf32bit);
    screen.SetWidth(kWidth);
    screen.SetHeight(kHeight);
    const TRect all = Rect(0, 0, kWidth, kHeight);
    for (std::int32_t i = 0; playing && i < image.Images().Count(); ++i)
      image.Images().Frame(i)->PaintTo(screen.Canvas(), all, true, false);
    const auto played = std::chrono::steady_clock::now();
    m.playPeakKiB = PeakKiB();
    m.loadMs = std::chrono::duration<double, std::milli>(loaded - start).count();
    m.playMs = std::chrono::duration<double, std::milli>(played - loaded).count();
    if (write(pipeFds[1], &m, sizeof m) != sizeof m) _exit(1);
    _exit(0);
  }
  close(pipeFds[1]);
  Measure m;
  const bool got = read(pipeFds[0], &m, sizeof m) == sizeof m;
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!got) std::fprintf(stderr, "the run of %s on %d cores failed\n", path.c_str(), cores);
  return m;
}

std::vector<int> Numbers(const char* text) {
  std::vector<int> out;
  for (const char* p = text; *p;) {
    out.push_back(std::atoi(p));
    while (*p && *p != ',') ++p;
    if (*p == ',') ++p;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts = {60, 600, 6000};
  std::vector<int> cores = {1, 4};
  std::string dir = "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--frames")
      counts = Numbers(argv[i + 1]);
    else if (option == "--cores")
      cores = Numbers(argv[i + 1]);
    else if (option == "--dir")
      dir = argv[i + 1];
    else if (option == "--play")
      playing = std::atoi(argv[i + 1]) != 0;
    else if (option == "--memory")
      fromMemory = std::atoi(argv[i + 1]) != 0;
  }
  std::printf("%7s %6s %9s %10s %10s %14s %14s\n", "frames", "cores", "file MiB", "load ms", "play ms",
              "peak load MiB", "peak play MiB");
  for (const int n : counts) {
    const std::string path = dir + "/long_animation_" + std::to_string(n) + ".gif";
    if (!std::filesystem::exists(path)) MakeAnimation(path, n);
    const double fileMiB = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    for (const int c : cores) {
      const Measure m = Run(path, c);
      std::printf("%7d %6d %9.1f %10.1f %10.1f %14.1f %14.1f\n", m.frames, c, fileMiB, m.loadMs, m.playMs,
                  m.loadPeakKiB / 1024.0, m.playPeakKiB / 1024.0);
      std::fflush(stdout);
    }
  }
  return 0;
}
