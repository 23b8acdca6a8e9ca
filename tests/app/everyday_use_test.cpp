// The window as users of other viewers expect it, through Qt's real input: keys right after the
// return from a show, the mouse in the show, large pictures fitted (F), phone photos upright, the
// error box naming its file, and the window kept on its screen.
#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include "app/main_window.h"
#include "app/picture_placement.h"
#include "app_test_support.h"
#include "tests/support/corpus.h"
#include "tests/support/skip.h"
#include "tests/support/test_names.h"

namespace {

class EverydayUseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.show();
    QApplication::setActiveWindow(&form);
    PumpEvents();
  }
  // Starts a show without ticks (interval 0) by a click on Start.
  void StartWithoutTicks() {
    form.ComboBox1->setEditText(QStringLiteral("0"));
    QTest::mouseClick(form.btnStart, Qt::LeftButton);
    PumpEvents();
    ASSERT_TRUE(form.InShowMode());
  }
  // Turns the wheel over the picture by notches (negative: towards the user).
  void TurnWheel(int notches) {
    const QPointF at(form.Image1->width() / 2.0, form.Image1->height() / 2.0);
    QWheelEvent wheel(at, form.Image1->mapToGlobal(at), QPoint(), QPoint(0, notches * 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(form.Image1, &wheel);
    PumpEvents();
  }
  // Which of DropNumberedPictures' pictures is on screen, by its width.
  int Shown() const { return form.Image1->Picture().Width() - 10; }
  TForm1 form;
  PictureFolder folder;
};

// ---- Right, Left and Up right after the return to list mode.

TEST_F(EverydayUseTest, RightAfterTheReturnDrawsTheNextPictureInThePictureAreaOnly) {
  DropNumberedPictures(form, folder, 3);
  StartWithoutTicks();
  QTest::keyClick(&form, Qt::Key_Right);
  QTest::keyClick(&form, Qt::Key_Escape);
  PumpEvents();
  ASSERT_FALSE(form.InShowMode());
  QTest::keyClick(&form, Qt::Key_Right);  // the window holds the focus: the key reaches its handler
  PumpEvents();
  EXPECT_EQ(Shown(), 1);
  EXPECT_TRUE(form.Image1->isVisible());
  EXPECT_FALSE(form.Image1->AutoSize());
  EXPECT_EQ(form.Image1->geometry(), kImage1ListRect);
  EXPECT_EQ(form.Image1->DestRect(), Bounds(0, 0, 481, 409)) << "stretched over the area as a click draws it";
  QTest::keyClick(&form, Qt::Key_Right);
  QTest::keyClick(&form, Qt::Key_Up);
  PumpEvents();
  EXPECT_EQ(Shown(), 2);
  EXPECT_EQ(form.Image1->geometry(), kImage1ListRect) << "Up zoomed the preview out of its area";
}

// ---- The mouse in the show.

TEST_F(EverydayUseTest, ADoubleClickInTheShowReturnsToListModeAsEscapeDoes) {
  DropNumberedPictures(form, folder, 2);
  StartWithoutTicks();
  QTest::keyClick(&form, Qt::Key_Right);
  QTest::mouseDClick(form.Image1, Qt::LeftButton);
  PumpEvents();
  EXPECT_FALSE(form.InShowMode());
  EXPECT_FALSE(form.Timer1->Enabled());
  EXPECT_EQ(EntriesOf(*form.ListBox1), (QStringList{"p0.bmp", "p1.bmp"}));
  // In list mode a double click in the list does not start or end anything.
  QTest::mouseDClick(form.ListBox1->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 5));
  PumpEvents();
  EXPECT_FALSE(form.InShowMode());
}

TEST_F(EverydayUseTest, TheWheelStepsLikeRightTowardsTheUserAndLeftAwayAndPauses) {
  DropNumberedPictures(form, folder, 3);
  form.ComboBox1->setEditText(QStringLiteral("5.0"));
  QTest::mouseClick(form.btnStart, Qt::LeftButton);
  PumpEvents();
  ASSERT_TRUE(form.Timer1->Enabled());
  TurnWheel(-1);
  EXPECT_EQ(Shown(), 0);
  EXPECT_FALSE(form.Timer1->Enabled()) << "a step pauses as Right does";
  TurnWheel(-2);
  EXPECT_EQ(Shown(), 2);
  // Away from the user as Left: the position goes back one and that picture is shown.
  TurnWheel(2);
  EXPECT_EQ(Shown(), 1);
  // Half notches (touchpads) add up to one step.
  const QPointF at(5, 5);
  for (int i = 0; i < 2; ++i) {
    QWheelEvent half(at, form.mapToGlobal(at), QPoint(), QPoint(0, 60), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(&form, &half);
  }
  EXPECT_EQ(Shown(), 0);
}

// ---- F: large pictures fitted to the screen.

TEST_F(EverydayUseTest, KeyFFitsALargePictureWholeAndBackToItsNaturalSize) {
  // 2000 x 1500, each quarter its own color.
  const QString large = folder.Path(QStringLiteral("large.bmp"));
  ASSERT_TRUE(WriteBmp(large, 2000, 1500, [](int x, int y) -> std::uint32_t {
    return x < 1000 ? (y < 750 ? 0xFF0000 : 0x00FF00) : (y < 750 ? 0x0000FF : 0xFFFF00);
  }));
  const QString small = folder.Bmp(QStringLiteral("small.bmp"), 40, 30);
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {large, small}));
  StartWithoutTicks();
  QTest::keyClick(&form, Qt::Key_Right);
  PumpEvents();
  const QSize screen = form.frameGeometry().size();
  ASSERT_EQ(form.Image1->Bounds().size(), QSize(2000, 1500)) << "natural size first";
  QTest::keyClick(&form, Qt::Key_F);
  PumpEvents();
  const QSize fitted = FittedSize(QSize(2000, 1500), screen);
  EXPECT_EQ(
      form.Image1->Bounds(),
      QRect(QPoint((screen.width() - fitted.width()) / 2, (screen.height() - fitted.height()) / 2), fitted));
  // The whole picture on screen: each corner shows its quarter's color.
  const QImage shot = form.grab().toImage();
  const QRect b = form.Image1->Bounds();
  EXPECT_EQ(QColor(shot.pixel(b.left() + 2, b.top() + 2)), QColor(0xFF0000));
  EXPECT_EQ(QColor(shot.pixel(b.right() - 2, b.top() + 2)), QColor(0x0000FF));
  EXPECT_EQ(QColor(shot.pixel(b.left() + 2, b.bottom() - 2)), QColor(0x00FF00));
  EXPECT_EQ(QColor(shot.pixel(b.right() - 2, b.bottom() - 2)), QColor(0xFFFF00));
  // Zoom steps start from the fitted size.
  QTest::keyClick(&form, Qt::Key_Up);
  EXPECT_EQ(form.Image1->Bounds().size(),
            QSize(ZoomedExtent(fitted.width(), 11), ZoomedExtent(fitted.height(), 11)));
  // Small pictures keep their natural size; the setting stays for the next pictures.
  QTest::keyClick(&form, Qt::Key_Right);
  EXPECT_EQ(form.Image1->Bounds().size(), QSize(40, 30));
  QTest::keyClick(&form, Qt::Key_Right);
  EXPECT_EQ(form.Image1->Bounds().size(), fitted);
  QTest::keyClick(&form, Qt::Key_F);
  EXPECT_EQ(form.Image1->Bounds().size(), QSize(2000, 1500));
  EXPECT_FALSE(form.FitLargePictures);
}

TEST_F(EverydayUseTest, KeyFInListModeChangesNothing) {
  DropNumberedPictures(form, folder, 1);
  StartWithoutTicks();
  QTest::keyClick(&form, Qt::Key_Escape);  // back in list mode, the window holds the focus
  QTest::keyClick(&form, Qt::Key_F);
  EXPECT_FALSE(form.FitLargePictures);
}

struct FitRow {
  std::string name;
  QSize natural, area, fitted;
};

class FittedSizeTest : public ::testing::TestWithParam<FitRow> {};

TEST_P(FittedSizeTest, ShrinksOnlyWhatIsLargerKeepingTheShape) {
  EXPECT_EQ(FittedSize(GetParam().natural, GetParam().area), GetParam().fitted);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FittedSizeTest,
    ::testing::Values(FitRow{"SmallerStays", {640, 480}, {1920, 1080}, {640, 480}},
                      FitRow{"ExactlyTheScreenStays", {1920, 1080}, {1920, 1080}, {1920, 1080}},
                      FitRow{"CameraPhotoOnFullHd", {6000, 4000}, {1920, 1080}, {1620, 1080}},
                      FitRow{"PanoramaLimitedByTheWidth", {10000, 1000}, {1920, 1080}, {1920, 192}},
                      FitRow{"PortraitPhoto", {3000, 4000}, {1920, 1080}, {810, 1080}},
                      FitRow{"OnlyTooWide", {2000, 100}, {1000, 1000}, {1000, 50}},
                      FitRow{"ThinLineKeepsAPixel", {100000, 3}, {1000, 1000}, {1000, 1}}),
    testnames::ByName());

// ---- Phone photos and the error box.

TEST_F(EverydayUseTest, APortraitPhotoIsUprightInThePreviewTheShowAndTheReadAhead) {
  CORPUS_DIR_OR_SKIP(dir, "jpeg/exif-orientation");
  const QString portrait = QString::fromStdString((dir / "Portrait_6.jpg").string());  // stored 1800 x 1200
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {folder.Bmp("first.bmp", 8, 8), portrait}));
  form.ListBox1->setCurrentRow(1);
  PumpEvents();
  EXPECT_EQ(form.Image1->Picture().Width(), 1200);
  EXPECT_EQ(form.Image1->Picture().Height(), 1800);
  form.ListBox1->setCurrentRow(0);
  StartWithoutTicks();
  QTest::keyClick(&form, Qt::Key_Right);  // shows the first; the photo is read ahead
  PumpEvents();
  ASSERT_EQ(form.Preloader().PendingPath(), QFile::encodeName(portrait).toStdString());
  QTest::keyClick(&form, Qt::Key_Right);
  EXPECT_EQ(form.Image1->Bounds().size(), QSize(1200, 1800));
}

TEST_F(EverydayUseTest, TheErrorBoxNamesTheFileAsPlainText) {
  const QString good = folder.Bmp("good.bmp", 30, 20);
  // The path holds markup: the file h1>x.jpg in the folder <h1>BIG<.
  ASSERT_TRUE(QDir(folder.Path(QString())).mkdir(QStringLiteral("<h1>BIG<")));
  const QString odd = folder.Path(QStringLiteral("<h1>BIG</h1>x.jpg"));
  ASSERT_TRUE(WriteFile(odd, "not a JPEG at all"));
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {good, odd}));
  ModalAnswerer answerer;
  // A click on the second name: its preview fails.
  const QRect item = form.ListBox1->visualItemRect(form.ListBox1->item(1));
  QTest::mouseClick(form.ListBox1->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
  PumpEvents();
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].title, "Pelvado");
  EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(answerer.boxes[0].text.endsWith(u'.')) << answerer.boxes[0].text.toStdString();
  EXPECT_EQ(answerer.boxes[0].informativeText, odd) << "the full path below the message";
  EXPECT_TRUE(answerer.boxes[0].allPlainText) << "a name like <h1>BIG</h1> is shown as it is written";
  // In the show a failing picture names its file too.
  form.ListBox1->setCurrentRow(0);
  StartWithoutTicks();
  QTest::keyClick(&form, Qt::Key_Right);
  QTest::keyClick(&form, Qt::Key_Right);
  PumpEvents();
  ASSERT_EQ(answerer.boxes.size(), 2u);
  EXPECT_EQ(answerer.boxes[1].informativeText, odd);
  EXPECT_EQ(answerer.boxes[1].text, answerer.boxes[0].text);
}

// ---- The window on its screen.

TEST_F(EverydayUseTest, AfterAShowOnAHighDensityScreenTheWindowLiesOnThatScreen) {
  QScreen* screen = HighDensityScreen();
  if (screen == nullptr) PELVADO_SKIP("the test platform has no high-density screen");
  TForm1 dense;
  dense.setScreen(screen);
  dense.move(screen->geometry().topLeft() + QPoint(20, 20));
  dense.show();
  PumpEvents();
  DropNumberedPictures(dense, folder, 1);
  dense.ComboBox1->setEditText(QStringLiteral("0"));
  QTest::mouseClick(dense.btnStart, Qt::LeftButton);
  PumpEvents();
  ASSERT_TRUE(dense.InShowMode());
  QTest::keyClick(&dense, Qt::Key_Escape);
  PumpEvents();
  ASSERT_FALSE(dense.InShowMode());
  EXPECT_EQ(dense.size(), QSize(678, 442));
  EXPECT_TRUE(screen->availableGeometry().contains(dense.frameGeometry()))
      << "window at " << dense.frameGeometry().x() << "," << dense.frameGeometry().y() << ", screen at "
      << screen->availableGeometry().x() << "," << screen->availableGeometry().y();
}

struct AreaRow {
  std::string name;
  QRect frame;
  QPoint kept;
};

class KeptOnAreaTest : public ::testing::TestWithParam<AreaRow> {};

// The area: a full HD screen at a scale factor of 2 with a panel of 20 pixels at the top.
TEST_P(KeptOnAreaTest, MovesTheWindowJustFarEnough) {
  EXPECT_EQ(KeptOnArea(GetParam().frame, QRect(0, 20, 960, 520)), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, KeptOnAreaTest,
    ::testing::Values(AreaRow{"InsideStays", {100, 50, 300, 200}, {100, 50}},
                      AreaRow{"DesignPlaceAtScaleTwoMovesUp", {257, 116, 680, 464}, {257, 76}},
                      AreaRow{"PastTheRightMovesLeft", {500, 50, 680, 464}, {280, 50}},
                      AreaRow{"UnderThePanelMovesDown", {10, 0, 300, 200}, {10, 20}},
                      AreaRow{"LeftOfTheScreenMovesRight", {-50, 30, 300, 200}, {0, 30}},
                      AreaRow{"LargerThanTheAreaKeepsItsTopLeftOnIt", {300, 300, 1200, 900}, {0, 20}}),
    testnames::ByName());

}  // namespace
