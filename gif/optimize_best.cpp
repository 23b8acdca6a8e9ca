// The smallest GIF that shows what a GIF file shows (optimize_best.h).
//
// The pictures are compared as a viewer composes them on the logical screen: each pixel is either the
// background (what shows before the first frame, and where a frame restores the background) or a color.
// A frame draws its pixels that are not transparent, then is disposed of: kept, its rectangle restored
// to the background, or the picture from before it restored.
#include "gif/optimize_best.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include "color/color_reduction.h"
#include "gif/extensions.h"
#include "gif/gif_image.h"
#include "gif/gif_tree.h"
#include "gif/lzw_encoder.h"
#include "platform/base/limits.h"
#include "platform/base/stream.h"

namespace {

// A composed pixel: 0 for the background, else 0xFF000000 | red | green << 8 | blue << 16.
using Pixel = std::uint32_t;
constexpr Pixel kBackground = 0;

Pixel ColorPixel(const std::uint8_t* rgb) {
  return 0xFF000000u | rgb[0] | (static_cast<Pixel>(rgb[1]) << 8) | (static_cast<Pixel>(rgb[2]) << 16);
}

// What a frame's graphic control extension says about its showing, as the painter reads it.
struct Timing {
  bool hasControl = false;
  std::uint16_t delay = 0;
  bool userInput = false;
};

// Whether a frame's graphic control extension, where it says nothing but its delay, may be left out:
// the painter and browsers read a delay of 0 without one, ImageMagick the delay of the last one written
// before (carried).
bool Droppable(const Timing& t, std::uint16_t carried) {
  return t.delay == 0 && !t.userInput && carried == 0;
}

const TGIFAppExtNSLoop* LoopOf(const TGIFSubImage& frame) {
  for (std::int32_t e = 0; e < frame.Extensions().Count(); ++e)
    if (const auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(frame.Extensions().Extension(e)))
      return loop;
  return nullptr;
}

// The colors a frame's pixels are painted in: its own table, else the global one, else (as the painter
// takes the image's palette from the first frame then) the first frame's; empty when there are none.
const TGIFColorMap& ColorsOf(TGIFImage& image, TGIFSubImage& frame) {
  const TGIFColorMap& active = frame.ActiveColorMap();
  if (active.Count() > 0 || image.Images().Count() == 0) return active;
  return image.Images().Frame(0)->ActiveColorMap();
}

// Composes the frames of an image one after the other. Images it cannot follow exactly (a frame without
// pixels, which ends playing; a reserved disposal; a pixel beyond its colors) are not supported, and
// are then left as they are.
class Composer {
 public:
  explicit Composer(TGIFImage& image)
      : image_(image), width_(image.Header().Width()), height_(image.Header().Height()) {
    // Playing ends at a frame without pixels: extensions after the last image (a closing comment) are
    // such a frame. Frames with pixels after one would be shown by other viewers only.
    const std::int32_t n = image.Images().Count();
    count_ = 0;
    while (count_ < n && !image.Images().Frame(count_)->Empty()) ++count_;
    supported_ = width_ > 0 && height_ > 0 && count_ > 0;
    for (std::int32_t i = count_; supported_ && i < n; ++i)
      if (!image.Images().Frame(i)->Empty()) supported_ = false;
    for (std::int32_t i = 0; supported_ && i < count_; ++i) {
      TGIFSubImage& frame = *image.Images().Frame(i);
      const TGIFGraphicControlExtension* gce = frame.GraphicControlExtension();
      if ((gce && gce->Disposal() > 3) || ColorsOf(image, frame).Count() == 0) supported_ = false;
    }
    canvas_.assign(static_cast<std::size_t>(width_) * height_, kBackground);
  }

  bool Supported() const { return supported_; }
  // The frames that are shown.
  std::int32_t Count() const { return count_; }
  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  const std::vector<Pixel>& Canvas() const { return canvas_; }

  // The picture the next frame is drawn onto: the last one after its disposal.
  const std::vector<Pixel>& Underneath() {
    DisposePrevious();
    return canvas_;
  }

  // Draws the next frame after disposing of the one before; false (and not supported) when a pixel lies
  // beyond the frame's colors.
  bool Next() {
    DisposePrevious();
    TGIFSubImage& frame = *image_.Images().Frame(next_++);
    const TGIFGraphicControlExtension* gce = frame.GraphicControlExtension();
    disposal_ = gce ? gce->Disposal() : 0;
    if (disposal_ == 3) saved_ = canvas_;
    const bool transparent = frame.Transparent() && gce;
    const std::int32_t t = transparent ? gce->TransparentColorIndex() : -1;
    const TGIFColorMap& map = ColorsOf(image_, frame);
    const std::uint8_t* colors = map.Data().data();
    const std::int32_t count = map.Count();
    const std::uint8_t* pixels = frame.Data();
    // The part of the frame on the screen (empty for a frame wholly beside it: x0_ == x1_).
    x0_ = std::min<std::int32_t>(width_, frame.Left());
    y0_ = std::min<std::int32_t>(height_, frame.Top());
    x1_ = std::min<std::int32_t>(width_, frame.Left() + frame.Width());
    y1_ = std::min<std::int32_t>(height_, frame.Top() + frame.Height());
    for (std::int32_t y = y0_; y < y1_; ++y) {
      const std::uint8_t* row = pixels + static_cast<std::size_t>(y - frame.Top()) * frame.Width();
      Pixel* out = canvas_.data() + static_cast<std::size_t>(y) * width_;
      for (std::int32_t x = x0_; x < x1_; ++x) {
        const std::int32_t v = row[x - frame.Left()];
        if (v == t) continue;
        if (v >= count) {
          supported_ = false;
          return false;
        }
        out[x] = ColorPixel(colors + v * 3);
      }
    }
    return true;
  }

 private:
  void DisposePrevious() {
    if (disposal_ == 2) {
      for (std::int32_t y = y0_; y < y1_; ++y)
        std::fill(canvas_.begin() + static_cast<std::ptrdiff_t>(y) * width_ + x0_,
                  canvas_.begin() + static_cast<std::ptrdiff_t>(y) * width_ + x1_, kBackground);
    } else if (disposal_ == 3) {
      canvas_.swap(saved_);
    }
    disposal_ = 0;
  }

  TGIFImage& image_;
  std::int32_t width_, height_;
  bool supported_ = false;
  std::int32_t count_ = 0;
  std::vector<Pixel> canvas_, saved_;
  std::int32_t next_ = 0;
  std::uint8_t disposal_ = 0;
  std::int32_t x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;  // the last frame's rectangle on the screen
};

Timing TimingOf(const TGIFSubImage& frame) {
  Timing t;
  if (const TGIFGraphicControlExtension* gce = frame.GraphicControlExtension()) {
    t.hasControl = true;
    t.delay = gce->Delay();
    t.userInput = gce->UserInput();
  }
  return t;
}

// The loop the painter plays: the count of the first loop extension of a shown frame, and that frame,
// where passes after the first start.
struct Loop {
  std::int32_t count = -1;  // -1: no loop extension
  std::int32_t frame = -1;
  bool operator==(const Loop&) const = default;
};

Loop LoopOfImage(TGIFImage& image, std::int32_t shown) {
  for (std::int32_t i = 0; i < shown; ++i)
    if (const TGIFAppExtNSLoop* loop = LoopOf(*image.Images().Frame(i))) return Loop{loop->LoopCount, i};
  return Loop{};
}

// Whether a picture shows the background somewhere.
bool ShowsBackground(const std::vector<Pixel>& canvas) {
  return std::find(canvas.begin(), canvas.end(), kBackground) != canvas.end();
}

// The color the background index names, or 0 when it names none.
Pixel BackgroundColorOf(const TGIFImage& image) {
  const TGIFHeader& header = image.Header();
  const TGIFGlobalColorMap& map = header.ColorMap();
  if (header.BackgroundColorIndex() >= map.Count()) return 0;
  return ColorPixel(map.Data().data() + header.BackgroundColorIndex() * 3);
}

// One picture as it stays on the screen: the composed picture of a run of frames that leave it as it is
// and say nothing but how long they wait, with their delays added up.
struct Show {
  std::vector<Pixel> canvas;
  Timing timing;
  std::int32_t first = 0, last = 0;  // the frames of the run
  std::uint16_t lastDelay = 0;       // the last frame's own
};

// The shows of an image one after the other. A frame joins the show before it when the picture stays
// the same and both wait a time of their own: each with a graphic control extension, no wait for user
// input, a delay of at least 2 (browsers wait 10 for a delay of 0 or 1, so that the sum would not hold
// for them), together at most 65535; where the picture shows the background, both transparent or both
// not (ImageMagick paints it in the background color where a frame is not). The frame that carries the
// loop extension, where later passes start, begins a show of its own.
class Timeline {
 public:
  explicit Timeline(TGIFImage& image) : image_(image), composer_(image) {
    loop_ = LoopOfImage(image, composer_.Count());
  }

  bool Supported() const { return composer_.Supported() && !failed_; }
  // The frames that are shown.
  std::int32_t Frames() const { return composer_.Count(); }
  const Loop& LoopPlayed() const { return loop_; }

  // The next show; false after the last, and (no longer supported) when a frame cannot be composed.
  bool Next(Show& show) {
    if (!pending_) {
      if (failed_ || frame_ >= composer_.Count()) return false;
      if (!composer_.Next()) return Fail();
    }
    show.canvas = composer_.Canvas();
    show.first = show.last = frame_;
    show.timing = TimingOf(Frame(frame_));
    show.lastDelay = show.timing.delay;
    pending_ = false;
    while (++frame_ < composer_.Count()) {
      if (!composer_.Next()) return Fail();
      if (!Joins(show)) {
        pending_ = true;
        break;
      }
      show.lastDelay = TimingOf(Frame(frame_)).delay;
      show.timing.delay = static_cast<std::uint16_t>(show.timing.delay + show.lastDelay);
      show.last = frame_;
    }
    return true;
  }

 private:
  TGIFSubImage& Frame(std::int32_t i) { return *image_.Images().Frame(i); }
  bool Fail() {
    failed_ = true;
    return false;
  }
  // Whether the frame just composed joins show.
  bool Joins(const Show& show) {
    const Timing t = TimingOf(Frame(frame_));
    auto waits = [](const Timing& w) { return w.hasControl && !w.userInput && w.delay >= 2; };
    return waits(show.timing) && waits(t) && show.timing.delay + t.delay <= 0xFFFF && frame_ != loop_.frame &&
           composer_.Canvas() == show.canvas &&
           (Frame(show.first).Transparent() == Frame(frame_).Transparent() || !ShowsBackground(show.canvas));
  }

  TGIFImage& image_;
  Composer composer_;
  Loop loop_;
  std::int32_t frame_ = 0;  // the frame the composer drew last (when pending) or draws next
  bool pending_ = false;    // the composer holds frame_, the first of the next show
  bool failed_ = false;
};

// Whether b shows what a shows: the same screen, pictures, how long each stays and loop count. Where a
// picture shows the background, some viewers paint it in the background color, see-through when the
// frame is transparent (ImageMagick): there the background color and the frame's transparency must be
// the same too.
bool ShowsTheSame(TGIFImage& a, TGIFImage& b) {
  // Screens of other sizes are told apart before anything is composed: b, a candidate read back, may
  // declare a screen far larger than a's (the standard optimization widens it to frames beside it).
  if (a.Header().Width() != b.Header().Width() || a.Header().Height() != b.Header().Height()) return false;
  Timeline ta(a), tb(b);
  if (!ta.Supported() || !tb.Supported()) return false;
  // A still picture shows for no time and loops over nothing.
  const bool still = ta.Frames() == 1;
  if (still && tb.Frames() != 1) return false;
  if (!still && ta.LoopPlayed().count != tb.LoopPlayed().count) return false;
  // A frame without a graphic control extension waits 0 for the painter, and for ImageMagick as long as
  // the last frame before it that has one: one may be added or left out only where both read the same.
  std::uint16_t carriedA = 0, carriedB = 0;  // what ImageMagick reads as the delay of a frame without one
  Show sa, sb;
  for (;;) {
    const bool moreA = ta.Next(sa), moreB = tb.Next(sb);
    if (!ta.Supported() || !tb.Supported() || moreA != moreB) return false;
    if (!moreA) return true;
    const TGIFSubImage &fa = *a.Images().Frame(sa.first), &fb = *b.Images().Frame(sb.first);
    const Timing &ma = sa.timing, &mb = sb.timing;
    if (!still && (ma.delay != mb.delay || ma.userInput != mb.userInput ||
                   (ma.hasControl ? ma.delay : carriedA) != (mb.hasControl ? mb.delay : carriedB) ||
                   (sa.first == ta.LoopPlayed().frame) != (sb.first == tb.LoopPlayed().frame)))
      return false;
    // A run's frames all have one: the last one's delay is carried.
    if (ma.hasControl) carriedA = sa.lastDelay;
    if (mb.hasControl) carriedB = sb.lastDelay;
    if (sa.canvas != sb.canvas) return false;
    if (ShowsBackground(sa.canvas) && (fa.Transparent() != fb.Transparent() ||
                                       (!fa.Transparent() && BackgroundColorOf(a) != BackgroundColorOf(b))))
      return false;
  }
}

bool Load(std::span<const std::uint8_t> bytes, TGIFImage& image) {
  try {
    TBytesStream stream(bytes);
    image.LoadFromStream(stream);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- Rebuilding from the composed pictures ----

void PutLE16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// The bits of a table that holds n entries (at least 1).
std::int32_t TableBits(std::int32_t n) {
  std::int32_t bits = 1;
  while ((1 << bits) < n) ++bits;
  return bits;
}

struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  bool Empty() const { return right <= left || bottom <= top; }
  void Add(std::int32_t x, std::int32_t y) {
    if (Empty()) {
      *this = Rect{x, y, x + 1, y + 1};
      return;
    }
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x + 1);
    bottom = std::max(bottom, y + 1);
  }
};

// The indices of at most 256 colors: open addressing in 1024 slots, looked up for every pixel.
class ColorIndex {
 public:
  ColorIndex() : slots_(kSlots, 0) {}
  void Add(Pixel color, std::uint8_t index) {
    std::size_t h = Slot(color);
    while (slots_[h] != 0 && (slots_[h] >> 8) != (color & 0xFFFFFFu)) h = (h + 1) % kSlots;
    slots_[h] = ((color & 0xFFFFFFu) << 8) | index | (1ull << 32);
  }
  // The index of color, or -1.
  std::int32_t Find(Pixel color) const {
    for (std::size_t h = Slot(color);; h = (h + 1) % kSlots) {
      const std::uint64_t slot = slots_[h];
      if (slot == 0) return -1;
      if (((slot >> 8) & 0xFFFFFFu) == (color & 0xFFFFFFu)) return static_cast<std::int32_t>(slot & 0xFF);
    }
  }

 private:
  static constexpr std::size_t kSlots = 1024;
  static std::size_t Slot(Pixel color) { return ((color & 0xFFFFFFu) * 2654435761u >> 22) % kSlots; }
  std::vector<std::uint64_t> slots_;  // 1 << 32 | color << 8 | index, 0 when empty
};

// The color numbers of a table: color -> index, with the colors in index order.
struct Palette {
  ColorIndex index;
  std::vector<Pixel> colors;
};

// The colors of counts as a palette, most used first (equal uses by color, so that the result does
// not depend on the order of the map).
Palette PaletteByUse(const std::unordered_map<Pixel, std::uint64_t>& counts) {
  std::vector<std::pair<Pixel, std::uint64_t>> sorted(counts.begin(), counts.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  Palette palette;
  for (const auto& [color, uses] : sorted) {
    palette.index.Add(color, static_cast<std::uint8_t>(palette.colors.size()));
    palette.colors.push_back(color);
  }
  return palette;
}

void PutColors(std::vector<std::uint8_t>& out, const std::vector<Pixel>& colors, std::int32_t entries) {
  for (std::int32_t i = 0; i < entries; ++i) {
    const Pixel c = i < static_cast<std::int32_t>(colors.size()) ? colors[static_cast<std::size_t>(i)] : 0;
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
    out.push_back(static_cast<std::uint8_t>(c >> 16));
  }
}

// One frame as written: its rectangle, pixels and the blocks around them.
struct BuiltFrame {
  std::vector<std::uint8_t> bytes;  // graphic control, descriptor, local table, image data
  std::int32_t highestIndex = 0;    // of the global table, including the transparent index
  bool control = false;             // with a graphic control extension
};

// A frame's pixels in its rectangle, each a color or (kBackground) transparent.
struct FrameChoice {
  std::vector<Pixel> pixels;
  // Per pixel: where it shows already, so that it may be written as its color or as transparent, 1
  // (the coder prefers transparency) or 3 (it prefers the color); else 0.
  std::vector<std::uint8_t> either;
  bool anyEither = false;
  bool tight = false;  // colors only where they keep the code size
  bool transparent = false;
};

// The blocks of one frame as written.
struct FrameBlocks {
  bool control = false;  // write a graphic control extension
  std::uint8_t disposal = 0;
  Timing timing;
  std::int32_t transparentIndex = -1;               // -1: none
  std::int32_t loopCount = -1;                      // a loop extension first (-1: none)
  Rect rect;                                        // the frame's rectangle
  const std::vector<Pixel>* localColors = nullptr;  // a local table of these colors, or none
  std::int32_t highestIndex = 0;                    // of the pixels and the transparent index
};

// Loop extension, graphic control extension, image descriptor, local table and the smallest image
// data (its code size from the highest index used) of one frame of rect.width x rect.height indices.
// alternatives: empty, or per pixel a second index it may be written as.
void AppendFrame(std::vector<std::uint8_t>& out, const FrameBlocks& f,
                 const std::vector<std::uint8_t>& indices, const std::vector<std::uint8_t>& alternatives,
                 bool thorough = true) {
  if (f.loopCount >= 0) {
    static constexpr std::uint8_t kLoop[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S',  'C',
                                             'A',  'P',  'E',  '2', '.', '0', 0x03, 0x01};
    out.insert(out.end(), std::begin(kLoop), std::end(kLoop));
    PutLE16(out, static_cast<std::uint32_t>(f.loopCount));
    out.push_back(0);
  }
  if (f.control) {
    out.insert(out.end(), {0x21, 0xF9, 0x04});
    out.push_back(static_cast<std::uint8_t>((f.disposal << 2) | (f.timing.userInput ? 0x02 : 0) |
                                            (f.transparentIndex >= 0 ? 0x01 : 0)));
    PutLE16(out, f.timing.delay);
    out.push_back(static_cast<std::uint8_t>(std::max(f.transparentIndex, 0)));
    out.push_back(0);
  }
  out.push_back(0x2C);
  PutLE16(out, static_cast<std::uint32_t>(f.rect.left));
  PutLE16(out, static_cast<std::uint32_t>(f.rect.top));
  PutLE16(out, static_cast<std::uint32_t>(f.rect.right - f.rect.left));
  PutLE16(out, static_cast<std::uint32_t>(f.rect.bottom - f.rect.top));
  if (f.localColors) {
    const std::int32_t bits = TableBits(
        std::max<std::int32_t>(static_cast<std::int32_t>(f.localColors->size()), f.highestIndex + 1));
    out.push_back(static_cast<std::uint8_t>(0x80 | (bits - 1)));
    PutColors(out, *f.localColors, 1 << bits);
  } else {
    out.push_back(0x00);
  }
  const std::int32_t codeSize = std::max(2, TableBits(f.highestIndex + 1));
  const std::vector<std::uint8_t> data =
      alternatives.empty() ? EncodeSmallestImageData(indices.data(), indices.size(), codeSize, thorough)
                           : EncodeSmallestImageDataOfChoices(indices.data(), alternatives.data(),
                                                              indices.size(), codeSize, thorough);
  out.insert(out.end(), data.begin(), data.end());
}

// The lowest index that used does not hold, or -1.
std::int32_t LowestUnused(const std::array<bool, 256>& used) {
  for (std::int32_t k = 0; k < 256; ++k)
    if (!used[static_cast<std::size_t>(k)]) return k;
  return -1;
}

// Signature, logical screen descriptor and global table (of palette's colors, with room for indices
// up to highest; none for nullptr). With keepBackground (some frame that is not transparent shows the
// background, which viewers may paint in its color) the background color stays the one the source's
// index names: its index in the palette, else an entry added for it.
void AppendHeader(std::vector<std::uint8_t>& out, const TGIFHeader& header, std::int32_t width,
                  std::int32_t height, const Palette* palette, std::int32_t highest, bool keepBackground) {
  out.insert(out.end(), {'G', 'I', 'F', '8', '9', 'a'});
  PutLE16(out, static_cast<std::uint32_t>(width));
  PutLE16(out, static_cast<std::uint32_t>(height));
  if (!palette) {
    out.insert(out.end(), {0x70, 0, header.AspectRatio()});
    return;
  }
  std::vector<Pixel> colors = palette->colors;
  std::uint8_t background = 0;
  const TGIFGlobalColorMap& map = header.ColorMap();
  if (keepBackground && header.BackgroundColorIndex() < map.Count()) {
    const Pixel color = ColorPixel(map.Data().data() + header.BackgroundColorIndex() * 3);
    const std::int32_t at = palette->index.Find(color);
    if (at >= 0) {
      background = static_cast<std::uint8_t>(at);
    } else if (colors.size() < 256 && highest < 255) {
      background = static_cast<std::uint8_t>(
          std::max<std::int32_t>(static_cast<std::int32_t>(colors.size()), highest + 1));
      colors.resize(background, 0xFF000000u);
      colors.push_back(color);
    }
  }
  const std::int32_t bits =
      TableBits(std::max<std::int32_t>({static_cast<std::int32_t>(colors.size()), highest + 1, 2}));
  out.push_back(static_cast<std::uint8_t>(0x80 | ((bits - 1) << 4) | (bits - 1)));
  out.push_back(background);
  out.push_back(header.AspectRatio());
  PutColors(out, colors, 1 << bits);
}

class Rebuilder {
 public:
  // How the frames take their colors: one table for all (kOneTable), each a table of its own
  // (kOwnTables), or a global table of the colors of as many frames as fit, the frames with the most
  // colors first, that the frames whose colors it holds may use, whichever codes shorter (kSharedTable).
  enum Tables { kOneTable, kOwnTables, kSharedTable };
  // firstSeen (with kOneTable): its colors numbered by their first appearance, else by use.
  Rebuilder(TGIFImage& image, Tables tables, bool firstSeen)
      : image_(image), global_(tables == kOneTable), shared_(tables == kSharedTable), firstSeen_(firstSeen) {}

  // The rebuilt file, or empty when the image cannot be rebuilt this way. thorough: with every rule of
  // the coder, in the ways a quick Build before found shortest.
  std::vector<std::uint8_t> Build(bool thorough) {
    thorough_ = thorough;
    backgroundShown_ = false;
    globalUsed_ = global_;
    carried_ = 0;
    Composer first(image_);
    if (!first.Supported()) return {};
    loop_ = LoopOfImage(image_, first.Count());
    // A still picture needs neither its delay nor a loop.
    still_ = first.Count() == 1;
    if (still_) loop_ = Loop{};
    width_ = first.Width();
    height_ = first.Height();
    const std::size_t area = static_cast<std::size_t>(width_) * height_;
    // Pass 1: the colors that frames change pixels to.
    struct ColorUse {
      std::uint64_t pixels = 0;
      std::uint64_t order = 0;  // of the first appearance, from 1
    };
    std::unordered_map<Pixel, ColorUse> uses;
    std::vector<std::unordered_map<Pixel, std::uint64_t>> frameUses;  // of each frame, for kSharedTable
    {
      std::vector<Pixel> before(area, kBackground);
      for (std::int32_t i = 0; i < first.Count(); ++i) {
        if (!first.Next()) return {};
        const std::vector<Pixel>& now = first.Canvas();
        Pixel last = kBackground;
        ColorUse* lastUse = nullptr;
        std::uint64_t* lastFrameUse = nullptr;
        if (shared_) frameUses.emplace_back();
        for (std::size_t p = 0; p < area; ++p) {
          if (now[p] == before[p] || now[p] == kBackground) continue;
          if (now[p] != last || !lastUse) {
            last = now[p];
            lastUse = &uses[last];
            if (lastUse->order == 0) lastUse->order = uses.size();
            if (shared_) lastFrameUse = &frameUses.back()[last];
          }
          ++lastUse->pixels;
          if (shared_) ++*lastFrameUse;
        }
        before = now;
      }
    }
    if (shared_) {
      std::vector<std::size_t> order(frameUses.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return frameUses[a].size() > frameUses[b].size();
      });
      std::unordered_map<Pixel, std::uint64_t> joined;
      bool all = true;
      for (std::size_t i : order) {
        std::size_t added = 0;
        for (const auto& [color, count] : frameUses[i]) added += joined.count(color) == 0;
        if (joined.size() + added > 256) {
          all = false;
          continue;
        }
        for (const auto& [color, count] : frameUses[i]) joined[color] += count;
      }
      // Where every frame fits, one table for all is a way of its own: the frames here take tables of
      // their own.
      palette_ = all ? Palette{} : PaletteByUse(joined);
    }
    if (global_) {
      if (uses.size() > 256) return {};
      std::unordered_map<Pixel, std::uint64_t> rank;
      for (const auto& [color, use] : uses) rank[color] = firstSeen_ ? area * 256 - use.order : use.pixels;
      palette_ = PaletteByUse(rank);
    }
    // Pass 2: each frame from the picture before it (as the rebuilt file shows it) and its own, with
    // the picture after it in view: pixels that turn back to the background there are cleared by
    // restoring this frame's rectangle.
    Timeline ahead(image_);
    std::vector<Pixel> shown(area, kBackground);
    Show now, next;
    if (!ahead.Next(now)) return {};
    bool more = ahead.Next(next);
    if (!ahead.Supported()) return {};
    std::vector<BuiltFrame> frames;
    std::int32_t highest = 0;
    for (std::int32_t s = 0;; ++s) {
      const std::vector<Pixel>& current = now.canvas;
      const std::vector<Pixel>* after = more ? &next.canvas : nullptr;
      Rect rect;
      bool clears = false;
      for (std::int32_t y = 0; y < height_; ++y) {
        for (std::int32_t x = 0; x < width_; ++x) {
          const std::size_t p = static_cast<std::size_t>(y) * width_ + x;
          if (current[p] != shown[p]) {
            // The background cannot be drawn: only a restoring frame before can bring it back.
            if (current[p] == kBackground) return {};
            rect.Add(x, y);
          }
          if (after && (*after)[p] == kBackground && current[p] != kBackground) {
            rect.Add(x, y);
            clears = true;
          }
        }
      }
      if (rect.Empty()) rect = Rect{0, 0, 1, 1};
      BuiltFrame built;
      // Where the picture shows the background, the frame is transparent exactly when the source's is.
      int transparency = 0;
      if (ShowsBackground(current)) transparency = image_.Images().Frame(now.first)->Transparent() ? 1 : -1;
      if (transparency < 0) backgroundShown_ = true;
      if (!BuildFrame(s, now, rect, clears, transparency, shown, built)) return {};
      highest = std::max(highest, built.highestIndex);
      if (built.control) carried_ = now.timing.delay;
      frames.push_back(std::move(built));
      shown = current;
      if (clears)
        for (std::int32_t y = rect.top; y < rect.bottom; ++y)
          std::fill(shown.begin() + static_cast<std::ptrdiff_t>(y) * width_ + rect.left,
                    shown.begin() + static_cast<std::ptrdiff_t>(y) * width_ + rect.right, kBackground);
      if (!more) break;
      std::swap(now, next);
      more = ahead.Next(next);
      if (!ahead.Supported()) return {};
    }
    return Assemble(frames, highest);
  }

 private:
  // The pixels of rect for one way of treating the pixels that show already: all transparent
  // (kAllTransparent), all repeated (kAllRepeated, without transparency; false when some pixel must
  // stay transparent), or either, as the coder finds shorter: preferring transparency and in colors
  // that keep the code size the other pixels need (kEitherTight), or preferring what the source frame
  // wrote there, its color where it drew one (kEitherAsSource).
  enum Mode { kAllTransparent, kAllRepeated, kEitherTight, kEitherAsSource };
  bool Choose(const Rect& rect, const std::vector<Pixel>& shown, const std::vector<Pixel>& current, int mode,
              const TGIFSubImage& source, FrameChoice& choice) const {
    const TGIFGraphicControlExtension* gce = source.GraphicControlExtension();
    const std::int32_t sourceTransparent = source.Transparent() && gce ? gce->TransparentColorIndex() : -1;
    choice.pixels.clear();
    choice.either.assign(static_cast<std::size_t>(rect.right - rect.left) * (rect.bottom - rect.top), 0);
    choice.anyEither = false;
    choice.tight = mode == kEitherTight;
    choice.transparent = false;
    for (std::int32_t y = rect.top; y < rect.bottom; ++y) {
      for (std::int32_t x = rect.left; x < rect.right; ++x) {
        const std::size_t p = static_cast<std::size_t>(y) * width_ + x;
        Pixel v = current[p];
        if (v == kBackground) {
          if (mode == kAllRepeated) return false;
        } else if (v == shown[p]) {
          if (mode == kAllTransparent) v = kBackground;
          if (mode == kEitherTight || mode == kEitherAsSource) {
            const std::int32_t sx = x - source.Left(), sy = y - source.Top();
            const bool drawn =
                mode == kEitherAsSource && sx >= 0 && sy >= 0 && sx < source.Width() &&
                sy < source.Height() &&
                source.Data()[static_cast<std::size_t>(sy) * source.Width() + sx] != sourceTransparent;
            choice.either[choice.pixels.size()] = drawn ? 3 : 1;
            choice.anyEither = choice.transparent = true;
          }
        }
        if (v == kBackground) choice.transparent = true;
        choice.pixels.push_back(v);
      }
    }
    return true;
  }

  // transparency: 1 the frame must be transparent, -1 it must not be, 0 either.
  // index: of the show, written as one frame.
  bool BuildFrame(std::int32_t index, const Show& show, const Rect& rect, bool clears, int transparency,
                  const std::vector<Pixel>& shown, BuiltFrame& best) {
    // The ways are compared with a quick coding, the first time; the one kept is then coded with every
    // restart rule.
    const Timing& timing = show.timing;
    const std::vector<Pixel>& current = show.canvas;
    const bool first = show.first == loop_.frame;  // the loop extension goes before this frame
    std::size_t bestSize = 0;
    FrameChoice choice;
    auto choose = [&](int mode) {
      if (!Choose(rect, shown, current, mode, *image_.Images().Frame(show.first), choice)) return false;
      if (transparency < 0 && choice.transparent) return false;
      if (transparency > 0) choice.transparent = true;  // declared even when no pixel is transparent
      return true;
    };
    // A way is a mode and (kWithGlobal) whether the frame takes the global table's colors.
    constexpr int kWithGlobal = 8;
    auto encode = [&](int way, bool thorough, BuiltFrame& built) {
      return choose(way % kWithGlobal) &&
             Encode(choice, rect, clears, timing, first, way >= kWithGlobal, thorough, built);
    };
    if (thorough_ && static_cast<std::size_t>(index) < modes_.size()) {
      const int way = modes_[static_cast<std::size_t>(index)];
      return way >= 0 && encode(way, true, best);
    }
    int bestWay = -1;
    for (int table : {0, kWithGlobal}) {
      if ((table == kWithGlobal) != global_ && (!shared_ || palette_.colors.empty())) continue;
      for (int mode : {kAllTransparent, kAllRepeated, kEitherTight, kEitherAsSource}) {
        // Tight differs only with the global table.
        if (mode == kEitherTight && table != kWithGlobal) continue;
        BuiltFrame built;
        if (!encode(table + mode, false, built)) continue;
        if (bestWay < 0 || built.bytes.size() < bestSize) {
          bestWay = table + mode;
          bestSize = built.bytes.size();
          best = std::move(built);
        }
      }
    }
    modes_.push_back(bestWay);
    if (bestWay >= kWithGlobal) globalUsed_ = true;
    return bestWay >= 0 && (!thorough_ || encode(bestWay, true, best));
  }

  // withGlobal: in the global table's colors (false when it lacks a color the frame must draw), else in
  // a table of its own.
  bool Encode(const FrameChoice& choice, const Rect& rect, bool clears, const Timing& timing, bool first,
              bool withGlobal, bool thorough, BuiltFrame& built) {
    // The frame's colors: the global table's, or a table of its own, most used first.
    const Palette* palette = &palette_;
    Palette local;
    bool anyChoice = false;
    if (!withGlobal) {
      // The colors of pixels that may be transparent join only where they fit into the table the
      // others need.
      std::unordered_map<Pixel, std::uint64_t> uses;
      for (std::size_t i = 0; i < choice.pixels.size(); ++i)
        if (choice.pixels[i] != kBackground && !choice.either[i]) ++uses[choice.pixels[i]];
      if (uses.size() > 256 || (choice.transparent && uses.size() > 255)) return false;
      const std::size_t room = (std::size_t{1} << TableBits(static_cast<std::int32_t>(uses.size()) + 1)) - 1;
      if (choice.anyEither && uses.size() < room) {
        std::unordered_map<Pixel, std::uint64_t> joined = uses;
        std::size_t i = 0;
        for (; i < choice.pixels.size() && joined.size() <= room; ++i)
          if (choice.either[i]) ++joined[choice.pixels[i]];
        if (i == choice.pixels.size() && joined.size() <= room) uses.swap(joined);
      }
      local = PaletteByUse(uses);
      palette = &local;
    }
    // The transparent index: the lowest that no drawn pixel uses, so that the code size stays low.
    std::int32_t transparentIndex = -1;
    std::vector<std::uint8_t> indices(choice.pixels.size()), alternatives;
    std::array<bool, 256> used{};  // by the pixels written in their color
    std::vector<std::uint8_t> either = choice.either;
    for (std::size_t i = 0; i < choice.pixels.size(); ++i) {
      if (choice.pixels[i] == kBackground) continue;
      const std::int32_t at = palette->index.Find(choice.pixels[i]);
      if (at < 0) {
        if (!either[i]) return false;
        // A pixel that shows already with a color the table lacks: transparent.
        either[i] = 2;
        continue;
      }
      indices[i] = static_cast<std::uint8_t>(at);
      if (!either[i]) used[indices[i]] = true;
    }
    if (choice.transparent) {
      transparentIndex = LowestUnused(used);
      if (transparentIndex < 0) return false;
      const auto t = static_cast<std::uint8_t>(transparentIndex);
      // Tight: the pixels that show already take their color only where it keeps the code size the
      // other pixels need.
      std::int32_t limit = 256;
      if (choice.tight) {
        std::int32_t fixedHighest = transparentIndex;
        for (std::int32_t k = 255; k > fixedHighest; --k)
          if (used[static_cast<std::size_t>(k)]) fixedHighest = k;
        limit = 1 << std::max(2, TableBits(fixedHighest + 1));
      }
      if (choice.anyEither) alternatives = indices;
      for (std::size_t i = 0; i < choice.pixels.size(); ++i) {
        if (choice.pixels[i] == kBackground || either[i] == 2 ||
            ((either[i] & 1) && (indices[i] >= limit || indices[i] == t))) {
          indices[i] = t;
          if (choice.anyEither) alternatives[i] = t;
        } else if (either[i] & 1) {
          used[indices[i]] = true;
          (either[i] == 3 ? alternatives[i] : indices[i]) = t;
          anyChoice = true;
        }
      }
    }
    // Without a pixel left to choose, the way is the one that makes them all transparent.
    if (choice.anyEither && !anyChoice) return false;
    std::int32_t highest = transparentIndex;
    for (std::int32_t k = 255; k > highest; --k)
      if (used[static_cast<std::size_t>(k)]) highest = k;
    highest = std::max(highest, 0);
    FrameBlocks blocks;
    // A graphic control extension where the source frame had one (viewers differ in what a frame
    // without one waits), and where the frame needs transparency or restores its rectangle.
    blocks.control =
        (timing.hasControl && !still_ && !Droppable(timing, carried_)) || choice.transparent || clears;
    blocks.disposal = clears ? 2 : 1;
    blocks.timing = timing;
    blocks.transparentIndex = transparentIndex;
    blocks.loopCount = first ? loop_.count : -1;
    blocks.rect = rect;
    blocks.localColors = withGlobal ? nullptr : &local.colors;
    blocks.highestIndex = highest;
    AppendFrame(built.bytes, blocks, indices, alternatives, thorough);
    built.highestIndex = withGlobal ? highest : 0;
    built.control = blocks.control;
    return true;
  }

  std::vector<std::uint8_t> Assemble(const std::vector<BuiltFrame>& frames, std::int32_t highest) {
    std::vector<std::uint8_t> out;
    // Without a global table of its own, the background color still stands in one where it shows.
    Palette backgroundOnly;
    if (!globalUsed_ && backgroundShown_ &&
        image_.Header().BackgroundColorIndex() < image_.Header().ColorMap().Count()) {
      backgroundOnly.colors.push_back(BackgroundColorOf(image_));
      backgroundOnly.index.Add(backgroundOnly.colors[0], 0);
    }
    AppendHeader(out, image_.Header(), width_, height_,
                 globalUsed_                     ? &palette_
                 : backgroundOnly.colors.empty() ? nullptr
                                                 : &backgroundOnly,
                 highest, backgroundShown_);
    for (const BuiltFrame& frame : frames) out.insert(out.end(), frame.bytes.begin(), frame.bytes.end());
    out.push_back(0x3B);
    return out;
  }

 private:
  TGIFImage& image_;
  bool global_;
  bool shared_;
  bool globalUsed_ = false;  // by some frame
  bool firstSeen_;
  bool thorough_ = false;
  std::vector<int> modes_;  // of each frame, found by the first Build
  std::int32_t width_ = 0, height_ = 0;
  Palette palette_;
  Loop loop_;
  bool backgroundShown_ = false;  // a frame that is not transparent shows the background
  bool still_ = false;            // one frame is shown
  std::uint16_t carried_ = 0;     // the delay of the last frame written with a graphic control extension
};

// The image written again frame by frame as it stands (rectangles, disposal, delays, transparency),
// with its colors renumbered by use: the global table holds the colors of the frames without a table
// of their own and of every local table that fits in beside them; each frame's transparent index is the
// lowest its pixels leave free; no frame is interlaced; the code sizes follow the highest index used.
std::vector<std::uint8_t> Reencode(TGIFImage& image, bool thorough) {
  Composer check(image), walk(image);
  if (!check.Supported()) return {};
  const std::int32_t n = check.Count();
  struct Source {
    TGIFSubImage* frame;
    std::int32_t transparent;                       // the transparent index, or -1
    std::array<Pixel, 256> colors;                  // of each index
    std::unordered_map<Pixel, std::uint64_t> uses;  // of the colors its pixels show
    bool global;                                    // written with the global table
  };
  std::vector<Source> sources(static_cast<std::size_t>(n));
  std::unordered_map<Pixel, std::uint64_t> globalUses;
  for (std::int32_t i = 0; i < n; ++i) {
    Source& src = sources[static_cast<std::size_t>(i)];
    src.frame = image.Images().Frame(i);
    const TGIFGraphicControlExtension* gce = src.frame->GraphicControlExtension();
    src.transparent = src.frame->Transparent() && gce ? gce->TransparentColorIndex() : -1;
    const TGIFColorMap& map = ColorsOf(image, *src.frame);
    for (std::int32_t k = 0; k < map.Count(); ++k)
      src.colors[static_cast<std::size_t>(k)] = ColorPixel(map.Data().data() + k * 3);
    std::array<std::uint64_t, 256> counts{};
    const std::uint8_t* pixels = src.frame->Data();
    for (std::int32_t p = 0; p < src.frame->DataSize(); ++p) ++counts[pixels[p]];
    for (std::int32_t k = 0; k < 256; ++k) {
      if (counts[static_cast<std::size_t>(k)] == 0 || k == src.transparent) continue;
      if (k >= map.Count()) return {};
      src.uses[src.colors[static_cast<std::size_t>(k)]] += counts[static_cast<std::size_t>(k)];
    }
    src.global = src.frame->ColorMap().Count() == 0;
    if (src.global)
      for (const auto& [color, count] : src.uses) globalUses[color] += count;
  }
  // Local tables that fit go over to the global one, in frame order; a transparent frame keeps room
  // for its transparent index.
  for (Source& src : sources) {
    if (src.global) continue;
    std::size_t added = 0;
    for (const auto& [color, count] : src.uses) added += globalUses.count(color) == 0;
    if (globalUses.size() + added + (src.transparent >= 0 ? 1 : 0) > 256) continue;
    src.global = true;
    for (const auto& [color, count] : src.uses) globalUses[color] += count;
  }
  if (globalUses.size() > 256) return {};
  const Palette palette = PaletteByUse(globalUses);
  std::vector<std::uint8_t> body;
  std::int32_t highestGlobal = 0;
  // A still picture needs neither its delay nor a loop.
  const bool still = n == 1;
  const Loop loop = still ? Loop{} : LoopOfImage(image, n);
  std::uint16_t carried = 0;  // the delay of the last frame written with a graphic control extension
  for (std::int32_t i = 0; i < n; ++i) {
    Source& src = sources[static_cast<std::size_t>(i)];
    Palette local;
    if (!src.global) local = PaletteByUse(src.uses);
    const Palette& table = src.global ? palette : local;
    std::array<std::uint8_t, 256> remap{};
    std::array<bool, 256> used{};
    for (const auto& [color, count] : src.uses)
      used[static_cast<std::size_t>(table.index.Find(color))] = true;
    std::int32_t transparentIndex = -1;
    if (src.transparent >= 0) {
      transparentIndex = LowestUnused(used);
      if (transparentIndex < 0) return {};
      remap[static_cast<std::size_t>(src.transparent)] = static_cast<std::uint8_t>(transparentIndex);
    }
    std::int32_t highest = std::max(transparentIndex, 0);
    for (std::int32_t k = 0; k < 256; ++k) {
      if (k == src.transparent) continue;
      const std::int32_t at = table.index.Find(src.colors[static_cast<std::size_t>(k)]);
      if (at >= 0) remap[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(at);
    }
    for (std::int32_t k = 0; k < 256; ++k)
      if (used[static_cast<std::size_t>(k)]) highest = std::max(highest, k);
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(src.frame->DataSize()));
    const std::uint8_t* pixels = src.frame->Data();
    for (std::size_t p = 0; p < indices.size(); ++p) indices[p] = remap[pixels[p]];
    // A pixel of a transparent frame that leaves the picture underneath as it is may be written
    // transparent or in its color, whichever codes shorter (a color only up to the highest index the
    // frame uses already).
    std::vector<std::uint8_t> alternatives;
    const std::vector<Pixel>& under = walk.Underneath();
    if (transparentIndex >= 0) {
      alternatives = indices;
      const auto t = static_cast<std::uint8_t>(transparentIndex);
      bool any = false;
      Pixel lastBelow = kBackground;  // the color looked up last, and its index (-1: none that may serve)
      std::int32_t lastIndex = -1;
      const std::int32_t x0 = src.frame->Left(), y0 = src.frame->Top(), w = src.frame->Width();
      const std::int32_t x1 = std::min(walk.Width(), x0 + w),
                         y1 = std::min(walk.Height(), y0 + src.frame->Height());
      for (std::int32_t y = y0; y < y1; ++y) {
        for (std::int32_t x = x0; x < x1; ++x) {
          const std::size_t q = static_cast<std::size_t>(y - y0) * w + (x - x0);
          const Pixel below = under[static_cast<std::size_t>(y) * walk.Width() + x];
          if (below == kBackground) continue;
          if (pixels[q] == src.transparent) {
            if (below != lastBelow) {
              lastBelow = below;
              const std::int32_t at = table.index.Find(below);
              lastIndex = at > highest || at == t ? -1 : at;
            }
            if (lastIndex < 0) continue;
            alternatives[q] = static_cast<std::uint8_t>(lastIndex);
            any = true;
          } else if (src.colors[pixels[q]] == below) {
            alternatives[q] = t;
            any = true;
          }
        }
      }
      if (!any) alternatives.clear();
    }
    if (!walk.Next()) return {};
    FrameBlocks blocks;
    const TGIFGraphicControlExtension* gce = src.frame->GraphicControlExtension();
    blocks.disposal = gce ? gce->Disposal() : 0;
    blocks.timing = TimingOf(*src.frame);
    blocks.control = gce != nullptr && (transparentIndex >= 0 || blocks.disposal >= 2 ||
                                        (!still && !Droppable(blocks.timing, carried)));
    if (blocks.control) carried = blocks.timing.delay;
    blocks.transparentIndex = transparentIndex;
    blocks.loopCount = i == loop.frame ? loop.count : -1;
    blocks.rect = Rect{src.frame->Left(), src.frame->Top(), src.frame->Left() + src.frame->Width(),
                       src.frame->Top() + src.frame->Height()};
    blocks.localColors = src.global ? nullptr : &local.colors;
    blocks.highestIndex = highest;
    if (src.global) highestGlobal = std::max(highestGlobal, highest);
    AppendFrame(body, blocks, indices, alternatives, thorough);
  }
  std::vector<std::uint8_t> out;
  // Whether a frame that is not transparent shows the background (in the background color, for some
  // viewers); without global colors, a table of that color alone then keeps it.
  bool opaqueBackground = false;
  for (std::int32_t i = 0; i < n && !opaqueBackground; ++i)
    opaqueBackground =
        check.Next() && ShowsBackground(check.Canvas()) && !image.Images().Frame(i)->Transparent();
  Palette backgroundOnly;
  if (opaqueBackground && globalUses.empty() &&
      image.Header().BackgroundColorIndex() < image.Header().ColorMap().Count()) {
    backgroundOnly.colors.push_back(BackgroundColorOf(image));
    backgroundOnly.index.Add(backgroundOnly.colors[0], 0);
  }
  AppendHeader(out, image.Header(), image.Header().Width(), image.Header().Height(),
               globalUses.empty() ? (backgroundOnly.colors.empty() ? nullptr : &backgroundOnly) : &palette,
               highestGlobal, opaqueBackground);
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(0x3B);
  return out;
}

// The image after OptimizeImage with every option, and (into written) the file it writes; none when it
// fails.
std::unique_ptr<TGIFImage> StandardOptimization(std::span<const std::uint8_t> file,
                                                std::vector<std::uint8_t>& written) {
  auto image = std::make_unique<TGIFImage>();
  if (!Load(file, *image)) return nullptr;
  try {
    image->OptimizeImage(TGIFOptimizeOptions{OptimizeCrop, OptimizeMerge, OptimizeCleanup, OptimizeColorMaps},
                         ReduceColorCube, 8, DitherNearest);
    if (image->Images().Count() == 0) return nullptr;
    image->EncoderKind = EncoderLZW;
    TMemoryStream out;
    image->SaveToStream(out);
    written.assign(out.Bytes().begin(), out.Bytes().end());
    return image;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::vector<std::uint8_t> OptimizeGifBest(std::span<const std::uint8_t> file) {
  TGIFImage source;
  {
    TBytesStream stream(file);
    source.LoadFromStream(stream);
  }
  std::vector<std::uint8_t> best(file.begin(), file.end());
  // Every candidate holds the image once more while it is read back and compared: past this many frames
  // (no animation people make, but a file of a few megabytes) the file stays as it is, so that the work
  // and memory stay bounded.
  constexpr std::int32_t kMostFrames = 100'000;
  if (source.Images().Count() > kMostFrames) return best;
  // The same for frames of more pixels than optimizing may hold, or a screen too large to compose.
  // Composing holds several pictures of the whole screen at once (the composers of the ways and of the
  // check, the picture shown and the next, what is restored), about kBytesPerScreenPixel bytes for
  // each pixel, and passes over the whole screen for every frame, several times: a file of a few bytes
  // can declare a large screen and thousands of tiny frames on it. Past a bound on that work (for an
  // animation that really fills its screen, its data grows with it, and so does the bound) the file
  // stays as it is.
  constexpr std::uint64_t kBytesPerScreenPixel = 32;
  constexpr std::uint64_t kComposedPixels = std::uint64_t{1} << 26;
  constexpr std::uint64_t kComposedPixelsPerFileByte = 32;
  const std::uint64_t screenPixels =
      static_cast<std::uint64_t>(source.GetWidth()) * static_cast<std::uint64_t>(source.GetHeight());
  const std::uint64_t composedPixels = screenPixels * static_cast<std::uint64_t>(source.Images().Count());
  if (source.Images().PixelsExcept(nullptr) > kMaxOptimizedPixels ||
      screenPixels > kMaxDrawingBytes / kBytesPerScreenPixel ||
      composedPixels > kComposedPixels + kComposedPixelsPerFileByte * file.size())
    return best;
  auto consider = [&](std::vector<std::uint8_t> candidate) {
    if (candidate.empty() || candidate.size() >= best.size()) return;
    TGIFImage reread;
    if (!Load(candidate, reread) || !ShowsTheSame(source, reread)) return;
    best = std::move(candidate);
  };
  // The ways to write the image, each first with the quick coding; those that come close to the best
  // of them are then coded with every rule.
  std::vector<std::uint8_t> standard;
  const std::unique_ptr<TGIFImage> optimized = StandardOptimization(file, standard);
  consider(std::move(standard));
  std::vector<std::function<std::vector<std::uint8_t>(bool)>> ways;
  std::vector<std::unique_ptr<Rebuilder>> rebuilders;
  if (Composer(source).Supported()) {
    rebuilders.push_back(std::make_unique<Rebuilder>(source, Rebuilder::kOneTable, false));
    rebuilders.push_back(std::make_unique<Rebuilder>(source, Rebuilder::kOneTable, true));
    rebuilders.push_back(std::make_unique<Rebuilder>(source, Rebuilder::kSharedTable, false));
    for (const auto& rebuilder : rebuilders)
      ways.push_back([&rebuilder = *rebuilder](bool thorough) { return rebuilder.Build(thorough); });
  }
  ways.push_back([&](bool thorough) { return Reencode(source, thorough); });
  // The standard optimization may widen the screen to frames beside it: that file cannot show the
  // same, and composing it would cost the wider screen.
  if (optimized && optimized->Header().Width() == source.Header().Width() &&
      optimized->Header().Height() == source.Header().Height())
    ways.push_back([&](bool thorough) { return Reencode(*optimized, thorough); });
  std::vector<std::size_t> quick(ways.size());
  std::size_t bestQuick = SIZE_MAX;
  for (std::size_t w = 0; w < ways.size(); ++w) {
    std::vector<std::uint8_t> candidate = ways[w](false);
    quick[w] = candidate.empty() ? SIZE_MAX : candidate.size();
    bestQuick = std::min(bestQuick, quick[w]);
    consider(std::move(candidate));
  }
  // Every rule together saves about 1 % over the quick coding.
  for (std::size_t w = 0; w < ways.size(); ++w)
    if (quick[w] != SIZE_MAX && quick[w] <= bestQuick + bestQuick / 100) consider(ways[w](true));
  return best;
}
