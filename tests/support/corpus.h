// Where the shared picture corpus is: $PELVADO_CORPUS, else the folder beside the checkout.
// Tests that need it use CORPUS_DIR_OR_SKIP and skip with a clear message when it is absent (or fail,
// where PELVADO_NO_SKIP=1 says that everything must be present; see skip.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/skip.h"

inline std::filesystem::path CorpusDir() {
  if (const char* env = std::getenv("PELVADO_CORPUS")) return env;
  return PELVADO_CORPUS_DIR;
}

#define CORPUS_DIR_OR_SKIP(var, sub)                     \
  const std::filesystem::path var = CorpusDir() / (sub); \
  if (!std::filesystem::is_directory(var))               \
  PELVADO_SKIP("picture corpus not found at \"" + var.string() + "\"")

// Files under dir (recursively) whose extension (lower case) is ext, sorted; skips "_ref" folders.
inline std::vector<std::filesystem::path> CorpusFiles(const std::filesystem::path& dir,
                                                      const std::string& ext) {
  std::vector<std::filesystem::path> out;
  if (!std::filesystem::is_directory(dir)) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(dir);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path().filename() == "_ref") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::string e = it->path().extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
    if (e == ext) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}
