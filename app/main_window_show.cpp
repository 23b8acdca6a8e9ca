// TForm1 in show mode: Start, the ticks, ShowImage, the keys, zoom and clicks in the list.
#include <QFile>
#include <cmath>
#include <exception>
#include <optional>

#include "app/error_box.h"
#include "app/interval_text.h"
#include "app/main_window.h"
#include "app/picture_placement.h"
#include "gif/gif_clipboard.h"
#include "gif/gif_image.h"
#include "platform/base/block_cache.h"
#include "platform/graphics/clipboard.h"

void TForm1::btnStartClick() {
  // Nothing to show: stay in list mode, quietly.
  if (FilePaths.isEmpty()) return;
  // With no current item the show starts at the first picture.
  const int current = std::max(ListBox1->currentRow(), 0);
  ShowPosition = current + 1;
  const std::optional<std::uint32_t> interval = ParseIntervalMilliseconds(ComboBox1->currentText());
  if (!interval) {
    CreateInformationBox(this, QStringLiteral("情報"), QStringLiteral("数字を入力してください"))->exec();
    return;
  }
  Timer1->SetInterval(*interval);
  Timer1->SetEnabled(true);
  failedInShow_.clear();
  shownInShow_.clear();
  SetSlideShowMode();
  PreloadNextPicture();
}

std::int32_t TForm1::NextTickIndex() const {
  const auto count = static_cast<std::int32_t>(FilePaths.size());
  if (count == 0) return -1;
  std::int32_t index = ShowPosition >= count || ShowPosition < 0 ? 0 : ShowPosition;
  // Pictures that failed earlier in this show are passed over; when every one has failed there is
  // nothing left to show.
  for (std::int32_t tries = 0; failedInShow_.count(index) != 0; ++tries) {
    if (tries + 1 >= count) return -1;
    index = index + 1 >= count ? 0 : index + 1;
  }
  return index;
}

void TForm1::Timer1Timer() {
  const std::int32_t index = NextTickIndex();
  if (index < 0) {
    if (!FilePaths.isEmpty())
      ShowPosition = ShowPosition >= FilePaths.size() || ShowPosition < 0 ? 0 : ShowPosition;
    return;
  }
  ShowPosition = index;
  try {
    ShowImage(ShowPosition);
  } catch (const std::exception& e) {
    // Reported once: the show pauses while the box is open and skips this picture from now on.
    failedInShow_.insert(ShowPosition);
    PreloadNextPicture();
    const QString path = failedPath_;
    failedPath_.clear();
    ReportError(QString::fromUtf8(e.what()), path);
    return;
  }
  ShowPosition += 1;
  PreloadNextPicture();
}

void TForm1::PreloadNextPicture() {
  const std::int32_t index = showMode_ && ReadAhead ? NextTickIndex() : -1;
  if (index < 0) {
    preloader_.Discard();
    return;
  }
  const std::string path = QFile::encodeName(FilePaths[index]).toStdString();
  // The file on screen again (a list of one, Left after Right, the same file twice in a row, under
  // another name too): a copy read ahead would hold its data a second time beside the one on screen,
  // so it is read when its turn comes, as without reading ahead.
  if (!shownInShow_.isEmpty()) {
    const FileStamp shown = StampOf(QFile::encodeName(shownInShow_).toStdString());
    const FileStamp next = StampOf(path);
    if (FilePaths[index] == shownInShow_ ||
        (shown.exists && next.exists && shown.device == next.device && shown.inode == next.inode)) {
      preloader_.Discard();
      return;
    }
  }
  preloader_.Preload(path);
}

void TForm1::LoadShownPicture(std::int32_t index) {
  const std::string path = QFile::encodeName(FilePaths[index]).toStdString();
  failedPath_ = FilePaths[index];
  std::optional<PreloadedPicture> preloaded = preloader_.Take(path);
  if (!preloaded) {
    Image1->LoadPicture(path);
  } else {
    if (preloaded->error) std::rethrow_exception(preloaded->error);
    Image1->ShowGraphic(std::move(preloaded->graphic));
  }
  failedPath_.clear();
  shownPath_ = FilePaths[index];
  shownInShow_ = showMode_ ? shownPath_ : QString();
  // The picture shown before has gone: what it held goes back to the system instead of staying with the
  // process for the rest of the show (a GIF of a million comments is a million small blocks).
  GiveBackFreeMemory();
}

void TForm1::ShowImage(std::int32_t index) {
  if (index < 0 || index >= FilePaths.size()) {
    throw EListError(FormatMessage(msg::ListIndexError, static_cast<long long>(index)));
  }
  if (!showMode_) {
    // In list mode (Right, Left or a tick right after the return from a show) a picture is drawn in
    // the picture area only, stretched over it as a click in the list draws it.
    Image1->show();
    LoadShownPicture(index);
    return;
  }
  if (!Image1->AutoSize()) Image1->SetAutoSize(true);
  Image1->show();
  LoadShownPicture(index);
  PlaceShownPicture();
}

void TForm1::PlaceShownPicture() {
  // AutoSize has given the control the picture's natural size (or left it as it was for an empty one).
  QSize size = Image1->Bounds().size();
  if (FitLargePictures) {
    const QSize fitted = FittedSize(size, OuterDeviceSize());
    if (fitted != size) {
      // A fitted picture keeps its fitted size when it changes (the frames of an animation).
      Image1->SetAutoSize(false);
      size = fitted;
    }
  }
  PlaceCentered(size.width(), size.height());
}

QSize TForm1::OuterDeviceSize() const {
  const QSize outer = frameGeometry().size();
  const qreal ratio = Image1->Ratio();
  return QSize(static_cast<int>(std::lround(outer.width() * ratio)),
               static_cast<int>(std::lround(outer.height() * ratio)));
}

void TForm1::PlaceCentered(std::int32_t width, std::int32_t height) {
  // Sizes and places in device pixels: a picture at its natural size has one picture pixel per pixel
  // of the screen, also on high-density screens.
  const QSize outer = OuterDeviceSize();
  Image1->SetBounds(
      QRect(CenteredOffset(outer.width(), width), CenteredOffset(outer.height(), height), width, height));
}

void TForm1::Zoom(int numerator) {
  // The list-mode preview keeps its area.
  if (!showMode_) return;
  Image1->SetAutoSize(false);
  const QSize size = Image1->Bounds().size();
  PlaceCentered(ZoomedExtent(size.width(), numerator), ZoomedExtent(size.height(), numerator));
}

void TForm1::FormKeyDown(std::uint16_t key) {
  const auto count = static_cast<std::int32_t>(FilePaths.size());
  switch (key) {
    case VK_RIGHT:
      if (count == 0) return;
      if (ShowPosition >= count || ShowPosition < 0) ShowPosition = 0;
      ShowImage(ShowPosition);
      ShowPosition += 1;
      Timer1->SetEnabled(false);
      PreloadNextPicture();
      return;
    case VK_LEFT:
      if (count == 0) return;
      ShowPosition -= 1;
      if (ShowPosition < 0 || ShowPosition >= count) ShowPosition = count - 1;
      ShowImage(ShowPosition);
      Timer1->SetEnabled(false);
      PreloadNextPicture();
      return;
    case VK_UP:
      if (!Timer1->Enabled()) Zoom(11);
      return;
    case VK_DOWN:
      if (!Timer1->Enabled()) Zoom(9);
      return;
    case VK_ESCAPE:
      // Always stops the timer; the switch to list mode only from show mode (in list mode the names
      // are already in the list).
      Timer1->SetEnabled(false);
      if (showMode_) SetConfigMode();
      return;
    case VK_RETURN: Timer1->SetEnabled(!Timer1->Enabled()); return;
    case VK_F:
      if (!showMode_) return;
      FitLargePictures = !FitLargePictures;
      if (Image1->isVisible()) {
        Image1->SetAutoSize(true);  // from the natural size, whatever the zoom made of it
        PlaceShownPicture();
      }
      return;
    default: return;
  }
}

void TForm1::CopyPictureToClipboard() {
  TGraphic* graphic = Image1->Picture().Graphic();
  if (graphic == nullptr || graphic->GetEmpty()) return;
  if (auto* gif = dynamic_cast<TGIFImage*>(graphic)) {
    CopyGIFToClipboard(*gif);
    return;
  }
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSize(graphic->GetWidth(), graphic->GetHeight());
  bitmap.Canvas().Brush.Color = clBlack;  // the show's background under transparent parts
  bitmap.Canvas().FillRect(Rect(0, 0, bitmap.GetWidth(), bitmap.GetHeight()));
  bitmap.Canvas().Draw(0, 0, *graphic);
  TClipboardSession session;
  if (!session.IsOpen()) return;
  EmptyClipboard();
  std::uint32_t format = 0;
  std::unique_ptr<GlobalMemoryBlock> data;
  std::unique_ptr<GdiPalette> palette;
  bitmap.SaveToClipboardFormat(format, data, palette);
  SetClipboardData(format, std::move(data));
}

void TForm1::ListBox1Click() {
  const int index = ListBox1->currentRow();
  if (index < 0 || index >= FilePaths.size()) return;
  Image1->show();
  Timer1->SetEnabled(false);
  failedPath_ = FilePaths[index];
  Image1->LoadPicture(QFile::encodeName(FilePaths[index]).toStdString());
  failedPath_.clear();
  shownPath_ = FilePaths[index];
  // The picture shown before has gone: what it held goes back to the system instead of staying with the
  // process for the rest of the show (a GIF of a million comments is a million small blocks).
  GiveBackFreeMemory();
}
