// Bytes of input against peak memory and time: small crafted files that ask a reader for far more than
// they hold run through the tool, each in a child process whose peak memory (getrusage of the child)
// and time are measured. Every row must end within the program's rule (1 GiB, 10 s; more under the
// sanitizers, which slow the tool down and keep freed memory for a while) with the exit status and the
// message of the table: either the work is done, or an error says what is too large.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/skip.h"
#include "tests/support/test_names.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The sanitizer builds are debug builds: with the address sanitizer the tool is three to eight times
// slower (unoptimized metafile playing the most; more on a loaded machine) and freed memory is kept
// for a while; the thread sanitizer makes it some twenty times slower and
// shadows every byte with several more.
#if defined(__SANITIZE_THREAD__)
#define PELVADO_COST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PELVADO_COST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PELVADO_COST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELVADO_COST_ASAN 1
#endif
#endif
#if defined(PELVADO_COST_TSAN)
constexpr long kMemoryFactor = 8, kTimeFactor = 25;
#elif defined(PELVADO_COST_ASAN)
constexpr long kMemoryFactor = 3, kTimeFactor = 8;
#else
constexpr long kMemoryFactor = 1, kTimeFactor = 1;
#endif
constexpr long kPeakLimitKiB = 1024L * 1024 * kMemoryFactor;
constexpr double kTimeLimitSeconds = 10.0 * kTimeFactor;

void Put16(Bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Repeat(Bytes& b, const Bytes& part, std::size_t times) {
  for (std::size_t i = 0; i < times; ++i) b.insert(b.end(), part.begin(), part.end());
}

// An enhanced metafile of width x height pixels (96 dpi) whose records are `record` repeated.
Bytes Emf(std::int32_t width, std::int32_t height, const Bytes& record, std::size_t times) {
  Bytes b;
  Put32(b, 1), Put32(b, 108);                                           // header record
  for (std::int32_t v : {0, 0, width - 1, height - 1}) Put32(b, v);     // bounds
  for (std::int32_t v : {0, 0, width * 2540 / 96, height * 2540 / 96})  // frame, 0.01 mm
    Put32(b, static_cast<std::uint32_t>(v));
  Put32(b, 0x464D4520), Put32(b, 0x10000), Put32(b, 0), Put32(b, 0);  // signature, version, sizes
  Put16(b, 1), Put16(b, 0), Put32(b, 0), Put32(b, 0), Put32(b, 0);    // handles, description, palette
  for (std::uint32_t v : {1920u, 1080u, 508u, 286u, 0u, 0u, 0u, 508000u, 286000u}) Put32(b, v);
  Repeat(b, record, times);
  for (std::uint32_t v : {14u, 20u, 0u, 16u, 20u}) Put32(b, v);  // end of file
  return b;
}

// A placeable classic metafile of width x height pixels whose records are `record` repeated.
Bytes Wmf(std::uint16_t width, std::uint16_t height, const Bytes& record, std::size_t times) {
  Bytes b;
  Put32(b, 0x9AC6CDD7), Put16(b, 0);
  for (unsigned v : {0u, 0u, unsigned{width}, unsigned{height}, 96u}) Put16(b, v);
  Put32(b, 0), Put16(b, 0);
  Put16(b, 1), Put16(b, 9), Put16(b, 0x300), Put32(b, 0), Put16(b, 0), Put32(b, 3), Put16(b, 0);
  Repeat(b, record, times);
  Put32(b, 3), Put16(b, 0);  // end of file
  return b;
}

// LZW data (code size 8) for `pixels` zeros: runs that grow by one until the table is full, then a
// clear code, as an encoder of a blank frame writes them.
Bytes ZeroFrameData(std::uint64_t pixels) {
  Bytes codes{8};
  std::uint64_t bits = 0;
  int held = 0;
  Bytes packed;
  auto put = [&](unsigned code, int width) {
    bits |= std::uint64_t{code} << held, held += width;
    for (; held >= 8; held -= 8, bits >>= 8) packed.push_back(static_cast<std::uint8_t>(bits));
  };
  auto widthFor = [](unsigned next) { return next < 512 ? 9 : next < 1024 ? 10 : next < 2048 ? 11 : 12; };
  put(256, 9);
  unsigned next = 258;
  while (pixels > 0) {
    for (unsigned j = 0; pixels > 0 && j <= 3838; ++j) {
      next = j == 0 ? 258 : 257 + j;
      const std::uint64_t run = std::min<std::uint64_t>(j + 1, pixels);
      put(run == 1 ? 0 : 256 + static_cast<unsigned>(run), widthFor(next));
      pixels -= run;
      next = 258 + j;
    }
    if (pixels > 0) put(256, 12), next = 258;
  }
  put(257, widthFor(next));
  if (held > 0) packed.push_back(static_cast<std::uint8_t>(bits));
  for (std::size_t at = 0; at < packed.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
    codes.push_back(static_cast<std::uint8_t>(n));
    codes.insert(codes.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
                 packed.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  codes.push_back(0);
  return codes;
}

Bytes GifHeader(std::uint16_t width, std::uint16_t height, bool colors) {
  Bytes b{'G', 'I', 'F', '8', '9', 'a'};
  Put16(b, width), Put16(b, height);
  b.insert(b.end(), {std::uint8_t(colors ? 0xF7 : 0), 0, 0});
  if (colors) b.resize(b.size() + 768);
  return b;
}

// A GIF of `frames` blank frames covering a screen of side x side pixels.
Bytes BlankFrames(std::uint16_t side, int frames) {
  Bytes b = GifHeader(side, side, true);
  Bytes frame{0x2C, 0, 0, 0, 0};
  Put16(frame, side), Put16(frame, side), frame.push_back(0);
  const Bytes data = ZeroFrameData(std::uint64_t{side} * side);
  frame.insert(frame.end(), data.begin(), data.end());
  Repeat(b, frame, static_cast<std::size_t>(frames));
  b.push_back(0x3B);
  return b;
}

// A small real JPEG whose frame header then declares width x height.
Bytes JpegDeclaring(std::uint16_t width, std::uint16_t height) {
  jpeg_compress_struct c{};
  jpeg_error_mgr error{};
  c.err = jpeg_std_error(&error);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = 8, c.image_height = 8, c.input_components = 3, c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(8 * 3, 128);
  for (int y = 0; y < 8; ++y) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  Bytes b(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  for (std::size_t i = 0; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {
      b[i + 5] = std::uint8_t(height >> 8), b[i + 6] = std::uint8_t(height);
      b[i + 7] = std::uint8_t(width >> 8), b[i + 8] = std::uint8_t(width);
      break;
    }
  }
  return b;
}

struct CostRow {
  const char* name;
  const char* file;
  std::function<Bytes()> make;
  const char* command;  // the tool's command; the file and an output path follow
  const char* output;   // file or folder name of the output, "" for none
  const char* options;
  int status;
  const char* message;  // found in standard error ("" for a row that succeeds)
};

struct Measured {
  int status = -1;
  long peakKiB = 0;
  double seconds = 0;
  std::string err;
};

Measured RunMeasured(const std::vector<std::string>& args, const fs::path& scratch) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const fs::path err = scratch / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Measured m;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return m;
  int raw = 0;
  rusage usage{};
  if (wait4(pid, &raw, 0, &usage) != pid) return m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  m.peakKiB = usage.ru_maxrss;
  m.err = tooltest::ReadText(err);
  return m;
}

class HostileFileCost : public ::testing::TestWithParam<CostRow> {};

TEST_P(HostileFileCost, StaysWithinTheMemoryAndTimeRule) {
  if (!fs::exists(tooltest::ToolPath()))
    PELVADO_SKIP("pelvado-gif not built at " + tooltest::ToolPath().string());
  const CostRow& row = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("pelvado_cost_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path input = dir / row.file;
  {
    const Bytes bytes = row.make();
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<std::string> args{tooltest::ToolPath().string(), row.command, input.string()};
  if (*row.output) args.push_back((dir / row.output).string());
  if (*row.options) args.push_back(row.options);
  const Measured m = RunMeasured(args, dir);
  std::error_code ec;
  fs::remove_all(dir, ec);

  RecordProperty("peak_kib", std::to_string(m.peakKiB));
  EXPECT_EQ(m.status, row.status) << m.err;
  if (*row.message) {
    EXPECT_NE(m.err.find(row.message), std::string::npos) << m.err;
  }
  EXPECT_LT(m.peakKiB, kPeakLimitKiB) << "peak memory of " << row.file;
  EXPECT_LT(m.seconds, kTimeLimitSeconds) << "time of " << row.file;
}

Bytes EmfRecord(std::uint32_t type, std::vector<std::int32_t> fields) {
  Bytes b;
  Put32(b, type), Put32(b, static_cast<std::uint32_t>(8 + 4 * fields.size()));
  for (std::int32_t f : fields) Put32(b, static_cast<std::uint32_t>(f));
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Readers, HostileFileCost,
    ::testing::Values(
        // Past 4,096 saved states each further save drops the oldest at no cost.
        CostRow{"WmfOfAMillionSaveDCRecordsDraws", "saves.wmf",
                [] {
                  return Wmf(1000, 1000, {3, 0, 0, 0, 0x1E, 0}, 1000000);
                },
                "render", "out.png", "", 0, ""},
        CostRow{"EmfOfAMillionSaveDCRecordsDraws", "saves.emf",
                [] { return Emf(1000, 1000, EmfRecord(33, {}), 1000000); }, "render", "out.png", "", 0, ""},
        // 10,000 rectangles over 8000 x 8000 pixels: the work budget ends the playing.
        CostRow{"EmfOfTenThousandHugeRectanglesStopsAtTheWorkBudget", "rectangles.emf",
                [] {
                  return Emf(8000, 8000, EmfRecord(43, {0, 0, 8000, 8000}), 10000);
                },
                "render", "out.png", "", 1,
                "メタファイルの描画量が上限を超えました (69 番目の記録、種類 0x2B)"},
        CostRow{"EmfOfTenThousandHugeRectanglesIsNotConverted", "rectangles.emf",
                [] {
                  return Emf(8000, 8000, EmfRecord(43, {0, 0, 8000, 8000}), 10000);
                },
                "convert", "out.gif", "", 1, "rectangles.emf: メタファイルの描画量が上限を超えました"},
        // Four blank 16384 x 16384 frames are read (each decoded when it is needed), but a picture of
        // their screen's size is beyond the pixel limit, and drawing it would take 3 GiB.
        CostRow{"GifOfFour16384FramesIsNotDrawn", "four16384.gif", [] { return BlankFrames(16384, 4); },
                "render", "out.png", "", 1, "画像が大きすぎます (16384 x 16384)"},
        CostRow{"GifOfFour16384FramesIsNotComposed", "four16384.gif", [] { return BlankFrames(16384, 4); },
                "frames", "composed", "--composed", 1, "画像が大きすぎて描画できません (16384 x 16384"},
        CostRow{"GifOfFour16384FramesIsStillDescribed", "four16384.gif", [] { return BlankFrames(16384, 4); },
                "info", "", "", 0, ""},
        // Four blank 8192 x 8192 frames are read, but drawing their screen would take 768 MiB.
        CostRow{"GifOfFour8192FramesIsNotDrawn", "four8192.gif", [] { return BlankFrames(8192, 4); },
                "render", "out.png", "", 1,
                "画像が大きすぎて描画できません (8192 x 8192、768 MiB 必要、上限 512 MiB)"},
        CostRow{"GifOfFour8192FramesIsNotComposed", "four8192.gif", [] { return BlankFrames(8192, 4); },
                "frames", "composed", "--composed", 1, "画像が大きすぎて描画できません (8192 x 8192"},
        CostRow{"GifOfFour8192FramesIsStillDescribed", "four8192.gif", [] { return BlankFrames(8192, 4); },
                "info", "", "", 0, ""},
        // A million one-byte comments before the first frame.
        CostRow{"GifOfAMillionCommentsStopsAtTheExtensionLimit", "comments.gif",
                [] {
                  Bytes b = GifHeader(1, 1, false);
                  Repeat(b, {0x21, 0xFE, 1, 'x', 0}, 1000000);
                  b.insert(b.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3B});
                  return b;
                },
                "info", "", "", 1, "GIF の拡張ブロックが多すぎます (上限 65536 個)"},
        // 131,073 frames of one pixel: the last is one frame too many.
        CostRow{"GifOfMoreFramesThanTheLimitStopsWithAMessage", "frames.gif",
                [] {
                  Bytes b = GifHeader(1, 1, false);
                  Repeat(b, {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0}, 131073);
                  b.push_back(0x3B);
                  return b;
                },
                "info", "", "", 1, "GIF のフレームが多すぎます (上限 131072 枚)"},
        // The header of a 631-byte JPEG declares 18000 x 18000 pixels: refused before decoding.
        CostRow{"JpegDeclaring18000SquaredIsRefusedAsTheInput", "big.jpg",
                [] { return JpegDeclaring(18000, 18000); }, "convert", "out.gif", "", 1,
                "big.jpg: 画像が大きすぎます (18000 x 18000)"},
        CostRow{"JpegDeclaring18000SquaredIsNotRendered", "big.jpg",
                [] { return JpegDeclaring(18000, 18000); }, "render", "out.png", "", 1,
                "画像が大きすぎます (18000 x 18000)"},
        // A 24-megapixel JPEG (6000 x 4000), all its pixels filled from a few bytes of data, is drawn.
        CostRow{"JpegOf24MegapixelsIsDecodedWithinTheRule", "photo.jpg",
                [] { return JpegDeclaring(6000, 4000); }, "render", "out.png", "", 0, ""},
        // An icon whose PNG entry declares 60000 x 60000 pixels in a few bytes.
        CostRow{"IconWithAHugePngEntryIsRefused", "huge.ico",
                [] {
                  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
                  png.insert(png.end(), {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60, 8, 6, 0, 0, 0, 0, 0, 0, 0});
                  png.insert(png.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
                  Bytes b{0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
                  Put32(b, static_cast<std::uint32_t>(png.size())), Put32(b, 22);
                  b.insert(b.end(), png.begin(), png.end());
                  return b;
                },
                "render", "out.png", "", 1,
                "アイコン イメージは有効ではありません (PNG の画像が壊れています)"},
        // A BMP of 11000 x 11000 pixels in two bytes of run-length data.
        CostRow{"BmpDeclaring11000SquaredInTwoBytesIsRefused", "huge.bmp",
                [] {
                  Bytes b{'B', 'M'};
                  Put32(b, 14 + 40 + 1024 + 2), Put32(b, 0), Put32(b, 14 + 40 + 1024);
                  Put32(b, 40), Put32(b, 11000), Put32(b, 11000), Put16(b, 1), Put16(b, 8), Put32(b, 1);
                  Put32(b, 2), Put32(b, 0), Put32(b, 0), Put32(b, 256), Put32(b, 0);
                  b.resize(b.size() + 1024);
                  b.insert(b.end(), {0, 1});
                  return b;
                },
                "render", "out.png", "", 1, "far too short"}),
    testnames::ByName());

}  // namespace
