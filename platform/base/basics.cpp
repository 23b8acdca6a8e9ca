/*
 * Resolves system colors, scales integers without intermediate overflow, and checks size
 * arithmetic for buffers. CheckedMul and CheckedAdd build their exception texts through
 * FormatMessage, whose two forms both fill a single placeholder through ReplaceFirst. The
 * functions share no state, so they need no order of calls.
 */
#include "platform/base/basics.h"

#include <limits>

TColor ColorToRGB(TColor color) {
  if (color >= 0) return color;
  // The low byte selects the system color: clBtnFace, 0xFF00000F, gives 0x0F and so RGB(240, 240,
  // 240). clNone and clDefault are positive and have already been returned unchanged.
  switch (color & 0xFF) {
    case 0x05: return clWhite;             // window
    case 0x08: return clBlack;             // window text
    case 0x0F: return RGB(240, 240, 240);  // button face
    case 0x10: return RGB(160, 160, 160);  // button shadow
    case 0x12: return clBlack;             // button text
    case 0x14: return clWhite;             // button highlight
    default: return RGB(192, 192, 192);
  }
}

std::int32_t MulDiv(std::int32_t number, std::int32_t numerator, std::int32_t denominator) {
  if (denominator == 0) return -1;
  const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
  const bool negative = (product < 0) != (denominator < 0);
  // The product's magnitude is at most 2^62, so negating it cannot overflow.
  const std::uint64_t p =
      product < 0 ? static_cast<std::uint64_t>(-product) : static_cast<std::uint64_t>(product);
  const std::uint64_t d = denominator < 0
                              ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(denominator))
                              : static_cast<std::uint64_t>(denominator);
  std::uint64_t q = p / d;
  // MulDiv(-5, 1, 2) has p = 5 and d = 2: q = 2, remainder 1, so q becomes 3 and the result is -3.
  if ((p % d) * 2 >= d) ++q;  // halves away from zero
  // A negative result may reach 2^31, one more than a positive one.
  if (q > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + (negative ? 1 : 0))
    return -1;
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(q)) : static_cast<std::int32_t>(q);
}

std::size_t CheckedMul(std::size_t a, std::size_t b) {
  std::size_t r;
  if (__builtin_mul_overflow(a, b, &r))
    throw EInvalidGraphic(FormatMessage(msg::PictureTooLarge, msg::SizeOverflow));
  return r;
}

std::size_t CheckedAdd(std::size_t a, std::size_t b) {
  std::size_t r;
  if (__builtin_add_overflow(a, b, &r))
    throw EInvalidGraphic(FormatMessage(msg::PictureTooLarge, msg::SizeOverflow));
  return r;
}

namespace {
std::string ReplaceFirst(const char* text, const char* token, const std::string& arg) {
  std::string s(text);
  const auto pos = s.find(token);
  // Both tokens are two characters long; a text without the token stays as it is.
  if (pos != std::string::npos) s.replace(pos, 2, arg);
  return s;
}
}  // namespace

std::string FormatMessage(const char* text, const std::string& arg) { return ReplaceFirst(text, "%s", arg); }
std::string FormatMessage(const char* text, long long arg) {
  return ReplaceFirst(text, "%d", std::to_string(arg));
}
