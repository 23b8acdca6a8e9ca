// Vector steps of the ditherers' row paths (SSE2, the x86-64 baseline).
//
// The error diffusion of a row is one serial chain: the adjusted value of a pixel needs the error of the
// pixel before it. The three channels of a pixel are independent, so they travel together in one vector
// and each step of the chain is a single instruction for all three. Lanes 0, 1 and 2 hold red, green and
// blue; every other lane holds 0 and stays 0 through every step (its input, error and entry color are 0).
//
// Error entries in memory are 4 x int32 per column (red, green, blue, 0). Inside the chain values are
// 16-bit lanes where the ranges allow it (they are stated at each step), which gives SSE2's signed
// 16-bit minimum and maximum for the clamp and its 16-bit multiply-high for the division.
#pragma once

#if defined(__SSE2__)
#define PELVADO_DITHER_SSE2 1
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "color/color_lookup.h"

namespace dither_simd {

// A source pixel (blue, green, red bytes) as 16-bit lanes red, green, blue. Reads exactly 3 bytes.
inline __m128i LoadPixel(const std::uint8_t* bgr) {
  const std::uint32_t word = static_cast<std::uint32_t>(bgr[2]) | static_cast<std::uint32_t>(bgr[1]) << 8 |
                             static_cast<std::uint32_t>(bgr[0]) << 16;
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(word)), _mm_setzero_si128());
}

inline __m128i Load32(const std::int32_t* entry) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry));
}
inline void Store32(std::int32_t* entry, __m128i x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(entry), x);
}
// int32 lanes to 16-bit lanes 0..3 (saturating; callers keep the values within -32768..32767).
inline __m128i Narrow(__m128i x32) { return _mm_packs_epi32(x32, _mm_setzero_si128()); }
// 16-bit lanes 0..3 to int32 lanes, sign extended.
inline __m128i Widen(__m128i x16) { return _mm_srai_epi32(_mm_unpacklo_epi16(x16, x16), 16); }

// x * W in 16-bit lanes (the product must fit): shifts and adds where W allows, else one multiply.
template <int W>
inline __m128i Mul16(__m128i x) {
  static_assert(W >= 0 && W < 32768);
  if constexpr (W == 0) {
    return _mm_setzero_si128();
  } else if constexpr (W == 1) {
    return x;
  } else if constexpr ((W & (W - 1)) == 0) {
    return _mm_slli_epi16(x, __builtin_ctz(W));
  } else if constexpr (((W + 1) & W) == 0) {  // 2^k - 1
    return _mm_sub_epi16(_mm_slli_epi16(x, __builtin_ctz(W + 1)), x);
  } else if constexpr (((W - 1) & (W - 2)) == 0) {  // 2^k + 1
    return _mm_add_epi16(_mm_slli_epi16(x, __builtin_ctz(W - 1)), x);
  } else {
    return _mm_mullo_epi16(x, _mm_set1_epi16(static_cast<short>(W)));
  }
}

// x * W for int32 lanes whose values lie in -32768..32767 (an error, |e| <= 255): pmaddwd multiplies the
// low 16 bits (the value itself) by W and the high 16 bits (its sign) by 0.
template <int W>
inline __m128i MulSmall32(__m128i x) {
  static_assert(W >= 0 && W < 32768);
  return _mm_madd_epi16(x, _mm_set1_epi32(W));
}

// Multiply-high constants for division by D: M = ceil(2^(16 + k) / D) with the largest k that keeps
// M below 2^15 (a positive signed 16-bit factor); Excess = M * D - 2^(16 + k) > 0 for D not a power of
// two.
template <int D>
struct Magic {
  static constexpr int Shift = [] {
    int k = 0;
    while ((((1LL << (17 + k)) + D - 1) / D) < 32768) ++k;
    return k;
  }();
  static constexpr long long Pow = 1LL << (16 + Shift);
  static constexpr int M = static_cast<int>((Pow + D - 1) / D);
  static constexpr long long Excess = static_cast<long long>(M) * D - Pow;
  // Every |t| below this divides exactly (see DivTrunc16).
  static constexpr long long ExactBelow = Excess == 0 ? 0 : Pow / Excess;
};

// t / D truncated toward zero, 16-bit lanes, for |t| <= Range.
//
// D = 2^s: (t + (t < 0 ? D - 1 : 0)) >> s, the usual bias that turns the arithmetic shift's rounding down
// into rounding toward zero.
//
// Other D: pmulhw and the shift give floor(t * M / 2^N), N = 16 + k. Write |t| = qD + r, 0 <= r < D;
// then |t| * M / 2^N = q + (r + |t| * Excess / 2^N) / D, and the fraction lies strictly between 0 and 1
// when 0 < |t| * Excess < 2^N (because r <= D - 1). So for t >= 0 the floor is q, and for t < 0 it is
// -q - 1, which the final "- (t >> 15)" (that is, + 1 for negative t) turns into -q: truncation toward
// zero. The static_assert checks |t| * Excess < 2^N for the whole range.
template <int D, int Range>
inline __m128i DivTrunc16(__m128i t) {
  static_assert(D > 0 && Range < 32768);
  if constexpr ((D & (D - 1)) == 0) {
    constexpr int s = __builtin_ctz(D);
    if constexpr (s == 0) return t;
    const __m128i bias = _mm_srli_epi16(_mm_srai_epi16(t, 15), 16 - s);  // D - 1 where t < 0, else 0
    return _mm_srai_epi16(_mm_add_epi16(t, bias), s);
  } else {
    using K = Magic<D>;
    static_assert(K::Excess > 0 && Range < K::ExactBelow, "multiply-high division not exact over the range");
    const __m128i q = _mm_srai_epi16(_mm_mulhi_epi16(t, _mm_set1_epi16(static_cast<short>(K::M))), K::Shift);
    return _mm_sub_epi16(q, _mm_srai_epi16(t, 15));
  }
}

// t / 2^s truncated toward zero, int32 lanes, for |t| < 2^(32 - s - 1).
template <int S>
inline __m128i DivTruncPow2x32(__m128i t) {
  if constexpr (S == 0) return t;
  const __m128i bias = _mm_srli_epi32(_mm_srai_epi32(t, 31), 32 - S);
  return _mm_srai_epi32(_mm_add_epi32(t, bias), S);
}

// Maps an adjusted pixel (16-bit lanes red, green, blue, each 0..255) through a lookup in vector form:
// returns the chosen entry's color in the same form and sets index. Defined for the lookups that have
// such a form; the others keep their chain in scalar registers (moving bytes between vector and scalar
// registers would lengthen the chain more than the vector steps save).
template <class Lookup>
struct VectorMatch;

// Lowest value of level k, k = 1..5, taken from the color cube lookup's own Level.
constexpr int CubeBoundary(unsigned k) {
  for (int v = 0; v < 256; ++v)
    if (TNetscapeColorLookup::Level(static_cast<std::uint8_t>(v)) >= k) return v;
  return 256;
}
static_assert(TNetscapeColorLookup::Level(255) == 5 && CubeBoundary(1) > 0);

template <>
struct VectorMatch<TNetscapeColorLookup> {
  static constexpr int kStep = 51;  // entry color per level: entry r*36 + g*6 + b holds (51r, 51g, 51b)
  static constexpr int Boundary(unsigned k) { return CubeBoundary(k); }

  explicit VectorMatch(TNetscapeColorLookup&) {}

  __m128i operator()(__m128i v, std::uint8_t& index) const {
    const __m128i step = _mm_set1_epi16(kStep);
    // Each mask is -1 where the value has reached that level (never in the zero lanes: Boundary(1) > 0).
    const __m128i m1 = _mm_cmpgt_epi16(v, _mm_set1_epi16(Boundary(1) - 1));
    const __m128i m2 = _mm_cmpgt_epi16(v, _mm_set1_epi16(Boundary(2) - 1));
    const __m128i m3 = _mm_cmpgt_epi16(v, _mm_set1_epi16(Boundary(3) - 1));
    const __m128i m4 = _mm_cmpgt_epi16(v, _mm_set1_epi16(Boundary(4) - 1));
    const __m128i m5 = _mm_cmpgt_epi16(v, _mm_set1_epi16(Boundary(5) - 1));
    const __m128i out =
        _mm_add_epi16(_mm_add_epi16(_mm_and_si128(m1, step), _mm_and_si128(m2, step)),
                      _mm_add_epi16(_mm_add_epi16(_mm_and_si128(m3, step), _mm_and_si128(m4, step)),
                                    _mm_and_si128(m5, step)));
    // Minus the levels, dotted with (36, 6, 1): pmaddwd gives red * -36 + green * -6 in lane 0 and
    // blue * -1 in lane 1.
    const __m128i negLevel = _mm_add_epi16(_mm_add_epi16(m1, m2), _mm_add_epi16(_mm_add_epi16(m3, m4), m5));
    const __m128i dot = _mm_madd_epi16(negLevel, _mm_setr_epi16(36, 6, 1, 0, 0, 0, 0, 0));
    index = static_cast<std::uint8_t>(-(_mm_cvtsi128_si32(dot) + _mm_cvtsi128_si32(_mm_srli_si128(dot, 4))));
    return out;
  }
};

// The serial chain of one row, from column `column` (error entry `entry`) to the end of the row in
// direction D, for a kernel with divisor Divisor and the shares Ahead1 and Ahead2 one and two columns
// ahead in the row itself. row0 + 4 * entry holds what earlier rows sent to that entry; pending1 and
// pending2 (4 x int32) what the row itself has sent one and two entries ahead so far. Each pixel's error
// goes to errors + 4 * entry (4 x int32), then spread(entry) may use it. On return column, entry,
// pending1 and pending2 have moved past the row's end.
//
// Per pixel: v := clamp(input + (row0 + pending + Divisor div 2) div Divisor); e := v - entry color.
// Only "row0 + pending of two back + half" is known ahead; the chain itself is Ahead1 * e, one add, the
// division, the input add, the clamp and the lookup.
template <int Divisor, int Ahead1, int Ahead2, int D, class Match, class Spread>
inline void DiffuseRow(const std::uint8_t* bgr, std::uint8_t* indices, std::int32_t& column,
                       std::int32_t width, const std::int32_t* row0, std::int32_t* errors,
                       std::int32_t& entry, std::int32_t* pending1, std::int32_t* pending2,
                       const Match& match, Spread&& spread) {
  // |accumulated error + half|: the weights reaching one entry add up to at most Divisor, |e| <= 255.
  constexpr int kRange = 255 * Divisor + Divisor / 2;
  const __m128i zero = _mm_setzero_si128();
  const __m128i max = _mm_set1_epi16(255);
  std::int32_t x = column, p = entry;
  if (static_cast<std::uint32_t>(x) >= static_cast<std::uint32_t>(width)) return;
  if constexpr (kRange < 32768) {
    // Everything in 16-bit lanes.
    const __m128i half = _mm_setr_epi16(Divisor / 2, Divisor / 2, Divisor / 2, 0, 0, 0, 0, 0);
    __m128i known = _mm_add_epi16(Narrow(Load32(pending1)), half);  // for this pixel, but for Ahead1 * ePrev
    __m128i next = Narrow(Load32(pending2));                        // for the next pixel, so far
    __m128i ePrev = zero;  // the shares of pending1 are already in known
    do {
      const __m128i t =
          _mm_add_epi16(_mm_add_epi16(Narrow(Load32(row0 + 4 * p)), known), Mul16<Ahead1>(ePrev));
      const __m128i adjusted =
          _mm_add_epi16(LoadPixel(bgr + 3 * static_cast<std::ptrdiff_t>(x)), DivTrunc16<Divisor, kRange>(t));
      const __m128i v = _mm_min_epi16(_mm_max_epi16(adjusted, zero), max);
      std::uint8_t index;
      const __m128i e = _mm_sub_epi16(v, match(v, index));  // -255..255
      indices[x] = index;
      Store32(errors + 4 * p, Widen(e));
      spread(p);
      known = _mm_add_epi16(next, half);
      next = Mul16<Ahead2>(e);
      ePrev = e;
      x += D;
      p += D;
    } while (static_cast<std::uint32_t>(x) < static_cast<std::uint32_t>(width));
    Store32(pending1, Widen(_mm_add_epi16(_mm_sub_epi16(known, half), Mul16<Ahead1>(ePrev))));
    Store32(pending2, Widen(next));
  } else {
    // The sums need 32 bits: add them in int32 lanes and divide by the divisor's power of two there
    // (truncation twice is truncation once: trunc(trunc(t / a) / b) = trunc(t / (a b)) for a, b > 0),
    // which leaves a quotient and an odd divisor that fit 16-bit lanes.
    constexpr int kShift = __builtin_ctz(Divisor);
    static_assert((kRange >> kShift) < 32768, "divisor too large for the 16-bit division");
    const __m128i half = _mm_setr_epi32(Divisor / 2, Divisor / 2, Divisor / 2, 0);
    __m128i known = _mm_add_epi32(Load32(pending1), half);
    __m128i next = Load32(pending2);
    __m128i ePrev = zero;  // int32 lanes
    do {
      const __m128i t = _mm_add_epi32(_mm_add_epi32(Load32(row0 + 4 * p), known), MulSmall32<Ahead1>(ePrev));
      const __m128i q =
          DivTrunc16<(Divisor >> kShift), (kRange >> kShift)>(Narrow(DivTruncPow2x32<kShift>(t)));
      const __m128i adjusted = _mm_add_epi16(LoadPixel(bgr + 3 * static_cast<std::ptrdiff_t>(x)), q);
      const __m128i v = _mm_min_epi16(_mm_max_epi16(adjusted, zero), max);
      std::uint8_t index;
      const __m128i e = Widen(_mm_sub_epi16(v, match(v, index)));
      indices[x] = index;
      Store32(errors + 4 * p, e);
      spread(p);
      known = _mm_add_epi32(next, half);
      next = MulSmall32<Ahead2>(e);
      ePrev = e;
      x += D;
      p += D;
    } while (static_cast<std::uint32_t>(x) < static_cast<std::uint32_t>(width));
    Store32(pending1, _mm_add_epi32(_mm_sub_epi32(known, half), MulSmall32<Ahead1>(ePrev)));
    Store32(pending2, next);
  }
  column = x;
  entry = p;
}

}  // namespace dither_simd

#endif  // __SSE2__
