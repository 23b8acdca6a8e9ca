// The GIF codec's exception class: a kind of the platform's invalid-graphic exception. It is defined
// with the color reduction (color/codec_exception.h), the codec's lowest layer, which raises it too.
#pragma once

#include "color/codec_exception.h"
