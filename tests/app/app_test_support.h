// Shared pieces of the window tests: picture files written by the test, a watcher that answers the
// modal boxes and dialogs the window opens, and event helpers.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Readable failure messages for Qt strings and points.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QPoint& p, std::ostream* os) { *os << '(' << p.x() << ", " << p.y() << ')'; }
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << 'x' << s.height(); }
inline void PrintTo(const QColor& c, std::ostream* os) {
  *os << "rgb(" << c.red() << ", " << c.green() << ", " << c.blue() << ')';
}
inline void PrintTo(const QRect& r, std::ostream* os) {
  *os << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}

// Writes a 24-bit BMP of w x h pixels; pixel(x, y) gives 0xRRGGBB (y = 0 is the top row).
bool WriteBmp(const QString& path, int w, int h, const std::function<std::uint32_t(int, int)>& pixel);
inline bool WriteSolidBmp(const QString& path, int w, int h, std::uint32_t rgb) {
  return WriteBmp(path, w, h, [rgb](int, int) { return rgb; });
}
bool WriteFile(const QString& path, const QByteArray& bytes);

// The test screen whose device pixel ratio is 2 (nullptr when the platform has none).
class QScreen;
QScreen* HighDensityScreen();

// Processes events for about ms milliseconds.
void PumpEvents(int ms = 20);

// What a modal message box showed.
struct SeenBox {
  QString title;
  QString text;
  QString informativeText;
  bool allPlainText = false;  // every text label of the box shows plain text (no markup)
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttonCount = 0;
  bool hasOk = false;
};

// Answers every modal message box with OK (recording it) and hands open-file dialogs to a callback,
// from a timer that runs inside the modal loops.
class ModalAnswerer {
 public:
  ModalAnswerer();
  ~ModalAnswerer();
  std::vector<SeenBox> boxes;
  std::function<void(QFileDialog&)> onFileDialog;  // must accept or reject the dialog
  // Called while a box is open, before it is answered.
  std::function<void()> whileBoxOpen;

 private:
  void Poll();
  QTimer timer_;
};

// Sends a key press to the window the way Qt delivers it to the focused widget.
void PressKey(QWidget* target, int qtKey);

class TForm1;
class QListWidget;

// The texts of a list's entries, in order.
QStringList EntriesOf(const QListWidget& list);

// Delivers a file drop at a point of the window (client coordinates) the way Qt's platform layer
// does: drag-enter, then drop, through the window's own event handling. Returns whether the drop
// was accepted.
bool DropFiles(TForm1& form, const QPoint& point, const QStringList& paths);

// A temporary folder with pictures written into it.
class PictureFolder;
// Writes n pictures p0.bmp, p1.bmp ... of widths 10 + i (height 7) and drops them on the list.
QStringList DropNumberedPictures(TForm1& form, PictureFolder& folder, int n);

class PictureFolder {
 public:
  PictureFolder();
  // A w x h BMP filled with rgb; returns its full path.
  QString Bmp(const QString& name, int w, int h, std::uint32_t rgb = 0x336699);
  QString Path(const QString& name) const { return dir_.filePath(name); }

 private:
  QTemporaryDir dir_;
};
