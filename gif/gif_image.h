// TGIFImage: the GIF codec's graphic class. It holds one GIF file as a tree of objects (header, frames
// with their extensions, color maps and pixels) together with the settings and events of drawing,
// animation, color reduction and writing, and registers itself with the picture facility for "gif".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "color/color_reduction.h"
#include "gif/gif_tree.h"
#include "gif/optimize.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics.h"

class TGIFPainter;
class TGIFFrameDecoding;

// Drawing and animation options, by bit number (bits 11 to 15 are not used).
enum TGIFDrawOption : std::uint8_t {
  PaintAsync = 0,        // animations run on a painter thread of their own
  PaintTransparent = 1,  // transparent pixels of frames are not drawn
  PaintAnimate = 2,      // images of more than one frame are animated
  PaintLoop = 3,         // animations repeat as the loop extension says
  PaintLoopForever = 4,  // animations repeat without end
  PaintCheckCanvas = 5,  // painters stop when the canvas's device context is no longer valid
  PaintDirect = 6,       // painters draw straight onto the target canvas
  PaintClearFirst = 7,   // the painted area is restored to the background before every pass
  PaintTile = 8,         // the image is repeated side by side to fill the target rectangle
  PaintDither = 9,       // frames are dithered to the 216-color cube when rendered
  PaintAutoDither = 10,  // with PaintDither: dither only on palette displays
};

// A 16-bit set of TGIFDrawOption members.
class TGIFDrawOptions {
 public:
  constexpr TGIFDrawOptions() = default;
  constexpr explicit TGIFDrawOptions(std::uint16_t bits) : bits_(static_cast<std::uint16_t>(bits & 0x07FF)) {}
  constexpr TGIFDrawOptions(std::initializer_list<TGIFDrawOption> options) {
    for (TGIFDrawOption o : options) bits_ = static_cast<std::uint16_t>(bits_ | (1u << o));
  }
  constexpr bool Contains(TGIFDrawOption option) const { return (bits_ >> option) & 1u; }
  constexpr void Include(TGIFDrawOption option) {
    bits_ = static_cast<std::uint16_t>(bits_ | (1u << option));
  }
  constexpr void Exclude(TGIFDrawOption option) {
    bits_ = static_cast<std::uint16_t>(bits_ & ~(1u << option));
  }
  constexpr std::uint16_t Bits() const { return bits_; }
  friend constexpr bool operator==(TGIFDrawOptions, TGIFDrawOptions) = default;

 private:
  std::uint16_t bits_ = 0;
};

// 0x060F = 1551: PaintAsync, PaintTransparent, PaintAnimate, PaintLoop, PaintDither, PaintAutoDither.
constexpr TGIFDrawOptions GIFDefaultDrawOptions{PaintAsync, PaintTransparent, PaintAnimate,
                                                PaintLoop,  PaintDither,      PaintAutoDither};

// Encoder used when frames are written.
enum TGIFEncoderKind : std::uint8_t { EncoderLZW = 0, EncoderRunLength = 1 };

// The seven thread priorities a painter thread can be given; the default is the fourth, normal.
enum TGIFPainterPriority : std::uint8_t {
  PriorityIdle,
  PriorityLowest,
  PriorityLower,
  PriorityNormal,
  PriorityHigher,
  PriorityHighest,
  PriorityTimeCritical,
};

using TGIFWarningEvent =
    std::function<void(TObject* sender, std::uint8_t severity, const std::string& message)>;

class TGIFImage : public TGraphic {
 public:
  TGIFImage();
  ~TGIFImage() override;
  TGIFImage(const TGIFImage&) = delete;
  TGIFImage& operator=(const TGIFImage&) = delete;
  const char* ClassName() const override { return "TGIFImage"; }
  static TGraphicClass Class();

  // ---- TGraphic ----
  // Draws the image into rect, which stands for the whole logical screen (drawing.cpp). A call made
  // while another draw of the same image runs returns at once.
  void Draw(TCanvas& canvas, const TRect& rect) override;
  // True exactly when other is this same object; contents are not compared.
  bool Equals(const TGraphic* other) const override;
  bool GetEmpty() const override { return frames_.Count() == 0; }
  std::int32_t GetHeight() const override { return header_.Height(); }
  std::int32_t GetWidth() const override { return header_.Width(); }
  // The palette of the whole image: the image bitmap's, the cached one, else made and cached from the
  // color cube (when the image dithers) or the global colors, else frame 0's. A query that comes back
  // to itself (no color table anywhere) raises "No global or local color table defined".
  HPALETTE GetPalette() override;
  // The global color map when GetPalette would make the image's palette from it now (no image bitmap,
  // no palette held, no dithering), else nullptr: a rendering can take the colors from the map
  // itself, without making the palette.
  const TGIFColorMap* PaletteSourceMap();
  // Releases the cached palette; a palette given is copied and kept. The renderings drawn with the
  // image's palette (frames without colors of their own) are dropped.
  void SetPalette(HPALETTE value) override;
  // Store the low 16 bits; "Image width/height too small for contained frames" when a frame would not
  // fit, and nothing changes then.
  void SetHeight(std::int32_t value) override;
  void SetWidth(std::int32_t value) override;
  // Reads a whole GIF file: header, frames with their extensions, trailer. On an error the stream goes
  // back to where loading began, the frames read completely so far stay, and the error passes on.
  void LoadFromStream(TStream& stream) override;
  // Writes the whole image as a GIF file: header, frames, trailer (gif_writer.cpp), with the
  // encoder that EncoderKind names. "Unsupported GIF version" for an image without frames.
  void SaveToStream(TStream& stream) override;
  // From another TGIFImage: a copy of its header, frames (with their extensions as new objects) and
  // settings, reporting through the source's progress and warning handlers while it runs; afterwards
  // the image's own progress and warning handlers are back. nullptr clears the image; the image itself
  // changes nothing. Any other picture (bitmap, icon, metafile, JPEG, a TPicture) becomes the one frame
  // of the cleared image, reduced to a palette with the image's reduction settings (frame_import.cpp);
  // what cannot be a picture raises the conversion error.
  void Assign(const TPersistent* source) override;
  // Appends a frame made for this image that no list holds, drops the cached bitmap, raises the change
  // notification and returns the frame's index.
  std::int32_t AddFrame(std::unique_ptr<TGIFSubImage> frame);
  // Appends a new frame made from source: a platform graphic (the frame copies from it) or a frame (the
  // new frame is a copy of it). GIFException "Object type not supported for operation" for anything
  // else; nothing is added when making the frame fails.
  std::int32_t AddFrame(const TPersistent* source);
  // Makes the image smaller before it is written (optimize.cpp): each option's steps, in a fixed order.
  // The depth and dither kind play no part; reductionKind is only checked (ReducePalette with
  // OptimizeReduceColors and without OptimizeCleanup: "Invalid reduction method"). Nothing happens, not
  // even a progress report, for an image without frames.
  void OptimizeImage(TGIFOptimizeOptions options, std::uint8_t reductionKind, std::int32_t reductionDepth,
                     std::uint8_t ditherKind);
  // Clipboard data (gif_clipboard.cpp): GIF data in the format CF_GIF, or a bitmap (CF_BITMAP, CF_DIB)
  // that becomes one frame. Without data the clipboard's data of the format are taken (the clipboard
  // must be open). Anything else: GIFException "未対応のクリップボード データです", the image unchanged.
  void LoadFromClipboardFormat(std::uint32_t format, HGLOBAL data, HPALETTE palette) override;
  // Returns the whole-image bitmap in the three out-values and puts the GIF data on the clipboard (which
  // must be open) under CF_GIF. An image without frames leaves everything as it was.
  void SaveToClipboardFormat(std::uint32_t& format, std::unique_ptr<GlobalMemoryBlock>& data,
                             std::unique_ptr<GdiPalette>& palette) override;

  // Calls OnCodecWarning when assigned; never raises by itself.
  virtual void ReportWarning(TObject* sender, std::uint8_t severity, const std::string& message);

  // ---- The tree ----
  TGIFImageList& Images() { return frames_; }
  const TGIFImageList& Images() const { return frames_; }
  TGIFHeader& Header() { return header_; }
  const TGIFHeader& Header() const { return header_; }
  TGIFGlobalColorMap& GlobalColorMap() { return header_.ColorMap(); }
  // The highest version its frames need (up to the first that needs "89a"); 0 without frames.
  std::uint8_t RequiredVersion() const;
  // The largest of the global map's and every local map's bits per pixel - 1.
  std::int32_t ColorResolution() const;
  // The largest of the global map's and every local map's bits per pixel.
  std::int32_t BitsPerPixel() const;
  // The global map's color at the background color index.
  TColor BackgroundColor();
  // Stops the painters, deletes every frame, clears the global colors and sets the screen to 0 x 0.
  void Clear();

  // ---- Drawing decisions and caches used by the frames ----
  // True when PaintDither is set and either PaintAutoDither is not or the screen is a palette display.
  bool ShouldDither() const;
  // Drops the cached whole-image bitmap.
  void FreeBitmap() { bitmap_.reset(); }
  bool HasBitmap() const { return bitmap_ != nullptr; }
  // ---- The image bitmap (drawing.cpp) ----
  // A bitmap of the logical screen's size, owned by the image; its changes are the image's changes.
  // The getter makes it on first use with frame 0 drawn into it (nullptr without frames).
  TBitmap* Bitmap();
  // Makes it without drawing a frame into it (the existing one when there is one).
  TBitmap* MakeBitmap();
  // Asks the draw painter to stop (without waiting) and frees the image bitmap.
  void DropBitmap();
  // Stretch-draws bitmap into rect, or with PaintTile repeats it at the image's size from rect's corner.
  void TileOrStretch(TCanvas& canvas, const TRect& rect, TBitmap& bitmap);
  // The global color map changed: the derived palette and every rendering made from the map go.
  void GlobalColorMapChanged();
  // ---- Painters ----
  // Creates a painter that plays the image on canvas, in rect (which stands for the logical screen),
  // with the given options. slot (may be nullptr) refers to the painter while it exists. Without
  // PaintAsync the painter plays the whole animation inside this call and nullptr is returned (the
  // error that ended its run leaves this call); with PaintAsync the painter is returned not yet started
  // (Start it; a stop request also ends it). nullptr and no painter for an empty image or rectangle.
  TGIFPainter* CreatePainter(TGIFPainter** slot, TCanvas* canvas, TGIFDrawOptions options, const TRect& rect);
  // Stops the draw painter, waits until it has ended (when it has a thread of its own) and drops the
  // image bitmap.
  void StopDrawing();
  // Stops every painter of the image, waits for those with a thread of their own and drops the image
  // bitmap. On the user-interface thread the wait runs the calls that painter threads hand over.
  void StopAllPainters();
  std::size_t PainterCount() const;
  // The painter started by the image's draw, or nullptr.
  TGIFPainter* DrawPainter() const { return drawPainter_; }

  // ---- Caches of the frames (see TGIFSubImage::Data and TGIFSubImage::Bitmap) ----
  // Decoded pixels of frames that keep their image data, and renderings of frames: each within a budget
  // of bytes (16 MiB each unless set, 32 MiB for the two), and always the three most recently used.
  TGIFFrameCache& PixelCache() { return pixelCache_; }
  TGIFFrameCache& RenderingCache() { return renderingCache_; }

  // ---- Settings ----
  TGIFDrawOptions PaintOptions = GIFDefaultDrawOptions;
  std::uint8_t ReductionKind = ReduceColorCube;
  std::int32_t ReductionDepth = 8;
  std::uint8_t DitherKind = DitherNearest;
  std::uint8_t EncoderKind = EncoderLZW;
  TGIFPainterPriority PainterPriority = PriorityNormal;
  std::int32_t PlaybackSpeed = 100;     // percent of the stored frame delays
  TColor BackgroundFillColor = clNone;  // clNone: the GIF's own background color

  // ---- Events ----
  TGIFWarningEvent OnCodecWarning;
  TNotifyEvent OnPaintStart;
  TNotifyEvent OnFramePaint;
  TNotifyEvent OnFramePainted;
  TNotifyEvent OnLoopDone;
  TNotifyEvent OnPaintEnd;

 private:
  friend class TGIFSubImage;
  friend class TGIFPainter;
  friend class TGIFFrameDecoding;
  friend class TGIFFramePixelReader;
  // A platform bitmap receives the whole-image bitmap; anything else: the platform's conversion error.
  void AssignTo(TPersistent* dest) const override;
  // Assign from a source that is not a TGIFImage.
  void AssignPicture(const TPersistent* source);
  // The last step of OptimizeImage: black entries in the global map for pixel values of its frames that
  // the optimization has put beyond what the writer accepts.
  void KeepStrayPixelsWritable();
  // Second half of the size setters, also used by frames that enlarge the screen: stores the value and,
  // when it changed, drops the cached bitmap and raises the change notification.
  void ApplyWidth(std::uint16_t value);
  void ApplyHeight(std::uint16_t value);
  // Given up by its owner while one of its draw calls plays: the painters are asked to stop, so that
  // the draw call returns and the image is freed.
  void Releasing() override { StopAllPainters(); }
  // Steps of draw for an animation: the repaint from the image bitmap, or a new draw painter for this
  // target (painter.cpp).
  void DrawAnimation(TCanvas& canvas, const TRect& rect);

  bool drawing_ = false;          // a draw call runs; guards against re-entry
  bool queryingPalette_ = false;  // the palette is being built; guards against re-entry
  // palette_ was made by GetPalette for this dither decision (not given through SetPalette).
  bool paletteDerived_ = false;
  bool paletteForDither_ = false;
  // Before the frames, which leave them when they go.
  TGIFFrameCache pixelCache_{&TGIFSubImage::DropDecodedPixels};
  TGIFFrameCache renderingCache_{&TGIFSubImage::DropRendering};
  // Members rather than separate allocations: an image costs two heap blocks fewer to make and free.
  TGIFImageList frames_{this};
  TGIFHeader header_{this};
  std::unique_ptr<GdiPalette> palette_;
  mutable std::recursive_mutex paintersLock_;  // taken on the user-interface thread only
  std::vector<TGIFPainter*> painters_;         // not owned: painters free themselves when they end
  // Set (with paintersLock_ held) when the first painter joins painters_: until then StopAllPainters
  // has nothing to stop and takes no lock, which an image that is only loaded (a tiny file's load
  // stops the painters twice: as the load clears the image and as the image goes) would spend a good
  // part of its time on.
  std::atomic<bool> paintersMade_ = false;
  // Held while a painter renders a frame ahead on its own thread and while a painter's painting step
  // draws frames on the user-interface thread: two painters of one image would otherwise render the
  // same frame at once. Taken after paintersLock_ when both are held, never while waiting for a thread.
  std::mutex renderLock_;
  std::unique_ptr<TBitmap> bitmap_;
  TGIFPainter* drawPainter_ = nullptr;  // the painter started by Draw, or nullptr
  // While a load decodes frames on several threads: what takes its reports to hand them on in order.
  TGIFFrameDecoding* decoding_ = nullptr;
};

// Codec-wide state: true when the screen has at most 8 bits per pixel (set by RegisterGIFFormat).
extern bool PaletteScreen;
// The clipboard format number of GIF data (set by RegisterGIFFormat; 0 before).
extern std::uint32_t CF_GIF;

// Registers TGIFImage for the extension "gif" ("GIF Image") and the clipboard format "GIF Image", and
// measures whether the screen is a palette display. Safe to call more than once.
void RegisterGIFFormat();
// Removes the registrations and frees the extension registries.
void UnregisterGIFFormat();
