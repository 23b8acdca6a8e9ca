// Fixed palettes that color reduction and frame rendering reduce to. Each builder returns a new logical
// palette (version 0x300) owned by the caller.
#pragma once

#include <memory>

#include "platform/graphics/gdi.h"

// 256 grays, entry i = (i, i, i), flags PC_NOCOLLAPSE.
std::unique_ptr<GdiPalette> Gray256Palette();
// Black and white, flags PC_NOCOLLAPSE.
std::unique_ptr<GdiPalette> BlackWhitePalette();
// The window system's four grays 0, 128, 192, 255, flags PC_NOCOLLAPSE.
std::unique_ptr<GdiPalette> SystemGrayPalette();
// The window system's halftone palette for the screen. EOutOfResources when the screen has no device
// context.
std::unique_ptr<GdiPalette> HalftonePalette();
// The 216-color cube: entry r*36 + g*6 + b holds (51r, 51g, 51b), flags 0.
std::unique_ptr<GdiPalette> ColorCubePalette();
// A copy of the window system's stock default palette (its 20 static colors).
std::unique_ptr<GdiPalette> SystemColorsPalette();
