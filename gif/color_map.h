// GIF color maps: ordered tables of at most 256 RGB entries, the global one of the header and the local
// one of a frame.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/base/stream.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics.h"

class TGIFHeader;
class TGIFReader;
class TGIFSubImage;

class TGIFColorMap : public TPersistent {
 public:
  static constexpr std::int32_t MaxColors = 256;

  TGIFColorMap() = default;
  ~TGIFColorMap() override = default;
  TGIFColorMap(const TGIFColorMap&) = delete;
  TGIFColorMap& operator=(const TGIFColorMap&) = delete;
  const char* ClassName() const override { return "TGIFColorMap"; }

  // Routes a warning to the owner's image with this map as sender.
  virtual void ReportWarning(std::uint8_t severity, const std::string& message) = 0;
  // The map's change notification: drops the palettes its owner derived from it.
  virtual void Changed() = 0;

  // Frees the entries: count 0, capacity 0, not sorted. No change notification.
  void Clear();
  // Grows the room to n entries: 16 for n <= 16, else n rounded up to a multiple of 32, at most 256.
  // A smaller n than the present capacity changes nothing.
  void SetCapacity(std::int32_t n);
  // Appends a color (red in the low byte); returns its index. "Color table overflow" at 256 entries.
  std::int32_t Add(TColor color);
  // The index of an equal entry (as IndexOf finds it), else Add.
  std::int32_t AddUnique(TColor color);
  // Index of the entry with the color's red, green and blue, or -1: the first match of a sorted map,
  // the last match of an unsorted one.
  std::int32_t IndexOf(TColor color) const;
  // Removes an entry; "Invalid color index" outside 0..Count()-1.
  void Delete(std::int32_t index);
  // Bounds-tested read: an index outside the map warns "Invalid color index" and reads entry 0; an empty
  // map then raises "Color table is empty".
  TColor Color(std::int32_t index);

  std::int32_t Count() const { return count_; }        // 0..Capacity()
  std::int32_t Capacity() const { return capacity_; }  // 0..256
  bool Sorted() const { return sorted_; }
  void SetSorted(bool value) { sorted_ = value; }
  // The entries as stored: red, green, blue for each of Count() entries.
  std::span<const std::uint8_t> Data() const {
    return {entries_.get(), static_cast<std::size_t>(count_) * 3};
  }
  // 0 for an empty map, else the smallest b >= 1 with 2^b >= Count().
  std::int32_t BitsPerPixel() const;

  // Reads a color table of n (2..256) entries from a GIF stream. "Premature end of data" when the stream
  // ends inside it (the map is then left with count 0).
  void LoadFromStream(TStream& stream, std::int32_t n);
  void LoadFromReader(TGIFReader& reader, std::int32_t n);
  // Writes the table: the entries (red, green, blue each), then black entries up to 2^BitsPerPixel();
  // nothing for an empty map.
  void SaveToStream(TStream& stream) const;
  // Takes up to 256 entries of a palette (flags dropped).
  void ImportPalette(HPALETTE palette);
  // Takes the entries of a bitmap color table (blue, green, red, reserved); at most 256 are used.
  void ImportColorTable(std::span<const TRGBQuad> table);
  // Takes the color table of the bitmap selected into the device context.
  void ImportDIBColors(HDC dc);
  // A new palette (version 0x300, flags PC_NOCOLLAPSE) of the entries; nullptr for an empty map.
  std::unique_ptr<GdiPalette> ExportPalette() const;

  // From another color map: its capacity, entries and sorted flag, then the change notification. Any
  // other source raises the platform's conversion error.
  void Assign(const TPersistent* source) override;

  // ---- Optimization (optimize.cpp) ----
  // One entry of the usage table: how many pixels use a color, and the color's index.
  struct TUsage {
    std::int32_t Usage;
    std::int32_t Index;
  };
  using TUsageTable = TUsage[MaxColors];
  using TRemapTable = std::uint8_t[MaxColors];
  // Fills the table: entry i (i below Count()) becomes (0, i), then every pixel of every frame that
  // uses this map counts one for its value.
  virtual void UsageCount(TUsageTable& table) = 0;
  // Rewrites the pixels of the frames that use this map through remap (old index to new index), and
  // the transparent color index of those frames that are transparent.
  virtual void RemapPixels(const TRemapTable& remap) = 0;
  // Orders the colors by use, most used first, and drops the colors that no pixel uses, remapping the
  // pixels; false without any change for a map of at most one color. A map already in order of use
  // keeps its unused colors. Values of pixels at or beyond Count() are left as they are.
  virtual bool Optimize() { return OptimizeByUsage(); }

 protected:
  // The shared optimization that Optimize runs.
  bool OptimizeByUsage();

 private:
  std::unique_ptr<std::uint8_t[]> entries_;  // Capacity() * 3 bytes: red, green, blue per entry
  std::int32_t count_ = 0;                   // 0..capacity_
  std::int32_t capacity_ = 0;                // 0..256
  bool sorted_ = false;                      // entries ordered by decreasing use (set by optimization)
};

class TGIFGlobalColorMap : public TGIFColorMap {
 public:
  explicit TGIFGlobalColorMap(TGIFHeader* header) : header_(header) {}
  const char* ClassName() const override { return "TGIFGlobalColorMap"; }
  void ReportWarning(std::uint8_t severity, const std::string& message) override;
  // Releases the image's cached palette.
  void Changed() override;
  TGIFHeader* Header() const { return header_; }
  // Every frame whose active color map is this map.
  void UsageCount(TUsageTable& table) override;
  void RemapPixels(const TRemapTable& remap) override;
  // False without any change when the image has no frames.
  bool Optimize() override;

 private:
  TGIFHeader* header_;  // the owner (not owned)
};

class TGIFLocalColorMap : public TGIFColorMap {
 public:
  explicit TGIFLocalColorMap(TGIFSubImage* frame) : frame_(frame) {}
  const char* ClassName() const override { return "TGIFLocalColorMap"; }
  void ReportWarning(std::uint8_t severity, const std::string& message) override;
  // Drops the frame's cached palette (and the bitmap rendered with another palette).
  void Changed() override;
  TGIFSubImage* Frame() const { return frame_; }
  // The map's own frame.
  void UsageCount(TUsageTable& table) override;
  void RemapPixels(const TRemapTable& remap) override;

 private:
  TGIFSubImage* frame_;  // the owner (not owned)
};
