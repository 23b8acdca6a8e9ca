// The window as a user meets it, through Qt's own key, mouse and drop handling: typing the interval,
// drops on the controls, Escape in both modes, typed names in the open dialog.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <optional>

#include "app/main_window.h"
#include "app_test_support.h"

namespace {

// Drives the shown window with synthetic key, mouse and drop events and checks what it then
// displays, lists and times. The base fixture puts up the form under a Japanese default locale and
// offers helpers that type, click and drop; the derived fixtures add rows of typed texts, rows of
// controls, or a scripted open dialog. Tests that look at message boxes or dialogs create their
// ModalAnswerer before the step that raises one, because it records the boxes and answers the
// dialogs. The default locale is shared by the whole process, so the fixture puts back the one it
// found.
class UserInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // QLocale() yields the current default, so it must be read before setDefault replaces it;
    // otherwise TearDown would restore the Japanese locale.
    savedLocale_ = QLocale();
    // A Japanese user: the decimal separator is a point.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    form.show();
    QApplication::setActiveWindow(&form);
    PumpEvents();
  }
  // Runs even after a failed ASSERT in the test body, so a locale that a test sets for itself,
  // such as the German one below, does not leak into the next test.
  void TearDown() override { QLocale::setDefault(savedLocale_); }

  // Clicks into the interval box, empties it with Ctrl+A and Backspace and types the text key by key.
  void TypeInterval(const QString& text) {
    // The keys go to the line edit inside the combo box. The click gives it the focus, and Ctrl+A
    // lets one Backspace clear the whole text instead of its last character. With an empty text no
    // further key follows and the box stays empty.
    QLineEdit* edit = form.ComboBox1->lineEdit();
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    PumpEvents(5);
  }
  void ClickStart() {
    QTest::mouseClick(form.btnStart, Qt::LeftButton);
    PumpEvents();
  }
  QStringList AddPictures(int n) { return DropNumberedPictures(form, folder, n); }
  // Translates the control's own centre into form coordinates, the system in which DropFiles gets
  // its drop point.
  QPoint CenterOf(const QWidget* control) const { return control->mapTo(&form, control->rect().center()); }

  TForm1 form;
  PictureFolder folder;

 private:
  QLocale savedLocale_;
};

// Typed interval texts: the interval they give, or none when the number message must appear.
struct TypedIntervalRow {
  const char* name;
  const char* typed;
  // Zero is a real interval here; only nullopt means that the text is refused.
  std::optional<std::uint32_t> ms;
};

class TypedIntervalTest : public UserInputTest, public ::testing::WithParamInterface<TypedIntervalRow> {};

TEST_P(TypedIntervalTest, StaysAsTypedAndGivesItsIntervalOrTheNumberMessage) {
  const TypedIntervalRow& row = GetParam();
  AddPictures(2);
  ModalAnswerer answerer;
  TypeInterval(QString::fromUtf8(row.typed));
  // Checked before Start is clicked, so a text changed by completion is reported by itself and not
  // just as a wrong interval later.
  EXPECT_EQ(form.ComboBox1->currentText(), QString::fromUtf8(row.typed))
      << "the box completed the typed text";
  ClickStart();
  // Tests whether a value is present, not whether it is nonzero: the rows "0" and "0." take this
  // branch and expect an enabled timer with interval 0.
  if (row.ms) {
    EXPECT_TRUE(answerer.boxes.empty());
    EXPECT_TRUE(form.InShowMode());
    EXPECT_TRUE(form.Timer1->Enabled());
    EXPECT_EQ(form.Timer1->Interval(), *row.ms);
  } else {
    // An ASSERT, because the next lines read boxes[0].
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, "数字を入力してください");
    EXPECT_EQ(answerer.boxes[0].title, "情報");
    EXPECT_FALSE(form.InShowMode());
    EXPECT_FALSE(form.Timer1->Enabled());
  }
}

// Seconds are typed and milliseconds expected: "0.7" gives 700 and "1.5" gives 1500. "2,5" is
// refused under the fixture's Japanese locale, while the German test below accepts the same text.
INSTANTIATE_TEST_SUITE_P(
    Keystrokes, TypedIntervalTest,
    ::testing::Values(TypedIntervalRow{"Zero", "0", 0u}, TypedIntervalRow{"ZeroPoint", "0.", 0u},
                      TypedIntervalRow{"One", "1", 1000u}, TypedIntervalRow{"PointSeven", "0.7", 700u},
                      TypedIntervalRow{"ItemPrefixOneFive", "1.5", 1500u},
                      TypedIntervalRow{"CommaWhereThePointIsTheSeparator", "2,5", std::nullopt},
                      TypedIntervalRow{"Letters", "abc", std::nullopt},
                      TypedIntervalRow{"Empty", "", std::nullopt},
                      TypedIntervalRow{"Spaces", "   ", std::nullopt}),
    [](const ::testing::TestParamInfo<TypedIntervalRow>& info) { return std::string(info.param.name); });

TEST_F(UserInputTest, ACommaIsTheDecimalSeparatorWhereTheUsersLocaleHasIt) {
  ModalAnswerer answerer;
  // Set after the form was built and shown, so the test passes only if the separator follows the
  // default locale at the time of use. "2,5" then means 2.5 s, or 2500 ms.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  AddPictures(1);
  TypeInterval(QStringLiteral("2,5"));
  ClickStart();
  EXPECT_TRUE(form.InShowMode());
  EXPECT_EQ(form.Timer1->Interval(), 2500u);
}

TEST_F(UserInputTest, ZeroTypedGivesAShowWithoutTicks) {
  ModalAnswerer answerer;
  AddPictures(2);
  TypeInterval(QStringLiteral("0"));
  ClickStart();
  ASSERT_TRUE(form.InShowMode());
  // Enabled and ticking are different states: the table above expects Enabled() to be true for
  // "0", yet no tick may come. Pictures then advance by key alone, as the Right key shows below.
  EXPECT_FALSE(form.Timer1->IsTicking());
  PumpEvents(700);  // longer than the 0.5 s the box used to complete "0" to
  EXPECT_FALSE(form.Image1->isVisible());
  QTest::keyClick(&form, Qt::Key_Right);
  EXPECT_TRUE(form.Image1->isVisible());
}

TEST_F(UserInputTest, NoControlTakesDropsOfItsOwn) {
  // findChildren searches recursively, so inner widgets such as the combo box's line edit are
  // covered too. The form itself is not among them. The class name is printed because inner
  // widgets may have no object name.
  for (const QWidget* control : form.findChildren<QWidget*>()) {
    EXPECT_FALSE(control->acceptDrops()) << control->objectName().toStdString() << " ("
                                         << control->metaObject()->className() << ") takes drops";
  }
}

TEST_F(UserInputTest, AFileDroppedOnTheIntervalBoxIsIgnoredAndTheTextStays) {
  ModalAnswerer answerer;
  const QString path = folder.Bmp("dropped.bmp", 4, 4);
  EXPECT_FALSE(DropFiles(form, CenterOf(form.ComboBox1), {path}));
  EXPECT_EQ(form.ComboBox1->currentText(), "1.0");
  EXPECT_TRUE(form.FilePaths.isEmpty());
  // Start afterwards runs with the interval of the box.
  AddPictures(1);
  ClickStart();
  EXPECT_TRUE(answerer.boxes.empty());
  EXPECT_TRUE(form.InShowMode());
  EXPECT_EQ(form.Timer1->Interval(), 1000u);
}

struct ControlDropRow {
  // Object name by which the form's child is found; it also serves as the test name, so it must
  // consist of letters, digits or underscores.
  const char* control;
  bool taken;
};

class ControlDropTest : public UserInputTest, public ::testing::WithParamInterface<ControlDropRow> {};

TEST_P(ControlDropTest, OnlyTheImageFilesGroupBoxTakesFilesDroppedOnAControl) {
  ModalAnswerer answerer;
  const auto* control = form.findChild<QWidget*>(QString::fromUtf8(GetParam().control));
  // Stops here if the name matches no child, since CenterOf dereferences the pointer.
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(DropFiles(form, CenterOf(control), {folder.Bmp("d.bmp", 4, 4)}), GetParam().taken);
  EXPECT_EQ(form.FilePaths.size(), GetParam().taken ? 1 : 0);
  EXPECT_EQ(form.ComboBox1->currentText(), "1.0");
}

INSTANTIATE_TEST_SUITE_P(Controls, ControlDropTest,
                         ::testing::Values(ControlDropRow{"ComboBox1", false},
                                           ControlDropRow{"Label1", false}, ControlDropRow{"Label2", false},
                                           ControlDropRow{"btnStart", false}, ControlDropRow{"Image1", false},
                                           ControlDropRow{"ListBox1", true}, ControlDropRow{"btnOpen", true},
                                           ControlDropRow{"btnClear", true}),
                         [](const ::testing::TestParamInfo<ControlDropRow>& info) {
                           return std::string(info.param.control);
                         });

TEST_F(UserInputTest, EscapeInListModeStopsTheTimerAndLeavesTheList) {
  AddPictures(3);
  ClickStart();
  ASSERT_TRUE(form.InShowMode());
  // The first Escape leaves show mode, which sets up the state under test: list mode with the
  // three pictures still loaded.
  QTest::keyClick(&form, Qt::Key_Escape);
  PumpEvents();
  ASSERT_FALSE(form.InShowMode());
  // The window itself holds the focus: Enter starts the timer in list mode, Escape stops it again.
  QTest::keyClick(&form, Qt::Key_Return);
  ASSERT_TRUE(form.Timer1->Enabled());
  QTest::keyClick(&form, Qt::Key_Escape);
  PumpEvents();
  EXPECT_FALSE(form.Timer1->Enabled());
  EXPECT_FALSE(form.InShowMode());
  EXPECT_EQ(EntriesOf(*form.ListBox1), (QStringList{"p0.bmp", "p1.bmp", "p2.bmp"}));
  EXPECT_EQ(form.FilePaths.size(), 3);
}

TEST_F(UserInputTest, EscapeInShowModeStopsTheTimerAndReturnsToTheList) {
  AddPictures(2);
  ClickStart();
  ASSERT_TRUE(form.Timer1->Enabled());
  QTest::keyClick(&form, Qt::Key_Escape);
  PumpEvents();
  EXPECT_FALSE(form.Timer1->Enabled());
  EXPECT_FALSE(form.InShowMode());
  EXPECT_EQ(EntriesOf(*form.ListBox1), (QStringList{"p0.bmp", "p1.bmp"}));
}

// The open dialog, answered by typing into its file name box and pressing Enter.
class OpenDialogTypingTest : public UserInputTest {
 protected:
  // Runs "Open"; in the dialog, goes to the test folder and types the text, then presses Enter.
  // Returns whether the dialog was still open after Enter (then it is cancelled).
  bool OpenTyping(const QString& typed, ModalAnswerer& answerer) {
    bool stayedOpen = false;
    // Must be set before btnOpen is clicked. The lambda captures this method's locals by
    // reference, so the dialog has to be answered before the method returns.
    answerer.onFileDialog = [&](QFileDialog& dialog) {
      // Bare names typed below resolve against this folder.
      dialog.setDirectory(folder.Path(QString()));
      auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(edit, nullptr);
      // The user clicks into the box and types: the box holds the focus while the keys arrive.
      QApplication::setActiveWindow(&dialog);
      QTest::mouseClick(edit, Qt::LeftButton);
      EXPECT_TRUE(edit->hasFocus());
      QTest::keyClicks(edit, typed);
      QTest::keyClick(edit, Qt::Key_Return);
      PumpEvents(20);
      // Read after the events are pumped, so that an accepted dialog has had time to close. A
      // dialog still visible did not take the text as a final choice, as with a folder name.
      stayedOpen = dialog.isVisible();
      if (stayedOpen) dialog.reject();
    };
    QTest::mouseClick(form.btnOpen, Qt::LeftButton);
    PumpEvents();
    return stayedOpen;
  }
};

TEST_F(OpenDialogTypingTest, TypedNamesAreTakenAsTypedWithoutAMessage) {
  const QString a = folder.Bmp("a.bmp", 8, 6);
  ModalAnswerer answerer;
  EXPECT_FALSE(OpenTyping(QStringLiteral("\"missing.jpg\" \"a.bmp\""), answerer));
  // The streamed message is evaluated only when the expectation fails, which is when boxes has an
  // element 0.
  EXPECT_TRUE(answerer.boxes.empty()) << "the dialog showed: " << answerer.boxes[0].text.toStdString();
  EXPECT_EQ(form.FilePaths, (QStringList{folder.Path("missing.jpg"), a}));
  EXPECT_EQ(EntriesOf(*form.ListBox1), (QStringList{"missing.jpg", "a.bmp"}));
}

TEST_F(OpenDialogTypingTest, AMissingFileTypedAloneIsTakenAndFailsWhenShown) {
  ModalAnswerer answerer;
  EXPECT_FALSE(OpenTyping(QStringLiteral("gone.jpg"), answerer));
  ASSERT_TRUE(answerer.boxes.empty());
  ASSERT_EQ(form.FilePaths, QStringList{folder.Path("gone.jpg")});
  // Interval 0 keeps the timer from ticking, so the Right key is the one step that tries to show
  // the missing file and exactly one message is expected.
  TypeInterval(QStringLiteral("0"));
  ClickStart();
  ASSERT_TRUE(form.InShowMode());
  QTest::keyClick(&form, Qt::Key_Right);
  PumpEvents();
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].title, "Pelvado");
  EXPECT_TRUE(answerer.boxes[0].text.contains(QStringLiteral("gone.jpg")));
}

TEST_F(OpenDialogTypingTest, AFolderTypedAloneIsOpenedInTheDialog) {
  ASSERT_TRUE(QDir(folder.Path(QString())).mkdir(QStringLiteral("sub")));
  ModalAnswerer answerer;
  // True means the dialog was still open after Enter: it went into the folder instead of returning
  // it as a file.
  EXPECT_TRUE(OpenTyping(QStringLiteral("sub"), answerer));
  EXPECT_TRUE(form.FilePaths.isEmpty());
  EXPECT_TRUE(answerer.boxes.empty());
}

TEST_F(OpenDialogTypingTest, SeveralFilesCanBeSelectedInTheFileList) {
  ModalAnswerer answerer;
  // Starts at a value the test does not accept, so it also fails when no dialog appears or the
  // list view is not found.
  QAbstractItemView::SelectionMode listMode = QAbstractItemView::NoSelection;
  answerer.onFileDialog = [&](QFileDialog& dialog) {
    if (auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView")))
      listMode = list->selectionMode();
    dialog.reject();
  };
  QTest::mouseClick(form.btnOpen, Qt::LeftButton);
  EXPECT_EQ(listMode, QAbstractItemView::ExtendedSelection);
}

}  // namespace
