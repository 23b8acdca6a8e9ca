// TGIFPainter's frame loop: the waits between frames, the passes against the loop count of the loop
// extension, and the composition of each frame onto the target according to the disposal methods.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "gif/painter.h"
#include "platform/base/clock.h"
#include "platform/graphics/raster_ops.h"

namespace {

// Selects a palette into a device context as a foreground palette and realizes it; selects the one it
// replaced back when it goes, also on failure.
class SelectedPalette {
 public:
  SelectedPalette(HDC dc, HPALETTE palette) : dc_(dc) {
    previous_ = SelectPalette(dc_, palette, false);
    RealizePalette(dc_);
  }
  ~SelectedPalette() {
    if (previous_ != nullptr) SelectPalette(dc_, previous_, false);
  }
  SelectedPalette(const SelectedPalette&) = delete;
  SelectedPalette& operator=(const SelectedPalette&) = delete;

 private:
  HDC dc_;
  HPALETTE previous_;
};

std::int32_t ClampToInt32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::int32_t NextFrameDelay(const TGIFSubImage& frame, bool async) {
  std::int32_t delay = DefaultFrameDelay;
  if (const TGIFGraphicControlExtension* control = frame.GraphicControlExtension()) {
    if (control->Delay() > 0) {
      delay = std::max<std::int32_t>(control->Delay(), MinimumFrameDelay);
      if (!async) delay = std::min(delay, MaximumFrameDelay);
    }
  }
  return delay;
}

std::int32_t FrameWaitMilliseconds(std::int32_t delayUnits, std::int32_t elapsedMs, std::int32_t lastWaitMs,
                                   std::int32_t speed, bool async) {
  if (speed <= 0) return async ? -1 : MaximumFrameDelay * MsPerDelayUnit;
  // Half of the time by which the previous frame overran its own wait comes off this one (the division
  // truncates toward zero).
  const std::int64_t overrun = static_cast<std::int64_t>(elapsedMs) - lastWaitMs;
  const std::int64_t wanted = static_cast<std::int64_t>(delayUnits) * MsPerDelayUnit - overrun / 2;
  return MulDiv(ClampToInt32(wanted), 100, speed);
}

void TGIFPainter::PlayFrames() {
  try {
    PlayFramesUnguarded();
  } catch (const Exception&) {
    // The run ends here, without OnPaintEnd; the error is raised again when the painter is destroyed.
    RequestStop();
    PendingError = std::current_exception();
  }
}

void TGIFPainter::PlayFramesUnguarded() {
  const bool async = Options.Contains(PaintAsync);
  const bool animate = Options.Contains(PaintAnimate);
  const bool loop = Options.Contains(PaintLoop);
  const bool loopForever = Options.Contains(PaintLoopForever);

  if (Options.Contains(PaintCheckCanvas)) {
    // The canvas belongs to the user-interface thread: its device context is asked for there.
    CallInUiThread(&TGIFPainter::TakeTargetDC);
  }
  CurrentFrame = 0;
  FireEvent(OnPaintStart);
  HasPainted = false;
  std::int32_t passesLeft = 1;  // L; -1: without end
  std::int32_t passStart = 0;   // S
  bool loopSeen = false;
  std::int32_t delay = async ? 0 : 1;  // D: delay units until the wait converts it to milliseconds
  PreviousDisposal = DisposalKeep;
  std::uint32_t lastTime = timeGetTime();  // T
  std::int32_t lastWait = 0;               // G

  if (!Terminated()) {
    for (;;) {
      CurrentFrame = passStart;
      if (HasPainted) FireEvent(OnLoopDone);
      while (!Terminated() && CurrentFrame < PlayedImage->Images().Count()) {
        TGIFSubImage* frame = PlayedImage->Images().Frame(CurrentFrame);
        if (frame->Empty()) break;
        WaitForFrame(frame, delay, lastTime, lastWait);
        if (Terminated()) break;
        FireEvent(OnFramePaint);
        if (Terminated()) break;

        CurrentDisposal = DisposalKeep;
        const TGIFExtensionList& extensions = frame->Extensions();
        for (std::int32_t i = 0; i < extensions.Count(); ++i) {
          TGIFExtension* extension = extensions.Extension(i);
          if (const auto* loopExtension = dynamic_cast<const TGIFAppExtNSLoop*>(extension)) {
            if (loopSeen) continue;
            loopSeen = true;
            passesLeft = loopExtension->LoopCount;
            if ((passesLeft == 0 || loopForever) && async) passesLeft = -1;
            passStart = CurrentFrame;
          } else if (const auto* control = dynamic_cast<const TGIFGraphicControlExtension*>(extension)) {
            CurrentDisposal = control->Disposal();
          }
        }

        CallInUiThread(ComposeBuffer ? &TGIFPainter::PaintFrameBuffered : &TGIFPainter::PaintFrameDirect);
        PreviousDisposal = CurrentDisposal;
        if (Terminated()) break;

        delay = NextFrameDelay(*frame, async);

        const std::int32_t painted = CurrentFrame;
        FireEvent(OnFramePainted);
        if (Terminated()) break;
        // A handler that moved CurrentFrame decides where playing goes on.
        if (CurrentFrame == painted) ++CurrentFrame;
        if (!animate) break;
      }
      if (passesLeft > 0) --passesLeft;
      if (!(animate && loop)) break;
      if (!((passesLeft != 0 || loopForever) && !Terminated())) break;
    }
  }
  CurrentFrame = -1;
  FireEvent(OnPaintEnd);
}

void TGIFPainter::WaitForFrame(TGIFSubImage* frame, std::int32_t& delay, std::uint32_t& lastTime,
                               std::int32_t& lastWait) {
  const bool async = Options.Contains(PaintAsync);
  if (delay <= 0) {
    SwitchToThread();
    return;
  }
  const std::uint32_t now = timeGetTime();
  delay = FrameWaitMilliseconds(delay, static_cast<std::int32_t>(now - lastTime), lastWait, Speed, async);
  if (Speed > 0) lastWait = delay;
  lastTime = now;
  // The next frame is rendered here, within its wait, so that the painting step on the user-interface
  // thread only draws and copies bitmaps, and the frame appears when the wait says (a large frame
  // decoded again from its image data takes milliseconds; they come off the wait, not on top of it).
  {
    std::lock_guard<std::mutex> rendering(PlayedImage->renderLock_);
    frame->Bitmap();
  }
  if (delay > 0) delay = std::max<std::int32_t>(delay - static_cast<std::int32_t>(timeGetTime() - now), 0);

  if (async) {
    if (delay > 0 || Speed == 0) {
      const TWaitResult result =
          WakeEvent ? WakeEvent->WaitFor(delay == -1 ? INFINITE : static_cast<std::uint32_t>(delay))
                    : wrAbandoned;
      if (result != wrTimeout) {
        lastWait = 0;
        lastTime = timeGetTime();
      }
    }
    return;
  }

  // Without a thread of its own: sleep in short steps and dispatch the window messages between them.
  if (delay < 1) delay = 1;
  std::uint32_t t = timeGetTime();
  while (delay > 0 && !Terminated()) {
    Sleep(static_cast<std::uint32_t>(delay < 100 ? delay : 100));
    const std::uint32_t clock = timeGetTime();
    delay -= static_cast<std::int32_t>(clock - t);
    t = clock;
    // A quit request stays pending for the event loop and stops this painter.
    if (!Terminated() && !ProcessMessages()) RequestStop();
  }
}

void TGIFPainter::TakeTargetDC() { TargetDC = TargetCanvas->Handle(); }

void TGIFPainter::PaintFrameDirect() {
  std::lock_guard<std::mutex> rendering(PlayedImage->renderLock_);
  TGIFSubImage* frame = PlayedImage->Images().Frame(CurrentFrame);
  frame->PaintTo(*TargetCanvas, TargetRect, Options.Contains(PaintTransparent), Options.Contains(PaintTile));
  HasPainted = true;
}

bool TGIFPainter::TargetIsDisplay() const {
  // A device context that the canvas no longer holds has been deleted; a memory context (such as the
  // image bitmap's) is not a display.
  if (TargetDC == nullptr || !TargetCanvas->HandleAllocated()) return false;
  if (TargetCanvas->Handle() != TargetDC) return false;
  return GetObjectType(TargetDC) == OBJ_DC;
}

void TGIFPainter::PaintFrameBuffered() {
  if (Options.Contains(PaintCheckCanvas) && !TargetIsDisplay()) {
    RequestStop();
    return;
  }
  std::lock_guard<std::mutex> rendering(PlayedImage->renderLock_);
  TGIFSubImage* frame = PlayedImage->Images().Frame(CurrentFrame);
  const bool erase = Options.Contains(PaintClearFirst) && CurrentFrame == 0;
  const TRect bufferArea = Rect(0, 0, ComposeBuffer->GetWidth(), ComposeBuffer->GetHeight());

  TCanvas* canvas = nullptr;  // C
  TRect rect{};               // Rc
  bool show = false;
  bool scratch = false;
  switch (CurrentDisposal) {
    case DisposalUnspecified:
    case DisposalKeep:
    case DisposalRestoreBackground:
      canvas = &ComposeBuffer->Canvas();
      rect = bufferArea;
      show = true;
      break;
    case DisposalRestorePrevious:
      if (PreviousDisposal == DisposalUnspecified || PreviousDisposal == DisposalKeep) {
        // Straight onto the target: ComposeBuffer keeps the picture without this frame.
        canvas = TargetCanvas;
        rect = TargetRect;
      } else if (PreviousDisposal == DisposalRestoreBackground ||
                 PreviousDisposal == DisposalRestorePrevious) {
        scratch = true;
        canvas = &ScratchBuffer->Canvas();
        rect = bufferArea;
        show = true;
      }
      // After a reserved method the frame is not painted.
      break;
    default:
      // Reserved methods (4 to 7): the frame is not painted.
      break;
  }

  if (canvas != nullptr) {
    HPALETTE palette = frame->Palette();
    SelectedPalette selected(canvas->Handle(), palette != nullptr ? palette : GetStockVgaPalette());
    if (erase) RestoreBackground();
    if (scratch) ScratchBuffer->Canvas().CopyRect(bufferArea, ComposeBuffer->Canvas(), bufferArea);
    frame->PaintTo(*canvas, rect, Options.Contains(PaintTransparent), Options.Contains(PaintTile));
    if (show) {
      TargetCanvas->CopyMode = SRCCOPY;
      TargetCanvas->CopyRect(TargetRect, *canvas, rect);
    }
  }
  if (CurrentDisposal == DisposalRestoreBackground) RestoreBackground();
  HasPainted = true;
}

void TGIFPainter::RestoreBackground() {
  TGIFSubImage* frame = PlayedImage->Images().Frame(CurrentFrame);
  TCanvas& compose = ComposeBuffer->Canvas();
  // The frame was composed at the position it has in the buffer, whose area stands for the whole
  // logical screen: its background is restored there (also when TargetRect does not start at 0, 0).
  const TRect area = Rect(0, 0, ComposeBuffer->GetWidth(), ComposeBuffer->GetHeight());
  const std::int32_t screenWidth = PlayedImage->GetWidth();
  const std::int32_t screenHeight = PlayedImage->GetHeight();
  const bool tile = Options.Contains(PaintTile) && screenWidth > 0 && screenHeight > 0;
  const auto forEachTile = [&](auto&& restore) {
    for (std::int32_t x = area.left + frame->Left(); x < area.right; x += screenWidth) {
      for (std::int32_t y = area.top + frame->Top(); y < area.bottom; y += screenHeight) {
        restore(Rect(x, y, x + frame->Width(), y + frame->Height()));
      }
    }
  };
  if (Options.Contains(PaintTransparent) && SavedBackground) {
    TCanvas& saved = SavedBackground->Canvas();
    if (tile) {
      forEachTile([&](const TRect& r) { compose.CopyRect(r, saved, r); });
    } else {
      const TRect r = frame->MapToTarget(area);
      compose.CopyRect(r, saved, r);
    }
    return;
  }
  if (tile && frame->Width() != screenWidth && frame->Height() != screenHeight) {
    forEachTile([&](const TRect& r) { compose.FillRect(r); });
  } else {
    compose.FillRect(frame->MapToTarget(area));
  }
}
