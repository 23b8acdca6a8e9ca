// Rendering of a frame's color indices into a platform bitmap and a transparency mask (frame_rendering.h).
#include "gif/frame_rendering.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "color/color_lookup.h"
#include "color/color_messages.h"
#include "color/dither.h"
#include "gif/extensions.h"
#include "gif/frame_pixels.h"
#include "gif/gif_image.h"
#include "gif/gif_tree.h"
#include "platform/base/processor.h"
#include "platform/graphics/bitmap.h"

bool RenderingMayShuffleBytes = true;

std::uint8_t DitheredFillValue(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<std::uint8_t>(1 + MulDiv(36, red, 51) + MulDiv(6, green, 51) + blue / 51);
}

namespace {

#if defined(__SSE2__)
// The mask bits of sixteen pixels compared with the transparent index, for a mask row: the compare's
// sign bits give the first pixel in bit 0, the mask wants it in bit 7 of its byte, so the compare's
// bytes are reversed within each half first (words reversed, then the two bytes of each word
// swapped). The bits of the first eight pixels come in the low byte, which a row stores first.
inline std::uint32_t MaskBits(__m128i equal) {
  equal = _mm_shufflehi_epi16(_mm_shufflelo_epi16(equal, _MM_SHUFFLE(0, 1, 2, 3)), _MM_SHUFFLE(0, 1, 2, 3));
  equal = _mm_or_si128(_mm_slli_epi16(equal, 8), _mm_srli_epi16(equal, 8));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(equal));
}

// Marks `pieces` whole pieces of sixteen pixels in a mask row (two bytes each) and copies them to out;
// returns the bits set.
std::uint32_t MarkPieces(std::uint8_t* row, const std::uint8_t* pixels, std::int32_t pieces, __m128i key,
                         std::uint8_t* out) {
  std::uint32_t any = 0;
  for (std::int32_t i = 0; i < pieces; ++i) {
    const __m128i piece = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), piece);
    const auto bits = static_cast<std::uint16_t>(MaskBits(_mm_cmpeq_epi8(piece, key)));
    std::memcpy(row + 2 * i, &bits, 2);
    any |= bits;
  }
  return any;
}
#endif

#if defined(__GNUC__) && defined(__x86_64__)
#define PELVADO_BYTE_SHUFFLE 1
// Whether the processor's byte shuffle is there and may be used.
bool HasByteShuffle() { return ProcessorHasByteShuffle() && RenderingMayShuffleBytes; }

// MarkPieces with the bytes of each half reversed by one byte shuffle.
__attribute__((target("ssse3"))) std::uint32_t MarkPiecesShuffled(std::uint8_t* row,
                                                                  const std::uint8_t* pixels,
                                                                  std::int32_t pieces, __m128i key,
                                                                  std::uint8_t* out) {
  const __m128i reversed = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  auto bitsOf = [&](const __m128i& piece) __attribute__((target("ssse3"))) {
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_shuffle_epi8(_mm_cmpeq_epi8(piece, key), reversed)));
  };
  std::uint32_t any = 0;
  std::int32_t i = 0;
  // Two pieces at a time, their four mask bytes stored at once.
  for (; i + 2 <= pieces; i += 2) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * i + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i + 16), second);
    const std::uint32_t bits = bitsOf(first) | bitsOf(second) << 16;
    std::memcpy(row + 2 * i, &bits, 4);
    any |= bits;
  }
  if (i < pieces) {
    const __m128i piece = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), piece);
    const auto bits = static_cast<std::uint16_t>(bitsOf(piece));
    std::memcpy(row + 2 * i, &bits, 2);
    any |= bits;
  }
  return any;
}

// Color table entries from color map entries, four at a time: red, green, blue becomes blue, green,
// red, 0. Converts the entries whose 16-byte load stays within the n entries' bytes; returns how many.
__attribute__((target("ssse3"))) std::size_t QuadsFromRgbShuffled(TRGBQuad* quad, const std::uint8_t* rgb,
                                                                  std::size_t n) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  std::size_t i = 0;
  for (; 3 * i + 16 <= 3 * n; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(quad + i),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * i)), order));
  return i;
}
#endif

// The mask while it is built: the rows of the monochrome bitmap that it becomes, written in place, all
// 0 at the start; a 1 bit marks a transparent pixel, the leftmost pixel in the most significant bit.
// The first MaskRowBytes(width) bytes of a row hold its pixels (rows padded to 16 bits); the bitmap's
// rows have room beyond them up to 32 bits, which stays 0. Built in place, no row is copied into the
// bitmap afterwards (those copies cost a small frame more than finding its transparent pixels).
// seen: a row got a 1 bit.
class MaskRows {
 public:
  MaskRows(std::int32_t width, std::int32_t height) : bitmap_(CreateBitmap(width, height, 1, 1)) {
    if (!bitmap_) throw EOutOfResources(msg::OutOfResources);
  }
  MaskRows(const MaskRows&) = delete;
  MaskRows& operator=(const MaskRows&) = delete;
  std::uint8_t* Row(std::int32_t row) { return bitmap_->Row(row); }
  void Set(std::uint8_t* row, std::int32_t column) {
    row[column >> 3] |= static_cast<std::uint8_t>(0x80u >> (column & 7));
    seen_ = true;
  }
  // Sets the bits of the pixels of a row of indices that equal transparent, and copies the row to out
  // (its width bytes exactly): each piece of pixels is read once for both. The pixels lie in a frame's
  // buffer, which has kPixelSlack bytes beyond its last row: a row's last sixteen pixels may be read
  // as one piece beyond the row.
  void MarkRow(std::uint8_t* row, const std::uint8_t* pixels, std::int32_t width, std::uint8_t transparent,
               std::uint8_t* out) {
    std::int32_t x = 0;
#if defined(__SSE2__)
    static_assert(kPixelSlack >= 15);
    const __m128i key = _mm_set1_epi8(static_cast<char>(transparent));
    const std::int32_t pieces = width / 16;
    std::uint32_t any = 0;
#if defined(PELVADO_BYTE_SHUFFLE)
    if (HasByteShuffle())
      any = MarkPiecesShuffled(row, pixels, pieces, key, out);
    else
#endif
      any = MarkPieces(row, pixels, pieces, key, out);
    x = 16 * pieces;
    // The row's last bytes: the last sixteen again (ending with the row), or a short row whole.
    if (x < width) {
      if (width >= 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + width - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + width - 16)));
      else
        std::memcpy(out, pixels, static_cast<std::size_t>(width));
      // Their mask bits, without those of pixels that lie beyond the row.
      alignas(16) static constexpr std::array<std::uint8_t, 32> kFirstBytes = [] {
        std::array<std::uint8_t, 32> bytes{};
        for (std::size_t i = 0; i < 16; ++i) bytes[i] = 0xFF;
        return bytes;
      }();
      const __m128i inRow =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirstBytes.data() + 16 - (width - x)));
      const auto bits = static_cast<std::uint16_t>(MaskBits(_mm_and_si128(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x)), key), inRow)));
      std::memcpy(row + (static_cast<std::size_t>(x) >> 3), &bits, 2);
      any |= bits;
    }
    if (any) seen_ = true;
#else
    std::memcpy(out, pixels, static_cast<std::size_t>(width));
    std::uint8_t any = 0;
    for (; x + 8 <= width; x += 8) {
      const std::uint8_t* p = pixels + x;
      const auto byte = static_cast<std::uint8_t>((p[0] == transparent) << 7 | (p[1] == transparent) << 6 |
                                                  (p[2] == transparent) << 5 | (p[3] == transparent) << 4 |
                                                  (p[4] == transparent) << 3 | (p[5] == transparent) << 2 |
                                                  (p[6] == transparent) << 1 | (p[7] == transparent));
      row[x >> 3] = byte;
      any |= byte;
    }
    if (x < width) {
      const std::int32_t last = x >> 3;
      std::uint8_t byte = 0;
      for (std::uint8_t bit = 0x80; x < width; ++x, bit = static_cast<std::uint8_t>(bit >> 1))
        if (pixels[x] == transparent) byte |= bit;
      row[last] = byte;
      any |= byte;
    }
    if (any) seen_ = true;
#endif
  }
  bool Seen() const { return seen_; }
  // The finished monochrome bitmap.
  std::unique_ptr<GdiBitmap> TakeBitmap() { return std::move(bitmap_); }

 private:
  std::unique_ptr<GdiBitmap> bitmap_;
  bool seen_ = false;
};

// The pixels of a rendering: a device-independent bitmap of 8 bits per pixel whose color table holds
// 256 entries, the palette's first ones and zeros after them (the layout of a bitmap that TDIBWriter
// hands over). The rows are written in place and the whole bitmap handed to the platform bitmap in one
// step: a trip through a BMP file image in memory cost small frames more than decoding them. The
// platform bitmap derives its palette (the same 256 entries as red, green, blue with flags 0) from the
// color table when it is first asked for one: a rendering that is only drawn onto a true-color target
// never needs it.
class RenderedRows {
 public:
  RenderedRows(std::int32_t width, std::int32_t height, HPALETTE palette) : RenderedRows(width, height) {
    if (palette) {
      // Four entries at a time (red, green, blue, flags in memory order): red and blue change places
      // and the fourth byte becomes 0.
      const TPaletteEntry* source = palette->Entries().data();
      const std::size_t n = std::min<std::size_t>(palette->Entries().size(), 256);
      TRGBQuad* quad = bits_->ColorTable().data();
      std::size_t i = 0;
#if defined(__SSE2__)
      const __m128i green = _mm_set1_epi32(0x00FF00), byte = _mm_set1_epi32(0xFF);
      for (; i + 4 <= n; i += 4) {
        const __m128i rgb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i bgr = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(_mm_srli_epi32(rgb, 16), byte), _mm_and_si128(rgb, green)),
            _mm_slli_epi32(_mm_and_si128(rgb, byte), 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(quad + i), bgr);
      }
#endif
      for (; i < n; ++i) {
        const std::uint32_t rgb = std::bit_cast<std::uint32_t>(source[i]);
        const std::uint32_t bgr = ((rgb >> 16) & 0xFFu) | (rgb & 0x00FF00u) | ((rgb & 0xFFu) << 16);
        quad[i] = std::bit_cast<TRGBQuad>(bgr);
      }
    }
  }
  // The colors of a color map (red, green, blue, Count() of them), as the palette exported from it
  // would give them.
  RenderedRows(std::int32_t width, std::int32_t height, const TGIFColorMap& map)
      : RenderedRows(width, height) {
    const std::uint8_t* rgb = map.Data().data();
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(map.Count()), 256);
    TRGBQuad* quad = bits_->ColorTable().data();
    std::size_t i = 0;
#if defined(PELVADO_BYTE_SHUFFLE)
    if (HasByteShuffle()) i = QuadsFromRgbShuffled(quad, rgb, n);
#endif
    for (; i < n; ++i) quad[i] = TRGBQuad{rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i], 0};
  }
  // Row `row`, whose padding (beyond the width) is 0: the caller writes its width bytes. The pixels
  // are not cleared when the bitmap is made, since every row is written whole.
  std::uint8_t* Row(std::int32_t row) {
    std::uint8_t* bytes = bits_->Row(row);
    if (padded_) {
      const std::uint32_t zero = 0;
      std::memcpy(bytes + bits_->RowBytes() - 4, &zero, 4);
    }
    return bytes;
  }
  // Hands the pixels to a new platform bitmap.
  std::unique_ptr<TBitmap> Finish() {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetHandle(std::move(bits_));
    return bitmap;
  }

 private:
  // The bitmap, with a color table of 256 entries cleared in place (a copy from a table of zeros cost
  // a one-pixel frame a tenth of its rendering).
  RenderedRows(std::int32_t width, std::int32_t height)
      : bits_(CreateDIBitmap(width, height, 8, TPixelStart::Unset)), padded_(width % 4 != 0) {
    if (!bits_) RaiseCodecError(colormsg::InvalidDimensions);
    bits_->ColorTable().resize(256);
  }

  std::unique_ptr<GdiBitmap> bits_;
  bool padded_;  // rows have bytes beyond the width
};

std::uint8_t RowPercent(std::int32_t row, std::int32_t height) {
  return static_cast<std::uint8_t>(MulDiv(row, 100, height));
}

}  // namespace

void TGIFSubImage::ReportRendering(TProgressStage stage, std::uint8_t percent, bool redraw) {
  if (image_ && image_->OnProgress)
    image_->Progress(this, stage, percent, redraw, TRect{}, gifmsg::Rendering);
}

void TGIFSubImage::DropStaleRendering() {
  if (!bitmap_ && !mask_ && needMask_) return;  // nothing rendered
  const bool dither = image_ && image_->ShouldDither();
  const std::int16_t transparency = transparent_ ? FillValue() : -1;
  if (renderedDithered_ != dither || renderedTransparency_ != transparency) {
    FreeBitmap();
    FreeMask();
  }
}

void TGIFSubImage::FreeBitmap() {
  bitmap_.reset();
  if (image_ && !mask_) image_->RenderingCache().Remove(renderingLink_);
}

void TGIFSubImage::DropRendering(TGIFSubImage& frame) {
  frame.bitmap_.reset();
  frame.mask_.reset();
  frame.needMask_ = true;
}

void TGIFSubImage::NoteRendering() {
  if (!image_ || !bitmap_) return;
  // The rendering's 8-bit rows and its 1-bit mask, each row padded to 32 bits.
  const auto width = static_cast<std::size_t>(Width()), height = static_cast<std::size_t>(Height());
  std::size_t bytes = (width + 3) / 4 * 4 * height;
  if (mask_) bytes += (width + 31) / 32 * 4 * height;
  std::lock_guard<std::mutex> lock(image_->RenderingCache().Mutex());
  image_->RenderingCache().UseLocked(renderingLink_, bytes);
}

TBitmap* TGIFSubImage::Bitmap() {
  DropStaleRendering();
  if (bitmap_ || Empty()) {
    NoteRendering();
    return bitmap_.get();
  }
  try {
    ReportRendering(TProgressStage::psStarting, 0, false);
  } catch (const EAbort&) {
    return nullptr;  // the handler declined: nothing is rendered, and nothing ends
  }
  std::exception_ptr error;
  try {
    const bool dither = image_ && image_->ShouldDither();
    const bool wasNeedingMask = needMask_;
    renderedDithered_ = dither;
    renderedTransparency_ = transparent_ ? FillValue() : -1;
    try {
      bitmap_ = dither ? RenderDithered() : RenderPlain();
    } catch (...) {
      // The mask was not made: it is still due at the next rendering.
      needMask_ = wasNeedingMask;
      throw;
    }
  } catch (...) {
    error = std::current_exception();
  }
  try {
    const bool paletteModified = image_ && image_->PaletteModified;
    ReportRendering(TProgressStage::psEnding, error ? 0 : 100, paletteModified);
    if (paletteModified) image_->Changed(this);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  NoteRendering();
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const EAbort&) {
      // A progress handler's silent abort leaves the frame unrendered without an error.
    }
  }
  return bitmap_.get();
}

bool TGIFSubImage::HasMask() {
  DropStaleRendering();
  if (needMask_ && transparent_) {
    FreeBitmap();
    Bitmap();
  }
  return mask_ != nullptr;
}

void TGIFSubImage::ColorMapChanged() {
  SetPalette(nullptr);
  // A rendering made with the image's palette (nothing was cached here) is dropped as well.
  if (bitmap_) {
    bitmap_.reset();
    if (image_) {
      image_->PaletteModified = true;
      image_->Changed(this);
    }
  }
}

void TGIFSubImage::AssignTo(TPersistent* dest) const {
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    // Rendering fills the frame's cache; what the frame shows does not change.
    TBitmap* rendered = const_cast<TGIFSubImage*>(this)->Bitmap();
    bitmap->Assign(rendered);
    return;
  }
  TGIFItem::AssignTo(dest);
}

std::unique_ptr<TBitmap> TGIFSubImage::RenderPlain() {
  const std::int32_t width = Width(), height = Height();
  // The color table is the frame's palette. Where that palette would only be made now, exported from
  // the local or the global color map, the table takes the map's colors directly: the same entries,
  // without a palette that nothing else asks for yet (Palette() still makes and keeps it when asked).
  const TGIFColorMap* map = nullptr;
  if (!palette_) map = colorMap_.Count() > 0 ? &colorMap_ : image_ ? image_->PaletteSourceMap() : nullptr;
  RenderedRows writer = map ? RenderedRows(width, height, *map) : RenderedRows(width, height, Palette());
  {
    const bool masked = needMask_ && transparent_;
    needMask_ = false;
    const std::uint8_t transparent = FillValue();
    std::optional<MaskRows> mask;
    if (masked) mask.emplace(width, height);
    // A masked row is copied while its mask is built. Rows without padding (widths divisible by 4) are
    // otherwise copied in runs, from one progress report to the next; others one at a time.
    const bool unpadded = width % 4 == 0 && !mask;
    const TGIFFramePixels held = ReadPixels();
    const std::uint8_t* pixels = held.data();
    for (std::int32_t row = 0; row < height; ++row, pixels += width) {
      std::uint8_t* out = writer.Row(row);
      if (row % kRenderingProgressRows == 0) {
        ReportRendering(TProgressStage::psRunning, RowPercent(row, height), false);
        if (unpadded) {
          const std::int32_t rows = std::min(kRenderingProgressRows, height - row);
          std::memcpy(out, pixels, static_cast<std::size_t>(width) * static_cast<std::size_t>(rows));
        }
      }
      if (mask)
        mask->MarkRow(mask->Row(row), pixels, width, transparent, out);
      else if (!unpadded)
        std::memcpy(out, pixels, static_cast<std::size_t>(width));
    }
    if (mask && mask->Seen()) mask_ = mask->TakeBitmap();
  }
  return writer.Finish();
}

std::unique_ptr<TBitmap> TGIFSubImage::RenderDithered() {
  const std::int32_t width = Width(), height = Height();
  HPALETTE palette = Palette();
  RenderedRows writer(width, height, palette);
  TNetscapeColorLookup lookup(palette);
  TFloydSteinbergDitherer ditherer(width, lookup);

  // Every pixel's color comes from the active map: without one there is nothing to dither from.
  const TGIFColorMap& map = ActiveColorMap();
  if (map.Count() == 0) RaiseCodecError(gifmsg::NoColorTable);
  // Indices beyond the map read black, as the color table of a plain rendering shows them.
  std::array<std::uint8_t, 3 * 256> colors{};
  std::memcpy(colors.data(), map.Data().data(), map.Data().size());

  const bool masked = needMask_ && transparent_;
  needMask_ = false;
  const std::uint8_t transparent = FillValue();
  std::uint8_t fill = 0;
  std::optional<MaskRows> mask;
  if (masked) {
    const std::uint8_t* c = &colors[3u * transparent];
    fill = DitheredFillValue(c[0], c[1], c[2]);
    mask.emplace(width, height);
  }
  std::vector<std::uint8_t> bgr;
  if (!masked) bgr.resize(static_cast<std::size_t>(width) * 3);
  const TGIFFramePixels held = ReadPixels();
  const std::uint8_t* pixels = held.data();
  for (std::int32_t row = 0; row < height; ++row, pixels += width) {
    if (row % kRenderingProgressRows == 0)
      ReportRendering(TProgressStage::psRunning, RowPercent(row, height), false);
    std::uint8_t* out = writer.Row(row);
    if (masked) {
      std::memset(out, fill, static_cast<std::size_t>(width));
      std::uint8_t* maskRow = mask->Row(row);
      std::uint8_t r, g, b;
      for (std::int32_t x = ditherer.CurrentColumn(); 0 <= x && x < width; x = ditherer.CurrentColumn()) {
        const std::uint8_t index = pixels[x];
        if (index == transparent) {
          // Transparent pixels are passed over: no color is mapped and no error spread from them.
          mask->Set(maskRow, x);
          ditherer.AdvanceColumn();
        } else {
          const std::uint8_t* c = &colors[3u * index];
          out[x] = ditherer.MapPixelAs<TNetscapeColorLookup>(c[0], c[1], c[2], r, g, b);
        }
      }
    } else {
      for (std::int32_t x = 0; x < width; ++x) {
        const std::uint8_t* c = &colors[3u * pixels[x]];
        bgr[3 * static_cast<std::size_t>(x)] = c[2];
        bgr[3 * static_cast<std::size_t>(x) + 1] = c[1];
        bgr[3 * static_cast<std::size_t>(x) + 2] = c[0];
      }
      ditherer.MapRowAs<TNetscapeColorLookup>(bgr.data(), out);
    }
    ditherer.AdvanceRow();
  }
  if (mask && mask->Seen()) mask_ = mask->TakeBitmap();
  return writer.Finish();
}
