// The smallest GIF that shows exactly what a GIF file shows: every composed picture, how long each
// stays, the loop count and the logical screen. Comments and application extensions other than the
// loop are dropped.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The smallest of: the file rebuilt from its composed pictures (one color table for all frames when
// their colors fit, else a table per frame; each frame cropped to what changes, its unchanged pixels
// transparent or repeated, whichever codes shorter; colors numbered by use so that frames code with few
// bits; the dictionary coder that tries several restart points), the file after OptimizeImage with
// every option, and the file as it is. A candidate counts only when, read again, it shows the same
// pictures with the same delays; the input itself is returned when nothing beats it, and for a file of
// more than 100,000 frames. The input must be a GIF that TGIFImage reads (its errors pass on).
std::vector<std::uint8_t> OptimizeGifBest(std::span<const std::uint8_t> file);
