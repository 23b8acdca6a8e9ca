// The metafile player: reads enhanced (EMF) and classic (WMF, also placeable) metafiles and plays their
// records onto a 32-bit pixel surface. Only the player's sources see the painting library; this header
// is free of it so that the graphic class, tests and fuzz targets can use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/base/basics.h"

namespace metafile {

enum class Format { Emf, Wmf };

struct Info {
  Format format = Format::Emf;
  // Natural size in pixels at 96 dots per inch; both at least 1.
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Checks the header and the chain of records and returns the natural size. A damaged metafile (unknown
// header, a record that runs past the data, an unusable size) raises EInvalidGraphic.
Info Inspect(std::span<const std::uint8_t> data);

// A 32-bit pixel surface owned by the caller: bytes B, G, R, X per pixel, rows top to bottom.
struct Surface {
  std::uint8_t* bits = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;  // bytes per row, at least 4 * width
};

// What one playing may cost: work units (see kMaxMetafileWork in platform/base/limits.h) and,
// optionally, a moment by which it must have ended.
struct PlayLimits {
  std::uint64_t work;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};
// The work budget of limits.h, no deadline.
PlayLimits DefaultPlayLimits();

// Plays the metafile scaled into dest (surface pixels; dest may reach beyond the surface, which clips).
// Records the player does not know are skipped, and so are records whose contents are inconsistent
// (counts beyond the record, unknown objects); what is drawn lands on the existing pixels.
// A metafile whose playing would cost more than the limits allow raises EInvalidGraphic naming the
// record where it stopped (what was drawn until then stays on the surface).
// The data must have passed Inspect.
void Play(std::span<const std::uint8_t> data, const Surface& surface, const TRect& dest);
void Play(std::span<const std::uint8_t> data, const Surface& surface, const TRect& dest,
          const PlayLimits& limits);

}  // namespace metafile
