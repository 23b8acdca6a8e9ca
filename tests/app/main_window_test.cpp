// The window: start-up state and design values, the two modes, the error box.
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QGroupBox>

#include "app/error_box.h"
#include "app_test_support.h"
#include "tests/support/test_names.h"

namespace {

// Drives TForm1 through its handlers, key events and drops, and compares the state of its
// controls. In list mode the names stand in ListBox1 and the paths in FilePaths; starting the show
// moves the names to SavedNames and empties the list box, and Escape brings them back. The fixture
// shows a new form for each test, and StartShow enters show mode by calling the Start handler
// directly. The error tests check first the text of a box that is only built, then the way from a
// failing handler to a box that appears.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.show();
    PumpEvents();
  }
  void StartShow() {
    form.btnStartClick();
    PumpEvents();
  }
  QStringList ListEntries() const { return EntriesOf(*form.ListBox1); }
  TForm1 form;
  PictureFolder folder;
};

TEST_F(MainWindowTest, StartsInListModeWithItsDesignValues) {
  EXPECT_FALSE(form.InShowMode());
  EXPECT_FALSE(form.btnStart->isEnabled());
  EXPECT_EQ(form.ComboBox1->currentText(), "1.0");
  EXPECT_EQ(form.ComboBox1->currentIndex(), 1);
  EXPECT_EQ(form.ListBox1->count(), 0);
  EXPECT_TRUE(form.FilePaths.isEmpty());
  EXPECT_TRUE(form.SavedNames.isEmpty());
  EXPECT_EQ(form.ShowPosition, 0);
  // For a window, pos() includes the frame while size() leaves it out. The same two values are
  // expected again after Escape.
  EXPECT_EQ(form.pos(), QPoint(257, 116));
  EXPECT_EQ(form.size(), QSize(678, 442));
  EXPECT_EQ(form.windowTitle(), "Pelvado");
  EXPECT_FALSE(form.Timer1->Enabled());
  EXPECT_EQ(form.Timer1->Interval(), 1000u);
  EXPECT_TRUE(form.acceptDrops());
  // The picture area is visible but holds nothing.
  EXPECT_TRUE(form.Image1->isVisible());
  EXPECT_EQ(form.Image1->Picture().Graphic(), nullptr);
  EXPECT_FALSE(form.Image1->AutoSize());
  EXPECT_TRUE(form.Image1->Stretch);
  EXPECT_TRUE(form.Image1->Center);
  EXPECT_FALSE(form.Image1->Proportional);
}

TEST_F(MainWindowTest, ComboBoxHoldsTheIntervalItems) {
  const QStringList expected = {"0.5", "1.0", "1.5", "2.0", "2.5", "3.0", "4.0", "5.0"};
  QStringList items;
  for (int i = 0; i < form.ComboBox1->count(); ++i) items << form.ComboBox1->itemText(i);
  // Comparing the whole list checks the order and the count too, and index 1, the start value,
  // depends on that order.
  EXPECT_EQ(items, expected);
  EXPECT_TRUE(form.ComboBox1->isEditable());
}

// One control and its expected design values. The geometry is relative to the parent: btnOpen at
// (16, 16) in GroupBox2, itself at (8, 16), lies at (24, 32) in the window.
struct ControlRow {
  const char* name;
  const char* parent;
  QRect geometry;
  const char* text;
};

class ControlTableTest : public MainWindowTest, public ::testing::WithParamInterface<ControlRow> {};

QString TextOf(const QWidget* w) {
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
  if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
  if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
  // Widgets of other kinds have no caption. Qt treats this null string as equal to an empty one,
  // so it can be compared with a row's text like the others.
  return QString();
}

TEST_P(ControlTableTest, HasItsNameParentPlaceAndCaption) {
  const ControlRow& row = GetParam();
  // The search goes down through nested widgets, so it also finds controls inside the group boxes.
  // It says nothing about where they sit, which is why the parent is checked separately.
  const auto* control = form.findChild<QWidget*>(QString::fromUtf8(row.name));
  ASSERT_NE(control, nullptr) << row.name;
  EXPECT_EQ(control->parentWidget()->objectName(), QString::fromUtf8(row.parent));
  EXPECT_EQ(control->geometry(), row.geometry);
  EXPECT_EQ(TextOf(control), QString::fromUtf8(row.text));
}

INSTANTIATE_TEST_SUITE_P(
    Controls, ControlTableTest,
    ::testing::Values(ControlRow{"Image1", "Form1", QRect(184, 16, 481, 409), ""},
                      ControlRow{"GroupBox1", "Form1", QRect(8, 312, 153, 89), "SlideShow"},
                      ControlRow{"Label1", "GroupBox1", QRect(16, 24, 24, 12), "間隔"},
                      ControlRow{"ComboBox1", "GroupBox1", QRect(48, 18, 49, 20), "1.0"},
                      ControlRow{"Label2", "GroupBox1", QRect(104, 24, 12, 12), "秒"},
                      ControlRow{"btnStart", "GroupBox1", QRect(8, 48, 137, 25), "Start"},
                      ControlRow{"GroupBox2", "Form1", QRect(8, 16, 153, 289), "ImageFiles"},
                      ControlRow{"btnOpen", "GroupBox2", QRect(16, 16, 121, 25), "Open"},
                      ControlRow{"btnDelete", "GroupBox2", QRect(16, 48, 57, 25), "Delete"},
                      ControlRow{"btnClear", "GroupBox2", QRect(80, 48, 57, 25), "Clear"},
                      ControlRow{"ListBox1", "GroupBox2", QRect(16, 80, 121, 201), ""}),
    testnames::ByName());

TEST_F(MainWindowTest, TabGoesThroughTheControlsInTheirOrder) {
  // Tab passes over a disabled button, so without a file in the list btnStart would be missing
  // from the order.
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {folder.Bmp("a.bmp", 4, 4)}));  // enables Start
  form.activateWindow();
  QApplication::setActiveWindow(&form);
  PumpEvents();
  form.ComboBox1->setFocus();
  PumpEvents();
  std::vector<std::string> order;
  // Each round notes the focused control before it presses Tab, so the starting ComboBox1 is the
  // first entry and the target of the sixth Tab is not recorded.
  for (int i = 0; i < 6; ++i) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    order.push_back(focus->objectName().toStdString());
    PressKey(focus, Qt::Key_Tab);
    PumpEvents(5);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"ComboBox1", "btnStart", "btnOpen", "btnDelete", "btnClear",
                                             "ListBox1"}));
}

TEST_F(MainWindowTest, ListBoxTakesExtendedSelectionUnsorted) {
  EXPECT_EQ(form.ListBox1->selectionMode(), QAbstractItemView::ExtendedSelection);
  // Sorting would move the names but not the paths, and row i would no longer belong to
  // FilePaths[i].
  EXPECT_FALSE(form.ListBox1->isSortingEnabled());
}

TEST_F(MainWindowTest, UsesAJapaneseFontOfTwelvePixels) {
  const QFont font = form.font();
  // Qt returns -1 here for a font whose size was set in points, so this also proves that the size
  // is set in pixels.
  EXPECT_EQ(font.pixelSize(), 12);
  EXPECT_FALSE(font.bold());
  EXPECT_FALSE(font.italic());
  // The family actually used can draw the Japanese captions.
  const QFontMetrics metrics(form.Label1->font());
  EXPECT_TRUE(metrics.inFontUcs4(U'間'));
  EXPECT_TRUE(metrics.inFontUcs4(U'秒'));
  EXPECT_EQ(form.Label1->font().pixelSize(), 12);
}

TEST_F(MainWindowTest, HasItsOwnIcon) {
  const QIcon icon = form.windowIcon();
  ASSERT_FALSE(icon.isNull());
  const QImage image = icon.pixmap(32, 32).toImage();
  EXPECT_EQ(image.size(), QSize(32, 32));
  // Counts the distinct colours. A blank icon would have a single one, and smooth scaling could
  // blend in more than 16.
  QSet<QRgb> colors;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) colors.insert(image.pixel(x, y));
  EXPECT_LE(colors.size(), 16);
  EXPECT_GT(colors.size(), 2);
}

TEST_F(MainWindowTest, ShowModeIsBlackBorderlessFullScreenWithTheListSaved) {
  const QStringList paths = {folder.Bmp("a.bmp", 4, 4), folder.Bmp("b.bmp", 4, 4), folder.Bmp("c.bmp", 4, 4)};
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), paths));
  StartShow();
  ASSERT_TRUE(form.InShowMode());
  EXPECT_EQ(form.palette().color(QPalette::Window), QColor(Qt::black));
  EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(form.windowState() & Qt::WindowFullScreen);
  EXPECT_FALSE(form.GroupBox1->isVisible());
  EXPECT_FALSE(form.GroupBox2->isVisible());
  // The area stays hidden after the start, as no picture has been shown yet.
  EXPECT_FALSE(form.Image1->isVisible());
  EXPECT_TRUE(form.Image1->AutoSize());
  EXPECT_EQ(form.ListBox1->count(), 0);
  EXPECT_EQ(form.SavedNames, (QStringList{"a.bmp", "b.bmp", "c.bmp"}));
  EXPECT_EQ(form.FilePaths, paths);
  EXPECT_FALSE(form.acceptDrops());
  // Key presses must reach the window's own handler, so the focus may be nowhere or on the window,
  // but not on a control that is now hidden.
  EXPECT_EQ(QApplication::focusWidget() == nullptr || QApplication::focusWidget() == &form, true);
}

TEST_F(MainWindowTest, EscapeRestoresTheListAndTheWindowEvenAfterTheUserMovedIt) {
  // The third picture has the name of the first, so the list holds a duplicate that must survive
  // the trip through SavedNames at its own place.
  const QStringList paths = {folder.Bmp("1.bmp", 4, 4), folder.Bmp("2.bmp", 4, 4), folder.Bmp("1.bmp", 4, 4)};
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), paths));
  // Escape is expected to bring back the design place and size, (257, 116) and 678 x 442, not the
  // ones set here.
  form.setGeometry(20, 30, 900, 700);  // the user moved and resized the window
  PumpEvents();
  StartShow();
  form.FormKeyDown(VK_ESCAPE);
  PumpEvents();
  EXPECT_FALSE(form.InShowMode());
  EXPECT_FALSE(form.Timer1->Enabled());
  EXPECT_EQ(ListEntries(), (QStringList{"1.bmp", "2.bmp", "1.bmp"}));
  EXPECT_EQ(form.FilePaths, paths);
  // SavedNames keeps its content after the return. The handler therefore has to look at the mode
  // before it refills the list.
  EXPECT_EQ(form.SavedNames, (QStringList{"1.bmp", "2.bmp", "1.bmp"}));
  EXPECT_EQ(form.pos(), QPoint(257, 116));
  EXPECT_EQ(form.size(), QSize(678, 442));
  EXPECT_FALSE(form.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(form.windowState() & Qt::WindowFullScreen);
  EXPECT_NE(form.palette().color(QPalette::Window), QColor(Qt::black));
  EXPECT_TRUE(form.GroupBox1->isVisible());
  EXPECT_TRUE(form.GroupBox2->isVisible());
  EXPECT_FALSE(form.Image1->isVisible());
  EXPECT_FALSE(form.Image1->AutoSize());
  EXPECT_EQ(form.Image1->geometry(), QRect(184, 16, 481, 409));
  EXPECT_TRUE(form.acceptDrops());
  EXPECT_EQ(form.focusWidget() == nullptr || form.focusWidget() == &form, true);
}

TEST_F(MainWindowTest, EscapeInListModeDoesNotAppendTheNamesAgain) {
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {folder.Bmp("x.bmp", 4, 4), folder.Bmp("y.bmp", 4, 4)}));
  StartShow();
  PressKey(&form, Qt::Key_Escape);
  PumpEvents();
  ASSERT_FALSE(form.InShowMode());
  // The window itself holds the focus now, so a second Escape reaches its key handler.
  PressKey(&form, Qt::Key_Escape);
  // The second Escape is tried as a key event and as a direct call. If either ran the return steps
  // again, the two names still in SavedNames would be appended and the list would show four
  // entries.
  form.FormKeyDown(VK_ESCAPE);
  PumpEvents();
  EXPECT_EQ(ListEntries(), (QStringList{"x.bmp", "y.bmp"}));
  EXPECT_EQ(form.FilePaths.size(), 2);
}

TEST_F(MainWindowTest, DropsWorkAgainAfterTheReturnFromShowMode) {
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {folder.Bmp("x.bmp", 4, 4)}));
  StartShow();
  // The point lies on GroupBox2, where list mode takes drops, so the refusal comes from show mode.
  // The picture y.bmp is written all the same, and the later drop reuses it by its path.
  EXPECT_FALSE(DropFiles(form, QPoint(60, 150), {folder.Bmp("y.bmp", 4, 4)}));
  EXPECT_EQ(form.FilePaths.size(), 1);
  form.FormKeyDown(VK_ESCAPE);
  PumpEvents();
  EXPECT_TRUE(DropFiles(form, QPoint(60, 150), {folder.Path("y.bmp")}));
  EXPECT_EQ(ListEntries(), (QStringList{"x.bmp", "y.bmp"}));
}

struct ErrorTextRow {
  const char* name;
  const char* message;
  const char* shown;
};

class ErrorBoxTextTest : public ::testing::TestWithParam<ErrorTextRow> {};

TEST_P(ErrorBoxTextTest, AppendsAPeriodAfterCharactersThatSortAfterIt) {
  // The box is built without a parent and is never run, so no one has to answer it.
  const auto box = CreateErrorBox(nullptr, QString::fromUtf8(GetParam().message));
  EXPECT_EQ(box->text(), QString::fromUtf8(GetParam().shown));
  EXPECT_EQ(box->windowTitle(), "Pelvado");
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(box->buttons().size(), 1);
  EXPECT_NE(box->button(QMessageBox::Ok), nullptr);
}

// The rows on either side of the period mark the limit: a slash (hex 2F) comes just after the
// period (2E) and gets one, a dash (2D) comes just before it and gets none. Digits, letters and
// Japanese characters come later and get one; a space and a closing parenthesis come earlier.
INSTANTIATE_TEST_SUITE_P(
    Messages, ErrorBoxTextTest,
    ::testing::Values(ErrorTextRow{"Empty", "", ""}, ErrorTextRow{"Letters", "abc", "abc."},
                      ErrorTextRow{"EndsInJapanese", "拡張子 .txt の画像形式は処理できません",
                                   "拡張子 .txt の画像形式は処理できません."},
                      ErrorTextRow{"EndsInADigit", "JPEG エラー #42", "JPEG エラー #42."},
                      ErrorTextRow{"EndsInAParenthesis", "ファイル x を開けません (No such file)",
                                   "ファイル x を開けません (No such file)"},
                      ErrorTextRow{"EndsInAPeriod", "ends with a period.", "ends with a period."},
                      ErrorTextRow{"EndsInADash", "dash-", "dash-"},
                      ErrorTextRow{"EndsInASpace", "space ", "space "},
                      ErrorTextRow{"EndsInASlash", "slash/", "slash/."},
                      ErrorTextRow{"DigitsOnly", "07", "07."}),
    testnames::ByName());

TEST_F(MainWindowTest, AnErrorOfAHandlerAppearsInTheErrorBoxAndChangesNothingElse) {
  const QString good = folder.Bmp("good.bmp", 30, 20);
  // The file exists, so the error can only be about its type.
  ASSERT_TRUE(WriteFile(folder.Path("notes.txt"), "hello"));
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {good, folder.Path("notes.txt")}));
  form.ListBox1->setCurrentRow(0);
  PumpEvents();
  ASSERT_EQ(form.Image1->Picture().Width(), 30);
  // Has to exist before the failing selection: a modal box holds up its caller until it is
  // answered.
  ModalAnswerer answerer;
  form.ListBox1->setCurrentRow(1);  // a click on the second entry
  PumpEvents();
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].title, "Pelvado");
  EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Critical);
  // This is the loader's message with a period added, because it ends in a Japanese character.
  EXPECT_EQ(answerer.boxes[0].text, "拡張子 .txt の画像形式は処理できません.");
  EXPECT_EQ(answerer.boxes[0].buttonCount, 1);
  // The picture shown before stays.
  EXPECT_EQ(form.Image1->Picture().Width(), 30);
}

}  // namespace
