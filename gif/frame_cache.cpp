/*
 * Keeps buffers in a doubly linked list from newest to oldest use and drops them from the old end
 * when they exceed the budget. UseLocked and SetBudget both end in Trim, which does the dropping.
 */
#include "gif/frame_cache.h"

void TGIFFrameCache::Unlink(TGIFCacheLink& link) {
  if (link.newer)
    link.newer->older = link.older;
  else
    newest_ = link.older;
  if (link.older)
    link.older->newer = link.newer;
  else
    oldest_ = link.newer;
  link.newer = link.older = nullptr;
  link.linked.store(false, std::memory_order_release);
  bytes_ -= link.bytes;
  --count_;
}

void TGIFFrameCache::UseLocked(TGIFCacheLink& link, std::size_t bytes) {
  // Unlink must come before bytes is overwritten: it subtracts the old size, so a link used again
  // is not counted twice.
  if (link.linked) Unlink(link);
  link.bytes = bytes;
  link.older = newest_;
  link.newer = nullptr;
  if (newest_)
    newest_->newer = &link;
  else
    oldest_ = &link;
  newest_ = &link;
  link.linked.store(true, std::memory_order_relaxed);
  bytes_ += bytes;
  ++count_;
  Trim();
}

// With a budget of 16 MiB, four buffers of 6 MiB lose the oldest; the remaining three, 18 MiB,
// stay because of kMinKept.
void TGIFFrameCache::Trim() {
  // Past kMaxHeldBytes (frames of hundreds of megapixels) only the newest buffer stays.
  while (bytes_ > budget_ && (count_ > kMinKept || (bytes_ > kMaxHeldBytes && count_ > 1))) {
    TGIFCacheLink& victim = *oldest_;
    Unlink(victim);
    drop_(*victim.frame);
  }
}

void TGIFFrameCache::RemoveLocked(TGIFCacheLink& link) {
  if (link.linked) Unlink(link);
}

void TGIFFrameCache::SetBudget(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  budget_ = bytes;
  Trim();
}

std::size_t TGIFFrameCache::Budget() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return budget_;
}

std::size_t TGIFFrameCache::Bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

std::size_t TGIFFrameCache::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}
