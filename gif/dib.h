// Row access to bitmaps (TDIB, TDIBReader, TDIBWriter, AlignedRowBytes) for the codec. The classes are
// defined with the color reduction, the codec's lowest layer, which uses them too.
#pragma once

#include "color/dib.h"
