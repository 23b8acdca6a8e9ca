// The animation painter and its frame loop: events and their counts, passes and loop counts, every
// disposal method with the buffers it needs, the canvas check, the timing rule, errors, and stop
// requests and image destruction in every state of a painter.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "animation_fixture.h"
#include "platform/graphics/bitmap.h"

namespace {

using namespace animtest;

// No waits: a negative speed with a thread of its own, a very high one without (1 ms per frame).
std::int32_t FastSpeed(bool async) { return async ? -1 : 100000; }

// Starts from the defaults, drops PaintAsync when async is false, then applies add and last
// remove, so an option named in both lists ends up excluded.
TGIFDrawOptions OptionsFor(bool async, std::initializer_list<TGIFDrawOption> add = {},
                           std::initializer_list<TGIFDrawOption> remove = {}) {
  TGIFDrawOptions options = GIFDefaultDrawOptions;
  if (!async) options.Exclude(PaintAsync);
  for (TGIFDrawOption o : add) options.Include(o);
  for (TGIFDrawOption o : remove) options.Exclude(o);
  return options;
}

// Plays image once on target (its whole area) and returns when the painter has ended.
void PlayOn(TGIFImage& image, TBitmap& target, TGIFDrawOptions options) {
  // CreatePainter gives nullptr when nothing is left to start: the frames were painted within the
  // call, or there was nothing to paint. Otherwise the painter waits for Start.
  TGIFPainter* painter = image.CreatePainter(nullptr, &target.Canvas(), options,
                                             Rect(0, 0, target.GetWidth(), target.GetHeight()));
  if (painter != nullptr) painter->Start();
  // A painter with a thread has its events run on this thread, so this must serve them rather than
  // just block. It also keeps target in use no longer than this call.
  PumpUntilNoPainters(image);
}

class PainterTest : public ::testing::Test {
 protected:
  // The error handler is global to the process. Left set, it would pass to the next test while
  // still referring to local variables of this one. Painters are pumped out first so that none
  // runs on into the next test either.
  void TearDown() override {
    PumpUntilPaintersGone();
    SetPainterErrorHandler(nullptr);
  }
};

// ---- Events, passes and loop counts ----

struct EventCase {
  const char* name;
  std::vector<FrameSpec> frames;
  bool async;
  // A std::initializer_list only points at its elements. Those written in the table below live as
  // long as the table, and the copies made by ValuesIn go on pointing there; a case built
  // elsewhere needs lists that outlive it.
  std::initializer_list<TGIFDrawOption> add;
  std::initializer_list<TGIFDrawOption> remove;
  // The log as one line: S for the start, Pn before and Dn after frame n is painted, L when a pass
  // ends and another follows, E for the end, which these logs show with frame -1.
  const char* expected;
};

// Colors run 1, 2, 3 and start again, so five frames get 1, 2, 3, 1, 2 and neighbors always
// differ. Only loopFrame carries the loop count; an empty loopCount leaves every frame without
// one.
std::vector<FrameSpec> Frames(int n, std::optional<std::uint16_t> loopCount = {}, int loopFrame = 0) {
  std::vector<FrameSpec> frames;
  for (int i = 0; i < n; ++i) {
    FrameSpec f;
    f.color = static_cast<std::uint8_t>(1 + i % 3);
    if (i == loopFrame) f.loopCount = loopCount;
    frames.push_back(f);
  }
  return frames;
}

class PainterEvents : public PainterTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(PainterEvents, RaisesTheEventsInOrder) {
  const EventCase& c = GetParam();
  TGIFImage image;
  giftest::Load(image, AnimatedGif(4, 1, c.frames));
  // Must be set before PlayOn: a painter takes its settings when it is created and does not see
  // later changes.
  image.PlaybackSpeed = FastSpeed(c.async);
  EventLog log;
  log.Attach(image);
  auto target = FilledBitmap(4, 1, clWhite);
  PlayOn(image, *target, OptionsFor(c.async, c.add, c.remove));
  EXPECT_EQ(log.Text(), c.expected);
  EXPECT_EQ(image.PainterCount(), 0u);
}

// A loop count of n means n passes in all, with an L only between passes: count 3 gives two. Later
// passes begin at the frame that holds the loop extension, so five frames with count 2 on frame 2
// play 0 to 4, then 2 to 4.
const EventCase kEventCases[] = {
    {"ThreeFramesWithoutLoopExtensionPlayOnePass", Frames(3), true, {}, {}, "S P0 D0 P1 D1 P2 D2 E-1"},
    {"LoopCountThreePlaysThreePassesTwoLoopDones",
     Frames(2, 3),
     true,
     {},
     {},
     "S P0 D0 P1 D1 L P0 D0 P1 D1 L P0 D0 P1 D1 E-1"},
    {"LoopCountOneIsOnePass", Frames(2, 1), true, {}, {}, "S P0 D0 P1 D1 E-1"},
    {"LoopExtensionOnFrameTwoRepeatsFromThere",
     Frames(5, 2, 2),
     true,
     {},
     {},
     "S P0 D0 P1 D1 P2 D2 P3 D3 P4 D4 L P2 D2 P3 D3 P4 D4 E-1"},
    {"WithoutPaintLoopOnePassWhateverTheCount", Frames(2, 3), true, {}, {PaintLoop}, "S P0 D0 P1 D1 E-1"},
    {"WithoutPaintAnimateOnlyTheFirstFrame", Frames(3, 3), true, {}, {PaintAnimate}, "S P0 D0 E-1"},
    {"LoopCountZeroWithoutThreadPlaysOnce", Frames(2, 0), false, {}, {}, "S P0 D0 P1 D1 E-1"},
    {"LoopCountThreeWithoutThread",
     Frames(2, 3),
     false,
     {},
     {},
     "S P0 D0 P1 D1 L P0 D0 P1 D1 L P0 D0 P1 D1 E-1"},
    {"OnlyTheFirstLoopExtensionCounts",
     [] {
       // Frame 0 says two passes and frame 2 says five. Were the later one obeyed, the log would
       // show more passes, or a second pass starting at frame 2.
       auto f = Frames(3, 2);
       f[2].loopCount = 5;
       return f;
     }(),
     true,
     {},
     {},
     "S P0 D0 P1 D1 P2 D2 L P0 D0 P1 D1 P2 D2 E-1"},
    {"FramesWithoutGraphicControlPlayToo",
     [] {
       auto f = Frames(2);
       f[0].control = false;
       f[1].control = false;
       return f;
     }(),
     false,
     {},
     {},
     "S P0 D0 P1 D1 E-1"},
};

// The name field becomes part of the test's name. GoogleTest accepts only letters, digits and
// underscores there and wants each name once per table, so new cases must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, PainterEvents, ::testing::ValuesIn(kEventCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PainterTest, AnEmptyFrameEndsThePass) {
  TGIFImage image;
  giftest::Load(image, AnimatedGif(4, 1, Frames(3, 2)));
  // Emptied after loading, so the frame is still in the list but has no area. Frame 2 behind it is
  // never reached, yet the cut pass counts as one of the two: the log still shows one L and a
  // second P0.
  image.Images().Frame(1)->SetWidth(0);
  image.PlaybackSpeed = -1;
  EventLog log;
  log.Attach(image);
  auto target = FilledBitmap(4, 1, clWhite);
  PlayOn(image, *target, OptionsFor(true));
  EXPECT_EQ(log.Text(), "S P0 D0 L P0 D0 E-1");
}

TEST_F(PainterTest, LoopCountZeroWithThreadRepeatsUntilStopped) {
  TGIFImage image;
  giftest::Load(image, AnimatedGif(4, 1, Frames(2, 0)));
  image.PlaybackSpeed = -1;
  EventLog log;
  log.Attach(image);
  // Replaces the handler that Attach set, so it must come after it; that is why the log has no D
  // entries and the count is kept here. The seventh frame is the first of the fourth pass (2 + 2 +
  // 2 + 1), hence three L. Without the stop PlayOn would never return.
  image.OnFramePainted = [&log](TObject* sender) {
    if (++log.painted == 7) static_cast<TGIFPainter*>(sender)->RequestStop();
  };
  auto target = FilledBitmap(4, 1, clWhite);
  PlayOn(image, *target, OptionsFor(true));
  EXPECT_EQ(log.painted, 7);
  EXPECT_EQ(log.Text(), "S P0 P1 L P0 P1 L P0 P1 L P0") << "no event after the stop request, no OnPaintEnd";
}

TEST_F(PainterTest, LoopForeverRepeatsWithoutThreadToo) {
  TGIFImage image;
  giftest::Load(image, AnimatedGif(4, 1, Frames(2, 2)));
  image.PlaybackSpeed = FastSpeed(false);
  int painted = 0, loops = 0;
  image.OnLoopDone = [&](TObject*) { ++loops; };
  image.OnFramePainted = [&](TObject* sender) {
    if (++painted == 9) static_cast<TGIFPainter*>(sender)->RequestStop();
  };
  auto target = FilledBitmap(4, 1, clWhite);
  // The option overrules the file's count of 2, and also the rule that a painter without a thread
  // plays an endless file only once. Nine frames are four whole passes of two and one more frame,
  // so four loops are reported.
  PlayOn(image, *target, OptionsFor(false, {PaintLoopForever}));
  EXPECT_EQ(painted, 9);
  EXPECT_EQ(loops, 4);
}

TEST_F(PainterTest, AHandlerThatMovesCurrentFrameDecidesWhereToGoOn) {
  TGIFImage image;
  giftest::Load(image, AnimatedGif(4, 1, Frames(4)));
  image.PlaybackSpeed = -1;
  EventLog log;
  log.Attach(image);
  image.OnFramePainted = [&log](TObject* sender) {
    auto* painter = static_cast<TGIFPainter*>(sender);
    log.events.push_back("D" + std::to_string(painter->CurrentFrame));
    // The value set is the frame to paint next, not the one just finished: after 2 comes P2, not
    // P3. Frame 1 is skipped, and a handler that leaves CurrentFrame alone gets the following
    // frame as usual.
    if (painter->CurrentFrame == 0) painter->CurrentFrame = 2;
  };
  auto target = FilledBitmap(4, 1, clWhite);
  PlayOn(image, *target, OptionsFor(true));
  EXPECT_EQ(log.Text(), "S P0 D0 P2 D2 P3 D3 E-1");
}

TEST_F(PainterTest, EventsRunOnTheUserInterfaceThreadWithThePainterAsSender) {
  TGIFImage image;
  giftest::Load(image, AnimatedGif(4, 1, Frames(3)));
  image.PlaybackSpeed = -1;
  std::vector<bool> onUiThread;
  std::vector<TObject*> senders;
  const auto record = [&](TObject* sender) {
    onUiThread.push_back(TThread::IsMainThread());
    senders.push_back(sender);
  };
  // All four events get a copy of the same function, which holds references, so every copy writes
  // to the same two vectors.
  image.OnPaintStart = image.OnFramePaint = image.OnFramePainted = image.OnPaintEnd = record;
  auto target = FilledBitmap(4, 1, clWhite);
  TGIFPainter* painter =
      image.CreatePainter(nullptr, &target->Canvas(), GIFDefaultDrawOptions, Rect(0, 0, 4, 1));
  ASSERT_NE(painter, nullptr);
  painter->Start();
  PumpUntilNoPainters(image);
  // One start, two events for each of the three frames, and one end: 1 + 3 x 2 + 1 = 8.
  ASSERT_EQ(senders.size(), 8u);
  for (std::size_t i = 0; i < senders.size(); ++i) {
    EXPECT_TRUE(onUiThread[i]) << "event " << i;
    // The painter has ended by now. Only its address is compared; nothing may be read through the
    // pointer here.
    EXPECT_EQ(senders[i], painter) << "event " << i;
  }
}

// ---- Disposal methods and buffers ----

struct DisposalCase {
  const char* name;
  std::vector<FrameSpec> frames;
  std::initializer_list<TGIFDrawOption> add;
  std::initializer_list<TGIFDrawOption> remove;
  const char* buffers;             // which buffers the painter made: c compose, s scratch, b saved background
  std::vector<std::string> shown;  // the target after each OnFramePainted
};

// A frame for the disposal tests, at x and one pixel wide unless the caller widens it. Disposal
// uses the GIF values: 0 unspecified, 1 keep, 2 restore the background, 3 restore what was there
// before, 4 to 7 reserved.
FrameSpec At(std::uint16_t x, std::uint8_t color, std::uint8_t disposal) {
  FrameSpec f;
  f.left = x;
  f.color = color;
  f.disposal = disposal;
  return f;
}

class PainterDisposal : public PainterTest,
                        public ::testing::WithParamInterface<std::tuple<DisposalCase, bool>> {};

TEST_P(PainterDisposal, ComposesFramesAsTheirDisposalSays) {
  const auto& [c, async] = GetParam();
  TGIFImage image;
  // Background index 3: blue, what a frame that restores the background leaves without PaintTransparent.
  giftest::Load(image, AnimatedGif(3, 1, c.frames, 3));
  image.PlaybackSpeed = FastSpeed(async);
  auto target = FilledBitmap(3, 1, clWhite);
  std::vector<std::string> shown;
  std::string buffers;
  // Looked at before the first frame is painted: the buffers a file needs must be made by then,
  // even when the frame that calls for them comes later.
  image.OnPaintStart = [&](TObject* sender) {
    auto* painter = static_cast<TGIFPainter*>(sender);
    if (painter->ComposeBuffer) buffers += 'c';
    if (painter->ScratchBuffer) buffers += 's';
    if (painter->SavedBackground) buffers += 'b';
  };
  // Taken right after a frame is painted, when its own disposal has not been carried out yet. What
  // a disposal did is seen in the next string: a red frame 0 with disposal 2 still shows in "RWW"
  // and is gone in "WGW".
  image.OnFramePainted = [&](TObject*) { shown.push_back(Letters(target->Canvas(), 3, 1)); };
  PlayOn(image, *target, OptionsFor(async, c.add, c.remove));
  EXPECT_EQ(buffers, c.buffers);
  EXPECT_EQ(shown, c.shown);
}

// Colors 1, 2 and 3 show as R, G and B on a white target W. Take the case of two restore-previous
// frames: red is kept at 0 (RWW), green at 1 (RGW), then green is taken back and blue covers 0
// (BWW), then blue is taken back, red returns and green goes to 2 (RWG). Without PaintTransparent
// a restored area becomes the background color, blue, so no saved background is made and "b" is
// missing.
const DisposalCase kDisposalCases[] = {
    {"KeepNeedsNoBuffersAndPaintsDirectly",
     {At(0, 1, 1), At(1, 2, 1), At(2, 3, 0)},
     {},
     {},
     "",
     {"RWW", "RGW", "RGB"}},
    {"RestoreBackgroundBringsBackWhatLayUnder", {At(0, 1, 2), At(1, 2, 1)}, {}, {}, "csb", {"RWW", "WGW"}},
    {"RestoreBackgroundWithoutTransparencyFillsTheBackgroundColor",
     {At(0, 1, 2), At(1, 2, 1)},
     {},
     {PaintTransparent},
     "cs",
     {"RWW", "BGW"}},
    {"RestorePreviousAfterKeepGoesStraightToTheTargetAndVanishes",
     {At(0, 1, 1), At(1, 2, 3), At(2, 3, 1)},
     {},
     {},
     "cs",
     {"RWW", "RGW", "RWB"}},
    {"RestorePreviousAfterRestoreBackgroundUsesTheScratchBuffer",
     {At(0, 1, 2), At(1, 2, 3), At(2, 3, 1)},
     {},
     {},
     "csb",
     {"RWW", "WGW", "WWB"}},
    {"RestorePreviousAfterRestorePreviousUsesTheScratchBuffer",
     {At(0, 1, 1), At(1, 2, 3), At(0, 3, 3), At(2, 2, 1)},
     {},
     {},
     "cs",
     {"RWW", "RGW", "BWW", "RWG"}},
    {"ReservedDisposalIsNotPaintedNorIsRestorePreviousAfterIt",
     {At(0, 1, 1), At(1, 2, 4), At(2, 3, 3), At(1, 3, 1)},
     {},
     {},
     "cs",
     {"RWW", "RWW", "RWW", "RBW"}},
    {"ReservedDisposalAloneNeedsNoBuffersAndIsPaintedDirectly",
     {At(0, 1, 7), At(1, 2, 5)},
     {},
     {},
     "",
     {"RWW", "RGW"}},
    {"ClearFirstMakesBuffersAndRestoresBeforeFrameZero",
     {At(0, 1, 1), At(1, 2, 1)},
     {PaintClearFirst},
     {},
     "csb",
     {"RWW", "RGW"}},
};

// Every disposal case runs twice, with a thread and within the CreatePainter call, and must give
// the same buffers and pictures: nine cases, 18 tests.
INSTANTIATE_TEST_SUITE_P(Cases, PainterDisposal,
                         ::testing::Combine(::testing::ValuesIn(kDisposalCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_OwnThread" : "_InDrawCall");
                         });

TEST_F(PainterTest, ClearFirstRestoresFrameZerosAreaAtEveryPass) {
  TGIFImage image;
  // Frame 0 is transparent where it stands on the right; frame 1 covers it in pass 1.
  std::vector<FrameSpec> frames = {At(0, 1, 1), At(0, 2, 1)};
  frames[0].width = 2;
  // Two passes of two frames give four snapshots. Frame 1 turns pixel 0 green (GRW), and in the
  // second pass frame 0 must show there again (RRW).
  frames[0].loopCount = 2;
  frames[1].width = 1;
  giftest::Load(image, AnimatedGif(3, 1, frames));
  image.PlaybackSpeed = -1;
  auto target = FilledBitmap(3, 1, clWhite);
  std::vector<std::string> shown;
  image.OnFramePainted = [&](TObject*) { shown.push_back(Letters(target->Canvas(), 3, 1)); };
  PlayOn(image, *target, OptionsFor(true, {PaintClearFirst}));
  EXPECT_EQ(shown, (std::vector<std::string>{"RRW", "GRW", "RRW", "GRW"}));
}

TEST_F(PainterTest, TransparentPixelsOfBufferedFramesShowWhatLiesBelow) {
  TGIFImage image;
  std::vector<FrameSpec> frames = {At(0, 1, 1), At(0, 2, 2)};
  frames[0].width = 3;
  frames[1].width = 3;
  // Every pixel of frame 1 has index 0, which is also its transparent index, so it adds nothing.
  // Its disposal 2 is what makes the painter use buffers; the red of frame 0 must come through
  // them, not white or the background color.
  frames[1].color = 0;
  frames[1].transparentIndex = 0;  // frame 1 is transparent everywhere
  giftest::Load(image, AnimatedGif(3, 1, frames));
  image.PlaybackSpeed = -1;
  auto target = FilledBitmap(3, 1, clWhite);
  std::vector<std::string> shown;
  image.OnFramePainted = [&](TObject*) { shown.push_back(Letters(target->Canvas(), 3, 1)); };
  PlayOn(image, *target, OptionsFor(true));
  EXPECT_EQ(shown, (std::vector<std::string>{"RRR", "RRR"}));
}

// ---- The background color ----

struct BackgroundCase {
  const char* name;
  bool globalColors;
  TColor fill;
  TColor expected;
};

class PainterBackground : public PainterTest, public ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(PainterBackground, IsTheFillColorElseTheGifsElseTheWindowColor) {
  const BackgroundCase& c = GetParam();
  TGIFImage image;
  // The last argument is the background index: entry 2 of the global colors is green, the result
  // expected when no fill color is set.
  Bytes bytes = AnimatedGif(3, 1, {At(0, 1, 2), At(1, 2, 1)}, 2);
  if (!c.globalColors) {
    // No global table: the frames carry local ones.
    bytes = giftest::Cat({giftest::Header(3, 1, 0x00, 2)});
    for (std::uint16_t x = 0; x < 2; ++x) {
      // Control flags 0x08 hold disposal 2 in bits 2 to 4. Descriptor flags 0x81 announce a local
      // table of 2^(1 + 1) = 4 entries, which must match the four colors that follow, or the
      // reader would take color bytes for image data.
      bytes = giftest::Cat({bytes, giftest::GraphicControl(0x08, 1, 0),
                            giftest::ImageDescriptor(x, 0, 1, 1, 0x81), FourColors(),
                            giftest::EncodedImage(2, {1})});
    }
    bytes.push_back(0x3B);
  }
  giftest::Load(image, bytes);
  image.BackgroundFillColor = c.fill;
  auto target = FilledBitmap(3, 1, clWhite);
  // No case expects this value, so the test fails if OnPaintStart never comes. The color is copied
  // inside the event because the painter is gone once PlayOn returns.
  TColor color = -1;
  image.OnPaintStart = [&](TObject* sender) { color = static_cast<TGIFPainter*>(sender)->BackgroundColor; };
  image.PlaybackSpeed = -1;
  PlayOn(image, *target, GIFDefaultDrawOptions);
  EXPECT_EQ(color, c.expected);
}

// The order of choice: a fill color other than clNone, then the global table's entry at the
// background index, then white when the file has no global table.
const BackgroundCase kBackgroundCases[] = {
    {"FillColorWins", true, clRed, clRed},
    {"FillColorSystemColorResolved", true, static_cast<TColor>(0xFF000008), clBlack},
    {"GlobalColorMapBackgroundIndex", true, clNone, RGB(0, 255, 0)},
    {"WindowColorWithoutGlobalColors", false, clNone, clWhite},
};

INSTANTIATE_TEST_SUITE_P(Cases, PainterBackground, ::testing::ValuesIn(kBackgroundCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The canvas check ----

// A canvas over a display device context (what a window's canvas has), whose context can be replaced
// as a window's is when the window system deletes it.
class DisplayCanvas : public TCanvas {
 public:
  DisplayCanvas() { SetHandle(contexts_[0].get()); }
  // The first context stays alive, so the painter must notice that the handle has changed, not
  // that it has become invalid. As both exist at once, the second handle cannot repeat the first
  // one's value.
  void ReplaceContext() { SetHandle(contexts_[1].get()); }

 private:
  std::unique_ptr<GdiDC> contexts_[2] = {std::make_unique<GdiDC>(false), std::make_unique<GdiDC>(false)};
};

struct CheckCanvasCase {
  const char* name;
  bool display;            // a display context, else the memory context of a bitmap
  bool buffers;            // the GIF has a frame that restores the background
  bool replaceAfterFirst;  // the canvas's context is replaced after the first frame
  int painted;             // frames painted (OnFramePainted)
  bool ended;              // OnPaintEnd came
};

class PainterCheckCanvas : public PainterTest, public ::testing::WithParamInterface<CheckCanvasCase> {};

TEST_P(PainterCheckCanvas, StopsWhenTheTargetIsNoDisplayContext) {
  const CheckCanvasCase& c = GetParam();
  TGIFImage image;
  // Disposal 2 on frame 0 is what makes the painter need buffers; with 1 on all three frames it
  // paints straight to the canvas.
  giftest::Load(image, AnimatedGif(3, 1, {At(0, 1, c.buffers ? 2 : 1), At(1, 2, 1), At(2, 3, 1)}));
  image.PlaybackSpeed = -1;
  auto bitmap = FilledBitmap(3, 1, clWhite);
  DisplayCanvas display;
  TCanvas* canvas = c.display ? static_cast<TCanvas*>(&display) : &bitmap->Canvas();
  int painted = 0;
  bool ended = false;
  image.OnFramePainted = [&](TObject*) {
    if (++painted == 1 && c.replaceAfterFirst) display.ReplaceContext();
  };
  image.OnPaintEnd = [&](TObject*) { ended = true; };
  TGIFPainter* painter =
      image.CreatePainter(nullptr, canvas, OptionsFor(true, {PaintCheckCanvas}), Rect(0, 0, 3, 1));
  painter->Start();
  PumpUntilNoPainters(image);
  EXPECT_EQ(painted, c.painted);
  EXPECT_EQ(ended, c.ended);
}

// The canvas is tested only on the way through the buffers, so a memory context without them plays
// all three frames. A failed test ends the painter quietly: no further frame and no OnPaintEnd.
// After the replacement the frame already painted counts, hence 1.
const CheckCanvasCase kCheckCanvasCases[] = {
    {"MemoryContextWithBuffersStopsBeforeTheFirstFrame", false, true, false, 0, false},
    {"MemoryContextWithoutBuffersIsNeverTested", false, false, false, 3, true},
    {"DisplayContextPlaysEveryFrame", true, true, false, 3, true},
    {"ReplacedDisplayContextStopsAtTheNextBufferedFrame", true, true, true, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, PainterCheckCanvas, ::testing::ValuesIn(kCheckCanvasCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Timing rule ----

struct DelayCase {
  const char* name;
  bool control;
  std::uint16_t delay;
  bool async;
  // In hundredths of a second, the unit of the GIF delay field.
  std::int32_t units;
};

class PainterFrameDelay : public ::testing::TestWithParam<DelayCase> {};

// Calls the rule directly on a loaded frame. No painter is created, so the fixture needs no
// clean-up of painters.
TEST_P(PainterFrameDelay, FollowsTheFramesGraphicControl) {
  const DelayCase& c = GetParam();
  FrameSpec f;
  f.control = c.control;
  f.delay = c.delay;
  TGIFImage image;
  giftest::Load(image, AnimatedGif(1, 1, {f}));
  EXPECT_EQ(NextFrameDelay(*image.Images().Frame(0), c.async), c.units);
}

// Zero or no control means 10, so a delay of 0 waits longer than a delay of 1, which is raised
// only to 3. The upper limit of 1000 holds only without a thread, where the wait keeps the caller
// of CreatePainter.
const DelayCase kDelayCases[] = {
    {"NoGraphicControlIsTheDefault", false, 0, true, 10},
    {"DelayZeroIsTheDefault", true, 0, true, 10},
    {"DelayOneIsRaisedToTheMinimum", true, 1, true, 3},
    {"DelayTwoIsRaisedToTheMinimum", true, 2, false, 3},
    {"DelayThreeStays", true, 3, true, 3},
    {"DelayFiveThousandWithThread", true, 5000, true, 5000},
    {"DelayFiveThousandWithoutThreadIsLowered", true, 5000, false, 1000},
};

INSTANTIATE_TEST_SUITE_P(Cases, PainterFrameDelay, ::testing::ValuesIn(kDelayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The inputs of one wait: units is the frame's delay, elapsed and lastWait are in milliseconds and
// give the overrun as their difference, and speed is a percentage.
struct WaitCase {
  const char* name;
  std::int32_t units, elapsed, lastWait, speed;
  bool async;
  std::int32_t expected;
};

class PainterFrameWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(PainterFrameWait, IsTheDelayLessHalfTheOverrunScaledBySpeed) {
  const WaitCase& c = GetParam();
  EXPECT_EQ(FrameWaitMilliseconds(c.units, c.elapsed, c.lastWait, c.speed, c.async), c.expected);
}

// A unit counts as 12 ms. Half the overrun comes off, cut toward zero, and the rest is scaled by
// 100 / speed: 10 units with 130 ms elapsed after a wait of 120 give 120 - 5 = 115, and 123
// elapsed gives 120 - 1 = 119. The result may be negative (36 - 82 = -46). With a thread, speed 0
// and a negative speed both give -1, though the first waits for ever and the second not at all, so
// the speed itself must tell them apart.
const WaitCase kWaitCases[] = {
    {"TenUnitsOnTimeAtFullSpeed", 10, 120, 120, 100, true, 120},
    {"DoubleSpeedHalves", 10, 120, 120, 200, true, 60},
    {"HalfSpeedDoubles", 10, 120, 120, 50, true, 240},
    {"HalfOfAnOverrunComesOff", 10, 130, 120, 100, true, 115},
    {"OddOverrunTruncatesTowardZero", 10, 123, 120, 100, true, 119},
    {"EarlyFrameWaitsLonger", 10, 110, 120, 100, true, 125},
    {"LongOverrunGivesNoWait", 3, 200, 36, 100, true, -46},
    {"ScaledWaitRoundsToNearest", 3, 36, 36, 300, true, 12},
    {"SpeedZeroWithThreadWaitsWithoutLimit", 10, 0, 0, 0, true, -1},
    {"NegativeSpeedWithThreadHasNoLimitValue", 10, 0, 0, -5, true, -1},
    {"SpeedZeroWithoutThreadWaitsTwelveSeconds", 10, 0, 0, 0, false, 12000},
    {"DelayFiveThousandIsAboutAMinute", 5000, 0, 0, 100, true, 60000},
};

INSTANTIATE_TEST_SUITE_P(Cases, PainterFrameWait, ::testing::ValuesIn(kWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Creation ----

TEST_F(PainterTest, SingleFrameImageGetsNoThreadNoWakeEventAndIsPaintedInTheCall) {
  TGIFImage image;
  giftest::Load(image, AnimatedGif(3, 1, {At(1, 2, 1)}));
  auto target = FilledBitmap(3, 1, clWhite);
  // Both start as true, so the checks below also fail if OnPaintStart never comes.
  bool hadThread = true, hadWakeEvent = true;
  image.OnPaintStart = [&](TObject* sender) {
    auto* painter = static_cast<TGIFPainter*>(sender);
    hadThread = painter->HasThread() || !TThread::IsMainThread();
    hadWakeEvent = painter->WakeEvent != nullptr;
  };
  TGIFPainter* slot = nullptr;
  // nullptr here means that the work is done, not that it failed: the picture is on the target
  // when the call returns, and the slot refers to no painter.
  EXPECT_EQ(image.CreatePainter(&slot, &target->Canvas(), GIFDefaultDrawOptions, Rect(0, 0, 3, 1)), nullptr);
  EXPECT_EQ(slot, nullptr);
  EXPECT_FALSE(hadThread);
  EXPECT_FALSE(hadWakeEvent);
  EXPECT_EQ(Letters(target->Canvas(), 3, 1), "WGW");
  EXPECT_EQ(image.PainterCount(), 0u);
}

TEST_F(PainterTest, EmptyImageOrRectangleGivesNoPainter) {
  TGIFImage empty;
  auto target = FilledBitmap(3, 1, clWhite);
  TGIFPainter* slot = reinterpret_cast<TGIFPainter*>(&empty);  // anything but nullptr
  EXPECT_EQ(empty.CreatePainter(&slot, &target->Canvas(), GIFDefaultDrawOptions, Rect(0, 0, 3, 1)), nullptr);
  EXPECT_EQ(slot, nullptr);
  TGIFImage image;
  giftest::Load(image, AnimatedGif(3, 1, Frames(2)));
  // The arguments are left, top, right and bottom: no width, no height, and a right edge before
  // the left. The image has two frames, so only the rectangle can be the reason for getting no
  // painter.
  for (const TRect& r : {Rect(0, 0, 0, 1), Rect(0, 1, 3, 1), Rect(5, 0, 2, 1)}) {
    EXPECT_EQ(image.CreatePainter(nullptr, &target->Canvas(), GIFDefaultDrawOptions, r), nullptr);
  }
  EXPECT_EQ(image.PainterCount(), 0u);
}

TEST_F(PainterTest, WakeEventOnlyForAnimationsOnAThreadAtASpeedOfZeroOrMore) {
  struct Row {
    TGIFDrawOptions options;
    std::int32_t speed;
    bool wake;
  };
  // The wake event cuts a wait short, so it is made only where there can be one. A negative speed
  // never waits, and without PaintAnimate no second frame follows; speed 0 does need it, since
  // only a stop ends that wait.
  const Row rows[] = {{GIFDefaultDrawOptions, 100, true},
                      {GIFDefaultDrawOptions, 0, true},
                      {GIFDefaultDrawOptions, -1, false},
                      {OptionsFor(true, {}, {PaintAnimate}), 100, false}};
  TGIFImage image;
  giftest::Load(image, AnimatedGif(3, 1, Frames(2)));
  auto target = FilledBitmap(3, 1, clWhite);
  for (const Row& row : rows) {
    image.PlaybackSpeed = row.speed;
    TGIFPainter* painter = image.CreatePainter(nullptr, &target->Canvas(), row.options, Rect(0, 0, 3, 1));
    ASSERT_NE(painter, nullptr);
    EXPECT_EQ(painter->WakeEvent != nullptr, row.wake) << row.speed;
    // The painter was never started, and a stop request must still bring it to its end. Pumping it
    // out here keeps each row to a single painter.
    painter->RequestStop();
    PumpUntilNoPainters(image);
  }
}

TEST_F(PainterTest, SettingsChangedWhileAPainterRunsDoNotReachIt) {
  TGIFImage image;
  giftest::Load(image, AnimatedGif(3, 1, Frames(3)));
  image.PlaybackSpeed = -1;
  image.PainterPriority = PriorityLower;
  int firstHandler = 0, secondHandler = 0;
  image.OnFramePainted = [&](TObject*) { ++firstHandler; };
  auto target = FilledBitmap(3, 1, clWhite);
  TGIFPainter* painter =
      image.CreatePainter(nullptr, &target->Canvas(), GIFDefaultDrawOptions, Rect(0, 0, 3, 1));
  ASSERT_NE(painter, nullptr);
  EXPECT_EQ(painter->Priority(), tpLower);
  // From here to Start every setting is changed. The painter must go on with those it took when
  // created: three frames reported to the first handler, and no endless wait from the new speed.
  image.OnFramePainted = [&](TObject*) { ++secondHandler; };
  image.PlaybackSpeed = 0;  // would wait for ever after the first frame
  image.PaintOptions = TGIFDrawOptions{};
  painter->Start();
  PumpUntilNoPainters(image);
  EXPECT_EQ(firstHandler, 3);
  EXPECT_EQ(secondHandler, 0);
}

TEST_F(PainterTest, ReferenceSlotRefersToThePainterUntilItsCleanUp) {
  TGIFImage image;
  giftest::Load(image, AnimatedGif(3, 1, Frames(2)));
  image.PlaybackSpeed = -1;
  auto target = FilledBitmap(3, 1, clWhite);
  TGIFPainter* slot = nullptr;
  TGIFPainter* seen = nullptr;
  // The slot must still refer to the painter during its last event and become nullptr only after
  // it. As the painter writes to the slot when it is cleaned up, the variable has to live at least
  // that long.
  image.OnPaintEnd = [&](TObject*) { seen = slot; };
  TGIFPainter* painter =
      image.CreatePainter(&slot, &target->Canvas(), GIFDefaultDrawOptions, Rect(0, 0, 3, 1));
  EXPECT_EQ(slot, painter);
  painter->Start();
  PumpUntilNoPainters(image);
  EXPECT_EQ(seen, painter);
  EXPECT_EQ(slot, nullptr);
}

// ---- Errors ----

TEST_F(PainterTest, ErrorWithoutThreadLeavesTheCallAfterCleanUp) {
  TGIFImage image;
  giftest::Load(image, AnimatedGif(3, 1, Frames(3)));
  image.PlaybackSpeed = FastSpeed(false);
  EventLog log;
  log.Attach(image);
  // Set after Attach, so that it replaces the log's own handler and writes the P entry itself
  // before it throws.
  image.OnFramePaint = [&](TObject* sender) {
    log.events.push_back("P" + std::to_string(EventLog::Frame(sender)));
    if (EventLog::Frame(sender) == 1) throw EInvalidGraphic("broken frame");
  };
  auto target = FilledBitmap(3, 1, clWhite);
  try {
    // Without PaintAsync the whole animation plays inside this call, so an exception from a
    // handler comes out here, with its type and message kept.
    image.CreatePainter(nullptr, &target->Canvas(), OptionsFor(false), Rect(0, 0, 3, 1));
    FAIL() << "no error";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "broken frame");
  }
  // The error came before frame 1 was painted: no D1, nothing of frame 2 and no end event. The
  // painter must also have left the image's list before the exception reaches the caller.
  EXPECT_EQ(log.Text(), "S P0 D0 P1");
  EXPECT_EQ(image.PainterCount(), 0u);
}

TEST_F(PainterTest, ErrorOfAPainterWithThreadGoesToTheErrorHandlerOnce) {
  std::mutex mutex;
  std::vector<std::string> errors;
  // An exception on a painter's thread has no caller to reach, so it arrives here as an
  // exception_ptr, which must be thrown again to read its message. The mutex guards the list
  // whichever thread makes the call.
  SetPainterErrorHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::lock_guard lock(mutex);
      errors.emplace_back(e.what());
    }
  });
  TGIFImage image;
  giftest::Load(image, AnimatedGif(3, 1, Frames(3)));
  image.PlaybackSpeed = -1;
  EventLog log;
  log.Attach(image);
  image.OnFramePainted = [&](TObject*) {
    log.events.push_back("D");
    throw EInvalidGraphic("handler failed");
  };
  auto target = FilledBitmap(3, 1, clWhite);
  PlayOn(image, *target, GIFDefaultDrawOptions);
  // PlayOn waits for the painters of this image, this call for every painter there is. Only then
  // is the list of errors complete and a second report ruled out.
  PumpUntilPaintersGone();
  EXPECT_EQ(log.Text(), "S P0 D");
  std::lock_guard lock(mutex);
  EXPECT_EQ(errors, std::vector<std::string>{"handler failed"});
}

// ---- Stop requests and destruction in every state ----

enum class PainterState { Created, Waiting, Painting, Stopping };

struct StopCase {
  const char* name;
  PainterState state;
  bool destroyImage;  // else RequestStop, then wait for the painter's end
};

class PainterStop : public PainterTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(PainterStop, EndsCleanlyWithoutFurtherEvents) {
  const StopCase& c = GetParam();
  auto image = std::make_unique<TGIFImage>();
  giftest::Load(*image, AnimatedGif(3, 1, Frames(3)));
  // Speed 0: the painter paints its first frame, then waits until it is stopped.
  image->PlaybackSpeed = 0;
  // The log must outlive the image, which one half of the cases destroys before the log is read.
  auto log = std::make_shared<EventLog>();
  log->Attach(*image);
  std::atomic<bool> handedOver{false};
  auto target = FilledBitmap(3, 1, clWhite);
  TGIFPainter* painter =
      image->CreatePainter(nullptr, &target->Canvas(), GIFDefaultDrawOptions, Rect(0, 0, 3, 1));
  ASSERT_NE(painter, nullptr);
  std::string before;
  switch (c.state) {
    case PainterState::Created: break;
    case PainterState::Waiting:
      // Waits for the first finished frame. At speed 0 the painter then stays in its wait, so the
      // stop below must wake it.
      painter->Start();
      while (log->painted < 1) TThread::CheckSynchronize(20);
      break;
    case PainterState::Painting:
      // The painter's first call waits for this thread: the OnPaintStart event.
      TThread::SetWakeMainThread([&] { handedOver = true; });
      // The callback tells that the painter has handed a call over. The loop after this must not
      // serve that call, or OnPaintStart would run and the painter would leave the state to be
      // tested. The callback is then removed, as it refers to a local variable.
      painter->Start();
      while (!handedOver) Sleep(1);
      TThread::SetWakeMainThread({});
      break;
    case PainterState::Stopping:
      painter->Start();
      while (log->painted < 1) TThread::CheckSynchronize(20);
      // The request is repeated below, or followed by freeing the image, while the painter is
      // already ending; the second one must change nothing.
      painter->RequestStop();
      break;
  }
  // In the Painting state this is empty: OnPaintStart is waiting but has not run, and the stop
  // must drop it.
  before = log->Text();
  if (c.destroyImage) {
    // In the Painting state the painter's thread is waiting for this one. A destructor that waited
    // for that thread without releasing its call would never return.
    image.reset();
  } else {
    painter->RequestStop();
    PumpUntilNoPainters(*image);
  }
  // Once the image is freed there is no list of its own to ask, so this waits until no painter is
  // left at all.
  PumpUntilPaintersGone();
  EXPECT_EQ(log->Text(), before) << "no event after the stop request";
  if (image) {
    EXPECT_EQ(image->PainterCount(), 0u);
  }
}

const StopCase kStopCases[] = {
    {"CreatedThenStopped", PainterState::Created, false},
    {"CreatedThenImageFreed", PainterState::Created, true},
    {"WaitingThenStopped", PainterState::Waiting, false},
    {"WaitingThenImageFreed", PainterState::Waiting, true},
    {"PaintingThenStopped", PainterState::Painting, false},
    {"PaintingThenImageFreed", PainterState::Painting, true},
    {"StoppingThenStoppedAgain", PainterState::Stopping, false},
    {"StoppingThenImageFreed", PainterState::Stopping, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, PainterStop, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PainterTest, StopWithoutThreadFromAHandlerEndsTheCall) {
  TGIFImage image;
  giftest::Load(image, AnimatedGif(3, 1, Frames(3, 0)));
  image.PlaybackSpeed = FastSpeed(false);
  EventLog log;
  log.Attach(image);
  image.OnFramePaint = [&](TObject* sender) {
    log.events.push_back("P" + std::to_string(EventLog::Frame(sender)));
    // Stops the painter from inside its own event, in the middle of CreatePainter. The painter has
    // to stay alive until the handler returns, and then ends without D1.
    if (EventLog::Frame(sender) == 1) image.StopAllPainters();
  };
  auto target = FilledBitmap(3, 1, clWhite);
  EXPECT_EQ(image.CreatePainter(nullptr, &target->Canvas(), OptionsFor(false, {PaintLoopForever}),
                                Rect(0, 0, 3, 1)),
            nullptr);
  EXPECT_EQ(log.Text(), "S P0 D0 P1");
  // Frame 1 is green; red still in the first pixel proves that the stop is looked at between
  // OnFramePaint and the painting.
  EXPECT_EQ(Letters(target->Canvas(), 3, 1), "RWW") << "the frame after the stop request is not painted";
}

TEST_F(PainterTest, ManyPaintersOfOneImageAllStopWhenItIsFreed) {
  auto image = std::make_unique<TGIFImage>();
  giftest::Load(*image, AnimatedGif(3, 1, Frames(3, 0)));
  image->PlaybackSpeed = 100;
  // Each painter keeps the canvas of its bitmap. The pointers hold the bitmaps at fixed addresses
  // while the vector grows.
  std::vector<std::unique_ptr<TBitmap>> targets;
  for (int i = 0; i < 8; ++i) {
    targets.push_back(FilledBitmap(3, 1, clWhite));
    TGIFPainter* painter =
        image->CreatePainter(nullptr, &targets.back()->Canvas(), GIFDefaultDrawOptions, Rect(0, 0, 3, 1));
    if (i % 2 == 0) painter->Start();  // the others are never started
  }
  // Four painters run and four were only created; both kinds count as painters of the image.
  EXPECT_EQ(image->PainterCount(), 8u);
  // Serves events for a short while, so that the started painters are in different states when the
  // image is freed.
  for (int i = 0; i < 5; ++i) TThread::CheckSynchronize(5);
  image.reset();
  PumpUntilPaintersGone();
  // Counts the painters of all images: the four that were never started must be gone as well.
  EXPECT_EQ(TGIFPainter::LivingPainters(), 0);
}

}  // namespace
