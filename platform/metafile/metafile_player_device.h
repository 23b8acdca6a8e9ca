// Inside the metafile player: the drawing state of a device context (mapping, objects, colors, clip,
// path) and the drawing operations both record readers share. Included only by the player's sources.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/basics.h"
#include "platform/graphics/raster_ops.h"
#include "platform/metafile/metafile_player.h"

namespace metafile {

// A record whose contents do not fit its size or refer to nothing; the reader skips the record.
struct BadRecord {};

// Playing has used up its work budget or passed its deadline; ends the playing (never caught by the
// record readers, which skip only damaged records).
struct OverBudget {
  bool timeUp = false;  // the deadline passed (else the work budget is used up)
};

// Little-endian reads from one record; every read is checked against the record's bytes.
class RecordReader {
 public:
  explicit RecordReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t Size() const { return bytes_.size(); }
  std::size_t Position() const { return pos_; }
  std::size_t Remaining() const { return bytes_.size() - pos_; }
  void Seek(std::size_t pos) {
    if (pos > bytes_.size()) throw BadRecord{};
    pos_ = pos;
  }
  void Skip(std::size_t n) { Seek(CheckedEnd(n)); }
  std::uint8_t U8() { return Take(1)[0]; }
  std::uint16_t U16() {
    auto p = Take(2);
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
  std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
  std::uint32_t U32() {
    auto p = Take(4);
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  float F32() {
    const std::uint32_t v = U32();
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  std::span<const std::uint8_t> Bytes(std::size_t n) { return Take(n); }
  // Bytes at an offset from the record's start (offsets of EMF records); empty for a zero count.
  std::span<const std::uint8_t> At(std::uint64_t offset, std::uint64_t count) const {
    if (count == 0) return {};
    if (offset > bytes_.size() || count > bytes_.size() - offset) throw BadRecord{};
    return bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
  }

 private:
  std::size_t CheckedEnd(std::size_t n) const {
    if (n > bytes_.size() - pos_) throw BadRecord{};
    return pos_ + n;
  }
  std::span<const std::uint8_t> Take(std::size_t n) {
    const std::size_t end = CheckedEnd(n);
    auto s = bytes_.subspan(pos_, n);
    pos_ = end;
    return s;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Colors of the files: 32 bits, red in the low byte (the high byte flags palette references).
QColor ColorFromRef(std::uint32_t ref);

// Geometry farther out than this (surface pixels) comes only from damaged or hostile files.
inline constexpr double kCoordinateLimit = 1e7;

inline bool Finite(const QTransform& t) {
  return std::isfinite(t.m11()) && std::isfinite(t.m12()) && std::isfinite(t.m21()) &&
         std::isfinite(t.m22()) && std::isfinite(t.dx()) && std::isfinite(t.dy()) && std::isfinite(t.m13()) &&
         std::isfinite(t.m23()) && std::isfinite(t.m33());
}

inline double Determinant(const QTransform& t) { return t.m11() * t.m22() - t.m12() * t.m21(); }

inline QPainterPath RectPath(const QRectF& r) {
  QPainterPath p;
  p.addRect(r.normalized());
  return p;
}

// Constants of the drawing model.
enum : int {
  MM_TEXT = 1,
  MM_LOMETRIC,
  MM_HIMETRIC,
  MM_LOENGLISH,
  MM_HIENGLISH,
  MM_TWIPS,
  MM_ISOTROPIC,
  MM_ANISOTROPIC
};
enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : int { ALTERNATE = 1, WINDING = 2 };
enum : int { AD_COUNTERCLOCKWISE = 1, AD_CLOCKWISE = 2 };
enum : int { RGN_AND = 1, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY };
enum : int {
  PS_SOLID = 0,
  PS_DASH,
  PS_DOT,
  PS_DASHDOT,
  PS_DASHDOTDOT,
  PS_NULL,
  PS_INSIDEFRAME,
  PS_USERSTYLE,
  PS_ALTERNATE
};
enum : int {
  BS_SOLID = 0,
  BS_NULL = 1,
  BS_HATCHED = 2,
  BS_PATTERN = 3,
  BS_DIBPATTERN = 5,
  BS_DIBPATTERNPT = 6
};
constexpr std::uint32_t TA_UPDATECP = 1, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8, TA_BASELINE = 24;
constexpr std::uint32_t ETO_OPAQUE = 2, ETO_CLIPPED = 4, ETO_GLYPH_INDEX = 0x10, ETO_PDY = 0x2000;

struct Pen {
  int style = PS_SOLID;  // PS_SOLID .. PS_ALTERNATE
  double width = 0;      // logical units; 0 or cosmetic: one device pixel
  bool cosmetic = true;
  QColor color = Qt::black;
  Qt::PenCapStyle cap = Qt::RoundCap;
  Qt::PenJoinStyle join = Qt::RoundJoin;
  std::vector<double> dashes;  // PS_USERSTYLE: on/off lengths
};
// The end caps and joins of a pen style (PS_ENDCAP_* and PS_JOIN_* bits); round when none is named.
void SetPenEnds(Pen& pen, std::uint32_t style);

struct Brush {
  int style = BS_SOLID;
  QColor color = Qt::white;
  int hatch = 0;            // HS_HORIZONTAL .. HS_DIAGCROSS
  QImage pattern;           // BS_PATTERN / BS_DIBPATTERN: device-pixel pattern
  bool monochrome = false;  // a two-color pattern drawn with the text and background colors
};

struct Font {
  std::int32_t height = 0;  // logical units; < 0 character height, > 0 cell height, 0 default
  std::int32_t width = 0;
  std::int32_t escapement = 0;  // tenths of a degree, counter-clockwise
  std::int32_t weight = 400;
  bool italic = false, underline = false, strikeout = false;
  std::uint8_t charset = 1;
  QString face;
};

struct Palette {
  std::vector<QColor> entries;
};

// A region as a path; `device` tells whether its coordinates are the reference device's pixels (EMF)
// or logical units (WMF).
struct Region {
  QPainterPath path;
  bool device = false;
};

using Object = std::variant<std::monostate, Pen, Brush, Font, Palette, Region>;

struct DcState {
  int mapMode = MM_TEXT;
  QPointF windowOrg{0, 0}, windowExt{1, 1}, viewportOrg{0, 0}, viewportExt{1, 1};
  QTransform world;
  Pen pen;
  Brush brush;
  Font font;
  Palette palette;
  QColor textColor = Qt::black, bkColor = Qt::white;
  int bkMode = OPAQUE;
  std::uint32_t textAlign = 0;
  int polyFillMode = ALTERNATE;
  int rop2 = 13;  // R2_COPYPEN
  int arcDirection = AD_COUNTERCLOCKWISE;
  double miterLimit = 10;
  QPointF current{0, 0};  // logical units
  QPointF brushOrigin{0, 0};
  bool hasClip = false;
  QPainterPath clip;  // surface pixels
  std::int32_t textCharExtra = 0;
};

// Decodes a device-independent bitmap (BITMAPINFO + bits) into a 32-bit image. DIB_PAL_COLORS tables
// index the palette given. An unusable bitmap raises BadRecord; hostile sizes are refused through the
// pixel allocation gate.
// pixelBudget: pixels the caller still allows to be decoded; charged before the image is allocated.
QImage DecodeDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits, std::uint32_t usage,
                 const Palette& palette, std::uint64_t& pixelBudget, bool keepAlpha = false);
// Header fields of a DIB: width, height (positive) and whether the rows are stored bottom-up.
struct DibSize {
  std::int32_t width = 0, height = 0;
  bool bottomUp = true;
};
DibSize ReadDibSize(std::span<const std::uint8_t> info);
// The source rectangle of a DIB transfer in image rows (top-down): the records count the rows of a
// bottom-up DIB from its bottom.
QRectF DibSourceRect(std::span<const std::uint8_t> info, const QRectF& source);

// The drawing device shared by the EMF and WMF readers.
class Device {
 public:
  Device(const Surface& surface, const TRect& dest, const PlayLimits& limits);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  DcState& State() { return state_; }
  // Maps the reference device of an EMF (its pixels) onto the destination.
  void SetDeviceToOutput(const QTransform& t) { deviceToOutput_ = t; }
  const QTransform& DeviceToOutput() const { return deviceToOutput_; }
  // Metric units for the fixed mapping modes: reference-device pixels per millimeter.
  void SetPixelsPerMm(double x, double y) { pixelsPerMmX_ = x, pixelsPerMmY_ = y; }
  // WMF: mapping-mode and viewport records do not apply; the window maps onto the destination.
  void SetWindowMapsToOutput(bool on) { windowMapsToOutput_ = on; }

  // The full mapping from logical units to surface pixels.
  QTransform LogicalToSurface() const;
  QTransform PageTransform() const;

  // Decodes a bitmap of the metafile with the selected palette, within the pixel budget of one playing.
  QImage DecodeBitmap(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits,
                      std::uint32_t usage, bool keepAlpha = false) {
    return DecodeDib(info, bits, usage, state_.palette, pixelBudget_, keepAlpha);
  }

  // Objects.
  void ResizeObjectTable(std::size_t count);
  void GrowObjectTable(std::size_t count) {
    if (count > objects_.size()) objects_.resize(count);
  }
  std::size_t ObjectCount() const { return objects_.size(); }
  void StoreObject(std::size_t index, Object object);  // EMF: explicit index
  void StoreObjectInFreeSlot(Object object);           // WMF: the lowest free slot
  void SelectObject(std::uint32_t index);              // with the stock-object flag 0x80000000
  void SelectStockObject(std::uint32_t stock);
  void DeleteObject(std::uint32_t index);
  const Object* GetObject(std::uint32_t index) const;

  // The work budget: every record is charged kMetafileRecordWork as it starts (and the deadline is
  // looked at); every painting the pixels it may touch. Raises OverBudget when the budget is used up.
  void BeginRecord(std::uint32_t type);
  // How many records have begun, and the type of the last one.
  std::uint64_t RecordsBegun() const { return records_; }
  std::uint32_t RecordType() const { return recordType_; }
  std::chrono::steady_clock::time_point Started() const { return started_; }

  // State stack.
  void SaveDC();
  void RestoreDC(std::int32_t relative);

  // Mapping.
  void SetMapMode(int mode);
  void SetWindowOrg(QPointF p) { state_.windowOrg = p; }
  void SetWindowExt(QPointF e);
  void SetViewportOrg(QPointF p) { state_.viewportOrg = p; }
  void SetViewportExt(QPointF e);
  void ScaleWindowExt(double xn, double xd, double yn, double yd);
  void ScaleViewportExt(double xn, double xd, double yn, double yd);
  void SetWorldTransform(const QTransform& t);
  void ModifyWorldTransform(const QTransform& t, std::uint32_t mode);

  // Clipping.
  void IntersectClipRect(const QRectF& logical);
  void ExcludeClipRect(const QRectF& logical);
  void OffsetClip(QPointF logical);
  void SelectClipRegion(const Region* region, int mode);  // nullptr: no clip for RGN_COPY
  void SelectClipPath(int mode);

  // Paths.
  void BeginPath();
  void EndPath() { inPath_ = false; }
  void AbortPath();
  void CloseFigure();
  void FillPath();
  void StrokePath();
  void StrokeAndFillPath();
  void WidenPath();

  // Drawing, in logical units.
  void MoveTo(QPointF p);
  void LineTo(QPointF p);
  void Polyline(const std::vector<QPointF>& pts);
  void PolylineTo(const std::vector<QPointF>& pts);
  void PolyBezier(const std::vector<QPointF>& pts);
  void PolyBezierTo(const std::vector<QPointF>& pts);
  void PolyDraw(const std::vector<QPointF>& pts, std::span<const std::uint8_t> types);
  void Polygon(const std::vector<QPointF>& pts);
  void PolyPolygon(const std::vector<std::vector<QPointF>>& polys);
  void PolyPolyline(const std::vector<std::vector<QPointF>>& polys);
  void Rectangle(const QRectF& r);
  void RoundRect(const QRectF& r, QSizeF corner);
  void Ellipse(const QRectF& r);
  enum class ArcKind { Arc, ArcTo, Chord, Pie };
  void Arc(const QRectF& r, QPointF start, QPointF end, ArcKind kind);
  void AngleArc(QPointF center, double radius, double startDeg, double sweepDeg);
  void SetPixel(QPointF p, const QColor& c);
  void FillRegion(const Region& region, const Brush& brush);
  void FrameRegion(const Region& region, const Brush& brush, QSizeF stroke);
  void InvertRegion(const Region& region);
  void FillRectWithColor(const QRectF& logical, const QColor& color);

  // Text: a string at a reference point, with optional advances (logical units).
  struct TextRun {
    QPointF reference;
    QString text;
    std::vector<double> dx, dy;  // per character; empty when the font's own advances apply
    std::uint32_t options = 0;
    std::optional<QRectF> rect;  // ETO_OPAQUE / ETO_CLIPPED rectangle
  };
  void TextOut(const TextRun& run);
  // Decodes 8-bit text in the code page of the selected font's character set.
  QString DecodeAnsi(std::span<const std::uint8_t> bytes) const;

  // Raster: draws an image (source rect in image pixels) into a logical rectangle with a raster op.
  void DrawImage(const QRectF& dest, const QImage& image, const QRectF& source, std::uint32_t rop);
  // A raster operation without source (pattern and destination only).
  void PatBlt(const QRectF& dest, std::uint32_t rop);
  void AlphaBlend(const QRectF& dest, const QImage& image, const QRectF& source, std::uint32_t blend);
  void GradientFillRect(const QRectF& r, const QColor& c1, const QColor& c2, bool vertical);
  void GradientFillTriangle(const QPointF p[3], const QColor c[3]);

 private:
  void Apply(const QPainterPath& logical, bool fill, bool stroke);
  // Lines and curves: into the path bracket, or stroked.
  void StrokeOpen(const QPainterPath& logical, bool continues);
  void DrawDevicePath(const QPainterPath& device, bool fill, bool stroke, Qt::FillRule rule);
  QPen DevicePen() const;
  QBrush DeviceBrush(const Brush& b) const;
  // Charges the painting of what lies within deviceBounds (surface pixels) and sets the clip up for it.
  // touched: the pixels the painting touches when fewer than the bounds hold (a thin line across).
  void UseClip(const QRectF& deviceBounds, std::optional<double> touched = std::nullopt);
  void Charge(double units);
  bool SafeToDraw(const QRectF& deviceBounds) const;
  void ApplyRop2();
  void CombineClip(const QPainterPath& path, int mode);
  QPainterPath ArcPath(const QRectF& r, QPointF start, QPointF end, ArcKind kind, QPointF* startPt,
                       QPointF* endPt) const;
  QFont MakeFont(double* emPixels, double* angleDeg, double* advanceScale = nullptr) const;
  QPainterPath PathInFillRule(QPainterPath p) const;
  void PaintTextRun(const TextRun& run);
  void PaintOrOutline(const TextRun& run);
  void DrawTransformedImage(const QTransform& full, const QImage& image, const QRectF& source);
  void SetCompositionForRop(std::uint32_t rop, bool* skip, bool* usePattern);

  QImage image_;  // over the surface's pixels
  QPainter painter_;
  QRectF surfaceRect_;
  QTransform deviceToOutput_;
  double pixelsPerMmX_ = 96 / 25.4, pixelsPerMmY_ = 96 / 25.4;
  bool windowMapsToOutput_ = false;
  QRectF dest_;
  DcState state_;
  // The oldest state goes when the stack is full: a deque drops it at no cost.
  std::deque<DcState> saved_;
  std::vector<Object> objects_;
  bool inPath_ = false;
  QPainterPath path_;  // surface pixels; the path bracket's figures
  bool pathHasFigure_ = false;
  // Bitmaps decoded while playing one metafile may hold at most this many pixels together (1 GiB of
  // 32-bit pixels), so that a small hostile file cannot make the player allocate without bound.
  std::uint64_t pixelBudget_ = std::uint64_t{1} << 28;
  PlayLimits limits_;
  std::uint64_t work_ = 0;
  std::uint64_t records_ = 0;
  std::uint32_t recordType_ = 0;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace metafile
