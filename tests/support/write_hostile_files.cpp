// pelvado-hostile-files DIR [NAME...]: writes the hostile files (tests/support/hostile_files.h), all of
// them or those named, into DIR (created when missing), and prints a line for each: name, size, what
// it holds.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/hostile_files.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pelvado-hostile-files DIR [NAME...]\nnames:");
    for (const hostile::HostileFile& file : hostile::HostileFiles()) std::fprintf(stderr, " %s", file.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  // All names are checked before anything is created, so a mistyped one leaves neither folder nor
  // files behind.
  for (int i = 2; i < argc; ++i) {
    bool known = false;
    for (const hostile::HostileFile& file : hostile::HostileFiles())
      known = known || argv[i] == std::string(file.name);
    if (!known) {
      std::fprintf(stderr, "pelvado-hostile-files: no hostile file named %s\n", argv[i]);
      return 2;
    }
  }
  const std::filesystem::path dir = argv[1];
  try {
    std::filesystem::create_directories(dir);
    for (const hostile::HostileFile& file : hostile::HostileFiles()) {
      // DIR alone selects every file. Otherwise the list's order decides, not the arguments', and
      // a name given twice is written once.
      bool wanted = argc == 2;
      for (int i = 2; i < argc && !wanted; ++i) wanted = argv[i] == std::string(file.name);
      if (!wanted) continue;
      // Made inside the loop, so only one file's bytes are in memory at a time.
      const hostile::Bytes bytes = file.make();
      std::ofstream out(dir / file.name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      // The stream does not throw: a failed open or write shows up here, once flushing has pushed
      // out buffered bytes. Files written earlier stay.
      if (!out.flush()) {
        std::fprintf(stderr, "pelvado-hostile-files: %s: cannot write\n", (dir / file.name).c_str());
        return 1;
      }
      std::printf("%s\t%zu bytes\t%s\n", file.name, bytes.size(), file.what);
    }
  } catch (const std::exception& e) {
    // Reached when the folder cannot be created or memory runs out while a file is made.
    std::fprintf(stderr, "pelvado-hostile-files: %s\n", e.what());
    return 1;
  }
  return 0;
}
