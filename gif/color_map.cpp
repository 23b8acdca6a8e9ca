/*
 * Keeps a color table as packed byte triples in one heap block and tells the map's owner when the
 * table is edited. The editing calls update the entries and the count first and call the virtual
 * Changed last, so the owner reacts to the finished table. Here the global map passes that on
 * through its header to the image, the local map to its frame. Loading from a stream fills the
 * table without a notification.
 */
#include "gif/color_map.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "color/codec_exception.h"
#include "gif/gif_image.h"
#include "gif/gif_messages.h"
#include "gif/gif_reader.h"
#include "gif/gif_tree.h"

void TGIFColorMap::Clear() {
  entries_.reset();
  count_ = 0;
  capacity_ = 0;
  sorted_ = false;
}

void TGIFColorMap::SetCapacity(std::int32_t n) {
  // Doubles as the overflow guard for callers: 17 gives (17 + 31) / 32 * 32 = 32, while 250 and
  // 300 both end at 256.
  if (n < capacity_) return;
  std::int32_t capacity = n <= 16 ? 16 : (n + 31) / 32 * 32;
  capacity = std::min(capacity, MaxColors);
  if (capacity == capacity_) return;
  auto grown = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(capacity) * 3);
  if (entries_) std::memcpy(grown.get(), entries_.get(), static_cast<std::size_t>(count_) * 3);
  entries_ = std::move(grown);
  capacity_ = capacity;
}

std::int32_t TGIFColorMap::Add(TColor color) {
  // Must come before the growth: with 256 entries SetCapacity could add no room, and the write
  // below would run past the block.
  if (count_ >= MaxColors) RaiseCodecError(gifmsg::ColorTableOverflow);
  if (count_ >= capacity_) SetCapacity(count_ + 1);
  // Taken only after SetCapacity, which may have replaced the block.
  std::uint8_t* entry = entries_.get() + static_cast<std::size_t>(count_) * 3;
  entry[0] = GetRValue(color);
  entry[1] = GetGValue(color);
  entry[2] = GetBValue(color);
  ++count_;
  sorted_ = false;
  Changed();
  return count_ - 1;
}

std::int32_t TGIFColorMap::AddUnique(TColor color) {
  const std::int32_t index = IndexOf(color);
  return index >= 0 ? index : Add(color);
}

std::int32_t TGIFColorMap::IndexOf(TColor color) const {
  const std::uint8_t r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
  auto matches = [&](std::int32_t i) {
    const std::uint8_t* e = entries_.get() + static_cast<std::size_t>(i) * 3;
    return e[0] == r && e[1] == g && e[2] == b;
  };
  // The direction matters only for duplicates: with equal entries at 1 and 4, a sorted map answers
  // 1, the more used one, and an unsorted map answers 4.
  if (sorted_) {
    for (std::int32_t i = 0; i < count_; ++i)
      if (matches(i)) return i;
  } else {
    for (std::int32_t i = count_ - 1; i >= 0; --i)
      if (matches(i)) return i;
  }
  return -1;
}

void TGIFColorMap::Delete(std::int32_t index) {
  if (index < 0 || index >= count_) RaiseCodecError(gifmsg::InvalidColorIndex);
  std::uint8_t* base = entries_.get();
  // The ranges overlap, hence memmove. Deleting index 1 of 5 moves three entries (9 bytes) from
  // offset 6 to 3; later colors drop one index, and pixels are not remapped here.
  std::memmove(base + static_cast<std::size_t>(index) * 3, base + static_cast<std::size_t>(index + 1) * 3,
               static_cast<std::size_t>(count_ - index - 1) * 3);
  --count_;
  sorted_ = false;
  Changed();
}

TColor TGIFColorMap::Color(std::int32_t index) {
  if (index < 0 || index >= count_) {
    ReportWarning(GIFWarningSeverity, gifmsg::InvalidColorIndex);
    // Entry 0 is the fallback, so an empty map has nothing to return and the warning becomes an
    // error.
    if (count_ == 0) RaiseCodecError(gifmsg::ColorTableEmpty);
    index = 0;
  }
  const std::uint8_t* e = entries_.get() + static_cast<std::size_t>(index) * 3;
  return RGB(e[0], e[1], e[2]);
}

std::int32_t TGIFColorMap::BitsPerPixel() const {
  if (count_ == 0) return 0;
  // Starts at 1, so a single color still takes one bit; 3 colors give 2, 17 give 5 and 256 give 8.
  std::int32_t bits = 1;
  while ((1 << bits) < count_) ++bits;
  return bits;
}

void TGIFColorMap::LoadFromStream(TStream& stream, std::int32_t n) {
  TGIFReader reader(stream);
  LoadFromReader(reader, n);
}

void TGIFColorMap::LoadFromReader(TGIFReader& reader, std::int32_t n) {
  Clear();
  n = std::clamp(n, 0, MaxColors);
  SetCapacity(n);
  reader.ReadExact(entries_.get(), static_cast<std::int64_t>(n) * 3);
  // Set only once the read has succeeded, so an exception from it leaves an empty map instead of a
  // partly filled one.
  count_ = n;
}

void TGIFColorMap::ImportPalette(HPALETTE palette) {
  TPaletteEntry entries[MaxColors];
  const auto copied = GetPaletteEntries(palette, 0, MaxColors, entries);
  std::vector<TRGBQuad> table(copied);
  for (std::uint32_t i = 0; i < copied; ++i)
    table[i] = TRGBQuad{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
  ImportColorTable(table);
}

void TGIFColorMap::ImportColorTable(std::span<const TRGBQuad> table) {
  Clear();
  // The limit is applied in size_t, before the narrowing, so a huge table cannot wrap to a
  // negative count.
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(table.size(), MaxColors));
  if (n == 0) return;
  SetCapacity(n);
  for (std::int32_t i = 0; i < n; ++i) {
    std::uint8_t* e = entries_.get() + static_cast<std::size_t>(i) * 3;
    e[0] = table[i].rgbRed;
    e[1] = table[i].rgbGreen;
    e[2] = table[i].rgbBlue;
  }
  count_ = n;
  Changed();
}

void TGIFColorMap::ImportDIBColors(HDC dc) {
  Clear();
  std::span<const TRGBQuad> table;
  if (dc && dc->SelectedBitmap()) {
    const auto& colors = dc->SelectedBitmap()->ColorTable();
    table = std::span<const TRGBQuad>(colors.data(), std::min<std::size_t>(colors.size(), MaxColors));
  }
  ImportColorTable(table);
  // ImportColorTable returns before notifying when the table is empty, so this call reports the
  // clearing; with entries present the owner is notified twice.
  Changed();
}

std::unique_ptr<GdiPalette> TGIFColorMap::ExportPalette() const {
  if (count_ == 0) return nullptr;
  std::vector<TPaletteEntry> entries(static_cast<std::size_t>(count_));
  for (std::int32_t i = 0; i < count_; ++i) {
    const std::uint8_t* e = entries_.get() + static_cast<std::size_t>(i) * 3;
    entries[i] = TPaletteEntry{e[0], e[1], e[2], PC_NOCOLLAPSE};
  }
  // The entries move into the palette (at most 256 of them: within the logical palette's count).
  return std::make_unique<GdiPalette>(std::move(entries));
}

void TGIFColorMap::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TGIFColorMap*>(source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  // Clear would otherwise free the very entries about to be copied.
  if (other == this) return;
  Clear();
  if (other->capacity_ > 0) {
    entries_ = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(other->capacity_) * 3);
    std::memcpy(entries_.get(), other->entries_.get(), static_cast<std::size_t>(other->count_) * 3);
  }
  capacity_ = other->capacity_;
  count_ = other->count_;
  sorted_ = other->sorted_;
  Changed();
}

void TGIFGlobalColorMap::ReportWarning(std::uint8_t severity, const std::string& message) {
  // A map without a header or image drops the warning silently.
  if (header_ && header_->Image()) header_->Image()->ReportWarning(this, severity, message);
}

void TGIFGlobalColorMap::Changed() {
  // The image also informs the frames whose own map is empty, since their colors come from this
  // one.
  if (header_ && header_->Image()) header_->Image()->GlobalColorMapChanged();
}

void TGIFLocalColorMap::ReportWarning(std::uint8_t severity, const std::string& message) {
  if (frame_ && frame_->Image()) frame_->Image()->ReportWarning(this, severity, message);
}

void TGIFLocalColorMap::Changed() {
  if (frame_) frame_->ColorMapChanged();
}
