// The image control: a widget that holds a TPicture and paints its graphic through the graphic's own
// Draw onto a TCanvas over an off-screen TBitmap, which is then put on the screen.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics.h"

class TImage : public QWidget {
  Q_OBJECT

 public:
  explicit TImage(QWidget* parent);
  ~TImage() override;

  TPicture& Picture() { return picture_; }
  const TPicture& Picture() const { return picture_; }

  // Loads a file into the picture through the registry of file formats. On failure the exception is
  // passed on and the picture keeps the graphic it had (the control goes on showing it).
  void LoadPicture(const std::string& fileName);
  // Shows a graphic read elsewhere (ahead of time) as if it had just been loaded into the picture.
  void ShowGraphic(std::unique_ptr<TGraphic> graphic);

  // AutoSize on: the control takes the picture's size whenever the picture changes; switching it on
  // resizes at once when there is a picture. Left and Top are kept.
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool value);
  bool Stretch = true;
  bool Center = true;
  bool Proportional = false;
  bool Transparent = false;

  // Left, Top, Width and Height of the control in device pixels (the screen's own pixels), in the
  // parent's device coordinates. A picture's natural size is one picture pixel per device pixel, so on
  // a high-density screen (device pixel ratio 2) a 100 x 100 picture covers 100 x 100 screen pixels,
  // 50 x 50 of Qt's logical pixels. Placed by SetBounds, the control's widget covers these device pixels
  // (rounded outward to whole logical pixels) and draws the graphic exactly on them; placed as a widget
  // (setGeometry), its device bounds are the widget's rectangle times the ratio.
  QRect Bounds() const;
  void SetBounds(const QRect& deviceBounds);
  // The screen's device pixels per logical pixel for this control.
  qreal Ratio() const;

  // The rectangle into which the graphic is drawn, in device pixels from the top-left corner of the
  // control's device bounds.
  TRect DestRect() const;

  // Renders what the control shows (background plus graphic) in the given part of its area (the whole
  // area by default, in logical pixels) into a 32-bit image of that part's size in device pixels, its
  // device pixel ratio set. Only the visible part is ever rendered, so a zoomed control far larger
  // than the screen costs no more than the screen.
  QImage Render(QRect area = QRect());

 signals:
  // Drawing the graphic failed (data found damaged only when decoded); reported once per graphic.
  void drawFailed(const QString& message);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void PictureChanged();
  void ApplyAutoSize();

  TPicture picture_;
  bool autoSize_ = false;
  // The widget rectangle (logical pixels) that covers device bounds.
  QRect CoveringGeometry(const QRect& deviceBounds) const;

  // Device bounds set by SetBounds; unset (or no longer covered by the widget, after a setGeometry)
  // means the widget's rectangle.
  std::optional<QRect> deviceBounds_;
  // Off-screen surface reused between paints while the control keeps its size.
  std::unique_ptr<TBitmap> surface_;
  const TGraphic* failedGraphic_ = nullptr;  // drawing it failed; shown as background (not owned)
  bool surfaceFailed_ = false;               // the surface could not be had; reported once
};
