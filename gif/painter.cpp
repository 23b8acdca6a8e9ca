// TGIFPainter's life: creation for a target, its buffers, events, stopping and clean-up, and the
// image's operations that create and stop its painters. The frame loop is in frame_loop.cpp.
#include "gif/painter.h"

#include <bitset>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/base/clock.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/raster_ops.h"

namespace {

std::atomic<std::int32_t> livingPainters{0};

// The handler of errors that painters with a thread of their own raise at their destruction. Never
// destroyed: painter threads may end while the process exits.
struct PainterErrorRoute {
  std::mutex mutex;
  TPainterErrorHandler handler;
};
PainterErrorRoute& ErrorRoute() {
  static PainterErrorRoute& route = *new PainterErrorRoute;
  return route;
}

void HandPainterError(std::exception_ptr error) {
  TPainterErrorHandler handler;
  {
    std::lock_guard lock(ErrorRoute().mutex);
    handler = ErrorRoute().handler;
  }
  if (handler) {
    try {
      handler(error);
      return;
    } catch (...) {
      // A handler that fails leaves the error to the fallback below.
    }
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "%s\n", gifmsg::UnknownPainterError);
  }
}

// The window system's window color (a system color), the background of an image without colors.
constexpr TColor clWindow = static_cast<TColor>(0xFF000005);

// How long the user-interface thread waits for a painter's handed-over call before it looks at the
// painter list again. Calls and the ends of threads wake it at once; this only bounds the wait.
constexpr std::uint32_t kStopPollMs = 20;

// Runs the calls that painter threads have handed to the user-interface thread, waiting a little for
// one when none is there; off the user-interface thread it only gives up the time slice.
void RunHandedOverCalls() {
  if (TThread::IsMainThread()) {
    TThread::CheckSynchronize(kStopPollMs);
  } else {
    Sleep(1);
  }
}

}  // namespace

void SetPainterErrorHandler(TPainterErrorHandler handler) {
  std::lock_guard lock(ErrorRoute().mutex);
  ErrorRoute().handler = std::move(handler);
}

std::int32_t TGIFPainter::LivingPainters() { return livingPainters.load(); }

TGIFPainter::TGIFPainter(TGIFPainter** referenceSlot, TGIFImage* image, TCanvas* canvas, const TRect& rect,
                         TGIFDrawOptions options)
    : TThread(true),
      PlayedImage(image),
      TargetCanvas(canvas),
      TargetRect(rect),
      Options(options),
      Speed(image->PlaybackSpeed),
      ReferenceSlot(nullptr) {
  ++livingPainters;
  // The thread object belongs to its thread once that runs: it frees itself after its end, which is
  // CleanUp on the user-interface thread.
  SetFreeOnTerminate(true);
  OnTerminate = [this](TObject*) { CleanUp(); };
  try {
    if (Options.Contains(PaintAsync) && Options.Contains(PaintAnimate) && image->Images().Count() > 1 &&
        Speed >= 0) {
      WakeEvent = std::make_unique<TEvent>(false);
    }
    if (image->BackgroundFillColor != clNone) {
      BackgroundColor = ColorToRGB(image->BackgroundFillColor);
    } else if (image->GlobalColorMap().Count() > 0) {
      BackgroundColor = image->BackgroundColor();
    } else {
      BackgroundColor = ColorToRGB(clWindow);
    }
    MakeBuffers();
  } catch (...) {
    --livingPainters;
    throw;
  }
  ReferenceSlot = referenceSlot;
  if (ReferenceSlot != nullptr) *ReferenceSlot = this;
}

TGIFPainter::~TGIFPainter() {
  if (!cleanedUp_ && !HasThread()) CleanUp();
  // A painter with a thread of its own is cleaned up on the user-interface thread before it gets here;
  // should that have failed, its buffers go with the members.
  std::exception_ptr error = PendingError;
  // An error of another kind that left the frame loop, kept by the thread.
  if (!error && HasThread()) error = FatalException();
  if (error && HasThread()) HandPainterError(error);
  --livingPainters;
}

std::unique_ptr<TBitmap> TGIFPainter::NewBuffer() const {
  auto buffer = std::make_unique<TBitmap>();
  buffer->SetHeight(TargetRect.Height());
  buffer->SetWidth(TargetRect.Width());
  buffer->Canvas().CopyMode = SRCCOPY;
  return buffer;
}

void TGIFPainter::MakeBuffers() {
  // The disposal methods that occur: bit n for method n (0..7).
  std::bitset<8> disposals;
  if (Options.Contains(PaintClearFirst)) disposals.set(DisposalRestoreBackground);
  const TGIFImageList& frames = PlayedImage->Images();
  for (std::int32_t i = 0; i < frames.Count(); ++i) {
    if (const TGIFGraphicControlExtension* control = frames.Frame(i)->GraphicControlExtension()) {
      disposals.set(control->Disposal());
    }
  }
  const TRect area = Rect(0, 0, TargetRect.Width(), TargetRect.Height());
  if (disposals.test(DisposalRestoreBackground) && Options.Contains(PaintTransparent)) {
    SavedBackground = NewBuffer();
    SavedBackground->Canvas().CopyRect(area, *TargetCanvas, TargetRect);
  }
  if (disposals.test(DisposalRestoreBackground) || disposals.test(DisposalRestorePrevious)) {
    ComposeBuffer = NewBuffer();
    ComposeBuffer->Canvas().Brush.Style = TBrushStyle::bsSolid;
    ComposeBuffer->Canvas().Brush.Color = BackgroundColor;
    ComposeBuffer->Canvas().CopyRect(area, *TargetCanvas, TargetRect);
    ScratchBuffer = NewBuffer();
    ScratchBuffer->Canvas().Brush.Style = TBrushStyle::bsSolid;
    ScratchBuffer->Canvas().Brush.Color = BackgroundColor;
  }
}

void TGIFPainter::Start() {
  if (HasThread()) Resume();
}

void TGIFPainter::RequestStop() {
  Terminate();
  if (!HasThread()) return;
  if (WakeEvent) WakeEvent->SetEvent();
  SetPriority(tpNormal);
  // A painter that was never started runs only its end: its frame loop sees the stop at once.
  Resume();
}

void TGIFPainter::Execute() {
  if (!Terminated()) PlayFrames();
}

void TGIFPainter::DoTerminate() { TThread::DoTerminate(); }

void TGIFPainter::CallInUiThread(TPaintStep step) {
  if (Terminated()) return;
  if (HasThread()) {
    // The stop request may come while the call waits for its turn: it is tested again where it runs.
    Synchronize([this, step] {
      if (!Terminated()) (this->*step)();
    });
  } else {
    (this->*step)();
  }
}

void TGIFPainter::FireEvent(const TNotifyEvent& event) {
  if (!event) return;
  PendingEvent = &event;
  try {
    CallInUiThread(&TGIFPainter::FirePendingEvent);
  } catch (...) {
    PendingEvent = nullptr;
    throw;
  }
  PendingEvent = nullptr;
}

void TGIFPainter::FirePendingEvent() {
  if (PendingEvent != nullptr && *PendingEvent) (*PendingEvent)(this);
}

void TGIFPainter::CleanUp() {
  if (cleanedUp_) return;
  cleanedUp_ = true;
  if (PlayedImage != nullptr) {
    TGIFImage* image = PlayedImage;
    std::lock_guard<std::recursive_mutex> lock(image->paintersLock_);
    if (ReferenceSlot != nullptr && *ReferenceSlot == this) *ReferenceSlot = nullptr;
    std::erase(image->painters_, this);
    PlayedImage = nullptr;
    // Under the lock: a stop request reaches a painter only through the list or the reference slot,
    // which no longer lead here once the lock is released.
    WakeEvent.reset();
  }
  ComposeBuffer.reset();
  ScratchBuffer.reset();
  SavedBackground.reset();
  WakeEvent.reset();
}

// ---- The image's painters ----

TGIFPainter* TGIFImage::CreatePainter(TGIFPainter** slot, TCanvas* canvas, TGIFDrawOptions options,
                                      const TRect& rect) {
  if (GetEmpty() || rect.IsEmpty()) {
    if (slot != nullptr) *slot = nullptr;
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(paintersLock_);
  if (frames_.Count() == 1) {
    options.Exclude(PaintAsync);
    options.Exclude(PaintAnimate);
  }
  // Owned here until it runs: a painter with a thread frees itself from its first step on, one
  // without is destroyed below when its run ends.
  // Before the painter exists (it sets the slot, which may be drawPainter_).
  paintersMade_.store(true, std::memory_order_release);
  std::unique_ptr<TGIFPainter> painter(new TGIFPainter(slot, this, canvas, rect, options));
  painters_.push_back(painter.get());
  painter->OnPaintStart = OnPaintStart;
  painter->OnFramePaint = OnFramePaint;
  painter->OnFramePainted = OnFramePainted;
  painter->OnLoopDone = OnLoopDone;
  painter->OnPaintEnd = OnPaintEnd;
  if (!options.Contains(PaintAsync)) {
    // Plays the whole animation here. The painter's destruction cleans it up; the error that ended
    // its run leaves this call after that.
    painter->PlayFrames();
    std::exception_ptr error = std::exchange(painter->PendingError, nullptr);
    painter.reset();
    if (slot != nullptr) *slot = nullptr;
    if (error) std::rethrow_exception(error);
    return nullptr;
  }
  painter->SetPriority(static_cast<TThreadPriority>(PainterPriority));
  // From here on the painter belongs to its thread: Start lets it run, and a stop request lets a
  // painter that was never started run its end; either way it frees itself.
  return painter.release();
}

void TGIFImage::StopDrawing() {
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> lock(paintersLock_);
      if (drawPainter_ == nullptr) break;
      drawPainter_->RequestStop();
      if (!drawPainter_->HasThread()) break;
    }
    RunHandedOverCalls();
  }
  DropBitmap();
}

void TGIFImage::StopAllPainters() {
  if (!paintersMade_.load(std::memory_order_acquire)) {
    // No painter was ever listed: none to stop, and no draw painter to ask (DropBitmap).
    FreeBitmap();
    return;
  }
  try {
    for (;;) {
      {
        std::lock_guard<std::recursive_mutex> lock(paintersLock_);
        if (painters_.empty()) break;
        int withThread = 0;
        for (auto it = painters_.rbegin(); it != painters_.rend(); ++it) {
          (*it)->RequestStop();
          if ((*it)->HasThread()) ++withThread;
        }
        // Painters without a thread end by themselves when their run sees the request.
        if (withThread == 0) break;
      }
      RunHandedOverCalls();
    }
  } catch (...) {
    DropBitmap();
    throw;
  }
  DropBitmap();
}

void TGIFImage::DrawAnimation(TCanvas& canvas, const TRect& rect) {
  const bool direct = PaintOptions.Contains(PaintDirect);
  // The repaint of a running animation: one bitmap, not frames.
  if (bitmap_ && !direct) {
    TileOrStretch(canvas, rect, *bitmap_);
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(paintersLock_);
  // Already animating there.
  if (drawPainter_ != nullptr && drawPainter_->TargetCanvas == &canvas && drawPainter_->TargetRect == rect)
    return;
  StopDrawing();
  TCanvas* target = &canvas;
  TRect targetRect = rect;
  if (!direct) {
    // The image bitmap starts with what lies under the picture. (Its palette is the image's, which
    // painters of this image on other canvases may be making while they render.)
    std::lock_guard<std::mutex> rendering(renderLock_);
    target = &MakeBitmap()->Canvas();
    targetRect = target->ClipRect();
    target->CopyRect(targetRect, canvas, rect);
  }
  CreatePainter(&drawPainter_, target, PaintOptions, targetRect);
  if (drawPainter_ == nullptr) return;
  drawPainter_->Start();
  if (direct) return;
  // The first frame is shown at once: its painting step is handed to this thread.
  while (drawPainter_ != nullptr && !drawPainter_->StopRequested() && !drawPainter_->HasPainted) {
    RunHandedOverCalls();
  }
  if (TBitmap* bitmap = Bitmap()) TileOrStretch(canvas, rect, *bitmap);
}
