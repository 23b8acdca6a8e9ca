// TGIFImage's clipboard operations: GIF data in the codec's own format, and bitmaps.
#include "gif/gif_clipboard.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "color/codec_exception.h"
#include "gif/gif_image.h"
#include "gif/gif_messages.h"
#include "platform/graphics/clipboard.h"

namespace {

// Locks a memory block for the life of the object.
class TLockedBlock {
 public:
  // Data is null when GlobalLock fails, so a caller with bytes to copy has to check it.
  explicit TLockedBlock(HGLOBAL block) : block_(block), data_(GlobalLock(block)) {}
  ~TLockedBlock() { GlobalUnlock(block_); }
  TLockedBlock(const TLockedBlock&) = delete;
  TLockedBlock& operator=(const TLockedBlock&) = delete;
  void* Data() const { return data_; }

 private:
  HGLOBAL block_;
  void* data_;
};

bool IsBitmapFormat(std::uint32_t format) { return format == CF_BITMAP || format == CF_DIB; }

}  // namespace

void TGIFImage::LoadFromClipboardFormat(std::uint32_t format, HGLOBAL data, HPALETTE palette) {
  // CF_GIF is 0 until the format is registered, so a format of 0 would equal it; the last test
  // keeps such a call from asking the clipboard for format 0, and it ends in the error below.
  if (data == nullptr && (format == CF_GIF || IsBitmapFormat(format)) && format != 0)
    data = GetClipboardData(format);
  if (data != nullptr && format == CF_GIF && CF_GIF != 0) {
    TMemoryStream stream;
    {
      // The inner scope unlocks the block as soon as its bytes are in the stream, before any
      // parsing.
      TLockedBlock locked(data);
      const std::size_t size = GlobalSize(data);
      // A null pointer matters only when there are bytes to copy; an empty block goes on to the
      // loader as an empty stream.
      if (size > 0 && locked.Data() == nullptr) RaiseCodecError(gifmsg::InvalidData);
      stream.Write(locked.Data(), static_cast<std::int64_t>(size));
    }
    // Writing left the position at the end, and LoadFromStream reads from the current position.
    stream.SetPosition(0);
    LoadFromStream(stream);
    return;
  }
  if (data != nullptr && IsBitmapFormat(format)) {
    TBitmap bitmap;
    bitmap.LoadFromClipboardFormat(format, data, palette);
    Assign(&bitmap);
    return;
  }
  RaiseCodecError(gifmsg::UnsupportedClipboardData);
}

void TGIFImage::SaveToClipboardFormat(std::uint32_t& format, std::unique_ptr<GlobalMemoryBlock>& data,
                                      std::unique_ptr<GdiPalette>& palette) {
  if (GetEmpty()) return;
  // The GIF is written to memory first because the block must be allocated at its final size.
  TMemoryStream stream;
  {
    // A painter of this image may be rendering a frame ahead on its own thread meanwhile.
    std::lock_guard<std::mutex> rendering(renderLock_);
    if (TBitmap* bitmap = Bitmap()) bitmap->SaveToClipboardFormat(format, data, palette);
    SaveToStream(stream);
  }
  auto block = GlobalAlloc(GMEM_MOVEABLE, static_cast<std::size_t>(stream.GetSize()));
  if (!block) return;  // out of memory: only the bitmap goes to the clipboard
  {
    // This scope must close before SetClipboardData: a block has to be unlocked when the clipboard
    // takes it over.
    TLockedBlock locked(block.get());
    if (stream.GetSize() > 0)
      std::memcpy(locked.Data(), stream.Memory(), static_cast<std::size_t>(stream.GetSize()));
  }
  // The clipboard takes the block over, and frees it itself when it refuses it.
  if (CF_GIF == 0 || SetClipboardData(CF_GIF, std::move(block)) == nullptr)
    RaiseCodecError(gifmsg::FailedToStoreOnClipboard);
}

bool CopyGIFToClipboard(TGIFImage& image) {
  TClipboardSession session;
  if (!session.IsOpen()) return false;
  // Emptying has to come before SaveToClipboardFormat, which puts the GIF data on the clipboard
  // itself; done later, it would wipe them.
  EmptyClipboard();
  std::uint32_t format = 0;
  std::unique_ptr<GlobalMemoryBlock> data;
  std::unique_ptr<GdiPalette> palette;
  image.SaveToClipboardFormat(format, data, palette);
  // Stays null for an image without frames, since saving then returns before it touches the
  // out-values.
  if (data) SetClipboardData(format, std::move(data));
  if (palette) SetClipboardPalette(std::move(palette));
  return true;
}

bool PasteGIFFromClipboard(TGIFImage& image) {
  TClipboardSession session;
  if (!session.IsOpen()) return false;
  std::uint32_t format = 0;
  // GIF data are preferred because they keep every frame, while a bitmap gives just one.
  if (CF_GIF != 0 && IsClipboardFormatAvailable(CF_GIF))
    format = CF_GIF;
  else if (IsClipboardFormatAvailable(CF_DIB))
    format = CF_DIB;
  else if (IsClipboardFormatAvailable(CF_BITMAP))
    format = CF_BITMAP;
  // Null data make the loader fetch the block itself, which needs the session still open. Format 0
  // reaches its error with the image untouched.
  image.LoadFromClipboardFormat(format, nullptr, format == 0 ? nullptr : GetClipboardPalette());
  return true;
}
