// pelvado-gif frames FILE OUTDIR --composed [--background RRGGBB]: what the image control shows after
// each frame of an animation played once.
#pragma once

#include <optional>
#include <string>

#include "platform/base/basics.h"

// Plays the GIF in file once with the real painter (default PaintOptions without PaintLoop, on its own
// thread, PlaybackSpeed -1: no waits) into the image bitmap, which starts as a copy of a canvas filled
// with background. After each OnFramePainted it writes outDir/composed-NNN.png (NNN the paint order from
// 000): RGB, the logical screen's size. An image of one frame is drawn without a painter and gives
// composed-000.png of what the draw left; an image without frames gives none. The directory is created
// when missing. Raises EFileError (tools/commands.h) naming the file that failed.
void WriteComposedFrames(const std::string& file, const std::string& outDir, TColor background);

// Reads "RRGGBB" (hexadecimal, either case) as a color; nothing for any other text.
std::optional<TColor> ParseBackgroundColor(const std::string& text);
