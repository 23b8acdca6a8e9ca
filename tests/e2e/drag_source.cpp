// A drag source for the end-to-end test: a small window at the top-left corner of the screen that,
// when the mouse button goes down on it, drags the files named on the command line (as local file
// URLs, the way file managers do). The X server's pointer is then moved and released by xdotool, so
// the drop reaches the program under test through the X drag-and-drop protocol.
//
// Prints "ready" once its window is mapped, then "accepted" or "refused" as the target answered at the
// drop; it stays three more seconds so that the target can fetch the dropped data from it.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>
#include <memory>

namespace {

class DragSource : public QWidget {
 public:
  explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls)) {
    setWindowTitle(QStringLiteral("drag source"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setGeometry(0, 0, 120, 120);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(255, 0, 255));
    setPalette(pal);
  }

 protected:
  void showEvent(QShowEvent*) override {
    QTimer::singleShot(300, [] {
      std::puts("ready");
      std::fflush(stdout);
    });
  }
  void mousePressEvent(QMouseEvent*) override {
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls(urls_);
    // Qt owns the drag (child of this window, released by Qt after the drop) and its mime data.
    auto* drag = new QDrag(this);
    drag->setMimeData(mime.release());
    const Qt::DropAction result = drag->exec(Qt::CopyAction, Qt::CopyAction);
    std::printf("%s\n", result == Qt::CopyAction ? "accepted" : "refused");
    std::fflush(stdout);
    // The target fetches the data after the drop, from this process: stay a while to hand it over.
    const int code = result == Qt::CopyAction ? 0 : 1;
    QTimer::singleShot(3000, [code] { QApplication::exit(code); });
  }

 private:
  QList<QUrl> urls_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QList<QUrl> urls;
  for (int i = 1; i < argc; ++i) urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
  DragSource window(urls);
  window.show();
  return app.exec();
}
