// Copying GIF objects into each other: a frame from another frame, and a whole image from another
// TGIFImage.
#include <cstring>
#include <memory>

#include "gif/extensions.h"
#include "gif/gif_image.h"
#include "gif/gif_messages.h"
#include "gif/gif_tree.h"
#include "platform/graphics/bitmap.h"

// ---- Frames ----

void TGIFSubImage::Assign(const TPersistent* source) {
  if (source == this) return;
  if (source == nullptr) {
    Clear();
    return;
  }
  if (const auto* frame = dynamic_cast<const TGIFSubImage*>(source)) {
    CopyFrame(*frame, OtherFramesPixels());
    return;
  }
  // Other pictures are imported (frame_import.cpp).
  if (const auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
    ImportBitmap(*bitmap);
    return;
  }
  if (const auto* graphic = dynamic_cast<const TGraphic*>(source)) {
    ImportGraphic(*graphic);
    return;
  }
  if (const auto* picture = dynamic_cast<const TPicture*>(source)) {
    if (picture->Graphic())
      Assign(picture->Graphic());
    else
      Clear();
    return;
  }
  TGIFItem::Assign(source);
}

void TGIFSubImage::CopyFrame(const TGIFSubImage& source, std::uint64_t otherPixels) {
  if (&source == this) return;
  Clear();
  // An empty frame (one without pixels, such as the extensions that follow the last image of a file)
  // is copied too, without pixels: its extensions would otherwise be lost with the copy.
  descriptor_ = source.descriptor_;
  transparent_ = source.transparent_;
  if (!source.Empty()) {
    const std::size_t count = static_cast<std::size_t>(source.pixelCount_);
    if (source.imageData_) {
      // The image data is shared, never changed: the copy decodes the same pixels when asked for them.
      CheckFramePixels(descriptor_.Width, descriptor_.Height, otherPixels);
      KeepImageData(source.imageData_, nullptr);
    } else {
      InstallPixels(PreparePixels(descriptor_.Width, descriptor_.Height, false, otherPixels), count, false);
      std::memcpy(pixels_, source.pixels_, count);
    }
  }
  colorMap_.Assign(&source.colorMap_);
  if (source.extensions_.Count() > 0) {
    // The extensions are copied through the file format: each is written and read back as a new object
    // of this frame, and a graphic control extension links itself to this frame as in reading.
    TMemoryStream stream;
    const_cast<TGIFExtensionList&>(source.extensions_).SaveToStream(stream);
    stream.SetPosition(0);
    extensions_.LoadFromStream(stream, this);
  }
  if (source.bitmap_) {
    bitmap_ = std::make_unique<TBitmap>();
    bitmap_->Assign(source.bitmap_.get());
    NoteRendering();
  }
}

// ---- The image ----

std::int32_t TGIFImage::AddFrame(std::unique_ptr<TGIFSubImage> frame) {
  const std::int32_t index = frames_.Add(std::move(frame));
  FreeBitmap();
  Changed(this);
  return index;
}

std::int32_t TGIFImage::AddFrame(const TPersistent* source) {
  if (!dynamic_cast<const TGraphic*>(source) && !dynamic_cast<const TGIFSubImage*>(source))
    RaiseCodecError(gifmsg::ObjectTypeNotSupported);
  // A frame given by pointer stays its owner's: the image appends a copy of it.
  auto frame = std::make_unique<TGIFSubImage>(this);
  frame->Assign(source);  // the new frame goes with the error when this fails
  return AddFrame(std::move(frame));
}

void TGIFImage::AssignTo(TPersistent* dest) const {
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    // Drawing the first frame into the image bitmap fills a cache; what the image shows stays.
    bitmap->Assign(const_cast<TGIFImage*>(this)->Bitmap());
    return;
  }
  TGraphic::AssignTo(dest);
}

void TGIFImage::Assign(const TPersistent* source) {
  if (source == this) return;
  if (source == nullptr) {
    Clear();
    return;
  }
  const auto* gif = dynamic_cast<const TGIFImage*>(source);
  if (!gif) {
    AssignPicture(source);
    return;
  }
  Clear();
  // While the copy runs it reports through the source's progress and warning handlers. Afterwards, also
  // when the copy fails, the image has its own progress and warning handlers back.
  TProgressEvent ownProgress = std::move(OnProgress);
  TGIFWarningEvent ownWarning = std::move(OnCodecWarning);
  OnProgress = gif->OnProgress;
  OnCodecWarning = gif->OnCodecWarning;
  if (OnProgress) Progress(this, TProgressStage::psStarting, 0, false, TRect{}, gifmsg::Copying);
  try {
    header_.Assign(&gif->header_);
    PainterPriority = gif->PainterPriority;
    BackgroundFillColor = gif->BackgroundFillColor;
    PaintOptions = gif->PaintOptions;
    ReductionKind = gif->ReductionKind;
    DitherKind = gif->DitherKind;
    OnCodecWarning = gif->OnCodecWarning;
    OnPaintStart = gif->OnPaintStart;
    OnFramePaint = gif->OnFramePaint;
    OnFramePainted = gif->OnFramePainted;
    OnLoopDone = gif->OnLoopDone;
    OnPaintEnd = gif->OnPaintEnd;
    const std::int32_t n = gif->frames_.Count();
    std::uint64_t pixels = 0;  // of the frames copied so far, for the memory limit
    for (std::int32_t i = 0; i < n; ++i) {
      auto frame = std::make_unique<TGIFSubImage>(this);
      frame->CopyFrame(*gif->frames_.Frame(i), pixels);
      pixels += static_cast<std::uint64_t>(frame->DataSize());
      AddFrame(std::move(frame));
      if (OnProgress)
        Progress(this, TProgressStage::psRunning, static_cast<std::uint8_t>(MulDiv(i + 1, 100, n)), false,
                 TRect{}, gifmsg::Copying);
    }
  } catch (...) {
    if (OnProgress) Progress(this, TProgressStage::psEnding, 0, false, TRect{}, gifmsg::Copying);
    OnProgress = std::move(ownProgress);
    OnCodecWarning = std::move(ownWarning);
    throw;
  }
  if (OnProgress) Progress(this, TProgressStage::psEnding, 100, false, TRect{}, gifmsg::Copying);
  OnProgress = std::move(ownProgress);
  OnCodecWarning = std::move(ownWarning);
}

void TGIFImage::AssignPicture(const TPersistent* source) {
  Clear();
  auto frame = std::make_unique<TGIFSubImage>(this);
  try {
    frame->Assign(source);
  } catch (const EConvertError&) {
    // Not a picture a frame can be made from: the source may still know how to copy itself into an
    // image (else the platform raises its conversion error).
    frame.reset();
    TGraphic::Assign(source);
    return;
  }
  // An empty picture leaves the image empty: a frame without pixels or extensions would only be a
  // frame that nothing can draw or write.
  if (frame->Empty() && frame->Extensions().Count() == 0) return;
  AddFrame(std::move(frame));
}
