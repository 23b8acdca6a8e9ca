// TMetafile: the picture facility's graphic for enhanced (".emf") and classic (".wmf") metafiles.
// The file image is kept as loaded; drawing plays it through the metafile player, scaled into the
// destination rectangle, over the pixels already there.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/graphics/graphics.h"
#include "platform/metafile/metafile_player.h"

class TMetafile : public TGraphic {
 public:
  TMetafile();
  ~TMetafile() override;
  const char* ClassName() const override { return "TMetafile"; }
  static TGraphicClass Class();

  // Plays the metafile into rect on the canvas's bitmap (within the canvas's clip). A metafile whose
  // playing costs more than the work budget of platform/base/limits.h, or takes longer than the draw
  // time limit, raises EInvalidGraphic naming the record where it stopped; the canvas is left as it was.
  void Draw(TCanvas& canvas, const TRect& rect) override;
  // The longest one Draw may take; none (the default) leaves only the work budget. The window sets it
  // (kMetafileScreenDrawMilliseconds) so that a slow picture never holds up its user-interface thread.
  void SetDrawTimeLimit(std::optional<std::chrono::milliseconds> limit) { drawTimeLimit_ = limit; }
  std::optional<std::chrono::milliseconds> DrawTimeLimit() const { return drawTimeLimit_; }
  bool GetEmpty() const override { return data_.empty(); }
  // The natural size in pixels at 96 dpi, unless set otherwise.
  std::int32_t GetWidth() const override { return width_; }
  std::int32_t GetHeight() const override { return height_; }
  void SetWidth(std::int32_t value) override;
  void SetHeight(std::int32_t value) override;
  // Metafiles draw only what they hold; the pixels around stay.
  bool GetTransparent() const override { return true; }
  bool TransparencyIsFixed() const override { return true; }

  // Reads an EMF or WMF (placeable or not) file image from the stream's position to its end; the kind is
  // told by the contents. A damaged metafile raises EInvalidGraphic and the graphic keeps what it held.
  void LoadFromStream(TStream& stream) override;
  // Writes the file image as loaded.
  void SaveToStream(TStream& stream) override;
  void Assign(const TPersistent* source) override;

  // True for an enhanced metafile, false for a classic one.
  bool Enhanced() const { return format_ == metafile::Format::Emf; }
  std::int32_t NaturalWidth() const { return info_.width; }
  std::int32_t NaturalHeight() const { return info_.height; }

 private:
  TFileBytes data_;  // the file image; empty while the graphic is empty
  metafile::Info info_;
  metafile::Format format_ = metafile::Format::Emf;
  std::int32_t width_ = 0, height_ = 0;  // drawing size; the natural size after loading
  std::optional<std::chrono::milliseconds> drawTimeLimit_;
};
