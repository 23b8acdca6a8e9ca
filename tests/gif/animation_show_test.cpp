// Animated GIFs as the slide show plays them: loaded through the picture facility, drawn onto a surface
// as the image control draws them, repainted from the image bitmap while they play, and switched for the
// next picture, which frees the old image and stops its painter first. Run under the thread sanitizer
// these tests also check that painters and the user-interface thread share nothing unguarded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "animation_fixture.h"
#include "platform/graphics/bitmap.h"

namespace {

using namespace animtest;

// A directory of its own under the system's temporary directory, removed with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelvado-anim-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string file = (path_ / name).string();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  std::filesystem::path path_;
};

// The image control's way of painting: the graphic drawn onto a surface of the control's size.
struct Surface {
  std::unique_ptr<TBitmap> bitmap = FilledBitmap(4, 2, clBlack);
  void Paint(TPicture& picture) {
    if (TGraphic* graphic = picture.Graphic()) graphic->Draw(bitmap->Canvas(), Rect(0, 0, 4, 2));
  }
  std::string Shown() { return Letters(bitmap->Canvas(), 4, 2); }
};

std::vector<FrameSpec> ColorCycle(std::uint16_t delay, std::uint8_t disposal) {
  std::vector<FrameSpec> frames;
  for (std::uint8_t c = 1; c <= 3; ++c) {
    FrameSpec f;
    f.width = 4;
    f.height = 2;
    f.color = c;
    f.delay = delay;
    f.disposal = disposal;
    if (c == 1) f.loopCount = 0;
    frames.push_back(f);
  }
  return frames;
}

class AnimationShowTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterGIFFormat(); }
  void TearDown() override { PumpUntilPaintersGone(); }
  ScratchDirectory directory_;
};

TEST_F(AnimationShowTest, DrawShowsTheFirstFrameAndRepaintsShowTheLatest) {
  const std::string file = directory_.Write("cycle.gif", AnimatedGif(4, 2, ColorCycle(1, 1)));
  TPicture picture;
  int changes = 0;
  picture.OnChange = [&](TObject*) { ++changes; };
  picture.LoadFromFile(file);
  auto* image = static_cast<TGIFImage*>(picture.Graphic());
  image->PlaybackSpeed = -1;  // frames follow without waits
  std::vector<std::string> shown;
  Surface surface;
  image->OnFramePainted = [&](TObject* sender) {
    surface.Paint(picture);  // the repaint that the change notification asks for
    shown.push_back(surface.Shown());
    if (shown.size() == 4) static_cast<TGIFPainter*>(sender)->RequestStop();
  };
  surface.Paint(picture);
  ASSERT_NE(image->DrawPainter(), nullptr);
  EXPECT_EQ(surface.Shown(), "RRRR/RRRR") << "the first frame is on the surface when draw returns";
  PumpUntilNoPainters(*image);
  EXPECT_EQ(shown, (std::vector<std::string>{"RRRR/RRRR", "GGGG/GGGG", "BBBB/BBBB", "RRRR/RRRR"}));
  EXPECT_GE(changes, 4) << "every painted frame reports the image as changed";
}

TEST_F(AnimationShowTest, ASecondDrawOnTheSameCanvasAndRectangleMakesNoSecondPainter) {
  TGIFImage image;
  giftest::Load(image, AnimatedGif(4, 2, ColorCycle(1, 1)));
  image.PlaybackSpeed = 0;  // paints the first frame, then waits
  image.PaintOptions.Include(PaintDirect);
  auto target = FilledBitmap(4, 2, clBlack);
  image.Draw(target->Canvas(), Rect(0, 0, 4, 2));
  while (image.PainterCount() == 1 && Letters(target->Canvas(), 4, 2) != "RRRR/RRRR")
    TThread::CheckSynchronize(5);
  TGIFPainter* first = image.DrawPainter();
  image.Draw(target->Canvas(), Rect(0, 0, 4, 2));
  EXPECT_EQ(image.DrawPainter(), first);
  EXPECT_EQ(image.PainterCount(), 1u);
  image.Draw(target->Canvas(), Rect(0, 0, 2, 1));  // another rectangle: the old painter makes way
  EXPECT_NE(image.DrawPainter(), nullptr);
  EXPECT_EQ(image.PainterCount(), 1u);
  image.StopAllPainters();
  EXPECT_EQ(image.PainterCount(), 0u);
}

TEST_F(AnimationShowTest, WithoutThreadTheDrawCallPlaysAndTheNextRepaintShowsTheLastFrame) {
  TGIFImage image;
  auto frames = ColorCycle(1, 1);
  frames[0].loopCount.reset();
  giftest::Load(image, AnimatedGif(4, 2, frames));
  image.PaintOptions.Exclude(PaintAsync);
  image.PlaybackSpeed = 100000;
  auto target = FilledBitmap(4, 2, clBlack);
  int reentered = 0;
  image.OnFramePainted = [&](TObject*) {
    // A repaint during the animation finds the drawing flag set and draws nothing.
    auto other = FilledBitmap(4, 2, clWhite);
    image.Draw(other->Canvas(), Rect(0, 0, 4, 2));
    if (Letters(other->Canvas(), 4, 2) == "WWWW/WWWW") ++reentered;
  };
  image.Draw(target->Canvas(), Rect(0, 0, 4, 2));
  EXPECT_EQ(reentered, 3);
  EXPECT_EQ(image.DrawPainter(), nullptr);
  auto repaint = FilledBitmap(4, 2, clBlack);
  image.OnFramePainted = nullptr;
  image.Draw(repaint->Canvas(), Rect(0, 0, 4, 2));
  EXPECT_EQ(Letters(repaint->Canvas(), 4, 2), "BBBB/BBBB");
}

// A painter without a thread dispatches window messages while it waits; one of them may make the show
// load the next picture, which frees the image whose draw call is still running further down the stack.
// The image then lives until that draw call has returned.
TEST_F(AnimationShowTest, AnImageGivenUpDuringItsOwnDrawCallIsFreedAfterIt) {
  const std::string file = directory_.Write("cycle.gif", AnimatedGif(4, 2, ColorCycle(1, 1)));
  TPicture picture;
  picture.LoadFromFile(file);
  auto* image = static_cast<TGIFImage*>(picture.Graphic());
  image->PaintOptions.Exclude(PaintAsync);
  image->PlaybackSpeed = 100000;
  int painted = 0, changes = 0, changesAtRelease = -1;
  picture.OnChange = [&](TObject*) { ++changes; };
  image->OnFramePainted = [&](TObject*) {
    // What the show does on a tick that arrives during the wait: the next picture replaces this one.
    if (++painted == 1) {
      picture.SetGraphic(std::unique_ptr<TGraphic>());
      changesAtRelease = changes;
    }
  };
  auto target = FilledBitmap(4, 2, clBlack);
  image->Draw(target->Canvas(), Rect(0, 0, 4, 2));
  // The image is gone now; its painter stopped at the release and raised nothing more.
  EXPECT_EQ(painted, 1);
  EXPECT_EQ(picture.Graphic(), nullptr);
  EXPECT_EQ(changes, changesAtRelease) << "a released image no longer reports to its former owner";
  EXPECT_EQ(TGIFPainter::LivingPainters(), 0);
}

// The show switching pictures while animations play: each switch frees the old image (stopping its
// painter in whatever state it is: just made, waiting, with a step handed over, already stopping) and
// starts the new one.
TEST_F(AnimationShowTest, SwitchingPicturesAThousandTimesWhileAnimationsPlay) {
  const std::string files[] = {
      directory_.Write("keep.gif", AnimatedGif(4, 2, ColorCycle(1, 1))),
      directory_.Write("restore.gif", AnimatedGif(4, 2, ColorCycle(2, 2))),
      directory_.Write("previous.gif", AnimatedGif(4, 2, ColorCycle(1, 3))),
  };
  TPicture picture;
  Surface surface;
  picture.OnChange = [&](TObject*) { surface.Paint(picture); };
  for (int i = 0; i < 1000; ++i) {
    picture.LoadFromFile(files[i % 3]);
    auto* image = static_cast<TGIFImage*>(picture.Graphic());
    switch (i % 4) {
      case 0:  // freed while its first step may still be on its way
        image->PlaybackSpeed = -1;
        break;
      case 1:  // freed while it waits
        image->PlaybackSpeed = 0;
        break;
      case 2:  // freed right after a stop request
        image->PlaybackSpeed = 1000;
        break;
      default:  // the show's own speed, freed after some frames at 3 ms
        image->PlaybackSpeed = 1200;
        break;
    }
    surface.Paint(picture);
    if (i % 4 == 2 && image->DrawPainter() != nullptr) image->DrawPainter()->RequestStop();
    for (int k = 0; k < i % 5; ++k) TThread::CheckSynchronize(1);
  }
  picture.SetGraphic(std::unique_ptr<TGraphic>());
  PumpUntilPaintersGone();
  EXPECT_EQ(TGIFPainter::LivingPainters(), 0);
}

// An image freed before a painter that was made for it was ever started.
TEST_F(AnimationShowTest, FreeingImagesWithPaintersNeverStarted) {
  for (int i = 0; i < 50; ++i) {
    auto image = std::make_unique<TGIFImage>();
    giftest::Load(*image, AnimatedGif(4, 2, ColorCycle(1, 2)));
    auto target = FilledBitmap(4, 2, clBlack);
    image->CreatePainter(nullptr, &target->Canvas(), GIFDefaultDrawOptions, Rect(0, 0, 4, 2));
    image.reset();
  }
  PumpUntilPaintersGone();
  EXPECT_EQ(TGIFPainter::LivingPainters(), 0);
}

}  // namespace
