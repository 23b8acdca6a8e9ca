// Raster operations and the block transfers between device contexts (BitBlt, StretchBlt, MaskBlt,
// PatBlt) with their color conversions.
#include "platform/graphics/raster_ops.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/processor.h"
#include "platform/graphics/raw_pixels.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

using namespace gdi_pixels;
namespace {

// The ternary operation code (bits 16..23 of a raster operation): bit (P*4 + S*2 + D) holds the result
// for pattern bit P, source bit S and destination bit D. There is no brush here: the pattern is 0.
inline std::uint32_t ApplyRop(std::uint8_t rop, std::uint32_t s, std::uint32_t d) {
  switch (rop) {
    case 0xCC: return s;
    case 0x88: return s & d;
    case 0xEE: return s | d;
    case 0x66: return s ^ d;
    case 0x33: return ~s;
    case 0x00: return 0;
    case 0xFF: return ~0u;
    case 0x55: return ~d;
    case 0xAA: return d;
    case 0x11: return ~(s | d);
    case 0x44: return s & ~d;
    case 0xBB: return ~s | d;
    default: {
      std::uint32_t r = 0;
      for (int i = 0; i < 4; ++i)  // pattern bit 0: minterms 0..3
        if (rop & (1 << i)) r |= ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
      return r;
    }
  }
}

bool RopUsesSource(std::uint8_t rop) { return ((rop >> 2) & 0x33) != (rop & 0x33); }

// Raw 24- or 32-bit values (blue in the low byte, 0 in the fourth) of 8-bit indices: from a built table,
// or straight from a color table of 256 entries or more (its fourth bytes are not part of the color).
struct TableLookup {
  const std::uint32_t* lut;
  std::uint32_t operator()(std::uint8_t index) const { return lut[index]; }
};
struct QuadLookup {
  const TRGBQuad* quads;
  std::uint32_t operator()(std::uint8_t index) const {
    std::uint32_t v;
    std::memcpy(&v, &quads[index], 4);
    return v & 0x00FFFFFFu;
  }
};

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define PELVADO_SHUFFLED_LOOKUP 1

// A lookup for 32-bit targets that also stores whole rows: sixteen pixels at a time whose indices are all
// below 16 take their four bytes from four byte shuffles of the first sixteen raw values; other pixels
// (and the last ones of a row) go through the lookup it was made from.
template <typename Base>
struct ShuffledLookup {
  Base base;
  __m128i planes[4];  // byte i of plane k: byte k of the raw value of index i

  explicit ShuffledLookup(Base b) : base(b) {
    alignas(16) std::uint8_t bytes[4][16];
    for (std::uint8_t i = 0; i < 16; ++i) {
      const std::uint32_t v = base(i);
      for (int k = 0; k < 4; ++k) bytes[k][i] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    for (int k = 0; k < 4; ++k) planes[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[k]));
  }
  std::uint32_t operator()(std::uint8_t index) const { return base(index); }

  __attribute__((target("ssse3"))) void StoreRow(std::uint8_t* d, const std::uint8_t* s,
                                                 std::size_t count) const {
    const __m128i high = _mm_set1_epi8(static_cast<char>(0xF0)), zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
      const __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(index, high), zero)) != 0xFFFF) {
        for (std::size_t k = 0; k < 16; ++k) {
          const std::uint32_t v = base(s[i + k]);
          std::memcpy(d + 4 * (i + k), &v, 4);
        }
        continue;
      }
      const __m128i b0 = _mm_shuffle_epi8(planes[0], index), b1 = _mm_shuffle_epi8(planes[1], index);
      const __m128i b2 = _mm_shuffle_epi8(planes[2], index), b3 = _mm_shuffle_epi8(planes[3], index);
      const __m128i low01 = _mm_unpacklo_epi8(b0, b1), high01 = _mm_unpackhi_epi8(b0, b1);
      const __m128i low23 = _mm_unpacklo_epi8(b2, b3), high23 = _mm_unpackhi_epi8(b2, b3);
      auto* out = reinterpret_cast<__m128i*>(d + 4 * i);
      _mm_storeu_si128(out, _mm_unpacklo_epi16(low01, low23));
      _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(low01, low23));
      _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(high01, high23));
      _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(high01, high23));
    }
    for (; i < count; ++i) {
      const std::uint32_t v = base(s[i]);
      std::memcpy(d + 4 * i, &v, 4);
    }
  }
};
#endif

// Lookups that store whole rows of 32-bit pixels themselves.
template <typename Lookup>
concept StoresRows = requires(const Lookup& l, std::uint8_t* d, const std::uint8_t* s) {
  l.StoreRow(d, s, 1);
};

// Maps raw source pixels to raw destination pixels for one transfer, following the color rules of
// gdi.h (monochrome conversions through the contexts' text and background colors).
class PixelMapper {
 public:
  PixelMapper(const GdiBitmap& src, const GdiDC& srcDc, const GdiBitmap& dst, const GdiDC& dstDc)
      : src_(src), dst_(dst) {
    if (src.IsMonochrome() && dst.IsMonochrome()) {
      kind_ = Kind::kIdentity;
    } else if (dst.IsMonochrome()) {
      // Pixels of the source's background color become 1, all others 0.
      const TColor bk = src.RawToColor(src.ColorToRaw(srcDc.BkColor));
      if (IsIndexed(src.BitsPerPixel())) {
        BuildLut([&](std::uint32_t i) { return src.RawToColor(i) == bk ? 1u : 0u; });
      } else {
        kind_ = Kind::kToMono;
        bk_ = bk;
      }
    } else if (src.IsMonochrome()) {
      const std::uint32_t zero = dst.ColorToRaw(dstDc.TextColor), one = dst.ColorToRaw(dstDc.BkColor);
      lut_ = {zero, one};
      kind_ = Kind::kLut;
    } else if (SameFormat(src, dst)) {
      kind_ = Kind::kIdentity;
    } else if (IsIndexed(src.BitsPerPixel())) {
      if (IsPlainTrueColor(dst) && src.BitsPerPixel() == 8 && src.ColorTable().size() >= 256) {
        // Every index has its entry: the color table is read in place (no table to build, which
        // would cost a small picture more than its pixels).
        quads_ = src.ColorTable().data();
        kind_ = Kind::kQuads;
      } else if (IsPlainTrueColor(dst)) {
        // The color table's entries are the destination's raw values already (blue, green, red);
        // indices beyond the table read black.
        const TColorTable& table = src.ColorTable();
        lut_.assign(std::size_t{1} << src.BitsPerPixel(), 0);
        const std::size_t n = std::min(table.size(), lut_.size());
        for (std::size_t i = 0; i < n; ++i)
          lut_[i] = table[i].rgbBlue | (table[i].rgbGreen << 8) |
                    (static_cast<std::uint32_t>(table[i].rgbRed) << 16);
        kind_ = Kind::kLut;
      } else {
        BuildLut([&](std::uint32_t i) { return dst.ColorToRaw(src.RawToColor(i)); });
      }
    } else {
      kind_ = IsIndexed(dst.BitsPerPixel()) ? Kind::kColorCached : Kind::kColor;
      if (kind_ == Kind::kColorCached) cache_ = std::make_unique<std::array<CacheEntry, 4096>>();
    }
  }

  static bool SameFormat(const GdiBitmap& a, const GdiBitmap& b) {
    if (a.BitsPerPixel() != b.BitsPerPixel() || a.IsMonochrome() != b.IsMonochrome()) return false;
    if (IsIndexed(a.BitsPerPixel())) return a.ColorTable() == b.ColorTable();
    std::uint32_t ar, ag, ab, br, bg, bb;
    a.EffectiveMasks(ar, ag, ab);
    b.EffectiveMasks(br, bg, bb);
    return ar == br && ag == bg && ab == bb;
  }

  // 24 or 32 bits per pixel with the default channel layout (blue in the low byte).
  static bool IsPlainTrueColor(const GdiBitmap& b) {
    if (b.BitsPerPixel() != 24 && b.BitsPerPixel() != 32) return false;
    std::uint32_t r, g, bl;
    b.EffectiveMasks(r, g, bl);
    return r == 0xFF0000 && g == 0x00FF00 && bl == 0x0000FF;
  }

  bool IsIdentity() const { return kind_ == Kind::kIdentity; }
  // An 8-bit source whose raw values come from a table: the built one or the color table itself.
  bool IsIndexLookup() const {
    return (kind_ == Kind::kLut || kind_ == Kind::kQuads) && src_.BitsPerPixel() == 8;
  }
  // Calls f with the lookup of an 8-bit source (IsIndexLookup), as WithRowLookup gives it.
  template <typename F>
  void WithIndexLookup(std::size_t pixels, bool fourBytes, F f) const;

  std::uint32_t Map(std::uint32_t raw) {
    switch (kind_) {
      case Kind::kIdentity: return raw;
      case Kind::kLut: return raw < lut_.size() ? lut_[raw] : lut_[0];
      case Kind::kQuads: return QuadLookup{quads_}(static_cast<std::uint8_t>(raw));
      case Kind::kToMono: return src_.RawToColor(raw) == bk_ ? 1u : 0u;
      case Kind::kColor: return dst_.ColorToRaw(src_.RawToColor(raw));
      case Kind::kColorCached: {
        const TColor c = src_.RawToColor(raw);
        CacheEntry& e = (*cache_)[(static_cast<std::uint32_t>(c) * 2654435761u) >> 20];
        if (!e.valid || e.color != c) e = CacheEntry{true, c, dst_.ColorToRaw(c)};
        return e.raw;
      }
    }
    return raw;
  }

 private:
  enum class Kind { kIdentity, kLut, kQuads, kToMono, kColor, kColorCached };
  struct CacheEntry {
    bool valid = false;
    TColor color = 0;
    std::uint32_t raw = 0;
  };

  template <typename F>
  void BuildLut(F f) {
    const std::uint32_t n = 1u << src_.BitsPerPixel();
    lut_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) lut_[i] = f(i);
    kind_ = Kind::kLut;
  }

  const GdiBitmap& src_;
  const GdiBitmap& dst_;
  Kind kind_ = Kind::kColor;
  TColor bk_ = 0;
  std::vector<std::uint32_t> lut_;
  const TRGBQuad* quads_ = nullptr;  // kQuads: the source's color table, 256 entries or more
  std::unique_ptr<std::array<CacheEntry, 4096>> cache_;  // made for kColorCached only
};

// Calls f with a lookup from 8-bit indices to raw values (a callable): base itself, or for a transfer of
// many pixels onto 32 bits one that stores rows with byte shuffles where it can (the shuffle tables cost
// less than a row of sixteen pixels).
template <typename Base, typename F>
void WithRowLookup(Base base, std::size_t pixels, bool fourBytes, F f) {
#if defined(PELVADO_SHUFFLED_LOOKUP)
  constexpr std::size_t kShuffledFrom = 256;
  if (fourBytes && pixels >= kShuffledFrom && ProcessorHasByteShuffle()) {
    f(ShuffledLookup<Base>(base));
    return;
  }
#else
  (void)pixels;
  (void)fourBytes;
#endif
  f(base);
}

template <typename F>
void PixelMapper::WithIndexLookup(std::size_t pixels, bool fourBytes, F f) const {
  if (kind_ == Kind::kQuads)
    WithRowLookup(QuadLookup{quads_}, pixels, fourBytes, f);
  else
    WithRowLookup(TableLookup{lut_.data()}, pixels, fourBytes, f);
}

// One span of a transfer along an axis: destination start and length after clipping, and for every
// destination position the source position (or -1 where the source lies outside its bitmap). An
// unscaled, unmirrored span (the common case) keeps no table: its source positions follow from the
// first one.
class Axis {
 public:
  std::int32_t start = 0;

  std::size_t size() const { return count_; }
  std::int32_t operator[](std::size_t i) const {
    if (!linear_) return table_[i];
    const std::int64_t sp = first_ + static_cast<std::int64_t>(i);
    return (sp < 0 || sp >= limit_) ? -1 : static_cast<std::int32_t>(sp);
  }
  std::int32_t front() const { return (*this)[0]; }
  std::int32_t back() const { return (*this)[count_ - 1]; }

  void SetLinear(std::size_t count, std::int64_t first, std::int64_t limit) {
    linear_ = true;
    count_ = count;
    first_ = first;
    limit_ = limit;
  }
  std::vector<std::int32_t>& SetTable(std::size_t count) {
    linear_ = false;
    count_ = count;
    table_.resize(count);
    return table_;
  }

 private:
  bool linear_ = false;
  std::size_t count_ = 0;
  std::int64_t first_ = 0, limit_ = 0;
  std::vector<std::int32_t> table_;
};

// Nearest-neighbour sampling: destination pixel i of n takes source pixel floor((2i + 1) * sn / 2n), the
// source pixel under its center; mirrored when exactly one of the two sizes is negative.
bool MakeAxis(std::int32_t d, std::int32_t n, std::int32_t s, std::int32_t sn, std::int32_t dstFirst,
              std::int32_t dstLimit, std::int32_t srcLimit, Axis& axis) {
  bool flip = false;
  std::int64_t d64 = d, n64 = n, s64 = s, sn64 = sn;
  if (n64 < 0) {
    d64 += n64;
    n64 = -n64;
    flip = !flip;
  }
  if (sn64 < 0) {
    s64 += sn64;
    sn64 = -sn64;
    flip = !flip;
  }
  if (n64 == 0 || sn64 == 0) return false;
  const std::int64_t lo = std::max<std::int64_t>(d64, dstFirst),
                     hi = std::min<std::int64_t>(d64 + n64, dstLimit);
  if (lo >= hi) return false;
  axis.start = static_cast<std::int32_t>(lo);
  const auto count = static_cast<std::size_t>(hi - lo);
  if (!flip && n64 == sn64) {
    axis.SetLinear(count, s64 + (lo - d64), srcLimit);
    return true;
  }
  std::vector<std::int32_t>& source = axis.SetTable(count);
  for (std::int64_t p = lo; p < hi; ++p) {
    std::int64_t i = p - d64;
    if (flip) i = n64 - 1 - i;
    const std::int64_t sp = s64 + (n64 == sn64 ? i : (2 * i + 1) * sn64 / (2 * n64));
    source[static_cast<std::size_t>(p - lo)] =
        (sp < 0 || sp >= srcLimit) ? -1 : static_cast<std::int32_t>(sp);
  }
  return true;
}

// The part of the selected bitmap that drawing may change: all of it, or its intersection with the clip
// rectangle of the context.
TRect DrawableArea(const GdiDC& dc) {
  const GdiBitmap& b = *dc.SelectedBitmap();
  TRect r{0, 0, b.Width(), b.Height()};
  if (dc.HasClipRect) {
    r.left = std::max(r.left, dc.ClipRect.left);
    r.top = std::max(r.top, dc.ClipRect.top);
    r.right = std::min(r.right, dc.ClipRect.right);
    r.bottom = std::min(r.bottom, dc.ClipRect.bottom);
  }
  return r;
}

struct MaskRef {
  const GdiBitmap* bitmap = nullptr;
  std::int32_t x = 0, y = 0;  // mask position of the destination rectangle's origin (before clipping)
  std::int32_t originX = 0, originY = 0;  // the destination rectangle's origin
};

// Stores count looked-up values, one per source index, Bytes bytes each (little-endian: blue, green,
// red and for 4 bytes the unused fourth).
template <std::size_t Bytes, typename Lookup>
void StoreLutRow(std::uint8_t* d, const std::uint8_t* s, std::size_t count, const Lookup& lookup) {
  if constexpr (Bytes == 4 && StoresRows<Lookup>) {
    lookup.StoreRow(d, s, count);
    return;
  }
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4, d += 4 * Bytes) {
    const std::uint32_t v0 = lookup(s[i]), v1 = lookup(s[i + 1]), v2 = lookup(s[i + 2]),
                        v3 = lookup(s[i + 3]);
    std::memcpy(d, &v0, Bytes);
    std::memcpy(d + Bytes, &v1, Bytes);
    std::memcpy(d + 2 * Bytes, &v2, Bytes);
    std::memcpy(d + 3 * Bytes, &v3, Bytes);
  }
  for (; i < count; ++i, d += Bytes) {
    const std::uint32_t v = lookup(s[i]);
    std::memcpy(d, &v, Bytes);
  }
}

// The same where the mask row's bit (from mask column maskLeft on) is 0. Runs of whole mask bytes that
// are all 0 (all copied) are stored in one go, whole bytes that are all 1 (all kept) passed over.
template <std::size_t Bytes, typename Lookup>
void StoreMaskedLutRow(std::uint8_t* d, const std::uint8_t* s, std::size_t count, const Lookup& lookup,
                       const std::uint8_t* mrow, std::int32_t maskLeft) {
  auto single = [&](std::size_t i) {
    const std::int32_t mx = maskLeft + static_cast<std::int32_t>(i);
    if (!((mrow[mx >> 3] >> (7 - (mx & 7))) & 1u)) {
      const std::uint32_t v = lookup(s[i]);
      std::memcpy(d + i * Bytes, &v, Bytes);
    }
  };
  std::size_t i = 0;
  for (; i < count && ((maskLeft + static_cast<std::int32_t>(i)) & 7) != 0; ++i) single(i);
  // From here on the pixel at i starts a mask byte.
  const std::uint8_t* m = mrow + ((maskLeft + static_cast<std::int32_t>(i)) >> 3);
  while (i + 8 <= count) {
    const std::uint8_t bits = *m;
    if (bits == 0) {
      std::size_t run = 8;
      for (std::uint64_t word; i + run + 64 <= count && (std::memcpy(&word, m + run / 8, 8), word == 0);)
        run += 64;
      while (i + run + 8 <= count && m[run / 8] == 0) run += 8;
      StoreLutRow<Bytes>(d + i * Bytes, s + i, run, lookup);
      i += run;
      m += run / 8;
      continue;
    }
    if (bits == 0xFF) {
      // Kept pixels: eight mask bytes at a time while they are all 1.
      i += 8;
      ++m;
      for (std::uint64_t word; i + 64 <= count && (std::memcpy(&word, m, 8), word == ~std::uint64_t{0});) {
        i += 64;
        m += 8;
      }
      continue;
    }
    for (std::size_t k = 0; k < 8; ++k)
      if (!((bits >> (7 - k)) & 1u)) {
        const std::uint32_t v = lookup(s[i + k]);
        std::memcpy(d + (i + k) * Bytes, &v, Bytes);
      }
    i += 8;
    ++m;
  }
  for (; i < count; ++i) single(i);
}

// The common transfers of a picture drawn at its size: a plain copy from 8 bits with a full color table
// onto plain 24 or 32 bits, neither mirrored nor stretched, without a mask or through one (destination
// kept under 1 bits). They give what the general route below gives (its clipping, its refusal of a mask
// that does not cover the transfer, its lookup) with a fraction of its fixed cost, which for a small
// picture is more than its pixels. Nothing: not such a transfer, nothing done.
std::optional<bool> UnscaledIndexCopy(GdiBitmap& target, const GdiDC& dst, const GdiBitmap& source,
                                      std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                                      std::int32_t sx, std::int32_t sy, const MaskRef& mask) {
  if (&source == &target || source.BitsPerPixel() != 8 || source.IsMonochrome() ||
      source.ColorTable().size() < 256 || !PixelMapper::IsPlainTrueColor(target) || target.IsMonochrome() ||
      w <= 0 || h <= 0)
    return std::nullopt;
  // The transfer inside the drawable area (which the mask must cover), then the part of it whose
  // source pixels lie in the source.
  const TRect bounds = DrawableArea(dst);
  const std::int64_t drawLeft = std::max<std::int64_t>(x, bounds.left);
  const std::int64_t drawRight = std::min<std::int64_t>(std::int64_t{x} + w, bounds.right);
  const std::int64_t drawTop = std::max<std::int64_t>(y, bounds.top);
  const std::int64_t drawBottom = std::min<std::int64_t>(std::int64_t{y} + h, bounds.bottom);
  if (drawLeft >= drawRight || drawTop >= drawBottom) return true;
  std::int64_t maskLeft = 0, maskTop = 0;
  if (mask.bitmap != nullptr) {
    maskLeft = mask.x + (drawLeft - mask.originX);
    maskTop = mask.y + (drawTop - mask.originY);
    if (maskLeft < 0 || maskTop < 0 || maskLeft + (drawRight - drawLeft) > mask.bitmap->Width() ||
        maskTop + (drawBottom - drawTop) > mask.bitmap->Height())
      return false;
  }
  const std::int64_t left = std::max<std::int64_t>(drawLeft, std::int64_t{x} - sx);
  const std::int64_t right = std::min<std::int64_t>(drawRight, std::int64_t{x} - sx + source.Width());
  const std::int64_t top = std::max<std::int64_t>(drawTop, std::int64_t{y} - sy);
  const std::int64_t bottom = std::min<std::int64_t>(drawBottom, std::int64_t{y} - sy + source.Height());
  if (left >= right || top >= bottom) return true;
  const auto cols = static_cast<std::size_t>(right - left);
  const std::size_t bytes = target.BitsPerPixel() / 8;
  const auto firstMaskColumn = static_cast<std::int32_t>(maskLeft + (left - drawLeft));
  WithRowLookup(
      QuadLookup{source.ColorTable().data()}, cols * static_cast<std::size_t>(bottom - top), bytes == 4,
      [&](const auto& lookup) {
        for (std::int64_t row = top; row < bottom; ++row) {
          const std::uint8_t* s = source.Row(static_cast<std::int32_t>(row - y + sy)) + (left - x + sx);
          std::uint8_t* d =
              target.Row(static_cast<std::int32_t>(row)) + static_cast<std::size_t>(left) * bytes;
          if (mask.bitmap != nullptr) {
            const std::uint8_t* m = mask.bitmap->Row(static_cast<std::int32_t>(maskTop + (row - drawTop)));
            if (bytes == 4)
              StoreMaskedLutRow<4>(d, s, cols, lookup, m, firstMaskColumn);
            else
              StoreMaskedLutRow<3>(d, s, cols, lookup, m, firstMaskColumn);
          } else if (bytes == 4) {
            StoreLutRow<4>(d, s, cols, lookup);
          } else {
            StoreLutRow<3>(d, s, cols, lookup);
          }
        }
      });
  return true;
}

// One transfer inside this file: the destination rectangle, the source rectangle (of another size when
// stretched, negative sizes mirror), the ternary operations where the mask bit is 1 (everywhere without
// a mask) and where it is 0, and the mask.
struct TransferRequest {
  HDC dst = nullptr;
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  HDC src = nullptr;
  std::int32_t sx = 0, sy = 0, sw = 0, sh = 0;
  std::uint8_t foreRop = 0xCC, backRop = 0xCC;
  MaskRef mask;
};

// A transfer clipped to both bitmaps, as the routes of the general transfer take it.
struct ClippedTransfer {
  GdiBitmap* target = nullptr;
  const GdiBitmap* source = nullptr;      // nullptr when neither operation reads the source
  std::unique_ptr<GdiBitmap> sourceCopy;  // the source when it is the target itself
  Axis ax, ay;
  const GdiBitmap* mask = nullptr;
  std::int32_t maskLeft = 0, maskTop = 0;  // mask position of the first destination pixel
  std::uint8_t foreRop = 0xCC, backRop = 0xCC;
  std::uint16_t dbpp = 0, sbpp = 0;
  std::size_t cols = 0;
  bool contiguous = false;  // along x: unscaled, unmirrored and inside the source
};

enum class Clipping { kRefused, kNothingVisible, kReady };

Clipping ClipTransfer(TransferRequest r, ClippedTransfer& t) {
  if (r.dst == nullptr || r.dst->SelectedBitmap() == nullptr) return Clipping::kRefused;
  t.target = r.dst->SelectedBitmap();
  if (RopUsesSource(r.foreRop) || RopUsesSource(r.backRop)) {
    if (r.src == nullptr || r.src->SelectedBitmap() == nullptr) return Clipping::kRefused;
    t.source = r.src->SelectedBitmap();
  } else {
    r.sx = r.x, r.sy = r.y, r.sw = r.w, r.sh = r.h;
  }
  const std::int32_t srcW = t.source ? t.source->Width() : std::numeric_limits<std::int32_t>::max();
  const std::int32_t srcH = t.source ? t.source->Height() : std::numeric_limits<std::int32_t>::max();
  const TRect bounds = DrawableArea(*r.dst);
  if (!MakeAxis(r.x, r.w, r.sx, r.sw, bounds.left, bounds.right, srcW, t.ax) ||
      !MakeAxis(r.y, r.h, r.sy, r.sh, bounds.top, bounds.bottom, srcH, t.ay))
    return Clipping::kNothingVisible;
  t.mask = r.mask.bitmap;
  t.maskLeft = r.mask.x + (t.ax.start - r.mask.originX);
  t.maskTop = r.mask.y + (t.ay.start - r.mask.originY);
  if (t.mask != nullptr) {
    if (t.maskLeft < 0 || t.maskTop < 0 ||
        t.maskLeft + static_cast<std::int64_t>(t.ax.size()) > t.mask->Width() ||
        t.maskTop + static_cast<std::int64_t>(t.ay.size()) > t.mask->Height())
      return Clipping::kRefused;  // the mask must cover the whole transfer
  }
  // A transfer within one bitmap reads from a copy so that overlapping rectangles behave.
  if (t.source == t.target) {
    const GdiBitmap& source = *t.source;
    t.sourceCopy = std::make_unique<GdiBitmap>(source.Width(), source.Height(), source.BitsPerPixel(),
                                               source.IsDeviceIndependent());
    t.sourceCopy->Bits() = source.Bits();
    t.sourceCopy->ColorTable() = source.ColorTable();
    t.sourceCopy->RedMask = source.RedMask;
    t.sourceCopy->GreenMask = source.GreenMask;
    t.sourceCopy->BlueMask = source.BlueMask;
    t.source = t.sourceCopy.get();
  }
  t.foreRop = r.foreRop;
  t.backRop = r.backRop;
  t.dbpp = t.target->BitsPerPixel();
  t.sbpp = t.source ? t.source->BitsPerPixel() : 0;
  t.cols = t.ax.size();
  const bool unscaledX =
      std::abs(static_cast<std::int64_t>(r.w)) == std::abs(static_cast<std::int64_t>(r.sw)) &&
      (r.w < 0) == (r.sw < 0);
  t.contiguous = t.source && unscaledX && t.ax.front() >= 0 && t.ax.back() >= 0;
  return Clipping::kReady;
}

// The operations without the source (inverting, filling with black or white), through the mask.
void TransferWithoutSource(const ClippedTransfer& t) {
  GdiBitmap& target = *t.target;
  const std::uint32_t valueMask = RawMask(t.dbpp);
  for (std::size_t j = 0; j < t.ay.size(); ++j) {
    std::uint8_t* row = target.Row(t.ay.start + static_cast<std::int32_t>(j));
    for (std::size_t i = 0; i < t.cols; ++i) {
      const std::int32_t dx = t.ax.start + static_cast<std::int32_t>(i);
      std::uint8_t rop = t.foreRop;
      if (t.mask && !t.mask->GetRaw(t.maskLeft + static_cast<std::int32_t>(i),
                                    t.maskTop + static_cast<std::int32_t>(j)))
        rop = t.backRop;
      WriteRaw(row, dx, t.dbpp, ApplyRop(rop, 0, ReadRaw(row, dx, t.dbpp)) & valueMask);
    }
  }
}

// Same format, plain copy, whole bytes per pixel: row segments copied as they are. False: not such a
// transfer.
bool CopyRowSegments(const ClippedTransfer& t, const PixelMapper& mapper) {
  if (t.mask != nullptr || t.foreRop != 0xCC || !mapper.IsIdentity() || t.dbpp < 8 || !t.contiguous)
    return false;
  const std::size_t bytes = t.cols * (t.dbpp / 8);
  for (std::size_t j = 0; j < t.ay.size(); ++j) {
    const std::int32_t syy = t.ay[j];
    if (syy < 0) continue;
    std::memcpy(t.target->Row(t.ay.start + static_cast<std::int32_t>(j)) +
                    static_cast<std::size_t>(t.ax.start) * (t.dbpp / 8),
                t.source->Row(syy) + static_cast<std::size_t>(t.ax.front()) * (t.sbpp / 8), bytes);
  }
  return true;
}

// Plain copies onto 24 and 32 bits, scaled or not (frames of animations, pictures drawn into windows):
// one destination value per source pixel, written without the general pixel codec. False: not such a
// transfer.
bool CopyOntoTrueColor(const ClippedTransfer& t, const PixelMapper& mapper) {
  if (t.mask != nullptr || t.foreRop != 0xCC || (t.dbpp != 24 && t.dbpp != 32)) return false;
  const GdiBitmap& source = *t.source;
  GdiBitmap& target = *t.target;
  const std::uint16_t dbpp = t.dbpp, sbpp = t.sbpp;
  const std::size_t cols = t.cols;
  const Axis &ax = t.ax, &ay = t.ay;
  std::uint32_t r, g, b;
  target.EffectiveMasks(r, g, b);
  const bool plainTarget = r == 0xFF0000 && g == 0x00FF00 && b == 0x0000FF;
  const bool lut8 = mapper.IsIndexLookup();
  const bool same = mapper.IsIdentity() && sbpp == dbpp;
  bool plainSource = false;
  if (!lut8 && !same && plainTarget && (sbpp == 24 || sbpp == 32) && !source.IsMonochrome()) {
    source.EffectiveMasks(r, g, b);
    plainSource = r == 0xFF0000 && g == 0x00FF00 && b == 0x0000FF;
  }
  if (lut8 && t.contiguous) {
    // Unscaled 8-bit rows: one table value per pixel, stored with a size the compiler knows.
    mapper.WithIndexLookup(cols * ay.size(), dbpp == 32, [&](const auto& lookup) {
      for (std::size_t j = 0; j < ay.size(); ++j) {
        const std::int32_t syy = ay[j];
        if (syy < 0) continue;
        const std::uint8_t* s = source.Row(syy) + ax.front();
        std::uint8_t* d = target.Row(ay.start + static_cast<std::int32_t>(j)) +
                          static_cast<std::size_t>(ax.start) * (dbpp / 8);
        if (dbpp == 32)
          StoreLutRow<4>(d, s, cols, lookup);
        else
          StoreLutRow<3>(d, s, cols, lookup);
      }
    });
    return true;
  }
  // Scaled, mirrored or partly outside the source: every destination pixel of the transfer with its
  // source pixel, given to store(destination, source row, source column).
  const std::size_t dstep = dbpp / 8, sstep = sbpp / 8;
  auto eachSampled = [&](auto store) {
    for (std::size_t j = 0; j < ay.size(); ++j) {
      const std::int32_t syy = ay[j];
      if (syy < 0) continue;
      const std::uint8_t* srow = source.Row(syy);
      std::uint8_t* d =
          target.Row(ay.start + static_cast<std::int32_t>(j)) + static_cast<std::size_t>(ax.start) * dstep;
      for (std::size_t i = 0; i < cols; ++i, d += dstep) {
        const std::int32_t sxx = ax[i];
        if (sxx >= 0) store(d, srow, sxx);
      }
    }
  };
  if (lut8) {
    mapper.WithIndexLookup(cols * ay.size(), dbpp == 32, [&](const auto& lookup) {
      eachSampled([&](std::uint8_t* d, const std::uint8_t* srow, std::int32_t sxx) {
        const std::uint32_t v = lookup(srow[sxx]);
        std::memcpy(d, &v, dstep);  // little-endian: the low bytes are B, G, R
      });
    });
    return true;
  }
  if (same || plainSource) {
    eachSampled([&](std::uint8_t* d, const std::uint8_t* srow, std::int32_t sxx) {
      std::memcpy(d, srow + static_cast<std::size_t>(sxx) * sstep, std::min(sstep, dstep));
      if (dstep == 4 && sstep == 3) d[3] = 0;
    });
    return true;
  }
  return false;
}

// A masked copy (destination kept where the mask is 1, source copied where it is 0) from 8 bits onto
// plain 24 or 32 bits: transparent pictures drawn at their size. False: not such a transfer.
bool MaskedCopyOntoTrueColor(const ClippedTransfer& t, const PixelMapper& mapper) {
  if (t.mask == nullptr || t.foreRop != 0xAA || t.backRop != 0xCC || !mapper.IsIndexLookup() ||
      !PixelMapper::IsPlainTrueColor(*t.target))
    return false;
  const std::uint16_t dbpp = t.dbpp;
  mapper.WithIndexLookup(t.cols * t.ay.size(), dbpp == 32, [&](const auto& lookup) {
    const std::size_t dstep = dbpp / 8;
    for (std::size_t j = 0; j < t.ay.size(); ++j) {
      const std::int32_t syy = t.ay[j];
      if (syy < 0) continue;
      const std::uint8_t* srow = t.source->Row(syy);
      const std::uint8_t* mrow = t.mask->Row(t.maskTop + static_cast<std::int32_t>(j));
      std::uint8_t* d = t.target->Row(t.ay.start + static_cast<std::int32_t>(j)) +
                        static_cast<std::size_t>(t.ax.start) * dstep;
      if (t.contiguous) {
        if (dbpp == 32)
          StoreMaskedLutRow<4>(d, srow + t.ax.front(), t.cols, lookup, mrow, t.maskLeft);
        else
          StoreMaskedLutRow<3>(d, srow + t.ax.front(), t.cols, lookup, mrow, t.maskLeft);
        continue;
      }
      for (std::size_t i = 0; i < t.cols; ++i, d += dstep) {
        const std::int32_t sxx = t.ax[i];
        const std::int32_t mx = t.maskLeft + static_cast<std::int32_t>(i);
        if (sxx < 0 || ((mrow[mx >> 3] >> (7 - (mx & 7))) & 1u)) continue;
        const std::uint32_t v = lookup(srow[sxx]);
        std::memcpy(d, &v, dstep);  // little-endian: the low bytes are B, G, R
      }
    }
  });
  return true;
}

// Any transfer, one pixel at a time through the general pixel codec and the operations.
void TransferPixelByPixel(const ClippedTransfer& t, PixelMapper& mapper) {
  const std::uint32_t valueMask = RawMask(t.dbpp);
  for (std::size_t j = 0; j < t.ay.size(); ++j) {
    const std::int32_t syy = t.ay[j];
    if (syy < 0) continue;
    const std::uint8_t* srow = t.source->Row(syy);
    std::uint8_t* row = t.target->Row(t.ay.start + static_cast<std::int32_t>(j));
    const std::uint8_t* mrow = t.mask ? t.mask->Row(t.maskTop + static_cast<std::int32_t>(j)) : nullptr;
    for (std::size_t i = 0; i < t.cols; ++i) {
      const std::int32_t sxx = t.ax[i];
      if (sxx < 0) continue;
      const std::int32_t dx = t.ax.start + static_cast<std::int32_t>(i);
      std::uint8_t rop = t.foreRop;
      if (mrow && !ReadRaw(mrow, t.maskLeft + static_cast<std::int32_t>(i), 1)) rop = t.backRop;
      if (rop == 0xAA) continue;  // destination unchanged
      const std::uint32_t s = mapper.Map(ReadRaw(srow, sxx, t.sbpp));
      const std::uint32_t v = rop == 0xCC ? s : ApplyRop(rop, s, ReadRaw(row, dx, t.dbpp));
      WriteRaw(row, dx, t.dbpp, v & valueMask);
    }
  }
}

// Every transfer, by the general route: clipped, then given to the first route that takes it. Kept out
// of line so that the common transfers (Transfer below) do not pay for its setting up.
[[gnu::noinline]] bool GeneralTransfer(const TransferRequest& request) {
  ClippedTransfer t;
  switch (ClipTransfer(request, t)) {
    case Clipping::kRefused: return false;
    case Clipping::kNothingVisible: return true;
    case Clipping::kReady: break;
  }
  if (t.source == nullptr) {
    TransferWithoutSource(t);
    return true;
  }
  PixelMapper mapper(*t.source, *request.src, *t.target, *request.dst);
  if (CopyRowSegments(t, mapper) || CopyOntoTrueColor(t, mapper) || MaskedCopyOntoTrueColor(t, mapper))
    return true;
  TransferPixelByPixel(t, mapper);
  return true;
}

bool Transfer(const TransferRequest& r) {
  const bool plainCopy = r.mask.bitmap == nullptr && r.foreRop == 0xCC && r.backRop == 0xCC;
  const bool maskedCopy = r.mask.bitmap != nullptr && r.foreRop == 0xAA && r.backRop == 0xCC;
  if ((plainCopy || maskedCopy) && r.w == r.sw && r.h == r.sh && r.dst != nullptr &&
      r.dst->SelectedBitmap() != nullptr && r.src != nullptr && r.src->SelectedBitmap() != nullptr) {
    if (const std::optional<bool> done =
            UnscaledIndexCopy(*r.dst->SelectedBitmap(), *r.dst, *r.src->SelectedBitmap(), r.x, r.y, r.w, r.h,
                              r.sx, r.sy, r.mask))
      return *done;
  }
  return GeneralTransfer(r);
}

std::uint8_t RopCode(std::uint32_t rop) { return static_cast<std::uint8_t>((rop >> 16) & 0xFF); }

}  // namespace

bool BitBlt(HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, HDC src, std::int32_t sx,
            std::int32_t sy, std::uint32_t rop) {
  if (w < 0 || h < 0) return false;
  return Transfer({dst, x, y, w, h, src, sx, sy, w, h, RopCode(rop), RopCode(rop), MaskRef{}});
}

bool StretchBlt(HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, HDC src,
                std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh, std::uint32_t rop) {
  return Transfer({dst, x, y, w, h, src, sx, sy, sw, sh, RopCode(rop), RopCode(rop), MaskRef{}});
}

bool MaskBlt(HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, HDC src,
             std::int32_t sx, std::int32_t sy, HBITMAP mask, std::int32_t mx, std::int32_t my,
             std::uint32_t rop4) {
  if (w < 0 || h < 0) return false;
  const auto fore = static_cast<std::uint8_t>((rop4 >> 24) & 0xFF);
  const auto back = static_cast<std::uint8_t>((rop4 >> 16) & 0xFF);
  if (mask == nullptr) return Transfer({dst, x, y, w, h, src, sx, sy, w, h, fore, fore, MaskRef{}});
  if (mask->BitsPerPixel() != 1) return false;
  return Transfer({dst, x, y, w, h, src, sx, sy, w, h, fore, back, MaskRef{mask, mx, my, x, y}});
}

bool PatBlt(HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, TColor color) {
  if (dst == nullptr || dst->SelectedBitmap() == nullptr) return false;
  GdiBitmap& target = *dst->SelectedBitmap();
  std::int64_t x64 = x, y64 = y, w64 = w, h64 = h;
  if (w64 < 0) x64 += w64, w64 = -w64;
  if (h64 < 0) y64 += h64, h64 = -h64;
  const TRect bounds = DrawableArea(*dst);
  const auto x0 = static_cast<std::int32_t>(std::max<std::int64_t>(x64, bounds.left));
  const auto y0 = static_cast<std::int32_t>(std::max<std::int64_t>(y64, bounds.top));
  const auto x1 = static_cast<std::int32_t>(std::min<std::int64_t>(x64 + w64, bounds.right));
  const auto y1 = static_cast<std::int32_t>(std::min<std::int64_t>(y64 + h64, bounds.bottom));
  if (x0 >= x1 || y0 >= y1) return true;
  const std::uint32_t raw = target.ColorToRaw(color);
  const std::uint16_t bpp = target.BitsPerPixel();
  for (std::int32_t yy = y0; yy < y1; ++yy) {
    std::uint8_t* row = target.Row(yy);
    if (bpp == 32) {
      for (std::int32_t xx = x0; xx < x1; ++xx) std::memcpy(row + 4 * static_cast<std::size_t>(xx), &raw, 4);
    } else if (bpp == 8) {
      std::memset(row + x0, static_cast<int>(raw), static_cast<std::size_t>(x1 - x0));
    } else {
      for (std::int32_t xx = x0; xx < x1; ++xx) WriteRaw(row, xx, bpp, raw);
    }
  }
  return true;
}
