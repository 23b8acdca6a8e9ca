// The smallest GIF that shows exactly what a GIF file shows: every composed picture, how long each
// stays, the loop count and the logical screen. Comments and application extensions other than the
// loop are dropped.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The smallest of: the file rebuilt from its composed pictures (one color table for all frames when
// their colors fit, numbered by use or by first appearance, else a global table shared by the frames
// whose colors fit into it beside tables of their own; each frame cropped to what changes, its
// unchanged pixels transparent, repeated, or either as the dictionary coder finds shorter pixel by
// pixel; the code size from the highest index a frame uses; frames that leave the picture as it is and
// only wait joined to the frame before, their delays added), the file after OptimizeImage with every
// option, both re-encoded, and the file as it is. Every way is first coded quickly; those within 1 % of
// the best are coded again with every restart rule. A graphic control extension that says nothing but a
// delay of 0 is left out where every viewer reads the same delay without it. The loop is the one the
// painter plays: the first loop extension of a shown frame, written on that same frame. A frame without
// any color table is taken in the first frame's colors, as the painter shows it. A candidate counts
// only when, read again, it shows the same pictures, each as long; the input itself is returned when
// nothing beats it, and for a file of more than 100,000 frames. The input must be a GIF that TGIFImage
// reads (its errors pass on).
std::vector<std::uint8_t> OptimizeGifBest(std::span<const std::uint8_t> file);
