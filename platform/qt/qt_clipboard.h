// The clipboard backend connected to the desktop's clipboard through Qt.
//
// What the program puts on the clipboard becomes visible to other programs when the clipboard is
// closed: bitmaps (CF_DIB, CF_BITMAP) as images in the standard image types, registered formats under
// a MIME type of their own ("GIF Image" as "image/gif"). What other programs put there is read on
// demand: images as CF_DIB and CF_BITMAP, "image/gif" as "GIF Image". Only the user-interface thread
// can reach Qt's clipboard: opening from any other thread is refused.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics/clipboard.h"

class QMimeData;

// The MIME type under which a registered clipboard format travels.
QString MimeTypeOfClipboardFormat(std::uint32_t format);

class TQtClipboardBackend : public ClipboardBackend {
 public:
  TQtClipboardBackend();
  ~TQtClipboardBackend() override;

  bool Open() override;
  void Close() override;
  void Clear() override;
  HGLOBAL SetData(std::uint32_t format, std::unique_ptr<GlobalMemoryBlock> data) override;
  HGLOBAL GetData(std::uint32_t format) override;
  HPALETTE SetPalette(std::unique_ptr<GdiPalette> palette) override;
  HPALETTE GetPalette() override;
  bool HasFormat(std::uint32_t format) override;
  std::vector<std::uint32_t> Formats() override;

 private:
  // Whether the desktop's clipboard still holds what this program put there last.
  bool HoldsOwnData() const;
  // Puts the program's entries on the desktop's clipboard.
  void Publish();
  // Reads a format from another program's clipboard data into fetched_; nullptr when absent.
  HGLOBAL Fetch(std::uint32_t format);
  static bool IsBitmapFormat(std::uint32_t format) { return format == CF_DIB || format == CF_BITMAP; }

  ClipboardEntries own_;                  // what this program set, and its palette
  ClipboardEntries fetched_;              // read from other programs' data; valid until closed or emptied
  const QMimeData* published_ = nullptr;  // the data last handed to Qt (owned by Qt's clipboard)
  bool dirty_ = false;                    // own_ changed while open
};
