#include "app/picture_preloader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <utility>

#include "gif/gif_image.h"
#include "gif/gif_reader.h"
#include "platform/formats/jpeg_image.h"
#include "platform/graphics/dib_format.h"

namespace {
// A picture read ahead waits beside the one on screen, so what it holds decoded is kept small: a JPEG
// is decoded ahead only when its pixels fit in this (a larger one is decoded at its first draw, when its
// turn comes), and a GIF keeps only the few decoded frames its pixel cache always holds.
constexpr std::uint64_t kReadAheadDecodedBytes = std::uint64_t{64} << 20;

}  // namespace

std::uint64_t DeclaredDecodedBytes(const std::string& path) {
  // A BMP's file header (14 bytes) and the longest bitmap header it may have.
  std::uint8_t head[14 + 4096] = {};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  std::uint64_t width = 0, height = 0;
  if (got >= 10 && head[0] == 'G' && head[1] == 'I' && head[2] == 'F') {
    width = GetLE16(head + 6);
    height = GetLE16(head + 8);
  } else if (got >= 14 && head[0] == 'B' && head[1] == 'M') {
    DibHeader header;
    try {
      ReadDibHeader(std::span<const std::uint8_t>(head, got), 14, kDibFileHeaders, header);
    } catch (const std::exception&) {
      return 0;  // a damaged header: the read at its turn says what is wrong
    }
    width = static_cast<std::uint64_t>(std::llabs(header.width));
    height = static_cast<std::uint64_t>(std::llabs(header.height));
  }
  return 4 * width * height;
}

bool MayReadAhead(const std::string& path) { return DeclaredDecodedBytes(path) <= kReadAheadDecodedBytes; }

FileStamp StampOf(const std::string& path) {
  struct stat info {};
  FileStamp stamp;
  // A failed stat gives the default stamp, and two of those compare equal, so a file missing both
  // times counts as unchanged.
  if (::stat(path.c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::int64_t>(info.st_size);
  // Seconds are widened before multiplying: 5 s and 20 ns give 5000000020.
  stamp.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.changedNs = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  return stamp;
}

std::unique_ptr<TGraphic> ReadPictureFile(const std::string& path) {
  // The picture facility's rule: the class by the extension, an unknown one named as written.
  const std::string extension = TPicture::ExtractExtension(path);
  const TGraphicClass* graphicClass = TPicture::FindFileFormat(extension);
  if (graphicClass == nullptr) throw EInvalidGraphic(FormatMessage(msg::UnknownExtension, extension));
  std::unique_ptr<TGraphic> graphic = graphicClass->create();
  graphic->LoadFromFile(path);
  if (auto* gif = dynamic_cast<TGIFImage*>(graphic.get())) {
    TGIFFrameCache& cache = gif->PixelCache();
    const std::size_t budget = cache.Budget();
    cache.SetBudget(0);
    cache.SetBudget(budget);
    // Frames larger than the screen the header declares: the few kept decoded frames alone are too
    // many bytes to wait beside the picture on screen.
    if (cache.Bytes() > kReadAheadDecodedBytes) return nullptr;
  }
  const std::uint64_t decodedBytes = std::uint64_t{4} *
                                     static_cast<std::uint64_t>(std::max(0, graphic->GetWidth())) *
                                     static_cast<std::uint64_t>(std::max(0, graphic->GetHeight()));
  if (auto* jpeg = dynamic_cast<TJPEGImage*>(graphic.get()); jpeg && decodedBytes <= kReadAheadDecodedBytes) {
    try {
      jpeg->Bitmap();
    } catch (const std::exception&) {
      // Damaged pixel data: the picture keeps the failure and its first draw raises it, when it is shown.
    }
  }
  return graphic;
}

TPicturePreloader::TPicturePreloader() : worker_([this] { Run(); }) {}

TPicturePreloader::~TPicturePreloader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
  // What the worker read is freed here, on the thread that owns the preloader.
}

void TPicturePreloader::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || (job_ != 0 && !started_); });
    if (stop_) return;
    const std::uint64_t job = job_;
    const std::string path = path_;
    started_ = true;
    lock.unlock();

    Result result;
    result.job = job;
    result.stamp = StampOf(path);
    try {
      if (MayReadAhead(path)) result.picture.graphic = ReadPictureFile(path);
    } catch (...) {
      result.picture.error = std::current_exception();
    }

    lock.lock();
    results_.push_back(std::move(result));
    ended_.notify_all();
  }
}

std::vector<TPicturePreloader::Result> TPicturePreloader::TakeStaleLocked() {
  std::vector<Result> stale;
  for (auto it = results_.begin(); it != results_.end();) {
    if (it->job != job_) {
      stale.push_back(std::move(*it));
      it = results_.erase(it);
    } else {
      ++it;
    }
  }
  return stale;
}

void TPicturePreloader::Preload(const std::string& path) {
  std::vector<Result> stale;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps a finished read as well; a later change of the file is caught by the stamp in Take.
    if (job_ != 0 && path_ == path) return;
    job_ = nextJob_++;
    path_ = path;
    started_ = false;
    stale = TakeStaleLocked();
  }
  wake_.notify_all();
}

void TPicturePreloader::Discard() {
  std::vector<Result> stale;
  std::lock_guard<std::mutex> lock(mutex_);  // released before the stale results are freed
  // No job: every result becomes stale, and the worker finds nothing to start.
  job_ = 0;
  path_.clear();
  stale = TakeStaleLocked();
}

std::optional<PreloadedPicture> TPicturePreloader::Take(const std::string& path) {
  std::optional<Result> taken;
  std::vector<Result> stale;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (job_ == 0 || path_ != path) {
      lock.unlock();
      Discard();
      return std::nullopt;
    }
    const std::uint64_t job = job_;
    auto ready = [&] {
      for (const Result& r : results_) {
        if (r.job == job) return true;
      }
      return false;
    };
    ended_.wait(lock, ready);
    for (auto it = results_.begin(); it != results_.end(); ++it) {
      if (it->job == job) {
        taken = std::move(*it);
        results_.erase(it);
        break;
      }
    }
    job_ = 0;
    path_.clear();
    stale = TakeStaleLocked();
  }
  // Changed on disk since it was read (or while), or too large to be read ahead: read now.
  if (!taken || !(taken->stamp == StampOf(path))) return std::nullopt;
  if (!taken->picture.graphic && !taken->picture.error) return std::nullopt;
  return std::move(taken->picture);
}

std::string TPicturePreloader::PendingPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

bool TPicturePreloader::Ready() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (job_ == 0) return false;
  for (const Result& r : results_) {
    if (r.job == job_) return true;
  }
  return false;
}

void TPicturePreloader::WaitUntilReady() {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait(lock, [this] {
    // Without this test, waiting with no job would never end.
    if (job_ == 0) return true;
    for (const Result& r : results_) {
      if (r.job == job_) return true;
    }
    return false;
  });
}
