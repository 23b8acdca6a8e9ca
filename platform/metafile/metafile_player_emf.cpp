// Enhanced metafiles: the header, the chain of records and the records the player draws. EMF+ records
// travel in comment records and are skipped: dual files carry the same picture in EMF records.
#include <algorithm>
#include <cmath>

#include "platform/graphics/raster_ops.h"
#include "platform/metafile/metafile_player_device.h"
#include "platform/metafile/metafile_player_formats.h"

namespace metafile {
namespace {

// Plays an enhanced metafile in two passes over the same bytes. ReadEmfHeader checks the header
// and walks the chain of records, refusing a file whose record sizes do not add up; PlayEmf then
// sets the device's scale and lets EmfPlayer walk the chain again. Each record goes through
// Dispatch to the function of its family, which reads the fields in stored order and calls the
// shared Device. Mapping, selected objects, clip and path live in that Device, so a record depends
// on those played before it and the file order must be kept. A record that raises BadRecord is
// dropped alone, while OverBudget passes through and ends the playing.
enum : std::uint32_t {
  EMR_HEADER = 1,
  EMR_POLYBEZIER,
  EMR_POLYGON,
  EMR_POLYLINE,
  EMR_POLYBEZIERTO,
  EMR_POLYLINETO,
  EMR_POLYPOLYLINE,
  EMR_POLYPOLYGON,
  EMR_SETWINDOWEXTEX,
  EMR_SETWINDOWORGEX,
  EMR_SETVIEWPORTEXTEX,
  EMR_SETVIEWPORTORGEX,
  EMR_SETBRUSHORGEX,
  EMR_EOF,
  EMR_SETPIXELV,
  EMR_SETMAPPERFLAGS,
  EMR_SETMAPMODE,
  EMR_SETBKMODE,
  EMR_SETPOLYFILLMODE,
  EMR_SETROP2,
  EMR_SETSTRETCHBLTMODE,
  EMR_SETTEXTALIGN,
  EMR_SETCOLORADJUSTMENT,
  EMR_SETTEXTCOLOR,
  EMR_SETBKCOLOR,
  EMR_OFFSETCLIPRGN,
  EMR_MOVETOEX,
  EMR_SETMETARGN,
  EMR_EXCLUDECLIPRECT,
  EMR_INTERSECTCLIPRECT,
  EMR_SCALEVIEWPORTEXTEX,
  EMR_SCALEWINDOWEXTEX,
  EMR_SAVEDC,
  EMR_RESTOREDC,
  EMR_SETWORLDTRANSFORM,
  EMR_MODIFYWORLDTRANSFORM,
  EMR_SELECTOBJECT,
  EMR_CREATEPEN,
  EMR_CREATEBRUSHINDIRECT,
  EMR_DELETEOBJECT,
  EMR_ANGLEARC,
  EMR_ELLIPSE,
  EMR_RECTANGLE,
  EMR_ROUNDRECT,
  EMR_ARC,
  EMR_CHORD,
  EMR_PIE,
  EMR_SELECTPALETTE,
  EMR_CREATEPALETTE,
  EMR_SETPALETTEENTRIES,
  EMR_RESIZEPALETTE,
  EMR_REALIZEPALETTE,
  EMR_EXTFLOODFILL,
  EMR_LINETO,
  EMR_ARCTO,
  EMR_POLYDRAW,
  EMR_SETARCDIRECTION,
  EMR_SETMITERLIMIT,
  EMR_BEGINPATH,
  EMR_ENDPATH,
  EMR_CLOSEFIGURE,
  EMR_FILLPATH,
  EMR_STROKEANDFILLPATH,
  EMR_STROKEPATH,
  EMR_FLATTENPATH,
  EMR_WIDENPATH,
  EMR_SELECTCLIPPATH,
  EMR_ABORTPATH,
  // The values count up from 1, so EMR_ABORTPATH is 68; the explicit 70 leaves out 69. Inserting
  // or removing a name would shift all that follow up to the next explicit value.
  EMR_GDICOMMENT = 70,
  EMR_FILLRGN,
  EMR_FRAMERGN,
  EMR_INVERTRGN,
  EMR_PAINTRGN,
  EMR_EXTSELECTCLIPRGN,
  EMR_BITBLT,
  EMR_STRETCHBLT,
  EMR_MASKBLT,
  EMR_PLGBLT,
  EMR_SETDIBITSTODEVICE,
  EMR_STRETCHDIBITS,
  EMR_EXTCREATEFONTINDIRECTW,
  EMR_EXTTEXTOUTA,
  EMR_EXTTEXTOUTW,
  EMR_POLYBEZIER16,
  EMR_POLYGON16,
  EMR_POLYLINE16,
  EMR_POLYBEZIERTO16,
  EMR_POLYLINETO16,
  EMR_POLYPOLYLINE16,
  EMR_POLYPOLYGON16,
  EMR_POLYDRAW16,
  EMR_CREATEMONOBRUSH,
  EMR_CREATEDIBPATTERNBRUSHPT,
  EMR_EXTCREATEPEN,
  EMR_POLYTEXTOUTA,
  EMR_POLYTEXTOUTW,
  EMR_SMALLTEXTOUT = 108,
  EMR_ALPHABLEND = 114,
  EMR_TRANSPARENTBLT = 116,
  EMR_GRADIENTFILL = 118,
};

constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
// Point counts per record are bounded by the record's size; this caps the arrays built from them.
constexpr std::uint32_t kMaxObjects = 65535;

// Each declarator is evaluated in full before the next, so the four reads happen in stored order.
// The rectangle is not normalized: when right is less than left the width is negative, and callers
// that care must test for it.
QRectF ReadRectL(RecordReader& r) {
  const double l = r.I32(), t = r.I32(), rt = r.I32(), b = r.I32();
  return QRectF(QPointF(l, t), QPointF(rt, b));
}

// The reads stand in statements of their own because the order in which function arguments are
// evaluated is unspecified; two reads inside one call could swap x and y.
QPointF ReadPointL(RecordReader& r) {
  const double x = r.I32();
  const double y = r.I32();
  return {x, y};
}

// A count of items of itemSize bytes that must fit in what is left of the record.
std::uint32_t CheckedCount(RecordReader& r, std::uint32_t count, std::size_t itemSize) {
  // Dividing the remaining bytes, instead of multiplying the count, cannot overflow. With 100
  // bytes left and 8-byte items, 12 passes and 13 throws. Nothing is consumed, so the items can be
  // read right after the check.
  if (itemSize != 0 && count > r.Remaining() / itemSize) throw BadRecord{};
  return count;
}

// Reads count points, either as signed 16-bit pairs (4 bytes) or 32-bit pairs (8 bytes). The count
// is checked before the reserve, so a damaged record cannot ask for more memory than its own size
// justifies. A zero count gives an empty list.
std::vector<QPointF> ReadPoints(RecordReader& r, std::uint32_t count, bool small) {
  CheckedCount(r, count, small ? 4 : 8);
  std::vector<QPointF> pts;
  pts.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (small) {
      const double x = r.I16();
      const double y = r.I16();
      pts.emplace_back(x, y);
    } else {
      pts.push_back(ReadPointL(r));
    }
  }
  return pts;
}

// The record lists the matrix in the order QTransform takes it, so x becomes m11*x + m21*y + dx
// and y becomes m12*x + m22*y + dy.
QTransform ReadXform(RecordReader& r) {
  const double m11 = r.F32(), m12 = r.F32(), m21 = r.F32(), m22 = r.F32(), dx = r.F32(), dy = r.F32();
  return QTransform(m11, m12, m21, m22, dx, dy);
}

// Region data: a 32-byte header (size, type, count, size of rectangles, bounds) and the rectangles.
Region ReadRegionData(RecordReader& r, std::uint32_t size) {
  // A reader of its own confines the rectangles to the size bytes of region data, and the outer
  // reader moves past all of them whatever the count says. A size below 32 fails while the header
  // is read.
  RecordReader rg(r.Bytes(size));
  rg.U32();
  rg.U32();
  const std::uint32_t count = rg.U32();
  rg.U32();
  rg.Skip(16);
  CheckedCount(rg, count, 16);
  Region region;
  region.device = true;
  // Overlapping rectangles must stay one filled area; with the odd-even rule the overlap would
  // become a hole.
  region.path.setFillRule(Qt::WindingFill);
  for (std::uint32_t i = 0; i < count; ++i) {
    const QRectF rc = ReadRectL(rg);
    // Empty rectangles add nothing. An inverted one would run the other way round and could cancel
    // an overlapping rectangle under the winding rule.
    if (rc.width() > 0 && rc.height() > 0) region.path.addRect(rc);
  }
  return region;
}

Pen PenFromLogPen(std::uint32_t style, double width, std::uint32_t color) {
  Pen p;
  // The low four bits name the style and the higher bits are ignored here. Values 9 to 15 name no
  // style, so 0x1F gives 15 and then PS_SOLID.
  p.style = static_cast<int>(style & 0x0F);
  if (p.style > PS_ALTERNATE) p.style = PS_SOLID;
  p.color = ColorFromRef(color);
  p.width = std::fabs(width);
  p.cosmetic = p.width == 0;
  // Old-style pens wider than one unit draw solid with round ends.
  if (p.width > 1 && p.style != PS_NULL && p.style != PS_INSIDEFRAME) p.style = PS_SOLID;
  return p;
}

// Walks the records of one metafile and turns them into calls on the device. It keeps only a view
// of the bytes and a reference to the device, so both must outlive it, and it holds no drawing
// state of its own.
class EmfPlayer {
 public:
  EmfPlayer(std::span<const std::uint8_t> data, Device& device) : data_(data), dev_(device) {}

  void Play(const EmfHeader& h) {
    // At least one slot exists even when the header names no handles, and the table never starts
    // larger than kMaxObjects.
    dev_.ResizeObjectTable(std::min<std::uint32_t>(std::max<std::uint32_t>(h.handles, 1), kMaxObjects));
    std::size_t pos = 0;
    while (pos + 8 <= data_.size()) {
      RecordReader head(data_.subspan(pos, 8));
      const std::uint32_t type = head.U32();
      const std::uint32_t size = head.U32();
      if (size < 8 || size > data_.size() - pos) break;  // Inspect has refused such files
      const auto record = data_.subspan(pos, size);
      // The position moves on before the record is played, so a record that throws or leaves bytes
      // unread cannot hold up or misplace the walk.
      pos += size;
      if (type == EMR_EOF) break;
      // Charged before the record is looked into, so skipped and damaged records use up the budget
      // too. The OverBudget it raises matches neither handler below and leaves Play.
      dev_.BeginRecord(type);
      try {
        RecordReader r(record);
        // Only the read position passes the type and size. The 8 bytes stay in the span because
        // the offsets stored in records count from the record's start.
        r.Skip(8);
        Dispatch(type, r);
      } catch (const BadRecord&) {
        // The record does not hold what its type needs; it is skipped.
      } catch (const EInvalidGraphic&) {
        // A bitmap of hostile size inside a record: skipped as well.
      }
    }
  }

 private:
  // The type picks the drawing call and small the width of the stored coordinates, so one function
  // serves both forms of these records. The stored bounds are not used.
  void PolyRecord(std::uint32_t type, RecordReader& r, bool small) {
    r.Skip(16);  // bounds
    const std::uint32_t count = r.U32();
    const auto pts = ReadPoints(r, count, small);
    switch (type) {
      case EMR_POLYBEZIER:
      case EMR_POLYBEZIER16: dev_.PolyBezier(pts); break;
      case EMR_POLYGON:
      case EMR_POLYGON16: dev_.Polygon(pts); break;
      case EMR_POLYLINE:
      case EMR_POLYLINE16: dev_.Polyline(pts); break;
      case EMR_POLYBEZIERTO:
      case EMR_POLYBEZIERTO16: dev_.PolyBezierTo(pts); break;
      default: dev_.PolylineTo(pts); break;
    }
  }

  void PolyPolyRecord(bool polygon, RecordReader& r, bool small) {
    r.Skip(16);
    const std::uint32_t polys = r.U32();
    const std::uint32_t total = r.U32();
    CheckedCount(r, polys, 4);
    std::vector<std::uint32_t> counts(polys);
    // The sum has 64 bits so that large counts cannot wrap round and slip under the total.
    std::uint64_t sum = 0;
    for (auto& c : counts) {
      c = r.U32();
      sum += c;
    }
    // This keeps the slices below inside pts. Counts 3 and 4 with a total of 7 take points 0 to 2
    // and 3 to 6; a sum below the total merely leaves the last points unused.
    if (sum > total) throw BadRecord{};
    const auto pts = ReadPoints(r, total, small);
    std::vector<std::vector<QPointF>> list;
    std::size_t at = 0;
    for (std::uint32_t c : counts) {
      list.emplace_back(pts.begin() + static_cast<std::ptrdiff_t>(at),
                        pts.begin() + static_cast<std::ptrdiff_t>(at + c));
      at += c;
    }
    if (polygon)
      dev_.PolyPolygon(list);
    else
      dev_.PolyPolyline(list);
  }

  // Offsets count from the record's start and do not depend on how far the reader has come. A part
  // that reaches past the record throws, and the device supplies the selected palette and the
  // pixel budget.
  QImage ReadBitmap(RecordReader& r, std::uint32_t offBmi, std::uint32_t cbBmi, std::uint32_t offBits,
                    std::uint32_t cbBits, std::uint32_t usage, bool keepAlpha = false) {
    return dev_.DecodeBitmap(r.At(offBmi, cbBmi), r.At(offBits, cbBits), usage, keepAlpha);
  }

  // Reads the 40-byte text block at emrTextAt: reference point, character count, string offset,
  // options, rectangle and advance offset. Both offsets count from the record's start and not from
  // the block, so single and multiple text records can share this function.
  void Text(RecordReader& r, bool wide, std::size_t emrTextAt) {
    r.Seek(emrTextAt);
    const QPointF ref = ReadPointL(r);
    const std::uint32_t chars = r.U32();
    const std::uint32_t offString = r.U32();
    const std::uint32_t options = r.U32();
    const QRectF rect = ReadRectL(r);
    const std::uint32_t offDx = r.U32();
    Device::TextRun run;
    run.reference = ref;
    run.options = options;
    // The rectangle is stored in any case and must be read to reach the advance offset, but it has
    // a meaning only with one of these options.
    if (options & (ETO_OPAQUE | ETO_CLIPPED)) run.rect = rect;
    if (options & ETO_GLYPH_INDEX) {
      // Glyph indices name glyphs of the font file the producer had; without it only the background is
      // drawn.
      run.text.clear();
      dev_.TextOut(run);
      return;
    }
    // Computed in 64 bits: a count of 0x80000000 wide characters would wrap to 0 bytes in 32 bits
    // and pass the check in At.
    const std::uint64_t bytes = static_cast<std::uint64_t>(chars) * (wide ? 2 : 1);
    const auto str = r.At(offString, bytes);
    std::vector<int> unitsPerChar;
    if (wide) {
      // The string is allocated only after At has shown that the record holds that many
      // characters, so the count alone cannot force a large allocation.
      run.text = QString(static_cast<qsizetype>(chars), Qt::Uninitialized);
      for (std::uint32_t i = 0; i < chars; ++i)
        run.text[i] = QChar(static_cast<char16_t>(str[2 * i] | (str[2 * i + 1] << 8)));
      // Text ends at the first zero character. The advances are not cut with it, so they can be
      // longer than the text.
      const auto nul = run.text.indexOf(QChar(0));
      if (nul >= 0) run.text.truncate(nul);
    } else {
      run.text = dev_.DecodeAnsi(str);
    }
    if (offDx != 0 && chars > 0) {
      const bool pdy = options & ETO_PDY;
      // With ETO_PDY the values alternate as x0, y0, x1, y1 and take 8 bytes per character;
      // without it only x advances are stored and ys stays empty.
      const auto dx = r.At(offDx, static_cast<std::uint64_t>(chars) * (pdy ? 8 : 4));
      RecordReader d(dx);
      std::vector<double> xs, ys;
      for (std::uint32_t i = 0; i < chars; ++i) {
        xs.push_back(d.I32());
        if (pdy) ys.push_back(d.I32());
      }
      if (!wide) {
        // Advances are per byte; a double-byte character takes the sum of its two.
        MergeAnsiAdvances(str, xs, ys);
      }
      run.dx = std::move(xs);
      run.dy = std::move(ys);
    }
    dev_.TextOut(run);
  }

  // Brings the per-byte advances down to one per character. With charset 128, the bytes 0x82 0xA0
  // 0x41 and the advances 6, 6, 7 give 12 and 7. An empty ys stays empty, which tells the device
  // that there are no vertical advances.
  void MergeAnsiAdvances(std::span<const std::uint8_t> str, std::vector<double>& xs,
                         std::vector<double>& ys) {
    const std::uint8_t charset = dev_.State().font.charset;
    std::vector<double> mx, my;
    for (std::size_t i = 0; i < str.size() && i < xs.size(); ++i) {
      if (str[i] == 0) break;
      double ax = xs[i], ay = ys.empty() ? 0 : ys[i];
      // A lead byte with no byte or advance after it counts as a character of its own, so neither
      // array is read past its end.
      if (IsDoubleByteLead(charset, str[i]) && i + 1 < str.size() && i + 1 < xs.size()) {
        ++i;
        ax += xs[i];
        if (!ys.empty()) ay += ys[i];
      }
      mx.push_back(ax);
      if (!ys.empty()) my.push_back(ay);
    }
    xs = std::move(mx);
    ys = std::move(my);
  }

  // Routes a record to the function of its family; records of no family (comments, EMF+ included,
  // palette realization, color management, ...) are skipped.
  void Dispatch(std::uint32_t type, RecordReader& r) {
    switch (type) {
      case EMR_POLYBEZIER:
      case EMR_POLYGON:
      case EMR_POLYLINE:
      case EMR_POLYBEZIERTO:
      case EMR_POLYLINETO:
      case EMR_POLYBEZIER16:
      case EMR_POLYGON16:
      case EMR_POLYLINE16:
      case EMR_POLYBEZIERTO16:
      case EMR_POLYLINETO16:
      case EMR_POLYPOLYLINE:
      case EMR_POLYPOLYGON:
      case EMR_POLYPOLYLINE16:
      case EMR_POLYPOLYGON16:
      case EMR_POLYDRAW:
      case EMR_POLYDRAW16:
      case EMR_MOVETOEX:
      case EMR_LINETO: LineRecord(type, r); break;
      case EMR_SETPIXELV:
      case EMR_ANGLEARC:
      case EMR_ELLIPSE:
      case EMR_RECTANGLE:
      case EMR_ROUNDRECT:
      case EMR_ARC:
      case EMR_CHORD:
      case EMR_PIE:
      case EMR_ARCTO:
      case EMR_GRADIENTFILL: ShapeRecord(type, r); break;
      case EMR_BEGINPATH:
      case EMR_ENDPATH:
      case EMR_CLOSEFIGURE:
      case EMR_FILLPATH:
      case EMR_STROKEANDFILLPATH:
      case EMR_STROKEPATH:
      case EMR_WIDENPATH:
      case EMR_ABORTPATH: PathRecord(type); break;
      case EMR_SETWINDOWEXTEX:
      case EMR_SETWINDOWORGEX:
      case EMR_SETVIEWPORTEXTEX:
      case EMR_SETVIEWPORTORGEX:
      case EMR_SETMAPMODE:
      case EMR_SCALEVIEWPORTEXTEX:
      case EMR_SCALEWINDOWEXTEX:
      case EMR_SETWORLDTRANSFORM:
      case EMR_MODIFYWORLDTRANSFORM: MappingRecord(type, r); break;
      case EMR_SETBRUSHORGEX:
      case EMR_SETBKMODE:
      case EMR_SETPOLYFILLMODE:
      case EMR_SETROP2:
      case EMR_SETTEXTALIGN:
      case EMR_SETTEXTCOLOR:
      case EMR_SETBKCOLOR:
      case EMR_SETARCDIRECTION:
      case EMR_SETMITERLIMIT:
      case EMR_SAVEDC:
      case EMR_RESTOREDC: StateRecord(type, r); break;
      case EMR_SELECTOBJECT:
      case EMR_DELETEOBJECT:
      case EMR_CREATEPEN:
      case EMR_EXTCREATEPEN:
      case EMR_CREATEBRUSHINDIRECT:
      case EMR_CREATEMONOBRUSH:
      case EMR_CREATEDIBPATTERNBRUSHPT:
      case EMR_EXTCREATEFONTINDIRECTW:
      case EMR_CREATEPALETTE:
      case EMR_SELECTPALETTE: ObjectRecord(type, r); break;
      case EMR_OFFSETCLIPRGN:
      case EMR_EXCLUDECLIPRECT:
      case EMR_INTERSECTCLIPRECT:
      case EMR_SELECTCLIPPATH:
      case EMR_EXTSELECTCLIPRGN: ClipRecord(type, r); break;
      case EMR_FILLRGN:
      case EMR_FRAMERGN:
      case EMR_INVERTRGN:
      case EMR_PAINTRGN: RegionRecord(type, r); break;
      case EMR_BITBLT:
      case EMR_STRETCHBLT:
      case EMR_MASKBLT:
      case EMR_ALPHABLEND:
      case EMR_TRANSPARENTBLT: BltRecord(type, r); break;
      case EMR_STRETCHDIBITS:
      case EMR_SETDIBITSTODEVICE: DibitsRecord(type, r); break;
      case EMR_EXTTEXTOUTA:
      case EMR_EXTTEXTOUTW:
      case EMR_POLYTEXTOUTA:
      case EMR_POLYTEXTOUTW:
      case EMR_SMALLTEXTOUT: TextRecord(type, r); break;
      default: break;
    }
  }

  // ---- Lines and shapes ----

  void LineRecord(std::uint32_t type, RecordReader& r) {
    switch (type) {
      case EMR_POLYBEZIER16:
      case EMR_POLYGON16:
      case EMR_POLYLINE16:
      case EMR_POLYBEZIERTO16:
      // The 16-bit types follow the same order as the 32-bit ones, 83 higher: EMR_POLYBEZIER16 is
      // 85 and EMR_POLYBEZIER is 2, so EMR_POLYLINETO16, 89, becomes 6, EMR_POLYLINETO. Keep both
      // runs in the same order.
      case EMR_POLYLINETO16: PolyRecord(type - (EMR_POLYBEZIER16 - EMR_POLYBEZIER), r, true); break;
      case EMR_POLYPOLYLINE: PolyPolyRecord(false, r, false); break;
      case EMR_POLYPOLYGON: PolyPolyRecord(true, r, false); break;
      case EMR_POLYPOLYLINE16: PolyPolyRecord(false, r, true); break;
      case EMR_POLYPOLYGON16: PolyPolyRecord(true, r, true); break;
      case EMR_POLYDRAW:
      case EMR_POLYDRAW16: PolyDrawRecord(r, type == EMR_POLYDRAW16); break;
      case EMR_MOVETOEX: dev_.MoveTo(ReadPointL(r)); break;
      case EMR_LINETO: dev_.LineTo(ReadPointL(r)); break;
      default: PolyRecord(type, r, false); break;
    }
  }

  void PolyDrawRecord(RecordReader& r, bool small) {
    r.Skip(16);
    const std::uint32_t count = r.U32();
    const auto pts = ReadPoints(r, count, small);
    // The type bytes follow the whole point array, one for each point. A record too short for them
    // throws here, so PolyDraw gets two lists of equal length.
    const auto types = r.Bytes(count);
    dev_.PolyDraw(pts, types);
  }

  void ShapeRecord(std::uint32_t type, RecordReader& r) {
    switch (type) {
      case EMR_SETPIXELV: {
        // The point is read in a statement of its own because the color follows it in the record.
        const QPointF p = ReadPointL(r);
        dev_.SetPixel(p, ColorFromRef(r.U32()));
        break;
      }
      case EMR_ANGLEARC: {
        const QPointF c = ReadPointL(r);
        const double radius = r.U32();
        const double start = r.F32();
        const double sweep = r.F32();
        dev_.AngleArc(c, radius, start, sweep);
        break;
      }
      case EMR_ELLIPSE: dev_.Ellipse(ReadRectL(r)); break;
      case EMR_RECTANGLE: dev_.Rectangle(ReadRectL(r)); break;
      case EMR_ROUNDRECT: {
        const QRectF box = ReadRectL(r);
        const QPointF corner = ReadPointL(r);
        dev_.RoundRect(box, QSizeF(corner.x(), corner.y()));
        break;
      }
      case EMR_GRADIENTFILL: GradientFillRecord(r); break;
      default: ArcRecord(type, r); break;
    }
  }

  void ArcRecord(std::uint32_t type, RecordReader& r) {
    const QRectF box = ReadRectL(r);
    const QPointF a = ReadPointL(r);
    const QPointF b = ReadPointL(r);
    const Device::ArcKind kind = type == EMR_ARC     ? Device::ArcKind::Arc
                                 : type == EMR_CHORD ? Device::ArcKind::Chord
                                 : type == EMR_PIE   ? Device::ArcKind::Pie
                                                     : Device::ArcKind::ArcTo;
    dev_.Arc(box, a, b, kind);
  }

  void GradientFillRecord(RecordReader& r) {
    r.Skip(16);
    const std::uint32_t vertices = r.U32(), items = r.U32(), mode = r.U32();
    // A vertex takes 16 bytes: two 32-bit coordinates and four 16-bit color channels.
    CheckedCount(r, vertices, 16);
    std::vector<QPointF> pts;
    std::vector<QColor> colors;
    for (std::uint32_t i = 0; i < vertices; ++i) {
      const QPointF p = ReadPointL(r);
      // The channels have 16 bits and only the high byte is kept, so 0x8000 becomes 128 and 0xFF00
      // becomes 255.
      const int red = r.U16() >> 8, g = r.U16() >> 8, b = r.U16() >> 8;
      // The fourth channel is not used but must be read to land on the next vertex.
      r.U16();
      pts.push_back(p);
      colors.emplace_back(red, g, b);
    }
    // Mode 2 lists triangles. Other modes list rectangles, with the colors changing from top to
    // bottom for mode 1 and from side to side otherwise.
    if (mode == 2)
      GradientTriangles(r, items, pts, colors);
    else
      GradientRects(r, items, pts, colors, mode == 1);
  }

  void GradientTriangles(RecordReader& r, std::uint32_t items, const std::vector<QPointF>& pts,
                         const std::vector<QColor>& colors) {
    CheckedCount(r, items, 12);
    for (std::uint32_t i = 0; i < items; ++i) {
      const std::uint32_t a = r.U32(), b = r.U32(), c = r.U32();
      // A triangle naming a missing vertex is left out and the rest are drawn. Its three indices
      // have been read by now, so the next triangle starts at the right place. One test covers
      // both lists, as points and colors are filled together.
      if (a >= pts.size() || b >= pts.size() || c >= pts.size()) continue;
      const QPointF tri[3] = {pts[a], pts[b], pts[c]};
      const QColor col[3] = {colors[a], colors[b], colors[c]};
      dev_.GradientFillTriangle(tri, col);
    }
  }

  void GradientRects(RecordReader& r, std::uint32_t items, const std::vector<QPointF>& pts,
                     const std::vector<QColor>& colors, bool vertical) {
    CheckedCount(r, items, 8);
    for (std::uint32_t i = 0; i < items; ++i) {
      // The two indices name opposite corners, and each corner brings its own color. As with the
      // triangles, an item with a missing vertex is passed over alone.
      const std::uint32_t a = r.U32(), b = r.U32();
      if (a >= pts.size() || b >= pts.size()) continue;
      dev_.GradientFillRect(QRectF(pts[a], pts[b]), colors[a], colors[b], vertical);
    }
  }

  // No reader is passed, because these records are played by their type alone; one that is cut
  // short after its type and size still takes effect.
  void PathRecord(std::uint32_t type) {
    switch (type) {
      case EMR_BEGINPATH: dev_.BeginPath(); break;
      case EMR_ENDPATH: dev_.EndPath(); break;
      case EMR_CLOSEFIGURE: dev_.CloseFigure(); break;
      case EMR_FILLPATH: dev_.FillPath(); break;
      case EMR_STROKEANDFILLPATH: dev_.StrokeAndFillPath(); break;
      case EMR_STROKEPATH: dev_.StrokePath(); break;
      case EMR_WIDENPATH: dev_.WidenPath(); break;
      default: dev_.AbortPath(); break;
    }
  }

  // ---- Coordinates and the drawing state ----

  void MappingRecord(std::uint32_t type, RecordReader& r) {
    switch (type) {
      case EMR_SETWINDOWEXTEX: dev_.SetWindowExt(ReadPointL(r)); break;
      case EMR_SETWINDOWORGEX: dev_.SetWindowOrg(ReadPointL(r)); break;
      case EMR_SETVIEWPORTEXTEX: dev_.SetViewportExt(ReadPointL(r)); break;
      case EMR_SETVIEWPORTORGEX: dev_.SetViewportOrg(ReadPointL(r)); break;
      case EMR_SETMAPMODE: dev_.SetMapMode(r.I32()); break;
      case EMR_SCALEVIEWPORTEXTEX:
      case EMR_SCALEWINDOWEXTEX: {
        const double xn = r.I32(), xd = r.I32(), yn = r.I32(), yd = r.I32();
        if (type == EMR_SCALEVIEWPORTEXTEX)
          dev_.ScaleViewportExt(xn, xd, yn, yd);
        else
          dev_.ScaleWindowExt(xn, xd, yn, yd);
        break;
      }
      case EMR_SETWORLDTRANSFORM: dev_.SetWorldTransform(ReadXform(r)); break;
      default: {
        // The matrix comes before the mode in the record, so it is read in a statement of its own;
        // inside the call the compiler could read the mode first.
        const QTransform t = ReadXform(r);
        dev_.ModifyWorldTransform(t, r.U32());
        break;
      }
    }
  }

  void StateRecord(std::uint32_t type, RecordReader& r) {
    // This is the device's live state, so a plain assignment takes effect for the drawing records
    // that follow. Saving and restoring go through the device, which owns the stack.
    DcState& s = dev_.State();
    switch (type) {
      case EMR_SETBRUSHORGEX: s.brushOrigin = ReadPointL(r); break;
      // A value that is not TRANSPARENT counts as opaque. Fill mode and arc direction are narrowed
      // the same way, each falling back to the value a fresh DcState starts with.
      case EMR_SETBKMODE: s.bkMode = r.I32() == TRANSPARENT ? TRANSPARENT : OPAQUE; break;
      case EMR_SETPOLYFILLMODE: s.polyFillMode = r.I32() == WINDING ? WINDING : ALTERNATE; break;
      case EMR_SETROP2: s.rop2 = r.I32(); break;
      case EMR_SETTEXTALIGN: s.textAlign = r.U32(); break;
      case EMR_SETTEXTCOLOR: s.textColor = ColorFromRef(r.U32()); break;
      case EMR_SETBKCOLOR: s.bkColor = ColorFromRef(r.U32()); break;
      case EMR_SETARCDIRECTION:
        s.arcDirection = r.I32() == AD_CLOCKWISE ? AD_CLOCKWISE : AD_COUNTERCLOCKWISE;
        break;
      case EMR_SETMITERLIMIT: s.miterLimit = MiterLimit(r.U32()); break;
      case EMR_SAVEDC: dev_.SaveDC(); break;
      default: dev_.RestoreDC(r.I32()); break;
    }
  }

  // Written as an integer by some producers and as a float by others.
  static double MiterLimit(std::uint32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    // A stored 10 is below 0x10000 and is taken as the integer 10, while 0x41200000 is read as the
    // float 10.0. No useful float is lost by this, since bit patterns below 0x10000 are floats of
    // practically zero. Infinity and NaN give 10, the default of DcState.
    return v < 0x10000 ? static_cast<double>(v) : (std::isfinite(f) ? f : 10.0);
  }

  // ---- Objects ----

  void ObjectRecord(std::uint32_t type, RecordReader& r) {
    switch (type) {
      case EMR_SELECTOBJECT: dev_.SelectObject(r.U32()); break;
      case EMR_DELETEOBJECT: dev_.DeleteObject(r.U32()); break;
      case EMR_CREATEPEN: CreatePen(r); break;
      case EMR_EXTCREATEPEN: ExtCreatePen(r); break;
      case EMR_CREATEBRUSHINDIRECT: CreateBrush(r); break;
      case EMR_CREATEMONOBRUSH:
      case EMR_CREATEDIBPATTERNBRUSHPT: CreatePatternBrush(r, type == EMR_CREATEMONOBRUSH); break;
      case EMR_EXTCREATEFONTINDIRECTW: CreateFont(r); break;
      case EMR_CREATEPALETTE: CreatePalette(r); break;
      default: SelectPalette(r.U32()); break;
    }
  }

  void CreatePen(RecordReader& r) {
    const std::uint32_t index = r.U32();
    const std::uint32_t style = r.U32();
    const std::int32_t width = r.I32();
    // The width is stored as a point. Its y part is not used but must be read to reach the color.
    r.I32();
    dev_.StoreObject(index, PenFromLogPen(style, width, r.U32()));
  }

  void ExtCreatePen(RecordReader& r) {
    const std::uint32_t index = r.U32();
    r.Skip(16);  // a pattern bitmap's offsets and sizes: patterned pens draw in their color
    const std::uint32_t style = r.U32();
    const std::uint32_t width = r.U32();
    const std::uint32_t brushStyle = r.U32();
    const std::uint32_t color = r.U32();
    r.U32();  // hatch
    const std::uint32_t entries = r.U32();
    Pen p;
    p.style = static_cast<int>(style & 0x0F);
    if (p.style > PS_ALTERNATE) p.style = PS_SOLID;
    // A pen with a null brush paints nothing, whatever its line style says.
    if (brushStyle == BS_NULL) p.style = PS_NULL;
    p.color = ColorFromRef(color);
    // This bit marks a geometric pen, whose width counts in logical units. Without it the stored
    // width is dropped and the pen is one device pixel wide.
    p.cosmetic = !(style & 0x00010000u);
    p.width = p.cosmetic ? 0 : width;
    SetPenEnds(p, style);
    if (p.style == PS_USERSTYLE) {
      // The entry count is checked only for PS_USERSTYLE, so other pens are not refused for a bad
      // count. At most 32 lengths are kept: of 40 stored entries the last 8 are ignored.
      CheckedCount(r, entries, 4);
      for (std::uint32_t i = 0; i < entries && i < 32; ++i) p.dashes.push_back(r.U32());
    }
    dev_.StoreObject(index, p);
  }

  void CreateBrush(RecordReader& r) {
    const std::uint32_t index = r.U32();
    Brush b;
    b.style = static_cast<int>(r.U32());
    b.color = ColorFromRef(r.U32());
    b.hatch = static_cast<int>(r.U32());
    // Styles other than null and hatched draw as a solid brush in the stored color.
    if (b.style != BS_NULL && b.style != BS_HATCHED) b.style = BS_SOLID;
    // A large unsigned value turns negative in the conversion, as 0xFFFFFFFF becomes -1, so both
    // ends are tested before the hatch is used.
    if (b.hatch < 0 || b.hatch > 5) b.hatch = 0;
    dev_.StoreObject(index, b);
  }

  void CreatePatternBrush(RecordReader& r, bool monochrome) {
    const std::uint32_t index = r.U32();
    const std::uint32_t usage = r.U32(), offBmi = r.U32(), cbBmi = r.U32(), offBits = r.U32(),
                        cbBits = r.U32();
    Brush b;
    b.style = BS_DIBPATTERNPT;
    // A monochrome brush passes usage 0, so its color table is read as colors and not as palette
    // indices. If the bitmap cannot be decoded, the exception leaves before StoreObject and the
    // slot is not touched.
    QImage img = ReadBitmap(r, offBmi, cbBmi, offBits, cbBits, monochrome ? 0 : usage);
    if (monochrome) {
      // Two colors: the text color for 0 bits and the background color for 1 bits, at drawing time.
      img = img.convertToFormat(QImage::Format_Indexed8, {qRgb(0, 0, 0), qRgb(255, 255, 255)});
      b.monochrome = true;
    }
    b.pattern = img;
    dev_.StoreObject(index, b);
  }

  void CreateFont(RecordReader& r) {
    const std::uint32_t index = r.U32();
    Font f;
    f.height = r.I32();
    f.width = r.I32();
    f.escapement = r.I32();
    r.I32();  // orientation
    f.weight = r.I32();
    f.italic = r.U8() != 0;
    f.underline = r.U8() != 0;
    f.strikeout = r.U8() != 0;
    f.charset = r.U8();
    r.Skip(4);
    // The name takes at most 32 UTF-16 units, 64 bytes. A shorter record is accepted with what it
    // has, and an odd last byte is dropped: 13 bytes left give 12.
    const std::size_t faceBytes = std::min<std::size_t>(64, r.Remaining() & ~std::size_t{1});
    const auto face = r.Bytes(faceBytes);
    for (std::size_t i = 0; i + 1 < face.size(); i += 2) {
      const char16_t c = static_cast<char16_t>(face[i] | (face[i + 1] << 8));
      // The name field has a fixed size, so bytes after the zero are not part of the name.
      if (c == 0) break;
      f.face.append(QChar(c));
    }
    dev_.StoreObject(index, f);
  }

  void CreatePalette(RecordReader& r) {
    const std::uint32_t index = r.U32();
    r.U16();
    const std::uint16_t count = r.U16();
    CheckedCount(r, count, 4);
    Palette p;
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::uint8_t red = r.U8(), g = r.U8(), b = r.U8();
      // The fourth byte of an entry is not used, but reading it keeps the reader in step with the
      // 4-byte entries.
      r.U8();
      p.entries.emplace_back(red, g, b);
    }
    dev_.StoreObject(index, p);
  }

  void SelectPalette(std::uint32_t index) {
    DcState& s = dev_.State();
    if (index & 0x80000000u) {
      // The high bit names a stock object, which here means no palette of its own. With an empty
      // palette, DecodeDib takes palette indices below 20 from its static colors and the others as
      // black.
      s.palette = Palette{};
    } else if (const Object* o = dev_.GetObject(index); o && std::holds_alternative<Palette>(*o)) {
      // The state gets a copy, so deleting the object later does not change the selected palette.
      // An index that names no palette keeps the current one.
      s.palette = std::get<Palette>(*o);
    }
  }

  // ---- Clipping and regions ----

  void ClipRecord(std::uint32_t type, RecordReader& r) {
    switch (type) {
      case EMR_OFFSETCLIPRGN: dev_.OffsetClip(ReadPointL(r)); break;
      case EMR_EXCLUDECLIPRECT: dev_.ExcludeClipRect(ReadRectL(r)); break;
      case EMR_INTERSECTCLIPRECT: dev_.IntersectClipRect(ReadRectL(r)); break;
      case EMR_SELECTCLIPPATH: dev_.SelectClipPath(r.I32()); break;
      default: {
        const std::uint32_t cb = r.U32();
        const int mode = r.I32();
        // Fewer than 32 bytes cannot hold a region header, so the record carries no region; with
        // RGN_COPY this removes the clip.
        if (cb < 32) {
          dev_.SelectClipRegion(nullptr, mode);
        } else {
          const Region region = ReadRegionData(r, cb);
          dev_.SelectClipRegion(&region, mode);
        }
        break;
      }
    }
  }

  void RegionRecord(std::uint32_t type, RecordReader& r) {
    r.Skip(16);
    const std::uint32_t cb = r.U32();
    // These two records name no brush, so the region data follows its size at once. Painting uses
    // the selected brush.
    if (type == EMR_INVERTRGN || type == EMR_PAINTRGN) {
      const Region region = ReadRegionData(r, cb);
      if (type == EMR_INVERTRGN)
        dev_.InvertRegion(region);
      else
        dev_.FillRegion(region, dev_.State().brush);
      return;
    }
    const std::uint32_t brushIndex = r.U32();
    QSizeF stroke(1, 1);
    if (type == EMR_FRAMERGN) {
      const QPointF p = ReadPointL(r);
      stroke = QSizeF(p.x(), p.y());
    }
    // The region data comes after the brush index and, for a frame, the stroke size, so it can be
    // read only now. Both the region and the brush are resolved before anything is drawn, so a bad
    // index leaves no trace on the surface.
    const Region region = ReadRegionData(r, cb);
    const Brush brush = RegionBrush(brushIndex);
    if (type == EMR_FILLRGN)
      dev_.FillRegion(region, brush);
    else
      dev_.FrameRegion(region, brush, stroke);
  }

  // The brush a region record names: a stock brush (selected for the moment only) or a stored one.
  Brush RegionBrush(std::uint32_t index) {
    if (index & 0x80000000u) {
      DcState& s = dev_.State();
      // SelectStockObject changes the live state that s refers to. The whole state is set aside,
      // because the number comes from the file and need not name a brush.
      const DcState keep = s;
      dev_.SelectStockObject(index & 0x7FFFFFFF);
      // The brush must be copied out before the state is put back, since s.brush then holds the
      // former brush again.
      const Brush brush = s.brush;
      s = keep;
      return brush;
    }
    if (const Object* o = dev_.GetObject(index); o && std::holds_alternative<Brush>(*o))
      return std::get<Brush>(*o);
    throw BadRecord{};
  }

  // ---- Bitmaps ----

  void BltRecord(std::uint32_t type, RecordReader& r) {
    r.Skip(16);
    const double x = r.I32(), y = r.I32(), cx = r.I32(), cy = r.I32();
    // What this field means depends on the type: a raster operation, the blend settings of
    // EMR_ALPHABLEND, or the key color of EMR_TRANSPARENTBLT.
    const std::uint32_t rop = r.U32();
    const double xs = r.I32(), ys = r.I32();
    r.Skip(24);  // the source's transform: the source rectangle is taken in bitmap pixels
    r.U32();     // background color of the source
    const std::uint32_t usage = r.U32();
    const std::uint32_t offBmi = r.U32(), cbBmi = r.U32(), offBits = r.U32(), cbBits = r.U32();
    // EMR_BITBLT and EMR_MASKBLT do not scale, so the source has the size of the destination. The
    // other types store a source size of their own after the bitmap's offsets.
    double cxs = cx, cys = cy;
    if (type != EMR_BITBLT && type != EMR_MASKBLT) {
      cxs = r.I32();
      cys = r.I32();
    }
    const QRectF dest(x, y, cx, cy);
    // Without a bitmap the raster operation can involve only the brush and the destination, and it
    // is painted as a pattern fill.
    if (cbBmi == 0 || cbBits == 0) {
      dev_.PatBlt(dest, rop);
      return;
    }
    const QRectF source(xs, ys, cxs, cys);
    if (type == EMR_ALPHABLEND) {
      // The top byte of the blend settings tells whether the bitmap has its own alpha: 0x01FF0000
      // gives 1, so the decoder keeps the alpha channel. Otherwise the pixels are decoded as
      // opaque.
      const bool sourceAlpha = ((rop >> 24) & 0xFF) == 1;
      const QImage img = ReadBitmap(r, offBmi, cbBmi, offBits, cbBits, usage, sourceAlpha);
      dev_.AlphaBlend(dest, img, source, rop);
      return;
    }
    const QImage img = ReadBitmap(r, offBmi, cbBmi, offBits, cbBits, usage);
    if (type == EMR_TRANSPARENTBLT) {
      dev_.DrawImage(dest, WithoutColor(img, ColorFromRef(rop).rgb()), source, 0x00CC0020);
      return;
    }
    dev_.DrawImage(dest, img, source, type == EMR_MASKBLT ? 0x00CC0020 : rop);
  }

  // The bitmap with every pixel of the key color (alpha aside) made transparent.
  static QImage WithoutColor(const QImage& source, QRgb key) {
    // In this format an opaque bitmap gets alpha 255 throughout, and a pixel set to 0 becomes
    // fully transparent. The work is done on a separate image, so the source stays as it is.
    QImage img = source.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < img.height(); ++row) {
      QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(row));
      for (int col = 0; col < img.width(); ++col)
        if ((line[col] & 0xFFFFFF) == (key & 0xFFFFFF)) line[col] = 0;
    }
    return img;
  }

  void DibitsRecord(std::uint32_t type, RecordReader& r) {
    r.Skip(16);
    const double x = r.I32(), y = r.I32(), xs = r.I32(), ys = r.I32(), cxs = r.I32(), cys = r.I32();
    const std::uint32_t offBmi = r.U32(), cbBmi = r.U32(), offBits = r.U32(), cbBits = r.U32();
    const std::uint32_t usage = r.U32();
    // EMR_SETDIBITSTODEVICE draws at the bitmap's own size, so the source size serves as the
    // destination size; EMR_STRETCHDIBITS replaces it below.
    double cx = cxs, cy = cys;
    std::uint32_t rop = 0x00CC0020;
    if (type == EMR_STRETCHDIBITS) {
      rop = r.U32();
      cx = r.I32();
      cy = r.I32();
    } else {
      r.Skip(8);  // first scan line and number of scan lines: the bits hold them all
    }
    if (cbBmi == 0) {
      dev_.PatBlt(QRectF(x, y, cx, cy), rop);
      return;
    }
    const auto info = r.At(offBmi, cbBmi);
    const QImage img = dev_.DecodeBitmap(info, r.At(offBits, cbBits), usage);
    // The source rectangle of a bottom-up bitmap is counted from its last image row. With 100
    // rows, ys 10 and cys 20 it starts at image row 100 - (10 + 20) = 70.
    dev_.DrawImage(QRectF(x, y, cx, cy), img, DibSourceRect(info, QRectF(xs, ys, cxs, cys)), rop);
  }

  // ---- Text ----

  void TextRecord(std::uint32_t type, RecordReader& r) {
    switch (type) {
      case EMR_EXTTEXTOUTA:
      case EMR_EXTTEXTOUTW:
        r.Skip(16 + 12);  // bounds, graphics mode, scales
        Text(r, type == EMR_EXTTEXTOUTW, r.Position());
        break;
      case EMR_POLYTEXTOUTA:
      case EMR_POLYTEXTOUTW: {
        r.Skip(16 + 12);
        const std::uint32_t strings = r.U32();
        // Each string has a fixed block of 40 bytes, the part that Text reads before it follows
        // the offsets.
        CheckedCount(r, strings, 40);
        const std::size_t first = r.Position();
        // Every block position is worked out from the first one: the blocks start at 40, 80, 120
        // and so on from the record's start. A damaged string ends the record, but the strings
        // before it have already been drawn.
        for (std::uint32_t i = 0; i < strings; ++i) Text(r, type == EMR_POLYTEXTOUTW, first + 40 * i);
        break;
      }
      default: SmallText(r); break;
    }
  }

  // Reads the compact text record, which has no offsets: the characters follow the fixed fields
  // directly, and no advances are stored.
  void SmallText(RecordReader& r) {
    const double x = r.I32(), y = r.I32();
    const std::uint32_t chars = r.U32();
    const std::uint32_t options = r.U32();
    r.Skip(12);  // graphics mode, scales
    Device::TextRun run;
    run.reference = QPointF(x, y);
    run.options = options;
    // The rectangle, when present, lies between the fixed fields and the characters. Leaving it
    // unread would make its 16 bytes appear as text.
    if (!(options & 0x100)) run.rect = ReadRectL(r);  // no ETO_NO_RECT
    if (options & 0x200) {                            // ETO_SMALL_CHARS
      run.text = dev_.DecodeAnsi(r.Bytes(chars));
    } else {
      CheckedCount(r, chars, 2);
      for (std::uint32_t i = 0; i < chars; ++i) run.text.append(QChar(static_cast<char16_t>(r.U16())));
    }
    dev_.TextOut(run);
  }

  std::span<const std::uint8_t> data_;
  Device& dev_;
};

}  // namespace

// Returns the header fields that playing needs and checks the whole chain of records. A failure
// here refuses the file with EInvalidGraphic, unlike a damaged record during playing, which is
// only skipped.
EmfHeader ReadEmfHeader(std::span<const std::uint8_t> data) {
  const auto bad = [] { return EInvalidGraphic(msg::InvalidMetafile); };
  if (data.size() < 88) throw bad();
  RecordReader r(data);
  EmfHeader h;
  try {
    if (r.U32() != EMR_HEADER) throw bad();
    h.headerSize = r.U32();
    if (h.headerSize < 88 || h.headerSize > data.size() || h.headerSize % 4 != 0) throw bad();
    h.bounds = ReadRectL(r);
    h.frame = ReadRectL(r);
    if (r.U32() != kEmfSignature) throw bad();
    r.U32();  // version
    r.U32();  // bytes (producers get it wrong; the records are walked instead)
    r.U32();  // records
    h.handles = r.U16();
    r.U16();
    const std::uint32_t descriptionChars = r.U32();
    const std::uint32_t descriptionAt = r.U32();
    r.U32();  // palette entries
    const double pixelsX = r.I32(), pixelsY = r.I32(), mmX = r.I32(), mmY = r.I32();
    h.devicePixels = QSizeF(pixelsX, pixelsY);
    h.deviceMillimeters = QSizeF(mmX, mmY);
    // The later header fields exist only where the header is long enough and the description does not
    // take their place.
    if (h.headerSize >= 108 && (descriptionChars == 0 || descriptionAt >= 108)) {
      // The reader stands at offset 88 after the millimeters. The size in micrometers takes bytes
      // 100 to 107, which is why the header must have 108 bytes and the description must not start
      // earlier.
      r.Seek(100);
      const double mx = r.I32(), my = r.I32();
      if (mx > 0 && my > 0) h.deviceMicrometers = QSizeF(mx, my);
    }
  } catch (const BadRecord&) {
    // A read past the end means a damaged file at this stage, so BadRecord does not leave this
    // function.
    throw bad();
  }
  // Walk the chain of records to the end-of-file record (or the end of the data).
  std::size_t pos = 0;
  bool first = true;
  while (pos < data.size()) {
    if (data.size() - pos < 8) {
      // A few bytes of padding after the last record.
      break;
    }
    RecordReader head(data.subspan(pos, 8));
    const std::uint32_t type = head.U32();
    const std::uint32_t size = head.U32();
    // A size of at least 8 makes the walk advance with every record, and comparing with the bytes
    // left, not adding to pos, avoids an overflow. Play walks the same chain later and relies on
    // these limits.
    if (size < 8 || size % 4 != 0 || size > data.size() - pos) throw bad();
    // A header is valid only as the first record.
    if (!first && type == EMR_HEADER) throw bad();
    first = false;
    pos += size;
    if (type == EMR_EOF) break;
  }
  return h;
}

void PlayEmf(std::span<const std::uint8_t> data, const EmfHeader& h, Device& device, const QRectF& dest) {
  // The picture's rectangle in reference device pixels maps onto dest.
  const QSizeF ppmm = EmfPixelsPerMm(h);
  const double ppmmX = ppmm.width(), ppmmY = ppmm.height();
  device.SetPixelsPerMm(ppmmX, ppmmY);
  const QRectF frame = EmfPictureRect(h, ppmmX, ppmmY);
  // Scales the picture to dest and moves its corner there. A 200 by 100 picture at (10, 20) drawn
  // into 400 by 300 at the origin has the scales 2 and 3 and the offsets -20 and -60, so (10, 20)
  // lands on (0, 0). The divisors are above zero, because EmfPictureRect returns a frame of
  // positive size or bounds at least one pixel wide and high.
  const QTransform toOut(dest.width() / frame.width(), 0, 0, dest.height() / frame.height(),
                         dest.left() - frame.left() * dest.width() / frame.width(),
                         dest.top() - frame.top() * dest.height() / frame.height());
  // Scale and mapping must be set before the first record is played, because clip and path are
  // kept in surface pixels as the records build them.
  device.SetDeviceToOutput(toOut);
  EmfPlayer(data, device).Play(h);
}

// Prefers the size in micrometers because whole millimeters are coarse: 1920 pixels over 344 mm
// give 5.581 pixels per millimeter, but over 344200 micrometers 5.578. A size is used only when
// both directions are positive.
QSizeF EmfPixelsPerMm(const EmfHeader& h) {
  const QSizeF& px = h.devicePixels;
  if (px.width() > 0 && px.height() > 0) {
    if (h.deviceMicrometers.width() > 0 && h.deviceMicrometers.height() > 0)
      return {px.width() * 1000 / h.deviceMicrometers.width(),
              px.height() * 1000 / h.deviceMicrometers.height()};
    if (h.deviceMillimeters.width() > 0 && h.deviceMillimeters.height() > 0)
      return {px.width() / h.deviceMillimeters.width(), px.height() / h.deviceMillimeters.height()};
  }
  return {96 / 25.4, 96 / 25.4};  // no reference device: a 96-dpi screen
}

QRectF EmfPictureRect(const EmfHeader& h, double ppmmX, double ppmmY) {
  // The bounds (inclusive) in reference device pixels.
  const QRectF b = h.bounds.normalized().adjusted(0, 0, 1, 1);
  const QRectF f = h.frame.normalized();
  if (f.width() > 0 && f.height() > 0) {
    // The frame is stored in hundredths of a millimeter. At 96 / 25.4 pixels per millimeter, a
    // right edge of 2540 lies at pixel 96.
    const QRectF frame(QPointF(f.left() * ppmmX / 100, f.top() * ppmmY / 100),
                       QPointF(f.right() * ppmmX / 100, f.bottom() * ppmmY / 100));
    // The frame is the picture, as the window system plays it, unless most of the drawing lies
    // outside it: some producers write a frame that misses their drawing altogether.
    const QRectF common = frame.intersected(b);
    const double drawn = b.width() * b.height();
    // With bounds of 100 by 100, a frame covering 60 by 100 of them passes the half mark and is
    // used; one covering 40 by 100 is not, and the bounds are returned. Bounds only one pixel wide
    // or high say too little for this test, so the frame is used.
    if (b.width() <= 1 || b.height() <= 1 || common.width() * common.height() >= 0.5 * drawn) return frame;
  }
  return b;
}

// Tells whether a byte starts a two-byte character in the given character set. In charset 128 the
// bytes 0xA0 to 0xDF stand alone, so 0xB1 is a lead byte in 129, 134 and 136 but not there. Other
// sets have one byte per character.
bool IsDoubleByteLead(std::uint8_t charset, std::uint8_t b) {
  switch (charset) {
    case 128: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 129:
    case 134:
    case 136: return b >= 0x81 && b <= 0xFE;
    default: return false;
  }
}

}  // namespace metafile
