// Classic metafiles: the placeable header, the metafile header, the chain of records and the records the
// player draws. Parameters of most records are stored last-first (y before x, bottom before top).
#include <algorithm>
#include <cmath>

#include "platform/graphics/raster_ops.h"
#include "platform/metafile/metafile_player_device.h"
#include "platform/metafile/metafile_player_formats.h"

namespace metafile {
namespace {

// Reads and plays 16-bit metafiles: a header, with an optional placeable part in front, and a
// chain of records that each start with their size in words and a function number. ReadWmfHeader
// runs first; it walks the chain, throws when a size does not fit, and settles the bounds that
// PlayWmf makes the window. WmfPlayer then walks the same chain up to the end record and turns the
// parameters into calls on the Device, which holds the drawing state and the object table. A
// damaged record costs only itself, because its exception is caught inside the loop.
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kMaxWmfObjects = 65535;

enum : std::uint16_t {
  META_EOF = 0x0000,
  META_SAVEDC = 0x001E,
  META_REALIZEPALETTE = 0x0035,
  META_SETPALENTRIES = 0x0037,
  META_CREATEPALETTE = 0x00F7,
  META_SETBKMODE = 0x0102,
  META_SETMAPMODE = 0x0103,
  META_SETROP2 = 0x0104,
  META_SETRELABS = 0x0105,
  META_SETPOLYFILLMODE = 0x0106,
  META_SETSTRETCHBLTMODE = 0x0107,
  META_SETTEXTCHAREXTRA = 0x0108,
  META_RESTOREDC = 0x0127,
  META_INVERTREGION = 0x012A,
  META_PAINTREGION = 0x012B,
  META_SELECTCLIPREGION = 0x012C,
  META_SELECTOBJECT = 0x012D,
  META_SETTEXTALIGN = 0x012E,
  META_RESIZEPALETTE = 0x0139,
  META_DIBCREATEPATTERNBRUSH = 0x0142,
  META_SETLAYOUT = 0x0149,
  META_DELETEOBJECT = 0x01F0,
  META_CREATEPATTERNBRUSH = 0x01F9,
  META_SETBKCOLOR = 0x0201,
  META_SETTEXTCOLOR = 0x0209,
  META_SETTEXTJUSTIFICATION = 0x020A,
  META_SETWINDOWORG = 0x020B,
  META_SETWINDOWEXT = 0x020C,
  META_SETVIEWPORTORG = 0x020D,
  META_SETVIEWPORTEXT = 0x020E,
  META_OFFSETWINDOWORG = 0x020F,
  META_OFFSETVIEWPORTORG = 0x0211,
  META_LINETO = 0x0213,
  META_MOVETO = 0x0214,
  META_OFFSETCLIPRGN = 0x0220,
  META_FILLREGION = 0x0228,
  META_SETMAPPERFLAGS = 0x0231,
  META_SELECTPALETTE = 0x0234,
  META_CREATEPENINDIRECT = 0x02FA,
  META_CREATEFONTINDIRECT = 0x02FB,
  META_CREATEBRUSHINDIRECT = 0x02FC,
  META_POLYGON = 0x0324,
  META_POLYLINE = 0x0325,
  META_SCALEWINDOWEXT = 0x0410,
  META_SCALEVIEWPORTEXT = 0x0412,
  META_EXCLUDECLIPRECT = 0x0415,
  META_INTERSECTCLIPRECT = 0x0416,
  META_ELLIPSE = 0x0418,
  META_FLOODFILL = 0x0419,
  META_RECTANGLE = 0x041B,
  META_SETPIXEL = 0x041F,
  META_FRAMEREGION = 0x0429,
  META_ANIMATEPALETTE = 0x0436,
  META_TEXTOUT = 0x0521,
  META_POLYPOLYGON = 0x0538,
  META_EXTFLOODFILL = 0x0548,
  META_ROUNDRECT = 0x061C,
  META_PATBLT = 0x061D,
  META_ESCAPE = 0x0626,
  META_CREATEREGION = 0x06FF,
  META_ARC = 0x0817,
  META_PIE = 0x081A,
  META_CHORD = 0x0830,
  META_BITBLT = 0x0922,
  META_DIBBITBLT = 0x0940,
  META_EXTTEXTOUT = 0x0A32,
  META_STRETCHBLT = 0x0B23,
  META_DIBSTRETCHBLT = 0x0B41,
  META_SETDIBTODEV = 0x0D33,
  META_STRETCHDIB = 0x0F43,
};

// The size of a record in bytes. A few producers leave garbage in the high word of the 32-bit size;
// when the full value runs past the data but the low word fits, the low word is taken.
std::size_t RecordBytes(std::uint32_t words, std::size_t remaining) {
  // Computed in 64 bits, because doubling a 32-bit count can wrap. With 100 bytes left, 0x12340005
  // words runs past the end, but its low word 5 gives 10 bytes and is taken.
  const std::uint64_t bytes = static_cast<std::uint64_t>(words) * 2;
  if (bytes <= remaining) return static_cast<std::size_t>(bytes);
  const std::uint64_t low = static_cast<std::uint64_t>(words & 0xFFFF) * 2;
  // Six bytes hold the size and function and are the least a record can have. The first return
  // doesn't check this, so callers must reject results below 6 as well as SIZE_MAX.
  if (low >= 6 && low <= remaining) return static_cast<std::size_t>(low);
  return SIZE_MAX;
}

QPointF ReadPointYX(RecordReader& r) {
  const double y = r.I16();
  const double x = r.I16();
  return {x, y};
}

// Rectangle stored bottom, right, top, left.
QRectF ReadRectBRTL(RecordReader& r) {
  // The corners stay as stored: swapped ones give a negative width or height, which callers pass
  // on to the device.
  const double b = r.I16(), rt = r.I16(), t = r.I16(), l = r.I16();
  return QRectF(QPointF(l, t), QPointF(rt, b));
}

std::vector<QPointF> ReadPointsXY(RecordReader& r, std::size_t count) {
  // A point takes 4 bytes, so 20 bytes left allow 5; checked before reserve so that a false count
  // allocates nothing.
  if (count > r.Remaining() / 4) throw BadRecord{};
  std::vector<QPointF> pts;
  pts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double x = r.I16();
    const double y = r.I16();
    pts.emplace_back(x, y);
  }
  return pts;
}

// Splits a packed DIB (header, masks, color table, bits) into its info and bits.
std::pair<std::span<const std::uint8_t>, std::span<const std::uint8_t>> SplitPackedDib(
    std::span<const std::uint8_t> dib, std::uint32_t usage) {
  // The split point is computed from the header, and the rest counts as bits. Both spans point
  // into dib and stay valid only as long as its bytes do.
  RecordReader r(dib);
  const std::uint32_t headerSize = r.U32();
  std::size_t infoSize;
  if (headerSize == 12) {
    // The 12-byte header has its bit count at offset 10 and 3-byte colors: 4 bits per pixel give 3
    // << 4 = 48 bytes of table and an info part of 60.
    r.Seek(10);
    const std::uint16_t bpp = r.U16();
    infoSize = 12 + (bpp <= 8 ? (std::size_t{3} << bpp) : 0);
  } else {
    if (headerSize < 40 || headerSize > dib.size()) throw BadRecord{};
    r.Seek(14);
    const std::uint16_t bpp = r.U16();
    const std::uint32_t compression = r.U32();
    r.Seek(32);
    const std::uint32_t used = r.U32();
    // A stored count of 0 means the full table for up to 8 bits per pixel, such as 256 colors for
    // 8, and no table above that.
    std::size_t colors = used != 0 ? used : (bpp <= 8 ? (std::size_t{1} << bpp) : 0);
    if (bpp > 8 && used == 0) colors = 0;
    infoSize = headerSize;
    // Only behind the 40-byte header do channel masks follow as separate values, three or four of
    // 4 bytes each; larger headers hold them inside.
    if (headerSize == 40 && compression == 3) infoSize += 12;
    if (headerSize == 40 && compression == 6) infoSize += 16;
    // Tested before the multiplication, which a huge count could wrap. An entry is a 16-bit
    // palette index when usage is 1, else a 4-byte color.
    if (colors > dib.size()) throw BadRecord{};
    infoSize += colors * (usage == 1 ? 2 : 4);
  }
  if (infoSize > dib.size()) throw BadRecord{};
  return {dib.first(infoSize), dib.subspan(infoSize)};
}

// Plays one metafile on one device. It keeps no drawing state of its own: state and object table
// live in the Device, and both the bytes and the device must outlive the player.
class WmfPlayer {
 public:
  WmfPlayer(std::span<const std::uint8_t> data, Device& device) : data_(data), dev_(device) {}

  // Expects h from ReadWmfHeader on the same bytes: recordsAt must not lie beyond the end, or the
  // unsigned subtraction in the loop wraps.
  void Play(const WmfHeader& h) {
    dev_.ResizeObjectTable(std::max<std::size_t>(h.objects, 1));
    std::size_t pos = h.recordsAt;
    while (data_.size() - pos >= 6) {
      RecordReader head(data_.subspan(pos, 6));
      const std::uint32_t words = head.U32();
      const std::uint16_t function = head.U16();
      const std::size_t bytes = RecordBytes(words, data_.size() - pos);
      if (bytes < 6 || bytes == SIZE_MAX) break;
      const auto record = data_.subspan(pos, bytes);
      // Moves on before the record is played, so a record that throws is still stepped over.
      pos += bytes;
      if (function == META_EOF) break;
      dev_.BeginRecord(function);
      try {
        RecordReader r(record);
        r.Skip(6);
        Dispatch(function, r, bytes);
      } catch (const BadRecord&) {
        // Inconsistent record: skipped.
      } catch (const EInvalidGraphic&) {
        // A bitmap of hostile size: skipped.
      }
    }
  }

 private:
  void Store(Object o) {
    try {
      // Passed without a move, because o is needed again after the table has grown.
      dev_.StoreObjectInFreeSlot(o);
    } catch (const BadRecord&) {
      // More objects than the header announced: the table grows, as far as indices reach.
      if (dev_.ObjectCount() >= kMaxWmfObjects) throw;
      // Grows to twice the size plus one, so 4 slots become 9, up to the limit; there the
      // exception goes on to Play and the object is dropped.
      dev_.GrowObjectTable(std::min(kMaxWmfObjects, dev_.ObjectCount() * 2 + 1));
      dev_.StoreObjectInFreeSlot(std::move(o));
    }
  }

  // The two records order their parts differently: the short one has the string before the
  // position, the extended one starts with the position and may add a rectangle and advances.
  void Text(RecordReader& r, bool extended, std::size_t recordBytes) {
    Device::TextRun run;
    std::uint16_t count;
    std::span<const std::uint8_t> str;
    if (!extended) {
      count = r.U16();
      str = r.Bytes(count);
      // Strings are padded to whole words: 5 characters take 6 bytes, and without the skip the
      // position would be read one byte off.
      if (count & 1) r.Skip(1);
      run.reference = ReadPointYX(r);
    } else {
      run.reference = ReadPointYX(r);
      count = r.U16();
      run.options = r.U16();
      // The rectangle is stored only with one of these options, left edge first; read without
      // them, it would swallow the first 8 bytes of the string.
      if (run.options & (ETO_OPAQUE | ETO_CLIPPED)) {
        const double l = r.I16(), t = r.I16(), rt = r.I16(), b = r.I16();
        run.rect = QRectF(QPointF(l, t), QPointF(rt, b));
      }
      str = r.Bytes(count);
      if (count & 1) r.Skip(1);
      // Advances follow when the record holds them (one 16-bit value per byte of text).
      if (r.Remaining() >= static_cast<std::size_t>(count) * 2 && count > 0) {
        std::vector<double> xs;
        for (std::uint16_t i = 0; i < count; ++i) xs.push_back(r.I16());
        run.dx = MergeAdvances(str, xs);
      }
    }
    (void)recordBytes;
    run.text = dev_.DecodeAnsi(str);
    dev_.TextOut(run);
  }

  // Turns advances per byte into advances per character, as the decoded text needs. For a lead
  // byte, its trail byte and a single byte, 6, 6, 5 becomes 12, 5. It stops at a zero byte as
  // DecodeAnsi does; a lead byte at the very end keeps its own value.
  std::vector<double> MergeAdvances(std::span<const std::uint8_t> str, const std::vector<double>& xs) {
    const std::uint8_t charset = dev_.State().font.charset;
    std::vector<double> out;
    for (std::size_t i = 0; i < str.size() && i < xs.size(); ++i) {
      if (str[i] == 0) break;
      double a = xs[i];
      if (IsDoubleByteLead(charset, str[i]) && i + 1 < str.size() && i + 1 < xs.size()) a += xs[++i];
      out.push_back(a);
    }
    return out;
  }

  // Old-style device-dependent bitmap (Bitmap16): type, width, height, bytes per row, planes, bits.
  QImage ReadBitmap16(RecordReader& r) {
    r.I16();
    const std::int16_t width = r.I16(), height = r.I16(), rowBytes = r.I16();
    const std::uint8_t planes = r.U8(), bpp = r.U8();
    if (width <= 0 || height <= 0 || rowBytes <= 0 || planes != 1 ||
        (bpp != 1 && bpp != 8 && bpp != 24 && bpp != 32))
      throw BadRecord{};
    const auto bits = r.Bytes(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height));
    // Without this the loops would read past a row: 10 pixels at 1 bit need 2 bytes, since 1 byte
    // holds 8.
    if (static_cast<std::size_t>(rowBytes) * 8 < static_cast<std::size_t>(width) * bpp) throw BadRecord{};
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = bits.data() + static_cast<std::size_t>(y) * rowBytes;
      QRgb* dst = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < width; ++x) {
        // There is no color table, so 8-bit values become grays. For 1 bit the leftmost pixel is
        // the highest bit: x = 10 is bit 5 of byte 1. Wider pixels are stored blue first.
        switch (bpp) {
          case 1: dst[x] = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? qRgb(255, 255, 255) : qRgb(0, 0, 0); break;
          case 8: dst[x] = qRgb(row[x], row[x], row[x]); break;
          case 24: dst[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]); break;
          default: dst[x] = qRgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]); break;
        }
      }
    }
    return img;
  }

  QImage ReadPackedDib(RecordReader& r, std::uint32_t usage) {
    const auto dib = r.Bytes(r.Remaining());
    const auto [info, bits] = SplitPackedDib(dib, usage);
    return dev_.DecodeBitmap(info, bits, usage);
  }

  // The packed DIB filling the rest of the record, drawn from a source rectangle in DIB coordinates.
  void DrawPackedDib(RecordReader& r, std::uint32_t usage, const QRectF& dest, const QRectF& source,
                     std::uint32_t rop) {
    const auto [info, bits] = SplitPackedDib(r.Bytes(r.Remaining()), usage);
    const QImage img = dev_.DecodeBitmap(info, bits, usage);
    dev_.DrawImage(dest, img, DibSourceRect(info, source), rop);
  }

  Region ReadRegion(RecordReader& r) {
    r.U16();  // next in chain
    r.U16();  // object type
    r.U32();  // object count
    r.I16();  // region size
    const std::uint16_t scans = r.U16();
    r.I16();    // largest scan
    r.Skip(8);  // bounds
    Region region;
    // Winding fill keeps scans that overlap filled; the odd-even rule would cut holes there.
    region.path.setFillRule(Qt::WindingFill);
    for (std::uint16_t i = 0; i < scans; ++i) {
      const std::uint16_t count = r.U16();
      const double top = r.I16(), bottom = r.I16();
      if (count > r.Remaining() / 2) throw BadRecord{};
      // Each scan has count x values, a left and a right for each rectangle, so 4 values make two.
      // Empty or reversed ones are dropped, and an odd value left over is read below to keep the
      // next scan in place.
      for (std::uint16_t k = 0; k + 1 < count; k += 2) {
        const double left = r.I16(), right = r.I16();
        if (right > left && bottom > top)
          region.path.addRect(QRectF(QPointF(left, top), QPointF(right, bottom)));
      }
      if (count & 1) r.I16();
      r.U16();  // count repeated
    }
    return region;
  }

  // The reference points into the device's object table, so use it before an object is stored or
  // deleted. A wrong or empty slot throws, and Play skips the record.
  const Region& RegionAt(std::uint16_t index) {
    const Object* o = dev_.GetObject(index);
    if (o == nullptr || !std::holds_alternative<Region>(*o)) throw BadRecord{};
    return std::get<Region>(*o);
  }

  const Brush& BrushAt(std::uint16_t index) {
    const Object* o = dev_.GetObject(index);
    if (o == nullptr || !std::holds_alternative<Brush>(*o)) throw BadRecord{};
    return std::get<Brush>(*o);
  }

  // Routes a record to the function of its family; records of no family (escapes, palette realization,
  // flood fills, ...) are skipped.
  void Dispatch(std::uint16_t function, RecordReader& r, std::size_t bytes) {
    switch (function) {
      case META_SAVEDC:
      case META_RESTOREDC:
      case META_SETBKMODE:
      case META_SETROP2:
      case META_SETPOLYFILLMODE:
      case META_SETTEXTCHAREXTRA:
      case META_SETTEXTALIGN:
      case META_SETBKCOLOR:
      case META_SETTEXTCOLOR: StateRecord(function, r); break;
      case META_SETMAPMODE:
      case META_SETWINDOWORG:
      case META_SETWINDOWEXT:
      case META_OFFSETWINDOWORG:
      case META_SCALEWINDOWEXT: MappingRecord(function, r); break;
      case META_SETVIEWPORTORG:
      case META_SETVIEWPORTEXT:
      case META_OFFSETVIEWPORTORG:
      case META_SCALEVIEWPORTEXT: break;  // the viewport is the destination rectangle
      case META_EXCLUDECLIPRECT:
      case META_INTERSECTCLIPRECT:
      case META_OFFSETCLIPRGN:
      case META_SELECTCLIPREGION: ClipRecord(function, r); break;
      case META_SELECTOBJECT:
      case META_SELECTPALETTE:
      case META_DELETEOBJECT:
      case META_CREATEPENINDIRECT:
      case META_CREATEBRUSHINDIRECT:
      case META_DIBCREATEPATTERNBRUSH:
      case META_CREATEPATTERNBRUSH:
      case META_CREATEFONTINDIRECT:
      case META_CREATEPALETTE:
      case META_CREATEREGION: ObjectRecord(function, r); break;
      case META_LINETO:
      case META_MOVETO:
      case META_POLYGON:
      case META_POLYLINE:
      case META_POLYPOLYGON: LineRecord(function, r); break;
      case META_RECTANGLE:
      case META_ELLIPSE:
      case META_ROUNDRECT:
      case META_ARC:
      case META_PIE:
      case META_CHORD:
      case META_SETPIXEL: ShapeRecord(function, r); break;
      case META_FILLREGION:
      case META_FRAMEREGION:
      case META_PAINTREGION:
      case META_INVERTREGION: RegionRecord(function, r); break;
      case META_TEXTOUT: Text(r, false, bytes); break;
      case META_EXTTEXTOUT: Text(r, true, bytes); break;
      case META_PATBLT:
      case META_DIBBITBLT:
      case META_BITBLT:
      case META_DIBSTRETCHBLT:
      case META_STRETCHBLT:
      case META_STRETCHDIB:
      // The length goes along because Blt tells records with and without a bitmap apart by it.
      case META_SETDIBTODEV: BitmapRecord(function, r, bytes); break;
      default: break;
    }
  }

  // ---- The drawing state and coordinates ----

  void StateRecord(std::uint16_t function, RecordReader& r) {
    DcState& s = dev_.State();
    switch (function) {
      case META_SAVEDC: dev_.SaveDC(); break;
      // Read as signed: in GDI a negative level counts back from the latest save, -1 being that
      // save itself.
      case META_RESTOREDC: dev_.RestoreDC(r.I16()); break;
      case META_SETBKMODE: s.bkMode = r.U16() == TRANSPARENT ? TRANSPARENT : OPAQUE; break;
      case META_SETROP2: s.rop2 = r.U16(); break;
      case META_SETPOLYFILLMODE: s.polyFillMode = r.U16() == WINDING ? WINDING : ALTERNATE; break;
      case META_SETTEXTCHAREXTRA: s.textCharExtra = r.I16(); break;
      case META_SETTEXTALIGN: s.textAlign = r.U16(); break;
      case META_SETBKCOLOR: s.bkColor = ColorFromRef(r.U32()); break;
      default: s.textColor = ColorFromRef(r.U32()); break;
    }
  }

  void MappingRecord(std::uint16_t function, RecordReader& r) {
    switch (function) {
      case META_SETMAPMODE: dev_.SetMapMode(r.U16()); break;
      case META_SETWINDOWORG: dev_.SetWindowOrg(ReadPointYX(r)); break;
      case META_SETWINDOWEXT: dev_.SetWindowExt(ReadPointYX(r)); break;
      case META_OFFSETWINDOWORG: {
        const QPointF d = ReadPointYX(r);
        dev_.SetWindowOrg(dev_.State().windowOrg + d);
        break;
      }
      default: {
        // Each axis stores its denominator before the numerator, y first; with xn = 1 and xd = 2
        // the x extent is halved.
        const double yd = r.I16(), yn = r.I16(), xd = r.I16(), xn = r.I16();
        dev_.ScaleWindowExt(xn, xd, yn, yd);
        break;
      }
    }
  }

  void ClipRecord(std::uint16_t function, RecordReader& r) {
    switch (function) {
      case META_EXCLUDECLIPRECT: dev_.ExcludeClipRect(ReadRectBRTL(r)); break;
      case META_INTERSECTCLIPRECT: dev_.IntersectClipRect(ReadRectBRTL(r)); break;
      case META_OFFSETCLIPRGN: dev_.OffsetClip(ReadPointYX(r)); break;
      default: {
        // A slot without a region doesn't throw here as in RegionAt: null is passed, which in GDI
        // takes the clip away.
        const Object* o = dev_.GetObject(r.U16());
        if (o && std::holds_alternative<Region>(*o))
          dev_.SelectClipRegion(&std::get<Region>(*o), RGN_COPY);
        else
          dev_.SelectClipRegion(nullptr, RGN_COPY);
        break;
      }
    }
  }

  // ---- Objects ----

  void ObjectRecord(std::uint16_t function, RecordReader& r) {
    switch (function) {
      case META_SELECTOBJECT:
      case META_SELECTPALETTE: dev_.SelectObject(r.U16()); break;
      case META_DELETEOBJECT: dev_.DeleteObject(r.U16()); break;
      case META_CREATEPENINDIRECT: CreatePen(r); break;
      case META_CREATEBRUSHINDIRECT: CreateBrush(r); break;
      case META_DIBCREATEPATTERNBRUSH: CreateDibPatternBrush(r); break;
      case META_CREATEPATTERNBRUSH: CreatePatternBrush(r); break;
      case META_CREATEFONTINDIRECT: CreateFont(r); break;
      case META_CREATEPALETTE: CreatePalette(r); break;
      default: Store(ReadRegion(r)); break;
    }
  }

  void CreatePen(RecordReader& r) {
    Pen p;
    const std::uint16_t style = r.U16();
    const double width = r.I16();
    r.I16();
    p.color = ColorFromRef(r.U32());
    // The low four bits are the line style; SetPenEnds gets the whole word, because the other bits
    // are gone from p.style.
    p.style = style & 0x0F;
    if (p.style > PS_ALTERNATE) p.style = PS_SOLID;
    p.width = std::fabs(width);
    p.cosmetic = p.width == 0;
    SetPenEnds(p, style);
    // In GDI these simple pens have dashes only at width 1, so a dashed pen of width 5 is drawn
    // solid. Null and inside-frame pens keep their style.
    if (p.width > 1 && p.style != PS_NULL && p.style != PS_INSIDEFRAME) p.style = PS_SOLID;
    Store(p);
  }

  void CreateBrush(RecordReader& r) {
    Brush b;
    b.style = r.U16();
    b.color = ColorFromRef(r.U32());
    b.hatch = r.U16();
    if (b.style != BS_NULL && b.style != BS_HATCHED) b.style = BS_SOLID;
    if (b.hatch < 0 || b.hatch > 5) b.hatch = 0;
    Store(b);
  }

  void CreateDibPatternBrush(RecordReader& r) {
    const std::uint16_t style = r.U16();
    const std::uint16_t usage = r.U16();
    Brush b;
    b.style = BS_DIBPATTERNPT;
    // The style tells which bitmap format follows, not how the brush is kept: both end as an image
    // under BS_DIBPATTERNPT.
    if (style == BS_PATTERN) {
      b.pattern = ReadBitmap16(r);
    } else {
      b.pattern = ReadPackedDib(r, usage);
    }
    Store(b);
  }

  void CreatePatternBrush(RecordReader& r) {
    Brush b;
    b.style = BS_PATTERN;
    b.pattern =
        ReadBitmap16(r).convertToFormat(QImage::Format_Indexed8, {qRgb(0, 0, 0), qRgb(255, 255, 255)});
    b.monochrome = b.pattern.colorCount() == 2;
    Store(b);
  }

  void CreateFont(RecordReader& r) {
    Font f;
    f.height = r.I16();
    f.width = r.I16();
    f.escapement = r.I16();
    // Orientation is passed over; MakeFont turns the text by the escapement alone.
    r.I16();
    f.weight = r.I16();
    f.italic = r.U8() != 0;
    f.underline = r.U8() != 0;
    f.strikeout = r.U8() != 0;
    f.charset = r.U8();
    r.Skip(4);
    const auto face = r.Bytes(std::min<std::size_t>(32, r.Remaining()));
    std::size_t len = 0;
    while (len < face.size() && face[len] != 0) ++len;
    // The face name is in the code page of the font's own character set.
    DcState& s = dev_.State();
    // DecodeAnsi takes the character set from the state's font, so the new one is lent to the
    // state for the call and the old one put back; otherwise later text would be decoded by a font
    // that is not selected.
    const std::uint8_t keep = s.font.charset;
    s.font.charset = f.charset;
    f.face = dev_.DecodeAnsi(face.first(len));
    s.font.charset = keep;
    Store(f);
  }

  void CreatePalette(RecordReader& r) {
    r.U16();
    const std::uint16_t count = r.U16();
    if (count > r.Remaining() / 4) throw BadRecord{};
    Palette p;
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::uint8_t red = r.U8(), g = r.U8(), b = r.U8();
      r.U8();
      p.entries.emplace_back(red, g, b);
    }
    Store(p);
  }

  // ---- Lines, shapes and regions ----

  void LineRecord(std::uint16_t function, RecordReader& r) {
    switch (function) {
      case META_LINETO: dev_.LineTo(ReadPointYX(r)); break;
      case META_MOVETO: dev_.MoveTo(ReadPointYX(r)); break;
      case META_POLYGON:
      case META_POLYLINE: {
        const std::uint16_t count = r.U16();
        const auto pts = ReadPointsXY(r, count);
        if (function == META_POLYGON)
          dev_.Polygon(pts);
        else
          dev_.Polyline(pts);
        break;
      }
      default: PolyPolygon(r); break;
    }
  }

  void PolyPolygon(RecordReader& r) {
    const std::uint16_t polys = r.U16();
    if (polys > r.Remaining() / 2) throw BadRecord{};
    std::vector<std::uint16_t> counts(polys);
    // All counts come before the first point, so they are read in a loop of their own. Counts 3
    // and 4 are followed by 12 and 16 bytes of points.
    for (auto& c : counts) c = r.U16();
    std::vector<std::vector<QPointF>> list;
    for (std::uint16_t c : counts) list.push_back(ReadPointsXY(r, c));
    dev_.PolyPolygon(list);
  }

  void ShapeRecord(std::uint16_t function, RecordReader& r) {
    switch (function) {
      case META_RECTANGLE: dev_.Rectangle(ReadRectBRTL(r)); break;
      case META_ELLIPSE: dev_.Ellipse(ReadRectBRTL(r)); break;
      case META_ROUNDRECT: {
        // The corner size comes before the box. It is read in its own statement, as C++ leaves
        // open the order in which arguments are evaluated.
        const double h = r.I16(), w = r.I16();
        dev_.RoundRect(ReadRectBRTL(r), QSizeF(w, h));
        break;
      }
      case META_SETPIXEL: {
        const QColor c = ColorFromRef(r.U32());
        dev_.SetPixel(ReadPointYX(r), c);
        break;
      }
      default: {
        // The end point is stored before the start point; swapped, the arc would cover the other
        // part of the ellipse.
        const QPointF end = ReadPointYX(r);
        const QPointF start = ReadPointYX(r);
        const QRectF box = ReadRectBRTL(r);
        // clang-format off
        dev_.Arc(box, start, end, function == META_ARC   ? Device::ArcKind::Arc
                                  : function == META_PIE ? Device::ArcKind::Pie
                                                         : Device::ArcKind::Chord);
        // clang-format on
        break;
      }
    }
  }

  void RegionRecord(std::uint16_t function, RecordReader& r) {
    switch (function) {
      case META_FILLREGION: {
        // Both indices are read before the call, because arguments may be evaluated in any order
        // and the region comes first.
        const std::uint16_t region = r.U16(), brush = r.U16();
        dev_.FillRegion(RegionAt(region), BrushAt(brush));
        break;
      }
      case META_FRAMEREGION: {
        const std::uint16_t region = r.U16(), brush = r.U16();
        const double h = r.I16(), w = r.I16();
        dev_.FrameRegion(RegionAt(region), BrushAt(brush), QSizeF(w, h));
        break;
      }
      case META_PAINTREGION: dev_.FillRegion(RegionAt(r.U16()), dev_.State().brush); break;
      default: dev_.InvertRegion(RegionAt(r.U16())); break;
    }
  }

  // ---- Bitmaps ----

  void BitmapRecord(std::uint16_t function, RecordReader& r, std::size_t bytes) {
    switch (function) {
      case META_PATBLT: {
        const std::uint32_t rop = r.U32();
        const double h = r.I16(), w = r.I16();
        const QPointF p = ReadPointYX(r);
        dev_.PatBlt(QRectF(p.x(), p.y(), w, h), rop);
        break;
      }
      case META_STRETCHDIB: StretchDib(r); break;
      case META_SETDIBTODEV: SetDibToDevice(r); break;
      default: Blt(function, r, bytes); break;
    }
  }

  void Blt(std::uint16_t function, RecordReader& r, std::size_t bytes) {
    const bool stretch = function == META_DIBSTRETCHBLT || function == META_STRETCHBLT;
    // Without a bitmap the record holds one reserved word more than its fixed part.
    const std::size_t fixedWords = stretch ? 10 : 8;
    // The record head is 3 words, so a plain blit without a bitmap is (3 + 8 + 1) * 2 = 24 bytes
    // and a stretching one 28.
    const bool noBitmap = bytes == (3 + fixedWords + 1) * 2;
    const std::uint32_t rop = r.U32();
    double sh = 0, sw = 0;
    if (stretch) {
      sh = r.I16();
      sw = r.I16();
    }
    const QPointF src = ReadPointYX(r);
    // The reserved word lies between the source point and the size; left unread, it would be taken
    // for the height.
    if (noBitmap) r.U16();
    const double h = r.I16(), w = r.I16();
    const QPointF dst = ReadPointYX(r);
    if (!stretch) sw = w, sh = h;
    if (noBitmap) {
      dev_.PatBlt(QRectF(dst.x(), dst.y(), w, h), rop);
      return;
    }
    const QImage img =
        function == META_DIBBITBLT || function == META_DIBSTRETCHBLT ? ReadPackedDib(r, 0) : ReadBitmap16(r);
    dev_.DrawImage(QRectF(dst.x(), dst.y(), w, h), img, QRectF(src.x(), src.y(), sw, sh), rop);
  }

  void StretchDib(RecordReader& r) {
    const std::uint32_t rop = r.U32();
    const std::uint16_t usage = r.U16();
    const double sh = r.I16(), sw = r.I16();
    const QPointF src = ReadPointYX(r);
    const double h = r.I16(), w = r.I16();
    const QPointF dst = ReadPointYX(r);
    DrawPackedDib(r, usage, QRectF(dst.x(), dst.y(), w, h), QRectF(src.x(), src.y(), sw, sh), rop);
  }

  void SetDibToDevice(RecordReader& r) {
    const std::uint16_t usage = r.U16();
    r.U16();  // scan count
    r.U16();  // start scan
    const QPointF src = ReadPointYX(r);
    // One size serves both rectangles, so the bitmap is not stretched. The record names no raster
    // operation and a fixed one is passed.
    const double h = r.I16(), w = r.I16();
    const QPointF dst = ReadPointYX(r);
    DrawPackedDib(r, usage, QRectF(dst.x(), dst.y(), w, h), QRectF(src.x(), src.y(), w, h), 0x00CC0020);
  }

  std::span<const std::uint8_t> data_;
  Device& dev_;
};

}  // namespace

// Walks the chain up to the end record before anything is drawn, so a broken chain shows here as
// EInvalidGraphic. A header that is returned has bounds and units per inch above zero.
WmfHeader ReadWmfHeader(std::span<const std::uint8_t> data) {
  const auto bad = [] { return EInvalidGraphic(msg::InvalidMetafile); };
  WmfHeader h;
  try {
    RecordReader r(data);
    // The length is tested first, so short data isn't read as a placeable header. The key
    // comparison moves the reader by 4 bytes, hence the Seek(0) in the other branch.
    if (data.size() >= 22 && r.U32() == kPlaceableKey) {
      h.placeable = true;
      r.U16();  // handle
      const double l = r.I16(), t = r.I16(), rt = r.I16(), b = r.I16();
      h.bounds = QRectF(QPointF(l, t), QPointF(rt, b)).normalized();
      h.unitsPerInch = r.U16();
      r.Seek(22);
    } else {
      r.Seek(0);
    }
    const std::size_t start = r.Position();
    const std::uint16_t type = r.U16();
    const std::uint16_t headerWords = r.U16();
    const std::uint16_t version = r.U16();
    // The header must be 9 words long, since the 18 bytes added below rely on it.
    if ((type != 1 && type != 2) || headerWords != 9 || (version != 0x100 && version != 0x300)) throw bad();
    r.U32();  // size in words (often wrong; the records are walked instead)
    h.objects = r.U16();
    r.U32();
    r.U16();
    h.recordsAt = start + 18;
  } catch (const BadRecord&) {
    throw bad();
  }
  // Walk the records; note the first window origin and extent for files without a placeable header.
  std::size_t pos = h.recordsAt;
  bool haveOrg = false, haveExt = false;
  QPointF org, ext;
  bool sawRecord = false;
  while (data.size() - pos >= 6) {
    RecordReader head(data.subspan(pos, 6));
    const std::uint32_t words = head.U32();
    const std::uint16_t function = head.U16();
    const std::size_t bytes = RecordBytes(words, data.size() - pos);
    if (bytes < 6 || bytes == SIZE_MAX) throw bad();
    // Ten bytes are the record head and one point. An extent with a zero side isn't accepted, and
    // a later record can still supply one.
    if (!haveExt && function == META_SETWINDOWEXT && bytes >= 10) {
      RecordReader r(data.subspan(pos + 6, 4));
      ext = ReadPointYX(r);
      haveExt = ext.x() != 0 && ext.y() != 0;
    }
    if (!haveOrg && function == META_SETWINDOWORG && bytes >= 10) {
      RecordReader r(data.subspan(pos + 6, 4));
      org = ReadPointYX(r);
      haveOrg = true;
    }
    sawRecord = true;
    pos += bytes;
    // Bytes behind the end record aren't checked, and a chain that stops without one is accepted.
    if (function == META_EOF) break;
  }
  if (!sawRecord) throw bad();
  if (!h.placeable) {
    if (!haveExt) {
      // Neither a physical size nor a window: the drawing is taken in pixels of a 1024 x 768 page.
      ext = QPointF(1024, 768);
    }
    // A negative extent, as in y-up drawings, gets turned round: origin (0, 0) and extent (1000,
    // -500) give a box from y = -500 to 0.
    h.bounds = QRectF(org, QSizeF(ext.x(), ext.y())).normalized();
    // Without a physical size the window is read as pixels at 96 dpi, unless it is so large that the
    // producer must have meant twips (as formula and word-processor metafiles do).
    h.unitsPerInch = std::max(h.bounds.width(), h.bounds.height()) > 2048 ? 1440 : 96;
  }
  // This guards the values of placeable files; for others the code above has set both above zero.
  if (h.unitsPerInch <= 0 || h.bounds.width() <= 0 || h.bounds.height() <= 0) throw bad();
  return h;
}

void PlayWmf(std::span<const std::uint8_t> data, const WmfHeader& h, Device& device, const QRectF& dest) {
  (void)dest;
  // The bounds become the window before the first record, so a file without window records is
  // mapped too. The mode is set before the extent, which GDI ignores in the fixed-scale modes.
  device.SetWindowMapsToOutput(true);
  device.SetMapMode(MM_ANISOTROPIC);
  device.SetWindowOrg(h.bounds.topLeft());
  device.SetWindowExt(QPointF(h.bounds.width(), h.bounds.height()));
  WmfPlayer(data, device).Play(h);
}

}  // namespace metafile
