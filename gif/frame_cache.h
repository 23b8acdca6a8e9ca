// The caches of an image's frames: buffers that can be made again from what the frame keeps (decoded
// pixels from the compressed image data, rendered bitmaps and masks from the pixels) are held within a
// budget of bytes and dropped least recently used first, so that an animation of many frames costs
// memory in the size of its largest frames rather than in their number.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

class TGIFSubImage;

// A frame's place in one cache: its neighbours in the order of use and the bytes it holds there.
struct TGIFCacheLink {
  TGIFSubImage* frame = nullptr;
  TGIFCacheLink* newer = nullptr;
  TGIFCacheLink* older = nullptr;
  std::size_t bytes = 0;
  // Written only with the cache's lock held; read without it by Remove, which then passes over a frame
  // that was never (or is no longer) in the cache without taking the lock: every frame that goes, and
  // most frames of a load, are such.
  std::atomic<bool> linked = false;
};

class TGIFFrameCache {
 public:
  // At least this many of the most recently used buffers are kept whatever their size: a frame is
  // composed from the one before it, and a painter renders one frame ahead of the one it shows.
  static constexpr std::size_t kMinKept = 3;
  // An image has two caches (decoded pixels and renderings): 32 MiB for the two together, so that an
  // animation played in the show costs its file's bytes plus about that, whatever its number of frames.
  static constexpr std::size_t kDefaultBudget = std::size_t{16} << 20;
  // ... unless together they hold more than this: then only the newest is kept, so that three frames
  // of a quarter of a GiB each never stay at once.
  static constexpr std::size_t kMaxHeldBytes = std::size_t{256} << 20;

  // drop frees the buffer of a frame whose link the cache has just taken out; it runs with the
  // cache's lock held and must not call back into the cache.
  using DropFunction = void (*)(TGIFSubImage& frame);
  explicit TGIFFrameCache(DropFunction drop) : drop_(drop) {}
  TGIFFrameCache(const TGIFFrameCache&) = delete;
  TGIFFrameCache& operator=(const TGIFFrameCache&) = delete;

  // The lock that guards the cache; callers that keep frame state in step with it take it around
  // both (it is taken last, after any other lock of the image, and never held while waiting).
  std::mutex& Mutex() { return mutex_; }
  // With the lock held: link, now holding bytes, becomes the most recently used; then the least
  // recently used others are dropped while the cache holds more than the budget and more than
  // kMinKept buffers.
  void UseLocked(TGIFCacheLink& link, std::size_t bytes);
  void RemoveLocked(TGIFCacheLink& link);
  void Remove(TGIFCacheLink& link) {
    if (!link.linked.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    RemoveLocked(link);
  }
  // A new budget (0: only kMinKept buffers), applied at once.
  void SetBudget(std::size_t bytes);
  std::size_t Budget() const;
  // The bytes and the buffers held now.
  std::size_t Bytes() const;
  std::size_t Count() const;

 private:
  void Unlink(TGIFCacheLink& link);
  void Trim();

  mutable std::mutex mutex_;
  DropFunction drop_;
  TGIFCacheLink* newest_ = nullptr;
  TGIFCacheLink* oldest_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t count_ = 0;
  std::size_t budget_ = kDefaultBudget;
};
