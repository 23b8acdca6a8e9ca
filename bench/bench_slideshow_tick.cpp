// The time the user-interface thread spends at a tick of the show that brings a 6000 x 4000 JPEG on a
// 1920 x 1080 screen: the tick's handler and the repaint of the picture, with the next picture read
// ahead in the background (as the show runs) and without (each picture read at its turn).
//
// Between two timed ticks the benchmark waits, untimed, until the read ahead has ended, as the show's
// interval (at least half a second) lets it. The pictures are two 6000 x 4000 JPEGs written by Qt at
// start; the window runs on Qt's offscreen platform with a screen of 1920 x 1080.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>

#include "app/main_window.h"
#include "app/thread_wake.h"
#include "setup/picture_formats.h"

namespace {

QStringList pictures;

// A picture with detail everywhere (gradients and rings), so that the JPEG is of a usual size.
bool WriteLargeJpeg(const QString& path, QColor tint) {
  QImage image(6000, 4000, QImage::Format_RGB32);
  if (image.isNull()) return false;
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int ring = ((x - 3000) * (x - 3000) + (y - 2000) * (y - 2000)) / 4000 % 256;
      row[x] = qRgb((x / 24 + tint.red()) % 256, (y / 16 + tint.green()) % 256, (ring + tint.blue()) % 256);
    }
  }
  return image.save(path, "JPEG", 90);
}

void Tick(benchmark::State& state, bool readAhead) {
  TForm1 form;
  form.ReadAhead = readAhead;
  form.show();
  QCoreApplication::processEvents();
  form.AddFiles(pictures);
  form.ComboBox1->setEditText(QStringLiteral("0"));  // no ticks of its own: the benchmark ticks
  form.btnStartClick();
  QCoreApplication::processEvents();
  double handler = 0;
  double paint = 0;
  for (auto _ : state) {
    form.Preloader().WaitUntilReady();
    const auto start = std::chrono::steady_clock::now();
    form.Timer1Timer();
    const auto handled = std::chrono::steady_clock::now();
    form.Image1->repaint();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    handler += std::chrono::duration<double, std::milli>(handled - start).count();
    paint += std::chrono::duration<double, std::milli>(end - handled).count();
  }
  // The two parts of the tick: its handler (reading or taking the picture) and the repaint.
  state.counters["handler_ms"] = benchmark::Counter(handler, benchmark::Counter::kAvgIterations);
  state.counters["paint_ms"] = benchmark::Counter(paint, benchmark::Counter::kAvgIterations);
  state.counters["shown_width"] = form.Image1->Picture().Width();
}

void BM_TickShowing6000x4000Jpeg_ReadAtItsTurn(benchmark::State& state) { Tick(state, false); }
void BM_TickShowing6000x4000Jpeg_ReadAhead(benchmark::State& state) { Tick(state, true); }

BENCHMARK(BM_TickShowing6000x4000Jpeg_ReadAtItsTurn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK(BM_TickShowing6000x4000Jpeg_ReadAhead)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir temp;
  if (!temp.isValid()) return 1;
  // A full-HD screen of Qt's offscreen platform.
  const QString config = temp.filePath(QStringLiteral("screen.json"));
  QFile json(config);
  if (!json.open(QIODevice::WriteOnly) ||
      json.write(R"({"screens":[{"name":"bench","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,)"
                 R"("logicalBaseDpi":96}]})") < 0) {
    return 1;
  }
  json.close();
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
  QApplication app(argc, argv);
  RegisterAllPictureFormats();
  ConnectSynchronizeToEventLoop();
  for (const char* name : {"large1.jpg", "large2.jpg"}) {
    const QString path = temp.filePath(QString::fromLatin1(name));
    if (!WriteLargeJpeg(path, pictures.isEmpty() ? QColor(10, 20, 30) : QColor(90, 40, 160))) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
    pictures << path;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  DisconnectSynchronizeFromEventLoop();
  return 0;
}
