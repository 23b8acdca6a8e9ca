// The picture list: names, Open, drops, Delete, Clear and the Start button's enabling.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>

#include "app/display_names.h"
#include "app/image_control.h"
#include "app/main_window.h"
#include "app_test_support.h"
#include "tests/support/test_names.h"

namespace {

// Checks that the visible names in ListBox1 and the paths in FilePaths stay in step through Open,
// drops, Delete and Clear. Most cases fill the form by drops, often through AddPictures, and then
// call a button's handler directly. The Open dialog is modal, so a callback on ModalAnswerer
// operates it while btnOpenClick waits, and the results are read after the handler returns. Start
// follows its own rule: a drop or Open enables it, Clear disables it and Delete leaves it alone,
// so it does not tell whether the list has entries.
struct NameRow {
  const char* label;
  const char* path;
  const char* name;
};

class PathNameTest : public ::testing::TestWithParam<NameRow> {};

TEST_P(PathNameTest, IsTheTextAfterTheLastSeparator) {
  EXPECT_EQ(PathDisplayName(QString::fromUtf8(GetParam().path)), QString::fromUtf8(GetParam().name));
}

// The slash is the one separator; a backslash is an ordinary character of a name. A path that ends
// in a slash has nothing after it and gives an empty name.
INSTANTIATE_TEST_SUITE_P(Paths, PathNameTest,
                         ::testing::Values(NameRow{"AbsolutePath", "/home/u/pics/a.jpg", "a.jpg"},
                                           NameRow{"NoFolder", "a.jpg", "a.jpg"},
                                           NameRow{"JapaneseNames", "/写真/夏/海.gif", "海.gif"},
                                           NameRow{"TrailingSeparator", "/tmp/dir/", ""},
                                           NameRow{"BackslashInTheName", "/x/back\\slash.bmp",
                                                   "back\\slash.bmp"},
                                           NameRow{"HiddenFile", "/.hidden", ".hidden"}),
                         testnames::NameBy([](const NameRow& row) { return row.label; }));

class PictureListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.show();
    PumpEvents();
  }
  QStringList ListEntries() const { return EntriesOf(*form.ListBox1); }
  // Fills both lists with n pictures named p0.bmp ... by drops.
  QStringList AddPictures(int n) {
    QStringList paths;
    // The number in the name is the row in a fresh list, and DeleteTest relies on this to work out
    // the names it expects.
    for (int i = 0; i < n; ++i) paths << folder.Bmp(QStringLiteral("p%1.bmp").arg(i), 4, 4);
    // An ASSERT would not compile here, because it returns without a value and this method returns
    // the paths.
    EXPECT_TRUE(DropFiles(form, QPoint(60, 150), paths));
    return paths;
  }
  TForm1 form;
  PictureFolder folder;
};

TEST_F(PictureListTest, OpenConfirmedAppendsTheSelectedFilesInOrder) {
  const QString a = folder.Bmp("a.bmp", 8, 6);
  const QString b = folder.Bmp("b.bmp", 8, 6);
  const QString c = folder.Bmp("c.bmp", 8, 6);
  ModalAnswerer answerer;
  QStringList labels;
  bool multi = false;
  int previewWidth = -1;
  QStringList returned;
  answerer.onFileDialog = [&](QFileDialog& dialog) {
    // These object names belong to the widgets of Qt's own file dialog. A native dialog of the
    // platform has no such children to find.
    auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
    multi = list != nullptr && list->selectionMode() == QAbstractItemView::ExtendedSelection;
    if (auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
      for (int i = 0; i < combo->count(); ++i) labels << combo->itemText(i);
    }
    // The names typed further down have no folder, so the dialog looks them up in this one.
    dialog.setDirectory(QFileInfo(a).absolutePath());
    // The preview draws the picture under the cursor through the picture facility.
    if (auto* preview = dialog.findChild<TPicturePreview*>()) {
      dialog.selectFile(a);
      PumpEvents(50);
      // Called directly, so the width does not depend on when the dialog announces its current
      // file. It stays -1 if the dialog has no preview.
      preview->ShowFile(a);
      previewWidth = preview->Image()->Picture().Width();
    }
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    // Several names are given in quotes, separated by spaces. Their order c, a, b is not
    // alphabetical, so a sorted list would fail the checks below.
    edit->setText(QStringLiteral("\"c.bmp\" \"a.bmp\" \"b.bmp\""));
    returned = dialog.selectedFiles();
    static_cast<QDialog&>(dialog).accept();  // QFileDialog::accept through the public base
  };
  form.btnOpenClick();
  EXPECT_TRUE(multi);
  EXPECT_EQ(previewWidth, 8);
  EXPECT_EQ(labels,
            (QStringList{"すべてのファイル (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.gif)",
                         "JPEG イメージファイル (*.jpg)", "JPEG イメージファイル (*.jpeg)",
                         "ビットマップ (*.bmp)", "アイコン (*.ico)", "エンハンス メタファイル (*.emf)",
                         "メタファイル (*.wmf)", "GIF イメージファイル (*.gif)"}));
  // The paths in the order the dialog returns them (the order of its file name box), each listed by
  // its name.
  ASSERT_EQ(returned.size(), 3);
  // Sets ignore order, so this shows just that the right three files came back. The next two
  // checks settle the order.
  EXPECT_EQ(QSet<QString>(returned.begin(), returned.end()), (QSet<QString>{a, b, c}));
  EXPECT_EQ(form.FilePaths, (QStringList{c, a, b}));
  EXPECT_EQ(ListEntries(), (QStringList{"c.bmp", "a.bmp", "b.bmp"}));
  EXPECT_TRUE(form.btnStart->isEnabled());
}

TEST_F(PictureListTest, FilterPatternsAreTheOnesOfEachLabel) {
  const QStringList filters = TOpenPictureDialog::NameFilters();
  ASSERT_EQ(filters.size(), 8);
  // The first parentheses belong to the label the user sees, the second hold the patterns Qt
  // matches, separated by spaces. The type box shows the label without the second part.
  EXPECT_EQ(filters[0],
            "すべてのファイル (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.gif) "
            "(*.jpg *.jpeg *.bmp *.ico *.emf *.wmf *.gif)");
  EXPECT_EQ(filters[7], "GIF イメージファイル (*.gif) (*.gif)");
}

TEST_F(PictureListTest, PreviewOfAFileThatIsNoPictureSaysWhy) {
  TPicturePreview preview(nullptr);
  ASSERT_TRUE(WriteFile(folder.Path("broken.bmp"), "BM-not-really"));
  preview.ShowFile(folder.Path("broken.bmp"));
  EXPECT_EQ(preview.Image()->Picture().Graphic(), nullptr);
  EXPECT_FALSE(preview.Caption()->text().isEmpty());
  // The same preview is used again: after a failure, the next good file has to replace the error
  // text with its size.
  preview.ShowFile(folder.Bmp("ok.bmp", 7, 3));
  EXPECT_EQ(preview.Caption()->text(), "7 x 3");
}

TEST_F(PictureListTest, OpenCancelledOnAnEmptyListEnablesStartAndAddsNothing) {
  ModalAnswerer answerer;
  answerer.onFileDialog = [](QFileDialog& dialog) { dialog.reject(); };
  form.btnOpenClick();
  EXPECT_TRUE(form.FilePaths.isEmpty());
  EXPECT_EQ(form.ListBox1->count(), 0);
  // Start is enabled once the dialog closes, whatever its result and even with an empty list.
  EXPECT_TRUE(form.btnStart->isEnabled());
}

TEST_F(PictureListTest, OpenCancelledAfterAConfirmedOneAddsNothingMore) {
  const QString a = folder.Bmp("a.bmp", 8, 6);
  ModalAnswerer answerer;
  answerer.onFileDialog = [&](QFileDialog& dialog) {
    dialog.setDirectory(QFileInfo(a).absolutePath());
    dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("a.bmp"));
    static_cast<QDialog&>(dialog).accept();  // QFileDialog::accept through the public base
  };
  form.btnOpenClick();
  answerer.onFileDialog = [](QFileDialog& dialog) { dialog.reject(); };
  form.btnOpenClick();
  // The cancelled dialog must not add the earlier choice again, which would list a.bmp twice.
  EXPECT_EQ(form.FilePaths, QStringList{a});
  EXPECT_EQ(ListEntries(), QStringList{"a.bmp"});
}

// A drop position in window coordinates and whether the drop is taken there.
struct DropRow {
  const char* where;
  QPoint point;
  bool taken;
};

class DropTest : public PictureListTest, public ::testing::WithParamInterface<DropRow> {};

TEST_P(DropTest, IsTakenOnlyOnTheImageFilesGroupBox) {
  const QString path = folder.Bmp("d.bmp", 4, 4);
  EXPECT_EQ(DropFiles(form, GetParam().point, {path}), GetParam().taken);
  EXPECT_EQ(form.FilePaths.size(), GetParam().taken ? 1 : 0);
  EXPECT_EQ(form.ListBox1->count(), GetParam().taken ? 1 : 0);
  // A new form has Start disabled, so a refused drop must leave it that way and a taken one must
  // enable it.
  EXPECT_EQ(form.btnStart->isEnabled(), GetParam().taken);
}

// GroupBox2 starts at (8, 16) and is 153 x 289, so it covers x from 8 to 160 and y from 16 to 304.
// The point (160, 304) is its last pixel, and (60, 305) is one row below it. Its child controls
// count as part of it.
INSTANTIATE_TEST_SUITE_P(
    Points, DropTest,
    ::testing::Values(
        DropRow{"GroupBox2Frame", QPoint(10, 20), true}, DropRow{"GroupBox2Corner", QPoint(160, 304), true},
        DropRow{"ListBox1", QPoint(60, 200), true}, DropRow{"btnOpen", QPoint(40, 40), true},
        DropRow{"btnDelete", QPoint(40, 70), true}, DropRow{"btnClear", QPoint(100, 70), true},
        DropRow{"JustBelowGroupBox2", QPoint(60, 305), false}, DropRow{"GroupBox1", QPoint(12, 320), false},
        DropRow{"btnStart", QPoint(60, 370), false}, DropRow{"ComboBox1", QPoint(70, 340), false},
        DropRow{"Image1", QPoint(400, 200), false}, DropRow{"BareWindowBetween", QPoint(170, 200), false},
        DropRow{"BareWindowTop", QPoint(300, 5), false}),
    testnames::NameBy([](const DropRow& row) { return row.where; }));

TEST_F(PictureListTest, DropOnTheHiddenPictureAreaIsStillRefused) {
  // With the area hidden, the point falls on the bare window, which must refuse the drop as well.
  form.Image1->hide();
  EXPECT_FALSE(DropFiles(form, QPoint(400, 200), {folder.Bmp("d.bmp", 4, 4)}));
}

TEST_F(PictureListTest, DropOnADisabledControlOfTheGroupBoxIsTaken) {
  // btnDelete covers x from 24 to 80 and y from 64 to 88 in the window, so the drop at (40, 70)
  // lands on the disabled button.
  form.btnDelete->setEnabled(false);
  EXPECT_TRUE(DropFiles(form, QPoint(40, 70), {folder.Bmp("d.bmp", 4, 4)}));
}

TEST_F(PictureListTest, DroppedFilesFollowTheEntriesInTheOrderDelivered) {
  const QStringList first = AddPictures(2);
  // The names run backwards, so sorting on insertion would show up.
  const QStringList more = {folder.Bmp("z.bmp", 4, 4), folder.Bmp("y.bmp", 4, 4), folder.Bmp("x.bmp", 4, 4)};
  ASSERT_TRUE(DropFiles(form, QPoint(60, 200), more));
  EXPECT_EQ(form.FilePaths, first + more);
  EXPECT_EQ(ListEntries(), (QStringList{"p0.bmp", "p1.bmp", "z.bmp", "y.bmp", "x.bmp"}));
}

TEST_F(PictureListTest, EntriesAreNotCheckedWhenAdded) {
  // Missing files, folders and other types are listed; they fail only when shown.
  const QStringList odd = {folder.Path("missing.jpg"), QDir::tempPath(), folder.Path("notes.txt")};
  ASSERT_TRUE(DropFiles(form, QPoint(60, 200), odd));
  EXPECT_EQ(form.FilePaths, odd);
  EXPECT_EQ(form.ListBox1->count(), 3);
}

TEST_F(PictureListTest, TheSameFileDroppedTwiceIsListedTwice) {
  const QString path = folder.Bmp("same.bmp", 4, 4);
  ASSERT_TRUE(DropFiles(form, QPoint(60, 200), {path, path}));
  EXPECT_EQ(ListEntries(), (QStringList{"same.bmp", "same.bmp"}));
}

// Both lists of numbers are rows before the deletion: selecting 1 and 3 out of five keeps 0, 2 and
// 4.
struct DeleteRow {
  const char* name;
  std::vector<int> selected;
  std::vector<int> kept;
};

class DeleteTest : public PictureListTest, public ::testing::WithParamInterface<DeleteRow> {};

TEST_P(DeleteTest, RemovesTheSelectedEntriesFromBothLists) {
  const QStringList paths = AddPictures(5);
  // Selecting an item this way adds it to the selection and does not make it the current row,
  // unlike setCurrentRow.
  for (int i : GetParam().selected) form.ListBox1->item(i)->setSelected(true);
  const bool startBefore = form.btnStart->isEnabled();
  form.btnDeleteClick();
  QStringList keptPaths;
  QStringList keptNames;
  for (int i : GetParam().kept) {
    keptPaths << paths[i];
    keptNames << QStringLiteral("p%1.bmp").arg(i);
  }
  EXPECT_EQ(form.FilePaths, keptPaths);
  EXPECT_EQ(ListEntries(), keptNames);
  EXPECT_EQ(form.btnStart->isEnabled(), startBefore);
}

// Rows move up as entries go. In Scattered, once row 1 is removed, p3 sits in row 2 and row 3
// holds p4, so a deletion that ran upwards with the old numbers would remove p4 instead of p3.
INSTANTIATE_TEST_SUITE_P(Selections, DeleteTest,
                         ::testing::Values(DeleteRow{"Scattered", {1, 3}, {0, 2, 4}},
                                           DeleteRow{"Nothing", {}, {0, 1, 2, 3, 4}},
                                           DeleteRow{"FirstAndLast", {0, 4}, {1, 2, 3}},
                                           DeleteRow{"Adjacent", {1, 2}, {0, 3, 4}},
                                           DeleteRow{"All", {0, 1, 2, 3, 4}, {}}),
                         testnames::ByName());

TEST_F(PictureListTest, DeletingEveryEntryLeavesStartEnabledAndClearDisablesIt) {
  AddPictures(3);
  form.ListBox1->selectAll();
  form.btnDeleteClick();
  EXPECT_TRUE(form.btnStart->isEnabled());
  AddPictures(2);
  // A marker that shows Clear empties the two lists but leaves the names saved for the show
  // untouched.
  form.SavedNames = QStringList{"kept"};
  form.btnClearClick();
  EXPECT_TRUE(form.FilePaths.isEmpty());
  EXPECT_EQ(form.ListBox1->count(), 0);
  EXPECT_FALSE(form.btnStart->isEnabled());
  EXPECT_EQ(form.SavedNames, QStringList{"kept"});
}

TEST_F(PictureListTest, DeleteAndClearDoNotShowAPicture) {
  AddPictures(3);
  form.ListBox1->item(1)->setSelected(true);
  form.ListBox1->item(2)->setSelected(true);
  // The area is hidden first, so a handler that brought it back to show a remaining entry would be
  // noticed.
  form.Image1->hide();
  form.btnDeleteClick();
  EXPECT_FALSE(form.Image1->isVisible());
  form.btnClearClick();
  EXPECT_FALSE(form.Image1->isVisible());
}

}  // namespace
