// Basic types of the platform layer: points, rectangles, colors, MulDiv, checked sizes and the
// exception classes (their texts are in base_messages.h).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/base/base_messages.h"

// Root of the object hierarchy; "sender" arguments of events are TObject pointers.
class TObject {
 public:
  virtual ~TObject() = default;
};

struct TPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t Width() const { return right - left; }
  std::int32_t Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
  return TRect{l, t, r, b};
}
inline TRect Bounds(std::int32_t l, std::int32_t t, std::int32_t w, std::int32_t h) {
  return TRect{l, t, l + w, t + h};
}

// 32-bit color, red in the low byte, then green, then blue. Negative values are system colors.
using TColor = std::int32_t;
constexpr TColor clNone = 0x1FFFFFFF;  // the no-color value
constexpr TColor clDefault = 0x20000000;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);  // system color: window face

constexpr TColor RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<TColor>(r | (g << 8) | (static_cast<std::uint32_t>(b) << 16));
}
constexpr std::uint8_t GetRValue(TColor c) { return static_cast<std::uint8_t>(c & 0xFF); }
constexpr std::uint8_t GetGValue(TColor c) { return static_cast<std::uint8_t>((c >> 8) & 0xFF); }
constexpr std::uint8_t GetBValue(TColor c) { return static_cast<std::uint8_t>((c >> 16) & 0xFF); }
// Resolves system colors (negative values) to RGB; plain RGB values are returned unchanged.
TColor ColorToRGB(TColor color);

// Multiply-then-divide of the window system: 64-bit product, rounded to nearest with halves away from
// zero, -1 for a divisor of 0 (and for a result that does not fit 32 bits).
std::int32_t MulDiv(std::int32_t number, std::int32_t numerator, std::int32_t denominator);

// Overflow-checked size arithmetic for buffer sizes. Throws EInvalidGraphic on overflow.
std::size_t CheckedMul(std::size_t a, std::size_t b);
std::size_t CheckedAdd(std::size_t a, std::size_t b);

// Exceptions. Exception is the root; Message() returns the text shown to the user.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }

 private:
  std::string message_;
};

#define PELVADO_EXCEPTION(Name, Base)                                \
  class Name : public Base {                                         \
   public:                                                           \
    explicit Name(std::string message) : Base(std::move(message)) {} \
  };

PELVADO_EXCEPTION(EAbort, Exception)
PELVADO_EXCEPTION(EOutOfMemory, Exception)
PELVADO_EXCEPTION(EOutOfResources, Exception)
PELVADO_EXCEPTION(EInvalidGraphic, Exception)
PELVADO_EXCEPTION(EInvalidGraphicOperation, Exception)
PELVADO_EXCEPTION(EConvertError, Exception)
PELVADO_EXCEPTION(EListError, Exception)
PELVADO_EXCEPTION(EStreamError, Exception)
PELVADO_EXCEPTION(EReadError, EStreamError)
PELVADO_EXCEPTION(EWriteError, EStreamError)
PELVADO_EXCEPTION(EFOpenError, EStreamError)
PELVADO_EXCEPTION(EFCreateError, EStreamError)
PELVADO_EXCEPTION(EThread, Exception)
PELVADO_EXCEPTION(EClipboardException, Exception)
#undef PELVADO_EXCEPTION

// printf-like replacement of the first %s or %d in a message text.
std::string FormatMessage(const char* text, const std::string& arg);
std::string FormatMessage(const char* text, long long arg);
