// The clipboard: format numbers registered by name, and one process-wide clipboard whose data is kept by
// a backend. The default backend keeps the data in memory (tests use it); the application installs a
// backend connected to the window system's clipboard.
//
// Data are memory blocks, also for the standard image formats: CF_DIB and CF_BITMAP carry a packed
// device-independent bitmap (see platform/graphics.h), a registered format carries its bytes as they
// are ("GIF Image": a whole GIF file). A palette travels beside them as CF_PALETTE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/global_memory.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics.h"  // CF_BITMAP, CF_DIB

// Standard format numbers of the window system (those not declared with the bitmap formats).
constexpr std::uint32_t CF_TEXT = 1;
constexpr std::uint32_t CF_METAFILEPICT = 3;
constexpr std::uint32_t CF_PALETTE = 9;
constexpr std::uint32_t CF_UNICODETEXT = 13;
constexpr std::uint32_t CF_ENHMETAFILE = 14;
constexpr std::uint32_t CF_DIBV5 = 17;

// Registered formats get the numbers from 0xC000 to 0xFFFF, in the order of registration.
constexpr std::uint32_t kFirstRegisteredClipboardFormat = 0xC000;
constexpr std::uint32_t kLastRegisteredClipboardFormat = 0xFFFF;
constexpr std::size_t kMaxClipboardFormatName = 255;  // bytes

// The number of the format named name: the same number for the same name, compared without regard to
// the case of ASCII letters, as the window system does. 0 for an empty name, a name longer than
// kMaxClipboardFormatName bytes, or when every number is taken. Safe from any thread.
std::uint32_t RegisterClipboardFormat(const std::string& name);
// The name a registered format was first registered with; empty for standard and unknown numbers.
std::string GetClipboardFormatName(std::uint32_t format);

// Where the clipboard's data lives. The clipboard calls a backend only while holding its own lock, one
// call at a time, and only after Open succeeded for everything but HasFormat and Formats; a backend must
// not call the clipboard functions below. A window-system backend maps formats to its own types: a
// registered format through GetClipboardFormatName (for example "GIF Image" to a MIME type),
// CF_DIB/CF_BITMAP to images.
class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  // The clipboard is being opened; false when the window system refuses.
  virtual bool Open() { return true; }
  // The clipboard is being closed: what was set while it was open becomes visible to other programs.
  virtual void Close() {}
  // Drops all data (and the palette).
  virtual void Clear() = 0;
  // Keeps data under format, replacing what that format held; answers the block kept, or nullptr when
  // the backend refuses (the block is then freed).
  virtual HGLOBAL SetData(std::uint32_t format, std::unique_ptr<GlobalMemoryBlock> data) = 0;
  // The data of format, owned by the backend and valid until the clipboard is closed, emptied or the
  // format set again; nullptr when the format is not there.
  virtual HGLOBAL GetData(std::uint32_t format) = 0;
  virtual HPALETTE SetPalette(std::unique_ptr<GdiPalette> palette) = 0;
  virtual HPALETTE GetPalette() = 0;
  // Whether format (CF_PALETTE included) is on the clipboard, and all formats that are, in the order
  // they were set. Asked also while the clipboard is closed.
  virtual bool HasFormat(std::uint32_t format) = 0;
  virtual std::vector<std::uint32_t> Formats() = 0;
};

// Clipboard data as a backend keeps them: one memory block per format, in the order set, and a palette.
class ClipboardEntries {
 public:
  struct Entry {
    std::uint32_t format;
    std::unique_ptr<GlobalMemoryBlock> data;
  };
  // Drops all data and the palette.
  void Clear();
  // Keeps data under format, replacing what that format held; answers the block kept.
  HGLOBAL Set(std::uint32_t format, std::unique_ptr<GlobalMemoryBlock> data);
  // The block of format; nullptr when the format is not there.
  HGLOBAL Find(std::uint32_t format) const;
  HPALETTE SetPalette(std::unique_ptr<GdiPalette> palette);
  HPALETTE Palette() const { return palette_.get(); }
  // Whether format (CF_PALETTE included) is there.
  bool Has(std::uint32_t format) const;
  // The formats in the order set, CF_PALETTE last when there is a palette.
  std::vector<std::uint32_t> Formats() const;
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;  // one per format
  std::unique_ptr<GdiPalette> palette_;
};

// The default backend: the data stay in this process.
class MemoryClipboardBackend : public ClipboardBackend {
 public:
  void Clear() override { entries_.Clear(); }
  HGLOBAL SetData(std::uint32_t format, std::unique_ptr<GlobalMemoryBlock> data) override {
    return entries_.Set(format, std::move(data));
  }
  HGLOBAL GetData(std::uint32_t format) override { return entries_.Find(format); }
  HPALETTE SetPalette(std::unique_ptr<GdiPalette> palette) override {
    return entries_.SetPalette(std::move(palette));
  }
  HPALETTE GetPalette() override { return entries_.Palette(); }
  bool HasFormat(std::uint32_t format) override { return entries_.Has(format); }
  std::vector<std::uint32_t> Formats() override { return entries_.Formats(); }

 private:
  ClipboardEntries entries_;
};

// Installs backend (nullptr: a new, empty memory backend) and answers the one it replaces. The data
// handed out by the old backend stay valid as long as the caller keeps it. EClipboardException while
// the clipboard is open.
std::unique_ptr<ClipboardBackend> SetClipboardBackend(std::unique_ptr<ClipboardBackend> backend);

// Opens the clipboard for the calling thread. False when another thread has it open or the backend
// refuses. The thread that has it open may open it again; it stays open until closed as often.
bool OpenClipboard();
// False when the calling thread does not have the clipboard open.
bool CloseClipboard();
// The operations below need the clipboard open by the calling thread and fail (false, nullptr) otherwise.
bool EmptyClipboard();
// The clipboard takes data and answers it as a non-owning handle; nullptr for format 0 or CF_PALETTE, no
// data, a closed clipboard or a refusing backend, and then the block is freed.
HGLOBAL SetClipboardData(std::uint32_t format, std::unique_ptr<GlobalMemoryBlock> data);
// The data of format, owned by the clipboard (see ClipboardBackend::GetData); nullptr when absent.
HGLOBAL GetClipboardData(std::uint32_t format);
HPALETTE SetClipboardPalette(std::unique_ptr<GdiPalette> palette);
HPALETTE GetClipboardPalette();
// These two do not need the clipboard open.
bool IsClipboardFormatAvailable(std::uint32_t format);
std::vector<std::uint32_t> GetClipboardFormats();

// Opens the clipboard for one operation and closes it again, also when the operation fails.
class TClipboardSession {
 public:
  TClipboardSession() : open_(OpenClipboard()) {}
  ~TClipboardSession() {
    if (open_) CloseClipboard();
  }
  TClipboardSession(const TClipboardSession&) = delete;
  TClipboardSession& operator=(const TClipboardSession&) = delete;
  bool IsOpen() const { return open_; }

 private:
  bool open_;
};
