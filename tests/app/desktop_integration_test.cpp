// What the window shares with the desktop: Qt's standard dialogs in Japanese, the files named on the
// command line ("Open with") and the desktop entry that offers the program for pictures.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/error_box.h"
#include "app/main_window.h"
#include "app/qt_translations.h"
#include "app_test_support.h"
#include "tests/support/skip.h"
#include "tests/support/test_names.h"

namespace {

bool JapaneseTranslationInstalled() { return QFile::exists(QtTranslationsFolder() + "/qtbase_ja.qm"); }

// Runs the dialog tests under a US English default locale, which is process-wide and so restored
// after each test. Without the translation file the checks would compare against untranslated
// texts, so the tests are skipped.
class JapaneseDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!JapaneseTranslationInstalled()) {
      PELVADO_SKIP(
          "Qt's Japanese translation (qtbase_ja.qm, Debian package qt6-translations-l10n) is not "
          "installed in " +
          QtTranslationsFolder().toStdString());
    }
    // Whatever the machine's locale: the texts come from the translation the window installs.
    savedLocale_ = QLocale();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    form.show();
    PumpEvents();
  }
  void TearDown() override { QLocale::setDefault(savedLocale_); }
  TForm1 form;

 private:
  // A default-constructed QLocale copies the current default, so TearDown restores the right one
  // even if SetUp ends before its own saving line.
  QLocale savedLocale_;
};

TEST_F(JapaneseDialogTest, TheOpenDialogSpeaksJapanese) {
  ModalAnswerer answerer;
  QStringList labels;
  QStringList buttons;
  // Set before the click, because the click returns only once the dialog has closed; the
  // answerer's timer calls this from inside the dialog's loop.
  answerer.onFileDialog = [&](QFileDialog& dialog) {
    // Object names inside Qt's own file dialog. A label not found yields a text that fails the
    // comparison below and shows which one was absent.
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
      const auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
      labels << (label != nullptr ? label->text() : QStringLiteral("(missing)"));
    }
    if (const auto* box = dialog.findChild<QDialogButtonBox*>()) {
      for (const QAbstractButton* button : box->buttons()) buttons << button->text();
    }
    // Ends the modal loop without choosing a file, so the click on btnOpen can return.
    dialog.reject();
  };
  QTest::mouseClick(form.btnOpen, Qt::LeftButton);
  EXPECT_EQ(labels, (QStringList{"アドレス:", "ファイル名(&N):", "ファイルの種類:"}));
  EXPECT_EQ(buttons, (QStringList{"開く(&O)", "キャンセル"}));
}

TEST_F(JapaneseDialogTest, MessageBoxButtonsSpeakJapanese) {
  // The box is not shown: the standard buttons get their texts when they are created.
  QMessageBox box(QMessageBox::Question, QStringLiteral("Pelvado"), QStringLiteral("?"),
                  QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), "キャンセル");
  EXPECT_EQ(box.button(QMessageBox::Yes)->text(), "はい(&Y)");
  EXPECT_EQ(box.button(QMessageBox::No)->text(), "いいえ(&N)");
  // The translation leaves this one as OK, so only the other three buttons prove that it is in
  // use.
  EXPECT_EQ(box.button(QMessageBox::Ok)->text(), "OK");
}

// Arguments after the program name, as given, against the folder /data/pics.
struct ArgumentRow {
  const char* name;
  QStringList arguments;
  // A path starting with '/' is expected as it stands; others are joined to the temporary folder,
  // the parent of pics.
  QStringList paths;
};

class StartupFilesTest : public ::testing::TestWithParam<ArgumentRow> {
 protected:
  void SetUp() override {
    // Saved before the assertions: TearDown runs even if one of them fails and needs it.
    saved_ = QDir::currentPath();
    ASSERT_TRUE(QDir(folder_.path()).mkpath(QStringLiteral("pics")));
    ASSERT_TRUE(QDir::setCurrent(folder_.path() + "/pics"));
  }
  // The working directory belongs to the whole process. It is changed back here, before the
  // destructor of folder_ deletes the tree.
  void TearDown() override { QDir::setCurrent(saved_); }
  QString Here(const QString& name) const { return folder_.path() + "/" + name; }
  QTemporaryDir folder_;
  QString saved_;
};

TEST_P(StartupFilesTest, AreFullPathsInTheOrderGiven) {
  QStringList arguments{QStringLiteral("pelvado")};
  arguments << GetParam().arguments;
  QStringList expected;
  for (const QString& path : GetParam().paths) expected << (path.startsWith('/') ? path : Here(path));
  EXPECT_EQ(StartupFiles(arguments), expected);
}

// Files need not exist, have a picture's extension or be unique to be kept; only the empty
// argument drops out.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, StartupFilesTest,
    ::testing::Values(
        ArgumentRow{"None", {}, {}},
        ArgumentRow{"Absolute", {"/x/b.jpg", "/x/a.gif"}, {"/x/b.jpg", "/x/a.gif"}},
        ArgumentRow{"RelativeToTheCurrentFolder", {"c.bmp", "../d.ico"}, {"pics/c.bmp", "d.ico"}},
        ArgumentRow{
            "MissingAndOddNamesKept", {"nothere.wmf", "notes.txt"}, {"pics/nothere.wmf", "pics/notes.txt"}},
        ArgumentRow{"SameFileTwice", {"/x/a.jpg", "/x/a.jpg"}, {"/x/a.jpg", "/x/a.jpg"}},
        ArgumentRow{"EmptyArgumentSkipped", {"", "/x/e.emf"}, {"/x/e.emf"}},
        ArgumentRow{"JapaneseNames", {"/写真/夏.jpg"}, {"/写真/夏.jpg"}}),
    [](const ::testing::TestParamInfo<ArgumentRow>& info) { return std::string(info.param.name); });

// A command line as given, what it asks for, what Qt is handed and the files after "--".
struct CommandLineRow {
  const char* name;
  std::vector<const char*> arguments;  // after the program name
  CommandLine::Action action;
  // Options for Qt and files both stay here; "--" and what follows it do not.
  QStringList forQt;  // after the program name
  QStringList afterEnd;
  const char* unknown;
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineRow> {};

TEST_P(CommandLineTest, SaysWhatToDoAndWhatQtSees) {
  const CommandLineRow& row = GetParam();
  std::vector<std::string> storage{"pelvado"};
  for (const char* argument : row.arguments) storage.emplace_back(argument);
  std::vector<char*> argv;
  // Pointers are taken only after storage is complete, since growing the vector could move the
  // strings they point into.
  for (std::string& argument : storage) argv.push_back(argument.data());
  const CommandLine line = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(line.action, row.action);
  // The list carries one closing nullptr that the count leaves out, as argv does. Asserted,
  // because the loop below indexes by that count.
  ASSERT_EQ(line.QtArgumentCount() + 1, static_cast<int>(line.qtArguments.size()));
  EXPECT_EQ(line.qtArguments.back(), nullptr);
  QStringList forQt;
  for (int i = 1; i < line.QtArgumentCount(); ++i) forQt << QString::fromLocal8Bit(line.qtArguments[i]);
  EXPECT_EQ(forQt, row.forQt);
  EXPECT_EQ(line.filesAfterEnd, row.afterEnd);
  EXPECT_EQ(line.unknownOption, row.unknown);
}

using Action = CommandLine::Action;
// The value of an option is not judged as an option itself: --odd.qss follows -stylesheet and is
// accepted, while --x alone is unknown. After "--" even --help is a plain file name, so the action
// stays kRun.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(
        CommandLineRow{"FilesOnly", {"a.jpg", "b.gif"}, Action::kRun, {"a.jpg", "b.gif"}, {}, ""},
        CommandLineRow{"Help", {"--help"}, Action::kHelp, {"--help"}, {}, ""},
        CommandLineRow{"VersionAmongFiles",
                       {"a.jpg", "--version", "b.gif"},
                       Action::kVersion,
                       {"a.jpg", "--version", "b.gif"},
                       {},
                       ""},
        CommandLineRow{"FirstOfHelpAndVersionWins",
                       {"--version", "--help"},
                       Action::kVersion,
                       {"--version", "--help"},
                       {},
                       ""},
        CommandLineRow{
            "UnknownDoubleDashOption", {"a.jpg", "--x"}, Action::kUnknownOption, {"a.jpg", "--x"}, {}, "--x"},
        CommandLineRow{"HelpWithAValueIsUnknown",
                       {"--help=all"},
                       Action::kUnknownOption,
                       {"--help=all"},
                       {},
                       "--help=all"},
        CommandLineRow{"DoubleDashEndsTheOptions",
                       {"a.jpg", "--", "--x", "--help", "-platform"},
                       Action::kRun,
                       {"a.jpg"},
                       {"--x", "--help", "-platform"},
                       ""},
        CommandLineRow{"QtOptionWithTwoDashesAndItsValue",
                       {"--platform", "xcb", "--style=fusion", "a.jpg"},
                       Action::kRun,
                       {"--platform", "xcb", "--style=fusion", "a.jpg"},
                       {},
                       ""},
        CommandLineRow{"QtOptionValueIsNotAnOption",
                       {"-stylesheet", "--odd.qss"},
                       Action::kRun,
                       {"-stylesheet", "--odd.qss"},
                       {},
                       ""},
        CommandLineRow{"SingleDashNamesStayFiles", {"-x.jpg", "-"}, Action::kRun, {"-x.jpg", "-"}, {}, ""}),
    testnames::ByName());

// Files named at the start and files dropped must give the same list, in the given order and
// including one that does not exist. b.bmp comes before a.bmp so that sorting would be noticed.
TEST(StartupFilesWindow, StartInTheListAsIfDroppedOnIt) {
  PictureFolder folder;
  const QStringList paths = {folder.Bmp("b.bmp", 4, 4), folder.Bmp("a.bmp", 6, 4),
                             folder.Path("missing.jpg")};
  TForm1 opened;
  // Added before show; the other window has to be shown first, as DropFiles needs its native
  // window.
  opened.AddFiles(paths);
  opened.show();
  TForm1 dropped;
  dropped.show();
  PumpEvents();
  ASSERT_TRUE(DropFiles(dropped, QPoint(60, 150), paths));
  EXPECT_EQ(opened.FilePaths, paths);
  EXPECT_EQ(opened.FilePaths, dropped.FilePaths);
  EXPECT_EQ(EntriesOf(*opened.ListBox1), (QStringList{"b.bmp", "a.bmp", "missing.jpg"}));
  EXPECT_EQ(EntriesOf(*opened.ListBox1), EntriesOf(*dropped.ListBox1));
  EXPECT_TRUE(opened.btnStart->isEnabled());
  // Start shows them in that order.
  opened.ComboBox1->setEditText(QStringLiteral("0"));
  // Interval 0 gives a show without ticks, so only the keys below move it.
  QTest::mouseClick(opened.btnStart, Qt::LeftButton);
  ASSERT_TRUE(opened.InShowMode());
  QTest::keyClick(&opened, Qt::Key_Right);
  // The width tells the pictures apart: 4 is b.bmp, 6 is a.bmp.
  EXPECT_EQ(opened.Image1->Picture().Width(), 4);
  QTest::keyClick(&opened, Qt::Key_Right);
  EXPECT_EQ(opened.Image1->Picture().Width(), 6);
}

// The desktop entry: started with the files a file manager hands over, offered for every format the
// program shows.
TEST(DesktopEntry, OpensFilesAndListsTheMimeTypesOfEveryFormat) {
  QFile entry(QStringLiteral(PELVADO_TEST_DATA "/../../app/pelvado.desktop"));
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text));
  QString exec;
  QStringList types;
  for (const QString& line : QString::fromUtf8(entry.readAll()).split('\n')) {
    // The 5 and the 9 below are the lengths of the keys "Exec=" and "MimeType=".
    if (line.startsWith("Exec=")) exec = line.mid(5);
    // A closing ';' would leave an empty last part, which is dropped.
    if (line.startsWith("MimeType=")) types = line.mid(9).split(';', Qt::SkipEmptyParts);
  }
  // %F hands all chosen files to one run of the program; %f would start it once per file.
  EXPECT_EQ(exec, "pelvado %F");
  // Checks that these types are present; further ones in the entry do not fail the test.
  for (const char* type :
       {"image/jpeg", "image/bmp", "image/vnd.microsoft.icon", "image/emf", "image/wmf", "image/gif"}) {
    EXPECT_TRUE(types.contains(QString::fromLatin1(type))) << type;
  }
}

}  // namespace
