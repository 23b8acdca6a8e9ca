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
    : image_(image), frames_(frames), processors_(processors), window_(2 * processors) {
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
  entries_.push_back(Entry{Kind::Warning, sender, severity, message, nullptr, frames_.Count()});
}

void TGIFFrameDecoding::DeferProgress(TObject* sender, std::uint8_t percent) {
  entries_.push_back(Entry{Kind::Progress, sender, percent, {}, nullptr, frames_.Count()});
}

void TGIFFrameDecoding::Submit(TGIFSubImage& frame, std::shared_ptr<const TGIFImageData> data,
                               PixelBuffer pixels, bool zeroed) {
  auto job = std::make_unique<Job>();
  job->frame = &frame;
  job->data = std::move(data);
  job->pixels = std::move(pixels);
  job->zeroed = zeroed;
  entries_.push_back(Entry{Kind::Frame, &frame, 0, {}, job.get(), frames_.Count()});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    toRun_.push_back(job.get());
  }
  jobs_.push_back(std::move(job));
  // A still image is decoded on this thread when the load ends: threads are started for a second frame.
  if (workers_.empty() && jobs_.size() >= 2) StartWorkers();
  workAvailable_.notify_one();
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
  if (!job.started) {
    // Not begun by a worker: decoded here rather than waited for.
    toRun_.erase(std::find(toRun_.begin(), toRun_.end(), &job));
    job.started = true;
    lock.unlock();
    Decode(job);
    lock.lock();
    job.done = true;
    return;
  }
  jobDone_.wait(lock, [&job] { return job.done; });
}

void TGIFFrameDecoding::FrameAdded() {
  while (!entries_.empty()) {
    const Entry& front = entries_.front();
    if (front.kind == Kind::Frame) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!front.job->done && jobs_.size() < window_) break;
    }
    DeliverFront();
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
    // As on one thread: the load ends here with the frames added before this report.
    entries_.clear();
    DropFramesFrom(entry.framesBefore);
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
  Job& job = *entry.job;
  WaitFor(job);
  std::unique_ptr<Job> owned = std::move(jobs_.front());
  jobs_.pop_front();
  for (std::size_t i = 0; i < job.warnings.count; ++i)
    job.frame->ReportWarning(GIFWarningSeverity, job.warnings.texts[i]);
  if (job.error) std::rethrow_exception(job.error);
  job.frame->KeepImageData(std::move(job.data), std::move(job.pixels));
}

void TGIFFrameDecoding::DropFramesFrom(std::int32_t count) {
  while (frames_.Count() > count) frames_.Delete(frames_.Count() - 1);
}
