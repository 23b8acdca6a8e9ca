// Bytes of input against peak memory and time: small crafted files that ask a reader for far more than
// they hold run through the tool, each in a child process whose peak memory (getrusage of the child)
// and time are measured. Every row must end within the program's rule (1 GiB, 10 s; more under the
// sanitizers, which slow the tool down and keep freed memory for a while) with the exit status and the
// message of the table: either the work is done, or an error says what is too large.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/hostile_files.h"
#include "tests/support/skip.h"
#include "tests/support/test_names.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;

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

struct CostRow {
  const char* name;
  const char* file;     // the hostile file (tests/support/hostile_files.h)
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
    const hostile::Bytes bytes = hostile::Make(row.file);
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

INSTANTIATE_TEST_SUITE_P(
    Readers, HostileFileCost,
    ::testing::Values(
        // Past 4,096 saved states each further save drops the oldest at no cost.
        CostRow{"WmfOfAMillionSaveDCRecordsDraws", "saves.wmf", "render", "out.png", "", 0, ""},
        CostRow{"EmfOfAMillionSaveDCRecordsDraws", "saves.emf", "render", "out.png", "", 0, ""},
        // 10,000 rectangles over 8000 x 8000 pixels: the work budget ends the playing.
        CostRow{"EmfOfTenThousandHugeRectanglesStopsAtTheWorkBudget", "rectangles.emf", "render", "out.png",
                "", 1, "メタファイルの描画量が上限を超えました (69 番目の記録、種類 0x2B)"},
        CostRow{"EmfOfTenThousandHugeRectanglesIsNotConverted", "rectangles.emf", "convert", "out.gif", "", 1,
                "rectangles.emf: メタファイルの描画量が上限を超えました"},
        // Four blank 16384 x 16384 frames are read (each decoded when it is needed), but a picture of
        // their screen's size is beyond the pixel limit, and drawing it would take 3 GiB.
        CostRow{"GifOfFour16384FramesIsNotDrawn", "four16384.gif", "render", "out.png", "", 1,
                "画像が大きすぎます (16384 x 16384)"},
        CostRow{"GifOfFour16384FramesIsNotComposed", "four16384.gif", "frames", "composed", "--composed", 1,
                "画像が大きすぎて描画できません (16384 x 16384"},
        CostRow{"GifOfFour16384FramesIsStillDescribed", "four16384.gif", "info", "", "", 0, ""},
        // Four blank 8192 x 8192 frames are read, but drawing their screen would take 768 MiB.
        CostRow{"GifOfFour8192FramesIsNotDrawn", "four8192.gif", "render", "out.png", "", 1,
                "画像が大きすぎて描画できません (8192 x 8192、768 MiB 必要、上限 512 MiB)"},
        CostRow{"GifOfFour8192FramesIsNotComposed", "four8192.gif", "frames", "composed", "--composed", 1,
                "画像が大きすぎて描画できません (8192 x 8192"},
        CostRow{"GifOfFour8192FramesIsStillDescribed", "four8192.gif", "info", "", "", 0, ""},
        // Each frame on its own is 256 MiB of RGBA written as a PNG of a gigapixel in all.
        CostRow{"GifOfFour8192FramesIsWrittenFrameByFrame", "four8192.gif", "frames", "frames", "", 0, ""},
        // A million one-byte comments before the first frame.
        CostRow{"GifOfAMillionCommentsStopsAtTheExtensionLimit", "comments.gif", "info", "", "", 1,
                "GIF の拡張ブロックが多すぎます (上限 65536 個)"},
        // 131,073 frames of one pixel: the last is one frame too many.
        CostRow{"GifOfMoreFramesThanTheLimitStopsWithAMessage", "frames131073.gif", "info", "", "", 1,
                "GIF のフレームが多すぎます (上限 131072 枚)"},
        // The header of a 629-byte JPEG declares 18000 x 18000 pixels: refused before decoding.
        CostRow{"JpegDeclaring18000SquaredIsRefusedAsTheInput", "big.jpg", "convert", "out.gif", "", 1,
                "big.jpg: 画像が大きすぎます (18000 x 18000)"},
        CostRow{"JpegDeclaring18000SquaredIsNotRendered", "big.jpg", "render", "out.png", "", 1,
                "画像が大きすぎます (18000 x 18000)"},
        // A 24-megapixel JPEG (6000 x 4000), all its pixels filled from a few bytes of data, is drawn.
        CostRow{"JpegOf24MegapixelsIsDecodedWithinTheRule", "photo.jpg", "render", "out.png", "", 0, ""},
        // An icon whose PNG entry declares 60000 x 60000 pixels in a few bytes.
        CostRow{"IconWithAHugePngEntryIsRefused", "huge.ico", "render", "out.png", "", 1,
                "アイコン イメージは有効ではありません (PNG の画像が壊れています)"},
        // A BMP of 11000 x 11000 pixels in two bytes of run-length data.
        CostRow{"BmpDeclaring11000SquaredInTwoBytesIsRefused", "huge.bmp", "render", "out.png", "", 1,
                "far too short"}),
    testnames::ByName());

}  // namespace
