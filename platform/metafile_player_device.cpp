// The drawing device of the metafile player: mapping modes, world transforms, objects, the state stack,
// clipping, path brackets and the drawing operations, all painted through QPainter.
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <iconv.h>
#include <memory>

#include "platform/metafile_player_device.h"

namespace metafile {

// The lowest byte is red, then green, then blue, the reverse of the 0xRRGGBB order of QRgb, and
// the top byte is dropped. So 0x000080FF becomes red 255, green 128, blue 0.
QColor ColorFromRef(std::uint32_t ref) {
  return QColor(static_cast<int>(ref & 0xFF), static_cast<int>((ref >> 8) & 0xFF), static_cast<int>((ref >> 16) & 0xFF));
}

namespace {

// Geometry farther out than this (surface pixels) comes only from damaged or hostile files.
constexpr double kCoordinateLimit = 1e7;
// How deep the saved states may stack.
constexpr std::size_t kMaxSavedStates = 4096;

// One NaN or infinite element is enough to fail. Such a value would spread through the products in
// LogicalToSurface into the coordinates mapped by it.
bool Finite(const QTransform& t) {
  return std::isfinite(t.m11()) && std::isfinite(t.m12()) && std::isfinite(t.m21()) && std::isfinite(t.m22()) &&
         std::isfinite(t.dx()) && std::isfinite(t.dy()) && std::isfinite(t.m13()) && std::isfinite(t.m23()) &&
         std::isfinite(t.m33());
}

// The translation plays no part. The magnitude is the area scale, so its square root serves as a
// mean length scale: scales of 2 and 8 give 16, hence a length scale of 4. A negative sign means
// that the mapping mirrors, and zero that it collapses the plane to a line or a point.
double Determinant(const QTransform& t) { return t.m11() * t.m22() - t.m12() * t.m21(); }

// Rectangles may come with left and right or top and bottom swapped. Normalizing gives such a
// rectangle the same area and a fixed winding direction.
QPainterPath RectPath(const QRectF& r) {
  QPainterPath p;
  p.addRect(r.normalized());
  return p;
}

bool IsSymbolFace(const QString& face) { return face.trimmed().compare(u"Symbol", Qt::CaseInsensitive) == 0; }

// Fonts: the faces of the Japanese system fonts map onto the installed IPA fonts; other names go to the
// font matcher, which finds metric-compatible substitutes (Arial, Times New Roman, Courier New, ...).
QString FontFamily(const QString& face, std::uint8_t charset) {
  QString f = face.trimmed();
  if (f.startsWith(u'@')) f.remove(0, 1);  // vertical-writing variant of a face
  // Compatibility normalization turns full-width letters into ASCII and half-width katakana into
  // the full-width form, so the spellings of one face compare equal. "ＭＳ Ｐゴシック" becomes "mspゴシック",
  // which matches both the proportional and the Gothic tests below.
  const QString n = f.normalized(QString::NormalizationForm_KC).toCaseFolded().remove(u' ');
  const bool proportional = n.startsWith(u"msp") || n.contains(u"pゴシック") || n.contains(u"p明朝") ||
                            n.contains(u"pgothic") || n.contains(u"pmincho");
  // The Mincho test returns first, so a name that passes it doesn't reach the Gothic tests.
  if (n.contains(u"明朝") || n.contains(u"mincho")) return proportional ? "IPAPMincho" : "IPAMincho";
  const bool japaneseGothic = n.contains(u"ゴシック") || n.contains(u"msgothic") || n.contains(u"mspgothic") ||
                              n.contains(u"msuigothic") || n.contains(u"meiryo") || n.contains(u"メイリオ") ||
                              n.contains(u"yugothic") || n.contains(u"游");
  if (japaneseGothic) {
    // These faces have proportional Latin letters or kana without a P in their name, so they need
    // their own test. "MS UI Gothic" is not caught by the proportional flag, but its "ui" still
    // leads to IPAPGothic.
    const bool ui = n.contains(u"ui") || n.contains(u"meiryo") || n.contains(u"メイリオ") || n.contains(u"游") ||
                    n.contains(u"yugothic");
    return proportional || ui ? "IPAPGothic" : "IPAGothic";
  }
  // Without a face name the charset is the one remaining hint: 128 is Japanese, which Arial has no
  // glyphs for.
  if (f.isEmpty()) return charset == 128 ? "IPAPGothic" : "Arial";
  // Symbol text is drawn as Unicode (see SymbolToUnicode) with a serif face that has those characters.
  if (IsSymbolFace(f)) return "DejaVu Serif";
  // The name goes to the matcher in its own spelling, without the outer blanks and the @. The
  // folded form n serves the comparisons alone.
  return f;
}

// The result is an encoding name for iconv_open. Charset values that aren't listed, such as 0,
// fall back to the Western code page. DecodeAnsi deals with charset 2 before it calls this.
const char* CodePageOf(std::uint8_t charset) {
  switch (charset) {
    case 128: return "CP932";
    case 129: return "CP949";
    case 134: return "CP936";
    case 136: return "CP950";
    case 161: return "CP1253";
    case 162: return "CP1254";
    case 163: return "CP1258";
    case 177: return "CP1255";
    case 178: return "CP1256";
    case 186: return "CP1257";
    case 204: return "CP1251";
    case 222: return "CP874";
    case 238: return "CP1250";
    default: return "CP1252";
  }
}

// The Symbol font's code points (0x20..0xFE) as Unicode: Greek letters, mathematical operators and the
// pieces of large brackets, so that formulas keep their meaning with any installed font.
char16_t SymbolToUnicode(std::uint8_t c) {
  // The index is the distance from 'A', so both tables need exactly 26 entries of one UTF-16 unit,
  // in the order of the Latin keys. 'G' has index 6 and gives Γ. An entry added or dropped would
  // shift the letters behind it.
  static constexpr char16_t kUpper[] = u"ΑΒΧΔΕΦΓΗΙϑΚΛΜΝΟΠΘΡΣΤΥςΩΞΨΖ";
  static constexpr char16_t kLower[] = u"αβχδεφγηιϕκλμνοπθρστυϖωξψζ";
  if (c >= 'A' && c <= 'Z') return kUpper[c - 'A'];
  if (c >= 'a' && c <= 'z') return kLower[c - 'a'];
  switch (c) {
    case 0x22: return u'∀';
    case 0x24: return u'∃';
    case 0x27: return u'∋';
    case 0x2A: return u'∗';
    case 0x2D: return u'−';
    case 0x40: return u'≅';
    case 0x5C: return u'∴';
    case 0x5E: return u'⊥';
    case 0x60: return u'‾';
    case 0x7E: return u'∼';
    case 0xA1: return u'ϒ';
    case 0xA2: return u'′';
    case 0xA3: return u'≤';
    case 0xA5: return u'∞';
    case 0xA7: return u'♣';
    case 0xA8: return u'♦';
    case 0xA9: return u'♥';
    case 0xAA: return u'♠';
    case 0xAB: return u'↔';
    case 0xAC: return u'←';
    case 0xAD: return u'↑';
    case 0xAE: return u'→';
    case 0xAF: return u'↓';
    case 0xB0: return u'°';
    case 0xB1: return u'±';
    case 0xB2: return u'″';
    case 0xB3: return u'≥';
    case 0xB4: return u'×';
    case 0xB5: return u'∝';
    case 0xB6: return u'∂';
    case 0xB7: return u'•';
    case 0xB8: return u'÷';
    case 0xB9: return u'≠';
    case 0xBA: return u'≡';
    case 0xBB: return u'≈';
    case 0xBC: return u'…';
    case 0xC0: return u'ℵ';
    case 0xC4: return u'⊗';
    case 0xC5: return u'⊕';
    case 0xC6: return u'∅';
    case 0xC7: return u'∩';
    case 0xC8: return u'∪';
    case 0xC9: return u'⊃';
    case 0xCA: return u'⊇';
    case 0xCB: return u'⊄';
    case 0xCC: return u'⊂';
    case 0xCD: return u'⊆';
    case 0xCE: return u'∈';
    case 0xCF: return u'∉';
    case 0xD0: return u'∠';
    case 0xD1: return u'∇';
    case 0xD5: return u'∏';
    case 0xD6: return u'√';
    case 0xD7: return u'⋅';
    case 0xD8: return u'¬';
    case 0xD9: return u'∧';
    case 0xDA: return u'∨';
    case 0xDB: return u'⇔';
    case 0xDC: return u'⇐';
    case 0xDD: return u'⇑';
    case 0xDE: return u'⇒';
    case 0xDF: return u'⇓';
    case 0xE0: return u'◊';
    case 0xE1: return u'〈';
    case 0xE5: return u'∑';
    case 0xE6: return u'⎛';
    case 0xE7: return u'⎜';
    case 0xE8: return u'⎝';
    case 0xE9: return u'⎡';
    case 0xEA: return u'⎢';
    case 0xEB: return u'⎣';
    case 0xEC: return u'⎧';
    case 0xED: return u'⎨';
    case 0xEE: return u'⎩';
    case 0xEF: return u'⎪';
    case 0xF1: return u'〉';
    case 0xF2: return u'∫';
    case 0xF3: return u'⌠';
    case 0xF4: return u'⎮';
    case 0xF5: return u'⌡';
    case 0xF6: return u'⎞';
    case 0xF7: return u'⎟';
    case 0xF8: return u'⎠';
    case 0xF9: return u'⎤';
    case 0xFA: return u'⎥';
    case 0xFB: return u'⎦';
    case 0xFC: return u'⎫';
    case 0xFD: return u'⎬';
    case 0xFE: return u'⎭';
    // Digits and much of the punctuation have the same code in the Symbol font and in Unicode, so
    // they pass through: 0x31 stays '1'. Codes without an entry come out as the Latin-1 character
    // of that number.
    default: return c;
  }
}


// The painting library needs its application object for fonts; a program that plays metafiles without
// one (tests, tools, fuzz targets) gets an off-screen one, made once.
void EnsureGuiApplication() {
  // An application object of any kind is left alone, since Qt allows one per process. It may be a
  // plain QCoreApplication without fonts, which is why HaveFonts checks the type separately.
  if (QCoreApplication::instance() != nullptr) return;
  // QGuiApplication keeps references to argc and argv for its whole life, so they must be static
  // and not locals of this call.
  static int argc = 1;
  static char name[] = "pelvado";
  static char* argv[] = {name, nullptr};
  // The platform plugin is chosen while the application object is constructed, so the variable has
  // to be set before that. A value already present in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(argc, argv);
}

// The cast gives null both when there is no application object and when there is one without GUI
// support. TextOut then leaves out the glyphs, while shapes and images are still painted.
bool HaveFonts() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Construction

Device::Device(const Surface& surface, const TRect& dest)
    : image_(surface.bits, surface.width, surface.height, surface.stride, QImage::Format_RGB32) {
  // image_ was built over surface.bits without taking ownership, so that memory must stay valid
  // for the life of the device.
  EnsureGuiApplication();
  // 96 / 0.0254 is 3779.5, rounded up. MakeFont turns pixels into points with the factor 72 / 96,
  // and the painter turns them back with this resolution. The two have to agree or text changes
  // its size.
  image_.setDotsPerMeterX(3780);  // 96 dots per inch
  image_.setDotsPerMeterY(3780);
  painter_.begin(&image_);
  painter_.setRenderHint(QPainter::Antialiasing, true);
  painter_.setRenderHint(QPainter::TextAntialiasing, true);
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // dest_ keeps its full size even where it hangs over the edge of the surface, because
  // PageTransform scales the picture to it. The cut-off version in surfaceRect_ serves for
  // clipping, so a partly visible picture is cropped and not squeezed.
  dest_ = QRectF(dest.left, dest.top, dest.Width(), dest.Height());
  // What is drawn stays inside the destination rectangle.
  surfaceRect_ = dest_.intersected(QRectF(0, 0, surface.width, surface.height));
  painter_.setClipRect(surfaceRect_);
}

// The painter has to let go of image_ while the image still exists. Ending it here makes that
// independent of the order in which the members are destroyed.
Device::~Device() { painter_.end(); }

// ---------------------------------------------------------------------------------------------------
// Mapping

QTransform Device::PageTransform() const {
  // The result is (logical - windowOrg) * scale + viewportOrg, with the constant parts gathered in
  // the translation. With window extent 1000, viewport extent 200, window origin 100 and viewport
  // origin 10 the scale is 0.2 and the translation 10 - 20 = -10, so logical 600 lands on 110.
  const DcState& s = state_;
  double sx = 1, sy = 1;
  // Here the window is stretched straight onto the destination rectangle, and the mapping mode and
  // viewport are ignored. A window 2000 wide with origin 0 on a destination 500 wide at left 40
  // has the scale 0.25, so logical 1000 lands on 290.
  if (windowMapsToOutput_) {
    sx = dest_.width() / s.windowExt.x();
    sy = dest_.height() / s.windowExt.y();
    return QTransform(sx, 0, 0, sy, dest_.left() - s.windowOrg.x() * sx, dest_.top() - s.windowOrg.y() * sy);
  }
  switch (s.mapMode) {
    // The factors are the size of one logical unit in millimetres: 0.1 and 0.01 mm, then 0.01 and
    // 0.001 inch, then 1/1440 inch. The y scale is negative because in these modes y grows
    // upwards, while device rows count downwards.
    case MM_LOMETRIC: sx = 0.1 * pixelsPerMmX_, sy = -0.1 * pixelsPerMmY_; break;
    case MM_HIMETRIC: sx = 0.01 * pixelsPerMmX_, sy = -0.01 * pixelsPerMmY_; break;
    case MM_LOENGLISH: sx = 0.254 * pixelsPerMmX_, sy = -0.254 * pixelsPerMmY_; break;
    case MM_HIENGLISH: sx = 0.0254 * pixelsPerMmX_, sy = -0.0254 * pixelsPerMmY_; break;
    case MM_TWIPS: sx = 25.4 / 1440 * pixelsPerMmX_, sy = -25.4 / 1440 * pixelsPerMmY_; break;
    case MM_ISOTROPIC:
    case MM_ANISOTROPIC:
      sx = s.viewportExt.x() / s.windowExt.x();
      sy = s.viewportExt.y() / s.windowExt.y();
      // Both axes take the smaller magnitude, so the picture fits the viewport undistorted, and
      // each axis keeps its own direction. Scales of 0.5 and -0.2 become 0.2 and -0.2.
      if (s.mapMode == MM_ISOTROPIC) {
        const double m = std::min(std::fabs(sx), std::fabs(sy));
        sx = std::copysign(m, sx);
        sy = std::copysign(m, sy);
      }
      break;
    // MM_TEXT ends up here: one logical unit is one device unit and y grows downwards, so the
    // scales of 1 stay.
    default: break;
  }
  return QTransform(sx, 0, 0, sy, s.viewportOrg.x() - s.windowOrg.x() * sx, s.viewportOrg.y() - s.windowOrg.y() * sy);
}

// QTransform multiplies row vectors, so the leftmost factor acts first: world, then page, then
// device to surface. Swapping factors would, for instance, scale the page origin by the world
// transform. The product is computed anew on each call, so a mapping change takes effect with the
// next drawing call.
QTransform Device::LogicalToSurface() const { return state_.world * PageTransform() * deviceToOutput_; }

void Device::SetMapMode(int mode) {
  // An unknown mode keeps the current one, so PageTransform sees nothing but values inside this
  // range from here.
  if (mode < MM_TEXT || mode > MM_ANISOTROPIC) return;
  state_.mapMode = mode;
}

namespace {
// Extents are 32-bit values in the files; scaling them repeatedly must not run into infinities.
bool UsableExtent(QPointF e) {
  // PageTransform divides by the window extents, so zero must not get into the state. NaN is
  // refused as well, because its comparison with the limit is false.
  return e.x() != 0 && e.y() != 0 && std::fabs(e.x()) < 1e12 && std::fabs(e.y()) < 1e12 &&
         std::fabs(e.x()) > 1e-12 && std::fabs(e.y()) > 1e-12;
}
}  // namespace

// An unusable extent is dropped without an error and the previous one stays in force. Negative
// extents pass and flip the axis.
void Device::SetWindowExt(QPointF e) {
  if (UsableExtent(e)) state_.windowExt = e;
}

void Device::SetViewportExt(QPointF e) {
  if (UsableExtent(e)) state_.viewportExt = e;
}

// The arithmetic is in doubles and multiplies first, so no fraction is cut off: 300 scaled by 2/3
// gives 200. Zero numerators are refused along with zero divisors, since they would make the
// extent zero. SetWindowExt then rejects a product that has grown or shrunk too far.
void Device::ScaleWindowExt(double xn, double xd, double yn, double yd) {
  if (xd == 0 || yd == 0 || xn == 0 || yn == 0) return;
  SetWindowExt(QPointF(state_.windowExt.x() * xn / xd, state_.windowExt.y() * yn / yd));
}

void Device::ScaleViewportExt(double xn, double xd, double yn, double yd) {
  if (xd == 0 || yd == 0 || xn == 0 || yn == 0) return;
  SetViewportExt(QPointF(state_.viewportExt.x() * xn / xd, state_.viewportExt.y() * yn / yd));
}

void Device::SetWorldTransform(const QTransform& t) {
  // A transform that flattens the plane has no usable pen or text scale, so it is refused and the
  // previous world transform remains.
  if (!Finite(t) || Determinant(t) == 0) return;
  state_.world = t;
}

// The order matters because row vectors are used. With a world that doubles and t that shifts by
// 10, x = 1 goes to (1 + 10) * 2 = 22 in mode 2, where t acts first, and to 1 * 2 + 10 = 12 in
// mode 3. Modes 2 to 4 pass the check in SetWorldTransform, so a bad product leaves the old world
// in place.
void Device::ModifyWorldTransform(const QTransform& t, std::uint32_t mode) {
  switch (mode) {
    case 1: state_.world = QTransform(); break;                       // identity
    case 2: SetWorldTransform(t * state_.world); break;               // left multiply
    case 3: SetWorldTransform(state_.world * t); break;               // right multiply
    case 4: SetWorldTransform(t); break;                              // set
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------------
// Objects

void Device::ResizeObjectTable(std::size_t count) { objects_.assign(count, Object{}); }

// Slot 0 can't be filled here and the table doesn't grow, so valid indexes run from 1 to size - 1.
// Storing at an occupied index replaces the object there.
void Device::StoreObject(std::size_t index, Object object) {
  if (index == 0 || index >= objects_.size()) throw BadRecord{};
  objects_[index] = std::move(object);
}

// The object gets the lowest empty slot, slot 0 included, and the caller isn't told which. Later
// records refer to objects by that number, so the search order is part of the behaviour: if slots
// 0 to 2 are filled and 1 is deleted, the next object becomes number 1.
void Device::StoreObjectInFreeSlot(Object object) {
  for (auto& slot : objects_) {
    if (std::holds_alternative<std::monostate>(slot)) {
      slot = std::move(object);
      return;
    }
  }
  throw BadRecord{};
}

// Null means out of range or empty. The pointer leads into objects_ and is good until that slot is
// overwritten or the table is resized.
const Object* Device::GetObject(std::uint32_t index) const {
  if (index >= objects_.size() || std::holds_alternative<std::monostate>(objects_[index])) return nullptr;
  return &objects_[index];
}

// Pens and fonts are reset to their defaults before a field is changed, so nothing of the earlier
// selection remains. Numbers without a case leave the state as it is.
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
    case 5: state_.brush = Brush{BS_NULL}; break;
    case 6: state_.pen = Pen{}; state_.pen.color = Qt::white; break;
    case 7: state_.pen = Pen{}; break;
    case 8: state_.pen = Pen{}; state_.pen.style = PS_NULL; break;
    case 10: case 11: case 16: state_.font = Font{}; state_.font.face = "Courier New"; break;
    case 12: case 13: case 14: case 17: state_.font = Font{}; state_.font.face = "Arial"; break;
    case 15: state_.palette = Palette{}; break;
    case 18: state_.brush = solid(Qt::white); break;  // DC brush, white by default
    case 19: state_.pen = Pen{}; break;               // DC pen, black by default
    default: break;
  }
}

void Device::SelectObject(std::uint32_t index) {
  // The top bit marks a stock object and the other 31 bits are its number: 0x80000005 selects
  // stock object 5, the null brush.
  if (index & 0x80000000u) {
    SelectStockObject(index & 0x7FFFFFFFu);
    return;
  }
  const Object* o = GetObject(index);
  if (o == nullptr) throw BadRecord{};
  // The state receives a copy. Deleting or replacing the table entry later doesn't change what is
  // selected, and saved states carry their own objects. A region is not kept as a selection but
  // becomes the new clip at once.
  if (auto* p = std::get_if<Pen>(o)) state_.pen = *p;
  else if (auto* b = std::get_if<Brush>(o)) state_.brush = *b;
  else if (auto* f = std::get_if<Font>(o)) state_.font = *f;
  else if (auto* pal = std::get_if<Palette>(o)) state_.palette = *pal;
  else if (auto* r = std::get_if<Region>(o)) SelectClipRegion(r, RGN_COPY);
}

// Deleting an empty slot is accepted, while an index outside the table is an error. The slot
// becomes free for StoreObjectInFreeSlot.
void Device::DeleteObject(std::uint32_t index) {
  if (index >= objects_.size()) throw BadRecord{};
  objects_[index] = Object{};
}

// ---------------------------------------------------------------------------------------------------
// State stack

void Device::SaveDC() {
  // At the limit the oldest state is dropped, so a file that saves without restoring can't use up
  // memory, and the most recent saves remain reachable. Positive levels in RestoreDC then count
  // from the oldest state left. The object table and the path under construction live outside
  // state_ and aren't saved.
  if (saved_.size() >= kMaxSavedStates) saved_.erase(saved_.begin());
  saved_.push_back(state_);
}

// With three saved states, -1 means index 2 and -3 index 0, while 2 means index 1. The restored
// state and those above it are then removed, so restoring level 2 leaves one. Zero becomes -1 and
// is ignored, like other targets outside the stack.
void Device::RestoreDC(std::int32_t relative) {
  // Negative values count back from the last save; positive ones name an absolute save level.
  std::int64_t target;
  // The sum is done in 64 bits, so even the lowest 32-bit value gives a plain negative target.
  if (relative < 0) {
    target = static_cast<std::int64_t>(saved_.size()) + relative;
  } else {
    target = static_cast<std::int64_t>(relative) - 1;
  }
  if (target < 0 || target >= static_cast<std::int64_t>(saved_.size())) return;
  // The copy has to come before the resize, which destroys this entry.
  state_ = saved_[static_cast<std::size_t>(target)];
  saved_.resize(static_cast<std::size_t>(target));
}

// ---------------------------------------------------------------------------------------------------
// Clipping (kept in surface pixels)

void Device::CombineClip(const QPainterPath& p, int mode) {
  // The path arrives in surface pixels and the result is stored in them, so later changes of the
  // mapping don't move an existing clip.
  QPainterPath area = p;
  area.setFillRule(Qt::WindingFill);
  if (!SafeToDraw(area.boundingRect())) {
    // A region far out of reach: only its relation to the destination matters.
    area = RectPath(area.boundingRect().intersected(QRectF(-kCoordinateLimit, -kCoordinateLimit,
                                                            2 * kCoordinateLimit, 2 * kCoordinateLimit)));
  }
  // When no clip is set, this rectangle is the starting area, because the path operations need
  // something finite to work on. It is one pixel larger on each side than the visible part, which
  // keeps its own edge out of sight.
  const QPainterPath whole = RectPath(surfaceRect_.adjusted(-1, -1, 1, 1));
  const QPainterPath base = state_.hasClip ? state_.clip : whole;
  switch (mode) {
    case RGN_AND: state_.clip = base.intersected(area); break;
    case RGN_OR:
      // No clip means that everything is visible already, and adding an area to that changes
      // nothing. Returning here keeps hasClip false; going on would confine drawing to the
      // rectangle in whole.
      if (!state_.hasClip) return;
      state_.clip = base.united(area);
      break;
    // The exclusive or is put together from two differences: what is in the old clip but not in
    // the new area, joined with the reverse.
    case RGN_XOR: state_.clip = base.subtracted(area).united(area.subtracted(base)); break;
    case RGN_DIFF: state_.clip = base.subtracted(area); break;
    case RGN_COPY: state_.clip = area; break;
    default: return;
  }
  // The clip counts even if the path came out empty, in which case nothing is drawn. That is
  // different from having no clip.
  state_.hasClip = true;
}

void Device::IntersectClipRect(const QRectF& logical) {
  // The rectangle is mapped as a path because a rotating or shearing world transform turns it into
  // a parallelogram, which a rectangle type couldn't hold.
  CombineClip(LogicalToSurface().map(RectPath(logical)), RGN_AND);
}

void Device::ExcludeClipRect(const QRectF& logical) {
  CombineClip(LogicalToSurface().map(RectPath(logical)), RGN_DIFF);
}

void Device::OffsetClip(QPointF logical) {
  if (!state_.hasClip) return;
  const QTransform t = LogicalToSurface();
  // The offset is a vector, so the translation of the mapping has to cancel out. With scale 0.5
  // and translation 100, logical 20 maps to 110 and the origin to 100, which leaves a shift of 10.
  const QPointF d = t.map(logical) - t.map(QPointF(0, 0));
  if (!std::isfinite(d.x()) || !std::isfinite(d.y())) return;
  state_.clip.translate(d);
}

void Device::SelectClipRegion(const Region* region, int mode) {
  // A null region removes the clip in copy mode. In the other modes it is ignored.
  if (region == nullptr) {
    if (mode == RGN_COPY) state_.hasClip = false, state_.clip = QPainterPath();
    return;
  }
  // Region paths come in two units. Those flagged as device skip the world and page transforms,
  // the others take the whole chain with the mapping in force now, not the one at their creation.
  const QPainterPath p = region->device ? deviceToOutput_.map(region->path) : LogicalToSurface().map(region->path);
  CombineClip(p, mode);
}

void Device::SelectClipPath(int mode) {
  // The path must be finished before it can be used. Once it has been combined it is used up, so a
  // second call would find it empty.
  if (inPath_) return;
  QPainterPath p = path_;
  p.setFillRule(state_.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
  // Boolean operations want a simple area; take the fill rule into account once.
  p = p.simplified();
  CombineClip(p, mode);
  AbortPath();
}

bool Device::UseClip() {
  // Clip shapes are read in the painter's current transform, and state_.clip is in surface pixels,
  // so any transform has to go first. The drawing methods call this before they paint, since the
  // state may have changed through a restore or a new clip.
  painter_.resetTransform();
  if (state_.hasClip) {
    // Setting the rectangle replaces the previous clip, including one added for a single text run
    // or triangle. The path then narrows it, so drawing can't leave the destination whatever the
    // clip says.
    painter_.setClipRect(surfaceRect_);
    painter_.setClipPath(state_.clip, Qt::IntersectClip);
  } else {
    painter_.setClipRect(surfaceRect_);
  }
  return true;
}

bool Device::SafeToDraw(const QRectF& r) const {
  // Comparisons with NaN are false, and the limit itself is already too far. Callers with curves
  // pass the rectangle around the control points, which encloses the curve and is cheaper to find
  // than its true bounds.
  return std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.right()) &&
         std::isfinite(r.bottom()) && std::fabs(r.left()) < kCoordinateLimit && std::fabs(r.right()) < kCoordinateLimit &&
         std::fabs(r.top()) < kCoordinateLimit && std::fabs(r.bottom()) < kCoordinateLimit;
}

// ---------------------------------------------------------------------------------------------------
// Pens and brushes in surface pixels

QPen Device::DevicePen() const {
  // The paths are mapped before they are stroked, so the pen has to be given in surface pixels
  // too. Width, dashes and joins are worked out here for the mapping in force.
  const Pen& p = state_.pen;
  if (p.style == PS_NULL) return Qt::NoPen;
  const QTransform t = LogicalToSurface();
  // A pen has one width, so unequal scales are averaged geometrically: scales of 2 and 8 give 4,
  // and a width of 3 becomes 12 pixels.
  const double scale = std::sqrt(std::fabs(Determinant(t)));
  double width = 1;
  // Cosmetic pens and width 0 mean one surface pixel at any scale. Other pens don't go below one
  // pixel, so lines stay visible when a large drawing is shown small.
  if (!p.cosmetic && p.width > 0) width = std::max(1.0, p.width * scale);
  if (!std::isfinite(width) || width > kCoordinateLimit) width = 1;
  QPen pen(p.color, width);
  const bool thin = width <= 1.5;
  pen.setCapStyle(thin && p.cosmetic ? Qt::FlatCap : p.cap);
  pen.setJoinStyle(thin && p.cosmetic ? Qt::MiterJoin : p.join);
  pen.setMiterLimit(std::clamp(state_.miterLimit, 1.0, 100.0));
  // Qt counts dash lengths in multiples of the pen width. A thin pen therefore needs large
  // numbers, which are close to pixels, and a wide one small numbers: PS_DASH gives 18 on and 6
  // off at width 1, and 30 on and 10 off at width 10.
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
        // A cosmetic pen is one pixel wide, so its lengths are used as they are. For other pens
        // the logical length goes to pixels and then to pen widths: a dash of 20 at scale 0.5 with
        // a 4 pixel pen gives 2.5.
        const double len = p.cosmetic ? v : v * scale / width;
        d.push_back(std::clamp(len, 0.1, 1e4));
        if (d.size() >= 32) break;
      }
      // Qt expects dashes and gaps in pairs, so the last entry of an odd list is repeated: 4, 2, 1
      // becomes 4, 2, 1, 1.
      if (d.size() % 2 == 1) d.push_back(d.back());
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
      // The tile is in surface pixels, so the distance between hatch lines stays 8 pixels at any
      // scale of the mapping.
      QImage tile(8, 8, QImage::Format_ARGB32_Premultiplied);
      // Between the lines the background colour shows in opaque mode, and what was painted before
      // in transparent mode.
      tile.fill(state_.bkMode == OPAQUE ? state_.bkColor : QColor(Qt::transparent));
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          bool on = false;
          switch (b.hatch) {
            case 0: on = y == 7; break;                       // horizontal
            case 1: on = x == 7; break;                       // vertical
            case 2: on = x == y; break;                       // forward diagonal, top-left to bottom-right
            case 3: on = x + y == 7; break;                   // backward diagonal
            case 4: on = x == 7 || y == 7; break;             // cross
            default: on = x == y || x + y == 7; break;        // diagonal cross
          }
          if (on) tile.setPixelColor(x, y, b.color);
        }
      }
      QBrush brush(tile);
      // The shift puts a tile corner on the brush origin. Without it the pattern would be aligned
      // to the corner of the surface, and neighbouring areas painted with another origin wouldn't
      // follow the file.
      const QPointF org = deviceToOutput_.map(state_.brushOrigin);
      brush.setTransform(QTransform::fromTranslate(org.x(), org.y()));
      return brush;
    }
    case BS_PATTERN:
    case BS_DIBPATTERN:
    case BS_DIBPATTERNPT: {
      if (b.pattern.isNull()) return QBrush(b.color);
      QImage tile = b.pattern;
      // A two-colour pattern has no colours of its own: index 0 takes the text colour and index 1
      // the background colour at the time of painting. The tile is a copy, so the stored brush
      // keeps its table and can be painted in other colours later.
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
  // Four of the binary raster operations have a painter mode here. Black, white and no-operation
  // are settled in DrawDevicePath, and the rest paint as a plain copy.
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
  // Starting a new bracket throws away whatever path was there, finished or not. pathHasFigure_
  // tells whether the last figure may still be continued from the current position.
  path_ = QPainterPath();
  inPath_ = true;
  pathHasFigure_ = false;
}

void Device::AbortPath() {
  path_ = QPainterPath();
  inPath_ = false;
  pathHasFigure_ = false;
}

void Device::CloseFigure() {
  if (inPath_ && !path_.isEmpty()) {
    // After closing, the next line must begin a figure of its own, so the flag goes down.
    // Otherwise StrokeOpen would attach it to the closed one.
    path_.closeSubpath();
    pathHasFigure_ = false;
  }
}

void Device::FillPath() {
  // This works on a finished path and uses it up, as StrokePath and StrokeAndFillPath do. The
  // points were mapped when they were recorded, so a mapping changed since then affects the pen
  // and not the shape.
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
  // Both parts go in one call, in which the fill comes first, so the inner half of the outline
  // isn't covered.
  DrawDevicePath(path_, true, true, state_.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
  AbortPath();
}

void Device::WidenPath() {
  // The path is replaced by the outline that the current pen would draw along it, and it stays
  // available for filling or clipping. Pen and path are both in surface pixels here, so no mapping
  // is needed.
  if (inPath_ || path_.isEmpty()) return;
  QPainterPathStroker stroker(DevicePen());
  path_ = stroker.createStroke(path_);
}

// ---------------------------------------------------------------------------------------------------
// Drawing

void Device::DrawDevicePath(const QPainterPath& device, bool fill, bool stroke, Qt::FillRule rule) {
  // The path must already be in surface pixels. Empty or far-out paths are dropped before the
  // painter is touched.
  if (device.isEmpty() || !SafeToDraw(device.controlPointRect())) return;
  if (state_.rop2 == 11) return;  // R2_NOP
  UseClip();
  ApplyRop2();
  QPainterPath p = device;
  p.setFillRule(rule);
  // Operations 1 and 16 give black or white whatever the colours are, so they replace the colour
  // of brush and pen. A null brush or null pen still paints nothing.
  const bool blackOrWhite = state_.rop2 == 1 || state_.rop2 == 16;
  if (fill && state_.brush.style != BS_NULL) {
    if (blackOrWhite) painter_.fillPath(p, state_.rop2 == 1 ? Qt::black : Qt::white);
    else painter_.fillPath(p, DeviceBrush(state_.brush));
  }
  if (stroke && state_.pen.style != PS_NULL) {
    // The device width also decides the shift below. An antialiased line of width 1 at x = 10
    // would cover 9.5 to 10.5 and come out as two half-tinted columns; moved by half a pixel it
    // fills the column from 10 to 11.
    QPen pen = DevicePen();
    if (blackOrWhite) pen.setColor(state_.rop2 == 1 ? Qt::black : Qt::white);
    // A one-pixel line through a coordinate lights that pixel: move it onto the pixel centres.
    if (pen.widthF() <= 1.5) painter_.strokePath(p.translated(0.5, 0.5), pen);
    else painter_.strokePath(p, pen);
  }
  // The mode stays on the painter, and SetPixel, the region fills and text set none before they
  // paint. They rely on finding plain painting here.
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Device::Apply(const QPainterPath& logical, bool fill, bool stroke) {
  // Mapping happens at the time of the call, also inside a bracket, so one path may hold figures
  // drawn under different transforms.
  const QPainterPath device = LogicalToSurface().map(logical);
  if (inPath_) {
    path_.addPath(device);
    // Inside a bracket the fill and stroke flags don't matter; the later call that uses the path
    // decides. A shape added here is complete, so a following line starts a new figure.
    pathHasFigure_ = false;
    return;
  }
  DrawDevicePath(device, fill, stroke, state_.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
}

// The continues flag says that the path begins at the current position. After a MoveTo to A, a
// line to B opens a figure and a line to C is connected to it. One subpath A-B-C results, so the
// corner at B gets a join and CloseFigure leads back to A, not to B.
void Device::StrokeOpen(const QPainterPath& logical, bool continues) {
  const QPainterPath device = LogicalToSurface().map(logical);
  if (inPath_) {
    // In a path bracket a figure that goes on from the current position continues the open figure.
    if (continues && pathHasFigure_) path_.connectPath(device);
    else path_.addPath(device);
    pathHasFigure_ = true;
    return;
  }
  DrawDevicePath(device, false, true, Qt::OddEvenFill);
}

void Device::MoveTo(QPointF p) {
  // The position is kept in logical units, so it maps anew if the transform changes before the
  // next line. In a bracket the next line begins a new figure even if the position is the same.
  state_.current = p;
  if (inPath_) pathHasFigure_ = false;
}

void Device::LineTo(QPointF p) {
  PolylineTo({p});
}

// The line begins at its own first point. The current position is neither used nor moved, unlike
// in PolylineTo.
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
  // The position advances inside and outside a bracket alike. The path already holds the old
  // position as its start, so the order of these two lines doesn't disturb it.
  state_.current = pts.back();
  StrokeOpen(path, true);
}

void Device::PolyBezier(const std::vector<QPointF>& pts) {
  if (pts.size() < 4) return;
  QPainterPath path(pts[0]);
  // After the start point three points make a curve, two controls and an end. Left-over points are
  // ignored: 9 points give curves from 1 to 3 and 4 to 6, and the last two go unused.
  for (std::size_t i = 1; i + 2 < pts.size(); i += 3) path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
  StrokeOpen(path, false);
}

void Device::PolyBezierTo(const std::vector<QPointF>& pts) {
  if (pts.size() < 3) return;
  QPainterPath path(state_.current);
  std::size_t i = 0;
  for (; i + 2 < pts.size(); i += 3) path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
  // i has stopped behind the last complete curve, so i - 1 is its end point. With 7 points i is 6
  // and the position becomes pts[5]. The size check above makes sure that at least one curve was
  // added.
  state_.current = pts[i - 1];
  StrokeOpen(path, true);
}

void Device::PolyDraw(const std::vector<QPointF>& pts, std::span<const std::uint8_t> types) {
  constexpr std::uint8_t PT_CLOSEFIGURE = 1, PT_LINETO = 2, PT_BEZIERTO = 4, PT_MOVETO = 6;
  QPainterPath path(state_.current);
  for (std::size_t i = 0; i < pts.size() && i < types.size(); ++i) {
    // The close flag shares the byte with the type, so it is masked out first: 3 is a line that
    // also closes its figure.
    const std::uint8_t t = types[i] & ~PT_CLOSEFIGURE;
    if (t == PT_MOVETO) {
      path.moveTo(pts[i]);
    } else if (t == PT_LINETO) {
      path.lineTo(pts[i]);
    } else if (t == PT_BEZIERTO && i + 2 < pts.size()) {
      path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
      i += 2;
    } else {
      // Unknown types, and a curve with fewer than three points left, are skipped without moving
      // the current position.
      continue;
    }
    if (types[i] & PT_CLOSEFIGURE) path.closeSubpath();
    state_.current = pts[i];
  }
  StrokeOpen(path, false);
}

void Device::Polygon(const std::vector<QPointF>& pts) {
  // Two points are enough: the closed path then runs to the second point and back.
  if (pts.size() < 2) return;
  QPainterPath path(pts[0]);
  for (std::size_t i = 1; i < pts.size(); ++i) path.lineTo(pts[i]);
  path.closeSubpath();
  Apply(path, true, true);
}

void Device::PolyPolygon(const std::vector<std::vector<QPointF>>& polys) {
  // The polygons share one path and are filled together, so the fill rule works between them. In
  // alternate mode a small square inside a larger one leaves a hole; filled one by one, the hole
  // would be painted over.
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
  // The figures stay open, and with no fill requested the brush isn't used. If no list had two
  // points the path is empty and nothing is drawn.
  Apply(path, false, true);
}

void Device::Rectangle(const QRectF& r) { Apply(RectPath(r), true, true); }

void Device::RoundRect(const QRectF& r, QSizeF corner) {
  QPainterPath path;
  const QRectF n = r.normalized();
  // The corner size is that of the whole ellipse, so the radius is half of it, and it can't exceed
  // half of the side. A corner 40 wide on a rectangle 30 wide gives 15 and not 20.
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
  const QRectF r = box.normalized();
  const QPointF c = r.center();
  const double rx = r.width() / 2, ry = r.height() / 2;
  // The points give directions from the centre and needn't lie on the ellipse. Dividing by the
  // radii turns the ellipse into a circle, which is how the painter counts its angles. In a box of
  // 200 by 100 the offset (100, -50) becomes (1, -1), so the angle is 45 degrees. A flat box uses
  // 1 as divisor, and the centre itself counts as 0.
  auto angleOf = [&](QPointF p) {
    const double dx = (p.x() - c.x()) / (rx > 0 ? rx : 1), dy = (p.y() - c.y()) / (ry > 0 ? ry : 1);
    if (dx == 0 && dy == 0) return 0.0;
    return std::atan2(-dy, dx) * 180 / M_PI;  // counter-clockwise on the screen, as the painter counts
  };
  const double a0 = angleOf(start), a1 = angleOf(end);
  bool counterClockwise = state_.arcDirection != AD_CLOCKWISE;
  if (Determinant(LogicalToSurface()) < 0) counterClockwise = !counterClockwise;  // the direction is the device's
  // The two loops bring the sweep above 0 and up to 360, so equal start and end give the full
  // ellipse and not an empty arc. From 90 to 0 degrees the difference is -90, which becomes 270
  // counter-clockwise; clockwise it is 90, later negated.
  double sweep = counterClockwise ? a1 - a0 : a0 - a1;
  while (sweep <= 0) sweep += 360;
  while (sweep > 360) sweep -= 360;
  if (!counterClockwise) sweep = -sweep;
  QPainterPath path;
  // This sets the start of the arc without drawing a line to it. The end points handed back are
  // those on the ellipse, which Arc needs for ArcTo, since the given points may lie elsewhere on
  // their rays.
  path.arcMoveTo(r, a0);
  if (startPt) *startPt = path.currentPosition();
  path.arcTo(r, a0, sweep);
  if (endPt) *endPt = path.currentPosition();
  if (kind == ArcKind::Chord) path.closeSubpath();
  if (kind == ArcKind::Pie) {
    // A pie goes through the centre before it closes, while a chord closes straight from end to
    // start.
    path.lineTo(c);
    path.closeSubpath();
  }
  return path;
}

void Device::Arc(const QRectF& r, QPointF start, QPointF end, ArcKind kind) {
  QPointF s, e;
  QPainterPath path = ArcPath(r, start, end, kind, &s, &e);
  // ArcTo is the one kind that uses and moves the current position: a line leads to the start of
  // the arc, and the position ends up where the arc does. The result is a single figure that can
  // continue an open one in a bracket.
  if (kind == ArcKind::ArcTo) {
    QPainterPath withLine(state_.current);
    withLine.lineTo(s);
    withLine.connectPath(path);
    state_.current = e;
    StrokeOpen(withLine, true);
    return;
  }
  // A plain arc has no inside and isn't filled. Chord and pie go on to Apply, which uses brush and
  // pen.
  if (kind == ArcKind::Arc) {
    StrokeOpen(path, false);
    return;
  }
  Apply(path, kind != ArcKind::Arc, true);
}

void Device::AngleArc(QPointF center, double radius, double startDeg, double sweepDeg) {
  if (!std::isfinite(startDeg) || !std::isfinite(sweepDeg) || !std::isfinite(radius)) return;
  // Ten turns in either direction are the limit, so a damaged value can't ask for an endless
  // sweep.
  sweepDeg = std::clamp(sweepDeg, -3600.0, 3600.0);
  const QRectF r(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
  QPainterPath path(state_.current);
  // This second path serves to find the start point of the arc. The real path needs it for the
  // straight line from the current position.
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
  UseClip();
  // One surface pixel is painted whatever the scale is. Rounding down picks the pixel that
  // contains the point, also for negative values: -0.5 belongs to pixel -1, where a cast would
  // give 0.
  painter_.fillRect(QRectF(std::floor(d.x()), std::floor(d.y()), 1, 1), c);
}

// The brush comes from the caller and not from the state. The region is painted at once, even
// while a path bracket is open, and the binary raster operation isn't applied.
void Device::FillRegion(const Region& region, const Brush& brush) {
  const QPainterPath p = region.device ? deviceToOutput_.map(region.path) : LogicalToSurface().map(region.path);
  if (!SafeToDraw(p.controlPointRect())) return;
  UseClip();
  painter_.fillPath(p, DeviceBrush(brush));
}

void Device::FrameRegion(const Region& region, const Brush& brush, QSizeF stroke) {
  const QPainterPath p = region.device ? deviceToOutput_.map(region.path) : LogicalToSurface().map(region.path);
  if (!SafeToDraw(p.controlPointRect())) return;
  const QTransform t = region.device ? deviceToOutput_ : LogicalToSurface();
  const double w = std::max(1.0, std::fabs(stroke.width() * std::sqrt(std::fabs(Determinant(t)))));
  UseClip();
  QPainterPathStroker stroker;
  // A stroke is centred on the edge, half of it outside. It is drawn at twice the width and then
  // cut to the region, which leaves the wanted width inside: 3 pixels come from a stroke of 6.
  stroker.setWidth(std::min(w * 2, 1000.0));
  // Simplifying first merges overlapping parts, so edges inside the region don't get a frame of
  // their own.
  const QPainterPath frame = stroker.createStroke(p.simplified()).intersected(p);
  painter_.fillPath(frame, DeviceBrush(brush));
}

void Device::InvertRegion(const Region& region) {
  const QPainterPath p = region.device ? deviceToOutput_.map(region.path) : LogicalToSurface().map(region.path);
  if (!SafeToDraw(p.controlPointRect())) return;
  UseClip();
  painter_.setCompositionMode(QPainter::RasterOp_NotDestination);
  // The operation looks at the destination alone. The colour has no influence; the fill merely
  // says which pixels are inverted.
  painter_.fillPath(p, Qt::black);
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Device::FillRectWithColor(const QRectF& logical, const QColor& color) {
  const QPainterPath p = LogicalToSurface().map(RectPath(logical));
  if (!SafeToDraw(p.controlPointRect())) return;
  UseClip();
  painter_.fillPath(p, color);
}

// ---------------------------------------------------------------------------------------------------
// Text

QString Device::DecodeAnsi(std::span<const std::uint8_t> bytes) const {
  std::string in(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The text ends at the first zero byte, even if the record is longer.
  const auto nul = in.find('\0');
  if (nul != std::string::npos) in.resize(nul);
  if (in.empty()) return {};
  // Symbol text keeps its byte values; drawing maps them.
  if (state_.font.charset == 2 || IsSymbolFace(state_.font.face)) return QString::fromLatin1(in.data(), static_cast<qsizetype>(in.size()));
  // The code page follows the selected font, so decoding has to happen after the font of the text
  // has been selected. The byte order is spelled out because a plain UTF-16 conversion may put a
  // byte order mark in front.
  iconv_t cd = iconv_open("UTF-16LE", CodePageOf(state_.font.charset));
  if (cd == reinterpret_cast<iconv_t>(-1)) return QString::fromLatin1(in.data(), static_cast<qsizetype>(in.size()));
  std::u16string out(in.size() * 2 + 4, u'\0');
  char* src = in.data();
  std::size_t srcLeft = in.size();
  char* dst = reinterpret_cast<char*>(out.data());
  std::size_t dstLeft = out.size() * 2;
  // iconv moves the pointers and counts itself and on an error stops at the offending byte, so the
  // loop resumes from there. In CP932 the bytes 41 81 give 'A', then a lead byte without its
  // partner, which becomes U+FFFD. One byte is skipped each time, so the loop ends.
  while (srcLeft > 0) {
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
    if (dstLeft < 2) break;
    // An invalid or incomplete sequence: show a replacement for the byte and go on.
    *reinterpret_cast<char16_t*>(dst) = u'\uFFFD';
    dst += 2;
    dstLeft -= 2;
    ++src;
    --srcLeft;
  }
  iconv_close(cd);
  // The length is what has been used up of the buffer. Two input bytes get 8 units or 16 bytes;
  // with 12 bytes left, two units were written.
  const std::size_t units = (out.size() * 2 - dstLeft) / 2;
  return QString(reinterpret_cast<const QChar*>(out.data()), static_cast<qsizetype>(units));
}

QFont Device::MakeFont(double* emPixels, double* angleDeg, double* advanceScale) const {
  const Font& lf = state_.font;
  const QTransform t = LogicalToSurface();
  // These are the lengths of the mapped unit vectors, so a rotation doesn't change them, as it
  // would the diagonal elements alone.
  const double scaleY = std::hypot(t.m21(), t.m22());
  const double scaleX = std::hypot(t.m11(), t.m12());
  QFont font;
  font.setFamily(FontFamily(lf.face, lf.charset));
  font.setStyleStrategy(QFont::PreferAntialias);
  font.setHintingPreference(QFont::PreferNoHinting);
  double em;
  // Height 0 asks for a default, taken as 16 device pixels and scaled to the surface without the
  // logical mapping.
  if (lf.height == 0) {
    em = 16 * std::sqrt(std::fabs(Determinant(deviceToOutput_)));
  } else {
    em = std::fabs(static_cast<double>(lf.height)) * scaleY;
  }
  em = std::clamp(std::isfinite(em) ? em : 1.0, 0.05, 20000.0);
  // A trial size for measuring. Only the ratio of cell height to em size matters, and a large size
  // gives it precisely. If the cell measures 116 at 100 pixels, a wanted cell of 58 pixels needs
  // an em of 50.
  font.setPixelSize(100);
  if (lf.height > 0) {
    // A positive height is the cell height (ascent plus descent).
    const QFontMetricsF fm(font);
    const double cell = fm.ascent() + fm.descent();
    if (cell > 0) em = std::clamp(em * 100 / cell, 0.05, 20000.0);
  }
  // Pixel sizes are whole numbers in QFont, so the size is set in points, which keeps the
  // fraction: 40 pixels at 96 dots per inch are 30 points.
  font.setPointSizeF(em * 72 / 96);
  font.setWeight(static_cast<QFont::Weight>(std::clamp(lf.weight == 0 ? 400 : lf.weight, 1, 1000)));
  font.setItalic(lf.italic);
  font.setUnderline(lf.underline);
  font.setStrikeOut(lf.strikeout);
  // Without kerning the advance of a character doesn't depend on its neighbours, which suits text
  // that is placed character by character.
  font.setKerning(false);
  // A width asks for an average character width, reached by stretching the face horizontally. If
  // the font's own average is 8 pixels and 6 are wanted, the stretch is 75 percent. The size has
  // to be set before this measurement.
  if (lf.width != 0) {
    const QFontMetricsF fm(font);
    const double avg = fm.averageCharWidth();
    const double want = std::fabs(static_cast<double>(lf.width)) * scaleX;
    if (avg > 0 && std::isfinite(want)) font.setStretch(std::clamp(static_cast<int>(std::lround(want / avg * 100)), 1, 4000));
  }
  // The escapement turns the baseline counter-clockwise from the logical x axis, counted as on a
  // y-down page; the mapping (and a world transform) then carries that direction to the surface, while
  // the glyphs stay upright along it.
  const double theta = lf.escapement / 10.0 * M_PI / 180;
  const QPointF direction = t.map(QPointF(std::cos(theta), -std::sin(theta))) - t.map(QPointF(0, 0));
  const double length = std::hypot(direction.x(), direction.y());
  const double angle = length > 0 && std::isfinite(length) ? std::atan2(direction.y(), direction.x()) * 180 / M_PI
                                                           : -lf.escapement / 10.0;
  // The length of the mapped unit direction is the number of surface pixels per logical unit along
  // the baseline. PaintTextRun scales spacings with it.
  if (advanceScale) *advanceScale = std::isfinite(length) ? length : 0;
  *emPixels = em;
  *angleDeg = angle;
  return font;
}

void Device::TextOut(const TextRun& run) {
  // The background comes before the check for empty text, so a run without characters can still be
  // used to fill its rectangle.
  if (run.rect && (run.options & ETO_OPAQUE)) FillRectWithColor(*run.rect, state_.bkColor);
  if (run.text.isEmpty() || !HaveFonts()) return;
  if (IsSymbolFace(state_.font.face)) {
    // Text in the Symbol font uses its code points (in wide text often in the private range at U+F000).
    TextRun mapped = run;
    // One code unit is replaced by one code unit, so the entries of run.dx still belong to the
    // same characters. Both 0x61 and U+F061 become α; other values stay.
    for (qsizetype i = 0; i < mapped.text.size(); ++i) {
      const char16_t c = mapped.text[i].unicode();
      if (c >= 0x20 && c <= 0xFF) mapped.text[i] = QChar(SymbolToUnicode(static_cast<std::uint8_t>(c)));
      else if (c >= 0xF020 && c <= 0xF0FF) mapped.text[i] = QChar(SymbolToUnicode(static_cast<std::uint8_t>(c - 0xF000)));
    }
    PaintOrOutline(mapped);
    return;
  }
  PaintOrOutline(run);
}

void Device::PaintOrOutline(const TextRun& run) {
  const QTransform t = LogicalToSurface();
  if (inPath_) {
    // Text in a path bracket adds its outlines.
    double em, angle;
    // The font is already sized in surface pixels, so the outlines need placing but no further
    // scaling.
    const QFont font = MakeFont(&em, &angle);
    QPainterPath glyphs;
    glyphs.addText(0, 0, font, run.text);
    const QPointF ref = t.map((state_.textAlign & TA_UPDATECP) ? state_.current : run.reference);
    // Later calls on a QTransform act first on the points, so the glyphs are turned about their
    // origin and then moved to the reference point. In the other order the point itself would
    // swing around the surface origin.
    QTransform local;
    local.translate(ref.x(), ref.y());
    local.rotate(angle);
    path_.addPath(local.map(glyphs));
    return;
  }
  PaintTextRun(run);
}

void Device::PaintTextRun(const TextRun& run) {
  const QTransform t = LogicalToSurface();
  double em, angle;
  double scaleX = 0;  // surface pixels per logical unit along the baseline
  const QFont font = MakeFont(&em, &angle, &scaleX);
  const QFontMetricsF fm(font);
  const bool updateCp = state_.textAlign & TA_UPDATECP;
  // With TA_UPDATECP the run starts at the current position and the reference in the record is
  // ignored.
  const QPointF refLogical = updateCp ? state_.current : run.reference;
  const QPointF ref = t.map(refLogical);
  if (!SafeToDraw(QRectF(ref, ref))) return;
  const double scaleY = std::hypot(t.m21(), t.m22());
  const double extra = state_.textCharExtra * scaleX;

  // Split into characters (surrogate pairs together) with their advances in surface pixels.
  struct Glyph {
    QString text;
    double x = 0, y = 0;
  };
  std::vector<Glyph> glyphs;
  double pen = 0, penY = 0;
  const bool haveDx = !run.dx.empty();
  // i counts code units of the text and unit the entries of the spacing list. A surrogate pair is
  // one glyph but takes two entries, which are added up. With spacings 10, 7, 3, 10 for a letter,
  // a pair and a letter at scale 1, the glyphs start at 0, 10 and 20 and the total is 30.
  for (qsizetype i = 0, unit = 0; i < run.text.size(); ++i, ++unit) {
    Glyph g;
    g.text = run.text.mid(i, 1);
    std::size_t units = 1;
    if (run.text[i].isHighSurrogate() && i + 1 < run.text.size() && run.text[i + 1].isLowSurrogate()) {
      g.text = run.text.mid(i, 2);
      ++i;
      units = 2;
    }
    g.x = pen;
    g.y = penY;
    double advance = 0, advanceY = 0;
    if (haveDx) {
      for (std::size_t k = 0; k < units; ++k) {
        const std::size_t idx = static_cast<std::size_t>(unit) + k;
        // A list shorter than the text is accepted, and characters without an entry add no
        // advance. Vertical spacings are subtracted because they count upwards, while local y
        // grows downwards.
        if (idx < run.dx.size()) advance += run.dx[idx] * scaleX;
        if (idx < run.dy.size()) advanceY -= run.dy[idx] * scaleY;
      }
      unit += static_cast<qsizetype>(units - 1);
    } else {
      advance = fm.horizontalAdvance(g.text) + extra;
    }
    // One absurd spacing drops the whole run. Nothing has been painted yet, so no half-drawn text
    // remains.
    if (!std::isfinite(advance) || std::fabs(advance) > kCoordinateLimit) return;
    pen += advance;
    penY += advanceY;
    glyphs.push_back(std::move(g));
  }
  // Without a spacing list the string is measured as a whole, because it is drawn as a whole and
  // shaping can make it differ from the sum of its characters.
  const double total = haveDx ? pen : fm.horizontalAdvance(run.text) + extra * static_cast<double>(glyphs.size());
  if (!std::isfinite(total) || std::fabs(total) > kCoordinateLimit) return;

  double offX = 0, offY = 0;
  // TA_CENTER also serves as the mask, since its bits include those of TA_RIGHT. The masked value
  // is compared as a whole; testing the TA_RIGHT bit alone would also catch centred text. A total
  // of 80 gives an offset of -40 or -80.
  switch (state_.textAlign & TA_CENTER) {
    case TA_CENTER: offX = -total / 2; break;
    case TA_RIGHT: offX = -total; break;
    default: break;
  }
  // The painter places text by its baseline, so the offset moves the baseline relative to the
  // reference point: down by the ascent when the point is the top, up by the descent when it is
  // the bottom.
  switch (state_.textAlign & TA_BASELINE) {
    case TA_BASELINE: break;
    case TA_BOTTOM: offY = -fm.descent(); break;
    default: offY = fm.ascent(); break;
  }

  UseClip();
  if (run.rect && (run.options & ETO_CLIPPED)) {
    // The clip rectangle is mapped to surface pixels, so it has to be set while the painter still
    // has no transform. It narrows the clip set by UseClip.
    painter_.setClipPath(t.map(RectPath(*run.rect)), Qt::IntersectClip);
  }
  QTransform local;
  local.translate(ref.x(), ref.y());
  local.rotate(angle);
  painter_.setTransform(local);
  // In opaque mode the box behind the characters is filled, unless the run asked for its own
  // opaque rectangle, which TextOut has already painted.
  if (state_.bkMode == OPAQUE && !(run.options & ETO_OPAQUE)) {
    painter_.fillRect(QRectF(offX, offY - fm.ascent(), total, fm.ascent() + fm.descent()), state_.bkColor);
  }
  painter_.setFont(font);
  painter_.setPen(state_.textColor);
  if (haveDx) {
    for (const Glyph& g : glyphs) painter_.drawText(QPointF(offX + g.x, offY + g.y), g.text);
  } else {
    painter_.drawText(QPointF(offX, offY), run.text);
  }
  painter_.resetTransform();
  if (updateCp) {
    // The current position moves on by the text's advance (left-aligned text; right-aligned text moves
    // it back), in logical units along the x axis.
    const double logicalAdvance = scaleX > 0 ? total / scaleX : 0;
    // Centred text leaves the current position where it was. The advance goes from pixels back to
    // logical units: 60 pixels at 0.5 pixels per unit are 120 units.
    const double sign = (state_.textAlign & TA_CENTER) == TA_RIGHT ? -1 : ((state_.textAlign & TA_CENTER) == TA_CENTER ? 0 : 1);
    const double dirX = t.m11() < 0 ? -1 : 1;
    state_.current.rx() += sign * dirX * logicalAdvance;
  }
}

// ---------------------------------------------------------------------------------------------------
// Raster operations

void Device::SetCompositionForRop(std::uint32_t rop, bool* skip, bool* usePattern) {
  *skip = false;
  *usePattern = false;
  // Codes without a case paint as a plain copy. The chosen mode stays on the painter, so the
  // caller has to restore normal painting afterwards.
  QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
  switch (rop) {
    case 0x00CC0020: break;                                                        // SRCCOPY
    case 0x00EE0086: mode = QPainter::RasterOp_SourceOrDestination; break;        // SRCPAINT
    case 0x008800C6: mode = QPainter::RasterOp_SourceAndDestination; break;       // SRCAND
    case 0x00660046: mode = QPainter::RasterOp_SourceXorDestination; break;       // SRCINVERT
    case 0x00440328: mode = QPainter::RasterOp_SourceAndNotDestination; break;    // SRCERASE
    case 0x00330008: mode = QPainter::RasterOp_NotSource; break;                  // NOTSRCCOPY
    case 0x001100A6: mode = QPainter::RasterOp_NotSourceAndNotDestination; break; // NOTSRCERASE
    case 0x00BB0226: mode = QPainter::RasterOp_NotSourceOrDestination; break;     // MERGEPAINT
    case 0x00AA0029: *skip = true; break;                                          // destination unchanged
    // The results of these codes don't depend on the source image. They are reported back so that
    // DrawImage can hand the rectangle to PatBlt.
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
  // Widths and heights are divisors below, so zero is refused. Negative ones are allowed and
  // mirror the image.
  if (image.isNull() || source.width() == 0 || source.height() == 0) return;
  bool skip, usePattern;
  UseClip();
  SetCompositionForRop(rop, &skip, &usePattern);
  if (skip || usePattern) {
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (usePattern) PatBlt(dest, rop);
    return;
  }
  // The scale and shift carry the source rectangle onto the destination. Source left 10, width 100
  // and destination left 50, width 200 give scale 2 and shift 50 - 20 = 30, so 10 goes to 50 and
  // 110 to 250.
  const double sx = dest.width() / source.width(), sy = dest.height() / source.height();
  const QTransform toLogical(sx, 0, 0, sy, dest.left() - source.left() * sx, dest.top() - source.top() * sy);
  const QTransform full = toLogical * LogicalToSurface();
  // The source is cut to the image after the transform has been worked out. What remains therefore
  // keeps its place and scale, and parts outside the image stay unpainted.
  const QRectF srcClamped = source.normalized().intersected(QRectF(image.rect()));
  if (srcClamped.isEmpty() || !Finite(full) || !SafeToDraw(full.mapRect(srcClamped))) {
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    return;
  }
  DrawTransformedImage(full, image, srcClamped);
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Device::DrawTransformedImage(const QTransform& full, const QImage& image, const QRectF& source) {
  // Without rotation or shear the sign of the diagonal elements still tells about mirroring, and
  // their size about enlarging or reducing. The tolerance of 0.999 counts a 1:1 copy with rounding
  // errors as unscaled.
  const bool axisAligned = full.m12() == 0 && full.m21() == 0 && full.m13() == 0 && full.m23() == 0;
  const QRectF target = full.mapRect(source);
  if (axisAligned && std::fabs(full.m11()) >= 0.999 && std::fabs(full.m22()) >= 0.999) {
    // Enlarged (or 1:1): pixels are replicated, as the window system stretches.
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter_.setTransform(full);
    painter_.drawImage(source, image, source);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
  } else if (axisAligned && target.width() <= 4.0 * image_.width() + 16 && target.height() <= 4.0 * image_.height() + 16) {
    // Reduced: average the source pixels into the target size first, then place the result.
    const QRect src = source.toAlignedRect().intersected(image.rect());
    // Rounding a very small image could give zero, which would make it vanish, so at least one
    // pixel is kept. The size limit in the condition above bounds the memory for this temporary
    // image.
    const int w = std::max(1, static_cast<int>(std::lround(target.width())));
    const int h = std::max(1, static_cast<int>(std::lround(target.height())));
    QImage scaled = image.copy(src).scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // mapRect returns a rectangle with positive size, so the mirroring in the transform is lost in
    // target and has to be done on the pixels.
    if (full.m11() < 0 || full.m22() < 0) scaled = scaled.mirrored(full.m11() < 0, full.m22() < 0);
    painter_.resetTransform();
    painter_.drawImage(QRectF(target.left(), target.top(), w, h), scaled);
  } else {
    // Rotated or sheared images, and targets too large for a temporary, are left to the painter's
    // own transformation.
    painter_.setTransform(full);
    painter_.drawImage(source, image, source);
  }
  painter_.resetTransform();
}

void Device::AlphaBlend(const QRectF& dest, const QImage& image, const QRectF& source, std::uint32_t blend) {
  if (image.isNull() || source.width() == 0 || source.height() == 0) return;
  // The third byte is the opacity of the whole image: 0x00800000 gives 128 / 255, about half. The
  // other bytes aren't read.
  const double opacity = ((blend >> 16) & 0xFF) / 255.0;
  const double sx = dest.width() / source.width(), sy = dest.height() / source.height();
  const QTransform toLogical(sx, 0, 0, sy, dest.left() - source.left() * sx, dest.top() - source.top() * sy);
  const QTransform full = toLogical * LogicalToSurface();
  const QRectF srcClamped = source.normalized().intersected(QRectF(image.rect()));
  if (srcClamped.isEmpty() || !Finite(full) || !SafeToDraw(full.mapRect(srcClamped))) return;
  UseClip();
  painter_.setOpacity(opacity);
  DrawTransformedImage(full, image, srcClamped);
  // The opacity isn't part of what UseClip resets, so it would fade everything painted later.
  painter_.setOpacity(1);
}

void Device::PatBlt(const QRectF& dest, std::uint32_t rop) {
  const QPainterPath p = LogicalToSurface().map(RectPath(dest));
  if (!SafeToDraw(p.controlPointRect())) return;
  UseClip();
  switch (rop) {
    case 0x00000042: painter_.fillPath(p, Qt::black); break;  // BLACKNESS
    case 0x00FF0062: painter_.fillPath(p, Qt::white); break;  // WHITENESS
    case 0x00550009:                                          // DSTINVERT
      painter_.setCompositionMode(QPainter::RasterOp_NotDestination);
      painter_.fillPath(p, Qt::black);
      break;
    case 0x005A0049:  // PATINVERT
      // Leaving the switch, rather than returning, lets the composition mode be reset below.
      if (state_.brush.style == BS_NULL) break;
      painter_.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
      painter_.fillPath(p, DeviceBrush(state_.brush));
      break;
    case 0x00AA0029: break;  // destination unchanged
    // PATCOPY and codes without a case paint the brush over the area.
    default:
      if (state_.brush.style != BS_NULL) painter_.fillPath(p, DeviceBrush(state_.brush));
      break;
  }
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Device::GradientFillRect(const QRectF& r, const QColor& c1, const QColor& c2, bool vertical) {
  const QTransform t = LogicalToSurface();
  const QPainterPath p = t.map(RectPath(r));
  if (!SafeToDraw(p.controlPointRect())) return;
  // The gradient line is mapped like the rectangle, so it follows rotation and mirroring. The
  // rectangle isn't normalized here: with swapped edges c1 stays at the edge given first.
  const QPointF a = t.map(r.topLeft());
  const QPointF b = t.map(vertical ? r.bottomLeft() : r.topRight());
  QLinearGradient g(a, b);
  g.setColorAt(0, c1);
  g.setColorAt(1, c2);
  UseClip();
  painter_.fillPath(p, g);
}

void Device::GradientFillTriangle(const QPointF p[3], const QColor c[3]) {
  const QTransform t = LogicalToSurface();
  const QPointF d[3] = {t.map(p[0]), t.map(p[1]), t.map(p[2])};
  QPainterPath path(d[0]);
  path.lineTo(d[1]);
  path.lineTo(d[2]);
  path.closeSubpath();
  if (!SafeToDraw(path.controlPointRect())) return;
  // Shade the pixels of the triangle's box on the surface by their barycentric weights.
  const QRect box = path.controlPointRect().toAlignedRect().intersected(surfaceRect_.toAlignedRect());
  // Twice the signed area. Its sign depends on the order of the corners and cancels in the
  // weights, so both orders work. Zero means that the corners lie on one line, and the division
  // below would fail.
  const double area = (d[1].x() - d[0].x()) * (d[2].y() - d[0].y()) - (d[2].x() - d[0].x()) * (d[1].y() - d[0].y());
  if (box.isEmpty() || area == 0) return;
  QImage shade(box.size(), QImage::Format_RGB32);
  for (int y = 0; y < box.height(); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(shade.scanLine(y));
    for (int x = 0; x < box.width(); ++x) {
      // The weights are taken at the centre of the pixel. For corners (0,0), (10,0), (0,10) the
      // area is 100, and the centre (2.5, 5.5) gives w1 = 0.25, w2 = 0.55 and w0 = 0.2.
      const double px = box.left() + x + 0.5, py = box.top() + y + 0.5;
      double w1 = ((px - d[0].x()) * (d[2].y() - d[0].y()) - (d[2].x() - d[0].x()) * (py - d[0].y())) / area;
      double w2 = ((d[1].x() - d[0].x()) * (py - d[0].y()) - (px - d[0].x()) * (d[1].y() - d[0].y())) / area;
      // The box also contains pixels outside the triangle, whose weights leave the range. The
      // limits keep all three at or above zero with the sum 1, so the colours stay within 0 to
      // 255.
      w1 = std::clamp(w1, 0.0, 1.0);
      w2 = std::clamp(w2, 0.0, 1.0 - w1);
      const double w0 = 1 - w1 - w2;
      auto mix = [&](int a, int b, int cc) { return static_cast<int>(std::lround(w0 * a + w1 * b + w2 * cc)); };
      line[x] = qRgb(mix(c[0].red(), c[1].red(), c[2].red()), mix(c[0].green(), c[1].green(), c[2].green()),
                     mix(c[0].blue(), c[1].blue(), c[2].blue()));
    }
  }
  UseClip();
  // The shaded image covers the whole box and is opaque, so the triangle itself has to be the
  // clip. The next UseClip removes it.
  painter_.setClipPath(path, Qt::IntersectClip);
  painter_.drawImage(box.topLeft(), shade);
}

}  // namespace metafile
