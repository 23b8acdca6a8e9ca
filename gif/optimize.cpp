// Optimization of an image before it is written: color maps ordered by use, frames cropped to what they
// change and made transparent where they repeat the frame before, and extensions and frames that carry
// nothing removed.
#include "gif/optimize.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "color/codec_exception.h"
#include "gif/extensions.h"
#include "gif/frame_pixels.h"
#include "gif/gif_image.h"
#include "gif/gif_messages.h"
#include "gif/gif_tree.h"
#include "platform/base/limits.h"

namespace {

// Orders the entries L..R by usage, largest first. Entries of equal usage end in the order this
// partitioning gives them, which the callers rely on (an already ordered map is recognized by it).
void SortByUsage(TGIFColorMap::TUsage* table, std::int32_t L, std::int32_t R) {
  std::int32_t i;
  do {
    i = L;
    std::int32_t j = R;
    const std::int32_t pivot = table[(L + R) / 2].Usage;
    do {
      while (table[i].Usage > pivot) ++i;
      while (table[j].Usage < pivot) --j;
      if (i <= j) {
        std::swap(table[i], table[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (L < j) SortByUsage(table, L, j);
    L = i;
  } while (i < R);
}

void CountPixels(const TGIFSubImage& frame, TGIFColorMap::TUsageTable& table) {
  const std::uint8_t* pixels = frame.Data();
  if (!pixels) return;
  // Counted in a local table first: the usage table is 32-bit signed per entry, a frame has fewer
  // pixels than that (the decoder's memory gate).
  std::uint64_t counts[TGIFColorMap::MaxColors] = {};
  const std::size_t n = static_cast<std::size_t>(frame.DataSize());
  for (std::size_t i = 0; i < n; ++i) ++counts[pixels[i]];
  for (int v = 0; v < TGIFColorMap::MaxColors; ++v) {
    const std::uint64_t sum = static_cast<std::uint64_t>(table[v].Usage) + counts[v];
    table[v].Usage = sum > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(sum);
  }
}

// Every entry at 0 uses; entries at or beyond a map's count are not sorted, they only take the counts of
// stray pixel values.
void StartUsageTable(TGIFColorMap::TUsageTable& table) {
  for (std::int32_t i = 0; i < TGIFColorMap::MaxColors; ++i) table[i] = {0, i};
}

void RemapFrame(TGIFSubImage& frame, const TGIFColorMap::TRemapTable& remap) {
  if (std::uint8_t* pixels = frame.Data()) {
    const std::size_t n = static_cast<std::size_t>(frame.DataSize());
    for (std::size_t i = 0; i < n; ++i) pixels[i] = remap[pixels[i]];
  }
  if (frame.Transparent() && frame.GraphicControlExtension()) {
    TGIFGraphicControlExtension* gce = frame.GraphicControlExtension();
    gce->SetTransparentColorIndex(remap[gce->TransparentColorIndex()]);
  }
  frame.FreeBitmap();
  frame.FreeMask();
}

bool UsesGlobalMap(const TGIFSubImage& frame) { return frame.ColorMap().Count() == 0; }

// The frame's graphic control extension, made and added when it has none.
TGIFGraphicControlExtension& GraphicControlOf(TGIFSubImage& frame) {
  if (TGIFGraphicControlExtension* gce = frame.GraphicControlExtension()) return *gce;
  auto made = std::make_unique<TGIFGraphicControlExtension>(&frame);
  TGIFGraphicControlExtension& gce = *made;
  frame.Extensions().Add(std::move(made));
  return gce;
}

// The common part of two rectangles; false when they do not overlap.
bool IntersectRect(TRect& result, const TRect& a, const TRect& b) {
  result = TRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
  return result.left < result.right && result.top < result.bottom;
}

}  // namespace

// ---- Color maps ----

bool TGIFColorMap::OptimizeByUsage() {
  if (count_ <= 1) return false;
  sorted_ = true;
  TUsageTable table;
  UsageCount(table);
  SortByUsage(table, 0, count_ - 1);
  bool inOrder = true;
  for (std::int32_t k = 0; k < count_ && inOrder; ++k) inOrder = table[k].Index == k;
  if (inOrder) return true;
  // Indices at or beyond the count are no colors of the map: pixels that hold them keep them.
  TRemapTable remap;
  for (std::int32_t i = 0; i < MaxColors; ++i) remap[i] = static_cast<std::uint8_t>(i);
  for (std::int32_t k = 0; k < count_; ++k) remap[table[k].Index] = static_cast<std::uint8_t>(k);
  RemapPixels(remap);
  auto moved = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(capacity_) * 3);
  for (std::int32_t i = 0; i < count_; ++i)
    std::memcpy(moved.get() + static_cast<std::size_t>(remap[i]) * 3,
                entries_.get() + static_cast<std::size_t>(i) * 3, 3);
  entries_ = std::move(moved);
  for (std::int32_t k = 0; k < count_; ++k) {
    if (table[k].Usage == 0) {
      count_ = k;
      break;
    }
  }
  Changed();
  return true;
}

void TGIFGlobalColorMap::UsageCount(TUsageTable& table) {
  StartUsageTable(table);
  TGIFImage* image = header_ ? header_->Image() : nullptr;
  if (!image) return;
  for (std::int32_t i = 0; i < image->Images().Count(); ++i) {
    const TGIFSubImage* frame = image->Images().Frame(i);
    if (UsesGlobalMap(*frame)) CountPixels(*frame, table);
  }
}

void TGIFGlobalColorMap::RemapPixels(const TRemapTable& remap) {
  // The logical screen's background color index names a color of this map: it moves with the color.
  if (header_ && header_->BackgroundColorIndex() < Count())
    header_->SetBackgroundColorIndex(remap[header_->BackgroundColorIndex()]);
  TGIFImage* image = header_ ? header_->Image() : nullptr;
  if (!image) return;
  for (std::int32_t i = 0; i < image->Images().Count(); ++i) {
    TGIFSubImage* frame = image->Images().Frame(i);
    if (UsesGlobalMap(*frame)) RemapFrame(*frame, remap);
  }
}

bool TGIFGlobalColorMap::Optimize() {
  TGIFImage* image = header_ ? header_->Image() : nullptr;
  if (!image || image->Images().Count() == 0) return false;
  const std::uint8_t background = header_->BackgroundColorIndex();
  const bool namesColor = background < Count();
  std::uint8_t rgb[3] = {};
  if (namesColor) std::memcpy(rgb, Data().data() + static_cast<std::size_t>(background) * 3, 3);
  const bool result = OptimizeByUsage();
  if (namesColor && header_->BackgroundColorIndex() >= Count()) {
    // No pixel shows the background color, so the map was cut before it; viewers that paint the
    // background still use it: it stays, after the colors in use (which keeps the map in order of use).
    header_->SetBackgroundColorIndex(static_cast<std::uint8_t>(Add(RGB(rgb[0], rgb[1], rgb[2]))));
    SetSorted(true);
  }
  return result;
}

void TGIFLocalColorMap::UsageCount(TUsageTable& table) {
  StartUsageTable(table);
  if (frame_) CountPixels(*frame_, table);
}

void TGIFLocalColorMap::RemapPixels(const TRemapTable& remap) {
  if (frame_) RemapFrame(*frame_, remap);
}

// ---- Frames ----

void TGIFSubImage::CropFrame() {
  if (Empty() || !transparent_ || !graphicControl_) return;
  OwnPixels();
  const std::uint8_t t = graphicControl_->TransparentColorIndex();
  const std::int32_t w = Width(), h = Height();
  auto opaque = [&](std::int32_t x, std::int32_t y) {
    return pixels_[static_cast<std::size_t>(y) * w + x] != t;
  };
  auto columnOpaque = [&](std::int32_t x) {
    for (std::int32_t y = 0; y < h; ++y)
      if (opaque(x, y)) return true;
    return false;
  };
  std::int32_t left = 0;
  while (left < w && !columnOpaque(left)) ++left;
  if (left == w) {
    Clear();
    return;
  }
  std::int32_t right = w - 1;
  while (!columnOpaque(right)) --right;
  auto rowOpaque = [&](std::int32_t y) {
    for (std::int32_t x = left; x <= right; ++x)
      if (opaque(x, y)) return true;
    return false;
  };
  std::int32_t top = 0;
  while (!rowOpaque(top)) ++top;
  std::int32_t bottom = h - 1;
  while (!rowOpaque(bottom)) --bottom;
  const std::int32_t newWidth = right - left + 1, newHeight = bottom - top + 1;
  if (newWidth == w && newHeight == h) return;
  std::vector<std::uint8_t> cropped(static_cast<std::size_t>(newWidth) * newHeight);
  for (std::int32_t y = 0; y < newHeight; ++y)
    std::memcpy(cropped.data() + static_cast<std::size_t>(y) * newWidth,
                pixels_ + static_cast<std::size_t>(top + y) * w + left, static_cast<std::size_t>(newWidth));
  // The frame moves inside its old rectangle, so the logical screen stays as it is (the bounds setters
  // would enlarge it for a frame that reached beyond it when it was read).
  PixelBuffer heap = PreparePixels(static_cast<std::uint16_t>(newWidth),
                                   static_cast<std::uint16_t>(newHeight), false, OtherFramesPixels());
  FreePixels();  // drops the cached bitmap and mask too
  descriptor_.Left = static_cast<std::uint16_t>(descriptor_.Left + left);
  descriptor_.Top = static_cast<std::uint16_t>(descriptor_.Top + top);
  descriptor_.Width = static_cast<std::uint16_t>(newWidth);
  descriptor_.Height = static_cast<std::uint16_t>(newHeight);
  InstallPixels(std::move(heap), cropped.size(), false);
  std::memcpy(pixels_, cropped.data(), cropped.size());
}

namespace {

// The color an index shows in a map, or false when the index lies beyond the map's colors.
bool EntryOf(const TGIFColorMap& map, std::uint8_t index, const std::uint8_t*& entry) {
  if (index >= map.Count()) return false;
  entry = map.Data().data() + static_cast<std::size_t>(index) * 3;
  return true;
}

bool RestoresArea(const TGIFSubImage& frame) {
  const TGIFGraphicControlExtension* gce = frame.GraphicControlExtension();
  return gce && (gce->Disposal() == 2 || gce->Disposal() == 3);
}

bool UsesIndex(const TGIFSubImage& frame, std::uint8_t index) {
  const std::uint8_t* pixels = frame.Data();
  if (!pixels) return false;
  return std::memchr(pixels, index, static_cast<std::size_t>(frame.DataSize())) != nullptr;
}

// A frame whose transparent index of the shared map other frames can use: it is transparent, has no
// colors of its own and a graphic control extension.
bool TransparentInSharedMap(const TGIFSubImage& frame) {
  return frame.Transparent() && frame.ColorMap().Count() == 0 && frame.GraphicControlExtension() != nullptr;
}

// While OptimizeImage merges the frames from the last down to the second, the first frame in frame order
// whose transparent index frame `merging` could share, kept up to date instead of searched for in every
// merge (an animation of many frames would take time in the square of their number). Frames before the
// one being merged do not change while it is merged; the frames after it have been merged already.
struct SharedTransparencyScan {
  const TGIFImage* image = nullptr;
  const TGIFSubImage* merging = nullptr;  // the frame being merged, at index `index`
  std::int32_t index = 0;
  std::int32_t firstBefore = -1;              // the first such frame when the merging began, or -1
  const TGIFSubImage* firstMerged = nullptr;  // the first such frame among those merged already
};
thread_local SharedTransparencyScan* activeScan = nullptr;

// The first transparent frame of the shared map other than frame, in frame order, or nullptr.
const TGIFSubImage* FirstSharedTransparentFrame(const TGIFSubImage& frame) {
  const TGIFImage* image = frame.Image();
  if (const SharedTransparencyScan* scan = activeScan;
      scan && scan->image == image && scan->merging == &frame) {
    if (scan->firstBefore >= 0 && scan->firstBefore < scan->index)
      return image->Images().Frame(scan->firstBefore);
    return scan->firstMerged;
  }
  for (std::int32_t i = 0; i < image->Images().Count(); ++i) {
    const TGIFSubImage* other = image->Images().Frame(i);
    if (other != &frame && TransparentInSharedMap(*other)) return other;
  }
  return nullptr;
}

// A color index that can stand for "transparent" in frame, which has room for one more color.
std::uint8_t NewTransparentIndex(TGIFSubImage& frame) {
  if (frame.ColorMap().Count() > 0) return static_cast<std::uint8_t>(frame.ColorMap().Add(clBlack));
  TGIFImage* image = frame.Image();
  if (const TGIFSubImage* other = FirstSharedTransparentFrame(frame)) {
    // Another frame's transparent index of the shared map serves only when this frame shows no pixel in
    // that color: its own pixels of that index would turn transparent with the merged ones.
    const std::uint8_t index = other->GraphicControlExtension()->TransparentColorIndex();
    if (!UsesIndex(frame, index)) return index;
  }
  return static_cast<std::uint8_t>(image->GlobalColorMap().Add(clBlack));
}

// Frees the items of list whose flag is set, keeping the others in their order, in time linear in the
// length of the list: every item is taken out from the end (where that costs nothing), the flagged ones
// are freed while the list is empty, and the others go back.
void DeleteFlagged(TGIFList& list, const std::vector<bool>& drop) {
  const std::int32_t n = list.Count();
  std::vector<std::unique_ptr<TGIFItem>> items(static_cast<std::size_t>(n));
  for (std::int32_t i = n - 1; i >= 0; --i) items[static_cast<std::size_t>(i)] = list.Remove(list.Item(i));
  for (std::size_t i = 0; i < items.size(); ++i)
    if (drop[i]) items[i].reset();
  for (auto& item : items)
    if (item) list.Add(std::move(item));
}

}  // namespace

void TGIFSubImage::MergeFrame(TGIFSubImage* previous) {
  if (Empty() || !previous || previous->Empty() || !image_) return;
  OwnPixels();
  previous->OwnPixels();
  if (RestoresArea(*previous)) return;
  const TRect mine = BoundsRect(), theirs = previous->BoundsRect();
  TRect m;
  if (!IntersectRect(m, mine, theirs)) return;
  bool needIndex = false;
  std::uint8_t d = 0;
  if (transparent_ && graphicControl_) {
    d = graphicControl_->TransparentColorIndex();
  } else {
    const std::int32_t local = colorMap_.Count(), global = image_->GlobalColorMap().Count();
    const bool room = (local >= 1 && local <= 255) || (local == 0 && global >= 1 && global <= 255);
    if (!room) return;
    needIndex = true;
  }
  const bool previousTransparent = previous->Transparent() && previous->GraphicControlExtension();
  const std::uint8_t s =
      previousTransparent ? previous->GraphicControlExtension()->TransparentColorIndex() : 0;
  TGIFColorMap& myMap = ActiveColorMap();
  TGIFColorMap& theirMap = previous->ActiveColorMap();
  bool obtained = false;
  const std::int32_t myWidth = Width(), theirWidth = previous->Width();
  for (std::int32_t y = m.top; y < m.bottom; ++y) {
    std::uint8_t* row = pixels_ + static_cast<std::size_t>(y - Top()) * myWidth;
    const std::uint8_t* theirRow =
        previous->pixels_ + static_cast<std::size_t>(y - previous->Top()) * theirWidth;
    for (std::int32_t x = m.left; x < m.right; ++x) {
      std::uint8_t& p = row[x - Left()];
      const std::uint8_t q = theirRow[x - previous->Left()];
      if (!needIndex && p == d) continue;
      if (previousTransparent && q == s) continue;
      bool same = &myMap == &theirMap && p == q;
      if (!same) {
        // The entries are read anew for every pixel: getting the index may add an entry to a map.
        const std::uint8_t *a = nullptr, *b = nullptr;
        same = EntryOf(myMap, p, a) && EntryOf(theirMap, q, b) && std::memcmp(a, b, 3) == 0;
      }
      if (!same) continue;
      if (needIndex) {
        d = NewTransparentIndex(*this);
        needIndex = false;
        obtained = true;
      }
      p = d;
    }
  }
  if (obtained) {
    TGIFGraphicControlExtension& gce = GraphicControlOf(*this);
    gce.SetTransparent(true);
    gce.SetTransparentColorIndex(d);
  }
  FreeBitmap();
  FreeMask();
}

// ---- The image ----

void TGIFImage::KeepStrayPixelsWritable() {
  // Frames of the global map may hold values beyond its colors, which the writer accepts up to the
  // image's bits per pixel. Smaller local maps or fewer frames can lower those bits; the global map
  // then gets black entries up to the highest such value, so that the image stays writable.
  TGIFGlobalColorMap& global = GlobalColorMap();
  if (global.Count() == 0) return;
  std::int32_t highest = -1;
  for (std::int32_t i = 0; i < frames_.Count(); ++i) {
    const TGIFSubImage* frame = frames_.Frame(i);
    if (!UsesGlobalMap(*frame) || !frame->Data()) continue;
    const std::uint8_t* pixels = frame->Data();
    for (std::int32_t p = 0; p < frame->DataSize(); ++p) highest = std::max<std::int32_t>(highest, pixels[p]);
  }
  if (highest < (1 << BitsPerPixel())) return;
  while (global.Count() <= highest) global.Add(clBlack);
}

void TGIFImage::OptimizeImage(TGIFOptimizeOptions options, std::uint8_t reductionKind, std::int32_t,
                              std::uint8_t) {
  if (frames_.Count() == 0) return;
  // Optimizing makes every frame's pixels its own: frames decoded on demand would all stay in memory.
  if (frames_.PixelsExcept(nullptr) > kMaxOptimizedPixels)
    RaiseCodecError(FormatMessage(gifmsg::ImageTooLargeToOptimize, std::to_string(kMaxOptimizedPixels)));
  StopAllPainters();
  std::lock_guard<std::recursive_mutex> lock(paintersLock_);
  Progress(this, TProgressStage::psStarting, 0, false, TRect{}, gifmsg::Optimizing);
  const std::int32_t total = 6 * frames_.Count();
  std::int32_t done = 0;
  auto report = [&] {
    Progress(this, TProgressStage::psRunning, static_cast<std::uint8_t>(MulDiv(done, 100, total)), false,
             TRect{}, gifmsg::Optimizing);
  };
  try {
    // A frame without any color table (a damaged file: no local table and no global one) is written
    // at the image's largest depth, which its pixels may need; smaller local tables would make that
    // depth too small for them, and the image could not be saved.
    bool tableless = false;
    for (std::int32_t i = 0; i < frames_.Count() && !tableless; ++i)
      tableless = GlobalColorMap().Count() == 0 && frames_.Frame(i)->ColorMap().Count() == 0 &&
                  !frames_.Frame(i)->Empty();
    if (options.Contains(OptimizeColorMaps) && !tableless) {
      if (GlobalColorMap().Count() > 0) GlobalColorMap().Optimize();
      for (std::int32_t i = 0; i < frames_.Count(); ++i) {
        ++done;
        TGIFSubImage* frame = frames_.Frame(i);
        if (frame->ColorMap().Count() > 0) {
          frame->ColorMap().Optimize();
          report();
        }
      }
    }

    if (options.Contains(OptimizeCleanup)) {
      for (std::int32_t i = 0; i < frames_.Count(); ++i) {
        ++done;
        TGIFSubImage* frame = frames_.Frame(i);
        TGIFGraphicControlExtension* gce = frame->GraphicControlExtension();
        if (frame->Transparent() && gce && !UsesIndex(*frame, gce->TransparentColorIndex())) {
          gce->SetTransparent(false);
          frame->FreeBitmap();
          frame->FreeMask();
          report();
        }
      }
      for (std::int32_t i = 0; i + 1 < frames_.Count(); ++i) {
        ++done;
        TGIFSubImage* frame = frames_.Frame(i);
        TGIFSubImage* next = frames_.Frame(i + 1);
        if (!RestoresArea(*frame) || next->Transparent()) continue;
        TRect m;
        if (!IntersectRect(m, frame->BoundsRect(), next->BoundsRect())) continue;
        // Restoring the area is of no effect only when the next frame paints over all of it with opaque
        // pixels, and does not itself go back to what was shown before it.
        const TGIFGraphicControlExtension* nextGce = next->GraphicControlExtension();
        if (m == frame->BoundsRect() && !(nextGce && nextGce->Disposal() == 3))
          frame->GraphicControlExtension()->SetDisposal(0);
        report();
      }
    } else {
      done += 2 * frames_.Count();
    }

    if (options.Contains(OptimizeMerge)) {
      // shownBefore[i]: the frame that frame i + 1 is merged with, found by stepping back from frame i
      // over frames that restore what was there before them (never past the first). Merging changes
      // only the merged frame, so this is known for all frames beforehand.
      const std::int32_t n = frames_.Count();
      std::vector<std::int32_t> shownBefore(static_cast<std::size_t>(n), 0);
      SharedTransparencyScan scan;
      scan.image = this;
      for (std::int32_t p = 0; p < n; ++p) {
        const TGIFSubImage* frame = frames_.Frame(p);
        const TGIFGraphicControlExtension* gce = frame->GraphicControlExtension();
        shownBefore[static_cast<std::size_t>(p)] =
            p == 0 || !gce || gce->Disposal() != 3 ? p : shownBefore[static_cast<std::size_t>(p) - 1];
        if (scan.firstBefore < 0 && TransparentInSharedMap(*frame)) scan.firstBefore = p;
      }
      struct ScanScope {
        explicit ScanScope(SharedTransparencyScan* scan) { activeScan = scan; }
        ~ScanScope() { activeScan = nullptr; }
      } scope(&scan);
      for (std::int32_t i = n - 1; i >= 1; --i) {
        ++done;
        TGIFSubImage* frame = frames_.Frame(i);
        scan.merging = frame;
        scan.index = i;
        frame->MergeFrame(frames_.Frame(shownBefore[static_cast<std::size_t>(i) - 1]));
        if (TransparentInSharedMap(*frame)) scan.firstMerged = frame;
        report();
      }
    } else {
      done += frames_.Count();
    }

    if (options.Contains(OptimizeCrop)) {
      // Frames that become empty are taken out together afterwards: one by one from the middle of a long
      // list would move the frames after them each time.
      std::vector<bool> emptied(static_cast<std::size_t>(frames_.Count()), false);
      bool anyEmptied = false;
      for (std::int32_t i = frames_.Count() - 1; i >= 0; --i) {
        ++done;
        TGIFSubImage* frame = frames_.Frame(i);
        if (frame->Empty() || !frame->Transparent()) continue;
        // A frame that restores its rectangle to the background afterwards clears its transparent
        // borders too: cropping them off would leave what is under them on the screen.
        const TGIFGraphicControlExtension* own = frame->GraphicControlExtension();
        if (own && own->Disposal() == 2) continue;
        const std::uint16_t delay = own ? own->Delay() : 0;
        frame->CropFrame();
        if (frame->Empty()) {
          if (i > 0 && delay != 0) {
            // The frame before shows for the removed frame's time as well, so the animation keeps its
            // pace; it gets a graphic control extension for that when it has none.
            TGIFGraphicControlExtension& gce = GraphicControlOf(*frames_.Frame(i - 1));
            gce.SetDelay(static_cast<std::uint16_t>(gce.Delay() + delay));
          }
          emptied[static_cast<std::size_t>(i)] = true;
          anyEmptied = true;
        }
        report();
      }
      if (anyEmptied) DeleteFlagged(frames_, emptied);
    } else {
      done += frames_.Count();
    }

    done += frames_.Count();
    if (options.Contains(OptimizeCleanup)) {
      // Frames and extensions that go are flagged and taken out together (see the crop above); live is
      // the number of frames that stay as far as the walk has come.
      std::int32_t live = frames_.Count();
      std::vector<bool> freed(static_cast<std::size_t>(live), false);
      std::vector<bool> dropped;
      for (std::int32_t i = frames_.Count() - 1; i >= 0; --i) {
        TGIFSubImage* frame = frames_.Frame(i);
        TGIFExtensionList& extensions = frame->Extensions();
        dropped.assign(static_cast<std::size_t>(extensions.Count()), false);
        bool anyDropped = false;
        for (std::int32_t e = extensions.Count() - 1; e >= 0; --e) {
          const TGIFExtension* extension = extensions.Extension(e);
          bool drop = dynamic_cast<const TGIFCommentExtension*>(extension) != nullptr ||
                      dynamic_cast<const TGIFTextExtension*>(extension) != nullptr ||
                      dynamic_cast<const TGIFUnknownAppExtension*>(extension) != nullptr;
          if (dynamic_cast<const TGIFAppExtNSLoop*>(extension)) drop = i != 0 || live == 1;
          dropped[static_cast<std::size_t>(e)] = drop;
          anyDropped = anyDropped || drop;
        }
        if (anyDropped) DeleteFlagged(extensions, dropped);
        const bool single = live == 1;
        if (TGIFGraphicControlExtension* gce = frame->GraphicControlExtension()) {
          if ((gce->Delay() == 0 || single) && !gce->Transparent() && !gce->UserInput() &&
              (gce->Disposal() == 0 || gce->Disposal() == 1 || single)) {
            extensions.Delete(extensions.IndexOf(gce));
          }
        }
        if (frame->Empty() && extensions.Count() == 0) {
          freed[static_cast<std::size_t>(i)] = true;
          --live;
        }
      }
      if (live != frames_.Count()) DeleteFlagged(frames_, freed);
      report();
    } else if (options.Contains(OptimizeReduceColors) && reductionKind == ReducePalette) {
      RaiseCodecError(gifmsg::InvalidReductionMethod);
    }
    KeepStrayPixelsWritable();
  } catch (...) {
    FreeBitmap();
    Progress(this, TProgressStage::psEnding, 0, false, TRect{}, gifmsg::Optimizing);
    throw;
  }
  FreeBitmap();
  Changed(this);
  Progress(this, TProgressStage::psEnding, 100, false, TRect{}, gifmsg::Optimizing);
}
