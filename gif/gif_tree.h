// The tree of GIF objects that a TGIFImage holds: the node and list base classes, the header with the
// logical screen descriptor and the global color map, the trailer, the frame list and the frames.
//
// Ownership: a list owns its items; a frame owns its extension list and local color map; the header
// owns the global color map. Every node knows its image (not owned). A node that is freed by any route
// first takes itself out of the list that holds it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gif/color_map.h"
#include "gif/frame_cache.h"
#include "gif/frame_pixels.h"
#include "gif/gif_reader.h"
#include "platform/base/block_cache.h"
#include "platform/base/stream.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics.h"

class TGIFImage;
class TGIFExtension;
class TGIFGraphicControlExtension;

// Base of the tree's nodes.
class TGIFItem : public TPersistent {
 public:
  explicit TGIFItem(TGIFImage* image) : image_(image) {}
  ~TGIFItem() override = default;
  TGIFItem(const TGIFItem&) = delete;
  TGIFItem& operator=(const TGIFItem&) = delete;
  const char* ClassName() const override { return "TGIFItem"; }

  // Frames and extensions are made and freed by the thousand while animations load: their blocks are
  // taken from the per-thread cache of small blocks before the general allocator is asked.
  PELVADO_CACHED_BLOCKS

  TGIFImage* Image() const { return image_; }
  // The GIF version the node needs: 1 ("87a") for a plain node.
  virtual std::uint8_t RequiredVersion() const;
  // Passes a warning to the image with this node as sender.
  virtual void ReportWarning(std::uint8_t severity, const std::string& message);
  // Reads the node from the stream's present position.
  void LoadFromStream(TStream& stream);
  // The same through a reader that the caller has made for the stream.
  virtual void LoadFromReader(TGIFReader& reader) = 0;
  // Opens the file for reading and reads the node from it.
  void ReadFromFile(const std::string& fileName);
  // Writes the node at the stream's position, in file layout.
  virtual void SaveToStream(TStream& stream) = 0;
  // Creates the file (replacing one that exists) and writes the node to it.
  void WriteToFile(const std::string& fileName);

 protected:
  TGIFImage* image_;  // the image the node belongs to (not owned); nullptr for a detached node
};

// The owned items of a list, in order. Up to kInPlace of them are held in the object itself, so that a
// frame's usual one or two extensions need no heap block; a longer list keeps them all in a vector.
class TGIFOwnedItems {
 public:
  static constexpr std::size_t kInPlace = 2;

  std::size_t size() const { return inVector_ ? vector_.size() : count_; }
  std::unique_ptr<TGIFItem>& operator[](std::size_t index) {
    return inVector_ ? vector_[index] : inPlace_[index];
  }
  const std::unique_ptr<TGIFItem>& operator[](std::size_t index) const {
    return inVector_ ? vector_[index] : inPlace_[index];
  }
  void push_back(std::unique_ptr<TGIFItem> item) {
    if (!inVector_ && count_ < kInPlace) {
      inPlace_[count_++] = std::move(item);
      return;
    }
    PushBackToVector(std::move(item));
  }
  // Takes the slot at index out; the items after it move up.
  void erase(std::size_t index);
  // Moves every item out into the result, in order, and leaves this empty.
  TGIFOwnedItems TakeAll();

 private:
  // push_back when the items are (or are about to move) in the vector.
  void PushBackToVector(std::unique_ptr<TGIFItem> item);

  std::array<std::unique_ptr<TGIFItem>, kInPlace> inPlace_;
  std::size_t count_ = 0;  // items in inPlace_ while !inVector_
  bool inVector_ = false;
  std::vector<std::unique_ptr<TGIFItem>> vector_;
};

// Base of the tree's lists: an ordered list of owned items.
class TGIFList : public TPersistent {
 public:
  explicit TGIFList(TGIFImage* image) : image_(image) {}
  ~TGIFList() override;
  TGIFList(const TGIFList&) = delete;
  TGIFList& operator=(const TGIFList&) = delete;
  const char* ClassName() const override { return "TGIFList"; }

  TGIFImage* Image() const { return image_; }
  virtual void ReportWarning(std::uint8_t severity, const std::string& message);
  // Reads items from the stream; they belong to owner (the image for frames, a frame for extensions).
  void LoadFromStream(TStream& stream, TObject* owner);
  // The same through a reader that the caller has made for the stream.
  virtual void LoadFromReader(TGIFReader& reader, TObject* owner) = 0;
  // Writes every item, in list order.
  virtual void SaveToStream(TStream& stream);

  // The item at index; the platform list's index error outside 0..Count()-1.
  TGIFItem* Item(std::int32_t index) const;
  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  // Appends an item, taking ownership; returns its index.
  std::int32_t Add(std::unique_ptr<TGIFItem> item) {
    items_.push_back(std::move(item));
    return Count() - 1;
  }
  // Takes the item at index out of the list and frees it.
  void Delete(std::int32_t index);
  // Takes the item out of the list without freeing it and hands it to the caller (nullptr when it is
  // not in the list). IndexOf tells its index beforehand.
  std::unique_ptr<TGIFItem> Remove(TGIFItem* item);
  std::int32_t IndexOf(const TGIFItem* item) const;
  // Deletes the item at index 0 until the list is empty: items are freed first to last.
  void Clear();

  // Used by an item that is being freed: drops the list's ownership without freeing it again. (An item
  // freed by the clearing of its list finds the list empty already, one freed by Delete is known to be
  // out of it: neither looks itself up.)
  void Detach(TGIFItem* item) {
    if (items_.size() != 0 && item != leaving_) DetachListed(item);
  }

 protected:
  // The item at an index known to lie in 0..Count()-1.
  TGIFItem* ItemAt(std::size_t index) const { return items_[index].get(); }

  TGIFImage* image_;  // not owned

 private:
  void DetachListed(TGIFItem* item);

  TGIFOwnedItems items_;
  const TGIFItem* leaving_ = nullptr;  // the item Delete is freeing, already out of items_
};

class TGIFSubImage;
class TGIFFrameDecoding;

// The frames of an image, in file order.
class TGIFImageList : public TGIFList {
 public:
  using TGIFList::TGIFList;
  const char* ClassName() const override { return "TGIFImageList"; }
  TGIFSubImage* Frame(std::int32_t index) const;
  // The pixels of all frames but except (nullptr: of all), for the memory limit of the image.
  std::uint64_t PixelsExcept(const TGIFSubImage* except) const;
  // Reads blocks up to the trailer (or the end), adding each frame once it is read completely.
  void LoadFromReader(TGIFReader& reader, TObject* owner) override;
  // The same for an owner known to be an image (or nullptr), without the type test.
  void LoadForImage(TGIFReader& reader, TGIFImage* image);
  // Writes every frame, reporting progress ("Saving...") after each.
  void SaveToStream(TStream& stream) override;

 private:
  // LoadForImage's reading; from the second frame on the frames' decoding may go to other threads,
  // through parallel (made then).
  void LoadFrames(TGIFReader& reader, TGIFImage* image, std::unique_ptr<TGIFFrameDecoding>& parallel);
};

// The extensions of a frame, in file order.
class TGIFExtensionList : public TGIFList {
 public:
  using TGIFList::TGIFList;
  const char* ClassName() const override { return "TGIFExtensionList"; }
  TGIFExtension* Extension(std::int32_t index) const;
  // Reads the extension blocks that stand before an image descriptor; owner is the frame.
  void LoadFromReader(TGIFReader& reader, TObject* owner) override;
  // The same for an owner known to be a frame (or nullptr), without the type test.
  void LoadForFrame(TGIFReader& reader, TGIFSubImage* frame);
};

// The seven bytes of the logical screen descriptor, in file layout.
struct TGIFScreenDescriptor {
  std::uint16_t ScreenWidth = 0;
  std::uint16_t ScreenHeight = 0;
  std::uint8_t PackedFields = 0;  // bit 7 global table, 6..4 color resolution, 3 sort, 2..0 table size
  std::uint8_t BackgroundColorIndex = 0;
  std::uint8_t AspectRatio = 0;  // 0: not given
};

class TGIFHeader : public TGIFItem {
 public:
  explicit TGIFHeader(TGIFImage* image);
  ~TGIFHeader() override;
  const char* ClassName() const override { return "TGIFHeader"; }

  // Clears the global color map and all seven descriptor bytes.
  void Clear();
  // From another header: its color map and descriptor fields; from a color map: clear, then that map as
  // global color map; anything else: the platform's conversion error.
  void Assign(const TPersistent* source) override;
  std::uint8_t RequiredVersion() const override;
  void LoadFromReader(TGIFReader& reader) override;
  // Recomputes the packed byte from the color maps of the image (global table flag, sort flag, color
  // resolution and table size).
  void PrepareFlags();
  // Writes the signature with the version the image needs ("Unsupported GIF version" for an image
  // without frames, before anything is written), the screen descriptor with its packed byte brought up
  // to date, and the global color table.
  void SaveToStream(TStream& stream) override;

  TGIFGlobalColorMap& ColorMap() { return colorMap_; }
  const TGIFGlobalColorMap& ColorMap() const { return colorMap_; }
  std::int32_t ColorResolution() const { return colorMap_.BitsPerPixel() - 1; }
  std::int32_t BitsPerPixel() const { return colorMap_.BitsPerPixel(); }
  // The global map's color at the background color index (bounds-tested read).
  TColor BackgroundColor();

  TGIFScreenDescriptor& Descriptor() { return descriptor_; }
  const TGIFScreenDescriptor& Descriptor() const { return descriptor_; }
  std::uint16_t Width() const { return descriptor_.ScreenWidth; }
  std::uint16_t Height() const { return descriptor_.ScreenHeight; }
  void SetWidth(std::uint16_t value) { descriptor_.ScreenWidth = value; }
  void SetHeight(std::uint16_t value) { descriptor_.ScreenHeight = value; }
  std::uint8_t BackgroundColorIndex() const { return descriptor_.BackgroundColorIndex; }
  void SetBackgroundColorIndex(std::uint8_t value) { descriptor_.BackgroundColorIndex = value; }
  std::uint8_t AspectRatio() const { return descriptor_.AspectRatio; }
  void SetAspectRatio(std::uint8_t value) { descriptor_.AspectRatio = value; }

 private:
  TGIFScreenDescriptor descriptor_;
  TGIFGlobalColorMap colorMap_;  // a member, not a separate allocation: one less per image
};

// The trailer byte 0x3B; made only while it is read or written.
class TGIFTrailer : public TGIFItem {
 public:
  using TGIFItem::TGIFItem;
  const char* ClassName() const override { return "TGIFTrailer"; }
  // Reads one byte; warns "Invalid Image trailer" when it is there and is not 0x3B.
  void LoadFromReader(TGIFReader& reader) override;
  // Writes the byte 0x3B.
  void SaveToStream(TStream& stream) override;
};

// The ten bytes of an image descriptor, in file layout.
struct TGIFImageDescriptor {
  std::uint8_t Separator = 0x2C;
  std::uint16_t Left = 0;
  std::uint16_t Top = 0;
  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
  std::uint8_t PackedFields = 0;  // bit 7 local table, 6 interlace, 5 sort, 4..3 reserved, 2..0 size
};

// One frame: image descriptor, local color map, extensions and width x height color indices.
class TGIFSubImage : public TGIFItem {
 public:
  explicit TGIFSubImage(TGIFImage* image);
  ~TGIFSubImage() override;
  const char* ClassName() const override { return "TGIFSubImage"; }

  // Frees extensions, local colors, pixels and cached bitmaps; width and height become 0 through the
  // bounds setters.
  void Clear();
  // No pixel buffer, a pixel count of 0, or a width or height of 0.
  bool Empty() const;
  std::uint8_t RequiredVersion() const override;
  void LoadFromReader(TGIFReader& reader) override;
  // Writes the extensions and, unless the frame is empty, the image descriptor (its packed byte brought
  // up to date), the local color table and the image data.
  void SaveToStream(TStream& stream) override;
  // Recomputes the image descriptor's packed byte from the local color map: table flag, sort flag and
  // table size; the interlace flag and the reserved bits keep their values.
  void PrepareFlags();
  // Writes the image data (code size, data sub-blocks, terminator) with the encoder the image's
  // EncoderKind names. The colors: those of the local map when it has any, else 2^(the image's bits
  // per pixel); a pixel outside them raises "Color not in color table".
  void WritePixels(TStream& stream);
  // The same when the image's bits per pixel are known (-1: not yet; they are then asked of the image).
  void WritePixels(TStream& stream, std::int32_t imageBitsPerPixel);
  // Makes this frame a copy of source: from another frame its descriptor, transparency, pixels, local
  // color map, extensions (new objects, made through the file format) and cached bitmap; nullptr
  // clears the frame; this frame itself changes nothing. Other sources raise the conversion error.
  void Assign(const TPersistent* source) override;
  // Assign from another frame when the pixels of the image's other frames are known (for the memory
  // limit), as an image copying all its frames knows them.
  void CopyFrame(const TGIFSubImage& source, std::uint64_t otherPixels);

  // ---- Import (frame_import.cpp) ----
  // Turns the pixels of mask that are not black into one transparent color: the local color map is
  // optimized first, then black is added and declared transparent by a new graphic control extension.
  // Nothing is added when the map then holds no color or 256 colors, or when no pixel is masked.
  void ApplyMaskBitmap(TBitmap& mask);

  // ---- Optimization (optimize.cpp) ----
  // Of a transparent frame: cuts off the columns and rows at the edges that hold only the transparent
  // color, moving the frame; a frame that holds nothing else is cleared.
  void CropFrame();
  // Makes the pixels transparent that show the same color as previous (the frame shown before this one)
  // does at the same place of the logical screen. A frame that is not transparent gets a transparent
  // color first when its color map has room for one.
  void MergeFrame(TGIFSubImage* previous);

  std::uint16_t Left() const { return descriptor_.Left; }
  std::uint16_t Top() const { return descriptor_.Top; }
  std::uint16_t Width() const { return descriptor_.Width; }
  std::uint16_t Height() const { return descriptor_.Height; }
  void SetLeft(std::uint16_t value) { SetBounds(value, Top(), Width(), Height()); }
  void SetTop(std::uint16_t value) { SetBounds(Left(), value, Width(), Height()); }
  void SetWidth(std::uint16_t value) { SetBounds(Left(), Top(), value, Height()); }
  void SetHeight(std::uint16_t value) { SetBounds(Left(), Top(), Width(), value); }
  TRect BoundsRect() const;
  // Stores the bounds; a new size makes new (zeroed) pixels and drops the cached bitmap and mask. Bounds
  // beyond the image's logical screen enlarge it, with warnings when the screen was not 0 on that side.
  void SetBounds(std::uint16_t left, std::uint16_t top, std::uint16_t width, std::uint16_t height);

  // Color index at (x, y); "Invalid pixel coordinates" outside the frame.
  std::uint8_t Pixel(std::int32_t x, std::int32_t y);
  // Start of row y, to be read or written; "Invalid pixel coordinates" outside, "Image is empty" for a
  // frame without pixels.
  std::uint8_t* Scanline(std::int32_t y);
  // Makes sure the pixel buffer exists; "Image is empty" when the pixel count is 0.
  void NeedPixels();
  // A new zeroed buffer of width x height pixels (none when that is 0).
  void NewPixels();
  void FreePixels();
  // The pixel buffer (nullptr when there is none) and its size in bytes, width x height.
  //
  // A frame read from a file keeps its image data as read, and its pixels are decoded from it when they
  // are asked for; the decoded buffer lives in the image's pixel cache, which drops the least recently
  // used beyond its budget (they are decoded again, to the same bytes, when asked for once more). The
  // writable Data() and Scanline() make the pixels the frame's own first: a buffer that may have been
  // written is never dropped. The read-only Data() stays valid until the pixels of other frames of the
  // image are asked for (those of the two frames asked for before stay); ReadPixels holds them for as
  // long as the caller needs, also on another thread.
  std::uint8_t* Data() { return OwnPixels(); }
  const std::uint8_t* Data() const { return ReadPixels().data(); }
  TGIFFramePixels ReadPixels() const;
  std::int32_t DataSize() const { return pixelCount_; }
  // The frame keeps its image data as read and decodes its pixels from it (see Data).
  bool KeepsImageData() const { return imageData_ != nullptr; }

  TGIFImageDescriptor& Descriptor() { return descriptor_; }
  const TGIFImageDescriptor& Descriptor() const { return descriptor_; }
  bool Interlaced() const { return (descriptor_.PackedFields & 0x40) != 0; }
  TGIFLocalColorMap& ColorMap() { return colorMap_; }
  const TGIFLocalColorMap& ColorMap() const { return colorMap_; }
  // The local map when it holds colors, else the global map when that does, else the empty local map.
  TGIFColorMap& ActiveColorMap();
  std::int32_t BitsPerPixel() const { return colorMap_.BitsPerPixel(); }
  std::int32_t ColorResolution() const { return colorMap_.BitsPerPixel() - 1; }
  TGIFExtensionList& Extensions() { return extensions_; }
  const TGIFExtensionList& Extensions() const { return extensions_; }

  bool Transparent() const { return transparent_; }
  void SetTransparentFlag(bool value) { transparent_ = value; }
  // The first graphic control extension made for the frame (owned by the extension list), or nullptr.
  TGIFGraphicControlExtension* GraphicControlExtension() const { return graphicControl_; }
  void SetGraphicControlExtension(TGIFGraphicControlExtension* extension) { graphicControl_ = extension; }
  // The color index the decoder fills undecoded pixels with: the transparent index of the graphic
  // control extension when the frame is transparent, else 0.
  std::uint8_t FillValue() const;

  // ---- Rendering (frame_rendering.cpp) ----
  // The frame rendered into a bitmap of its own size, 8 bits per pixel with the frame's palette as color
  // table, and (for a transparent frame with transparent pixels) its mask: rendered on first use and
  // cached. A cached rendering made under another dither decision or another transparency is dropped
  // and made again. nullptr for an empty frame, and when a progress handler aborted the rendering.
  //
  // Renderings live in the image's rendering cache like decoded pixels: beyond its budget the least
  // recently used are dropped, and made again when they are asked for once more.
  TBitmap* Bitmap();
  bool HasBitmap() const { return bitmap_ != nullptr; }
  void FreeBitmap();
  // The monochrome transparency mask (1 bits: transparent pixels), or nullptr.
  HBITMAP Mask() const { return mask_.get(); }
  // Renders the frame again when its mask is due (need-mask flag and transparent flag set); then tells
  // whether a mask exists.
  bool HasMask();
  void FreeMask();
  bool NeedMask() const { return needMask_; }
  // The color map the frame is rendered with changed: drops the derived palette and the rendering.
  void ColorMapChanged();

  // ---- Drawing (drawing.cpp) ----
  // The frame's rectangle on the logical screen mapped into target, which stands for the whole screen.
  TRect MapToTarget(const TRect& target) const;
  // Draws the frame for a target rectangle that stands for the whole logical screen: at MapToTarget of
  // it, or (tiled) repeated at its own size every screen width and height.
  void PaintTo(TCanvas& canvas, const TRect& target, bool masked, bool tiled);
  // Draws the rendered frame into exactly rect, or (tiled) repeated from rect's corner. masked: the
  // transparent pixels leave the canvas as it was.
  void PaintStretched(TCanvas& canvas, const TRect& rect, bool masked, bool tiled);
  // The frame's palette: the bitmap's, the cached one, the color cube when the image dithers, one made
  // from the local color map, else the image's.
  HPALETTE Palette();
  // Caches a palette (taking ownership); a bitmap rendered with another palette is dropped and the
  // image told that it changed. nullptr drops the cached palette.
  void SetPalette(std::unique_ptr<GdiPalette> palette);
  void SetPalette(std::nullptr_t) { SetPalette(std::unique_ptr<GdiPalette>()); }

 protected:
  // A platform bitmap receives a copy of the rendered frame; anything else: the cannot-assign error.
  void AssignTo(TPersistent* dest) const override;

 private:
  friend class TGIFFramePixelReader;
  friend class TGIFFrameDecoding;
  friend class TGIFImageList;
  friend class TGIFImage;
  // The two rendering paths: indices copied with the frame's palette as color table, or colors
  // dithered to the color cube. Both build the mask when it is due.
  std::unique_ptr<TBitmap> RenderPlain();
  std::unique_ptr<TBitmap> RenderDithered();
  // Drops a rendering made under another dither decision or another transparency than the present.
  void DropStaleRendering();
  void ReportRendering(TProgressStage stage, std::uint8_t percent, bool redraw);
  // SaveToStream when the image's bits per pixel are known (-1: not yet), as they are to the frame list,
  // which writes all frames.
  void Save(TStream& stream, std::int32_t& imageBitsPerPixel);
  // LoadFromReader without the clearing first: for a frame that is new, with nothing to clear.
  // otherPixels: the pixels of the image's other frames, for the image's memory limit.
  void LoadParts(TGIFReader& reader, std::uint64_t otherPixels);
  // Allocates the pixel buffer for the decoder, zeroed or left for the decoder to write.
  std::uint8_t* NewPixelsForDecoding(bool zero, std::uint64_t otherPixels);
  std::uint64_t OtherFramesPixels() const;
  // Passes width x height (not 0) through the allocation gate and makes a heap buffer for them unless
  // they fit in the frame's own room, when the result is empty. Changes nothing in the frame.
  PixelBuffer PreparePixels(std::uint16_t width, std::uint16_t height, bool zero,
                            std::uint64_t otherPixels) const;
  // Makes the prepared buffer, or the frame's own room when it is empty, the frame's count pixels.
  // Inline: every tiny frame's load comes through here.
  [[gnu::always_inline]] void InstallPixels(PixelBuffer heap, std::size_t count, bool zero) {
    heapPixels_ = std::move(heap);
    if (heapPixels_) {
      pixels_ = heapPixels_.get();
    } else {
      pixels_ = ownRoom_;
      if (zero) std::memset(ownRoom_, 0, sizeof ownRoom_);
    }
    pixelCount_ = static_cast<std::int32_t>(count);
  }
  // The frame keeps data and its decoding (if any: else it is made when first asked for), which goes to
  // the image's pixel cache.
  void KeepImageData(std::shared_ptr<const TGIFImageData> data, PixelBuffer decoded);
  // Makes the pixels the frame's own (a copy of the decoded image data, which the frame then no longer
  // keeps) and returns them: for any caller that may write them.
  std::uint8_t* OwnPixels();
  // Lets go of the kept image data and its decoded pixels.
  void DropImageData();
  // The rendering (bitmap and mask) was made or used: the image's rendering cache takes note of it.
  void NoteRendering();
  // What the caches call to drop a frame's decoded pixels, and its rendering.
  static void DropDecodedPixels(TGIFSubImage& frame);
  static void DropRendering(TGIFSubImage& frame);
  // Import (frame_import.cpp): the frame filled from a platform bitmap, from any other graphic, and the
  // pixels and colors read from a bitmap of 1, 4, 8 or 24 bits per pixel.
  void ImportBitmap(const TBitmap& source);
  // The same, reading (and converting) the bitmap itself instead of a copy of it.
  void ImportBitmap(TBitmap&& source);
  void ImportGraphic(const TGraphic& source);
  void ReadBitmapPixels(TBitmap& bitmap, TPixelFormat format);

  // A frame of at most kOwnRoomPixels pixels keeps them in the frame object itself: a heap block fewer
  // for each tiny frame (animations that change a few pixels at a time consist of such frames).
  static constexpr std::size_t kOwnRoomPixels = 32;

  std::unique_ptr<TBitmap> bitmap_;
  std::unique_ptr<GdiBitmap> mask_;
  bool needMask_ = true;
  std::unique_ptr<GdiPalette> palette_;
  // What the cached rendering (bitmap and mask) was made under: the dither decision, and the
  // transparent color index (-1: not transparent). Valid while bitmap_ or mask_ exists or !needMask_.
  bool renderedDithered_ = false;
  std::int16_t renderedTransparency_ = -1;
  // palette_ was made by Palette() for this dither decision (not set by SetPalette).
  bool paletteDerived_ = false;
  bool paletteForDither_ = false;
  std::uint8_t* pixels_ = nullptr;  // the frame's own pixelCount_ bytes (+ slack), rows top to bottom:
                                    // in heapPixels_ or ownRoom_, or nullptr
  std::int32_t pixelCount_ = 0;     // width x height, 0 when there are no pixels
  // Instead of pixels_: the image data as read, and its decoding while the image's pixel cache holds
  // it (decoded_ and pixelLink_ are guarded by the lock of that cache).
  std::shared_ptr<const TGIFImageData> imageData_;
  mutable SharedPixels decoded_;
  mutable TGIFCacheLink pixelLink_{this};
  TGIFCacheLink renderingLink_{this};
  PixelBuffer heapPixels_;
  alignas(8) std::uint8_t ownRoom_[kOwnRoomPixels + kPixelSlack];
  // The color map and extension list are members rather than separate allocations: a small frame
  // then costs three heap blocks fewer to read and to free.
  TGIFLocalColorMap colorMap_;
  TGIFImageDescriptor descriptor_;
  TGIFExtensionList extensions_;
  bool transparent_ = false;
  TGIFGraphicControlExtension* graphicControl_ = nullptr;  // not owned
};

// Inline: an image's load and its end ask it, which for a tiny file costs a part of the time as a call.
inline std::uint64_t TGIFImageList::PixelsExcept(const TGIFSubImage* except) const {
  std::uint64_t total = 0;
  for (std::size_t i = 0, n = static_cast<std::size_t>(Count()); i < n; ++i) {
    const auto* frame = static_cast<const TGIFSubImage*>(ItemAt(i));
    if (frame != except) total += static_cast<std::uint64_t>(frame->pixelCount_);
  }
  return total;
}
