#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMoveEvent>
#include <QPixmap>
#include <QScreen>
#include <QWheelEvent>
#include <exception>
#include <type_traits>

#include "app/dropped_files.h"
#include "app/error_box.h"
#include "app/picture_placement.h"
#include "app/window_font.h"
#include "app/window_icon.h"

TForm1::TForm1() : QWidget(nullptr) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromUtf8(kApplicationTitle));
  setWindowIcon(PelvadoWindowIcon());
  setFont(MakeWindowFont());
  setAutoFillBackground(true);
  SetWindowColor(QApplication::palette().color(QPalette::Button));
  // The window itself takes the keyboard focus only when the program gives it (show mode, and right
  // after a return from it); a click on the bare window leaves the focus where it was.
  setFocusPolicy(Qt::NoFocus);
  resize(kFormClientWidth, kFormClientHeight);
  // The outer rectangle at the design place, on the screen: the frame is not known before the window
  // manager has put it around the window, so the place is checked again then (moveEvent).
  QRect frame(QPoint(kFormLeft, kFormTop), size());
  if (const QScreen* display = screen()) frame.moveTopLeft(KeptOnArea(frame, display->availableGeometry()));
  move(frame.topLeft());
  placeCheckPending_ = true;
  CreateControls();
  screenSaver_ = new TScreenSaverInhibitor(this);
  // Mouse movement over the window and the picture reaches the window (to show the pointer again).
  setMouseTracking(true);
  Image1->setMouseTracking(true);
  Image1->installEventFilter(this);
  pointerTimer_.setSingleShot(true);
  connect(&pointerTimer_, &QTimer::timeout, this, [this] { HidePointer(); });
  FormCreate();
}

TForm1::~TForm1() {
  // FormDestroy: no more drops, no more ticks; the screen saver works again.
  setAcceptDrops(false);
  Timer1->SetEnabled(false);
  screenSaver_->Release();
}

enum class ControlKind { Image, GroupBox, Label, ComboBox, Button, ListBox };

namespace {

// One control of the window: its kind, name, caption (UTF-8, or nullptr), parent (nullptr for the
// window), place in the parent, the member that points to it, and for buttons the click handler.
struct ControlRow {
  ControlKind kind;
  const char* name;
  const char* caption;
  const char* parent;
  QRect geometry;
  void (*bind)(TForm1& form, QWidget* control);
  void (TForm1::*click)();
};

template <auto Member>
void Bind(TForm1& form, QWidget* control) {
  form.*Member = static_cast<std::remove_reference_t<decltype(form.*Member)>>(control);
}

// In creation order, which the drop rule depends on (Image1, then GroupBox1, then GroupBox2); the
// controls that take the keyboard focus are in tab order.
// clang-format off
const ControlRow kControls[] = {
    {ControlKind::Image, "Image1", nullptr, nullptr, kImage1ListRect, &Bind<&TForm1::Image1>, nullptr},
    {ControlKind::GroupBox, "GroupBox1", "SlideShow", nullptr, {8, 312, 153, 89}, &Bind<&TForm1::GroupBox1>,
     nullptr},
    {ControlKind::Label, "Label1", "間隔", "GroupBox1", {16, 24, 24, 12}, &Bind<&TForm1::Label1>, nullptr},
    {ControlKind::ComboBox, "ComboBox1", nullptr, "GroupBox1", {48, 18, 49, 20}, &Bind<&TForm1::ComboBox1>,
     nullptr},
    {ControlKind::Label, "Label2", "秒", "GroupBox1", {104, 24, 12, 12}, &Bind<&TForm1::Label2>, nullptr},
    {ControlKind::Button, "btnStart", "Start", "GroupBox1", {8, 48, 137, 25}, &Bind<&TForm1::btnStart>,
     &TForm1::btnStartClick},
    {ControlKind::GroupBox, "GroupBox2", "ImageFiles", nullptr, {8, 16, 153, 289}, &Bind<&TForm1::GroupBox2>,
     nullptr},
    {ControlKind::Button, "btnOpen", "Open", "GroupBox2", {16, 16, 121, 25}, &Bind<&TForm1::btnOpen>,
     &TForm1::btnOpenClick},
    {ControlKind::Button, "btnDelete", "Delete", "GroupBox2", {16, 48, 57, 25}, &Bind<&TForm1::btnDelete>,
     &TForm1::btnDeleteClick},
    {ControlKind::Button, "btnClear", "Clear", "GroupBox2", {80, 48, 57, 25}, &Bind<&TForm1::btnClear>,
     &TForm1::btnClearClick},
    {ControlKind::ListBox, "ListBox1", nullptr, "GroupBox2", {16, 80, 121, 201}, &Bind<&TForm1::ListBox1>,
     nullptr},
};
// clang-format on

// The interval box's items, in seconds; "1.0" is chosen at start.
const char* const kIntervals[] = {"0.5", "1.0", "1.5", "2.0", "2.5", "3.0", "4.0", "5.0"};

}  // namespace

QWidget* TForm1::CreateControl(ControlKind kind, const QString& caption, QWidget* parent) {
  switch (kind) {
    case ControlKind::Image: {
      auto* image = new TImage(parent);
      image->Center = true;
      image->Stretch = true;
      image->Proportional = false;
      image->Transparent = false;
      image->SetAutoSize(false);
      connect(
          image, &TImage::drawFailed, this,
          [this](const QString& message) { ReportError(message, shownPath_); }, Qt::QueuedConnection);
      return image;
    }
    case ControlKind::GroupBox: return new QGroupBox(caption, parent);
    case ControlKind::Label: return new QLabel(caption, parent);
    case ControlKind::ComboBox: {
      auto* combo = new QComboBox(parent);
      combo->setEditable(true);
      combo->setInsertPolicy(QComboBox::NoInsert);
      for (const char* item : kIntervals) combo->addItem(QString::fromUtf8(item));
      combo->setCurrentIndex(1);
      combo->setEditText(QStringLiteral("1.0"));
      // The typed text stays exactly as typed: no completion from the items ("0" would become "0.5").
      combo->setCompleter(nullptr);
      return combo;
    }
    case ControlKind::Button: return new QPushButton(caption, parent);
    case ControlKind::ListBox: {
      auto* list = new QListWidget(parent);
      list->setSelectionMode(QAbstractItemView::ExtendedSelection);
      list->setSortingEnabled(false);
      list->setUniformItemSizes(true);
      list->setDragDropMode(QAbstractItemView::NoDragDrop);
      connect(list, &QListWidget::itemSelectionChanged, this, [this] {
        if (!updatingList_) Guarded([this] { ListBox1Click(); });
      });
      return list;
    }
  }
  return nullptr;
}

void TForm1::CreateControls() {
  QWidget* previousInTabOrder = nullptr;
  for (const ControlRow& row : kControls) {
    QWidget* parent = row.parent == nullptr ? this : findChild<QWidget*>(QString::fromUtf8(row.parent));
    const QString caption = row.caption == nullptr ? QString() : QString::fromUtf8(row.caption);
    QWidget* control = CreateControl(row.kind, caption, parent);
    control->setObjectName(QString::fromUtf8(row.name));
    control->setGeometry(row.geometry);
    row.bind(*this, control);
    if (row.click != nullptr) {
      const auto click = row.click;
      connect(static_cast<QPushButton*>(control), &QPushButton::clicked, this,
              [this, click] { Guarded([this, click] { (this->*click)(); }); });
    }
    if (control->focusPolicy() != Qt::NoFocus) {
      if (previousInTabOrder != nullptr) setTabOrder(previousInTabOrder, control);
      previousInTabOrder = control;
    }
  }

  OpenPictureDialog1 = new TOpenPictureDialog(this);
  OpenPictureDialog1->setObjectName(QStringLiteral("OpenPictureDialog1"));

  Timer1 = new TTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->SetEnabled(false);
  Timer1->SetInterval(1000);
  Timer1->OnTimer = [this] { Timer1Timer(); };

  // Only the window's own drop rule takes drops: no control takes one of its own (the interval box
  // would take a dropped file's name into its text).
  for (QWidget* control : findChildren<QWidget*>()) control->setAcceptDrops(false);
}

void TForm1::FormCreate() {
  ShowPosition = 0;
  FilePaths.clear();
  SavedNames.clear();
  btnStart->setEnabled(false);
  // Painting is double-buffered by Qt's backing store. Accept files dropped from file managers.
  setAcceptDrops(true);
  ComboBox1->setFocus();
}

void TForm1::SetWindowColor(const QColor& color) {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, color);
  setPalette(pal);
}

void TForm1::SetSlideShowMode() {
  SetWindowColor(Qt::black);
  Image1->SetAutoSize(true);
  Image1->hide();
  ShowPosition -= 1;
  GroupBox1->hide();
  GroupBox2->hide();
  SavedNames.clear();
  for (int i = 0; i < ListBox1->count(); ++i) SavedNames << ListBox1->item(i)->text();
  ClearListBox();
  // The window manager's frame, to put the window back exactly inside it on the return.
  const QRect frame = frameGeometry();
  const QRect client = geometry();
  if (frame != client) {
    frameMargins_ = QMargins(client.left() - frame.left(), client.top() - frame.top(),
                             frame.right() - client.right(), frame.bottom() - client.bottom());
  }
  placeCheckPending_ = false;
  // No border, the whole screen, no drops; the window itself holds the keyboard focus.
  showMode_ = true;
  setAcceptDrops(false);
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setWindowState(Qt::WindowFullScreen);
  if (const QScreen* display = screen()) setGeometry(display->geometry());
  show();
  activateWindow();
  setFocus(Qt::OtherFocusReason);
  // An undisturbed show: no screen saver, no pointer once the mouse rests.
  screenSaver_->Hold();
  ShowPointer();
}

void TForm1::SetConfigMode() {
  showMode_ = false;
  preloader_.Discard();  // the list may change before the next show
  screenSaver_->Release();
  ShowPointer();
  // A sizeable border again: the window is created anew, placed before it is shown, so that the
  // window manager maps it where it stood before the show (it has not told the size of the new frame
  // yet, so the place is given as that of the client area inside the frame seen before).
  setWindowFlags(Qt::Window);
  SetWindowColor(QApplication::palette().color(QPalette::Button));
  setWindowState(Qt::WindowNoState);
  Image1->SetAutoSize(false);
  Image1->setGeometry(kImage1ListRect);
  Image1->hide();
  PlaceListWindow();
  show();
  AppendNames(SavedNames);
  GroupBox1->show();
  GroupBox2->show();
  setAcceptDrops(true);
  activateWindow();
  // Right after the return the window itself holds the focus, until the user focuses a control.
  setFocus(Qt::OtherFocusReason);
}

void TForm1::PlaceListWindow() {
  const QSize client(kFormClientWidth, kFormClientHeight);
  QRect frame(QPoint(kFormLeft, kFormTop), client.grownBy(frameMargins_));
  if (const QScreen* display = screen()) frame.moveTopLeft(KeptOnArea(frame, display->availableGeometry()));
  setGeometry(QRect(frame.topLeft() + QPoint(frameMargins_.left(), frameMargins_.top()), client));
}

void TForm1::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Once the window manager has put its frame around the window placed at start-up, the whole
  // outer rectangle must lie on the screen (at a scale factor of 2 the design place does not).
  if (!placeCheckPending_ || showMode_ || frameGeometry() == geometry()) return;
  placeCheckPending_ = false;
  const QScreen* display = screen();
  if (display == nullptr) return;
  const QRect frame = frameGeometry();
  const QPoint kept = KeptOnArea(frame, display->availableGeometry());
  if (kept != frame.topLeft()) move(kept);
}

void TForm1::AppendNames(const QStringList& names) {
  updatingList_ = true;
  ListBox1->addItems(names);
  updatingList_ = false;
}

void TForm1::ClearListBox() {
  updatingList_ = true;
  ListBox1->clear();
  updatingList_ = false;
}

void TForm1::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ReportError(QString::fromUtf8(e.what()), failedPath_);
  }
  failedPath_.clear();
}

void TForm1::ReportError(const QString& message, const QString& path) {
  Timer1->Suspend();
  ShowErrorBox(this, message, path);
  Timer1->Resume();
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // Keys meant for a control stay with it: the handler sees a key only while the window itself holds
  // the focus (no visible control of the window has it).
  const QWidget* focus = focusWidget();
  const bool controlHasFocus = focus != nullptr && focus != this && focus->isVisible() && isAncestorOf(focus);
  const std::uint16_t key = VirtualKeyOf(event->key());
  if (!controlHasFocus && key != 0) Guarded([this, key] { FormKeyDown(key); });
  // Ctrl+C in a show copies the picture on screen, so that it can be pasted into another program.
  if (!controlHasFocus && showMode_ && event->matches(QKeySequence::Copy))
    Guarded([this] { CopyPictureToClipboard(); });
  QWidget::keyPressEvent(event);
}

void TForm1::ShowPointer() {
  if (pointerHidden_) unsetCursor();
  pointerHidden_ = false;
  if (showMode_) {
    pointerTimer_.start(PointerHideDelayMs);
  } else {
    pointerTimer_.stop();
  }
}

void TForm1::HidePointer() {
  if (!showMode_) return;
  setCursor(Qt::BlankCursor);
  pointerHidden_ = true;
}

void TForm1::mouseMoveEvent(QMouseEvent* event) {
  ShowPointer();
  QWidget::mouseMoveEvent(event);
}

void TForm1::mouseDoubleClickEvent(QMouseEvent* event) {
  if (showMode_ && event->button() == Qt::LeftButton) {
    Guarded([this] { FormKeyDown(VK_ESCAPE); });
    return;
  }
  QWidget::mouseDoubleClickEvent(event);
}

void TForm1::wheelEvent(QWheelEvent* event) {
  if (!showMode_) {
    QWidget::wheelEvent(event);
    return;
  }
  // One step per notch (15 degrees); touchpads send smaller turns that add up.
  wheelAngle_ += event->angleDelta().y();
  while (wheelAngle_ <= -120 || wheelAngle_ >= 120) {
    const bool towardsUser = wheelAngle_ < 0;
    wheelAngle_ += towardsUser ? 120 : -120;
    Guarded([this, towardsUser] { FormKeyDown(towardsUser ? VK_RIGHT : VK_LEFT); });
    if (!showMode_) break;
  }
  event->accept();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Image1 && showMode_ && event->type() == QEvent::Wheel) {
    wheelEvent(static_cast<QWheelEvent*>(event));
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (!showMode_ && !DroppedPaths(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
  // Say already while dragging whether the drop would be taken.
  if (!showMode_ && ControlAtPoint(event->position().toPoint()) == GroupBox2 &&
      !DroppedPaths(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TForm1::dropEvent(QDropEvent* event) {
  if (showMode_) {
    event->ignore();
    return;
  }
  bool taken = false;
  const QStringList paths = DroppedPaths(event->mimeData());
  const QPoint point = event->position().toPoint();
  Guarded([&] { taken = AcceptDroppedFiles(point, paths); });
  if (taken) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  Timer1->SetEnabled(false);
  setAcceptDrops(false);
  screenSaver_->Release();
  QWidget::closeEvent(event);
}
