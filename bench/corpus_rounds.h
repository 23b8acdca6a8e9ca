// Pieces shared by the GIF benchmarks: the corpus's GIF files, our loading of one, and a reporter that
// keeps each case's best throughput over the rounds in which all cases are run (cases are named
// "<engine>/<file>").
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gif/gif_image.h"
#include "platform/base/stream.h"

namespace benchcorpus {

// The GIF folder of the picture corpus ($PELVADO_CORPUS, else the folder beside the checkout) and its
// .gif files, sorted; false (with a message) when the folder is absent.
inline bool CorpusGifFiles(std::filesystem::path& dir, std::vector<std::filesystem::path>& paths) {
  dir = PELVADO_CORPUS_DIR;
  if (const char* env = std::getenv("PELVADO_CORPUS")) dir = env;
  dir /= "gif";
  if (!std::filesystem::is_directory(dir)) {
    std::fprintf(stderr, "picture corpus not found at %s\n", dir.c_str());
    return false;
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".gif") paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  return true;
}

// One file of the corpus: its path below the GIF folder, and its bytes.
struct CorpusFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Calls add(CorpusFile) for every file of CorpusGifFiles.
template <class Add>
bool ForEachCorpusGif(std::filesystem::path& dir, Add add) {
  std::vector<std::filesystem::path> paths;
  if (!CorpusGifFiles(dir, paths)) return false;
  for (const auto& p : paths)
    add(CorpusFile{std::filesystem::relative(p, dir).string(), ReadWholeFile(p.string())});
  return true;
}

// Our reading of a whole GIF file; false when the reader refuses it.
inline bool LoadOurs(const std::vector<std::uint8_t>& file, TGIFImage& image) {
  TBytesStream stream(file);
  try {
    image.LoadFromStream(stream);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

// Registers the case "<engine>/<file>" (at least 0.05 s a round), which calls run() once per
// iteration; a false from run() ends the case as refused. items: items processed per iteration (the
// pixels of the file, for a throughput), or 0 for none.
template <class Run>
void RegisterCase(const std::string& engine, const std::string& file, std::int64_t items, Run run) {
  benchmark::RegisterBenchmark((engine + "/" + file).c_str(), [items, run](benchmark::State& state) {
    for (auto _ : state)
      if (!run()) {
        state.SkipWithError("refused");
        break;
      }
    if (items > 0) state.SetItemsProcessed(state.iterations() * items);
  })->MinTime(0.05);
}

// file name -> engine -> best megapixels per second (items per second / 10^6)
inline std::map<std::string, std::map<std::string, double>>& BestResults() {
  static std::map<std::string, std::map<std::string, double>> results;
  return results;
}

class BestOfRoundsReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const auto slash = name.find('/');
      const std::string engine = name.substr(0, slash);
      std::string file = name.substr(slash + 1);
      file = file.substr(0, file.rfind("/min_time:"));
      const auto it = run.counters.find("items_per_second");
      if (!run.error_occurred && it != run.counters.end()) {
        double& best = BestResults()[file][engine];
        best = std::max(best, it->second.value / 1e6);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace benchcorpus
