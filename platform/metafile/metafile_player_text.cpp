// Text of the metafile player: fonts, character sets, the Symbol font, and the device's text output.
#include "platform/metafile/metafile_player_text.h"

#include <iconv.h>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <cmath>

#include "platform/metafile/metafile_player_device.h"

namespace metafile {

// Turns the text of metafile records into glyphs: bytes are decoded by the character set of the
// selected font, the logical font becomes a QFont with a separate baseline angle, and the run is
// painted or added to the open path. TextOut translates Symbol code points first, then
// PaintOrOutline picks path or painter, and both ways build their font with MakeFont. They read
// the Device's current state, so font, alignment and colors must be set before a run is drawn.
// PaintTextRun also writes to that state, moving the current position when the alignment asks for
// it.
bool IsSymbolFace(const QString& face) { return face.trimmed().compare(u"Symbol", Qt::CaseInsensitive) == 0; }

// Fonts: the faces of the Japanese system fonts map onto the installed IPA fonts; other names go to the
// font matcher, which finds metric-compatible substitutes (Arial, Times New Roman, Courier New, ...).
QString FontFamily(const QString& face, std::uint8_t charset) {
  QString f = face.trimmed();
  if (f.startsWith(u'@')) f.remove(0, 1);  // vertical-writing variant of a face
  // Compatibility normalization folds full-width letters to plain ones, and case and spaces go as
  // well, so the full-width and the plain spelling of MS PGothic both end as "mspgothic" and one
  // list of tests serves them.
  const QString n = f.normalized(QString::NormalizationForm_KC).toCaseFolded().remove(u' ');
  const bool proportional = n.startsWith(u"msp") || n.contains(u"pゴシック") || n.contains(u"p明朝") ||
                            n.contains(u"pgothic") || n.contains(u"pmincho");
  if (n.contains(u"明朝") || n.contains(u"mincho")) return proportional ? "IPAPMincho" : "IPAMincho";
  const bool japaneseGothic = n.contains(u"ゴシック") || n.contains(u"msgothic") ||
                              n.contains(u"mspgothic") || n.contains(u"msuigothic") ||
                              n.contains(u"meiryo") || n.contains(u"メイリオ") || n.contains(u"yugothic") ||
                              n.contains(u"游");
  if (japaneseGothic) {
    // These faces have proportional characters without a P in the name: "msuigothic" fails the
    // test above but must not get the fixed-pitch family.
    const bool ui = n.contains(u"ui") || n.contains(u"meiryo") || n.contains(u"メイリオ") ||
                    n.contains(u"游") || n.contains(u"yugothic");
    return proportional || ui ? "IPAPGothic" : "IPAGothic";
  }
  if (f.isEmpty()) return charset == 128 ? "IPAPGothic" : "Arial";
  // Symbol text is drawn as Unicode (see SymbolToUnicode) with a serif face that has those characters.
  if (IsSymbolFace(f)) return "DejaVu Serif";
  return f;
}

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
  // Indexed by the letter's distance from 'A' (or 'a'), so both tables must keep 26 entries in
  // this order: 'C' is index 2 and gives chi, 'J' is index 9 and gives the theta variant.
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
    default: return c;
  }
}

// Without an application object, or with a console one, the cast yields null. Qt can't load fonts
// then, so TextOut leaves the text out.
bool HaveFonts() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// ---------------------------------------------------------------------------------------------------
// Text

QString Device::DecodeAnsi(std::span<const std::uint8_t> bytes) const {
  std::string in(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Text ends at the first zero byte even when the record counts more; MergeAdvances stops at the
  // same byte, so advances and characters stay paired.
  const auto nul = in.find('\0');
  if (nul != std::string::npos) in.resize(nul);
  if (in.empty()) return {};
  // Symbol text keeps its byte values; drawing maps them.
  if (state_.font.charset == 2 || IsSymbolFace(state_.font.face))
    return QString::fromLatin1(in.data(), static_cast<qsizetype>(in.size()));
  // The byte order is named in the encoding so that iconv puts no byte order mark in front; the
  // result is read as char16_t, which needs a little-endian machine.
  iconv_t cd = iconv_open("UTF-16LE", CodePageOf(state_.font.charset));
  if (cd == reinterpret_cast<iconv_t>(-1))
    return QString::fromLatin1(in.data(), static_cast<qsizetype>(in.size()));
  std::u16string out(in.size() * 2 + 4, u'\0');
  char* src = in.data();
  std::size_t srcLeft = in.size();
  char* dst = reinterpret_cast<char*>(out.data());
  std::size_t dstLeft = out.size() * 2;
  // iconv moves both pointers and both counts itself, so each turn resumes where the last one
  // stopped. Success leaves the loop, and each failure uses up one source byte, so it ends on any
  // input.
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
  const std::size_t units = (out.size() * 2 - dstLeft) / 2;
  return QString(reinterpret_cast<const QChar*>(out.data()), static_cast<qsizetype>(units));
}

// Builds the font in surface pixels without any rotation; the caller turns the painter or the path
// by angleDeg. The first two pointers must be valid, advanceScale may be null.
QFont Device::MakeFont(double* emPixels, double* angleDeg, double* advanceScale) const {
  const Font& lf = state_.font;
  const QTransform t = LogicalToSurface();
  const double scaleY = std::hypot(t.m21(), t.m22());
  const double scaleX = std::hypot(t.m11(), t.m12());
  QFont font;
  font.setFamily(FontFamily(lf.face, lf.charset));
  font.setStyleStrategy(QFont::PreferAntialias);
  font.setHintingPreference(QFont::PreferNoHinting);
  double em;
  if (lf.height == 0) {
    em = 16 * std::sqrt(std::fabs(Determinant(deviceToOutput_)));
  } else {
    em = std::fabs(static_cast<double>(lf.height)) * scaleY;
  }
  em = std::clamp(std::isfinite(em) ? em : 1.0, 0.05, 20000.0);
  // The ratio of cell to em is measured at a fixed size, then applied: a height of 20 pixels with
  // a cell of 125 at size 100 gives an em of 16. A negative height is the em itself and skips
  // this.
  font.setPixelSize(100);
  if (lf.height > 0) {
    // A positive height is the cell height (ascent plus descent).
    const QFontMetricsF fm(font);
    const double cell = fm.ascent() + fm.descent();
    if (cell > 0) em = std::clamp(em * 100 / cell, 0.05, 20000.0);
  }
  // Replaces the measuring size. The point size takes fractions where the pixel size is a whole
  // number; at 96 dpi an em of 10.5 pixels is 7.875 points.
  font.setPointSizeF(em * 72 / 96);
  font.setWeight(static_cast<QFont::Weight>(std::clamp(lf.weight == 0 ? 400 : lf.weight, 1, 1000)));
  font.setItalic(lf.italic);
  font.setUnderline(lf.underline);
  font.setStrikeOut(lf.strikeout);
  font.setKerning(false);
  // Needs the final size, because the stretch is a percentage of the natural average width: 8
  // pixels natural and 6 wanted give 75. Width 0 keeps the natural shape.
  if (lf.width != 0) {
    const QFontMetricsF fm(font);
    const double avg = fm.averageCharWidth();
    const double want = std::fabs(static_cast<double>(lf.width)) * scaleX;
    if (avg > 0 && std::isfinite(want))
      font.setStretch(std::clamp(static_cast<int>(std::lround(want / avg * 100)), 1, 4000));
  }
  // The escapement turns the baseline counter-clockwise from the logical x axis, counted as on a
  // y-down page; the mapping (and a world transform) then carries that direction to the surface, while
  // the glyphs stay upright along it.
  const double theta = lf.escapement / 10.0 * M_PI / 180;
  // Subtracting the mapped origin removes the translation and leaves a direction. An escapement of
  // 900 is the vector (0, -1), which an unturned y-down mapping gives an angle of -90 degrees.
  const QPointF direction = t.map(QPointF(std::cos(theta), -std::sin(theta))) - t.map(QPointF(0, 0));
  const double length = std::hypot(direction.x(), direction.y());
  const double angle = length > 0 && std::isfinite(length)
                           ? std::atan2(direction.y(), direction.x()) * 180 / M_PI
                           : -lf.escapement / 10.0;
  // The mapped length of one logical unit along the baseline. PaintTextRun scales dx with it; 0
  // replaces a length that is not finite and keeps infinities out of the layout.
  if (advanceScale) *advanceScale = std::isfinite(length) ? length : 0;
  *emPixels = em;
  *angleDeg = angle;
  return font;
}

void Device::TextOut(const TextRun& run) {
  // Filled before the test for empty text, since a record may carry an opaque rectangle and no
  // characters at all.
  if (run.rect && (run.options & ETO_OPAQUE)) FillRectWithColor(*run.rect, state_.bkColor);
  if (run.text.isEmpty() || !HaveFonts()) return;
  if (IsSymbolFace(state_.font.face)) {
    // Text in the Symbol font uses its code points (in wide text often in the private range at U+F000).
    TextRun mapped = run;
    for (qsizetype i = 0; i < mapped.text.size(); ++i) {
      const char16_t c = mapped.text[i].unicode();
      // One unit replaces one unit in the copy, so the dx values still match: 0xF061 becomes 0x61
      // and then alpha.
      if (c >= 0x20 && c <= 0xFF)
        mapped.text[i] = QChar(SymbolToUnicode(static_cast<std::uint8_t>(c)));
      else if (c >= 0xF020 && c <= 0xF0FF)
        mapped.text[i] = QChar(SymbolToUnicode(static_cast<std::uint8_t>(c - 0xF000)));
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
    const QFont font = MakeFont(&em, &angle);
    QPainterPath glyphs;
    glyphs.addText(0, 0, font, run.text);
    const QPointF ref = t.map((state_.textAlign & TA_UPDATECP) ? state_.current : run.reference);
    // The glyphs lie at the origin and QTransform applies the last call first, so they are turned
    // there and then moved to the reference point; the other order would swing them around the
    // surface origin.
    QTransform local;
    local.translate(ref.x(), ref.y());
    local.rotate(angle);
    path_.addPath(local.map(glyphs));
    return;
  }
  PaintTextRun(run);
}

// Lays the run out fully before touching the painter, so that a bad advance leaves nothing half
// drawn. With dx the characters are placed one by one; without it the string is drawn whole.
void Device::PaintTextRun(const TextRun& run) {
  const QTransform t = LogicalToSurface();
  double em, angle;
  double scaleX = 0;  // surface pixels per logical unit along the baseline
  const QFont font = MakeFont(&em, &angle, &scaleX);
  const QFontMetricsF fm(font);
  const bool updateCp = state_.textAlign & TA_UPDATECP;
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
      // A surrogate pair takes two entries and moves by their sum, so unit must step over both or
      // later characters would read the wrong dx.
      for (std::size_t k = 0; k < units; ++k) {
        const std::size_t idx = static_cast<std::size_t>(unit) + k;
        if (idx < run.dx.size()) advance += run.dx[idx] * scaleX;
        if (idx < run.dy.size()) advanceY -= run.dy[idx] * scaleY;
      }
      unit += static_cast<qsizetype>(units - 1);
    } else {
      advance = fm.horizontalAdvance(g.text) + extra;
    }
    if (!std::isfinite(advance) || std::fabs(advance) > kCoordinateLimit) return;
    pen += advance;
    penY += advanceY;
    glyphs.push_back(std::move(g));
  }
  const double total =
      haveDx ? pen : fm.horizontalAdvance(run.text) + extra * static_cast<double>(glyphs.size());
  if (!std::isfinite(total) || std::fabs(total) > kCoordinateLimit) return;

  double offX = 0, offY = 0;
  // TA_CENTER contains the bit of TA_RIGHT, so the masked value is compared whole; a single-bit
  // test would take centered text for right-aligned. A run 80 wide starts at -40 when centered.
  // TA_BASELINE and TA_BOTTOM work likewise.
  switch (state_.textAlign & TA_CENTER) {
    case TA_CENTER: offX = -total / 2; break;
    case TA_RIGHT: offX = -total; break;
    default: break;
  }
  switch (state_.textAlign & TA_BASELINE) {
    case TA_BASELINE: break;
    case TA_BOTTOM: offY = -fm.descent(); break;
    default: offY = fm.ascent(); break;
  }

  QTransform local;
  local.translate(ref.x(), ref.y());
  local.rotate(angle);
  // The device's clip comes first and the run's own rectangle then narrows it. Both are in surface
  // pixels, so they must be set before the painter takes the turned transform.
  UseClip(local.mapRect(QRectF(offX, offY - fm.ascent(), total, fm.ascent() + fm.descent())));
  if (run.rect && (run.options & ETO_CLIPPED)) {
    painter_.setClipPath(t.map(RectPath(*run.rect)), Qt::IntersectClip);
  }
  painter_.setTransform(local);
  // With ETO_OPAQUE the background is the rectangle that TextOut fills, so the text's own box is
  // painted only without it.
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
    const double sign = (state_.textAlign & TA_CENTER) == TA_RIGHT
                            ? -1
                            : ((state_.textAlign & TA_CENTER) == TA_CENTER ? 0 : 1);
    const double dirX = t.m11() < 0 ? -1 : 1;
    state_.current.rx() += sign * dirX * logicalAdvance;
  }
}

}  // namespace metafile
