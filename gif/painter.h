// TGIFPainter: plays an animated GIF. It steps through the frames of a TGIFImage with their delays,
// disposal methods and loop count and paints each frame onto a target canvas (the image bitmap, or with
// PaintDirect the host's own canvas).
//
// With PaintAsync (the default) the frame loop runs on a thread of the painter's own: it waits between
// frames and renders the next frame ahead, while every painting step and every event runs on the
// user-interface thread through TThread::Synchronize. Without PaintAsync the frame loop runs inside the
// image's draw call and keeps the application responsive by dispatching window messages (ProcessMessages)
// while it waits.
//
// Life of a painter: created (thread suspended) -> running (Start, or inside CreatePainter without
// PaintAsync) -> stopping (RequestStop) -> ended (the frame loop has returned) -> cleaned up (CleanUp:
// it leaves its image's painter list) -> destroyed. A painter with a thread of its own frees itself
// (free-on-terminate); the image only lists it.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "gif/extensions.h"
#include "gif/gif_image.h"
#include "platform/base/event.h"
#include "platform/base/thread.h"
#include "platform/graphics/bitmap.h"

// Delays are counted in the GIF unit of 1/100 second.
constexpr std::int32_t MsPerDelayUnit = 12;       // milliseconds waited per unit at a speed of 100 percent
constexpr std::int32_t DefaultFrameDelay = 10;    // a frame without a delay, or with a delay of 0
constexpr std::int32_t MinimumFrameDelay = 3;     // the least delay used for a delay of 1 or 2
constexpr std::int32_t MaximumFrameDelay = 1000;  // the largest delay of a painter without a thread

// The delay, in units, that follows a frame: DefaultFrameDelay without a graphic control extension or
// with a delay of 0; else its delay, at least MinimumFrameDelay and, without a thread of the painter's
// own (async false), at most MaximumFrameDelay.
std::int32_t NextFrameDelay(const TGIFSubImage& frame, bool async);
// The wait before a frame, in milliseconds, for a delay of delayUnits (> 0) after elapsedMs have passed
// since the previous frame, whose own wait was lastWaitMs: delayUnits x MsPerDelayUnit less half of the
// previous frame's overrun, scaled by 100 / speed. For speed <= 0: -1 (without limit) with async, else
// MaximumFrameDelay x MsPerDelayUnit.
std::int32_t FrameWaitMilliseconds(std::int32_t delayUnits, std::int32_t elapsedMs, std::int32_t lastWaitMs,
                                   std::int32_t speed, bool async);

class TGIFPainter : public TThread {
 public:
  // A painting step handed to the user-interface thread.
  using TPaintStep = void (TGIFPainter::*)();

  // referenceSlot: a variable that is to refer to this painter while it exists (the image's draw
  // painter), or nullptr. The painter is not listed by the image here; CreatePainter does that.
  TGIFPainter(TGIFPainter** referenceSlot, TGIFImage* image, TCanvas* canvas, const TRect& rect,
              TGIFDrawOptions options);
  // Runs CleanUp when it has not run. A pending error is handed to the painter error handler when the
  // painter had a thread of its own (CreatePainter raises it for one that has none).
  ~TGIFPainter() override;
  const char* ClassName() const { return "TGIFPainter"; }

  // With PaintAsync: lets the painter's thread run (it frees itself when it ends). Otherwise nothing.
  void Start();
  // Asks the painter to stop. With PaintAsync it also wakes the painter from its wait, sets its thread
  // to normal priority and lets a thread that was never started run its end.
  void RequestStop();
  // The frame loop (the thread body with PaintAsync).
  void PlayFrames();
  // Runs step on the user-interface thread and returns when it has run; nothing once a stop has been
  // requested (also when the request comes while the step waits for its turn).
  void CallInUiThread(TPaintStep step);
  // Raises event (when assigned) with this painter as the sender, through CallInUiThread.
  void FireEvent(const TNotifyEvent& event);
  // The painter's end: leaves the image's painter list and clears the reference slot, frees the buffers
  // and the wake event. Runs once; it is the end-of-thread notification with PaintAsync.
  void CleanUp();

  // The painting steps (run through CallInUiThread) and their part that restores the background.
  void PaintFrameDirect();
  void PaintFrameBuffered();
  void RestoreBackground();
  // PaintCheckCanvas: whether TargetDC is still the canvas's device context and a display context.
  bool TargetIsDisplay() const;

  bool StopRequested() const { return Terminated(); }
  bool HasThread() const { return Options.Contains(PaintAsync); }

  // ---- Fields. Those the frame loop changes are touched by the painter's thread and, through the
  // synchronized steps and events, by the user-interface thread: read them only from the events. ----
  TGIFImage* PlayedImage;          // not owned; nullptr once cleaned up or when the image has gone
  TCanvas* TargetCanvas;           // not owned
  TRect TargetRect;                // the part of TargetCanvas that stands for the logical screen
  TGIFDrawOptions Options;         // the image's PaintOptions when the painter was made
  std::int32_t Speed;              // the image's PlaybackSpeed when the painter was made, percent
  std::int32_t CurrentFrame = -1;  // the frame being played; -1 while not playing. Handlers of
                                   // OnFramePainted may change it to jump to another frame.
  std::uint8_t CurrentDisposal = DisposalKeep;   // 0..7
  std::uint8_t PreviousDisposal = DisposalKeep;  // 0..7
  std::unique_ptr<TBitmap> ComposeBuffer;        // the picture composed so far, or none
  std::unique_ptr<TBitmap> ScratchBuffer;        // working copy for frames that restore the previous picture
  std::unique_ptr<TBitmap> SavedBackground;      // what lay under TargetRect when the painter was made
  HDC TargetDC = nullptr;  // TargetCanvas's device context when the run started (PaintCheckCanvas only)
  std::atomic<bool> HasPainted{false};  // a frame has been painted in this run (draw waits for it)
  TGIFPainter** ReferenceSlot;
  std::unique_ptr<TEvent> WakeEvent;  // cuts a wait short; only with PaintAsync, PaintAnimate, >1 frame
  std::exception_ptr PendingError;    // the error that ended the run, raised again at destruction
  const TNotifyEvent* PendingEvent = nullptr;  // the event being raised
  TColor BackgroundColor = clBlack;            // RGB; also the brush color of the buffers

  TNotifyEvent OnPaintStart;
  TNotifyEvent OnFramePaint;
  TNotifyEvent OnFramePainted;
  TNotifyEvent OnLoopDone;
  TNotifyEvent OnPaintEnd;

  // Painter objects alive in the process (created and not yet destroyed), for leak checks.
  static std::int32_t LivingPainters();

 protected:
  void Execute() override;
  // Runs CleanUp on the user-interface thread once the frame loop has returned.
  void DoTerminate() override;

 private:
  void FirePendingEvent();
  void TakeTargetDC();
  // The wait before a frame; D, T and G as the frame loop names them.
  void WaitForFrame(TGIFSubImage* frame, std::int32_t& delay, std::uint32_t& lastTime,
                    std::int32_t& lastWait);
  void PlayFramesUnguarded();
  // The disposal methods of the image's frames decide which buffers the painter needs.
  void MakeBuffers();
  std::unique_ptr<TBitmap> NewBuffer() const;

  bool cleanedUp_ = false;  // touched on the user-interface thread only (or before the thread starts)
};

// An error that ended the run of a painter with a thread of its own, raised again when that painter is
// destroyed on its thread. It goes to this handler (called on the painter's thread) instead of leaving
// the thread, which would end the program. The application hands it to its default error display; tools
// and tests keep it. Without a handler the message is written to standard error.
using TPainterErrorHandler = std::function<void(std::exception_ptr error)>;
void SetPainterErrorHandler(TPainterErrorHandler handler);
