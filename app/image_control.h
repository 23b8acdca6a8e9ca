// The image control: a widget that holds a TPicture and paints its graphic through the graphic's own
// Draw onto a TCanvas over an off-screen TBitmap, which is then put on the screen.
#pragma once

#include <QWidget>

#include <memory>
#include <string>

#include "platform/graphics.h"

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

  // The rectangle, in the control's coordinates, into which the graphic is drawn.
  TRect DestRect() const;

  // Renders what the control shows (background plus graphic) in the given part of its area (the whole
  // area by default) into a 32-bit image of that part's size. Only the visible part is ever rendered, so
  // a zoomed control far larger than the screen costs no more than the screen.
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
  // Off-screen surface reused between paints while the control keeps its size.
  std::unique_ptr<TBitmap> surface_;
  const TGraphic* failedGraphic_ = nullptr;  // drawing it failed; shown as background (not owned)
  bool surfaceFailed_ = false;               // the surface could not be had; reported once
};
