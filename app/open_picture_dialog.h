// The open-picture dialog: a file-open dialog for several pictures at once with a preview of the
// picture under the cursor, drawn through our own picture facility.
#pragma once

#include <QFileDialog>
#include <QLabel>
#include <QObject>
#include <QStringList>
#include <memory>

class TImage;

// One entry of the dialog's filter list: the label shown and the patterns that apply.
struct PictureFilter {
  const char* label;
  const char* patterns;  // separated by ';'
};
// The filter list, the first entry being the initial one.
extern const PictureFilter kPictureFilters[8];

// The preview pane beside the dialog's file list.
class TPicturePreview : public QWidget {
  Q_OBJECT

 public:
  explicit TPicturePreview(QWidget* parent);
  // Shows the picture of a file, or nothing for a folder, no file or a picture that cannot be read
  // (the label then says why).
  void ShowFile(const QString& path);
  TImage* Image() const { return image_; }
  QLabel* Caption() const { return caption_; }

 private:
  TImage* image_;
  QLabel* caption_;
};

// The file dialog itself. Several files can be selected, and names typed into the file name box are
// taken as typed, whether the files exist or not (a missing picture fails when it is shown): no check
// and no message of the dialog's own stands between the user and the confirmation.
class TPictureFileDialog : public QFileDialog {
  Q_OBJECT

 public:
  explicit TPictureFileDialog(QWidget* parent);
  // A single folder is opened, as the dialog does; one or more other names confirm the dialog.
  void accept() override;
  // The full paths of the names in the file name box (one name, or several in double quotes, as the
  // dialog writes them when several files are selected in its list), in their order there.
  QStringList ChosenFiles() const;
};

class TOpenPictureDialog : public QObject {
  Q_OBJECT

 public:
  explicit TOpenPictureDialog(QObject* parent);

  // Runs the dialog modally; true when the user confirmed it. The list of selected files is emptied
  // before the dialog is shown.
  bool Execute(QWidget* parent);
  // Full paths of the selected files, in the order the dialog returns them.
  const QStringList& Files() const { return files_; }

  // The filter strings handed to the dialog: the label, then the patterns in the form Qt reads.
  static QStringList NameFilters();

 private:
  QStringList files_;
};
