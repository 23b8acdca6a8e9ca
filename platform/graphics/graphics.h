// The picture facility: abstract graphic, canvas and the picture with its registry of formats (the
// bitmap graphic is in bitmap.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/base/basics.h"
#include "platform/base/global_memory.h"
#include "platform/base/stream.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/raster_ops.h"

class TCanvas;
class TGraphic;

// Clipboard formats of bitmaps: both carry a packed device-independent bitmap (header, color table,
// pixel rows bottom-up) in a memory block.
constexpr std::uint32_t CF_BITMAP = 2;
constexpr std::uint32_t CF_DIB = 8;

using TNotifyEvent = std::function<void(TObject* sender)>;

enum class TProgressStage { psStarting, psRunning, psEnding };
using TProgressEvent = std::function<void(TObject* sender, TProgressStage stage, std::uint8_t percentDone,
                                          bool redrawNow, const TRect& rect, const std::string& msg)>;

// The bytes of a picture file, kept as loaded by the graphics that draw from them and write them back
// as they are (JPEG, icon, metafile).
class TFileBytes {
 public:
  TFileBytes() = default;
  // The stream's bytes from its position to its end, as ReadStreamRest reads them.
  static TFileBytes ReadRest(TStream& stream);
  // Writes the bytes as they are; nothing when there are none.
  void SaveToStream(TStream& stream) const;
  // Read like the vector they are kept in.
  operator std::span<const std::uint8_t>() const { return bytes_; }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  void clear() { bytes_.clear(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Objects that can copy from one another. Assign asks the target first (AssignTo of the source),
// then raises EConvertError "cannot assign".
class TPersistent : public TObject {
 public:
  virtual void Assign(const TPersistent* source);
  virtual const char* ClassName() const { return "TPersistent"; }

 protected:
  virtual void AssignTo(TPersistent* dest) const;
};

class TGraphic : public TPersistent {
 public:
  ~TGraphic() override = default;
  const char* ClassName() const override { return "TGraphic"; }

  virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;
  virtual bool Equals(const TGraphic* other) const;
  virtual bool GetEmpty() const = 0;
  virtual std::int32_t GetHeight() const = 0;
  virtual std::int32_t GetWidth() const = 0;
  virtual HPALETTE GetPalette();
  virtual bool GetTransparent() const { return transparent_; }
  // True for a graphic whose transparency is its own (an icon's mask, what a metafile leaves unpainted):
  // SetTransparent does not change how it draws, so its users leave the flag alone.
  virtual bool TransparencyIsFixed() const { return false; }
  virtual void SetHeight(std::int32_t value) = 0;
  virtual void SetWidth(std::int32_t value) = 0;
  virtual void SetPalette(HPALETTE value);
  virtual void SetTransparent(bool value);

  virtual void LoadFromFile(const std::string& fileName);  // opens the file, LoadFromStream
  virtual void SaveToFile(const std::string& fileName);    // creates the file, SaveToStream
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) = 0;
  // Clipboard data: a format number, a memory block and a palette. The default refuses.
  virtual void LoadFromClipboardFormat(std::uint32_t format, HGLOBAL data, HPALETTE palette);
  virtual void SaveToClipboardFormat(std::uint32_t& format, std::unique_ptr<GlobalMemoryBlock>& data,
                                     std::unique_ptr<GdiPalette>& palette);

  // Raises OnChange; sets Modified.
  virtual void Changed(TObject* sender);
  void Progress(TObject* sender, TProgressStage stage, std::uint8_t percentDone, bool redrawNow,
                const TRect& rect, const std::string& msg);

  bool Modified = false;
  bool PaletteModified = false;
  TNotifyEvent OnChange;
  TProgressEvent OnProgress;

  // Ends the life of a graphic that its owner gives up. A graphic that one of its own calls still uses
  // further down this thread's stack (a draw that dispatches window messages while it plays, which may
  // lead its owner here) is not freed at once: it loses its notifications, is told so (Releasing), and
  // frees itself when that call has returned.
  static void Release(std::unique_ptr<TGraphic> graphic);

 protected:
  // Marks a call of the graphic that Release must wait for, for as long as the object lives. The last
  // one of a released graphic deletes it when it goes: nothing may use the graphic after it.
  class UseGuard {
   public:
    explicit UseGuard(TGraphic& graphic) : graphic_(graphic) { ++graphic_.uses_; }
    ~UseGuard();
    UseGuard(const UseGuard&) = delete;
    UseGuard& operator=(const UseGuard&) = delete;

   private:
    TGraphic& graphic_;
  };
  // Called by Release on a graphic whose freeing waits for a call of its own: the place to ask that
  // call to end soon.
  virtual void Releasing() {}

  bool transparent_ = false;

 private:
  int uses_ = 0;                 // calls running under a UseGuard (on the user-interface thread)
  bool releasePending_ = false;  // given up by its owner while a call used it
};

// A class entry of the picture facility: a name and a factory of empty graphics.
struct TGraphicClass {
  const char* name;
  std::unique_ptr<TGraphic> (*create)();
  friend bool operator==(const TGraphicClass& a, const TGraphicClass& b) { return a.create == b.create; }
};

enum class TPixelFormat : std::uint8_t {
  pfDevice,
  pf1bit,
  pf4bit,
  pf8bit,
  pf15bit,
  pf16bit,
  pf24bit,
  pf32bit,
  pfCustom
};
enum class TBitmapHandleType { bmDIB, bmDDB };
enum class TTransparentMode { tmAuto, tmFixed };
enum class TBrushStyle { bsSolid, bsClear };

struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = TBrushStyle::bsSolid;
};

// Drawing surface over a device context. A bitmap's canvas draws into that bitmap.
class TCanvas : public TObject {
 public:
  TCanvas();
  ~TCanvas() override;
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  // The device context (memory context with the bitmap selected, for a bitmap's canvas).
  virtual HDC Handle();
  // The context, or EInvalidGraphicOperation when the canvas has none.
  HDC RequiredHandle();
  bool HandleAllocated() const { return dc_ != nullptr; }
  std::uint32_t CopyMode = SRCCOPY;
  TBrush Brush;
  // The whole drawing surface unless a clip rectangle is set.
  TRect ClipRect();
  // The part of rect that drawing may touch: within the canvas's clip, the context's clip and the
  // selected bitmap. Sets target to that bitmap; returns an empty rectangle when nothing can be drawn.
  TRect DrawableArea(const TRect& rect, GdiBitmap*& target);
  void SetClipRect(const TRect& rect);

  void FillRect(const TRect& rect);                                            // with Brush
  void CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect);  // StretchBlt with CopyMode
  void Draw(std::int32_t x, std::int32_t y, TGraphic& graphic);
  void StretchDraw(const TRect& rect, TGraphic& graphic);
  TColor GetPixel(std::int32_t x, std::int32_t y);
  void SetPixel(std::int32_t x, std::int32_t y, TColor color);

  virtual void Changing();
  virtual void Changed();
  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  // For canvases over a context someone else owns (the screen, a window surface).
  void SetHandle(HDC dc) { dc_ = dc; }
  HDC dc_ = nullptr;
  bool hasClip_ = false;
  TRect clip_{};
};

// A picture holds one graphic and loads files through the registry of file formats.
class TPicture : public TPersistent {
 public:
  TPicture();
  ~TPicture() override;
  const char* ClassName() const override { return "TPicture"; }

  TGraphic* Graphic() const { return graphic_.get(); }
  // Takes a copy of the graphic through Assign (nullptr clears).
  void SetGraphic(TGraphic* graphic);
  void SetGraphic(std::unique_ptr<TGraphic> graphic);
  std::int32_t Width() const;
  std::int32_t Height() const;

  // Picks the class by extension (lower case, from the last registration) and loads the file. An
  // unknown extension raises EInvalidGraphic with the extension as written; a failed load keeps the
  // previous graphic.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);
  void LoadFromClipboardFormat(std::uint32_t format, HGLOBAL data, HPALETTE palette);
  static bool SupportsClipboardFormat(std::uint32_t format);

  void Assign(const TPersistent* source) override;

  struct FileFormat {
    std::string extension;  // lower case, without the dot
    std::string description;
    TGraphicClass graphicClass;
  };
  static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                 TGraphicClass graphicClass);
  static void RegisterClipboardFormat(std::uint32_t format, TGraphicClass graphicClass);
  static void UnregisterGraphicClass(TGraphicClass graphicClass);
  static const std::vector<FileFormat>& FileFormats();
  // Finds the class for an extension (with or without the dot); nullptr when none.
  static const TGraphicClass* FindFileFormat(const std::string& extension);
  // The extension of a file name: the text after the last '.' of the name (after the last '/').
  static std::string ExtractExtension(const std::string& fileName);
  // The "All" filter string for open dialogs and the per-format ones, in registration order.
  static std::string GraphicFilter();

  TNotifyEvent OnChange;
  TProgressEvent OnProgress;

 protected:
  void AssignTo(TPersistent* dest) const override;
  void Changed(TObject* sender);

 private:
  void Adopt(std::unique_ptr<TGraphic> graphic);
  std::unique_ptr<TGraphic> graphic_;
};
