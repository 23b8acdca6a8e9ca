#include "app/open_picture_dialog.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <exception>

#include "app/image_control.h"

const PictureFilter kPictureFilters[8] = {
    {"すべてのファイル (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.gif)",
     "*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.gif"},
    {"JPEG イメージファイル (*.jpg)", "*.jpg"},
    {"JPEG イメージファイル (*.jpeg)", "*.jpeg"},
    {"ビットマップ (*.bmp)", "*.bmp"},
    {"アイコン (*.ico)", "*.ico"},
    {"エンハンス メタファイル (*.emf)", "*.emf"},
    {"メタファイル (*.wmf)", "*.wmf"},
    {"GIF イメージファイル (*.gif)", "*.gif"},
};

QStringList TOpenPictureDialog::NameFilters() {
  // Qt takes the patterns from the last parenthesis, separated by spaces, and with
  // HideNameFilterDetails shows only what comes before it: the label exactly as written.
  QStringList filters;
  for (const PictureFilter& filter : kPictureFilters) {
    const QString patterns = QString::fromUtf8(filter.patterns).replace(u';', u' ');
    filters << QString::fromUtf8(filter.label) + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return filters;
}

TPicturePreview::TPicturePreview(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  image_ = new TImage(this);
  image_->setFixedSize(160, 160);
  image_->Stretch = true;
  image_->Proportional = true;
  image_->Center = true;
  caption_ = new QLabel(this);
  caption_->setAlignment(Qt::AlignCenter);
  caption_->setWordWrap(true);
  caption_->setFixedWidth(160);
  layout->addWidget(image_);
  layout->addWidget(caption_);
  layout->addStretch(1);
  ShowFile(QString());
}

void TPicturePreview::ShowFile(const QString& path) {
  const QFileInfo info(path);
  if (path.isEmpty() || !info.isFile()) {
    image_->Picture().SetGraphic(std::unique_ptr<TGraphic>());
    caption_->setText(QStringLiteral("(なし)"));
    image_->update();
    return;
  }
  try {
    image_->LoadPicture(QFile::encodeName(path).toStdString());
    caption_->setText(
        QStringLiteral("%1 x %2").arg(image_->Picture().Width()).arg(image_->Picture().Height()));
  } catch (const std::exception& e) {
    image_->Picture().SetGraphic(std::unique_ptr<TGraphic>());
    caption_->setText(QString::fromUtf8(e.what()));
  }
  image_->update();
}

TOpenPictureDialog::TOpenPictureDialog(QObject* parent) : QObject(parent) {}

TPictureFileDialog::TPictureFileDialog(QWidget* parent) : QFileDialog(parent) {
  setOption(QFileDialog::DontUseNativeDialog);  // the preview needs the dialog's own layout
  setOption(QFileDialog::HideNameFilterDetails);
  setOption(QFileDialog::ReadOnly, false);
  setAcceptMode(QFileDialog::AcceptOpen);
  // AnyFile keeps the open button enabled for names of files that do not exist; the file list still
  // selects several files at once (extended selection, as for existing files).
  setFileMode(QFileDialog::AnyFile);
  for (const char* view : {"listView", "treeView"}) {
    if (auto* files = findChild<QAbstractItemView*>(QString::fromLatin1(view))) {
      files->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
  }
  setSizeGripEnabled(true);
}

QStringList TPictureFileDialog::ChosenFiles() const {
  const auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  const QString text = edit != nullptr ? edit->text() : QString();
  QStringList names;
  if (text.contains(u'"')) {
    // "a.jpg" "b.jpg": every second piece between the quotes is a name.
    const QStringList pieces = text.split(u'"');
    for (qsizetype i = 1; i < pieces.size(); i += 2) {
      if (!pieces[i].isEmpty()) names << pieces[i];
    }
  } else if (!text.trimmed().isEmpty()) {
    names << text;
  }
  QStringList paths;
  const QDir folder = directory();
  for (const QString& name : names) paths << QDir::cleanPath(folder.absoluteFilePath(name));
  return paths;
}

void TPictureFileDialog::accept() {
  const QStringList files = ChosenFiles();
  if (files.isEmpty()) return;
  if (files.size() == 1 && QFileInfo(files.front()).isDir()) {
    setDirectory(files.front());
    if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->clear();
    return;
  }
  QDialog::accept();
}

bool TOpenPictureDialog::Execute(QWidget* parent) {
  files_.clear();
  // A fresh dialog each time: no title, initial folder, default extension or file name of our own.
  TPictureFileDialog dialog(parent);
  dialog.setNameFilters(NameFilters());
  dialog.selectNameFilter(dialog.nameFilters().front());

  auto* preview = new TPicturePreview(&dialog);
  preview->setObjectName(QStringLiteral("PicturePreview"));
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
  }
  connect(&dialog, &QFileDialog::currentChanged, preview, &TPicturePreview::ShowFile);

  if (dialog.exec() != QDialog::Accepted) return false;
  files_ = dialog.ChosenFiles();
  return true;
}
