#include "app/image_control.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "platform/base/limits.h"
#include "platform/graphics/bitmap.h"
#include "platform/metafile/metafile.h"
#include "platform/qt/qt_image.h"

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
  if (w > 0 && h > 0) SetBounds(QRect(Bounds().topLeft(), QSize(w, h)));
}

qreal TImage::Ratio() const {
  const qreal ratio = devicePixelRatioF();
  return ratio > 0 ? ratio : 1.0;
}

QRect TImage::CoveringGeometry(const QRect& deviceBounds) const {
  const qreal ratio = Ratio();
  const double left = deviceBounds.x();
  const double top = deviceBounds.y();
  const double right = left + deviceBounds.width();
  const double bottom = top + deviceBounds.height();
  const int x0 = static_cast<int>(std::floor(left / ratio));
  const int y0 = static_cast<int>(std::floor(top / ratio));
  const int x1 = static_cast<int>(std::ceil(right / ratio));
  const int y1 = static_cast<int>(std::ceil(bottom / ratio));
  return QRect(x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0));
}

QRect TImage::Bounds() const {
  if (deviceBounds_ && geometry() == CoveringGeometry(*deviceBounds_)) return *deviceBounds_;
  const qreal ratio = Ratio();
  const QRect g = geometry();
  return QRect(static_cast<int>(std::lround(g.x() * ratio)), static_cast<int>(std::lround(g.y() * ratio)),
               static_cast<int>(std::lround(g.width() * ratio)),
               static_cast<int>(std::lround(g.height() * ratio)));
}

void TImage::SetBounds(const QRect& deviceBounds) {
  deviceBounds_ = deviceBounds;
  setGeometry(CoveringGeometry(deviceBounds));
  update();
}

// Also runs for every change the graphic reports (each new frame of an animation): the picture passes
// them on.
void TImage::PictureChanged() {
  if (autoSize_) ApplyAutoSize();
  TGraphic* graphic = picture_.Graphic();
  if (graphic != nullptr) {
    // Bitmaps are drawn with the control's own transparency (off); icons and metafiles keep theirs.
    if (!graphic->TransparencyIsFixed() && graphic->GetTransparent() != Transparent) {
      graphic->SetTransparent(Transparent);
    }
    // A metafile is played at every paint, on this thread: one that takes too long is refused with a
    // message instead of holding up the window.
    if (auto* metafile = dynamic_cast<TMetafile*>(graphic)) {
      metafile->SetDrawTimeLimit(std::chrono::milliseconds(kMetafileScreenDrawMilliseconds));
    }
  }
  update();
}

TRect TImage::DestRect() const {
  const QRect bounds = Bounds();
  const std::int32_t cw = bounds.width();
  const std::int32_t ch = bounds.height();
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
  TRect rect = ::Bounds(0, 0, w, h);
  if (Center) rect = ::Bounds((cw - w) / 2, (ch - h) / 2, w, h);
  return rect;
}

QImage TImage::Render(QRect area) {
  if (area.isNull()) area = rect();
  area = area.intersected(rect());
  if (area.isEmpty()) return QImage();
  // The part in device pixels, and where the device bounds lie in it.
  const qreal ratio = Ratio();
  const int left = static_cast<int>(std::floor(area.x() * ratio));
  const int top = static_cast<int>(std::floor(area.y() * ratio));
  const int w = static_cast<int>(std::ceil((area.x() + area.width()) * ratio)) - left;
  const int h = static_cast<int>(std::ceil((area.y() + area.height()) * ratio)) - top;
  const QRect bounds = Bounds();
  const QPoint boundsInWidget = bounds.topLeft() - QPoint(static_cast<int>(std::lround(x() * ratio)),
                                                          static_cast<int>(std::lround(y() * ratio)));
  const QPoint origin = boundsInWidget - QPoint(left, top);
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
      dest.left += origin.x();
      dest.right += origin.x();
      dest.top += origin.y();
      dest.bottom += origin.y();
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
  // One image pixel per device pixel.
  image.setDevicePixelRatio(ratio);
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
