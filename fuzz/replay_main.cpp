// Runs a fuzz target without libFuzzer: its LLVMFuzzerTestOneInput over files, each once. The test
// suite builds every target with this main() and replays the target's seeds and the findings kept in
// tests/data, so that a target that no longer builds or a fault that comes back fails the suite.
//
//   fuzz_TARGET_replay PATH...
//
// A PATH that is a folder is walked recursively; like the campaign's seeding (fuzz/campaign.sh) it
// leaves out "_ref" folders and files of more than 256 KiB. Each input gets a heap buffer of exactly
// its size, so that the sanitizer builds see a read past its end. A target reports a broken rule by
// aborting; an exception that leaves it fails the run too. Either way the file being replayed is named.
// Exits 0 when every input passed, 1 when one failed, 2 on bad usage or an unreadable file, and 77
// (a skipped test) when a named PATH does not exist (the picture corpus is missing).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Optional in a target, as under libFuzzer.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
// Present only in the sanitizer builds: called when a sanitizer ends the process.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMaxSeedBytes = 256 * 1024;

// The input being replayed, kept where a signal handler may read it.
char currentInput[4096] = "";

void NameCurrentInput() {
  const char prefix[] = "fuzz replay: failed on ";
  if (write(STDERR_FILENO, prefix, sizeof prefix - 1) < 0) return;
  if (write(STDERR_FILENO, currentInput, std::strlen(currentInput)) < 0) return;
  if (write(STDERR_FILENO, "\n", 1) < 0) return;
}

void OnFatalSignal(int signal) {
  NameCurrentInput();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Files below a folder (or the file itself), sorted, so that every run replays them in one order.
bool CollectInputs(const fs::path& path, std::vector<fs::path>& inputs) {
  std::error_code error;
  if (!fs::exists(path, error)) return false;
  if (!fs::is_directory(path, error)) {
    inputs.push_back(path);
    return true;
  }
  std::vector<fs::path> found;
  for (auto it = fs::recursive_directory_iterator(path); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path().filename() == "_ref") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && it->file_size() <= kMaxSeedBytes) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  inputs.insert(inputs.end(), found.begin(), found.end());
  return true;
}

bool ReadInput(const fs::path& path, std::unique_ptr<std::uint8_t[]>& data, std::size_t& size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return false;
  size = bytes.size();
  data.reset(new std::uint8_t[std::max<std::size_t>(size, 1)]);
  std::copy(bytes.begin(), bytes.end(), data.get());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!CollectInputs(argv[i], inputs)) {
      std::fprintf(stderr, "fuzz replay: %s not found; nothing replayed\n", argv[i]);
      return 77;
    }
  }
  // A sanitizer reports faults itself (and then names the input); an abort is the target's own report.
  std::signal(SIGABRT, OnFatalSignal);
  if (__sanitizer_set_death_callback) {
    __sanitizer_set_death_callback(NameCurrentInput);
  } else {
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(signal, OnFatalSignal);
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

  double slowestSeconds = 0;
  std::string slowest;
  for (const fs::path& path : inputs) {
    std::snprintf(currentInput, sizeof currentInput, "%s", path.c_str());
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    if (!ReadInput(path, data, size)) {
      std::fprintf(stderr, "fuzz replay: cannot read %s\n", path.c_str());
      return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    try {
      LLVMFuzzerTestOneInput(data.get(), size);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fuzz replay: failed on %s: the target let an exception out: %s\n", path.c_str(),
                   e.what());
      return 1;
    } catch (...) {
      std::fprintf(stderr, "fuzz replay: failed on %s: the target let an exception out\n", path.c_str());
      return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > slowestSeconds) {
      slowestSeconds = seconds;
      slowest = path.string();
    }
  }
  std::printf("fuzz replay: %zu inputs passed; slowest %.2f s (%s)\n", inputs.size(), slowestSeconds,
              slowest.c_str());
  return 0;
}
