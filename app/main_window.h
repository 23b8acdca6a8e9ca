// The slide-show window TForm1: its controls, the two modes (list mode and show mode), and the state
// that lives as long as the window (FilePaths, SavedNames, ShowPosition).
//
// The operations are in three units named after the window: main_window.cpp (creation, the modes,
// keys and drops as they arrive from Qt), main_window_list.cpp (Open, drops, Delete, Clear) and
// main_window_show.cpp (Start, the ticks, ShowImage, keys, zoom, clicks in the list).
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMargins>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <set>

#include "app/image_control.h"
#include "app/open_picture_dialog.h"
#include "app/picture_preloader.h"
#include "app/screen_saver.h"
#include "app/timer.h"
#include "app/virtual_keys.h"

// Design values of the window in list mode (pixels).
inline constexpr int kFormLeft = 257;
inline constexpr int kFormTop = 116;
inline constexpr int kFormClientWidth = 678;
inline constexpr int kFormClientHeight = 442;
inline constexpr QRect kImage1ListRect{184, 16, 481, 409};

// The kinds of control the window is built from (main_window.cpp).
enum class ControlKind;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  TForm1();
  ~TForm1() override;

  // Controls (owned by their Qt parents).
  TImage* Image1;
  QGroupBox* GroupBox1;
  QLabel* Label1;
  QComboBox* ComboBox1;
  QLabel* Label2;
  QPushButton* btnStart;
  QGroupBox* GroupBox2;
  QPushButton* btnOpen;
  QPushButton* btnDelete;
  QPushButton* btnClear;
  QListWidget* ListBox1;
  TOpenPictureDialog* OpenPictureDialog1;
  TTimer* Timer1;

  // Full paths, parallel to ListBox1's entries in list mode.
  QStringList FilePaths;
  // ListBox1's entries while the window is in show mode.
  QStringList SavedNames;
  // Index into FilePaths of the next picture a tick or Right shows.
  std::int32_t ShowPosition = 0;

  bool InShowMode() const { return showMode_; }

  // Mode switches.
  void SetSlideShowMode();
  void SetConfigMode();

  // Picture list (main_window_list.cpp).
  void btnOpenClick();
  void btnDeleteClick();
  void btnClearClick();
  // Handles files dropped at a point in the window's client coordinates; returns whether it took them.
  bool AcceptDroppedFiles(const QPoint& point, const QStringList& paths);
  // Appends files to the list as a drop on the list does (used for the files named at start-up).
  void AddFiles(const QStringList& paths);
  // The direct child of the window at a point, by the window's hit-test order; nullptr for none.
  QWidget* ControlAtPoint(const QPoint& point) const;

  // The show (main_window_show.cpp).
  void btnStartClick();
  void Timer1Timer();
  void ShowImage(std::int32_t index);
  void FormKeyDown(std::uint16_t key);
  // Puts the picture on screen on the clipboard: a GIF whole (GIF data and bitmap), any other picture as
  // a bitmap. Nothing without a picture.
  void CopyPictureToClipboard();
  void Zoom(int numerator);  // 11 for zooming in by 1.1, 9 for zooming out by 0.9
  void ListBox1Click();

  // While the show is on, the picture the next tick would show is read ahead in the background (off:
  // each picture is read when its turn comes, as a comparison for tests and benchmarks).
  bool ReadAhead = true;
  // The picture the next tick would show (-1 when none).
  std::int32_t NextTickIndex() const;
  TPicturePreloader& Preloader() { return preloader_; }

  // Held off from the switch to show mode until the return to list mode (or the window's end).
  TScreenSaverInhibitor& ScreenSaver() { return *screenSaver_; }
  // In show mode the mouse pointer is hidden after this many milliseconds without movement.
  int PointerHideDelayMs = 2000;
  bool PointerHidden() const { return pointerHidden_; }

  // Shows an error in the default error box, with the full path of the file that failed (if any)
  // below it. The timer does not tick while the box is open.
  void ReportError(const QString& message, const QString& path = QString());

  // Key F in the show: pictures larger than the screen are shown whole, scaled down to fit it, for the
  // rest of the run (off: every picture at its natural size).
  bool FitLargePictures = false;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  // In the show: a double click returns to list mode as Escape does; the wheel steps as Right
  // (turned towards the user) and Left (away).
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  // The wheel over the picture is the window's too (Qt passes on only the wheel events of the
  // window system to the parent).
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  QWidget* CreateControl(ControlKind kind, const QString& caption, QWidget* parent);
  // The pointer: shown, and hidden again after PointerHideDelayMs without movement in show mode.
  void ShowPointer();
  void HidePointer();
  void FormCreate();
  void SetWindowColor(const QColor& color);
  // Runs a handler; an error it raises goes to the default error box.
  void Guarded(const std::function<void()>& handler);
  // Appends names to ListBox1 without taking it for a click in the list.
  void AppendNames(const QStringList& names);
  void ClearListBox();

  bool showMode_ = false;
  bool updatingList_ = false;  // ListBox1 is being changed by the program, not by the user
  // The window's outer size in device pixels.
  QSize OuterDeviceSize() const;
  // Gives Image1 that size in device pixels, centered in the window.
  void PlaceCentered(std::int32_t width, std::int32_t height);
  // Loads FilePaths[index] into Image1, taking the picture read ahead when it is that one. On failure
  // failedPath_ names the file.
  void LoadShownPicture(std::int32_t index);
  // Sizes and centers the picture on screen: its natural size, or fitted to the screen when
  // FitLargePictures is on and it is larger.
  void PlaceShownPicture();
  // Places the list-mode window on the return from a show: its outer rectangle (with the window
  // manager's frame as seen before the show) at the design place, kept on the available area of its
  // screen; the client area goes exactly inside that frame.
  void PlaceListWindow();
  // Starts reading the picture of NextTickIndex() in the background.
  void PreloadNextPicture();

  // Pictures that failed to load at a tick of the running show; skipped by later ticks of that show.
  std::set<std::int32_t> failedInShow_;
  QString failedPath_;   // the file whose load failed last, for the error box
  QString shownPath_;    // the file Image1 shows
  QString shownInShow_;  // the same, when a tick or a key of the running show put it there
  // The window manager's frame around the list-mode window, as last seen (none without a manager).
  QMargins frameMargins_;
  bool placeCheckPending_ = false;  // the place is checked again once the frame is known
  int wheelAngle_ = 0;              // wheel turn not yet taken as a step (eighths of a degree)
  TPicturePreloader preloader_;
  TScreenSaverInhibitor* screenSaver_;  // owned by the window
  QTimer pointerTimer_;
  bool pointerHidden_ = false;
};
