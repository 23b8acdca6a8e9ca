// A picture that takes far longer to draw than a paint may last: the window draws a metafile with a
// time limit, refuses it with a message past the limit, and so answers the user's keys at once.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <cstdint>

#include "app/main_window.h"
#include "app_test_support.h"

namespace {

void Put32(QByteArray& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.append(static_cast<char>(v >> (8 * i)));
}

// An enhanced metafile of 8000 x 8000 pixels that fills its whole picture 40,000 times: minutes of
// drawing at any size the window shows it.
QByteArray SlowMetafile() {
  QByteArray b;
  for (std::uint32_t v :
       {1u, 108u, 0u, 0u, 7999u, 7999u, 0u,   0u,   211666u, 211666u, 0x464D4520u, 0x10000u, 0u,     0u,
        1u, 0u,   0u, 0u, 1920u, 1080u, 508u, 286u, 0u,      0u,      0u,          508000u,  286000u})
    Put32(b, v);
  for (int i = 0; i < 40000; ++i) {
    for (std::uint32_t v : {43u, 24u, 0u, 0u, 8000u, 8000u}) Put32(b, v);  // a rectangle
  }
  for (std::uint32_t v : {14u, 20u, 0u, 16u, 20u}) Put32(b, v);
  return b;
}

TEST(SlowPicture, TheShowOfAMetafileTooSlowToDrawAnswersEscapeAtOnce) {
  TForm1 form;
  form.show();
  PumpEvents();
  PictureFolder folder;
  const QString path = folder.Path(QStringLiteral("slow.emf"));
  ASSERT_TRUE(WriteFile(path, SlowMetafile()));
  ASSERT_TRUE(DropFiles(form, QPoint(60, 150), {path}));
  ModalAnswerer answerer;
  QElapsedTimer clock;
  clock.start();
  form.ComboBox1->setEditText(QStringLiteral("1.0"));
  QTest::mouseClick(form.btnStart, Qt::LeftButton);
  form.Timer1Timer();  // the first tick shows the metafile; the paint that follows gives up on it
  PumpEvents(100);
  PressKey(&form, Qt::Key_Escape);
  PumpEvents();
  EXPECT_FALSE(form.InShowMode());
  // Without the limit a single paint of this picture takes minutes.
  EXPECT_LT(clock.elapsed(), 10000);
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_TRUE(answerer.boxes[0].text.startsWith(QStringLiteral("メタファイルの描画")))
      << answerer.boxes[0].text.toStdString();
}

}  // namespace
