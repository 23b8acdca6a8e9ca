// The frames of a GIF decoded on several threads while the file is read: the blocks are read in file
// order on the loading thread, each frame's image data goes to a worker as soon as it has been read,
// and everything the load reports (warnings, progress, the frames' own decoding warnings and errors)
// is handed on in file order, exactly as a load on one thread would: the same warnings in the same
// order, the same frames, the same error.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gif/frame_pixels.h"

class TObject;
class TGIFImage;
class TGIFImageList;
class TGIFSubImage;

class TGIFFrameDecoding {
 public:
  // The processors the loading thread may run on; a load decodes on several threads only with more
  // than one.
  static std::size_t UsableProcessors();

  // Takes over the image's reports until Finish or the destructor.
  TGIFFrameDecoding(TGIFImage& image, TGIFImageList& frames, std::size_t processors);
  ~TGIFFrameDecoding();
  TGIFFrameDecoding(const TGIFFrameDecoding&) = delete;
  TGIFFrameDecoding& operator=(const TGIFFrameDecoding&) = delete;

  // While the load reads: reports are kept to be handed on in order.
  bool Defers() const { return deferring_; }
  void DeferWarning(TObject* sender, std::uint8_t severity, const std::string& message);
  void DeferProgress(TObject* sender, std::uint8_t percent);
  // The frame, not yet in the list, will be decoded from data into pixels (see DecodeImageData), which
  // go to the image's pixel cache when cached is set.
  void Submit(TGIFSubImage& frame, std::shared_ptr<const TGIFImageData> data, PixelBuffer pixels, bool zeroed,
              bool cached);
  // A buffer for count pixels (not zeroed): one of a frame handed on before whose pixels were not kept,
  // when it has that size. A load that frees and allocates a buffer per frame would have the allocator
  // give its pages back and map them anew, frame after frame.
  PixelBuffer TakeBuffer(std::size_t count);
  // The frame has been read: it joins the list when its turn comes (its decoding done, as on one thread,
  // where it is added once decoded). What is ready is handed on, and the loading thread waits when too
  // many frames are being decoded (their buffers are what the load holds).
  void FrameRead(std::unique_ptr<TGIFSubImage> frame);
  // Frames read so far: those in the list and those still to join it.
  std::int32_t FramesRead() const { return framesRead_; }
  // Hands on everything that is left, waiting for the frames' decoding. An error of a frame (or of a
  // handler) leaves the list with the frames a load on one thread would have kept (the others are
  // freed), and passes on.
  void Finish();

 private:
  struct Job {
    TGIFSubImage* frame = nullptr;
    std::shared_ptr<const TGIFImageData> data;
    PixelBuffer pixels;
    bool zeroed = false;
    bool cached = false;
    LzwWarnings warnings;
    std::exception_ptr error;
    bool started = false;  // guarded by mutex_
    bool done = false;     // guarded by mutex_
  };
  enum class Kind : std::uint8_t { Warning, Progress, Frame };
  struct Entry {
    Kind kind;
    TObject* sender = nullptr;
    std::uint8_t severity = 0;  // or the percent of a progress report
    std::string message;
    std::unique_ptr<TGIFSubImage> frame;  // of a Frame entry
    std::unique_ptr<Job> job;             // of a Frame entry whose decoding was handed to the workers
  };

  static void Decode(Job& job);
  void WorkerLoop();
  void StartWorkers();
  void WaitFor(Job& job);
  // Hands on the first entry; on an error what was not handed on is dropped and the error passes on.
  void DeliverFront();
  void Deliver(Entry& entry);
  void Drop(std::deque<Entry>& entries);

  struct SpareBuffer {
    PixelBuffer pixels;
    std::size_t count = 0;
  };

  TGIFImage& image_;
  TGIFImageList& frames_;
  std::vector<SpareBuffer> spares_;  // at most window_
  const std::size_t processors_;
  bool deferring_ = true;
  std::deque<Entry> entries_;
  std::unique_ptr<Job> submitted_;  // the job of the frame being read, until FrameRead
  std::size_t jobsInFlight_ = 0;    // jobs not yet handed on
  std::size_t jobsMade_ = 0;
  std::int32_t framesRead_ = 0;
  std::size_t window_;  // jobs in flight before the loading thread waits
  // ... or pixels in flight: frames of hundreds of megapixels are decoded about one at a time, so
  // that a load holds a few of their buffers, not one per processor.
  static constexpr std::size_t kMaxBytesInFlight = std::size_t{256} << 20;
  std::size_t bytesInFlight_ = 0;

  std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable jobDone_;
  std::deque<Job*> toRun_;  // guarded by mutex_
  bool stopping_ = false;   // guarded by mutex_
  std::vector<std::thread> workers_;
};
