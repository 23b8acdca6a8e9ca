/*
 * Starts the one QApplication the window tests run in and gives them the means to feed windows
 * input and read back results. An environment registered during static initialization builds the
 * application before the first test and destroys it after the last. Key and drop helpers deliver
 * their events synchronously, while PumpEvents runs the event loop so that timers and queued
 * events get their turn. ModalAnswerer works from a timer because a modal box holds the test
 * inside a nested event loop that still serves timers.
 */
#include "app_test_support.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QWindow>
#include <memory>

#include "app/main_window.h"
#include "app/qt_translations.h"
#include "app/thread_wake.h"
#include "setup/picture_formats.h"
#include "tests/support/bytes.h"

namespace {

// One application object for the whole test program, on the offscreen platform (or the platform
// PELVADO_TEST_PLATFORM names).
class AppEnvironment : public ::testing::Environment {
 public:
  // The platform has to be settled before the QApplication is built, as Qt reads QT_QPA_PLATFORM
  // while constructing it.
  void SetUp() override {
    // Two screens: the primary one of 1024 x 800 pixels (the list window fits on it at its design place) at
    // 96 dots per inch (where windows open), and beside it a high-density one whose device pixel ratio is 2
    // (1600 x 1200 device pixels).
    QFile config(screens_.filePath(QStringLiteral("screens.json")));
    if (!qEnvironmentVariableIsEmpty("PELVADO_TEST_PLATFORM")) {
      // A real desktop instead (tests/e2e/window_test_on_desktop.sh): xcb or wayland.
      qputenv("QT_QPA_PLATFORM", qgetenv("PELVADO_TEST_PLATFORM"));
    } else if (config.open(QIODevice::WriteOnly)) {
      config.write(
          R"({"screens":[)"
          R"({"name":"Screen1","x":0,"y":0,"width":1024,"height":800,"logicalDpi":96,"logicalBaseDpi":96},)"
          R"({"name":"Screen2","x":1024,"y":0,"width":1600,"height":1200,"logicalDpi":192,"logicalBaseDpi":96}]})");
      // Closing flushes the buffered text, so the platform plugin finds the whole file when it
      // opens it by name.
      config.close();
      qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.fileName()).toLocal8Bit());
    } else {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    app_ = std::make_unique<QApplication>(argc_, argv_);
    InstallJapaneseQtTranslations();
    RegisterAllPictureFormats();
    ConnectSynchronizeToEventLoop();
  }
  void TearDown() override {
    DisconnectSynchronizeFromEventLoop();
    app_.reset();
  }

 private:
  // QApplication keeps a reference to argc and the argv pointer for its whole life, so these are
  // members and not locals of SetUp.
  int argc_ = 1;
  char name_[10] = "tests_app";
  char* argv_[2] = {name_, nullptr};
  QTemporaryDir screens_;
  std::unique_ptr<QApplication> app_;
};

// Nothing reads the constant: its initializer registers the environment before main runs the
// tests.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);  // gtest owns it

}  // namespace

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  return file.write(bytes) == bytes.size();
}

bool WriteBmp(const QString& path, int w, int h, const std::function<std::uint32_t(int, int)>& pixel) {
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels need 15 bytes and take 16.
  const std::size_t rowBytes = testbytes::RowStride(w, 24);
  const auto dataSize = static_cast<std::uint32_t>(rowBytes * static_cast<std::size_t>(h));
  // Pixel data starts at byte 54, after the 14-byte file header and the 40-byte info header.
  testbytes::Bytes out = testbytes::FileHeader(54 + dataSize, 54);
  const testbytes::Bytes info = testbytes::InfoHeader({.width = w,
                                                       .height = h,
                                                       .bpp = 24,
                                                       .imageSize = dataSize,
                                                       .xPelsPerMeter = 2835,
                                                       .yPelsPerMeter = 2835});
  out.insert(out.end(), info.begin(), info.end());  // rows bottom-up
  for (int y = h - 1; y >= 0; --y) {
    // Starting from zeros leaves the padding bytes at 0.
    testbytes::Bytes row(rowBytes, 0);
    for (int x = 0; x < w; ++x) {
      const std::uint32_t rgb = pixel(x, y);
      const auto at = static_cast<std::size_t>(x) * 3;
      // A 24-bit BMP stores blue first: 0x336699 becomes the bytes 99 66 33.
      row[at] = static_cast<std::uint8_t>(rgb & 0xFF);
      row[at + 1] = static_cast<std::uint8_t>((rgb >> 8) & 0xFF);
      row[at + 2] = static_cast<std::uint8_t>((rgb >> 16) & 0xFF);
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return WriteFile(path,
                   QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size())));
}

void PumpEvents(int ms) {
  QElapsedTimer clock;
  clock.start();
  // The body runs before the first check, so even ms = 0 handles pending events once.
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  } while (clock.elapsed() < ms);
}

ModalAnswerer::ModalAnswerer() {
  timer_.setInterval(10);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start();
}

ModalAnswerer::~ModalAnswerer() { timer_.stop(); }

void ModalAnswerer::Poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr) return;
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    SeenBox seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.informativeText = box->informativeText();
    seen.allPlainText = true;
    // A label without text, such as one that holds only the icon, is passed over. Qt::AutoText
    // counts as not plain even if the text has no markup, since Qt would interpret tags in it.
    for (const QLabel* label : box->findChildren<QLabel*>())
      if (!label->text().isEmpty() && label->textFormat() != Qt::PlainText) seen.allPlainText = false;
    seen.icon = box->icon();
    seen.buttonCount = static_cast<int>(box->buttons().size());
    seen.hasOk = box->button(QMessageBox::Ok) != nullptr;
    boxes.push_back(seen);
    // The box is already in boxes here, so the callback can look at the newest record.
    if (whileBoxOpen) whileBoxOpen();
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
      ok->click();
    } else {
      // A box without OK must still be closed, or its nested loop would go on holding the test.
      box->reject();
    }
  } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
    if (onFileDialog) {
      onFileDialog(*dialog);
    } else {
      dialog->reject();
    }
  }
}

void PressKey(QWidget* target, int qtKey) {
  QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

bool DropFiles(TForm1& form, const QPoint& point, const QStringList& paths) {
  QWindow* window = form.windowHandle();
  // Without a native window, as before the first show, there is nothing to deliver to.
  if (window == nullptr) return false;
  QMimeData mime;
  QList<QUrl> urls;
  QStringList lines;
  for (const QString& path : paths) {
    urls << QUrl::fromLocalFile(path);
    lines << path;
  }
  mime.setUrls(urls);
  // File managers offer the paths as plain text too, which text fields would take.
  mime.setText(lines.join(u'\n'));
  // Sent to the QWindow, not to a widget, so Qt picks the widget under the point. It does so
  // during enter and move, which is why both come before the drop.
  QDragEnterEvent enter(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &enter);
  QDragMoveEvent move(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &move);
  QDropEvent drop(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &drop);
  return drop.isAccepted();
}

PictureFolder::PictureFolder() = default;

QString PictureFolder::Bmp(const QString& name, int w, int h, std::uint32_t rgb) {
  const QString path = dir_.filePath(name);
  // A failed write marks the test as failed but does not stop it; the path is returned anyway.
  EXPECT_TRUE(WriteSolidBmp(path, w, h, rgb)) << path.toStdString();
  return path;
}

QStringList EntriesOf(const QListWidget& list) {
  QStringList out;
  for (int i = 0; i < list.count(); ++i) out << list.item(i)->text();
  return out;
}

QStringList DropNumberedPictures(TForm1& form, PictureFolder& folder, int n) {
  QStringList paths;
  for (int i = 0; i < n; ++i)
    paths << folder.Bmp(QStringLiteral("p%1.bmp").arg(i), 10 + i, 7, 0x102030 * (i + 1));
  EXPECT_TRUE(DropFiles(form, QPoint(60, 150), paths));
  return paths;
}

QScreen* HighDensityScreen() {
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->devicePixelRatio() >= 2.0) return screen;
  }
  return nullptr;
}
