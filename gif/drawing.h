// Drawing of GIF frames and images onto canvases: the masked transfer that leaves a frame's transparent
// pixels out, and the handle check of the window-system objects that drawing makes. The frame and image
// operations themselves (PaintTo, PaintStretched, MapToTarget, TGIFImage's draw, the image bitmap and
// palette) are members of TGIFSubImage and TGIFImage, defined in drawing.cpp.
#pragma once

#include <cstdint>

#include "platform/graphics/gdi.h"

// Whether the window system offers the masked block transfer (MaskBlt) that copies a source through a
// monochrome mask in one step. True here; tests switch it off to exercise the four-step route that
// other window systems take.
extern bool WindowSystemHasMaskBlt;

// Copies the source rectangle into the destination rectangle, stretching as needed, except where the
// mask (selected in maskDc, aligned with the source rectangle at mx, my) holds a 1 bit: there the
// destination stays as it was. Unscaled copies take one masked transfer when the window system has it;
// otherwise the source is blacked out where the mask is set, the destination cleared where it is not,
// and the two or-ed together. Failing to make a context or bitmap raises EOutOfResources; whatever was
// made is released first.
void MaskedStretchBlt(HDC dst, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                      HDC src, std::int32_t sx, std::int32_t sy, std::int32_t sourceWidth,
                      std::int32_t sourceHeight, HDC maskDc, std::int32_t mx, std::int32_t my);

// Raises EOutOfResources for a window-system object that could not be made (nullptr), with the
// platform's "out of resources" text (the platform keeps no per-thread error code with a text of its
// own); hands a made one back unchanged.
[[noreturn]] void RaiseOutOfResources();
template <class Handle>
Handle CheckGdiHandle(Handle handle) {
  if (!handle) RaiseOutOfResources();
  return handle;
}
