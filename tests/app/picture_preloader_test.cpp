// Reading the next picture ahead: what is read, when it is read again, and that the show looks the same
// as without it (pictures at the same ticks, errors at the same moment with the same texts).
#include "app/picture_preloader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTest>
#include <QThread>

#include "app/main_window.h"
#include "app_test_support.h"
#include "platform/formats/jpeg_image.h"
#include "platform/graphics/bitmap.h"

namespace {

// Tests reading the next picture ahead, first on TPicturePreloader alone and then inside a running
// show. The life cycle is Preload for a path, an optional WaitUntilReady, then Take, which hands
// the result out once and only for the same path with the file unchanged. A result is either a
// graphic or the stored error; on an empty optional the window has to load the file itself. The
// window tests call Timer1Timer and send keys instead of waiting for the clock, and recognise the
// picture on screen by its width.
std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// What loading the file now in the picture facility raises ("" when it loads).
std::string LoadError(const QString& path) {
  TPicture picture;
  try {
    picture.LoadFromFile(Local(path));
  } catch (const std::exception& e) {
    // Callers take an empty string as success, so a file meant to fail is first checked to give a
    // text.
    return e.what();
  }
  return {};
}

// Rewrites a file until its stamp differs from the one before (file times advance in steps of the
// system's clock tick, so a rewrite right after the first write may carry the same time).
void RewriteChanged(const std::function<bool()>& write, const QString& path) {
  const FileStamp before = StampOf(Local(path));
  // Up to 100 rounds with 5 ms between them, so about half a second at least for the clock to move
  // on before the test fails.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(write());
    if (!(StampOf(Local(path)) == before)) return;
    QThread::msleep(5);
  }
  FAIL() << "the file's stamp did not change";
}

class PreloaderTest : public ::testing::Test {
 protected:
  PictureFolder folder;
  // Declared after folder, so it is destroyed first, while the folder object its files come from
  // still exists.
  TPicturePreloader preloader;
};

TEST_F(PreloaderTest, HandsOutTheGraphicReadForThatPathOnce) {
  const QString path = folder.Bmp("a.bmp", 12, 5);
  preloader.Preload(Local(path));
  EXPECT_EQ(preloader.PendingPath(), Local(path));
  preloader.WaitUntilReady();
  EXPECT_TRUE(preloader.Ready());
  std::optional<PreloadedPicture> taken = preloader.Take(Local(path));
  ASSERT_TRUE(taken);
  ASSERT_NE(taken->graphic, nullptr);
  EXPECT_FALSE(taken->error);
  EXPECT_EQ(taken->graphic->GetWidth(), 12);
  EXPECT_STREQ(taken->graphic->ClassName(), "TBitmap");
  // Take gives the graphic away, so the second call for the same path finds nothing.
  EXPECT_FALSE(preloader.Take(Local(path)));
  EXPECT_EQ(preloader.PendingPath(), "");
}

TEST_F(PreloaderTest, AnotherPathGetsNothingAndDropsWhatWasRead) {
  const QString a = folder.Bmp("a.bmp", 12, 5);
  const QString b = folder.Bmp("b.bmp", 13, 5);
  preloader.Preload(Local(a));
  // Asking for another path is enough to drop the read: the next line gets nothing for a.bmp
  // either.
  EXPECT_FALSE(preloader.Take(Local(b)));
  EXPECT_FALSE(preloader.Take(Local(a)));
}

TEST_F(PreloaderTest, ALaterRequestReplacesTheEarlierOne) {
  const QString a = folder.Bmp("a.bmp", 12, 5);
  const QString b = folder.Bmp("b.bmp", 13, 5);
  preloader.Preload(Local(a));
  preloader.Preload(Local(b));
  EXPECT_EQ(preloader.PendingPath(), Local(b));
  // No WaitUntilReady before it, so Take itself has to see the read through. Width 13 is b.bmp; 12
  // would be the replaced request.
  std::optional<PreloadedPicture> taken = preloader.Take(Local(b));
  ASSERT_TRUE(taken);
  ASSERT_NE(taken->graphic, nullptr);
  EXPECT_EQ(taken->graphic->GetWidth(), 13);
}

TEST_F(PreloaderTest, DiscardDropsTheRequest) {
  const QString a = folder.Bmp("a.bmp", 12, 5);
  preloader.Preload(Local(a));
  preloader.Discard();
  EXPECT_EQ(preloader.PendingPath(), "");
  EXPECT_FALSE(preloader.Take(Local(a)));
}

struct ChangeRow {
  const char* name;
  // Changes the file at the path after it was read ahead.
  void (*change)(const QString& path);
};

class PreloadedFileChangedTest : public PreloaderTest, public ::testing::WithParamInterface<ChangeRow> {};

TEST_P(PreloadedFileChangedTest, IsNotHandedOut) {
  const QString path = folder.Bmp("a.bmp", 12, 5);
  preloader.Preload(Local(path));
  // The read must have ended before the change; otherwise it might pick up the new file and match
  // it.
  preloader.WaitUntilReady();
  GetParam().change(path);
  EXPECT_FALSE(preloader.Take(Local(path)));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PreloadedFileChangedTest,
    ::testing::Values(ChangeRow{"RewrittenWithOtherPixelsOfTheSameSize",
                                [](const QString& path) {
                                  // The pixels change but the size stays 12 x 5, so the file
                                  // length does not give the change away; the write is repeated
                                  // until the stamp differs.
                                  RewriteChanged([&] { return WriteSolidBmp(path, 12, 5, 0xFF0000); }, path);
                                }},
                      ChangeRow{
                          "RewrittenLarger",
                          [](const QString& path) { ASSERT_TRUE(WriteSolidBmp(path, 40, 5, 0x00FF00)); }},
                      ChangeRow{"ReplacedByAnotherFile",
                                [](const QString& path) {
                                  // The new file has the same length and may carry the same time
                                  // as the old one, yet it must count as another file. It is
                                  // written beside the old one, which is removed first because
                                  // QFile::rename does not overwrite.
                                  ASSERT_TRUE(WriteSolidBmp(path + ".new", 12, 5, 0x0000FF));
                                  ASSERT_TRUE(QFile::remove(path));
                                  ASSERT_TRUE(QFile::rename(path + ".new", path));
                                }},
                      ChangeRow{"Removed", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); }}),
    [](const ::testing::TestParamInfo<ChangeRow>& info) { return std::string(info.param.name); });

// Files that cannot be shown: read ahead, the error is kept, with the text a load at that moment raises.
struct FailingFileRow {
  const char* name;
  const char* file;
  const char* bytes;  // nullptr: the file does not exist
};

class PreloadedFailureTest : public PreloaderTest, public ::testing::WithParamInterface<FailingFileRow> {};

TEST_P(PreloadedFailureTest, KeepsTheErrorOfTheLoad) {
  const QString path = folder.Path(QString::fromUtf8(GetParam().file));
  if (GetParam().bytes != nullptr) {
    ASSERT_TRUE(WriteFile(path, GetParam().bytes));
  }
  // The reference text comes from an ordinary load of the same file, so the test holds no message
  // of its own and both ways must agree.
  const std::string expected = LoadError(path);
  ASSERT_NE(expected, "");
  preloader.Preload(Local(path));
  std::optional<PreloadedPicture> taken = preloader.Take(Local(path));
  // The optional has a value although the load failed: a kept error is a result, unlike the empty
  // optional for a dropped or outdated read.
  ASSERT_TRUE(taken);
  ASSERT_TRUE(taken->error);
  EXPECT_EQ(taken->graphic, nullptr);
  try {
    std::rethrow_exception(taken->error);
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PreloadedFailureTest,
                         ::testing::Values(FailingFileRow{"Missing", "missing.bmp", nullptr},
                                           FailingFileRow{"UnknownExtension", "notes.TXT", "text"},
                                           FailingFileRow{"NoExtension", "README", "text"},
                                           FailingFileRow{"DamagedBitmap", "broken.bmp", "BM not a bitmap"},
                                           FailingFileRow{"NotAJpeg", "fake.jpg", "GIF89a"}),
                         [](const ::testing::TestParamInfo<FailingFileRow>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(PreloaderTest, AJpegIsDecodedAheadAndDamagedPixelsFailOnlyWhenDrawn) {
  const QString good = folder.Path("good.jpg");
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(QColor(200, 30, 40));
  ASSERT_TRUE(image.save(good, "JPEG", 95));
  preloader.Preload(Local(good));
  std::optional<PreloadedPicture> taken = preloader.Take(Local(good));
  ASSERT_TRUE(taken && taken->graphic);
  auto* jpeg = dynamic_cast<TJPEGImage*>(taken->graphic.get());
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->Bitmap().GetWidth(), 64);

  const QString damaged = QStringLiteral(PELVADO_TEST_DATA "/jpeg_bad_progression.jpg");
  preloader.Preload(Local(damaged));
  taken = preloader.Take(Local(damaged));
  ASSERT_TRUE(taken);
  ASSERT_FALSE(taken->error) << "the header is readable: the load succeeds";
  TBitmap target;
  target.SetPixelFormat(TPixelFormat::pf32bit);
  target.SetSize(8, 8);
  // The damage sits in the pixel data, so it comes out as EJPEG at the drawing, not from Take. A
  // window painting this picture meets the same kind of error.
  EXPECT_THROW(target.Canvas().Draw(0, 0, *taken->graphic), EJPEG);
}

// A GIF of one 1 x 1 frame on a logical screen of the given size (its drawing needs 4 bytes a pixel).
QByteArray GifOnScreen(int width, int height) {
  QByteArray gif("GIF89a");
  for (int v : {width, height}) gif.append(static_cast<char>(v & 0xFF)).append(static_cast<char>(v >> 8));
  gif.append("\x80\x00\x00", 3);  // a global table of two colors
  gif.append("\x00\x00\x00\xFF\xFF\xFF", 6);
  gif.append("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);  // a 1 x 1 frame at 0,0
  gif.append("\x02\x02\x44\x01\x00\x3B", 6);                   // clear, 1, end; the trailer
  return gif;
}

TEST_F(PreloaderTest, APictureDeclaringMorePixelsThanItsShareIsReadAtItsTurnInstead) {
  // 4096 x 4096 at 4 bytes is 64 MiB, the share a picture read ahead may take; one more row is over.
  const QString fits = folder.Path("fits.gif"), over = folder.Path("over.gif");
  ASSERT_TRUE(WriteFile(fits, GifOnScreen(4096, 4096)));
  ASSERT_TRUE(WriteFile(over, GifOnScreen(4096, 4097)));
  preloader.Preload(Local(fits));
  std::optional<PreloadedPicture> taken = preloader.Take(Local(fits));
  ASSERT_TRUE(taken && taken->graphic);
  EXPECT_EQ(taken->graphic->GetHeight(), 4096);
  preloader.Preload(Local(over));
  preloader.WaitUntilReady();
  EXPECT_FALSE(preloader.Take(Local(over))) << "a picture too large to wait beside the one on screen";
  EXPECT_EQ(LoadError(over), "") << "the file itself is good: it is read when its turn comes";
}

// The window with the show on: what the user sees is what a show without reading ahead shows.
void StartShow(TForm1& form) {
  form.ComboBox1->setEditText(QStringLiteral("1.0"));
  // A simulated click, so Start has to be enabled, which means the list must be filled before this
  // is called.
  QTest::mouseClick(form.btnStart, Qt::LeftButton);
  PumpEvents();
}

// Which of the numbered pictures is on screen (-1: none).
int ShownPicture(const TForm1& form) {
  // Numbered pictures are 10 + n pixels wide: p0 gives 10 - 10 = 0, and a width of 15 gives 5. A
  // failed load keeps the former picture and thus its number.
  return form.Image1->isVisible() ? form.Image1->Picture().Width() - 10 : -1;
}

class ShowPreloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.show();
    PumpEvents();
  }
  QStringList AddPictures(int n) { return DropNumberedPictures(form, folder, n); }
  void Start() { StartShow(form); }
  int Shown() const { return ShownPicture(form); }
  TForm1 form;
  PictureFolder folder;
};

TEST_F(ShowPreloadTest, TheNextPictureIsReadWhileOneIsShown) {
  const QStringList paths = AddPictures(3);
  form.ListBox1->setCurrentRow(1);
  PumpEvents();
  Start();
  // Before the first tick: the picture of the current item.
  EXPECT_EQ(form.Preloader().PendingPath(), Local(paths[1]));
  form.Timer1Timer();
  EXPECT_EQ(Shown(), 1);
  EXPECT_EQ(form.Preloader().PendingPath(), Local(paths[2]));
  QTest::keyClick(&form, Qt::Key_Right);
  EXPECT_EQ(Shown(), 2);
  EXPECT_EQ(form.Preloader().PendingPath(), Local(paths[0]));
  QTest::keyClick(&form, Qt::Key_Left);
  EXPECT_EQ(Shown(), 2);  // Left right after a Right shows the same picture again
  // ... and the next tick shows it once more: it is on screen, so it is not read a second time ahead.
  EXPECT_EQ(form.Preloader().PendingPath(), "");
  form.Timer1Timer();
  EXPECT_EQ(Shown(), 2);
  EXPECT_EQ(form.Preloader().PendingPath(), Local(paths[0]));
  QTest::keyClick(&form, Qt::Key_Escape);
  PumpEvents();
  EXPECT_EQ(form.Preloader().PendingPath(), "");
}

// Ticks and keys (0 = tick) after Start with the third of four pictures current.
std::vector<int> ShownAfter(TForm1& form, PictureFolder& folder, const std::vector<int>& keys) {
  DropNumberedPictures(form, folder, 4);
  form.ListBox1->setCurrentRow(2);
  PumpEvents();
  StartShow(form);
  std::vector<int> shown;
  for (int key : keys) {
    form.Preloader().WaitUntilReady();  // the worst case for a stale read: it has ended
    if (key == 0) {
      form.Timer1Timer();
    } else {
      QTest::keyClick(&form, static_cast<Qt::Key>(key));
    }
    shown.push_back(ShownPicture(form));
  }
  return shown;
}

TEST_F(ShowPreloadTest, TicksAndKeysShowTheSamePicturesAsWithoutReadingAhead) {
  const std::vector<int> keys = {0, 0, 0, Qt::Key_Left, Qt::Key_Left, 0, Qt::Key_Right, Qt::Key_Right, 0, 0};
  const std::vector<int> ahead = ShownAfter(form, folder, keys);
  // Traced from position 2 in the range 0 to 3: three ticks show 2, 3, 0 and leave the position at
  // 1. Left steps to 0 and then to 3 and stays there, so the next tick shows 3 again and moves to
  // 0. Two Rights show 0 and 1, the last ticks 2 and 3.
  EXPECT_EQ(ahead, (std::vector<int>{2, 3, 0, 0, 3, 3, 0, 1, 2, 3}));
  TForm1 without;
  // Set before the show starts, so that no read is requested; the empty pending path at the end
  // confirms it.
  without.ReadAhead = false;
  without.show();
  PumpEvents();
  PictureFolder otherFolder;
  EXPECT_EQ(ShownAfter(without, otherFolder, keys), ahead);
  EXPECT_EQ(without.Preloader().PendingPath(), "");
}

TEST_F(ShowPreloadTest, TheOnlyPictureOfTheListIsNotReadASecondTimeWhileOnScreen) {
  const QStringList paths = AddPictures(1);
  Start();
  EXPECT_EQ(form.Preloader().PendingPath(), Local(paths[0]));  // nothing on screen yet
  form.Timer1Timer();
  ASSERT_EQ(Shown(), 0);
  EXPECT_EQ(form.Preloader().PendingPath(), "");
  // The next tick reads it from the file at its turn, as without reading ahead: a change is seen.
  RewriteChanged([&] { return WriteSolidBmp(paths[0], 30, 7, 0xFF0000); }, paths[0]);
  form.Timer1Timer();
  EXPECT_EQ(form.Image1->Picture().Width(), 30);
  EXPECT_EQ(form.Preloader().PendingPath(), "");
}

TEST_F(ShowPreloadTest, APictureChangedOnDiskBeforeItsTurnIsReadAgain) {
  const QStringList paths = AddPictures(2);
  Start();
  form.Timer1Timer();
  ASSERT_EQ(Shown(), 0);
  form.Preloader().WaitUntilReady();
  ASSERT_EQ(form.Preloader().PendingPath(), Local(paths[1]));
  // p1 was 11 pixels wide when it was read ahead. The changed stamp makes that read outdated, and
  // the fresh load shows 30.
  RewriteChanged([&] { return WriteSolidBmp(paths[1], 30, 7, 0xFF0000); }, paths[1]);
  form.Timer1Timer();
  EXPECT_EQ(form.Image1->Picture().Width(), 30);
  EXPECT_EQ(form.Image1->width(), 30);
}

TEST_F(ShowPreloadTest, APictureRemovedFromTheListBeforeItsTurnIsNotShown) {
  AddPictures(3);
  form.ListBox1->setCurrentRow(0);
  PumpEvents();
  Start();
  form.Timer1Timer();  // p0 on screen, p1 read ahead
  form.Preloader().WaitUntilReady();
  QTest::keyClick(&form, Qt::Key_Escape);
  PumpEvents();
  // p1 leaves the list; the show starts again at p0.
  form.ListBox1->clearSelection();
  form.ListBox1->item(1)->setSelected(true);
  QTest::mouseClick(form.btnDelete, Qt::LeftButton);
  ModalAnswerer answerer;
  form.ListBox1->setCurrentRow(0);
  PumpEvents();
  Start();
  std::vector<int> shown;
  for (int i = 0; i < 3; ++i) {
    form.Preloader().WaitUntilReady();
    form.Timer1Timer();
    shown.push_back(Shown());
  }
  // Numbers go by picture width, not by row: p0, p2, and p0 again by wrapping. A leftover read of
  // p1 would show up as 1.
  EXPECT_EQ(shown, (std::vector<int>{0, 2, 0}));
  EXPECT_TRUE(answerer.boxes.empty());
}

TEST_F(ShowPreloadTest, AnErrorIsShownWhenThePicturesTurnComesWithTheSameText) {
  const QString good = folder.Bmp("p0.bmp", 10, 7);
  const QString missing = folder.Path("missing.bmp");
  ASSERT_TRUE(WriteFile(folder.Path("notes.txt"), "x"));
  const QString text = folder.Path("notes.txt");
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {good, missing, text}));
  form.ListBox1->setCurrentRow(0);
  PumpEvents();
  ModalAnswerer answerer;
  Start();
  form.Timer1Timer();
  ASSERT_EQ(Shown(), 0);
  form.Preloader().WaitUntilReady();  // the missing file has been tried
  PumpEvents();
  EXPECT_TRUE(answerer.boxes.empty()) << "an error appeared before the picture's turn";
  form.Timer1Timer();
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].text, QString::fromUtf8(LoadError(missing)) + ".");
  EXPECT_EQ(Shown(), 0);  // the picture before stays
  form.Preloader().WaitUntilReady();
  PumpEvents();
  EXPECT_EQ(answerer.boxes.size(), 1u);
  // The position moved on in spite of the failure, so this tick meets the third entry rather than
  // the missing file again.
  form.Timer1Timer();
  ASSERT_EQ(answerer.boxes.size(), 2u);
  EXPECT_EQ(answerer.boxes[1].text, "拡張子 .txt の画像形式は処理できません.");
  EXPECT_EQ(answerer.boxes[0].title, "Pelvado");
}

TEST_F(ShowPreloadTest, AFileThatAppearsBeforeItsTurnIsShown) {
  const QString good = folder.Bmp("p0.bmp", 10, 7);
  const QString later = folder.Path("p5.bmp");
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {good, later}));
  ModalAnswerer answerer;
  Start();
  form.Timer1Timer();
  form.Preloader().WaitUntilReady();  // read ahead: missing
  // The stored error is outdated from here on: a failed read is checked against the file just like
  // a good one. A width of 15 reads as picture 5.
  ASSERT_TRUE(WriteSolidBmp(later, 15, 7, 0x123456));
  form.Timer1Timer();
  EXPECT_TRUE(answerer.boxes.empty());
  EXPECT_EQ(Shown(), 5);
}

TEST_F(ShowPreloadTest, ADamagedJpegIsReportedWhenItIsDrawnAsBefore) {
  const QString good = folder.Bmp("p0.bmp", 10, 7);
  const QString damaged = QStringLiteral(PELVADO_TEST_DATA "/jpeg_bad_progression.jpg");
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {good, damaged}));
  ModalAnswerer answerer;
  Start();
  form.Timer1Timer();
  form.Preloader().WaitUntilReady();
  PumpEvents();
  EXPECT_TRUE(answerer.boxes.empty());
  form.Timer1Timer();  // loads: the header is fine
  EXPECT_TRUE(answerer.boxes.empty());
  // The damaged pixels come to light when the control paints; repaint() forces that at once
  // instead of waiting for a paint event.
  form.Image1->repaint();
  PumpEvents(50);
  // Exactly one box, even though the control may be painted more than once.
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_TRUE(answerer.boxes[0].text.startsWith(QStringLiteral("JPEG エラー #")));
}

}  // namespace
