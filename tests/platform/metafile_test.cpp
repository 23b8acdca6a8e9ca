#include "platform/metafile/metafile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/raster_ops.h"
#include "platform/metafile/metafile_player.h"
#include "setup/picture_formats.h"
#include "tests/support/bytes.h"
#include "tests/support/corpus.h"

namespace {

using namespace testbytes;

constexpr std::uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kBlack = 0, kWhite = 0xFFFFFF;

// An enhanced metafile built record by record. The reference device has 96 pixels per inch, so one
// device pixel is one pixel of the natural size; the frame is width x height pixels.
class Emf {
 public:
  Emf(int width, int height) : width_(width), height_(height) {}
  // A record of 32-bit values.
  Emf& R(std::uint32_t type, std::initializer_list<std::int64_t> values) {
    Bytes body;
    for (std::int64_t v : values) Put32(body, static_cast<std::uint32_t>(v));
    return Raw(type, body);
  }
  // A record with a prepared body (padded to 4 bytes).
  Emf& Raw(std::uint32_t type, Bytes body) {
    while (body.size() % 4) body.push_back(0);
    Bytes rec;
    Put32(rec, type);
    Put32(rec, static_cast<std::uint32_t>(body.size() + 8));
    rec.insert(rec.end(), body.begin(), body.end());
    records_.push_back(rec);
    return *this;
  }
  Bytes Build(bool withEof = true) const {
    Bytes out;
    Put32(out, 1);
    Put32(out, 108);
    for (int v : {0, 0, width_ - 1, height_ - 1}) Put32(out, static_cast<std::uint32_t>(v));  // bounds
    // Frame in 0.01 mm: pixels at 96 dpi.
    for (int v : {0, 0, width_ * 2540 / 96, height_ * 2540 / 96}) Put32(out, static_cast<std::uint32_t>(v));
    Put32(out, 0x464D4520);
    Put32(out, 0x10000);
    Put32(out, 0);  // bytes, fixed below
    Put32(out, static_cast<std::uint32_t>(records_.size() + 2));
    Put16(out, 16);  // handles
    Put16(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 960);  // device pixels
    Put32(out, 960);
    Put32(out, 254);  // device millimeters
    Put32(out, 254);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 254000);  // micrometers
    Put32(out, 254000);
    for (const auto& r : records_) out.insert(out.end(), r.begin(), r.end());
    if (withEof) {
      for (std::uint32_t v : {14u, 20u, 0u, 16u, 20u}) Put32(out, v);
    }
    const auto n = static_cast<std::uint32_t>(out.size());
    std::memcpy(&out[48], &n, 4);
    return out;
  }

 private:
  int width_, height_;
  std::vector<Bytes> records_;
};

// A classic metafile with a placeable header: bbox in units, unitsPerInch.
class Wmf {
 public:
  Wmf(int width, int height, int unitsPerInch = 96, bool placeable = true)
      : width_(width), height_(height), inch_(unitsPerInch), placeable_(placeable) {}
  Wmf& R(std::uint16_t function, std::initializer_list<std::int32_t> words) {
    Bytes body;
    for (std::int32_t v : words) Put16(body, static_cast<std::uint16_t>(v));
    return Raw(function, body);
  }
  Wmf& Raw(std::uint16_t function, Bytes body) {
    if (body.size() % 2) body.push_back(0);
    Bytes rec;
    Put32(rec, static_cast<std::uint32_t>(3 + body.size() / 2));
    Put16(rec, function);
    rec.insert(rec.end(), body.begin(), body.end());
    records_.push_back(rec);
    return *this;
  }
  Bytes Build() const {
    Bytes out;
    if (placeable_) {
      Put32(out, 0x9AC6CDD7);
      Put16(out, 0);
      for (int v : {0, 0, width_, height_}) Put16(out, static_cast<std::uint16_t>(v));
      Put16(out, static_cast<std::uint16_t>(inch_));
      Put32(out, 0);
      std::uint16_t sum = 0;
      for (std::size_t i = 0; i < 20; i += 2) sum ^= static_cast<std::uint16_t>(out[i] | (out[i + 1] << 8));
      Put16(out, sum);
    }
    Put16(out, 1);
    Put16(out, 9);
    Put16(out, 0x300);
    Put32(out, 0);
    Put16(out, 8);  // objects
    Put32(out, 0);
    Put16(out, 0);
    for (const auto& r : records_) out.insert(out.end(), r.begin(), r.end());
    Put32(out, 3);
    Put16(out, 0);
    return out;
  }

 private:
  int width_, height_, inch_;
  bool placeable_;
  std::vector<Bytes> records_;
};

// EMF record types and WMF functions used below.
enum : std::uint32_t {
  EMR_POLYBEZIER = 2,
  EMR_POLYGON = 3,
  EMR_POLYLINE = 4,
  EMR_SETWINDOWEXTEX = 9,
  EMR_SETWINDOWORGEX = 10,
  EMR_SETVIEWPORTEXTEX = 11,
  EMR_SETVIEWPORTORGEX = 12,
  EMR_SETMAPMODE = 17,
  EMR_SETBKMODE = 18,
  EMR_SETPOLYFILLMODE = 19,
  EMR_SETTEXTALIGN = 22,
  EMR_SETTEXTCOLOR = 24,
  EMR_SETBKCOLOR = 25,
  EMR_MOVETOEX = 27,
  EMR_EXCLUDECLIPRECT = 29,
  EMR_INTERSECTCLIPRECT = 30,
  EMR_SAVEDC = 33,
  EMR_RESTOREDC = 34,
  EMR_SETWORLDTRANSFORM = 35,
  EMR_MODIFYWORLDTRANSFORM = 36,
  EMR_SELECTOBJECT = 37,
  EMR_CREATEPEN = 38,
  EMR_CREATEBRUSHINDIRECT = 39,
  EMR_DELETEOBJECT = 40,
  EMR_ELLIPSE = 42,
  EMR_RECTANGLE = 43,
  EMR_ROUNDRECT = 44,
  EMR_ARC = 45,
  EMR_CHORD = 46,
  EMR_PIE = 47,
  EMR_LINETO = 54,
  EMR_BEGINPATH = 59,
  EMR_ENDPATH = 60,
  EMR_CLOSEFIGURE = 61,
  EMR_FILLPATH = 62,
  EMR_STROKEANDFILLPATH = 63,
  EMR_STROKEPATH = 64,
  EMR_EXTSELECTCLIPRGN = 75,
  EMR_BITBLT = 76,
  EMR_SETDIBITSTODEVICE = 80,
  EMR_STRETCHDIBITS = 81,
  EMR_EXTCREATEFONTINDIRECTW = 82,
  EMR_EXTTEXTOUTA = 83,
  EMR_EXTTEXTOUTW = 84,
  EMR_POLYBEZIER16 = 85,
  EMR_POLYGON16 = 86,
  EMR_POLYLINE16 = 87,
  EMR_ALPHABLEND = 114,
  EMR_POLYPOLYGON16 = 91,
  EMR_EXTCREATEPEN = 95,
};
enum : std::uint16_t {
  META_SETBKMODE = 0x0102,
  META_SETMAPMODE = 0x0103,
  META_SELECTOBJECT = 0x012D,
  META_SETTEXTALIGN = 0x012E,
  META_SETBKCOLOR = 0x0201,
  META_SETTEXTCOLOR = 0x0209,
  META_SETWINDOWORG = 0x020B,
  META_SETWINDOWEXT = 0x020C,
  META_LINETO = 0x0213,
  META_MOVETO = 0x0214,
  META_CREATEPENINDIRECT = 0x02FA,
  META_CREATEFONTINDIRECT = 0x02FB,
  META_CREATEBRUSHINDIRECT = 0x02FC,
  META_POLYGON = 0x0324,
  META_RECTANGLE = 0x041B,
  META_TEXTOUT = 0x0521,
  META_POLYPOLYGON = 0x0538,
  META_EXTTEXTOUT = 0x0A32,
  META_STRETCHDIB = 0x0F43,
  META_DIBSTRETCHBLT = 0x0B41,
  META_ELLIPSE = 0x0418,
  META_PIE = 0x081A,
  META_INTERSECTCLIPRECT = 0x0416,
  META_DELETEOBJECT = 0x01F0,
};
constexpr std::int64_t kStock = 0x80000000LL;
constexpr std::int64_t NULL_PEN = kStock | 8, BLACK_BRUSH = kStock | 4, NULL_BRUSH = kStock | 5;

// A played picture: 0xRRGGBB per pixel, on white.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bits;
  std::uint32_t At(int x, int y) const {
    const std::uint8_t* p = &bits[(static_cast<std::size_t>(y) * width + x) * 4];
    return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
  }
  // Pixels of a rectangle equal to an RGB color (0xRRGGBB in the COLORREF order of the files).
  int Count(std::uint32_t colorRef, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) const {
    if (x1 < 0) x1 = width;
    if (y1 < 0) y1 = height;
    const std::uint32_t rgb = (colorRef & 0xFF) << 16 | (colorRef & 0xFF00) | (colorRef >> 16 & 0xFF);
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += At(x, y) == rgb;
    return n;
  }
  bool Is(int x, int y, std::uint32_t colorRef) const { return Count(colorRef, x, y, x + 1, y + 1) == 1; }
  int NotWhite(int x0, int y0, int x1, int y1) const {
    return (x1 - x0) * (y1 - y0) - Count(kWhite, x0, y0, x1, y1);
  }
};

Picture Play(const Bytes& data, int width = -1, int height = -1) {
  const metafile::Info info = metafile::Inspect(data);
  Picture pic;
  pic.width = width < 0 ? info.width : width;
  pic.height = height < 0 ? info.height : height;
  pic.bits.assign(static_cast<std::size_t>(pic.width) * pic.height * 4, 0xFF);
  metafile::Play(data, metafile::Surface{pic.bits.data(), pic.width, pic.height, pic.width * 4},
                 Rect(0, 0, pic.width, pic.height));
  return pic;
}

Bytes Utf16(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) Put16(b, c);
  return b;
}

// EMR_EXTCREATEFONTINDIRECTW body: index, LOGFONTW.
Bytes FontRecord(std::uint32_t index, std::int32_t height, std::int32_t escapement, std::int32_t weight,
                 bool italic, std::uint8_t charset, const std::u16string& face) {
  Bytes b;
  Put32(b, index);
  Put32(b, static_cast<std::uint32_t>(height));
  Put32(b, 0);
  Put32(b, static_cast<std::uint32_t>(escapement));
  Put32(b, static_cast<std::uint32_t>(escapement));
  Put32(b, static_cast<std::uint32_t>(weight));
  b.push_back(italic);
  b.push_back(0);
  b.push_back(0);
  b.push_back(charset);
  for (int i = 0; i < 4; ++i) b.push_back(0);
  Bytes f = Utf16(face);
  f.resize(64, 0);
  b.insert(b.end(), f.begin(), f.end());
  return b;
}

// EMR_EXTTEXTOUTW / A body with the text at (x, y) and no advances.
Bytes TextRecord(int x, int y, const Bytes& text, std::uint32_t chars) {
  Bytes b;
  for (int i = 0; i < 4; ++i) Put32(b, 0);  // bounds
  Put32(b, 1);                              // graphics mode
  PutFloat(b, 1);
  PutFloat(b, 1);
  Put32(b, static_cast<std::uint32_t>(x));
  Put32(b, static_cast<std::uint32_t>(y));
  Put32(b, chars);
  Put32(b, 8 + 28 + 40);  // string offset from the record start: header, bounds, mode, scales, EMRTEXT
  Put32(b, 0);            // options
  for (int i = 0; i < 4; ++i) Put32(b, 0);
  Put32(b, 0);  // no advances
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// A BITMAPINFOHEADER and color table for a 2 x 2 bitmap of the given depth whose pixels are, top to
// bottom and left to right: red, green, blue, white. Bits are stored bottom-up.
struct Dib {
  Bytes info, bits;
};
Dib MakeDib(int bpp) {
  Dib d;
  d.info = InfoHeader(
      {.width = 2, .height = 2, .bpp = static_cast<std::uint16_t>(bpp), .colorsUsed = bpp <= 8 ? 4u : 0u});
  const std::uint32_t colors[4] = {0xFF0000, 0x00FF00, 0x0000FF,
                                   0xFFFFFF};  // as RGBQUAD little-endian: B,G,R
  if (bpp == 1) {
    // Two colors only: red and white.
    Put32(d.info, 0xFF0000);
    Put32(d.info, 0xFFFFFF);
    for (int i = 0; i < 2; ++i) Put32(d.info, 0);
  } else if (bpp <= 8) {
    for (std::uint32_t c : colors) Put32(d.info, c);
  }
  // Rows bottom-up: bottom row (blue, white), top row (red, green).
  const int rows[2][2] = {{2, 3}, {0, 1}};
  for (const auto& row : rows) {
    Bytes line;
    switch (bpp) {
      case 1:
        line.push_back(static_cast<std::uint8_t>((row[0] == 3 ? 0x80 : 0) | (row[1] == 3 ? 0x40 : 0)));
        break;
      case 4: line.push_back(static_cast<std::uint8_t>(row[0] << 4 | row[1])); break;
      case 8:
        line.push_back(static_cast<std::uint8_t>(row[0]));
        line.push_back(static_cast<std::uint8_t>(row[1]));
        break;
      case 16:
        for (int i : row) {
          const std::uint32_t c = colors[i];
          const std::uint32_t r = (c >> 16 & 0xFF) >> 3, g = (c >> 8 & 0xFF) >> 3, bl = (c & 0xFF) >> 3;
          Put16(line, r << 10 | g << 5 | bl);
        }
        break;
      case 24:
        for (int i : row) {
          const std::uint32_t c = colors[i];
          line.push_back(static_cast<std::uint8_t>(c));
          line.push_back(static_cast<std::uint8_t>(c >> 8));
          line.push_back(static_cast<std::uint8_t>(c >> 16));
        }
        break;
      default:
        for (int i : row) Put32(line, colors[i]);
    }
    while (line.size() % 4) line.push_back(0);
    d.bits.insert(d.bits.end(), line.begin(), line.end());
  }
  return d;
}

Bytes StretchDibitsRecord(const Dib& dib, int x, int y, int cx, int cy) {
  Bytes b;
  for (int i = 0; i < 4; ++i) Put32(b, 0);
  for (int v : {x, y, 0, 0, 2, 2}) Put32(b, static_cast<std::uint32_t>(v));
  const std::uint32_t offBmi = 8 + 72;
  Put32(b, offBmi);
  Put32(b, static_cast<std::uint32_t>(dib.info.size()));
  Put32(b, offBmi + static_cast<std::uint32_t>(dib.info.size()));
  Put32(b, static_cast<std::uint32_t>(dib.bits.size()));
  Put32(b, 0);           // DIB_RGB_COLORS
  Put32(b, 0x00CC0020);  // SRCCOPY
  Put32(b, static_cast<std::uint32_t>(cx));
  Put32(b, static_cast<std::uint32_t>(cy));
  b.insert(b.end(), dib.info.begin(), dib.info.end());
  b.insert(b.end(), dib.bits.begin(), dib.bits.end());
  return b;
}

// A solid brush of a color selected into slot 1 and a null pen: shapes fill exactly.
Emf& FillWith(Emf& e, std::uint32_t color, std::uint32_t slot = 1) {
  e.R(EMR_CREATEBRUSHINDIRECT, {slot, 0, color, 0})
      .R(EMR_SELECTOBJECT, {slot})
      .R(EMR_SELECTOBJECT, {NULL_PEN});
  return e;
}

// ---------------------------------------------------------------------------------------------------

TEST(MetafileHeader, NaturalSizeAt96Dpi) {
  struct Row {
    const char* name;
    Bytes data;
    metafile::Format format;
    int width, height;
  };
  const Row rows[] = {
      {"emf frame", Emf(120, 80).Build(), metafile::Format::Emf, 120, 80},
      {"placeable wmf at 96 units per inch", Wmf(200, 100).Build(), metafile::Format::Wmf, 200, 100},
      {"placeable wmf at 1440 units per inch", Wmf(1440, 720, 1440).Build(), metafile::Format::Wmf, 96, 48},
      {"wmf without placeable header: the window in pixels",
       Wmf(0, 0, 96, false).R(META_SETWINDOWORG, {0, 0}).R(META_SETWINDOWEXT, {60, 90}).Build(),
       metafile::Format::Wmf, 90, 60},
      {"wmf without placeable header: a window in twips",
       Wmf(0, 0, 96, false).R(META_SETWINDOWEXT, {1440, 4320}).Build(), metafile::Format::Wmf, 288, 96},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const metafile::Info info = metafile::Inspect(row.data);
    EXPECT_EQ(info.format, row.format);
    EXPECT_EQ(info.width, row.width);
    EXPECT_EQ(info.height, row.height);
  }
}

TEST(MetafileHeader, APictureTooLargeIsRefusedWithItsSize) {
  // 32767 units at one unit per inch: 3,145,632 pixels at 96 dpi, beyond the side limit.
  const Bytes data = Wmf(32767, 10, 1).R(0x041B, {0, 0, 5, 5}).Build();
  try {
    metafile::Inspect(data);
    ADD_FAILURE() << "inspected";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "画像が大きすぎます (メタファイルの一辺 3145632 ピクセル)");
  }
  // 20000 x 20000 pixels: each side is allowed, the pixels together are not.
  const Bytes square = Wmf(20000, 20000).R(0x041B, {0, 0, 5, 5}).Build();
  EXPECT_THROW(
      {
        try {
          metafile::Inspect(square);
        } catch (const EInvalidGraphic& e) {
          EXPECT_EQ(e.Message(), "画像が大きすぎます (20000 x 20000)");
          throw;
        }
      },
      EInvalidGraphic);
}

TEST(MetafileHeader, DamagedFilesAreRefused) {
  Bytes good = Emf(10, 10).R(EMR_RECTANGLE, {0, 0, 5, 5}).Build();
  struct Row {
    const char* name;
    Bytes data;
  };
  std::vector<Row> rows;
  rows.push_back({"empty", {}});
  rows.push_back({"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}});
  rows.push_back({"emf header cut short", Bytes(good.begin(), good.begin() + 60)});
  {
    Bytes d = good;
    d.resize(good.size() - 30);  // the last records run past the end
    rows.push_back({"emf truncated inside a record", d});
  }
  {
    Bytes d = good;
    d[108 + 4] = 0xF0, d[108 + 5] = 0xFF, d[108 + 6] = 0xFF, d[108 + 7] = 0x7F;  // huge record size
    rows.push_back({"emf record size beyond the data", d});
  }
  {
    Bytes d = good;
    std::memset(&d[108 + 4], 0, 4);
    rows.push_back({"emf record of size 0", d});
  }
  {
    Bytes d = good;
    d[4] = 200;  // header size beyond its record chain
    rows.push_back({"emf header size wrong", d});
  }
  {
    Bytes d = Wmf(10, 10).R(META_RECTANGLE, {5, 5, 0, 0}).Build();
    d[22 + 2] = 7;  // header words
    rows.push_back({"wmf header damaged", d});
  }
  {
    Bytes d = Wmf(10, 10).R(META_RECTANGLE, {5, 5, 0, 0}).Build();
    d.resize(d.size() - 10);
    rows.push_back({"wmf truncated inside a record", d});
  }
  rows.push_back({"wmf of zero size", Wmf(0, 10).Build()});
  {
    Bytes d = Emf(10, 10).Build();
    // A frame of 2^30 hundredths of a millimeter: far beyond the largest picture.
    d[32] = 0, d[33] = 0, d[34] = 0, d[35] = 0x40;
    rows.push_back({"emf of hostile size", d});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THROW(metafile::Inspect(row.data), EInvalidGraphic);
  }
}

TEST(MetafileRecords, UnknownAndInconsistentRecordsAreSkipped) {
  Emf e(20, 20);
  FillWith(e, kRed);
  e.R(0x4242, {1, 2, 3});                        // unknown record type
  e.R(EMR_POLYGON16, {0, 0, 0, 0, 1000, 0, 0});  // claims 1000 points
  e.R(EMR_SELECTOBJECT, {9});                    // an object that was never made
  e.R(EMR_RECTANGLE, {2, 2, 18, 18});
  const Picture p = Play(e.Build());
  EXPECT_TRUE(p.Is(10, 10, kRed));
  EXPECT_TRUE(p.Is(0, 0, kWhite));
}

TEST(MetafileRecords, MappingModesAndExtents) {
  // Each row sets up a mapping and fills the logical rectangle given; the expected pixel box follows.
  struct Row {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::vector<std::int64_t>>> setup;
    std::vector<std::int64_t> rect;
    int x0, y0, x1, y1;  // the filled box in pixels
  };
  const Row rows[] = {
      {"text: logical units are pixels", {{EMR_SETMAPMODE, {1}}}, {10, 20, 30, 40}, 10, 20, 30, 40},
      {"anisotropic: window 10 x 10 onto viewport 100 x 50",
       {{EMR_SETMAPMODE, {8}}, {EMR_SETWINDOWEXTEX, {10, 10}}, {EMR_SETVIEWPORTEXTEX, {100, 50}}},
       {1, 2, 3, 4},
       10,
       10,
       30,
       20},
      {"isotropic keeps the aspect: the smaller scale wins",
       {{EMR_SETMAPMODE, {7}}, {EMR_SETWINDOWEXTEX, {10, 10}}, {EMR_SETVIEWPORTEXTEX, {100, 50}}},
       {2, 2, 4, 4},
       10,
       10,
       20,
       20},
      {"window and viewport origins",
       {{EMR_SETMAPMODE, {8}},
        {EMR_SETWINDOWORGEX, {100, 100}},
        {EMR_SETVIEWPORTORGEX, {5, 5}},
        {EMR_SETWINDOWEXTEX, {1, 1}},
        {EMR_SETVIEWPORTEXTEX, {1, 1}}},
       {110, 110, 120, 120},
       15,
       15,
       25,
       25},
      {"lometric: 0.1 mm, y upwards",
       {{EMR_SETMAPMODE, {2}}, {EMR_SETVIEWPORTORGEX, {0, 100}}},
       {0, 0, 254, 254},
       0,
       0,
       96,
       100},
      {"himetric: 0.01 mm",
       {{EMR_SETMAPMODE, {3}}, {EMR_SETVIEWPORTORGEX, {0, 100}}},
       {0, 0, 2540, 2540},
       0,
       0,
       96,
       100},
      {"twips", {{EMR_SETMAPMODE, {6}}, {EMR_SETVIEWPORTORGEX, {0, 100}}}, {0, 0, 720, 720}, 0, 52, 48, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Emf e(100, 100);
    FillWith(e, kBlue);
    for (const auto& [type, values] : row.setup) {
      Bytes body;
      for (std::int64_t v : values) Put32(body, static_cast<std::uint32_t>(v));
      e.Raw(type, body);
    }
    Bytes rect;
    for (std::int64_t v : row.rect) Put32(rect, static_cast<std::uint32_t>(v));
    e.Raw(EMR_RECTANGLE, rect);
    const Picture p = Play(e.Build());
    const int area = (row.x1 - row.x0) * (row.y1 - row.y0);
    // The box is filled (antialiased edges aside) and nothing outside it.
    EXPECT_GE(p.Count(kBlue, row.x0, row.y0, row.x1, row.y1),
              area - 2 * ((row.x1 - row.x0) + (row.y1 - row.y0)));
    EXPECT_LE(p.NotWhite(0, 0, 100, 100) - p.NotWhite(row.x0, row.y0, row.x1, row.y1),
              2 * ((row.x1 - row.x0) + (row.y1 - row.y0)) + 4);
  }
}

TEST(MetafileRecords, WorldTransforms) {
  Emf e(100, 100);
  FillWith(e, kGreen);
  Bytes set;
  for (float f : {2.f, 0.f, 0.f, 2.f, 10.f, 10.f}) PutFloat(set, f);  // scale 2, then move by 10
  e.Raw(EMR_SETWORLDTRANSFORM, set);
  Bytes modify;
  for (float f : {1.f, 0.f, 0.f, 1.f, 5.f, 0.f}) PutFloat(modify, f);
  Put32(modify, 2);  // left multiply: the move applies in logical units, before the scale
  e.Raw(EMR_MODIFYWORLDTRANSFORM, modify);
  e.R(EMR_RECTANGLE, {0, 0, 10, 10});  // -> (5..15) * 2 + 10 = 20..40 in x, 10..30 in y
  const Picture p = Play(e.Build());
  EXPECT_TRUE(p.Is(30, 20, kGreen));
  EXPECT_TRUE(p.Is(21, 11, kGreen));
  EXPECT_TRUE(p.Is(15, 20, kWhite));
  EXPECT_TRUE(p.Is(45, 20, kWhite));
  EXPECT_TRUE(p.Is(30, 35, kWhite));
}

TEST(MetafileRecords, SaveAndRestoreState) {
  Emf e(40, 20);
  FillWith(e, kRed);
  e.R(EMR_SAVEDC, {});
  e.R(EMR_CREATEBRUSHINDIRECT, {2, 0, kBlue, 0}).R(EMR_SELECTOBJECT, {2});
  e.R(EMR_SETMAPMODE, {8}).R(EMR_SETWINDOWEXTEX, {1, 1}).R(EMR_SETVIEWPORTEXTEX, {2, 2});
  e.R(EMR_RECTANGLE, {0, 0, 5, 5});  // blue, scaled: 0..10
  e.R(EMR_RESTOREDC, {-1});
  e.R(EMR_RECTANGLE, {20, 0, 30, 10});  // red again, unscaled
  const Picture p = Play(e.Build());
  EXPECT_TRUE(p.Is(8, 8, kBlue));
  EXPECT_TRUE(p.Is(25, 5, kRed));
  EXPECT_TRUE(p.Is(25, 15, kWhite));
}

TEST(MetafileRecords, SavesPastTheStackDepthDropTheOldestState) {
  // 5,000 saves, each after choosing a brush of its own: the first 904 states are dropped, the stack
  // keeps the 4,096 latest, and restoring counts back from the newest one.
  Emf e(40, 20);
  FillWith(e, kRed);
  e.R(EMR_CREATEBRUSHINDIRECT, {2, 0, kBlue, 0}).R(EMR_CREATEBRUSHINDIRECT, {3, 0, kGreen, 0});
  for (int i = 0; i < 5000; ++i) e.R(EMR_SELECTOBJECT, {i == 4990 ? 2 : 1}).R(EMR_SAVEDC, {});
  e.R(EMR_SELECTOBJECT, {3});
  e.R(EMR_RESTOREDC, {-10});  // the state saved with the blue brush
  e.R(EMR_RECTANGLE, {0, 0, 10, 10});
  e.R(EMR_RESTOREDC, {-1});  // the one before it: red
  e.R(EMR_RECTANGLE, {20, 0, 30, 10});
  e.R(EMR_RESTOREDC, {-5000});  // deeper than the stack: ignored, red stays
  e.R(EMR_RECTANGLE, {30, 10, 40, 20});
  const Picture p = Play(e.Build());
  EXPECT_TRUE(p.Is(5, 5, kBlue));
  EXPECT_TRUE(p.Is(25, 5, kRed));
  EXPECT_TRUE(p.Is(35, 15, kRed));
}

// Plays with a given budget; the error's message, empty when the playing ended.
std::string PlayWithin(const Bytes& data, const metafile::PlayLimits& limits) {
  Picture pic;
  pic.width = 100, pic.height = 100;
  pic.bits.assign(100 * 100 * 4, 0xFF);
  try {
    metafile::Play(data, metafile::Surface{pic.bits.data(), 100, 100, 400}, Rect(0, 0, 100, 100), limits);
  } catch (const EInvalidGraphic& e) {
    return e.Message();
  }
  return "";
}

TEST(MetafileBudget, PlayingStopsWhenTheWorkBudgetIsUsedUpAndNamesTheRecord) {
  // Each rectangle over the whole 100 x 100 surface costs its 10,000 pixels and a little more.
  Emf e(100, 100);
  FillWith(e, kRed);
  for (int i = 0; i < 20; ++i) e.R(EMR_RECTANGLE, {0, 0, 100, 100});
  const Bytes data = e.Build();
  EXPECT_EQ(PlayWithin(data, {25 * 10000, std::nullopt}), "");
  // Five records before the rectangles (header, brush, two selections); the tenth rectangle is the
  // 14th record and the first beyond 100,000 units.
  EXPECT_EQ(PlayWithin(data, {100000, std::nullopt}),
            "メタファイルの描画量が上限を超えました (14 番目の記録、種類 0x2B)");
  // Records that draw nothing cost their share too.
  Emf saves(100, 100);
  for (int i = 0; i < 1000; ++i) saves.R(EMR_SAVEDC, {});
  EXPECT_EQ(PlayWithin(saves.Build(), {64 * 500, std::nullopt}),
            "メタファイルの描画量が上限を超えました (501 番目の記録、種類 0x21)");
  // A thin line across the surface costs its length, not its bounds.
  Emf lines(100, 100);
  for (int i = 0; i < 100; ++i) lines.R(EMR_MOVETOEX, {0, 0}).R(EMR_LINETO, {100, 100});
  EXPECT_EQ(PlayWithin(lines.Build(), {100 * 10000, std::nullopt}), "");
}

TEST(MetafileBudget, PlayingPastItsDeadlineStopsWithAMessage) {
  Emf e(100, 100);
  FillWith(e, kRed);
  e.R(EMR_RECTANGLE, {0, 0, 100, 100});
  const std::string message = PlayWithin(
      e.Build(), {std::uint64_t{1} << 32, std::chrono::steady_clock::now() - std::chrono::seconds(1)});
  EXPECT_EQ(message.rfind("メタファイルの描画に時間がかかりすぎます (", 0), 0u) << message;
  EXPECT_NE(message.find("1 番目の記録、種類 0x1)"), std::string::npos) << message;
}

TEST(MetafileBudget, AGraphicPastItsDrawTimeLimitLeavesTheCanvasAsItWas) {
  Emf e(30, 20);
  FillWith(e, kRed);
  e.R(EMR_RECTANGLE, {0, 0, 30, 20});
  const Bytes data = e.Build();
  TMetafile mf;
  TBytesStream in(data);
  mf.LoadFromStream(in);
  TBitmap bmp;
  bmp.SetPixelFormat(TPixelFormat::pf24bit);
  bmp.SetSize(30, 20);
  bmp.Canvas().Brush.Color = clLime;
  bmp.Canvas().FillRect(Rect(0, 0, 30, 20));
  mf.SetDrawTimeLimit(std::chrono::milliseconds(-1));
  EXPECT_THROW(bmp.Canvas().Draw(0, 0, mf), EInvalidGraphic);
  EXPECT_EQ(bmp.Canvas().GetPixel(10, 10), clLime);
  mf.SetDrawTimeLimit(std::chrono::seconds(60));
  bmp.Canvas().Draw(0, 0, mf);
  EXPECT_EQ(bmp.Canvas().GetPixel(10, 10), clRed);
}

TEST(MetafileRecords, PensBrushesAndStockObjects) {
  Emf e(100, 40);
  // Stock black brush, stock null pen.
  e.R(EMR_SELECTOBJECT, {BLACK_BRUSH}).R(EMR_SELECTOBJECT, {NULL_PEN}).R(EMR_RECTANGLE, {0, 0, 20, 20});
  // A red cosmetic pen around a null brush.
  e.R(EMR_CREATEPEN, {1, 0, 0, 0, kRed}).R(EMR_SELECTOBJECT, {1}).R(EMR_SELECTOBJECT, {NULL_BRUSH});
  e.R(EMR_RECTANGLE, {30, 5, 50, 25});
  // A geometric pen 6 units wide, square ends (ExtCreatePen).
  e.R(EMR_EXTCREATEPEN, {2, 0, 0, 0, 0, 0x00010000 | 0x100, 6, 0, kBlue, 0, 0}).R(EMR_SELECTOBJECT, {2});
  e.R(EMR_MOVETOEX, {60, 20}).R(EMR_LINETO, {90, 20});
  // Deleting the red pen: selecting it again is skipped, the blue pen stays.
  e.R(EMR_DELETEOBJECT, {1}).R(EMR_SELECTOBJECT, {1});
  e.R(EMR_MOVETOEX, {60, 35}).R(EMR_LINETO, {90, 35});
  const Picture p = Play(e.Build());
  EXPECT_TRUE(p.Is(10, 10, kBlack));
  EXPECT_GT(p.Count(kRed, 29, 4, 32, 26), 15);        // left edge of the outline
  EXPECT_TRUE(p.Is(40, 15, kWhite));                  // inside: null brush
  EXPECT_EQ(p.Count(kBlue, 60, 18, 90, 22), 30 * 4);  // 6 wide: rows 17..22 are blue
  EXPECT_GT(p.Count(kBlue, 60, 33, 90, 37), 100);
}

TEST(MetafileRecords, HatchedBrushesAndBackgroundMode) {
  struct Row {
    const char* name;
    std::uint32_t hatch, bkMode;
    int minBlue, maxBlue;  // blue pixels among the 32 x 32 filled
    bool greenBackground;
  };
  const Row rows[] = {
      {"horizontal, transparent", 0, 1, 128, 128, false},
      {"vertical, opaque background", 1, 2, 128, 128, true},
      {"cross", 4, 1, 240, 240, false},
      {"diagonal cross", 5, 1, 200, 280, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Emf e(32, 32);
    e.R(EMR_SETBKMODE, {row.bkMode}).R(EMR_SETBKCOLOR, {kGreen});
    e.R(EMR_CREATEBRUSHINDIRECT, {1, 2, kBlue, row.hatch})
        .R(EMR_SELECTOBJECT, {1})
        .R(EMR_SELECTOBJECT, {NULL_PEN});
    e.R(EMR_RECTANGLE, {0, 0, 32, 32});
    const Picture p = Play(e.Build());
    const int blue = p.Count(kBlue);
    EXPECT_GE(blue, row.minBlue);
    EXPECT_LE(blue, row.maxBlue);
    EXPECT_EQ(p.Count(kGreen) == 32 * 32 - blue, row.greenBackground);
    EXPECT_EQ(p.Count(kWhite) == 32 * 32 - blue, !row.greenBackground);
  }
}

TEST(MetafileRecords, LinesPolygonsAndFillModes) {
  // Two overlapping squares in one poly-polygon: the overlap is a hole in alternate mode only.
  for (std::uint32_t mode : {1u, 2u}) {
    SCOPED_TRACE(mode == 1 ? "alternate" : "winding");
    Emf e(60, 60);
    FillWith(e, kRed);
    e.R(EMR_SETPOLYFILLMODE, {mode});
    Bytes body;
    for (int i = 0; i < 4; ++i) Put32(body, 0);
    Put32(body, 2);  // polygons
    Put32(body, 8);  // points
    Put32(body, 4);
    Put32(body, 4);
    for (int v : {0, 0, 40, 0, 40, 40, 0, 40, 20, 20, 60, 20, 60, 60, 20, 60})
      Put16(body, static_cast<std::uint32_t>(v));
    e.Raw(EMR_POLYPOLYGON16, body);
    const Picture p = Play(e.Build());
    EXPECT_TRUE(p.Is(10, 10, kRed));
    EXPECT_TRUE(p.Is(50, 50, kRed));
    EXPECT_TRUE(p.Is(30, 30, mode == 1 ? kWhite : kRed));
  }
  // Polyline (16-bit points), polygon (32-bit), move-to and line-to with a black cosmetic pen.
  Emf e(60, 60);
  e.R(EMR_SELECTOBJECT, {BLACK_BRUSH});
  e.R(EMR_POLYLINE16, {0, 0, 0, 0, 3, 5 | (5 << 16), 55 | (5 << 16), 55 | (15 << 16)});
  e.R(EMR_POLYGON, {0, 0, 0, 0, 3, 10, 30, 30, 30, 10, 50});
  e.R(EMR_MOVETOEX, {40, 40}).R(EMR_LINETO, {40, 58});
  const Picture p = Play(e.Build());
  EXPECT_GT(p.NotWhite(10, 4, 50, 7), 35);    // the horizontal polyline segment
  EXPECT_GT(p.NotWhite(54, 6, 57, 14), 6);    // its vertical segment
  EXPECT_TRUE(p.Is(18, 38, kBlack));          // inside the triangle
  EXPECT_GT(p.NotWhite(39, 42, 42, 56), 12);  // the line
}

TEST(MetafileRecords, BeziersRectanglesEllipsesArcsChordsPies) {
  Emf e(200, 100);
  FillWith(e, kBlue);
  e.R(EMR_ROUNDRECT, {0, 0, 40, 40, 20, 20});
  e.R(EMR_ELLIPSE, {50, 0, 90, 40});
  e.R(EMR_PIE, {100, 0, 140, 40, 140, 20, 120, 0});     // the upper-right quarter (counter-clockwise)
  e.R(EMR_CHORD, {150, 0, 190, 40, 190, 20, 150, 20});  // the upper half
  e.R(EMR_CREATEPEN, {2, 0, 3, 0, kRed}).R(EMR_SELECTOBJECT, {2});
  e.R(EMR_ARC, {0, 50, 40, 90, 40, 70, 0, 70});  // counter-clockwise from 3 to 9 o'clock: the upper half
  // A Bézier from (50,90) to (150,90) pulled up to y 50 in the middle (reaches y 60).
  e.R(EMR_POLYBEZIER16,
      {0, 0, 0, 0, 4, 50 | (90 << 16), 83 | (50 << 16), 117 | (50 << 16), 150 | (90 << 16)});
  const Picture p = Play(e.Build());
  EXPECT_TRUE(p.Is(20, 20, kBlue));
  EXPECT_TRUE(p.Is(1, 1, kWhite));  // rounded corner
  EXPECT_TRUE(p.Is(70, 20, kBlue));
  EXPECT_TRUE(p.Is(52, 2, kWhite));   // outside the ellipse
  EXPECT_TRUE(p.Is(128, 12, kBlue));  // the pie's quarter
  EXPECT_TRUE(p.Is(112, 12, kWhite));
  EXPECT_TRUE(p.Is(128, 28, kWhite));
  EXPECT_TRUE(p.Is(170, 10, kBlue));  // the chord's half
  EXPECT_TRUE(p.Is(170, 30, kWhite));
  EXPECT_GT(p.Count(kRed, 15, 48, 25, 53), 5);   // top of the arc
  EXPECT_EQ(p.Count(kRed, 0, 75, 40, 95), 0);    // no lower half
  EXPECT_GT(p.Count(kRed, 95, 58, 105, 63), 3);  // the curve's top
  EXPECT_EQ(p.Count(kRed, 95, 75, 105, 90), 0);
}

TEST(MetafileRecords, PathsWithBothFillModes) {
  for (std::uint32_t mode : {1u, 2u}) {
    SCOPED_TRACE(mode == 1 ? "alternate" : "winding");
    Emf e(60, 60);
    FillWith(e, kGreen);
    e.R(EMR_SETPOLYFILLMODE, {mode});
    e.R(EMR_BEGINPATH, {});
    e.R(EMR_MOVETOEX, {0, 0});
    e.R(EMR_POLYLINE16, {0, 0, 0, 0, 4, 0, 40, 40 | (40 << 16), 40 << 16});
    e.R(EMR_CLOSEFIGURE, {});
    e.R(EMR_RECTANGLE, {20, 20, 60, 60});
    e.R(EMR_ENDPATH, {});
    e.R(EMR_FILLPATH, {0, 0, 0, 0});
    // A second path stroked only: a red line.
    e.R(EMR_CREATEPEN, {2, 0, 1, 0, kRed}).R(EMR_SELECTOBJECT, {2});
    e.R(EMR_BEGINPATH, {}).R(EMR_MOVETOEX, {0, 55}).R(EMR_LINETO, {15, 55}).R(EMR_ENDPATH, {});
    e.R(EMR_STROKEPATH, {0, 0, 0, 0});
    const Picture p = Play(e.Build());
    EXPECT_TRUE(p.Is(10, 10, kGreen));
    EXPECT_TRUE(p.Is(50, 50, kGreen));
    EXPECT_TRUE(p.Is(30, 30, mode == 1 ? kWhite : kGreen));
    EXPECT_GT(p.NotWhite(0, 53, 15, 57), 10);
  }
}

TEST(MetafileRecords, ClippingRectanglesAndRegions) {
  Emf e(60, 60);
  FillWith(e, kRed);
  e.R(EMR_INTERSECTCLIPRECT, {10, 10, 50, 50});
  e.R(EMR_EXCLUDECLIPRECT, {20, 20, 30, 30});
  e.R(EMR_RECTANGLE, {0, 0, 60, 60});
  // A region (device pixels) replacing the clip: one rectangle at the bottom left.
  Bytes rgn;
  Put32(rgn, 48);  // cbRgnData
  Put32(rgn, 5);   // RGN_COPY
  for (std::uint32_t v : {32u, 1u, 1u, 16u, 0u, 52u, 8u, 60u, 0u, 52u, 8u, 60u}) Put32(rgn, v);
  e.Raw(EMR_EXTSELECTCLIPRGN, rgn);
  e.R(EMR_CREATEBRUSHINDIRECT, {2, 0, kBlue, 0}).R(EMR_SELECTOBJECT, {2});
  e.R(EMR_RECTANGLE, {0, 0, 60, 60});
  const Picture p = Play(e.Build());
  EXPECT_TRUE(p.Is(15, 15, kRed));
  EXPECT_TRUE(p.Is(25, 25, kWhite));
  EXPECT_TRUE(p.Is(5, 5, kWhite));
  EXPECT_TRUE(p.Is(55, 45, kWhite));
  EXPECT_EQ(p.Count(kBlue), 8 * 8);
}

TEST(MetafileRecords, TextWithFaceHeightWeightItalicsAndEscapement) {
  struct Row {
    const char* name;
    std::u16string face;
    std::uint8_t charset;
    std::u16string text;
    std::int32_t escapement;
  };
  const Row rows[] = {
      {"latin", u"Arial", 0, u"HHHH", 0},
      {"japanese in MS Gothic", u"ＭＳ Ｐゴシック", 128, u"日本語", 0},
      {"rotated upwards", u"Arial", 0, u"HHHH", 900},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Emf e(120, 120);
    e.R(EMR_SETBKMODE, {1}).R(EMR_SETTEXTCOLOR, {kBlue}).R(EMR_SETTEXTALIGN, {24});  // baseline
    e.Raw(EMR_EXTCREATEFONTINDIRECTW, FontRecord(1, -20, row.escapement, 700, false, row.charset, row.face));
    e.R(EMR_SELECTOBJECT, {1});
    e.Raw(EMR_EXTTEXTOUTW, TextRecord(40, 80, Utf16(row.text), static_cast<std::uint32_t>(row.text.size())));
    const Picture p = Play(e.Build());
    // Where the ink is: measure its bounding box.
    int x0 = 999, y0 = 999, x1 = -1, y1 = -1, ink = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 120; ++x)
        if (p.At(x, y) != 0xFFFFFF)
          ink++, x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    ASSERT_GT(ink, 40);
    if (row.escapement == 0) {
      EXPECT_GE(x0, 39);
      EXPECT_LE(y1, 82);  // standing on the baseline (Japanese glyphs dip a little)
      EXPECT_GT(x1 - x0, y1 - y0);
      EXPECT_GE(y1 - y0, 12);
    } else {
      EXPECT_LE(y1, 82);
      EXPECT_GT(y1 - y0, x1 - x0);  // runs upwards
      EXPECT_LT(y0, 40);
    }
  }
}

TEST(MetafileRecords, AnsiTextInTheFontsCodePage) {
  // WMF text in Shift-JIS: "日本" is 0x93FA 0x967B.
  Wmf w(120, 60);
  Bytes font;
  for (std::int32_t v : {-24, 0, 0, 0, 400}) Put16(font, static_cast<std::uint16_t>(v));
  for (std::uint8_t b : {0, 0, 0, 128, 0, 0, 0, 0}) font.push_back(b);
  const std::string face = "\x82\x6c\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4e";  // ＭＳ ゴシック in Shift-JIS
  font.insert(font.end(), face.begin(), face.end());
  font.resize(font.size() + (32 - face.size()), 0);
  w.Raw(META_CREATEFONTINDIRECT, font).R(META_SELECTOBJECT, {0});
  w.R(META_SETBKMODE, {1}).R(META_SETTEXTCOLOR, {0, 0});
  Bytes text;
  Put16(text, 4);
  for (std::uint8_t b : {0x93, 0xFA, 0x96, 0x7B}) text.push_back(b);
  Put16(text, 10);  // y
  Put16(text, 10);  // x
  w.Raw(META_TEXTOUT, text);
  const Picture p = Play(w.Build());
  EXPECT_GT(p.NotWhite(10, 10, 60, 40), 60);
  EXPECT_EQ(p.NotWhite(70, 0, 120, 60), 0);  // two characters of 24 pixels, not four
}

TEST(MetafileRecords, DeviceIndependentBitmapsOfEveryDepth) {
  for (int bpp : {1, 4, 8, 16, 24, 32}) {
    SCOPED_TRACE(bpp);
    const Dib dib = MakeDib(bpp);
    Emf e(40, 40);
    e.Raw(EMR_STRETCHDIBITS, StretchDibitsRecord(dib, 0, 0, 40, 40));
    const Picture p = Play(e.Build());
    if (bpp == 1) {
      EXPECT_TRUE(p.Is(5, 5, kRed));
      EXPECT_TRUE(p.Is(35, 35, kWhite));
      EXPECT_TRUE(p.Is(35, 5, kRed));
    } else {
      EXPECT_TRUE(p.Is(5, 5, kRed));
      EXPECT_TRUE(p.Is(35, 5, kGreen));
      EXPECT_TRUE(p.Is(5, 35, kBlue));
      EXPECT_TRUE(p.Is(35, 35, kWhite));
    }
  }
}

TEST(MetafileRecords, RunLengthBitmaps) {
  struct Row {
    const char* name;
    int bpp;
    std::uint32_t compression;
    Bytes bits;
  };
  const Row rows[] = {
      // Bottom row: runs of one blue and one white pixel; end of line; top row: red, green; end.
      {"RLE8", 8, 1, {1, 2, 1, 3, 0, 0, 1, 0, 1, 1, 0, 1}},
      // Runs of two alternating nibbles: blue, white; end of line; red, green; end.
      {"RLE4", 4, 2, {2, 0x23, 0, 0, 2, 0x01, 0, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Dib dib = MakeDib(row.bpp);
    dib.info[16] = static_cast<std::uint8_t>(row.compression);
    dib.bits = row.bits;
    Emf e(40, 40);
    e.Raw(EMR_STRETCHDIBITS, StretchDibitsRecord(dib, 0, 0, 40, 40));
    const Picture p = Play(e.Build());
    EXPECT_TRUE(p.Is(5, 5, kRed));
    EXPECT_TRUE(p.Is(35, 5, kGreen));
    EXPECT_TRUE(p.Is(5, 35, kBlue));
    EXPECT_TRUE(p.Is(35, 35, kWhite));
  }
}

// Bitmap headers of the less common layouts, each holding a 2 x 2 bitmap meant to show red, green,
// blue and white (top-left, top-right, bottom-left, bottom-right).
struct BitmapHeaderCase {
  const char* name;
  Bytes info, bits;
  bool blend;                // drawn by an alpha blend with the bitmap's own alpha (else StretchDIBits)
  std::uint32_t corners[4];  // what shows at the four corners; all white: the record was skipped
};

// A 12-byte core header; the height is stored in 16 bits, as it comes.
Bytes CoreHeader(std::uint16_t width, std::uint16_t height, std::uint16_t bpp) {
  Bytes b;
  for (std::uint16_t v : {std::uint16_t{12}, std::uint16_t{0}, width, height, std::uint16_t{1}, bpp})
    Put16(b, v);
  return b;
}

// An information header of size bytes (40 and more: the later versions) with the given masks at
// offset 40 and on.
Bytes SizedHeader(std::uint32_t size, std::uint16_t bpp, std::uint32_t compression,
                  std::initializer_list<std::uint32_t> masksAt40 = {}) {
  Bytes b = InfoHeader({.width = 2, .height = 2, .bpp = bpp, .compression = compression});
  for (std::uint32_t m : masksAt40) Put32(b, m);
  b.resize(std::max<std::size_t>(size, b.size()), 0);
  Set32(b, 0, size);
  return b;
}

// 2 x 2 pixels of 24 bits in the order given (two rows of two), rows padded.
Bytes Rows24(std::initializer_list<std::uint32_t> rgb) {
  Bytes b;
  int n = 0;
  for (std::uint32_t c : rgb) {
    PutLE(b, c, 3);  // B, G, R
    if (++n % 2 == 0) b.insert(b.end(), {0, 0});
  }
  return b;
}

Bytes AlphaBlendRecord(const Bytes& info, const Bytes& bits, int size) {
  Bytes b;
  for (int i = 0; i < 4; ++i) Put32(b, 0);
  for (int v : {0, 0, size, size}) Put32(b, static_cast<std::uint32_t>(v));
  Put32(b, 0x01FF0000);  // blend with the source's alpha, constant alpha 255
  Put32(b, 0);
  Put32(b, 0);
  for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f}) PutFloat(b, f);
  Put32(b, 0);
  Put32(b, 0);
  const std::uint32_t offBmi = 8 + 100;
  Put32(b, offBmi);
  Put32(b, static_cast<std::uint32_t>(info.size()));
  Put32(b, offBmi + static_cast<std::uint32_t>(info.size()));
  Put32(b, static_cast<std::uint32_t>(bits.size()));
  Put32(b, 2);
  Put32(b, 2);
  b.insert(b.end(), info.begin(), info.end());
  b.insert(b.end(), bits.begin(), bits.end());
  return b;
}

TEST(MetafileRecords, BitmapHeadersOfEveryLayout) {
  constexpr std::uint32_t R = 0xFF0000, G = 0x00FF00, B = 0x0000FF, W = 0xFFFFFF;
  // 16-bit pixels of five bits per channel and one of six for green, rows bottom-up.
  Bytes bits565;
  for (std::uint32_t v : {0x001Fu, 0xFFFFu, 0xF800u, 0x07E0u}) Put16(bits565, v);
  // 32-bit pixels with red, green and blue in the upper bytes and alpha in the lowest, rows bottom-up:
  // opaque blue, clear; opaque red, clear.
  Bytes bitsAlphaLow;
  for (std::uint32_t v : {0x0000FFFFu, 0xFFFFFF00u, 0xFF0000FFu, 0x00FF0000u}) Put32(bitsAlphaLow, v);
  const BitmapHeaderCase cases[] = {
      {"CoreHeaderWithNegativeHeightRunsTopDown",
       CoreHeader(2, 0xFFFE, 24),
       Rows24({R, G, B, W}),
       false,
       {kRed, kGreen, kBlue, kWhite}},
      {"CoreHeaderWithPositiveHeightRunsBottomUp",
       CoreHeader(2, 2, 24),
       Rows24({B, W, R, G}),
       false,
       {kRed, kGreen, kBlue, kWhite}},
      {"HeaderOf36BytesIsSkipped",
       SizedHeader(36, 24, 0),
       Rows24({B, W, R, G}),
       false,
       {kWhite, kWhite, kWhite, kWhite}},
      {"HeaderOf16BytesIsSkipped",
       SizedHeader(16, 24, 0),
       Rows24({B, W, R, G}),
       false,
       {kWhite, kWhite, kWhite, kWhite}},
      {"BitFieldMasksFollowA40ByteHeader",
       SizedHeader(40, 16, 3, {0xF800, 0x07E0, 0x001F}),
       bits565,
       false,
       {kRed, kGreen, kBlue, kWhite}},
      {"BitFieldMasksInsideALongerHeader",
       SizedHeader(108, 16, 3, {0xF800, 0x07E0, 0x001F, 0}),
       bits565,
       false,
       {kRed, kGreen, kBlue, kWhite}},
      {"AlphaMaskFollowsA40ByteHeader",
       SizedHeader(40, 32, 6, {0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu}),
       bitsAlphaLow,
       true,
       {kRed, kWhite, kBlue, kWhite}},
      {"AlphaMaskInsideAVersion3Header",
       SizedHeader(56, 32, 3, {0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu}),
       bitsAlphaLow,
       true,
       {kRed, kWhite, kBlue, kWhite}},
  };
  for (const BitmapHeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Emf e(40, 40);
    if (c.blend)
      e.Raw(EMR_ALPHABLEND, AlphaBlendRecord(c.info, c.bits, 40));
    else
      e.Raw(EMR_STRETCHDIBITS, StretchDibitsRecord(Dib{c.info, c.bits}, 0, 0, 40, 40));
    const Picture p = Play(e.Build());
    EXPECT_TRUE(p.Is(5, 5, c.corners[0]));
    EXPECT_TRUE(p.Is(35, 5, c.corners[1]));
    EXPECT_TRUE(p.Is(5, 35, c.corners[2]));
    EXPECT_TRUE(p.Is(35, 35, c.corners[3]));
  }
}

TEST(MetafileRecords, BitBltAndSetDibitsToDevice) {
  const Dib dib = MakeDib(24);
  Emf e(40, 20);
  {  // BitBlt 1:1 at (0,0), then a pattern fill without source
    Bytes b;
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    for (int v : {0, 0, 2, 2}) Put32(b, static_cast<std::uint32_t>(v));
    Put32(b, 0x00CC0020);
    Put32(b, 0);
    Put32(b, 0);
    for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f}) PutFloat(b, f);
    Put32(b, 0);
    Put32(b, 0);
    const std::uint32_t off = 8 + 92;
    Put32(b, off);
    Put32(b, static_cast<std::uint32_t>(dib.info.size()));
    Put32(b, off + static_cast<std::uint32_t>(dib.info.size()));
    Put32(b, static_cast<std::uint32_t>(dib.bits.size()));
    b.insert(b.end(), dib.info.begin(), dib.info.end());
    b.insert(b.end(), dib.bits.begin(), dib.bits.end());
    e.Raw(EMR_BITBLT, b);
  }
  {  // SetDIBitsToDevice at (10, 10)
    Bytes b;
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    for (int v : {10, 10, 0, 0, 2, 2}) Put32(b, static_cast<std::uint32_t>(v));
    const std::uint32_t off = 8 + 68;
    Put32(b, off);
    Put32(b, static_cast<std::uint32_t>(dib.info.size()));
    Put32(b, off + static_cast<std::uint32_t>(dib.info.size()));
    Put32(b, static_cast<std::uint32_t>(dib.bits.size()));
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 2);
    b.insert(b.end(), dib.info.begin(), dib.info.end());
    b.insert(b.end(), dib.bits.begin(), dib.bits.end());
    e.Raw(EMR_SETDIBITSTODEVICE, b);
  }
  const Picture p = Play(e.Build());
  EXPECT_TRUE(p.Is(0, 0, kRed));
  EXPECT_TRUE(p.Is(1, 0, kGreen));
  EXPECT_TRUE(p.Is(0, 1, kBlue));
  EXPECT_TRUE(p.Is(10, 10, kRed));
  EXPECT_TRUE(p.Is(11, 11, kWhite));
  EXPECT_TRUE(p.Is(10, 11, kBlue));
}

TEST(MetafileRecords, ClassicMetafileRecords) {
  // Window 0..1000 onto 100 x 100 pixels; a red rectangle, an ellipse, then with the lower half as clip
  // a stretched DIB and a pie.
  Wmf w(1000, 1000, 960);
  w.R(META_SETWINDOWORG, {0, 0}).R(META_SETWINDOWEXT, {1000, 1000});
  w.R(META_CREATEBRUSHINDIRECT, {0, kRed & 0xFFFF, kRed >> 16, 0}).R(META_SELECTOBJECT, {0});
  w.R(META_CREATEPENINDIRECT, {5, 0, 0, 0, 0}).R(META_SELECTOBJECT, {1});
  w.R(META_RECTANGLE, {400, 400, 0, 0});  // bottom, right, top, left
  w.R(META_ELLIPSE, {400, 1000, 0, 600});
  w.R(META_INTERSECTCLIPRECT, {1000, 1000, 500, 0});  // lower half only
  const Dib dib = MakeDib(8);
  Bytes b;
  Put32(b, 0x00CC0020);
  Put16(b, 0);  // DIB_RGB_COLORS
  for (int v : {2, 2, 0, 0, 400, 400, 600, 0}) Put16(b, static_cast<std::uint32_t>(v));
  b.insert(b.end(), dib.info.begin(), dib.info.end());
  b.insert(b.end(), dib.bits.begin(), dib.bits.end());
  w.Raw(META_STRETCHDIB, b);
  // A pie from 3 to 12 o'clock (counter-clockwise): the upper right quarter of the box 600..1000.
  w.R(META_PIE, {600, 800, 800, 1000, 1000, 1000, 600, 600});
  const Picture p = Play(w.Build());
  EXPECT_TRUE(p.Is(20, 20, kRed));
  EXPECT_TRUE(p.Is(80, 20, kRed));
  EXPECT_TRUE(p.Is(61, 1, kWhite));
  EXPECT_TRUE(p.Is(5, 65, kRed));     // DIB top-left quarter
  EXPECT_TRUE(p.Is(35, 95, kWhite));  // DIB bottom-right quarter
  EXPECT_TRUE(p.Is(90, 65, kRed));    // the pie's quarter
  EXPECT_TRUE(p.Is(70, 90, kWhite));  // the rest of its box
}

// ---------------------------------------------------------------------------------------------------
// The graphic class

TEST(MetafileGraphic, LoadsDrawsSavesAndKeepsWhatItHadOnFailure) {
  Emf e(30, 20);
  FillWith(e, kRed);
  e.R(EMR_RECTANGLE, {0, 0, 15, 20});
  const Bytes data = e.Build();
  TMetafile mf;
  EXPECT_TRUE(mf.GetEmpty());
  TBytesStream in(data);
  mf.LoadFromStream(in);
  EXPECT_FALSE(mf.GetEmpty());
  EXPECT_TRUE(mf.Enhanced());
  EXPECT_EQ(mf.GetWidth(), 30);
  EXPECT_EQ(mf.GetHeight(), 20);

  Bytes junk(200, 0x11);
  TBytesStream bad(junk);
  EXPECT_THROW(mf.LoadFromStream(bad), EInvalidGraphic);
  EXPECT_EQ(mf.GetWidth(), 30);

  TMemoryStream saved;
  mf.SaveToStream(saved);
  EXPECT_EQ(Bytes(saved.Bytes().begin(), saved.Bytes().end()), data);

  // Drawn twice as large at (10, 10) onto a 24-bit bitmap filled with green: the left half is red, the
  // right half keeps the green.
  TBitmap bmp;
  bmp.SetPixelFormat(TPixelFormat::pf24bit);
  bmp.SetSize(80, 60);
  bmp.Canvas().Brush.Color = clLime;
  bmp.Canvas().FillRect(Rect(0, 0, 80, 60));
  bmp.Canvas().StretchDraw(Rect(10, 10, 70, 50), mf);
  EXPECT_EQ(bmp.Canvas().GetPixel(20, 30), clRed);
  EXPECT_EQ(bmp.Canvas().GetPixel(60, 30), clLime);
  EXPECT_EQ(bmp.Canvas().GetPixel(5, 5), clLime);

  TMetafile copy;
  copy.Assign(&mf);
  EXPECT_EQ(copy.GetWidth(), 30);
  EXPECT_FALSE(copy.GetEmpty());
}

TEST(MetafileGraphic, RegisteredForBothExtensions) {
  RegisterPlatformGraphicFormats();
  for (const char* ext : {"wmf", "emf", "EMF"}) {
    SCOPED_TRACE(ext);
    const TGraphicClass* c = TPicture::FindFileFormat(ext);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(*c, TMetafile::Class());
  }
  const auto& formats = TPicture::FileFormats();
  ASSERT_GE(formats.size(), 2u);
  EXPECT_EQ(formats[0].extension, "wmf");
  EXPECT_EQ(formats[0].description, "メタファイル");
  EXPECT_EQ(formats[1].extension, "emf");
  EXPECT_EQ(formats[1].description, "エンハンス メタファイル");
}

// ---------------------------------------------------------------------------------------------------
// The corpus: every metafile draws; those whose record chain is broken are refused.

void WritePpm(const std::filesystem::path& path, const Picture& p) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << p.width << ' ' << p.height << "\n255\n";
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint32_t c = p.At(x, y);
      const char rgb[3] = {static_cast<char>(c >> 16), static_cast<char>(c >> 8), static_cast<char>(c)};
      out.write(rgb, 3);
    }
}

bool StructurallyBroken(const std::string& name) {
  // Files whose record chain itself is cut or whose record sizes run past the data.
  for (const char* n : {"bad_corrupted_2014-12-13-132605", "bad_corrupted_2016-02-02-220639",
                        "bad_corrupted_2016-02-02-225639"})
    if (name.find(n) != std::string::npos) return true;
  return false;
}

// EMF+ files without dual EMF records: their drawing exists only as EMF+ records, which the player
// skips, so they play without error but show nothing.
bool EmfPlusOnly(const std::string& name) {
  for (const char* n : {"emf-test-038", "test_libuemf_p_ref", "bad_corrupted_2014-12-07-163010"})
    if (name.find(n) != std::string::npos) return true;
  return false;
}

TEST(MetafileCorpus, EveryMetafileDraws) {
  CORPUS_DIR_OR_SKIP(dir, "");
  std::vector<std::filesystem::path> files = CorpusFiles(dir / "emf", ".emf");
  const auto wmf = CorpusFiles(dir / "wmf", ".wmf");
  files.insert(files.end(), wmf.begin(), wmf.end());
  ASSERT_FALSE(files.empty());
  const char* out = std::getenv("PELVADO_METAFILE_RENDER_DIR");
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const std::vector<std::uint8_t> data = ReadWholeFile(file.string());
    if (StructurallyBroken(file.filename().string())) {
      EXPECT_THROW(metafile::Inspect(data), EInvalidGraphic);
      continue;
    }
    metafile::Info info;
    ASSERT_NO_THROW(info = metafile::Inspect(data));
    EXPECT_GT(info.width, 0);
    EXPECT_LE(info.width, 4000);
    const Picture p = Play(data);
    // Something was drawn.
    if (!EmfPlusOnly(file.filename().string())) {
      EXPECT_GT(p.NotWhite(0, 0, p.width, p.height), 0);
    }
    if (out != nullptr) WritePpm(std::filesystem::path(out) / (file.filename().string() + ".ppm"), p);
  }
}

}  // namespace
