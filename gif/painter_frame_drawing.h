// The frame drawing the painter needs: rendering a frame ahead (reading its bitmap), drawing it for a
// target rectangle that stands for the logical screen, and mapping its rectangle into a target.
#pragma once

#include "gif/gif_tree.h"

void PainterRenderFrame(TGIFSubImage& frame);
void PainterPaintFrame(TGIFSubImage& frame, TCanvas& canvas, const TRect& target, bool masked, bool tiled);
TRect PainterMapToTarget(const TGIFSubImage& frame, const TRect& target);
