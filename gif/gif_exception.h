// The GIF codec's exception class: a kind of the platform's invalid-graphic exception.
#pragma once

#include <string>

#include "platform/basics.h"

class GIFException : public EInvalidGraphic {
 public:
  explicit GIFException(std::string message) : EInvalidGraphic(std::move(message)) {}
};

// Every raising of GIFException goes through here.
[[noreturn]] inline void RaiseCodecError(const std::string& message) { throw GIFException(message); }
