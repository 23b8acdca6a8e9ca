#include "gif/gif_image.h"

#include "gif/extensions.h"
#include "gif/frame_decoding.h"
#include "gif/painter.h"
#include "platform/base/block_cache.h"
#include "platform/graphics/clipboard.h"

bool PaletteScreen = false;
std::uint32_t CF_GIF = 0;

namespace {

// A long-running show would keep the peak of every large picture it has read: after an image of many
// pixels goes, and after a load of many that failed (a hostile file may declare them in a few bytes),
// the free pages go back to the system (GiveBackFreeMemory).
constexpr std::uint64_t kGiveBackAfterPixels = std::uint64_t{1} << 26;

}  // namespace

TGIFImage::TGIFImage() {
  // A new image is clear already: no frames, no colors, a 0 x 0 screen, no bitmap or palette. Only the
  // header's packed byte is made as Clear makes it.
  header_.PrepareFlags();
}

TGIFImage::~TGIFImage() {
  // StopAllPainters holds the lock while it stops them. Once it returns no painter runs, and what is
  // left of the list is dropped without the lock: nothing else can reach an image that is being freed.
  StopAllPainters();
  // Painters without a thread of their own that are still listed play inside a draw call further down
  // this thread's stack; they must no longer reach this image.
  for (TGIFPainter* painter : painters_) painter->PlayedImage = nullptr;
  painters_.clear();
  drawPainter_ = nullptr;
  // Frames go first, while the image they refer to is whole; the rest goes with the members.
  const bool large = frames_.PixelsExcept(nullptr) >= kGiveBackAfterPixels;
  frames_.Clear();
  if (large) GiveBackFreeMemory();
}

TGraphicClass TGIFImage::Class() {
  return TGraphicClass{"TGIFImage",
                       []() -> std::unique_ptr<TGraphic> { return std::make_unique<TGIFImage>(); }};
}

bool TGIFImage::Equals(const TGraphic* other) const { return other == this; }

void TGIFImage::SetPalette(HPALETTE value) {
  if (value == palette_.get()) return;
  palette_ = value ? CopyPalette(value) : nullptr;
  paletteDerived_ = false;
  // Frames without colors of their own were rendered with the image's palette.
  for (std::int32_t i = 0; i < frames_.Count(); ++i) {
    TGIFSubImage* frame = frames_.Frame(i);
    if (frame->ColorMap().Count() == 0 && frame->HasBitmap()) frame->ColorMapChanged();
  }
  if (bitmap_ && bitmap_->GetPalette() != palette_.get()) {
    DropBitmap();
    PaletteModified = true;
    Changed(this);
  }
}

void TGIFImage::SetWidth(std::int32_t value) {
  const auto width = static_cast<std::uint16_t>(value);
  for (std::int32_t i = 0; i < frames_.Count(); ++i) {
    const TGIFSubImage* frame = frames_.Frame(i);
    if (width < frame->Left() + frame->Width()) RaiseCodecError(gifmsg::WidthTooSmall);
  }
  ApplyWidth(width);
}

void TGIFImage::SetHeight(std::int32_t value) {
  const auto height = static_cast<std::uint16_t>(value);
  for (std::int32_t i = 0; i < frames_.Count(); ++i) {
    const TGIFSubImage* frame = frames_.Frame(i);
    if (height < frame->Top() + frame->Height()) RaiseCodecError(gifmsg::HeightTooSmall);
  }
  ApplyHeight(height);
}

void TGIFImage::ApplyWidth(std::uint16_t value) {
  if (value == header_.Width()) return;
  header_.SetWidth(value);
  DropBitmap();
  Changed(this);
}

void TGIFImage::ApplyHeight(std::uint16_t value) {
  if (value == header_.Height()) return;
  header_.SetHeight(value);
  DropBitmap();
  Changed(this);
}

void TGIFImage::LoadFromStream(TStream& stream) {
  // Progress only calls OnProgress: without a handler the notifications (and their texts) are skipped.
  if (OnProgress) Progress(this, TProgressStage::psStarting, 0, false, TRect{}, gifmsg::Loading);
  bool succeeded = false;
  try {
    Clear();
    const std::int64_t start = stream.GetPosition();
    try {
      // The reader gives the position back to the stream when it goes, before the handler below runs.
      TGIFReader reader(stream, TGIFReader::WholeFile::Read);
      header_.LoadFromReader(reader);
      frames_.LoadForImage(reader, this);
      TGIFTrailer trailer(this);
      trailer.LoadFromReader(reader);
    } catch (...) {
      stream.SetPosition(start);
      throw;
    }
    succeeded = true;
  } catch (...) {
    if (frames_.PixelsExcept(nullptr) >= kGiveBackAfterPixels) GiveBackFreeMemory();
    if (OnProgress) Progress(this, TProgressStage::psEnding, 0, true, TRect{}, gifmsg::Loading);
    throw;
  }
  if (OnProgress)
    Progress(this, TProgressStage::psEnding, succeeded ? 100 : 0, true, TRect{}, gifmsg::Loading);
}

void TGIFImage::ReportWarning(TObject* sender, std::uint8_t severity, const std::string& message) {
  if (decoding_ && decoding_->Defers()) {
    decoding_->DeferWarning(sender, severity, message);
    return;
  }
  if (OnCodecWarning) OnCodecWarning(sender, severity, message);
}

std::uint8_t TGIFImage::RequiredVersion() const {
  std::uint8_t version = GIFVersionNone;
  for (std::int32_t i = 0; i < frames_.Count(); ++i) {
    version = std::max(version, frames_.Frame(i)->RequiredVersion());
    if (version >= GIFVersion89a) break;
  }
  return version;
}

std::int32_t TGIFImage::ColorResolution() const {
  std::int32_t resolution = header_.ColorResolution();
  for (std::int32_t i = 0; i < frames_.Count(); ++i)
    resolution = std::max(resolution, frames_.Frame(i)->ColorResolution());
  return resolution;
}

std::int32_t TGIFImage::BitsPerPixel() const {
  std::int32_t bits = header_.BitsPerPixel();
  for (std::int32_t i = 0; i < frames_.Count(); ++i) bits = std::max(bits, frames_.Frame(i)->BitsPerPixel());
  return bits;
}

TColor TGIFImage::BackgroundColor() { return header_.BackgroundColor(); }

void TGIFImage::Clear() {
  StopAllPainters();
  DropBitmap();
  frames_.Clear();
  header_.ColorMap().Clear();
  header_.SetWidth(0);
  header_.SetHeight(0);
  header_.PrepareFlags();
  SetPalette(nullptr);
}

bool TGIFImage::ShouldDither() const {
  return PaintOptions.Contains(PaintDither) && (!PaintOptions.Contains(PaintAutoDither) || PaletteScreen);
}

std::size_t TGIFImage::PainterCount() const {
  std::lock_guard<std::recursive_mutex> lock(paintersLock_);
  return painters_.size();
}

void RegisterGIFFormat() {
  TPicture::RegisterFileFormat("gif", gifmsg::Description, TGIFImage::Class());
  CF_GIF = RegisterClipboardFormat("GIF Image");
  TPicture::RegisterClipboardFormat(CF_GIF, TGIFImage::Class());
  const int bits = GetDeviceCaps(GetScreenDC(), BITSPIXEL) * GetDeviceCaps(GetScreenDC(), PLANES);
  PaletteScreen = bits <= 8;
}

void UnregisterGIFFormat() {
  FreeExtensionRegistries();
  TPicture::UnregisterGraphicClass(TGIFImage::Class());
}
