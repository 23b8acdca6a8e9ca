#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QIcon>
#include <QKeyEvent>
#include <QMimeData>
#include <QPixmap>
#include <QScreen>
#include <QUrl>
#include <exception>

#include "app/error_box.h"
#include "app/window_icon.h"

namespace {

// The window's font: "ＭＳ Ｐゴシック" where installed, else the first installed Japanese font of a
// similar kind. 12 pixels, regular.
QFont MakeWindowFont() {
  static const char* const kFamilies[] = {"ＭＳ Ｐゴシック",  "MS PGothic", "IPAPGothic",         "IPAGothic",
                                          "Noto Sans CJK JP", "VL PGothic", "Droid Sans Fallback"};
  const QStringList installed = QFontDatabase::families();
  QString family = QString::fromUtf8(kFamilies[0]);
  for (const char* candidate : kFamilies) {
    const QString name = QString::fromUtf8(candidate);
    if (installed.contains(name, Qt::CaseInsensitive)) {
      family = name;
      break;
    }
  }
  QFont font(family);
  font.setPixelSize(12);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

// Local files of a drop, in the order delivered.
QStringList DroppedPaths(const QMimeData* mime) {
  QStringList paths;
  if (mime == nullptr || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  return paths;
}

std::uint16_t VirtualKeyOf(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VK_RETURN;
    case Qt::Key_Escape:
      return VK_ESCAPE;
    case Qt::Key_Left:
      return VK_LEFT;
    case Qt::Key_Up:
      return VK_UP;
    case Qt::Key_Right:
      return VK_RIGHT;
    case Qt::Key_Down:
      return VK_DOWN;
    default:
      return 0;
  }
}

}  // namespace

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
  move(kFormLeft, kFormTop);
  CreateControls();
  screenSaver_ = new TScreenSaverInhibitor(this);
  // Mouse movement over the window and the picture reaches the window (to show the pointer again).
  setMouseTracking(true);
  Image1->setMouseTracking(true);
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

void TForm1::CreateControls() {
  // Creation order matters to the drop rule: Image1, then GroupBox1, then GroupBox2.
  Image1 = new TImage(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(kImage1ListRect);
  Image1->Center = true;
  Image1->Stretch = true;
  Image1->Proportional = false;
  Image1->Transparent = false;
  Image1->SetAutoSize(false);
  connect(Image1, &TImage::drawFailed, this, &TForm1::ReportError, Qt::QueuedConnection);

  GroupBox1 = new QGroupBox(QStringLiteral("SlideShow"), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(8, 312, 153, 89);

  Label1 = new QLabel(QStringLiteral("間隔"), GroupBox1);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(16, 24, 24, 12);

  ComboBox1 = new QComboBox(GroupBox1);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->setGeometry(48, 18, 49, 20);
  ComboBox1->setEditable(true);
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  ComboBox1->addItems({QStringLiteral("0.5"), QStringLiteral("1.0"), QStringLiteral("1.5"),
                       QStringLiteral("2.0"), QStringLiteral("2.5"), QStringLiteral("3.0"),
                       QStringLiteral("4.0"), QStringLiteral("5.0")});
  ComboBox1->setCurrentIndex(1);
  ComboBox1->setEditText(QStringLiteral("1.0"));
  // The typed text stays exactly as typed: no completion from the items ("0" would become "0.5").
  ComboBox1->setCompleter(nullptr);

  Label2 = new QLabel(QStringLiteral("秒"), GroupBox1);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setGeometry(104, 24, 12, 12);

  btnStart = new QPushButton(QStringLiteral("Start"), GroupBox1);
  btnStart->setObjectName(QStringLiteral("btnStart"));
  btnStart->setGeometry(8, 48, 137, 25);
  connect(btnStart, &QPushButton::clicked, this, [this] { Guarded([this] { btnStartClick(); }); });

  GroupBox2 = new QGroupBox(QStringLiteral("ImageFiles"), this);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  GroupBox2->setGeometry(8, 16, 153, 289);

  btnOpen = new QPushButton(QStringLiteral("Open"), GroupBox2);
  btnOpen->setObjectName(QStringLiteral("btnOpen"));
  btnOpen->setGeometry(16, 16, 121, 25);
  connect(btnOpen, &QPushButton::clicked, this, [this] { Guarded([this] { btnOpenClick(); }); });

  btnDelete = new QPushButton(QStringLiteral("Delete"), GroupBox2);
  btnDelete->setObjectName(QStringLiteral("btnDelete"));
  btnDelete->setGeometry(16, 48, 57, 25);
  connect(btnDelete, &QPushButton::clicked, this, [this] { Guarded([this] { btnDeleteClick(); }); });

  btnClear = new QPushButton(QStringLiteral("Clear"), GroupBox2);
  btnClear->setObjectName(QStringLiteral("btnClear"));
  btnClear->setGeometry(80, 48, 57, 25);
  connect(btnClear, &QPushButton::clicked, this, [this] { Guarded([this] { btnClearClick(); }); });

  ListBox1 = new QListWidget(GroupBox2);
  ListBox1->setObjectName(QStringLiteral("ListBox1"));
  ListBox1->setGeometry(16, 80, 121, 201);
  ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListBox1->setSortingEnabled(false);
  ListBox1->setUniformItemSizes(true);
  ListBox1->setDragDropMode(QAbstractItemView::NoDragDrop);
  connect(ListBox1, &QListWidget::itemSelectionChanged, this, [this] {
    if (!updatingList_) Guarded([this] { ListBox1Click(); });
  });

  OpenPictureDialog1 = new TOpenPictureDialog(this);
  OpenPictureDialog1->setObjectName(QStringLiteral("OpenPictureDialog1"));

  Timer1 = new TTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->SetEnabled(false);
  Timer1->SetInterval(1000);
  Timer1->OnTimer = [this] { Timer1Timer(); };

  // Tab order: GroupBox1 (ComboBox1, btnStart), then GroupBox2 (btnOpen, btnDelete, btnClear, ListBox1).
  setTabOrder(ComboBox1, btnStart);
  setTabOrder(btnStart, btnOpen);
  setTabOrder(btnOpen, btnDelete);
  setTabOrder(btnDelete, btnClear);
  setTabOrder(btnClear, ListBox1);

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
  // A sizeable border again: the window is created anew and shown before it is placed, so that its
  // place is that of the frame.
  setWindowFlags(Qt::Window);
  SetWindowColor(QApplication::palette().color(QPalette::Button));
  setWindowState(Qt::WindowNoState);
  show();
  Image1->SetAutoSize(false);
  Image1->setGeometry(kImage1ListRect);
  Image1->hide();
  move(kFormLeft, kFormTop);
  resize(kFormClientWidth, kFormClientHeight);
  AppendNames(SavedNames);
  GroupBox1->show();
  GroupBox2->show();
  setAcceptDrops(true);
  activateWindow();
  // Right after the return the window itself holds the focus, until the user focuses a control.
  setFocus(Qt::OtherFocusReason);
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
    ReportError(QString::fromUtf8(e.what()));
  }
}

void TForm1::ReportError(const QString& message) {
  Timer1->Suspend();
  ShowErrorBox(this, message);
  Timer1->Resume();
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // Keys meant for a control stay with it: the handler sees a key only while the window itself holds
  // the focus (no visible control of the window has it).
  const QWidget* focus = focusWidget();
  const bool controlHasFocus = focus != nullptr && focus != this && focus->isVisible() && isAncestorOf(focus);
  const std::uint16_t key = VirtualKeyOf(event->key());
  if (!controlHasFocus && key != 0) Guarded([this, key] { FormKeyDown(key); });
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
