// The GIF codec's exception class. It lives in the lowest layer of the codec (color/) so that the color
// reduction and the bitmap buffers, which the codec builds on, raise the same class as the GIF code above
// them.
#pragma once

#include <string>

#include "platform/base/basics.h"

class GIFException : public EInvalidGraphic {
 public:
  explicit GIFException(std::string message) : EInvalidGraphic(std::move(message)) {}
};

// Every raising of GIFException goes through here.
[[noreturn]] inline void RaiseCodecError(const std::string& message) { throw GIFException(message); }
