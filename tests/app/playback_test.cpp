// Playback: the interval, ticks, keys, zoom, clicks in the list and the handling of failed pictures.
#include <gtest/gtest.h>

#include "app/interval_text.h"
#include "app/main_window.h"
#include "app/picture_placement.h"
#include "app/timer.h"
#include "app_test_support.h"
#include "tests/support/test_names.h"

namespace {

// A nullopt in ms means the text is refused. That is different from 0, which is an accepted
// interval that makes no ticks.
struct IntervalRow {
  const char* text;
  std::optional<std::uint32_t> ms;
  const char* name = nullptr;  // when the text alone does not make a name
};

class IntervalTextTest : public ::testing::TestWithParam<IntervalRow> {};

// Both sides are compared as optionals, so a row fails as well when a refused text gives a number
// or a good text gives none. The C locale fixes the point as decimal separator, whatever the
// machine's settings.
TEST_P(IntervalTextTest, GivesWholeMillisecondsOrNothing) {
  EXPECT_EQ(ParseIntervalMilliseconds(QString::fromUtf8(GetParam().text), QLocale::c()), GetParam().ms);
}

// Fractions of a millisecond are cut off, not rounded: 1.9999 gives 1999 and 0.0009 gives 0. The
// upper limit is 2147483647 ms, so 2147483.647 passes and one millisecond more is refused although
// it would fit an unsigned 32-bit value. The sign is judged before the cut: -0.0001 is refused
// rather than becoming 0, while -0 counts as zero.
INSTANTIATE_TEST_SUITE_P(
    Texts, IntervalTextTest,
    ::testing::Values(
        IntervalRow{"0.5", 500}, IntervalRow{"1.0", 1000}, IntervalRow{"1.5", 1500}, IntervalRow{"2.0", 2000},
        IntervalRow{"2.5", 2500}, IntervalRow{"3.0", 3000}, IntervalRow{"4.0", 4000},
        IntervalRow{"5.0", 5000}, IntervalRow{"0", 0}, IntervalRow{"2.25", 2250},
        IntervalRow{" 1.5 ", 1500, "SpacesAround1_5"}, IntervalRow{"0.0019", 1}, IntervalRow{"0.0009", 0},
        IntervalRow{"1.9999", 1999}, IntervalRow{"1e1", 10000}, IntervalRow{"-0", 0},
        IntervalRow{"2147483.647", 2147483647u}, IntervalRow{"2147483.648", std::nullopt},
        IntervalRow{"3000000", std::nullopt}, IntervalRow{"1e300", std::nullopt},
        IntervalRow{"-1", std::nullopt}, IntervalRow{"-0.0001", std::nullopt},
        IntervalRow{"abc", std::nullopt}, IntervalRow{"", std::nullopt}, IntervalRow{"1.5s", std::nullopt},
        IntervalRow{"1,000", std::nullopt, "ThousandsSeparator"}, IntervalRow{"inf", std::nullopt},
        IntervalRow{"nan", std::nullopt}, IntervalRow{"１", std::nullopt, "FullWidthOne"}),
    testnames::NameBy([](const IntervalRow& row) { return row.name ? row.name : row.text; }));

// In German the point is the grouping sign, so a plain locale parse could take "1.5" for 15
// seconds; it has to stay 1500 ms. The comma is accepted only where it is the user's decimal
// separator, hence the refusal under the C locale.
TEST(IntervalTextLocale, TakesThePointAndTheUsersDecimalSeparator) {
  const QLocale german(QLocale::German, QLocale::Germany);
  EXPECT_EQ(ParseIntervalMilliseconds("1,5", german), 1500u);
  EXPECT_EQ(ParseIntervalMilliseconds("1.5", german), 1500u);
  EXPECT_EQ(ParseIntervalMilliseconds("1,5", QLocale::c()), std::nullopt);
}

// The sizes form a chain: each one is the expected result of zooming the one before it by
// numerator tenths.
struct ZoomRow {
  int numerator;
  std::vector<std::int32_t> sizes;
};

class ZoomExtentTest : public ::testing::TestWithParam<ZoomRow> {};

TEST_P(ZoomExtentTest, TruncatesEachStep) {
  const auto& sizes = GetParam().sizes;
  // Each step starts from the expected size, not from the last computed one, so a wrong step fails
  // alone and does not upset those after it.
  for (std::size_t i = 1; i < sizes.size(); ++i)
    EXPECT_EQ(ZoomedExtent(sizes[i - 1], GetParam().numerator), sizes[i]);
}

// Each step is size * numerator / 10 without the fraction: 121 gives 133.1, so 133, and then
// 146.3, so 146. Small sizes can therefore stick: 9 * 11 / 10 is 9.9 and stays 9, and 0 never
// grows again. From 10 upward a step in adds at least one, and at 20 it adds two.
INSTANTIATE_TEST_SUITE_P(Steps, ZoomExtentTest,
                         ::testing::Values(ZoomRow{11, {100, 110, 121, 133, 146}},
                                           ZoomRow{9, {100, 90, 81, 72, 64}}, ZoomRow{9, {1, 0, 0}},
                                           ZoomRow{11, {0, 0}}, ZoomRow{11, {9, 9}},
                                           ZoomRow{11, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22}}),
                         testnames::NameBy([](const ZoomRow& row) {
                           // The direction is part of the name because 100 is the first size of
                           // both an 11 row and a 9 row, and test names within a suite must
                           // differ.
                           return (row.numerator > 10 ? "zoom in from " : "zoom out from ") +
                                  std::to_string(row.sizes.front());
                         }));

// The offset is half of the outer size minus the inner size, negative when the inner one is
// larger: (1280 - 2000) / 2 = -360. An odd difference loses its half toward zero, so 639 gives
// 319. Halving -3 with a right shift would give -2 instead of -1.
TEST(CenteredOffset, TruncatesTowardZero) {
  EXPECT_EQ(CenteredOffset(1280, 2000), -360);
  EXPECT_EQ(CenteredOffset(1280, 641), 319);
  EXPECT_EQ(CenteredOffset(10, 13), -1);  // -3 / 2 truncates toward zero
}

// Every test gets its own form and folder. A picture is recognized by its width: Shown() takes 10
// off the width of the control, so picture 3, which is 13 wide, reads as 3. This works only while
// the control has the picture's natural size; tests that zoom or use the preview compare sizes
// themselves.
class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.show();
    PumpEvents();
  }
  // n pictures of distinct widths 10 + i (height 7), listed in order.
  QStringList AddPictures(int n) {
    QStringList paths;
    for (int i = 0; i < n; ++i)
      paths << folder.Bmp(QStringLiteral("p%1.bmp").arg(i), 10 + i, 7, 0x102030 * (i + 1));
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // stand in a function that returns the paths.
    EXPECT_TRUE(DropFiles(form, QPoint(60, 150), paths));
    return paths;
  }
  // Calls the button's handler directly and then lets pending events run. No picture is up when it
  // returns; the first one needs a tick or a key.
  void Start(const QString& interval = QStringLiteral("1.0")) {
    form.ComboBox1->setEditText(interval);
    form.btnStartClick();
    PumpEvents();
  }
  // Which picture is on screen, by its width.
  int Shown() const { return form.Image1->isVisible() ? form.Image1->width() - 10 : -1; }
  TForm1 form;
  PictureFolder folder;
};

struct ComboRow {
  int index;
  std::uint32_t ms;
};

class ComboIntervalTest : public PlaybackTest, public ::testing::WithParamInterface<ComboRow> {};

TEST_P(ComboIntervalTest, EveryItemStartsTheShowWithItsInterval) {
  AddPictures(1);
  // Start() is not used here, since it would write its own interval text over the item just
  // chosen.
  form.ComboBox1->setCurrentIndex(GetParam().index);
  form.btnStartClick();
  EXPECT_TRUE(form.InShowMode());
  EXPECT_TRUE(form.Timer1->Enabled());
  EXPECT_EQ(form.Timer1->Interval(), GetParam().ms);
  EXPECT_TRUE(form.Timer1->IsTicking());
}

// The indexes follow the order of the items in the combo box, so adding or moving an item there
// means changing these rows.
INSTANTIATE_TEST_SUITE_P(Items, ComboIntervalTest,
                         ::testing::Values(ComboRow{0, 500}, ComboRow{1, 1000}, ComboRow{2, 1500},
                                           ComboRow{3, 2000}, ComboRow{4, 2500}, ComboRow{5, 3000},
                                           ComboRow{6, 4000}, ComboRow{7, 5000}),
                         testnames::NameBy([](const ComboRow& row) {
                           return "item " + std::to_string(row.index) + " gives " + std::to_string(row.ms) +
                                  " ms";
                         }));

// Enabled and IsTicking are separate states: with interval 0 the timer is enabled, yet no tick
// comes. The keys still work, so the show can be stepped by hand.
TEST_F(PlaybackTest, ZeroIntervalEntersShowModeWithoutTicks) {
  AddPictures(2);
  Start(QStringLiteral("0"));
  EXPECT_TRUE(form.InShowMode());
  EXPECT_TRUE(form.Timer1->Enabled());
  EXPECT_EQ(form.Timer1->Interval(), 0u);
  EXPECT_FALSE(form.Timer1->IsTicking());
  PumpEvents(100);
  EXPECT_FALSE(form.Image1->isVisible());  // no tick came
  form.FormKeyDown(VK_RIGHT);
  EXPECT_EQ(Shown(), 0);
}

class BadIntervalTest : public PlaybackTest, public ::testing::WithParamInterface<const char*> {};

// A refused interval must leave everything as it was. The answerer has to exist before Start
// because the message box opens during that call.
TEST_P(BadIntervalTest, ShowsTheMessageAndStaysInListMode) {
  AddPictures(3);
  form.ListBox1->setCurrentRow(1);
  PumpEvents();
  ModalAnswerer answerer;
  Start(QString::fromUtf8(GetParam()));
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].text, "数字を入力してください");
  EXPECT_EQ(answerer.boxes[0].title, "情報");
  EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Information);
  EXPECT_EQ(answerer.boxes[0].buttonCount, 1);
  EXPECT_TRUE(answerer.boxes[0].hasOk);
  EXPECT_FALSE(form.InShowMode());
  EXPECT_FALSE(form.Timer1->Enabled());
  // One past the current row 1. A show that had started would stand at the current row itself, so
  // 2 tells that the refused start did not touch the position.
  EXPECT_EQ(form.ShowPosition, 2);
  EXPECT_EQ(form.ListBox1->count(), 3);
}

// "3000000" is a valid number but means 3,000,000,000 ms, above the limit of 2147483647, so it
// gets the same message as text that is no number.
INSTANTIATE_TEST_SUITE_P(Texts, BadIntervalTest,
                         ::testing::Values("abc", "-1", "-0.5", "3000000", "1e30", "", "2147483.648"),
                         testnames::NameBy([](const char* text) { return text; }));

// Unlike a bad interval, an empty list is passed over silently: no box and no change of mode.
TEST_F(PlaybackTest, StartWithAnEmptyListDoesNothing) {
  ModalAnswerer answerer;
  form.btnStartClick();
  PumpEvents();
  EXPECT_FALSE(form.InShowMode());
  EXPECT_FALSE(form.Timer1->Enabled());
  EXPECT_TRUE(answerer.boxes.empty());
}

TEST_F(PlaybackTest, ScreenStaysBlackUntilTheFirstTick) {
  AddPictures(2);
  Start();
  EXPECT_FALSE(form.Image1->isVisible());
  EXPECT_EQ(form.ShowPosition, 0);
}

// Ticks are made by calling the handler, with no events pumped in between, so the sequence does
// not depend on real time. Seven ticks over five pictures are enough to pass the end and go two
// beyond the starting picture.
TEST_F(PlaybackTest, TicksStartAtTheCurrentItemAndWrap) {
  AddPictures(5);
  form.ListBox1->setCurrentRow(2);
  PumpEvents();
  Start();
  std::vector<int> shown;
  for (int i = 0; i < 7; ++i) {
    form.Timer1Timer();
    shown.push_back(Shown());
  }
  EXPECT_EQ(shown, (std::vector<int>{2, 3, 4, 0, 1, 2, 3}));
}

TEST_F(PlaybackTest, WithoutACurrentItemTheShowStartsAtTheFirstPicture) {
  AddPictures(3);
  ASSERT_EQ(form.ListBox1->currentRow(), -1);
  Start();
  form.Timer1Timer();
  EXPECT_EQ(Shown(), 0);
}

// The loop pumps only 10 ms at a time and ends once a picture is visible. Longer steps could let
// the second tick, 50 ms later, put picture 1 up before the check.
TEST_F(PlaybackTest, TheRealTimerTicks) {
  AddPictures(2);
  Start(QStringLiteral("0.05"));
  // Generous: a tick every 50 ms, waiting up to 5 s for the first.
  QElapsedTimer clock;
  clock.start();
  while (!form.Image1->isVisible() && clock.elapsed() < 5000) PumpEvents(10);
  EXPECT_EQ(Shown(), 0);
}

TEST_F(PlaybackTest, PicturesAreShownCenteredAtTheirNaturalSize) {
  AddPictures(1);
  Start();
  form.Timer1Timer();
  const QSize window = form.frameGeometry().size();
  EXPECT_EQ(form.Image1->size(), QSize(10, 7));
  EXPECT_EQ(form.Image1->pos(), QPoint((window.width() - 10) / 2, (window.height() - 7) / 2));
}

// Interval 0 keeps ticks away while the window is being resized.
TEST_F(PlaybackTest, APictureWiderThanTheWindowGetsANegativeLeft) {
  const QString wide = folder.Bmp("wide.bmp", 2000, 10);
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {wide}));
  Start(QStringLiteral("0"));
  form.setGeometry(0, 0, 1280, 1024);
  PumpEvents();
  // The expected left of -360 is (1280 - 2000) / 2 and holds only for this frame width. The top is
  // worked out from the height the frame really has.
  ASSERT_EQ(form.frameGeometry().width(), 1280);
  form.FormKeyDown(VK_RIGHT);
  EXPECT_EQ(form.Image1->x(), -360);
  EXPECT_EQ(form.Image1->y(), (form.frameGeometry().height() - 10) / 2);
}

// Keys: the row's key sequence after Start (interval 1.0) on five pictures with the third current,
// then the pictures shown after each key, the timer's state at the end and ShowPosition.
struct KeyRow {
  const char* name;
  std::vector<std::uint16_t> keys;
  std::vector<int> shown;
  bool timerEnabled;
};

// ShowPosition is the picture to show next. A tick or Right shows it and then moves on; Left first
// moves back and then shows. So after a tick has shown 2 the position is 3, and Left returns to 2
// and shows it again. In the same way Right after Left repeats the picture. Right and Left also
// stop the timer, and Enter toggles it.
class KeyTest : public PlaybackTest, public ::testing::WithParamInterface<KeyRow> {};

TEST_P(KeyTest, StepsThroughThePicturesCyclically) {
  AddPictures(5);
  form.ListBox1->setCurrentRow(2);
  PumpEvents();
  Start();
  std::vector<int> shown;
  for (std::uint16_t key : GetParam().keys) {
    // Key code 0 stands for a timer tick in the rows.
    if (key == 0) {
      form.Timer1Timer();
    } else {
      form.FormKeyDown(key);
    }
    shown.push_back(Shown());
  }
  EXPECT_EQ(shown, GetParam().shown);
  EXPECT_EQ(form.Timer1->Enabled(), GetParam().timerEnabled);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, KeyTest,
    ::testing::Values(KeyRow{"RightFromStart", {VK_RIGHT, VK_RIGHT, VK_RIGHT, VK_RIGHT}, {2, 3, 4, 0}, false},
                      KeyRow{"LeftFromStart", {VK_LEFT, VK_LEFT, VK_LEFT}, {1, 0, 4}, false},
                      KeyRow{"LeftAfterTickShowsTheSameAgain", {0, VK_LEFT}, {2, 2}, false},
                      KeyRow{"RightAfterLeftShowsTheSameAgain", {VK_LEFT, VK_RIGHT}, {1, 1}, false},
                      KeyRow{"TickAfterRightContinues", {VK_RIGHT, VK_RETURN, 0}, {2, 2, 3}, true},
                      KeyRow{"EnterPausesAndResumes", {0, VK_RETURN, VK_RETURN}, {2, 2, 2}, true},
                      KeyRow{"EnterPauses", {0, VK_RETURN}, {2, 2}, false}),
    testnames::ByName());

TEST_F(PlaybackTest, RightAtTheLastPictureShowsTheFirstAndLeftAtZeroTheLast) {
  AddPictures(3);
  form.ListBox1->setCurrentRow(2);
  PumpEvents();
  Start();
  form.FormKeyDown(VK_RIGHT);
  EXPECT_EQ(Shown(), 2);
  form.FormKeyDown(VK_RIGHT);
  EXPECT_EQ(Shown(), 0);
  // Showing picture 0 has moved the position on to 1, from where Left would show 0 again. Setting
  // it back to 0 makes Left wrap to the last picture.
  form.ShowPosition = 0;
  form.FormKeyDown(VK_LEFT);
  EXPECT_EQ(Shown(), 2);
}

// Right stops the timer, so Return turns it on again. The keypad's Enter must act as the same
// toggle, which is why it turns the timer off.
TEST_F(PlaybackTest, KeysArriveThroughTheWindowInShowMode) {
  AddPictures(3);
  Start();
  PressKey(&form, Qt::Key_Right);
  EXPECT_EQ(Shown(), 0);
  EXPECT_FALSE(form.Timer1->Enabled());
  PressKey(&form, Qt::Key_Return);
  EXPECT_TRUE(form.Timer1->Enabled());
  PressKey(&form, Qt::Key_Enter);
  EXPECT_FALSE(form.Timer1->Enabled());
  PressKey(&form, Qt::Key_Escape);
  PumpEvents();
  EXPECT_FALSE(form.InShowMode());
}

TEST_F(PlaybackTest, KeysMeantForAControlDoNotReachTheWindowsHandler) {
  AddPictures(3);
  form.activateWindow();
  QApplication::setActiveWindow(&form);
  form.btnOpen->setFocus();
  PumpEvents();
  // The keys below prove something only if the button really has the focus.
  ASSERT_EQ(form.focusWidget(), form.btnOpen);
  PressKey(form.btnOpen, Qt::Key_Return);  // the button ignores it: it travels up to the window
  PressKey(form.btnOpen, Qt::Key_Right);
  EXPECT_FALSE(form.Timer1->Enabled());
  EXPECT_FALSE(form.Image1->AutoSize());
}

// With a single picture, Right wraps round to the same one, which shows that the zoom is dropped
// whenever a picture is shown. Right leaves the timer stopped, so the Down keys that follow still
// zoom. Every step starts from the truncated size before it and centers the picture anew.
TEST_F(PlaybackTest, UpAndDownZoomOnlyWhilePaused) {
  const QString square = folder.Bmp("square.bmp", 100, 100);
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {square}));
  Start();
  form.Timer1Timer();
  ASSERT_EQ(form.Image1->size(), QSize(100, 100));
  form.FormKeyDown(VK_UP);  // running: nothing
  EXPECT_EQ(form.Image1->size(), QSize(100, 100));
  form.FormKeyDown(VK_RETURN);
  std::vector<int> widths;
  for (int i = 0; i < 4; ++i) {
    form.FormKeyDown(VK_UP);
    widths.push_back(form.Image1->width());
    EXPECT_EQ(form.Image1->height(), form.Image1->width());
    const QSize window = form.frameGeometry().size();
    EXPECT_EQ(form.Image1->pos(), QPoint((window.width() - form.Image1->width()) / 2,
                                         (window.height() - form.Image1->height()) / 2));
  }
  EXPECT_EQ(widths, (std::vector<int>{110, 121, 133, 146}));
  EXPECT_FALSE(form.Image1->AutoSize());
  // The next picture shown is at its natural size again.
  form.FormKeyDown(VK_RIGHT);
  EXPECT_EQ(form.Image1->size(), QSize(100, 100));
  widths.clear();
  for (int i = 0; i < 4; ++i) {
    form.FormKeyDown(VK_DOWN);
    widths.push_back(form.Image1->width());
  }
  EXPECT_EQ(widths, (std::vector<int>{90, 81, 72, 64}));
}

TEST_F(PlaybackTest, ZoomedPictureIsStretchedOverTheControl) {
  const QString two = folder.Bmp("two.bmp", 10, 10);
  // Overwrites the file with a left half in red and a right half in blue, so each end of the
  // stretched picture can be told by its color.
  ASSERT_TRUE(WriteBmp(two, 10, 10, [](int x, int) { return x < 5 ? 0xFF0000u : 0x0000FFu; }));
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {two}));
  Start(QStringLiteral("0"));
  form.FormKeyDown(VK_RIGHT);
  // Eight steps take the width from 10 to 18. The blue pixel is read at 16, which a picture left
  // unstretched at 10 wide would not reach. Right has stopped the timer, without which Up would do
  // nothing.
  for (int i = 0; i < 8; ++i) form.FormKeyDown(VK_UP);
  const QImage image = form.Image1->Render();
  ASSERT_EQ(image.width(), form.Image1->width());
  EXPECT_EQ(QColor(image.pixel(1, 1)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(image.pixel(image.width() - 2, image.height() - 2)), QColor(0, 0, 255));
}

// 1 * 9 / 10 truncates to 0, and 0 * 11 / 10 stays 0, so zooming in cannot bring the picture back.
TEST_F(PlaybackTest, ZoomingDownToZeroStaysAtZero) {
  const QString dot = folder.Bmp("dot.bmp", 1, 1);
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {dot}));
  Start(QStringLiteral("0"));
  form.FormKeyDown(VK_RIGHT);
  form.FormKeyDown(VK_DOWN);
  EXPECT_EQ(form.Image1->width(), 0);
  form.FormKeyDown(VK_UP);
  form.FormKeyDown(VK_UP);
  EXPECT_EQ(form.Image1->width(), 0);
  form.Image1->repaint();  // an empty control paints without trouble
}

TEST_F(PlaybackTest, EscapeStopsAndAFollowingStartBeginsAtTheCurrentItem) {
  AddPictures(4);
  form.ListBox1->setCurrentRow(1);
  PumpEvents();
  Start();
  form.Timer1Timer();
  form.Timer1Timer();
  form.FormKeyDown(VK_ESCAPE);
  PumpEvents();
  EXPECT_FALSE(form.Timer1->Enabled());
  EXPECT_FALSE(form.InShowMode());
  form.ListBox1->setCurrentRow(3);
  PumpEvents();
  Start();
  form.Timer1Timer();
  EXPECT_EQ(Shown(), 3);
}

TEST_F(PlaybackTest, AClickInTheListShowsThePictureStretchedOverThePreviewArea) {
  AddPictures(3);
  // Hidden first, so that being visible afterwards can only come from the change of row.
  form.Image1->hide();
  form.ListBox1->setCurrentRow(1);
  PumpEvents();
  EXPECT_TRUE(form.Image1->isVisible());
  EXPECT_EQ(form.Image1->geometry(), QRect(184, 16, 481, 409));
  // The picture keeps its own width of 11 while the control is 481 wide. DestRect below covers the
  // whole control, which is what makes it stretched.
  EXPECT_EQ(form.Image1->Picture().Width(), 11);
  EXPECT_EQ(form.Image1->DestRect(), Bounds(0, 0, 481, 409));
}

TEST_F(PlaybackTest, AClickInTheListStopsTheTimer) {
  AddPictures(2);
  // Turned on by hand, without a show, so that the change of row has something to stop.
  form.Timer1->SetEnabled(true);
  form.ListBox1->setCurrentRow(0);
  PumpEvents();
  EXPECT_FALSE(form.Timer1->Enabled());
}

// A list of five where the second (index 1) cannot be shown.
class FailingPictureTest : public PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    QStringList paths;
    for (int i = 0; i < 5; ++i) paths << folder.Bmp(QStringLiteral("p%1.bmp").arg(i), 10 + i, 7);
    // The name still ends in .bmp and the content begins with "BM", so the failure comes from
    // reading the bitmap and not from an unknown extension.
    ASSERT_TRUE(WriteFile(paths[1], "BM this is no bitmap"));
    ASSERT_TRUE(DropFiles(form, QPoint(60, 150), paths));
    form.ListBox1->setCurrentRow(0);
    PumpEvents();
  }
};

TEST_F(FailingPictureTest, IsReportedOnceWhileTheShowPausesAndThenSkipped) {
  Start();
  ModalAnswerer answerer;
  // Starts as true so that the check below also fails if the callback never ran.
  bool tickingWhileOpen = true;
  answerer.whileBoxOpen = [&] { tickingWhileOpen = form.Timer1->IsTicking(); };
  std::vector<int> shown;
  for (int i = 0; i < 8; ++i) {
    form.Timer1Timer();
    shown.push_back(Shown());
  }
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].title, "Pelvado");
  EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Critical);
  EXPECT_FALSE(tickingWhileOpen);
  EXPECT_TRUE(form.Timer1->IsTicking());  // resumed after the box
  // The failed picture keeps the previous one on screen, then is passed over.
  EXPECT_EQ(shown, (std::vector<int>{0, 0, 2, 3, 4, 0, 2, 3}));
}

// Six ticks show 0, fail at 1, then show 2, 3, 4 and 0, so picture 1 comes up once in each show.
// Two boxes in all mean that a new start forgets which pictures had failed.
TEST_F(FailingPictureTest, IsReportedAgainInALaterShow) {
  ModalAnswerer answerer;
  Start();
  for (int i = 0; i < 6; ++i) form.Timer1Timer();
  form.FormKeyDown(VK_ESCAPE);
  PumpEvents();
  form.ListBox1->setCurrentRow(0);
  PumpEvents();
  Start();
  for (int i = 0; i < 6; ++i) form.Timer1Timer();
  EXPECT_EQ(answerer.boxes.size(), 2u);
}

TEST_F(FailingPictureTest, RightAndLeftReportItEveryTimeAndKeepTheirPlace) {
  Start();
  ModalAnswerer answerer;
  PressKey(&form, Qt::Key_Right);  // picture 0
  ASSERT_EQ(Shown(), 0);
  // The first Right stopped the timer. It is turned on again to see whether a Right that fails
  // leaves it running.
  form.Timer1->SetEnabled(true);
  PressKey(&form, Qt::Key_Right);  // picture 1 fails
  EXPECT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(Shown(), 0);
  EXPECT_EQ(form.ShowPosition, 1);
  EXPECT_TRUE(form.Timer1->Enabled());  // the step that stops it comes after the picture
  PressKey(&form, Qt::Key_Right);
  EXPECT_EQ(answerer.boxes.size(), 2u);
  EXPECT_EQ(form.ShowPosition, 1);
  PressKey(&form, Qt::Key_Left);  // back to picture 0
  EXPECT_EQ(Shown(), 0);
  PressKey(&form, Qt::Key_Right);  // 0 again (Right after Left), then 1 fails
  PressKey(&form, Qt::Key_Right);
  EXPECT_EQ(answerer.boxes.size(), 3u);
}

// Here no picture is left to skip to. Once both have been reported, the four remaining ticks must
// come back without another box and without ending the show.
TEST_F(PlaybackTest, AShowOfPicturesThatAllFailReportsEachOnceAndWaits) {
  ASSERT_TRUE(WriteFile(folder.Path("a.txt"), "x"));
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {folder.Path("a.txt"), folder.Path("missing.bmp")}));
  ModalAnswerer answerer;
  Start();
  for (int i = 0; i < 6; ++i) form.Timer1Timer();
  ASSERT_EQ(answerer.boxes.size(), 2u);
  EXPECT_EQ(answerer.boxes[0].text, "拡張子 .txt の画像形式は処理できません.");
  EXPECT_TRUE(answerer.boxes[1].text.contains("missing.bmp"));
  EXPECT_TRUE(form.InShowMode());
}

}  // namespace
