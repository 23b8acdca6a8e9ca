// Soak test of the slide show (run by `./build.sh soak`, outside ctest).
//
// Every picture of the corpus (BMP, GIF, icon, EMF, WMF, JPEG; of every folder given, say the corpus and
// the hostile files written by pelvado-hostile-files) is dropped into the window's list and the
// show runs through the window's own Start, tick handler and drawing, on the offscreen platform, for a
// number of ticks (10,000 by default). The ticks come from a zero-wait timer that calls the show timer's
// handler as its timer would; the window's own timer gets an interval too long to fire, so the show is in
// its normal running state. Animated GIFs go through the same path and so exercise whatever paints them.
// Each pass over the list starts the show again (Escape, Start), so that the damaged pictures fail anew
// in every pass; the run goes on to the end of the pass in which the last tick falls.
//
// Error boxes are answered at once and recorded. Before the show, every file is loaded and drawn on its
// own as the show draws it (its visible part on the screen, within the window's time for a metafile);
// an error box is a damaged file's own error when that file failed there with the same message.
//
// Passes when: all ticks ran; every error box is a damaged file's own error; Qt reported no critical
// message; and the resident memory after the first pass and at the end (of the last pass) differ by less
// than the limit (5 % by default).
//
//   pelvado-soak [--corpus DIR]... [--ticks N] [--max-growth PERCENT]
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPoint>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/error_box.h"
#include "app/main_window.h"
#include "app/picture_placement.h"
#include "app/thread_wake.h"
#include "gif/gif_image.h"
#include "platform/base/limits.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics.h"
#include "platform/metafile/metafile.h"
#include "platform/metafile/metafile_messages.h"
#include "setup/picture_formats.h"

namespace fs = std::filesystem;

namespace {

const std::set<std::string> kExtensions = {".bmp", ".gif", ".ico", ".emf", ".wmf", ".jpg", ".jpeg"};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The pictures under dir (recursively, "_ref" folders left out), sorted.
std::vector<fs::path> CorpusPictures(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path().filename() == "_ref") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && kExtensions.count(Lower(it->path().extension().string())) != 0)
      out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Resident memory of this process in KiB.
long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// What the C allocator has handed out and not yet been given back, in KiB (its own bookkeeping and the
// free memory it keeps are not counted): beside the resident memory, it tells a leak (both grow) from
// memory the allocator keeps for later (only the resident grows).
long AllocatedKiB() {
#if defined(__GLIBC__)
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
#else
  return 0;
#endif
}

// What loading and drawing the file on its own gives, drawn as the show's window draws it: at its
// natural size (or fitted, when fit is on) centered on a screen of screenSize device pixels, only the
// part on the screen, metafiles within the window's time for one drawing. The error message, or
// empty when both work.
std::string OwnError(const fs::path& file, QSize screenSize, bool fit) {
  try {
    TPicture picture;
    picture.LoadFromFile(file.string());
    if (TGraphic* graphic = picture.Graphic(); graphic != nullptr && !graphic->GetEmpty()) {
      if (auto* metafile = dynamic_cast<TMetafile*>(graphic))
        metafile->SetDrawTimeLimit(std::chrono::milliseconds(kMetafileScreenDrawMilliseconds));
      QSize size(graphic->GetWidth(), graphic->GetHeight());
      if (fit) size = FittedSize(size, screenSize);
      const int left = CenteredOffset(screenSize.width(), size.width());
      const int top = CenteredOffset(screenSize.height(), size.height());
      const QRect shown = QRect(left, top, size.width(), size.height()) & QRect(QPoint(0, 0), screenSize);
      if (!shown.isEmpty()) {
        TBitmap target;
        target.SetPixelFormat(TPixelFormat::pf32bit);
        target.SetSize(shown.width(), shown.height());
        const int x = left - shown.left(), y = top - shown.top();
        graphic->Draw(target.Canvas(), Rect(x, y, x + size.width(), y + size.height()));
      }
    }
  } catch (const std::exception& e) {
    return ErrorBoxText(QString::fromUtf8(e.what())).toStdString();
  }
  return {};
}

// Whether a box shows the file's own error. A metafile refused for its drawing time says how long it
// took and which record it had reached, which differ from one drawing to the next.
bool SameError(const std::string& shown, const std::string& own) {
  if (shown == own) return true;
  const std::string format = msg::MetafileTooSlow;
  const std::string slow = format.substr(0, format.find('%'));
  return shown.rfind(slow, 0) == 0 && own.rfind(slow, 0) == 0;
}

int qtCriticals = 0;
int qtWarnings = 0;

void CountQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  const bool critical = type == QtCriticalMsg || type == QtFatalMsg;
  int& count = critical ? qtCriticals : qtWarnings;
  if (++count <= 10)
    std::fprintf(stderr, "soak: Qt %s: %s\n", critical ? "critical" : "warning", qPrintable(message));
  if (type == QtFatalMsg) std::abort();
}

struct SeenError {
  long tick;
  int file;
  std::string text;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> corpora;
  long ticks = 10000;
  double maxGrowth = 5.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--corpus") {
      corpora.emplace_back(argv[i + 1]);
    } else if (option == "--ticks") {
      ticks = std::atol(argv[i + 1]);
    } else if (option == "--max-growth") {
      maxGrowth = std::atof(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: pelvado-soak [--corpus DIR]... [--ticks N] [--max-growth PERCENT]\n");
      return 2;
    }
  }
  if (corpora.empty())
    corpora.emplace_back(std::getenv("PELVADO_CORPUS") ? fs::path(std::getenv("PELVADO_CORPUS"))
                                                       : fs::path(PELVADO_CORPUS_DIR));
  std::string corpusNames;
  std::vector<fs::path> files;
  for (const fs::path& corpus : corpora) {
    if (!fs::is_directory(corpus)) {
      std::fprintf(stderr, "soak: picture corpus not found at %s\n", corpus.c_str());
      return 2;
    }
    const std::vector<fs::path> pictures = CorpusPictures(corpus);
    files.insert(files.end(), pictures.begin(), pictures.end());
    corpusNames += (corpusNames.empty() ? "" : " and ") + corpus.string();
  }

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler(CountQtMessages);
  TApplication app(argc, argv);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) Screen::SetFormat(screen->depth());
  RegisterAllPictureFormats();
  ConnectSynchronizeToEventLoop();

  const int count = static_cast<int>(files.size());
  if (count == 0) {
    std::fprintf(stderr, "soak: no pictures in %s\n", corpusNames.c_str());
    return 2;
  }
  std::vector<std::string> ownErrors;
  QStringList paths;
  int damaged = 0;
  for (const fs::path& file : files) paths << QString::fromStdString(file.string());

  std::vector<SeenError> errors;
  std::vector<SeenError> unexpected;
  long tick = 0;
  long paints = 0;
  long firstPassKiB = 0;
  long startKiB = 0;
  long endKiB = 0;
  long exactTickKiB = 0;
  long firstPassSamePointKiB = 0;
  // The run ends with a whole pass, so that the end and the first pass are compared at the same point.
  const long lastTick = (ticks + count - 1) / count * count;
  bool ticking = false;
  int lastShown = -1;  // the picture the last good tick loaded
  // Drawings that failed (picture, box text), in order, until their box is seen.
  std::deque<std::pair<int, std::string>> failedDrawings;
  bool showStopped = false;
  {
    TForm1 form;
    form.show();
    QApplication::processEvents();
    // The show covers the whole screen.
    const QScreen* screen = form.screen();
    const QSize screenSize =
        screen ? screen->geometry().size() * screen->devicePixelRatio() : QSize(800, 600);
    for (const fs::path& file : files) {
      ownErrors.push_back(OwnError(file, screenSize, form.FitLargePictures));
      damaged += ownErrors.back().empty() ? 0 : 1;
    }
    std::printf("soak: %d pictures under %s, %d of them damaged (fail on their own)\n", count,
                corpusNames.c_str(), damaged);
    // The drop goes over the "ImageFiles" group's list, as a user's would.
    if (!form.AcceptDroppedFiles(QPoint(60, 200), paths) || form.FilePaths.size() != count) {
      std::fprintf(stderr, "soak: the window did not take the dropped pictures\n");
      return 1;
    }
    struct PaintCounter : QObject {
      long* paints;
      explicit PaintCounter(long* p) : paints(p) {}
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++*paints;
        return false;
      }
    } paintCounter(&paints);
    form.Image1->installEventFilter(&paintCounter);
    // A drawing that fails is reported by a box that comes later, maybe after more ticks: note which
    // picture was drawn when it failed.
    QObject::connect(form.Image1, &TImage::drawFailed, [&](const QString& message) {
      failedDrawings.emplace_back(lastShown, ErrorBoxText(message).toStdString());
    });

    // Start (again) from the first picture; the window's own timer is set beyond the run.
    const auto startShow = [&] {
      if (form.InShowMode()) form.FormKeyDown(VK_ESCAPE);
      form.ComboBox1->setEditText(QStringLiteral("2000000"));
      form.btnStartClick();
      form.ShowPosition = 0;
    };
    startShow();
    if (!form.InShowMode()) {
      std::fprintf(stderr, "soak: the show did not start\n");
      return 1;
    }
    startKiB = ResidentKiB();

    // Answers an open box, also inside a tick, whose error box runs a loop of its own (a timer does
    // not fire again while its own handler runs, hence a timer apart from the ticks').
    QTimer answerer;
    answerer.setInterval(0);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        // A drawing error comes some time after its drawing (also inside a later tick's box); a load
        // error inside the tick, for the picture being loaded.
        const std::string text = box->text().toStdString();
        int file = -1;
        if (!failedDrawings.empty() && failedDrawings.front().second == text) {
          file = failedDrawings.front().first;
          failedDrawings.pop_front();
        } else if (ticking) {
          file = form.ShowPosition % count;
        }
        const SeenError seen{tick, file, text};
        errors.push_back(seen);
        if (file < 0 || !SameError(seen.text, ownErrors[static_cast<std::size_t>(file)]))
          unexpected.push_back(seen);
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
          ok->click();
        } else {
          box->reject();
        }
      }
    });
    QTimer driver;
    driver.setInterval(0);
    QObject::connect(&driver, &QTimer::timeout, [&] {
      if (QApplication::activeModalWidget() != nullptr) return;
      if (tick == lastTick) {
        driver.stop();
        QApplication::quit();
        return;
      }
      ticking = true;
      const std::size_t boxesBefore = errors.size();
      if (form.Timer1->OnTimer) form.Timer1->OnTimer();
      ticking = false;
      if (errors.size() == boxesBefore) lastShown = (form.ShowPosition + count - 1) % count;
      ++tick;
      // For comparison only: the run's exact tick count falls inside a pass, where the memory depends
      // on the pictures just shown; the same point of the first pass shows that.
      if (tick == ticks % count) firstPassSamePointKiB = ResidentKiB();
      if (tick == ticks) exactTickKiB = ResidentKiB();
      if (tick % count == 0) {
        const long kib = ResidentKiB();
        if (tick == count) firstPassKiB = kib;
        if (tick == lastTick) endKiB = kib;
        std::printf(
            "soak: pass %ld done at tick %ld, resident %ld KiB (allocated %ld KiB), %zu error boxes so far\n",
            tick / count, tick, kib, AllocatedKiB(), errors.size());
        std::fflush(stdout);
        startShow();
      }
    });
    answerer.start();
    driver.start();
    QApplication::exec();
    showStopped = !form.InShowMode();
  }
  DisconnectSynchronizeFromEventLoop();
  UnregisterGIFFormat();

  if (endKiB == 0) endKiB = ResidentKiB();
  if (firstPassKiB == 0) firstPassKiB = endKiB;  // fewer ticks than one pass
  const double growth =
      100.0 * static_cast<double>(endKiB - firstPassKiB) / static_cast<double>(firstPassKiB);
  std::map<int, int> errorsPerFile;  // -1: a box no picture accounts for
  for (const SeenError& e : errors) ++errorsPerFile[e.file];
  std::printf(
      "soak: %ld ticks (%ld rounded up to whole passes) over %d pictures, %ld paints of the picture\n", tick,
      ticks, count, paints);
  std::printf(
      "soak: resident memory: %ld KiB at the start, %ld KiB after the first pass, %ld KiB at the end "
      "(%+.2f %%, limit %.1f %%)\n",
      startKiB, firstPassKiB, endKiB, growth, maxGrowth);
  if (firstPassSamePointKiB != 0 && exactTickKiB != 0)
    std::printf("soak: at tick %ld: %ld KiB; at the same point of the first pass (tick %ld): %ld KiB\n",
                ticks, exactTickKiB, ticks % count, firstPassSamePointKiB);
  std::printf(
      "soak: %zu error boxes from %zu files (%d files fail on their own), %zu other errors, Qt: %d "
      "critical, %d warnings\n",
      errors.size(), errorsPerFile.size(), damaged, unexpected.size(), qtCriticals, qtWarnings);
  for (std::size_t i = 0; i < unexpected.size() && i < 20; ++i) {
    const SeenError& e = unexpected[i];
    std::printf("soak: unexpected error at tick %ld, %s: \"%s\" (on its own: \"%s\")\n", e.tick,
                e.file < 0 ? "no picture" : files[static_cast<std::size_t>(e.file)].c_str(), e.text.c_str(),
                e.file < 0 ? "" : ownErrors[static_cast<std::size_t>(e.file)].c_str());
  }
  const bool ok = tick == lastTick && !showStopped && unexpected.empty() && qtCriticals == 0 &&
                  std::fabs(growth) < maxGrowth;
  std::printf("soak: %s\n", ok ? "PASSED" : "FAILED");
  return ok ? 0 : 1;
}
