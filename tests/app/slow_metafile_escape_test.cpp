// The show of the review's slow metafile (10,000 rectangles over 8000 x 8000 pixels,
// tests/support/hostile_files.h; 89 s to draw whole): even the part of it on the screen costs billions
// of pixel fills, seconds on a slow or loaded machine. The window gives one drawing of a metafile a few
// hundred milliseconds, refuses it past them with a box, and ends the show when the user presses
// Escape. The key goes through Qt's input of the window (QTest on the QWindow), pressed as soon as the
// picture's first paint has begun and again while no box is open, as a user would keep pressing it.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "app/main_window.h"
#include "app_test_support.h"
#include "tests/support/hostile_files.h"

namespace {

// Notes when the control's first paint begins.
struct PaintWatch : QObject {
  QElapsedTimer* clock;
  qint64 firstPaintAt = -1;
  explicit PaintWatch(QElapsedTimer* c) : clock(c) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && firstPaintAt < 0) firstPaintAt = clock->elapsed();
    return false;
  }
};

TEST(SlowMetafileShow, EscapeEndsTheShowWithinTwoSecondsOfThePicturesFirstPaint) {
  // On a desktop (tests/e2e/window_test_on_desktop.sh) the show runs on its platform.
  if (!qEnvironmentVariableIsEmpty("PELVADO_TEST_PLATFORM")) {
    ASSERT_EQ(QGuiApplication::platformName(), qEnvironmentVariable("PELVADO_TEST_PLATFORM"));
  }
  TForm1 form;
  form.show();
  PumpEvents();
  PictureFolder folder;
  const QString path = folder.Path(QStringLiteral("rectangles.emf"));
  const hostile::Bytes bytes = hostile::Make("rectangles.emf");
  ASSERT_TRUE(WriteFile(
      path, QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()))));
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {path}));
  ModalAnswerer answerer;
  form.ComboBox1->setEditText(QStringLiteral("1.0"));
  QTest::mouseClick(form.btnStart, Qt::LeftButton);
  ASSERT_TRUE(form.InShowMode());

  QElapsedTimer clock;
  clock.start();
  PaintWatch watch(&clock);
  form.Image1->installEventFilter(&watch);
  QTimer presser;
  presser.setInterval(10);
  QObject::connect(&presser, &QTimer::timeout, [&] {
    if (watch.firstPaintAt < 0 || QApplication::activeModalWidget() != nullptr || !form.InShowMode()) return;
    QTest::keyClick(form.windowHandle(), Qt::Key_Escape);
  });
  presser.start();
  form.Timer1Timer();  // the first tick shows the metafile; its paint comes with the events
  while (form.InShowMode() && clock.elapsed() < 20000) PumpEvents(10);
  const qint64 endedAt = clock.elapsed();
  presser.stop();
  form.Image1->removeEventFilter(&watch);

  ASSERT_GE(watch.firstPaintAt, 0) << "the picture was never painted";
  EXPECT_FALSE(form.InShowMode());
  EXPECT_LT(endedAt - watch.firstPaintAt, 2000)
      << "the show ended " << endedAt - watch.firstPaintAt << " ms after the picture's first paint began";
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_TRUE(answerer.boxes[0].text.startsWith(QStringLiteral("メタファイルの描画")))
      << answerer.boxes[0].text.toStdString();
}

}  // namespace
