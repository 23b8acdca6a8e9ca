#include "gif/frame_decoding.h"

#include <sched.h>

#include <algorithm>

#include "gif/gif_image.h"
#include "gif/gif_messages.h"

std::size_t TGIFFrameDecoding::UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
}

TGIFFrameDecoding::TGIFFrameDecoding(TGIFImage& image, TGIFImageList& frames, std::size_t processors)
    : image_(image),
      frames_(frames),
      processors_(processors),
      framesRead_(frames.Count()),
      window_(2 * processors) {
  image_.decoding_ = this;
}

TGIFFrameDecoding::~TGIFFrameDecoding() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    toRun_.clear();  // what no worker has started is not needed any more
  }
  workAvailable_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  image_.decoding_ = nullptr;
}

void TGIFFrameDecoding::DeferWarning(TObject* sender, std::uint8_t severity, const std::string& message) {
  entries_.push_back(Entry{Kind::Warning, sender, severity, message, nullptr, nullptr});
}

void TGIFFrameDecoding::DeferProgress(TObject* sender, std::uint8_t percent) {
  entries_.push_back(Entry{Kind::Progress, sender, percent, {}, nullptr, nullptr});
}

void TGIFFrameDecoding::Submit(TGIFSubImage& frame, std::shared_ptr<const TGIFImageData> data,
                               PixelBuffer pixels, bool zeroed, bool cached) {
  auto job = std::make_unique<Job>();
  job->frame = &frame;
  job->data = std::move(data);
  job->pixels = std::move(pixels);
  job->zeroed = zeroed;
  job->cached = cached;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    toRun_.push_back(job.get());
  }
  bytesInFlight_ += job->data->PixelCount();
  submitted_ = std::move(job);
  ++jobsInFlight_;
  // A still image is decoded on this thread when the load ends: threads are started for a second frame.
  if (workers_.empty() && ++jobsMade_ >= 2) StartWorkers();
  workAvailable_.notify_one();
}

void TGIFFrameDecoding::FrameRead(std::unique_ptr<TGIFSubImage> frame) {
  ++framesRead_;
  entries_.push_back(Entry{Kind::Frame, nullptr, 0, {}, std::move(frame), std::move(submitted_)});
  while (!entries_.empty()) {
    const Entry& front = entries_.front();
    if (front.kind == Kind::Frame && front.job) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!front.job->done && jobsInFlight_ < window_ && bytesInFlight_ < kMaxBytesInFlight) break;
    }
    DeliverFront();
  }
}

PixelBuffer TGIFFrameDecoding::TakeBuffer(std::size_t count) {
  while (!spares_.empty()) {
    SpareBuffer spare = std::move(spares_.back());
    spares_.pop_back();
    if (spare.count == count) return std::move(spare.pixels);
  }
  return AllocateCheckedPixels(count, false);
}

void TGIFFrameDecoding::StartWorkers() {
  // The loading thread reads the blocks and decodes too while it waits.
  for (std::size_t i = 1; i < processors_; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

void TGIFFrameDecoding::Decode(Job& job) {
  try {
    DecodeImageData(*job.data, job.pixels.get(), job.zeroed, job.warnings);
  } catch (...) {
    job.error = std::current_exception();
  }
}

void TGIFFrameDecoding::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    workAvailable_.wait(lock, [this] { return stopping_ || !toRun_.empty(); });
    if (toRun_.empty()) return;  // stopping
    Job* job = toRun_.front();
    toRun_.pop_front();
    job->started = true;
    lock.unlock();
    Decode(*job);
    lock.lock();
    job->done = true;
    jobDone_.notify_all();
  }
}

void TGIFFrameDecoding::WaitFor(Job& job) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!job.done) {
    // This thread decodes rather than waits: the frame itself when no worker has begun it, else the
    // next frame no worker has begun, while a worker (on a busy machine perhaps not even running)
    // finishes this one.
    Job* next = nullptr;
    if (!job.started) {
      next = &job;
      toRun_.erase(std::find(toRun_.begin(), toRun_.end(), &job));
    } else if (!toRun_.empty()) {
      next = toRun_.front();
      toRun_.pop_front();
    }
    if (next == nullptr) {
      jobDone_.wait(lock, [&job] { return job.done; });
      return;
    }
    next->started = true;
    lock.unlock();
    Decode(*next);
    lock.lock();
    next->done = true;
  }
}

void TGIFFrameDecoding::Finish() {
  while (!entries_.empty()) DeliverFront();
}

void TGIFFrameDecoding::DeliverFront() {
  Entry entry = std::move(entries_.front());
  entries_.pop_front();
  deferring_ = false;
  try {
    Deliver(entry);
  } catch (...) {
    // As on one thread: the load ends here, with the frames handed on before; the frames read after
    // are freed with their entries (their jobs first, which workers may still be decoding).
    Drop(entries_);
    throw;
  }
  deferring_ = true;
}

void TGIFFrameDecoding::Deliver(Entry& entry) {
  switch (entry.kind) {
    case Kind::Warning: image_.ReportWarning(entry.sender, entry.severity, entry.message); return;
    case Kind::Progress:
      image_.Progress(entry.sender, TProgressStage::psRunning, entry.severity, false, TRect{},
                      gifmsg::Loading);
      return;
    case Kind::Frame: break;
  }
  if (Job* job = entry.job.get()) {
    WaitFor(*job);
    --jobsInFlight_;
    bytesInFlight_ -= job->data->PixelCount();
    for (std::size_t i = 0; i < job->warnings.count; ++i)
      entry.frame->ReportWarning(GIFWarningSeverity, job->warnings.texts[i]);
    if (job->error) std::rethrow_exception(job->error);
    if (job->cached) {
      entry.frame->KeepImageData(std::move(job->data), std::move(job->pixels));
    } else if (!job->zeroed && spares_.size() < window_ && job->data->PixelCount() < kMaxBytesInFlight) {
      spares_.push_back(SpareBuffer{std::move(job->pixels), job->data->PixelCount()});
    }
  }
  frames_.Add(std::move(entry.frame));
}

void TGIFFrameDecoding::Drop(std::deque<Entry>& entries) {
  // A job that a worker has begun is waited for before it goes.
  for (Entry& entry : entries)
    if (entry.job) {
      std::unique_lock<std::mutex> lock(mutex_);
      auto queued = std::find(toRun_.begin(), toRun_.end(), entry.job.get());
      if (queued != toRun_.end()) {
        toRun_.erase(queued);
      } else {
        jobDone_.wait(lock, [&entry] { return entry.job->done; });
      }
    }
  entries.clear();
}
