// TForm1's picture list in list mode: Open, dropped files, Delete and Clear.
#include <memory>

#include "app/display_names.h"
#include "app/main_window.h"

void TForm1::btnOpenClick() {
  // A cancelled dialog leaves its list of files empty, so nothing is appended then.
  OpenPictureDialog1->Execute(this);
  const QStringList& files = OpenPictureDialog1->Files();
  FilePaths << files;
  QStringList names;
  for (const QString& path : files) names << PathDisplayName(path);
  AppendNames(names);
  btnStart->setEnabled(true);
}

QWidget* TForm1::ControlAtPoint(const QPoint& point) const {
  // The window's direct children, windowed controls (the group boxes) before the others (the image),
  // each group from the last created to the first. Hidden controls do not count; disabled ones do.
  QWidget* const windowed[] = {GroupBox2, GroupBox1};
  for (QWidget* control : windowed) {
    if (control->isVisibleTo(this) && control->geometry().contains(point)) return control;
  }
  if (Image1->isVisibleTo(this) && Image1->geometry().contains(point)) return Image1;
  return nullptr;
}

bool TForm1::AcceptDroppedFiles(const QPoint& point, const QStringList& paths) {
  if (showMode_) return false;
  const QWidget* control = ControlAtPoint(point);
  if (control == nullptr || control->objectName() != QStringLiteral("GroupBox2")) return false;
  AddFiles(paths);
  return true;
}

void TForm1::AddFiles(const QStringList& paths) {
  for (const QString& path : paths) {
    FilePaths << path;
    AppendNames({PathDisplayName(path)});
    btnStart->setEnabled(true);
  }
}

void TForm1::btnDeleteClick() {
  // Both lists lose the same entries and keep the order of the rest.
  int removed = 0;
  for (int i = 0; i < ListBox1->count(); ++i) {
    if (ListBox1->item(i)->isSelected()) {
      FilePaths.removeAt(i - removed);
      ++removed;
    }
  }
  updatingList_ = true;
  for (int i = ListBox1->count() - 1; i >= 0; --i) {
    // takeItem hands the item's ownership back to us.
    if (ListBox1->item(i)->isSelected()) std::unique_ptr<QListWidgetItem> gone(ListBox1->takeItem(i));
  }
  updatingList_ = false;
}

void TForm1::btnClearClick() {
  FilePaths.clear();
  ClearListBox();
  btnStart->setEnabled(false);
}
