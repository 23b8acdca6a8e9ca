#include "app/image_control.h"

#include "app/qt_image.h"

#include <QPaintEvent>
#include <QPainter>

TImage::TImage(QWidget* parent) : QWidget(parent) {
  // The control paints every pixel of its area itself (the window's background included).
  setAttribute(Qt::WA_OpaquePaintEvent);
  picture_.OnChange = [this](TObject*) { PictureChanged(); };
}

TImage::~TImage() {
  // The picture (and with it the graphic) goes after this body: its change reports must not reach a
  // half-destroyed control.
  picture_.OnChange = nullptr;
}

void TImage::LoadPicture(const std::string& fileName) {
  // The picture reports the change (PictureChanged) as soon as it holds the new graphic.
  picture_.LoadFromFile(fileName);
  failedGraphic_ = nullptr;  // the new graphic may lie where an earlier one that failed to draw lay
}

void TImage::ShowGraphic(std::unique_ptr<TGraphic> graphic) {
  picture_.SetGraphic(std::move(graphic));
  failedGraphic_ = nullptr;
}

void TImage::SetAutoSize(bool value) {
  autoSize_ = value;
  if (autoSize_) ApplyAutoSize();
}

void TImage::ApplyAutoSize() {
  const TGraphic* graphic = picture_.Graphic();
  if (graphic == nullptr) return;
  const std::int32_t w = graphic->GetWidth();
  const std::int32_t h = graphic->GetHeight();
  if (w > 0 && h > 0) resize(w, h);
}

// Also runs for every change the graphic reports (each new frame of an animation): the picture passes
// them on.
void TImage::PictureChanged() {
  if (autoSize_) ApplyAutoSize();
  TGraphic* graphic = picture_.Graphic();
  if (graphic != nullptr) {
    // Bitmaps are drawn with the control's own transparency (off); icons and metafiles keep theirs.
    const std::string kind = graphic->ClassName();
    if (kind != "TMetafile" && kind != "TIcon" && graphic->GetTransparent() != Transparent) {
      graphic->SetTransparent(Transparent);
    }
  }
  update();
}

TRect TImage::DestRect() const {
  const std::int32_t cw = width();
  const std::int32_t ch = height();
  const TGraphic* graphic = picture_.Graphic();
  std::int32_t w = graphic ? graphic->GetWidth() : 0;
  std::int32_t h = graphic ? graphic->GetHeight() : 0;
  if (Stretch || (Proportional && (w > cw || h > ch))) {
    if (Proportional && w > 0 && h > 0) {
      // Fit inside the control keeping the aspect ratio.
      if (static_cast<std::int64_t>(cw) * h > static_cast<std::int64_t>(ch) * w) {
        w = static_cast<std::int32_t>(static_cast<std::int64_t>(ch) * w / h);
        h = ch;
      } else {
        h = static_cast<std::int32_t>(static_cast<std::int64_t>(cw) * h / w);
        w = cw;
      }
    } else {
      w = cw;
      h = ch;
    }
  }
  TRect rect = Bounds(0, 0, w, h);
  if (Center) rect = Bounds((cw - w) / 2, (ch - h) / 2, w, h);
  return rect;
}

QImage TImage::Render(QRect area) {
  if (area.isNull()) area = rect();
  area = area.intersected(rect());
  const int w = area.width();
  const int h = area.height();
  if (w <= 0 || h <= 0) return QImage();
  if (!surface_ || surface_->GetWidth() != w || surface_->GetHeight() != h) {
    surface_ = std::make_unique<TBitmap>();
    surface_->SetPixelFormat(TPixelFormat::pf32bit);
    surface_->SetSize(w, h);
  }
  TCanvas& canvas = surface_->Canvas();
  // The surface starts with the window's background, so that what a graphic leaves undrawn (its
  // transparent parts, an empty picture) shows the window behind the control.
  const QWidget* owner = parentWidget() ? parentWidget() : this;
  const QColor background = owner->palette().color(QPalette::Window);
  canvas.Brush.Style = TBrushStyle::bsSolid;
  canvas.Brush.Color = ToTColor(background);
  canvas.FillRect(Rect(0, 0, w, h));

  TGraphic* graphic = picture_.Graphic();
  if (graphic != nullptr && graphic != failedGraphic_ && !graphic->GetEmpty()) {
    try {
      TRect dest = DestRect();
      dest.left -= area.left();
      dest.right -= area.left();
      dest.top -= area.top();
      dest.bottom -= area.top();
      graphic->Draw(canvas, dest);
    } catch (const std::exception& e) {
      // A picture whose data turns out damaged only when it is decoded (JPEG) fails here. Report it
      // once, outside the paint, and show the background instead of trying again at every repaint.
      failedGraphic_ = graphic;
      canvas.Brush.Style = TBrushStyle::bsSolid;
      canvas.Brush.Color = ToTColor(background);
      canvas.FillRect(Rect(0, 0, w, h));
      emit drawFailed(QString::fromUtf8(e.what()));
    }
  }

  QImage image = BitmapToQImage(*surface_);
  if (image.isNull()) {
    image = QImage(w, h, QImage::Format_RGB32);
    image.fill(background);
  }
  return image;
}

void TImage::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect area = event->rect().intersected(rect());
  QImage image;
  try {
    image = Render(area);
    surfaceFailed_ = false;
  } catch (const std::exception& e) {
    // No memory for the surface and the like: paint the background, say what went wrong once.
    surface_.reset();
    if (!surfaceFailed_) emit drawFailed(QString::fromUtf8(e.what()));
    surfaceFailed_ = true;
  }
  if (image.isNull()) {
    const QWidget* owner = parentWidget() ? parentWidget() : this;
    painter.fillRect(area, owner->palette().color(QPalette::Window));
    return;
  }
  painter.drawImage(area.topLeft(), image);
}
