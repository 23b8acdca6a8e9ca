// Fuzz target for the metafile player: inspection of any bytes, then playing what passes onto a small
// surface. The last byte picks the size of the destination (the natural size when it fits, else a
// fixed small rectangle) so that both scaling directions are exercised.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/base/basics.h"
#include "platform/metafile/metafile_player.h"

// Text in fuzzed font faces makes fontconfig cache patterns for the rest of the process; those caches
// are the library's, not leaks of the player. GLib, under Qt, keeps a block of its own that the leak check
// reports now and then in a long run (never when that input runs alone): the library's as well.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const std::uint8_t> bytes(data, size - 1);
  const std::uint8_t mode = data[size - 1];
  metafile::Info info;
  try {
    info = metafile::Inspect(bytes);
  } catch (const EInvalidGraphic&) {
    return 0;
  }
  std::int32_t w = info.width, h = info.height;
  if ((mode & 1) || w > 256 || h > 256) {
    w = 16 + (mode >> 1) % 64;
    h = 16 + (mode >> 3) % 64;
  }
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0xFF);
  const metafile::Surface surface{pixels.data(), w, h, w * 4};
  // Playing raises for a metafile that passed inspection only when it costs more than its work budget
  // (a quarter of the program's here, so that inputs stay quick), and then says so.
  metafile::PlayLimits limits = metafile::DefaultPlayLimits();
  limits.work /= 4;
  try {
    metafile::Play(bytes, surface, Rect(0, 0, w, h), limits);
  } catch (const EInvalidGraphic& e) {
    if (std::string(e.what()).find("描画量") == std::string::npos) std::abort();
  }
  return 0;
}
