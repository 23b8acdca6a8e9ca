#include "app/open_picture_dialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QVBoxLayout>

#include <exception>

#include "app/image_control.h"

const PictureFilter kPictureFilters[8] = {
    {"すべてのファイル (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.gif)", "*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.gif"},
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
    caption_->setText(QStringLiteral("%1 x %2").arg(image_->Picture().Width()).arg(image_->Picture().Height()));
  } catch (const std::exception& e) {
    image_->Picture().SetGraphic(std::unique_ptr<TGraphic>());
    caption_->setText(QString::fromUtf8(e.what()));
  }
  image_->update();
}

TOpenPictureDialog::TOpenPictureDialog(QObject* parent) : QObject(parent) {}

bool TOpenPictureDialog::Execute(QWidget* parent) {
  files_.clear();
  // A fresh dialog each time: no title, initial folder, default extension or file name of our own.
  QFileDialog dialog(parent);
  dialog.setOption(QFileDialog::DontUseNativeDialog);  // the preview needs the dialog's own layout
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setSizeGripEnabled(true);
  dialog.setNameFilters(NameFilters());
  dialog.selectNameFilter(dialog.nameFilters().front());

  auto* preview = new TPicturePreview(&dialog);
  preview->setObjectName(QStringLiteral("PicturePreview"));
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
  }
  connect(&dialog, &QFileDialog::currentChanged, preview, &TPicturePreview::ShowFile);

  if (dialog.exec() != QDialog::Accepted) return false;
  files_ = dialog.selectedFiles();
  return true;
}
