// The drawing device of the metafile player: mapping modes, world transforms, objects, the state stack,
// clipping, path brackets and the drawing operations, all painted through QPainter (text: in
// metafile_player_text.cpp).
#include "platform/metafile/metafile_player_device.h"

#include <QGuiApplication>
#include <QPainterPathStroker>
#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/base/limits.h"
#include "platform/graphics/raster_ops.h"
#include "platform/metafile/metafile_player_text.h"

namespace metafile {

// The reference holds red in its lowest byte, then green, then blue: 0x000000FF is pure red.
QColor ColorFromRef(std::uint32_t ref) {
  return QColor(static_cast<int>(ref & 0xFF), static_cast<int>((ref >> 8) & 0xFF),
                static_cast<int>((ref >> 16) & 0xFF));
}

// Bits 8 to 11 choose the cap and bits 12 to 15 the join; unlisted values fall back to round. A
// style of 0x2200 gives flat caps with mitred joins.
void SetPenEnds(Pen& pen, std::uint32_t style) {
  switch (style & 0x0F00) {
    case 0x0100: pen.cap = Qt::SquareCap; break;
    case 0x0200: pen.cap = Qt::FlatCap; break;
    default: pen.cap = Qt::RoundCap; break;
  }
  switch (style & 0xF000) {
    case 0x1000: pen.join = Qt::BevelJoin; break;
    case 0x2000: pen.join = Qt::MiterJoin; break;
    default: pen.join = Qt::RoundJoin; break;
  }
}

namespace {

// How deep the saved states may stack.
constexpr std::size_t kMaxSavedStates = 4096;

// The painting library needs its application object for fonts; a program that plays metafiles without
// one (tests, tools, fuzz targets) gets an off-screen one, made once.
void EnsureGuiApplication() {
  // An application object created by the host program is used as it is.
  if (QCoreApplication::instance() != nullptr) return;
  // QGuiApplication keeps references to argc and argv, so they must live as long as it does; hence
  // the statics.
  static int argc = 1;
  static char name[] = "pelvado";
  static char* argv[] = {name, nullptr};
  // Has to happen before the application is constructed, which is when the platform plugin is
  // chosen. A value already set in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(argc, argv);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Construction

Device::Device(const Surface& surface, const TRect& dest, const PlayLimits& limits)
    : image_(surface.bits, surface.width, surface.height, surface.stride, QImage::Format_RGB32),
      limits_(limits),
      started_(std::chrono::steady_clock::now()) {
  // image_ wraps the caller's buffer without copying it: painting writes straight into that
  // memory, which must outlive this device.
  EnsureGuiApplication();
  // 96 / 0.0254 is about 3780 dots per metre.
  image_.setDotsPerMeterX(3780);  // 96 dots per inch
  image_.setDotsPerMeterY(3780);
  painter_.begin(&image_);
  painter_.setRenderHint(QPainter::Antialiasing, true);
  painter_.setRenderHint(QPainter::TextAntialiasing, true);
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
  dest_ = QRectF(dest.left, dest.top, dest.Width(), dest.Height());
  // What is drawn stays inside the destination rectangle.
  surfaceRect_ = dest_.intersected(QRectF(0, 0, surface.width, surface.height));
  // Set while the painter has no transform, so the rectangle is taken in surface pixels. UseClip
  // sets it again before painting.
  painter_.setClipRect(surfaceRect_);
}

// Painting has to end while image_ still exists; members are destroyed after this body.
Device::~Device() { painter_.end(); }

// ---------------------------------------------------------------------------------------------------
// Mapping

QTransform Device::PageTransform() const {
  // Builds the step from page units to device pixels, a scale and a shift per axis that carry the
  // window origin onto the viewport origin.
  const DcState& s = state_;
  double sx = 1, sy = 1;
  // The window is stretched directly over the destination, without a viewport. With a width of 200
  // from x = 10, a window extent of 1000 and origin 100, sx is 0.2 and the shift -10: logical 100
  // lands on 10 and 1100 on 210.
  if (windowMapsToOutput_) {
    sx = dest_.width() / s.windowExt.x();
    sy = dest_.height() / s.windowExt.y();
    return QTransform(sx, 0, 0, sy, dest_.left() - s.windowOrg.x() * sx, dest_.top() - s.windowOrg.y() * sy);
  }
  // The metric, English and twips modes have y growing upwards, hence the negative sy. They ignore
  // the extents and depend on the reference device's pixels per millimetre.
  switch (s.mapMode) {
    case MM_LOMETRIC: sx = 0.1 * pixelsPerMmX_, sy = -0.1 * pixelsPerMmY_; break;
    case MM_HIMETRIC: sx = 0.01 * pixelsPerMmX_, sy = -0.01 * pixelsPerMmY_; break;
    case MM_LOENGLISH: sx = 0.254 * pixelsPerMmX_, sy = -0.254 * pixelsPerMmY_; break;
    case MM_HIENGLISH: sx = 0.0254 * pixelsPerMmX_, sy = -0.0254 * pixelsPerMmY_; break;
    // A twip is 1/1440 inch, so 1440 units span 25.4 mm.
    case MM_TWIPS: sx = 25.4 / 1440 * pixelsPerMmX_, sy = -25.4 / 1440 * pixelsPerMmY_; break;
    case MM_ISOTROPIC:
    case MM_ANISOTROPIC:
      // The divisions rely on SetWindowExt refusing zero extents.
      sx = s.viewportExt.x() / s.windowExt.x();
      sy = s.viewportExt.y() / s.windowExt.y();
      // Both axes take the smaller magnitude but keep their own direction: scales of 2 and -0.5
      // become 0.5 and -0.5.
      if (s.mapMode == MM_ISOTROPIC) {
        const double m = std::min(std::fabs(sx), std::fabs(sy));
        sx = std::copysign(m, sx);
        sy = std::copysign(m, sy);
      }
      break;
    // MM_TEXT stays at one unit per pixel; just the origins apply.
    default: break;
  }
  return QTransform(sx, 0, 0, sy, s.viewportOrg.x() - s.windowOrg.x() * sx,
                    s.viewportOrg.y() - s.windowOrg.y() * sy);
}

// Qt applies the factors from left to right: world transform first, then the page mapping, then
// the step from device to surface pixels. Swapping them would give a different mapping.
QTransform Device::LogicalToSurface() const { return state_.world * PageTransform() * deviceToOutput_; }

void Device::SetMapMode(int mode) {
  // An unknown mode leaves the current one in force.
  if (mode < MM_TEXT || mode > MM_ANISOTROPIC) return;
  state_.mapMode = mode;
}

namespace {
// Extents are 32-bit values in the files; scaling them repeatedly must not run into infinities.
bool UsableExtent(QPointF e) {
  // Zero would break the divisions in PageTransform. NaN fails these comparisons as well and is
  // refused.
  return e.x() != 0 && e.y() != 0 && std::fabs(e.x()) < 1e12 && std::fabs(e.y()) < 1e12 &&
         std::fabs(e.x()) > 1e-12 && std::fabs(e.y()) > 1e-12;
}
}  // namespace

void Device::SetWindowExt(QPointF e) {
  if (UsableExtent(e)) state_.windowExt = e;
}

void Device::SetViewportExt(QPointF e) {
  if (UsableExtent(e)) state_.viewportExt = e;
}

void Device::ScaleWindowExt(double xn, double xd, double yn, double yd) {
  // A zero denominator cannot be divided by, and a zero numerator would collapse the axis; either
  // one drops the whole request, both axes included.
  if (xd == 0 || yd == 0 || xn == 0 || yn == 0) return;
  // Passing through the setter repeats the range test, so a product out of range leaves the old
  // extent.
  SetWindowExt(QPointF(state_.windowExt.x() * xn / xd, state_.windowExt.y() * yn / yd));
}

void Device::ScaleViewportExt(double xn, double xd, double yn, double yd) {
  if (xd == 0 || yd == 0 || xn == 0 || yn == 0) return;
  SetViewportExt(QPointF(state_.viewportExt.x() * xn / xd, state_.viewportExt.y() * yn / yd));
}

void Device::SetWorldTransform(const QTransform& t) {
  // A transform with a zero determinant would flatten everything to a line or point. It is ignored
  // and the previous one stays.
  if (!Finite(t) || Determinant(t) == 0) return;
  state_.world = t;
}

// With Qt's left-to-right order, mode 2 applies t before the existing transform and mode 3 after
// it. Products are validated by SetWorldTransform, so a bad one changes nothing.
void Device::ModifyWorldTransform(const QTransform& t, std::uint32_t mode) {
  switch (mode) {
    case 1: state_.world = QTransform(); break;          // identity
    case 2: SetWorldTransform(t * state_.world); break;  // left multiply
    case 3: SetWorldTransform(state_.world * t); break;  // right multiply
    case 4: SetWorldTransform(t); break;                 // set
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------------
// Objects

void Device::ResizeObjectTable(std::size_t count) { objects_.assign(count, Object{}); }

// Slot 0 is refused and the table does not grow: with a count of 5, indices 1 to 4 are usable.
void Device::StoreObject(std::size_t index, Object object) {
  if (index == 0 || index >= objects_.size()) throw BadRecord{};
  objects_[index] = std::move(object);
}

// Takes the lowest empty slot, 0 included, so a deleted object's number is the next to be reused
// if it is the lowest. A full table raises BadRecord.
void Device::StoreObjectInFreeSlot(Object object) {
  for (auto& slot : objects_) {
    if (std::holds_alternative<std::monostate>(slot)) {
      slot = std::move(object);
      return;
    }
  }
  throw BadRecord{};
}

// Null stands for both an index outside the table and an empty slot. The pointer leads into
// objects_ and is invalid once the table is reassigned.
const Object* Device::GetObject(std::uint32_t index) const {
  if (index >= objects_.size() || std::holds_alternative<std::monostate>(objects_[index])) return nullptr;
  return &objects_[index];
}

// Stock objects are built on the spot and written into the current state; the object table is not
// involved. Unlisted numbers change nothing.
void Device::SelectStockObject(std::uint32_t stock) {
  auto solid = [](QColor c) {
    Brush b;
    b.color = c;
    return b;
  };
  switch (stock) {
    case 0: state_.brush = solid(Qt::white); break;
    case 1: state_.brush = solid(QColor(192, 192, 192)); break;
    case 2: state_.brush = solid(QColor(128, 128, 128)); break;
    case 3: state_.brush = solid(QColor(64, 64, 64)); break;
    case 4: state_.brush = solid(Qt::black); break;
    // A brush of this style makes the fill steps skip painting.
    case 5: state_.brush = Brush{BS_NULL}; break;
    case 6:
      state_.pen = Pen{};
      state_.pen.color = Qt::white;
      break;
    case 7: state_.pen = Pen{}; break;
    case 8:
      state_.pen = Pen{};
      state_.pen.style = PS_NULL;
      break;
    case 10:
    case 11:
    case 16:
      state_.font = Font{};
      state_.font.face = "Courier New";
      break;
    case 12:
    case 13:
    case 14:
    case 17:
      state_.font = Font{};
      state_.font.face = "Arial";
      break;
    case 15: state_.palette = Palette{}; break;
    case 18: state_.brush = solid(Qt::white); break;  // DC brush, white by default
    case 19: state_.pen = Pen{}; break;               // DC pen, black by default
    default: break;
  }
}

void Device::SelectObject(std::uint32_t index) {
  // The high bit marks a stock object: 0x80000005 selects stock number 5, the empty brush.
  if (index & 0x80000000u) {
    SelectStockObject(index & 0x7FFFFFFFu);
    return;
  }
  const Object* o = GetObject(index);
  if (o == nullptr) throw BadRecord{};
  // The object is copied into the state, so deleting or replacing its slot later does not affect
  // what is selected. A region is different: selecting it replaces the clip.
  if (auto* p = std::get_if<Pen>(o))
    state_.pen = *p;
  else if (auto* b = std::get_if<Brush>(o))
    state_.brush = *b;
  else if (auto* f = std::get_if<Font>(o))
    state_.font = *f;
  else if (auto* pal = std::get_if<Palette>(o))
    state_.palette = *pal;
  else if (auto* r = std::get_if<Region>(o))
    SelectClipRegion(r, RGN_COPY);
}

void Device::DeleteObject(std::uint32_t index) {
  // Deleting an empty slot is harmless; an index beyond the table raises BadRecord. The slot is
  // then free for StoreObjectInFreeSlot.
  if (index >= objects_.size()) throw BadRecord{};
  objects_[index] = Object{};
}

// ---------------------------------------------------------------------------------------------------
// State stack

void Device::SaveDC() {
  // Dropping the oldest state bounds the memory that a long run of saves can take.
  if (saved_.size() >= kMaxSavedStates) saved_.pop_front();
  saved_.push_back(state_);
}

void Device::RestoreDC(std::int32_t relative) {
  // Negative values count back from the last save; positive ones name an absolute save level.
  std::int64_t target;
  // With three saved states, -1 picks index 2 and 1 picks index 0. A value of 0 gives -1, which
  // the range test below ignores.
  if (relative < 0) {
    target = static_cast<std::int64_t>(saved_.size()) + relative;
  } else {
    target = static_cast<std::int64_t>(relative) - 1;
  }
  if (target < 0 || target >= static_cast<std::int64_t>(saved_.size())) return;
  // Copied before the stack is cut, because the cut removes this entry along with the later ones.
  state_ = saved_[static_cast<std::size_t>(target)];
  saved_.resize(static_cast<std::size_t>(target));
}

// ---------------------------------------------------------------------------------------------------
// Clipping (kept in surface pixels)

void Device::CombineClip(const QPainterPath& p, int mode) {
  // Takes a path already in surface pixels and merges it into the clip of the current state, so
  // SaveDC and RestoreDC carry the clip along.
  QPainterPath area = p;
  area.setFillRule(Qt::WindingFill);
  if (!SafeToDraw(area.boundingRect())) {
    // A region far out of reach: only its relation to the destination matters.
    area = RectPath(area.boundingRect().intersected(
        QRectF(-kCoordinateLimit, -kCoordinateLimit, 2 * kCoordinateLimit, 2 * kCoordinateLimit)));
  }
  // Stands in for "no clip yet". The extra pixel on each side keeps its border off the visible
  // edge.
  const QPainterPath whole = RectPath(surfaceRect_.adjusted(-1, -1, 1, 1));
  const QPainterPath base = state_.hasClip ? state_.clip : whole;
  switch (mode) {
    case RGN_AND: state_.clip = base.intersected(area); break;
    case RGN_OR:
      // Without a clip everything is already visible, and a union cannot add to that; hasClip
      // stays false.
      if (!state_.hasClip) return;
      state_.clip = base.united(area);
      break;
    // Exclusive or, put together from the two one-sided differences.
    case RGN_XOR: state_.clip = base.subtracted(area).united(area.subtracted(base)); break;
    case RGN_DIFF: state_.clip = base.subtracted(area); break;
    case RGN_COPY: state_.clip = area; break;
    // Leaves before hasClip is set, so an unknown mode cannot switch clipping on.
    default: return;
  }
  state_.hasClip = true;
}

void Device::IntersectClipRect(const QRectF& logical) {
  // Mapped now, with the transform in force at this moment; later mapping changes do not move the
  // clip.
  CombineClip(LogicalToSurface().map(RectPath(logical)), RGN_AND);
}

void Device::ExcludeClipRect(const QRectF& logical) {
  CombineClip(LogicalToSurface().map(RectPath(logical)), RGN_DIFF);
}

void Device::OffsetClip(QPointF logical) {
  if (!state_.hasClip) return;
  const QTransform t = LogicalToSurface();
  // The argument is a distance, not a position. Subtracting the mapped origin removes the
  // translation: at a scale of 2, an offset of 3 moves the clip by 6.
  const QPointF d = t.map(logical) - t.map(QPointF(0, 0));
  if (!std::isfinite(d.x()) || !std::isfinite(d.y())) return;
  state_.clip.translate(d);
}

void Device::SelectClipRegion(const Region* region, int mode) {
  // No region combined with RGN_COPY removes the clip; with other modes the call has no effect.
  if (region == nullptr) {
    if (mode == RGN_COPY) state_.hasClip = false, state_.clip = QPainterPath();
    return;
  }
  // The region's flag says which coordinates its path is in: device pixels need just the last
  // step, logical units the full mapping.
  const QPainterPath p =
      region->device ? deviceToOutput_.map(region->path) : LogicalToSurface().map(region->path);
  CombineClip(p, mode);
}

void Device::SelectClipPath(int mode) {
  // The bracket must have been ended first, as for filling and stroking.
  if (inPath_) return;
  QPainterPath p = path_;
  // simplified() evaluates the fill rule, so the rule has to be set before that call.
  p.setFillRule(state_.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
  // Boolean operations want a simple area; take the fill rule into account once.
  p = p.simplified();
  CombineClip(p, mode);
  // Selecting the path uses it up.
  AbortPath();
}

// ---------------------------------------------------------------------------------------------------
// Work budget

void Device::BeginRecord(std::uint32_t type) {
  // Counted before charging, so that an error names the record that broke the limit and not the
  // one before it.
  ++records_;
  recordType_ = type;
  Charge(static_cast<double>(kMetafileRecordWork));
  // Checked per record, so that a long run of records that draw nothing still meets the deadline.
  if (limits_.deadline && std::chrono::steady_clock::now() > *limits_.deadline) throw OverBudget{true};
}

// Takes units from the budget or throws. With a limit of 100 and 90 spent, 10 more pass and 11
// throw. Fractions are cut off, so 12.7 adds 12.
void Device::Charge(double units) {
  // The minimum keeps the unsigned subtraction from wrapping around.
  const double left = static_cast<double>(limits_.work - std::min(work_, limits_.work));
  // Written as a negation so that NaN is treated as over budget.
  if (!(units <= left)) {
    work_ = limits_.work;
    throw OverBudget{false};
  }
  work_ += static_cast<std::uint64_t>(units);
}

// The step before painting: it pays for the pixels, checks the deadline and brings the painter to
// a known transform and clip. Call it before changing the painter's transform, which it resets.
// Bounds of 10 by 10 well inside the surface cost 12 by 12, or 144 units, unless touched is
// smaller.
void Device::UseClip(const QRectF& deviceBounds, std::optional<double> touched) {
  // The pixels within reach: the bounds (widened by the antialiased edge) on the surface.
  const QRectF reach = deviceBounds.normalized().adjusted(-1, -1, 1, 1).intersected(surfaceRect_);
  // Bounds that miss the surface cost no pixels, though the clip is still charged.
  double pixels = reach.isValid() ? reach.width() * reach.height() : 0;
  if (touched) pixels = std::min(pixels, std::max(*touched, 0.0));
  // A clip path is rasterized for every painting: its size counts as well.
  const double clipCost = state_.hasClip ? static_cast<double>(state_.clip.elementCount()) : 0;
  Charge(pixels + clipCost);
  if (limits_.deadline && std::chrono::steady_clock::now() > *limits_.deadline) throw OverBudget{true};
  // Qt reads clip coordinates through the current transform; the clip is in surface pixels, so the
  // transform has to go first.
  painter_.resetTransform();
  if (state_.hasClip) {
    // The rectangle replaces whatever clip was set before; the path then narrows it. In the other
    // order the rectangle would discard the path.
    painter_.setClipRect(surfaceRect_);
    painter_.setClipPath(state_.clip, Qt::IntersectClip);
  } else {
    painter_.setClipRect(surfaceRect_);
  }
}

// Rejects NaN, infinities and coordinates at or beyond kCoordinateLimit. Drawing operations give
// up silently when it returns false.
bool Device::SafeToDraw(const QRectF& r) const {
  return std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.right()) &&
         std::isfinite(r.bottom()) && std::fabs(r.left()) < kCoordinateLimit &&
         std::fabs(r.right()) < kCoordinateLimit && std::fabs(r.top()) < kCoordinateLimit &&
         std::fabs(r.bottom()) < kCoordinateLimit;
}

// ---------------------------------------------------------------------------------------------------
// Pens and brushes in surface pixels

QPen Device::DevicePen() const {
  const Pen& p = state_.pen;
  if (p.style == PS_NULL) return Qt::NoPen;
  const QTransform t = LogicalToSurface();
  // The square root of the area scale is one average factor for both axes: scales of 2 and 8 give
  // 4.
  const double scale = std::sqrt(std::fabs(Determinant(t)));
  double width = 1;
  // Cosmetic pens and pens of width 0 stay one pixel wide at any scale; others are scaled but do
  // not fall below a pixel.
  if (!p.cosmetic && p.width > 0) width = std::max(1.0, p.width * scale);
  // A width that cannot be painted sensibly falls back to a hairline.
  if (!std::isfinite(width) || width > kCoordinateLimit) width = 1;
  QPen pen(p.color, width);
  const bool thin = width <= 1.5;
  pen.setCapStyle(thin && p.cosmetic ? Qt::FlatCap : p.cap);
  pen.setJoinStyle(thin && p.cosmetic ? Qt::MiterJoin : p.join);
  pen.setMiterLimit(std::clamp(state_.miterLimit, 1.0, 100.0));
  // Qt measures dashes in pen widths, so thin pens need larger numbers to look alike: 18 and 6 are
  // pixels at width 1, while 3 and 1 at width 5 give 15 and 5.
  switch (p.style) {
    case PS_DASH: pen.setDashPattern(thin ? QList<qreal>{18, 6} : QList<qreal>{3, 1}); break;
    case PS_DOT: pen.setDashPattern(thin ? QList<qreal>{3, 3} : QList<qreal>{1, 1}); break;
    case PS_DASHDOT: pen.setDashPattern(thin ? QList<qreal>{9, 6, 3, 6} : QList<qreal>{3, 1, 1, 1}); break;
    case PS_DASHDOTDOT:
      pen.setDashPattern(thin ? QList<qreal>{9, 3, 3, 3, 3, 3} : QList<qreal>{3, 1, 1, 1, 1, 1});
      break;
    case PS_ALTERNATE: pen.setDashPattern(QList<qreal>{1, 1}); break;
    case PS_USERSTYLE: {
      QList<qreal> d;
      for (double v : p.dashes) {
        // Converts a logical length to pen widths: 20 units at scale 0.5 with a 5-pixel pen give
        // 2. A cosmetic pen is one pixel wide, so its value serves unchanged.
        const double len = p.cosmetic ? v : v * scale / width;
        d.push_back(std::clamp(len, 0.1, 1e4));
        // At most 32 entries are used, which bounds the work for a long style list.
        if (d.size() >= 32) break;
      }
      // Qt expects pairs of dash and gap; an odd list repeats its last entry.
      if (d.size() % 2 == 1) d.push_back(d.back());
      // With no entries the pen stays solid.
      if (!d.isEmpty()) pen.setDashPattern(d);
      break;
    }
    default: break;
  }
  return pen;
}

QBrush Device::DeviceBrush(const Brush& b) const {
  switch (b.style) {
    case BS_NULL: return Qt::NoBrush;
    case BS_HATCHED: {
      QImage tile(8, 8, QImage::Format_ARGB32_Premultiplied);
      // The gaps between hatch lines show the background colour in opaque mode and the existing
      // pixels otherwise, which is why the tile needs an alpha channel.
      tile.fill(state_.bkMode == OPAQUE ? state_.bkColor : QColor(Qt::transparent));
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          bool on = false;
          switch (b.hatch) {
            case 0: on = y == 7; break;                 // horizontal
            case 1: on = x == 7; break;                 // vertical
            case 2: on = x == y; break;                 // forward diagonal, top-left to bottom-right
            case 3: on = x + y == 7; break;             // backward diagonal
            case 4: on = x == 7 || y == 7; break;       // cross
            default: on = x == y || x + y == 7; break;  // diagonal cross
          }
          if (on) tile.setPixelColor(x, y, b.color);
        }
      }
      QBrush brush(tile);
      // The tile is shifted to the mapped brush origin but not scaled: hatch lines keep their
      // spacing of 8 surface pixels at any zoom.
      const QPointF org = deviceToOutput_.map(state_.brushOrigin);
      brush.setTransform(QTransform::fromTranslate(org.x(), org.y()));
      return brush;
    }
    case BS_PATTERN:
    case BS_DIBPATTERN:
    case BS_DIBPATTERNPT: {
      // A pattern without an image degrades to the brush's plain colour.
      if (b.pattern.isNull()) return QBrush(b.color);
      QImage tile = b.pattern;
      // Index 0 takes the text colour and index 1 the background colour. They are filled in on a
      // copy at painting time, so later colour changes in the state are honoured.
      if (b.monochrome && tile.format() == QImage::Format_Indexed8 && tile.colorCount() >= 2) {
        tile.setColor(0, state_.textColor.rgb());
        tile.setColor(1, state_.bkColor.rgb());
      }
      QBrush brush(tile);
      const QPointF org = deviceToOutput_.map(state_.brushOrigin);
      brush.setTransform(QTransform::fromTranslate(org.x(), org.y()));
      return brush;
    }
    default: return QBrush(b.color);
  }
}

void Device::ApplyRop2() {
  // Reset first, so that codes not listed below paint as a plain copy. DrawDevicePath deals with
  // codes 1, 11 and 16 itself.
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
  switch (state_.rop2) {
    case 6: painter_.setCompositionMode(QPainter::RasterOp_NotDestination); break;        // R2_NOT
    case 7: painter_.setCompositionMode(QPainter::RasterOp_SourceXorDestination); break;  // R2_XORPEN
    case 9: painter_.setCompositionMode(QPainter::RasterOp_SourceAndDestination); break;  // R2_MASKPEN
    case 15: painter_.setCompositionMode(QPainter::RasterOp_SourceOrDestination); break;  // R2_MERGEPEN
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------------
// Paths

void Device::BeginPath() {
  // Starting a bracket drops whatever path was left. While inPath_ is set, Apply and StrokeOpen
  // collect figures in path_ instead of painting them.
  path_ = QPainterPath();
  inPath_ = true;
  pathHasFigure_ = false;
}

void Device::AbortPath() {
  // Also used to clear the path after it has been filled, stroked or selected as a clip.
  path_ = QPainterPath();
  inPath_ = false;
  pathHasFigure_ = false;
}

void Device::CloseFigure() {
  if (inPath_ && !path_.isEmpty()) {
    path_.closeSubpath();
    // The closed figure must not be extended; a following line begins a new one.
    pathHasFigure_ = false;
  }
}

void Device::FillPath() {
  // Works on a finished bracket. The path was mapped to surface pixels when it was collected, so
  // it goes to DrawDevicePath directly; Apply would map it twice.
  if (inPath_) return;
  DrawDevicePath(path_, true, false, state_.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
  AbortPath();
}

void Device::StrokePath() {
  if (inPath_) return;
  DrawDevicePath(path_, false, true, Qt::OddEvenFill);
  AbortPath();
}

void Device::StrokeAndFillPath() {
  if (inPath_) return;
  DrawDevicePath(path_, true, true, state_.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
  AbortPath();
}

void Device::WidenPath() {
  if (inPath_ || path_.isEmpty()) return;
  QPainterPathStroker stroker(DevicePen());
  // Replaces the path by the outline of its stroke and keeps it, so that it can next be filled or
  // selected as a clip.
  path_ = stroker.createStroke(path_);
}

// ---------------------------------------------------------------------------------------------------
// Drawing

void Device::DrawDevicePath(const QPainterPath& device, bool fill, bool stroke, Qt::FillRule rule) {
  // The control point rectangle encloses the curves as well and is cheaper than exact bounds.
  if (device.isEmpty() || !SafeToDraw(device.controlPointRect())) return;
  if (state_.rop2 == 11) return;  // R2_NOP
  // The pixels within reach; a line alone touches no more than its length times its width.
  QRectF bounds = device.controlPointRect();
  std::optional<double> touched;
  if (stroke && state_.pen.style != PS_NULL) {
    // Half the pen's width would do for a straight edge; the full width plus 2 leaves room for
    // caps, joins and smoothing.
    const double reach = std::min(DevicePen().widthF(), kCoordinateLimit) + 2;
    bounds.adjust(-reach, -reach, reach, reach);
    // Otherwise a line would be charged for its whole box. A one-pixel diagonal across 1000 by
    // 1000 is about 1414 long, so it is charged some 4200 units instead of a million.
    if (!fill || state_.brush.style == BS_NULL) touched = device.length() * reach;
  }
  // Points cost work even when they fall outside the surface, where UseClip counts no pixels.
  Charge(static_cast<double>(device.elementCount()));
  UseClip(bounds, touched);
  // Comes after UseClip, which may throw: an exception then leaves the painter in its normal mode.
  ApplyRop2();
  QPainterPath p = device;
  p.setFillRule(rule);
  // Codes 1 and 16 paint black and white whatever the brush or pen colour is.
  const bool blackOrWhite = state_.rop2 == 1 || state_.rop2 == 16;
  if (fill && state_.brush.style != BS_NULL) {
    if (blackOrWhite)
      painter_.fillPath(p, state_.rop2 == 1 ? Qt::black : Qt::white);
    else
      painter_.fillPath(p, DeviceBrush(state_.brush));
  }
  // Stroked after filling, so that the outline lies on top of the interior.
  if (stroke && state_.pen.style != PS_NULL) {
    QPen pen = DevicePen();
    if (blackOrWhite) pen.setColor(state_.rop2 == 1 ? Qt::black : Qt::white);
    // A one-pixel line through a coordinate lights that pixel: move it onto the pixel centres.
    if (pen.widthF() <= 1.5)
      painter_.strokePath(p.translated(0.5, 0.5), pen);
    else
      painter_.strokePath(p, pen);
  }
  // Operations such as SetPixel and FillRegion do not set a mode and count on this one.
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// The common end of the figure methods. Inside a bracket the fill and stroke flags are dropped,
// because the later call that uses the path decides between them.
void Device::Apply(const QPainterPath& logical, bool fill, bool stroke) {
  const QPainterPath device = LogicalToSurface().map(logical);
  if (inPath_) {
    path_.addPath(device);
    // A figure added here is complete, so a following LineTo must not be joined to it.
    pathHasFigure_ = false;
    return;
  }
  DrawDevicePath(device, fill, stroke, state_.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
}

// Like Apply, but for open lines. The continues flag says that the path starts at the current
// position; joining it then extends the same figure, which gives proper joins and lets CloseFigure
// close the whole outline.
void Device::StrokeOpen(const QPainterPath& logical, bool continues) {
  const QPainterPath device = LogicalToSurface().map(logical);
  if (inPath_) {
    // In a path bracket a figure that goes on from the current position continues the open figure.
    if (continues && pathHasFigure_)
      path_.connectPath(device);
    else
      path_.addPath(device);
    pathHasFigure_ = true;
    return;
  }
  DrawDevicePath(device, false, true, Qt::OddEvenFill);
}

void Device::MoveTo(QPointF p) {
  // Kept in logical units and mapped when used, so a change of mapping between MoveTo and LineTo
  // affects the starting point too.
  state_.current = p;
  if (inPath_) pathHasFigure_ = false;
}

void Device::LineTo(QPointF p) { PolylineTo({p}); }

void Device::Polyline(const std::vector<QPointF>& pts) {
  if (pts.size() < 2) return;
  QPainterPath path(pts[0]);
  for (std::size_t i = 1; i < pts.size(); ++i) path.lineTo(pts[i]);
  StrokeOpen(path, false);
}

void Device::PolylineTo(const std::vector<QPointF>& pts) {
  if (pts.empty()) return;
  QPainterPath path(state_.current);
  for (const QPointF& p : pts) path.lineTo(p);
  // The path above already holds the old position as its start, so it can be replaced here.
  state_.current = pts.back();
  StrokeOpen(path, true);
}

void Device::PolyBezier(const std::vector<QPointF>& pts) {
  if (pts.size() < 4) return;
  QPainterPath path(pts[0]);
  // The first point is the start, then three points make a curve. Leftovers are ignored: 8 points
  // give two curves and one unused point.
  for (std::size_t i = 1; i + 2 < pts.size(); i += 3) path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
  StrokeOpen(path, false);
}

void Device::PolyBezierTo(const std::vector<QPointF>& pts) {
  if (pts.size() < 3) return;
  QPainterPath path(state_.current);
  std::size_t i = 0;
  for (; i + 2 < pts.size(); i += 3) path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
  // i stands just past the last complete triple: with 7 points it is 6, so the position becomes
  // point 5 and the stray seventh is ignored.
  state_.current = pts[i - 1];
  StrokeOpen(path, true);
}

void Device::PolyDraw(const std::vector<QPointF>& pts, std::span<const std::uint8_t> types) {
  constexpr std::uint8_t PT_CLOSEFIGURE = 1, PT_LINETO = 2, PT_BEZIERTO = 4, PT_MOVETO = 6;
  QPainterPath path(state_.current);
  for (std::size_t i = 0; i < pts.size() && i < types.size(); ++i) {
    // The lowest bit is a flag on top of the kind: type 3 is a line that also closes its figure.
    const std::uint8_t t = types[i] & ~PT_CLOSEFIGURE;
    if (t == PT_MOVETO) {
      path.moveTo(pts[i]);
    } else if (t == PT_LINETO) {
      path.lineTo(pts[i]);
    } else if (t == PT_BEZIERTO && i + 2 < pts.size()) {
      path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
      // Moves to the curve's third point, so the close flag and the new position below come from
      // that one.
      i += 2;
    } else {
      // Unknown types and curves lacking points are skipped without moving the current position.
      continue;
    }
    if (types[i] & PT_CLOSEFIGURE) path.closeSubpath();
    state_.current = pts[i];
  }
  StrokeOpen(path, false);
}

void Device::Polygon(const std::vector<QPointF>& pts) {
  // Two points are accepted and give a line drawn there and back.
  if (pts.size() < 2) return;
  QPainterPath path(pts[0]);
  for (std::size_t i = 1; i < pts.size(); ++i) path.lineTo(pts[i]);
  path.closeSubpath();
  Apply(path, true, true);
}

void Device::PolyPolygon(const std::vector<std::vector<QPointF>>& polys) {
  // The polygons share one path so that the fill rule works across them: under the alternate rule
  // an inner polygon becomes a hole, which separate painting would not give.
  QPainterPath path;
  for (const auto& pts : polys) {
    if (pts.size() < 2) continue;
    path.moveTo(pts[0]);
    for (std::size_t i = 1; i < pts.size(); ++i) path.lineTo(pts[i]);
    path.closeSubpath();
  }
  Apply(path, true, true);
}

void Device::PolyPolyline(const std::vector<std::vector<QPointF>>& polys) {
  QPainterPath path;
  for (const auto& pts : polys) {
    if (pts.size() < 2) continue;
    path.moveTo(pts[0]);
    for (std::size_t i = 1; i < pts.size(); ++i) path.lineTo(pts[i]);
  }
  // Passed as complete figures, so a later LineTo in a bracket does not extend the last polyline.
  Apply(path, false, true);
}

void Device::Rectangle(const QRectF& r) { Apply(RectPath(r), true, true); }

void Device::RoundRect(const QRectF& r, QSizeF corner) {
  QPainterPath path;
  const QRectF n = r.normalized();
  // The corner is given as the full width and height of its ellipse, hence the halves. They are
  // capped at half the side: a corner of 20 on a rectangle 10 wide gives a radius of 5.
  const double rx = std::min(std::fabs(corner.width()) / 2, n.width() / 2);
  const double ry = std::min(std::fabs(corner.height()) / 2, n.height() / 2);
  path.addRoundedRect(n, rx, ry);
  Apply(path, true, true);
}

void Device::Ellipse(const QRectF& r) {
  QPainterPath path;
  path.addEllipse(r.normalized());
  Apply(path, true, true);
}

QPainterPath Device::ArcPath(const QRectF& box, QPointF start, QPointF end, ArcKind kind, QPointF* startPt,
                             QPointF* endPt) const {
  // start and end need not lie on the ellipse; they give directions from its centre. The points
  // where those directions meet the curve are returned through startPt and endPt.
  const QRectF r = box.normalized();
  const QPointF c = r.center();
  const double rx = r.width() / 2, ry = r.height() / 2;
  auto angleOf = [&](QPointF p) {
    // Dividing by the radii turns the ellipse into a circle, so that the angle fits Qt's arc
    // functions. A radius of 0 is replaced by 1 to avoid dividing by zero.
    const double dx = (p.x() - c.x()) / (rx > 0 ? rx : 1), dy = (p.y() - c.y()) / (ry > 0 ? ry : 1);
    if (dx == 0 && dy == 0) return 0.0;
    return std::atan2(-dy, dx) * 180 / M_PI;  // counter-clockwise on the screen, as the painter counts
  };
  const double a0 = angleOf(start), a1 = angleOf(end);
  bool counterClockwise = state_.arcDirection != AD_CLOCKWISE;
  // A mapping that mirrors one axis reverses the apparent turn, so the choice is flipped to
  // compensate.
  if (Determinant(LogicalToSurface()) < 0)
    counterClockwise = !counterClockwise;  // the direction is the device's
  // Brought into the range above 0 up to 360. From 90 to 0 degrees counter-clockwise, -90 becomes
  // 270; clockwise it is 90, negated below. Equal directions give 360, a full ellipse.
  double sweep = counterClockwise ? a1 - a0 : a0 - a1;
  while (sweep <= 0) sweep += 360;
  while (sweep > 360) sweep -= 360;
  if (!counterClockwise) sweep = -sweep;
  QPainterPath path;
  path.arcMoveTo(r, a0);
  if (startPt) *startPt = path.currentPosition();
  path.arcTo(r, a0, sweep);
  if (endPt) *endPt = path.currentPosition();
  if (kind == ArcKind::Chord) path.closeSubpath();
  // A pie runs through the centre before closing; a chord closes straight across.
  if (kind == ArcKind::Pie) {
    path.lineTo(c);
    path.closeSubpath();
  }
  return path;
}

void Device::Arc(const QRectF& r, QPointF start, QPointF end, ArcKind kind) {
  QPointF s, e;
  QPainterPath path = ArcPath(r, start, end, kind, &s, &e);
  // The one kind that uses and moves the current position: a line leads to the arc's start and the
  // position ends at the arc's end.
  if (kind == ArcKind::ArcTo) {
    QPainterPath withLine(state_.current);
    withLine.lineTo(s);
    withLine.connectPath(path);
    state_.current = e;
    StrokeOpen(withLine, true);
    return;
  }
  if (kind == ArcKind::Arc) {
    StrokeOpen(path, false);
    return;
  }
  Apply(path, kind != ArcKind::Arc, true);
}

void Device::AngleArc(QPointF center, double radius, double startDeg, double sweepDeg) {
  if (!std::isfinite(startDeg) || !std::isfinite(sweepDeg) || !std::isfinite(radius)) return;
  // Ten turns either way are enough for any visible result and bound the length of the path.
  sweepDeg = std::clamp(sweepDeg, -3600.0, 3600.0);
  const QRectF r(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
  QPainterPath path(state_.current);
  // A helper path that is not drawn; it just yields the arc's starting point for the connecting
  // line.
  QPainterPath arc;
  arc.arcMoveTo(r, startDeg);
  path.lineTo(arc.currentPosition());
  path.arcTo(r, startDeg, sweepDeg);
  state_.current = path.currentPosition();
  StrokeOpen(path, true);
}

void Device::SetPixel(QPointF p, const QColor& c) {
  const QPointF d = LogicalToSurface().map(p);
  if (!SafeToDraw(QRectF(d, d))) return;
  UseClip(QRectF(d, QSizeF(1, 1)));
  // Fills the surface pixel that contains the mapped point, one pixel whatever the scale: (12.7,
  // 3.2) fills pixel (12, 3).
  painter_.fillRect(QRectF(std::floor(d.x()), std::floor(d.y()), 1, 1), c);
}

void Device::FillRegion(const Region& region, const Brush& brush) {
  const QPainterPath p =
      region.device ? deviceToOutput_.map(region.path) : LogicalToSurface().map(region.path);
  if (!SafeToDraw(p.controlPointRect())) return;
  // The region is painted with the brush passed in, not the selected one, and in the source-over
  // mode that other operations leave behind.
  UseClip(p.controlPointRect());
  painter_.fillPath(p, DeviceBrush(brush));
}

void Device::FrameRegion(const Region& region, const Brush& brush, QSizeF stroke) {
  const QPainterPath p =
      region.device ? deviceToOutput_.map(region.path) : LogicalToSurface().map(region.path);
  if (!SafeToDraw(p.controlPointRect())) return;
  const QTransform t = region.device ? deviceToOutput_ : LogicalToSurface();
  const double w = std::max(1.0, std::fabs(stroke.width() * std::sqrt(std::fabs(Determinant(t)))));
  UseClip(p.controlPointRect());
  QPainterPathStroker stroker;
  // A stroke straddles the outline, so half of it lies outside. Doubling the width and
  // intersecting with the region leaves the wanted frame inside: for w = 3, a stroke of 6 leaves
  // 3.
  stroker.setWidth(std::min(w * 2, 1000.0));
  // Simplifying first merges overlapping parts, whose inner edges would otherwise be framed too.
  const QPainterPath frame = stroker.createStroke(p.simplified()).intersected(p);
  painter_.fillPath(frame, DeviceBrush(brush));
}

void Device::InvertRegion(const Region& region) {
  const QPainterPath p =
      region.device ? deviceToOutput_.map(region.path) : LogicalToSurface().map(region.path);
  if (!SafeToDraw(p.controlPointRect())) return;
  UseClip(p.controlPointRect());
  // This mode inverts what is there and ignores the source, so the black below has no influence.
  painter_.setCompositionMode(QPainter::RasterOp_NotDestination);
  painter_.fillPath(p, Qt::black);
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Device::FillRectWithColor(const QRectF& logical, const QColor& color) {
  const QPainterPath p = LogicalToSurface().map(RectPath(logical));
  // Takes neither the selected brush nor the pen, just the given colour.
  if (!SafeToDraw(p.controlPointRect())) return;
  UseClip(p.controlPointRect());
  painter_.fillPath(p, color);
}

// ---------------------------------------------------------------------------------------------------
// Raster operations

void Device::SetCompositionForRop(std::uint32_t rop, bool* skip, bool* usePattern) {
  *skip = false;
  *usePattern = false;
  // Operations that need no source image are reported through usePattern, for PatBlt to carry out.
  // Codes not listed act as a plain copy.
  QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
  switch (rop) {
    case 0x00CC0020: break;                                                        // SRCCOPY
    case 0x00EE0086: mode = QPainter::RasterOp_SourceOrDestination; break;         // SRCPAINT
    case 0x008800C6: mode = QPainter::RasterOp_SourceAndDestination; break;        // SRCAND
    case 0x00660046: mode = QPainter::RasterOp_SourceXorDestination; break;        // SRCINVERT
    case 0x00440328: mode = QPainter::RasterOp_SourceAndNotDestination; break;     // SRCERASE
    case 0x00330008: mode = QPainter::RasterOp_NotSource; break;                   // NOTSRCCOPY
    case 0x001100A6: mode = QPainter::RasterOp_NotSourceAndNotDestination; break;  // NOTSRCERASE
    case 0x00BB0226: mode = QPainter::RasterOp_NotSourceOrDestination; break;      // MERGEPAINT
    case 0x00AA0029: *skip = true; break;                                          // destination unchanged
    case 0x00F00021:                                                               // PATCOPY
    case 0x005A0049:                                                               // PATINVERT
    case 0x00550009:                                                               // DSTINVERT
    case 0x00000042:                                                               // BLACKNESS
    case 0x00FF0062: *usePattern = true; break;                                    // WHITENESS
    default: break;
  }
  painter_.setCompositionMode(mode);
}

void Device::DrawImage(const QRectF& dest, const QImage& image, const QRectF& source, std::uint32_t rop) {
  // A zero source size would divide by zero below. Negative sizes are allowed and mirror the
  // image.
  if (image.isNull() || source.width() == 0 || source.height() == 0) return;
  bool skip, usePattern;
  SetCompositionForRop(rop, &skip, &usePattern);
  if (skip || usePattern) {
    // PatBlt chooses its own mode and expects to start from source-over.
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (usePattern) PatBlt(dest, rop);
    return;
  }
  const double sx = dest.width() / source.width(), sy = dest.height() / source.height();
  // Maps source pixels to logical units. A source from 10 with width 20 onto a destination from
  // 100 with width 40 gives a scale of 2 and a shift of 80, so 10 goes to 100 and 30 to 140.
  const QTransform toLogical(sx, 0, 0, sy, dest.left() - source.left() * sx, dest.top() - source.top() * sy);
  const QTransform full = toLogical * LogicalToSurface();
  // Cut to the image after the scale is computed, so a source rectangle reaching outside the image
  // does not stretch the rest.
  const QRectF srcClamped = source.normalized().intersected(QRectF(image.rect()));
  if (srcClamped.isEmpty() || !Finite(full) || !SafeToDraw(full.mapRect(srcClamped))) {
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    return;
  }
  // Scaling reads every source pixel; placing writes the target's.
  Charge(srcClamped.width() * srcClamped.height());
  UseClip(full.mapRect(srcClamped));
  DrawTransformedImage(full, image, srcClamped);
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Device::DrawTransformedImage(const QTransform& full, const QImage& image, const QRectF& source) {
  // Rotation and shear rule out both shortcuts below and are left to the painter's own transform.
  const bool axisAligned = full.m12() == 0 && full.m21() == 0 && full.m13() == 0 && full.m23() == 0;
  const QRectF target = full.mapRect(source);
  // Slightly under 1 so that rounding in the matrix product does not push a 1:1 copy into the
  // smoothing branch.
  if (axisAligned && std::fabs(full.m11()) >= 0.999 && std::fabs(full.m22()) >= 0.999) {
    // Enlarged (or 1:1): pixels are replicated, as the window system stretches.
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter_.setTransform(full);
    painter_.drawImage(source, image, source);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
  } else if (axisAligned && target.width() <= 4.0 * image_.width() + 16 &&
             target.height() <= 4.0 * image_.height() + 16) {
    // Reduced: average the source pixels into the target size first, then place the result.
    const QRect src = source.toAlignedRect().intersected(image.rect());
    // At least one pixel, since a strongly reduced image would otherwise vanish. The branch
    // condition limits the target to about four times the surface, which bounds the temporary
    // image.
    const int w = std::max(1, static_cast<int>(std::lround(target.width())));
    const int h = std::max(1, static_cast<int>(std::lround(target.height())));
    QImage scaled = image.copy(src).scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The scaled size has no sign, so mirroring is done separately for the axes with a negative
    // scale.
    if (full.m11() < 0 || full.m22() < 0) scaled = scaled.mirrored(full.m11() < 0, full.m22() < 0);
    // The target is already in surface pixels.
    painter_.resetTransform();
    painter_.drawImage(QRectF(target.left(), target.top(), w, h), scaled);
  } else {
    painter_.setTransform(full);
    painter_.drawImage(source, image, source);
  }
  painter_.resetTransform();
}

void Device::AlphaBlend(const QRectF& dest, const QImage& image, const QRectF& source, std::uint32_t blend) {
  if (image.isNull() || source.width() == 0 || source.height() == 0) return;
  // Bits 16 to 23 hold the constant opacity: 0x00800000 is 128 / 255, about one half. Transparency
  // within the image comes on top through its own alpha channel.
  const double opacity = ((blend >> 16) & 0xFF) / 255.0;
  const double sx = dest.width() / source.width(), sy = dest.height() / source.height();
  const QTransform toLogical(sx, 0, 0, sy, dest.left() - source.left() * sx, dest.top() - source.top() * sy);
  const QTransform full = toLogical * LogicalToSurface();
  const QRectF srcClamped = source.normalized().intersected(QRectF(image.rect()));
  if (srcClamped.isEmpty() || !Finite(full) || !SafeToDraw(full.mapRect(srcClamped))) return;
  // Paid for twice, as in DrawImage: here for reading the source, in UseClip for the pixels
  // written.
  Charge(srcClamped.width() * srcClamped.height());
  UseClip(full.mapRect(srcClamped));
  painter_.setOpacity(opacity);
  DrawTransformedImage(full, image, srcClamped);
  // The opacity stays with the painter and would fade later drawing.
  painter_.setOpacity(1);
}

void Device::PatBlt(const QRectF& dest, std::uint32_t rop) {
  const QPainterPath p = LogicalToSurface().map(RectPath(dest));
  if (!SafeToDraw(p.controlPointRect())) return;
  // Comes before the modes set below, so that its exception cannot leave one of them active.
  UseClip(p.controlPointRect());
  switch (rop) {
    case 0x00000042: painter_.fillPath(p, Qt::black); break;  // BLACKNESS
    case 0x00FF0062: painter_.fillPath(p, Qt::white); break;  // WHITENESS
    case 0x00550009:                                          // DSTINVERT
      painter_.setCompositionMode(QPainter::RasterOp_NotDestination);
      painter_.fillPath(p, Qt::black);
      break;
    case 0x005A0049:  // PATINVERT
      // With an empty brush there is nothing to combine.
      if (state_.brush.style == BS_NULL) break;
      painter_.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
      painter_.fillPath(p, DeviceBrush(state_.brush));
      break;
    case 0x00AA0029: break;  // destination unchanged
    default:
      // Unlisted codes fill with the selected brush, as PATCOPY does.
      if (state_.brush.style != BS_NULL) painter_.fillPath(p, DeviceBrush(state_.brush));
      break;
  }
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Device::GradientFillRect(const QRectF& r, const QColor& c1, const QColor& c2, bool vertical) {
  const QTransform t = LogicalToSurface();
  const QPainterPath p = t.map(RectPath(r));
  if (!SafeToDraw(p.controlPointRect())) return;
  // The gradient runs between two mapped corners, along the top edge or down the left one, so it
  // follows rotation and mirroring.
  const QPointF a = t.map(r.topLeft());
  const QPointF b = t.map(vertical ? r.bottomLeft() : r.topRight());
  QLinearGradient g(a, b);
  g.setColorAt(0, c1);
  g.setColorAt(1, c2);
  UseClip(p.controlPointRect());
  painter_.fillPath(p, g);
}

void Device::GradientFillTriangle(const QPointF p[3], const QColor c[3]) {
  const QTransform t = LogicalToSurface();
  // Shading works on surface pixels, so the corners are mapped first.
  const QPointF d[3] = {t.map(p[0]), t.map(p[1]), t.map(p[2])};
  QPainterPath path(d[0]);
  path.lineTo(d[1]);
  path.lineTo(d[2]);
  path.closeSubpath();
  if (!SafeToDraw(path.controlPointRect())) return;
  // Shade the pixels of the triangle's box on the surface by their barycentric weights.
  const QRect box = path.controlPointRect().toAlignedRect().intersected(surfaceRect_.toAlignedRect());
  // Twice the signed area. The sign cancels in the weights below, so both corner orders work; zero
  // means the corners are in line, and there is nothing to fill or divide by.
  const double area =
      (d[1].x() - d[0].x()) * (d[2].y() - d[0].y()) - (d[2].x() - d[0].x()) * (d[1].y() - d[0].y());
  if (box.isEmpty() || area == 0) return;
  UseClip(QRectF(box));
  QImage shade(box.size(), QImage::Format_RGB32);
  for (int y = 0; y < box.height(); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(shade.scanLine(y));
    for (int x = 0; x < box.width(); ++x) {
      // Measured at the pixel's centre.
      const double px = box.left() + x + 0.5, py = box.top() + y + 0.5;
      double w1 = ((px - d[0].x()) * (d[2].y() - d[0].y()) - (d[2].x() - d[0].x()) * (py - d[0].y())) / area;
      double w2 = ((d[1].x() - d[0].x()) * (py - d[0].y()) - (px - d[0].x()) * (d[1].y() - d[0].y())) / area;
      // Box pixels outside the triangle have weights beyond 0 to 1. Clamping keeps the sum at 1
      // and the colours in range: 1.3 and 0.4 become 1 and 0.
      w1 = std::clamp(w1, 0.0, 1.0);
      w2 = std::clamp(w2, 0.0, 1.0 - w1);
      const double w0 = 1 - w1 - w2;
      auto mix = [&](int a, int b, int cc) {
        return static_cast<int>(std::lround(w0 * a + w1 * b + w2 * cc));
      };
      line[x] = qRgb(mix(c[0].red(), c[1].red(), c[2].red()), mix(c[0].green(), c[1].green(), c[2].green()),
                     mix(c[0].blue(), c[1].blue(), c[2].blue()));
    }
  }
  // The shaded image covers the whole box; this cuts it to the triangle within the clip that
  // UseClip set. The next UseClip replaces it.
  painter_.setClipPath(path, Qt::IntersectClip);
  painter_.drawImage(box.topLeft(), shade);
}

}  // namespace metafile
