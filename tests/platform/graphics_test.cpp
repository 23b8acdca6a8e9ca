/*
 * Checks graphics, bitmaps, canvases and pictures through their public calls, by painting known
 * pixels and reading them back. A tiny graphic defined here stands in where any graphic will do,
 * so the shared behavior of files, events, drawing and the picture registry is tested without a
 * real image format. Two helpers write and read pixels in the same row-major order, which lets a
 * whole picture be compared as one list of colors. Some state outlives a single test: the screen
 * format, the registered picture classes and the temporary files. A test that changes one of these
 * has to put it back, either itself or through its fixture.
 */
#include "platform/graphics/graphics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/raster_ops.h"
#include "setup/picture_formats.h"
#include "tests/support/pixel_format_name.h"

namespace {

// A small graphic of its own kind: a size and one color, saved as 5 bytes ("C", r, g, b, 0 or 1 for
// failing loads). Used to test what TGraphic, TCanvas and TPicture do for any graphic.
class TSwatch : public TGraphic {
 public:
  const char* ClassName() const override { return "TSwatch"; }
  // Pairs the class name with a function that makes a fresh swatch. The registry tests call this
  // anew for registering, comparing and unregistering, so two separately built values must compare
  // equal.
  static TGraphicClass Class() {
    return TGraphicClass{"TSwatch", [] { return std::unique_ptr<TGraphic>(new TSwatch); }};
  }
  // The rectangle is recorded after the fill, so a fill that throws leaves lastRect as it was.
  void Draw(TCanvas& canvas, const TRect& rect) override {
    canvas.Brush.Color = color;
    canvas.FillRect(rect);
    lastRect = rect;
  }
  // Width alone decides. A new swatch has width 0 and is therefore empty until a test or a load
  // gives it a size.
  bool GetEmpty() const override { return width == 0; }
  std::int32_t GetHeight() const override { return height; }
  std::int32_t GetWidth() const override { return width; }
  void SetHeight(std::int32_t v) override { height = v; }
  void SetWidth(std::int32_t v) override { width = v; }
  // Marker and flag are checked before any member is written, so a refused stream leaves color and
  // size as they were. The size is not in the stream: a loaded swatch is 2 x 2, which the picture
  // tests rely on.
  void LoadFromStream(TStream& s) override {
    std::uint8_t b[5];
    s.ReadBuffer(b, 5);
    if (b[0] != 'C' || b[4] != 0) throw EInvalidGraphic("bad swatch");
    color = RGB(b[1], b[2], b[3]);
    width = height = 2;
    // Raised last, so that a listener already sees the new color and size.
    Changed(this);
  }
  // Writes 0 as the fifth byte, so whatever is saved here passes the check in LoadFromStream.
  // Width and height are lost on the way.
  void SaveToStream(TStream& s) override {
    const std::uint8_t b[5] = {'C', GetRValue(color), GetGValue(color), GetBValue(color), 0};
    s.WriteBuffer(b, 5);
  }
  void AssignTo(TPersistent* dest) const override { TGraphic::AssignTo(dest); }
  // Another swatch gives its color and size but not its lastRect, and no change event is raised.
  // Anything else goes to the base class, where a source without a conversion ends in
  // EConvertError.
  void Assign(const TPersistent* source) override {
    if (auto* s = dynamic_cast<const TSwatch*>(source)) {
      color = s->color, width = s->width, height = s->height;
      return;
    }
    TGraphic::Assign(source);
  }
  TColor color = clRed;
  std::int32_t width = 0, height = 0;
  // Stays all zero until Draw runs, so comparing it with TRect{} shows that a canvas never called
  // Draw.
  TRect lastRect{};
};

// Only builds the path and creates nothing, so it also serves to name a file that must be missing.
std::filesystem::path TempFile(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("pelvado_graphics_test_" + name);
}

// The stream is a local of this function, so it is gone before the caller opens the same file for
// loading.
void WriteFile(const std::filesystem::path& p, std::vector<std::uint8_t> bytes) {
  TFileStream f(p.string(), TFileMode::fmCreate);
  f.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// Fills a bitmap with a row-major list of colors.
void Paint(TBitmap& b, std::int32_t w, std::int32_t h, const std::vector<TColor>& colors) {
  // The size comes first because SetPixel needs pixels to write to. The bitmap keeps the pixel
  // format chosen before the call.
  b.SetSize(w, h);
  // The list starts over when it is shorter than the picture, so it must not be empty. With w = 7
  // and five colors, i = 8 is the pixel (1, 1) and takes colors[3].
  for (std::int32_t i = 0; i < w * h; ++i)
    b.Canvas().SetPixel(i % w, i / w, colors[static_cast<std::size_t>(i) % colors.size()]);
}

// Goes row by row from the top, in the order Paint uses, so the result can be compared with the
// painted list. It reads through the canvas and thus creates one, which matters to tests that look
// at a bitmap without a canvas.
std::vector<TColor> Pixels(TBitmap& b) {
  std::vector<TColor> out;
  for (std::int32_t y = 0; y < b.GetHeight(); ++y)
    for (std::int32_t x = 0; x < b.GetWidth(); ++x) out.push_back(b.Canvas().GetPixel(x, y));
  return out;
}

}  // namespace

// ---- TPersistent and TGraphic ----

TEST(Persistent, AssignWithoutAWayRaisesCannotAssign) {
  TBitmap bitmap;
  TPicture picture;
  try {
    bitmap.Assign(&picture);  // an empty picture has nothing to give
    FAIL() << "assigned";
  } catch (const EConvertError& e) {
    // The source class is named first and the target second.
    EXPECT_EQ(e.Message(), "TPicture を TBitmap に代入できません");
  }
  TSwatch swatch;
  EXPECT_THROW(bitmap.Assign(&swatch), EConvertError);
  try {
    // The dynamic_cast in TSwatch::Assign fails for a bitmap, so the base class raises the error,
    // with the name that the swatch's ClassName returns.
    swatch.Assign(&bitmap);
    FAIL() << "assigned";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "TBitmap を TSwatch に代入できません");
  }
}

TEST(Graphic, ChangedSetsModifiedAndRaisesOnChange) {
  TSwatch g;
  std::vector<TObject*> senders;
  // Keeps the senders and not just a count, so that the test can also check who raised the event.
  g.OnChange = [&](TObject* s) { senders.push_back(s); };
  EXPECT_FALSE(g.Modified);
  g.SetTransparent(true);
  g.SetTransparent(true);  // no change, no event
  EXPECT_TRUE(g.GetTransparent());
  EXPECT_TRUE(g.Modified);
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_EQ(senders[0], &g);
  // The checks inside the handler would pass unnoticed if it never ran; the counter proves that it
  // did.
  int progressCalls = 0;
  g.OnProgress = [&](TObject* sender, TProgressStage stage, std::uint8_t pct, bool, const TRect&,
                     const std::string& m) {
    ++progressCalls;
    EXPECT_EQ(sender, &g);
    EXPECT_EQ(stage, TProgressStage::psRunning);
    EXPECT_EQ(pct, 40);
    EXPECT_EQ(m, "Loading...");
  };
  g.Progress(&g, TProgressStage::psRunning, 40, false, TRect{}, "Loading...");
  EXPECT_EQ(progressCalls, 1);
}

TEST(Graphic, FilesGoThroughTheStreamsAndClipboardIsRefusedByDefault) {
  const auto path = TempFile("swatch.swt");
  TSwatch g;
  g.color = RGB(1, 2, 3);
  // TSwatch has no file methods of its own. The inherited ones must reach its stream methods for
  // the color to come back.
  g.SaveToFile(path.string());
  TSwatch back;
  back.LoadFromFile(path.string());
  EXPECT_EQ(back.color, RGB(1, 2, 3));
  // With the file gone, the same call has to fail at opening, with an error type other than the
  // one for bad content.
  std::filesystem::remove(path);
  EXPECT_THROW(back.LoadFromFile(path.string()), EFOpenError);
  std::uint32_t format = 0;
  std::unique_ptr<GlobalMemoryBlock> data;
  std::unique_ptr<GdiPalette> palette;
  // TSwatch overrides neither clipboard method, so these two calls test the refusal built into
  // TGraphic.
  EXPECT_THROW(g.SaveToClipboardFormat(format, data, palette), EInvalidGraphic);
  EXPECT_THROW(g.LoadFromClipboardFormat(CF_DIB, nullptr, nullptr), EInvalidGraphic);
  EXPECT_EQ(g.GetPalette(), nullptr);
}

// ---- TCanvas ----

TEST(Canvas, BitmapCanvasDrawsIntoTheBitmapAndReportsChanges) {
  TBitmap b;
  b.SetSize(4, 3);
  int changes = 0, canvasChanging = 0;
  // Attached after SetSize, so the resize is not counted and the first fill brings the count to
  // exactly 1.
  b.OnChange = [&](TObject* s) {
    EXPECT_EQ(s, &b);
    ++changes;
  };
  TCanvas& c = b.Canvas();
  c.OnChanging = [&](TObject*) { ++canvasChanging; };
  HDC dc = c.Handle();
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetObjectType(dc), OBJ_MEMDC);
  // The context has the bitmap's own handle selected, so drawing goes straight into its pixels
  // with no copy to write back.
  EXPECT_EQ(dc->SelectedBitmap(), b.Handle());
  EXPECT_EQ(c.ClipRect(), Rect(0, 0, 4, 3));
  c.Brush.Color = clBlue;
  // Right and bottom edges are excluded: this fills only (1, 1) and (2, 1).
  c.FillRect(Rect(1, 1, 3, 2));
  // One fill raises one event of each kind. Asking for the handle and the clip rectangle before it
  // raised none.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(canvasChanging, 1);
  EXPECT_EQ(c.GetPixel(1, 1), clBlue);
  EXPECT_EQ(c.GetPixel(0, 0), clWhite) << "a new bitmap is white";
  // A point outside the bitmap reads as clNone and does not throw.
  EXPECT_EQ(c.GetPixel(9, 9), clNone);
  c.Brush.Style = TBrushStyle::bsClear;
  c.FillRect(Rect(0, 0, 4, 3));
  EXPECT_EQ(c.GetPixel(0, 0), clWhite) << "a clear brush paints nothing";
  // The rectangle reaches past the 4 x 3 bitmap, and reading it back gives the part inside, (2, 0,
  // 4, 3).
  c.SetClipRect(Rect(2, 0, 10, 10));
  EXPECT_EQ(c.ClipRect(), Rect(2, 0, 4, 3));
  c.Brush.Style = TBrushStyle::bsSolid;
  c.Brush.Color = clRed;
  // Covers the whole bitmap on purpose, so that only the clip rectangle can keep column 1 white.
  c.FillRect(Rect(0, 0, 4, 3));
  EXPECT_EQ(c.GetPixel(1, 0), clWhite);
  EXPECT_EQ(c.GetPixel(2, 0), clRed);
}

TEST(Canvas, CanvasWithoutContextRefusesToDraw) {
  TCanvas c;
  EXPECT_FALSE(c.HandleAllocated());
  EXPECT_THROW(c.FillRect(Rect(0, 0, 1, 1)), EInvalidGraphicOperation);
  TSwatch s;
  // The swatch needs a size here, because a canvas passes over an empty graphic without calling
  // its Draw and the refusal would not be reached.
  s.width = s.height = 1;
  EXPECT_THROW(c.Draw(0, 0, s), EInvalidGraphicOperation);
}

TEST(Canvas, CopyRectStretchesWithTheCopyMode) {
  TBitmap src, dst;
  Paint(src, 2, 1, {clRed, clLime});
  dst.SetSize(4, 2);
  // Cyan lets green and blue through under SRCAND and removes red: red & cyan is 0 (black), lime &
  // cyan stays lime.
  dst.Canvas().Brush.Color = RGB(0, 0xFF, 0xFF);
  dst.Canvas().FillRect(Rect(0, 0, 4, 2));
  dst.Canvas().CopyMode = SRCAND;
  // The source is 2 x 1 and the target 4 x 2, so each source pixel covers a 2 x 2 block, and both
  // rows read black, black, lime, lime.
  dst.Canvas().CopyRect(Rect(0, 0, 4, 2), src.Canvas(), Rect(0, 0, 2, 1));
  EXPECT_EQ(Pixels(dst), (std::vector<TColor>{0, 0, clLime, clLime, 0, 0, clLime, clLime}));
}

TEST(Canvas, DrawAndStretchDrawCallTheGraphic) {
  TBitmap target;
  target.SetSize(6, 6);
  TSwatch s;
  s.width = 2, s.height = 3;
  s.color = clBlue;
  int changes = 0;
  target.Canvas().OnChange = [&](TObject*) { ++changes; };
  // Draw takes the size from the graphic: 2 x 3 at (1, 2) gives the rectangle (1, 2, 3, 5), whose
  // last filled pixel is (2, 4).
  target.Canvas().Draw(1, 2, s);
  EXPECT_EQ(s.lastRect, Rect(1, 2, 3, 5));
  EXPECT_EQ(target.Canvas().GetPixel(2, 4), clBlue);
  // The rectangle is passed on unchanged; the swatch's own 2 x 3 size plays no part.
  target.Canvas().StretchDraw(Rect(0, 0, 6, 1), s);
  EXPECT_EQ(s.lastRect, Rect(0, 0, 6, 1));
  // At least one event for each of the two drawings. How many a single drawing raises is left
  // open.
  EXPECT_GE(changes, 2);
  TSwatch empty;
  target.Canvas().Draw(0, 0, empty);  // nothing to draw
  EXPECT_EQ(empty.lastRect, TRect{});
}

// ---- TBitmap basics ----

TEST(Bitmap, EmptyUntilBothSidesAreSet) {
  TBitmap b;
  EXPECT_TRUE(b.GetEmpty());
  // An empty bitmap has no handle, so code that uses Handle() has to expect null.
  EXPECT_EQ(b.Handle(), nullptr);
  // The width is remembered while the height is still 0. The handle appears once both sides are
  // set, whichever comes first.
  b.SetWidth(3);
  EXPECT_TRUE(b.GetEmpty());
  EXPECT_EQ(b.GetWidth(), 3);
  b.SetHeight(2);
  EXPECT_FALSE(b.GetEmpty());
  ASSERT_NE(b.Handle(), nullptr);
  EXPECT_EQ(b.Handle()->Width(), 3);
  EXPECT_EQ(b.GetPixelFormat(), TPixelFormat::pfDevice);
  EXPECT_EQ(b.GetHandleType(), TBitmapHandleType::bmDDB);
  EXPECT_THROW(b.SetSize(-1, 4), EInvalidGraphic);
  // 1 << 21 is 2097152, a width refused even at a height of one row.
  EXPECT_THROW(b.SetSize(1 << 21, 1), EInvalidGraphic);
  EXPECT_EQ(b.GetWidth(), 3) << "a refused size changes nothing";
}

TEST(Bitmap, ResizingKeepsThePixelsAndFillsNewAreaWhite) {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf24bit);
  Paint(b, 2, 2, {clRed, clLime, clBlue, clBlack});
  b.SetSize(3, 3);
  // Row by row: red, lime, white; blue, black, white; then a white row. The old pixels keep their
  // coordinates and not their place in the list.
  EXPECT_EQ(Pixels(b), (std::vector<TColor>{clRed, clLime, clWhite, clBlue, clBlack, clWhite, clWhite,
                                            clWhite, clWhite}));
  b.SetWidth(1);
  // Only column 0 is left, and the height stays 3, so the white added by the earlier resize is
  // still there.
  EXPECT_EQ(Pixels(b), (std::vector<TColor>{clRed, clBlue, clWhite}));
  EXPECT_EQ(b.GetPixelFormat(), TPixelFormat::pf24bit);
}

TEST(Bitmap, ScanLineRowsAndRangeError) {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf8bit);
  b.SetSize(5, 3);
  auto* row0 = static_cast<std::uint8_t*>(b.ScanLine(0));
  auto* row2 = static_cast<std::uint8_t*>(b.ScanLine(2));
  // The difference is positive, so the rows lie top-down in memory. Code that steps from row to
  // row must use 8 here and not the width of 5.
  EXPECT_EQ(row2 - row0, 2 * 8) << "rows of 5 bytes padded to 8, top row first";
  // Written straight into the pixel memory, with no canvas call. The canvas must still see the new
  // value on its next read.
  row2[4] = 19;  // halftone entry 19 is the cube's (0, 51, 153)
  EXPECT_EQ(b.Canvas().GetPixel(4, 2), RGB(0, 51, 153));
  // The rows of a bitmap of height 3 are 0 to 2, so these are the nearest values outside on either
  // side.
  for (std::int32_t bad : {-1, 3}) {
    try {
      b.ScanLine(bad);
      FAIL() << "row " << bad;
    } catch (const EInvalidGraphicOperation& e) {
      EXPECT_EQ(e.Message(), "スキャンライン のインデックスが範囲を越えました");
    }
  }
  TBitmap empty;
  EXPECT_THROW(empty.ScanLine(0), EInvalidGraphicOperation);
  // Scan lines of a device bitmap come from a device-independent one of the same pixels.
  TBitmap device;
  Paint(device, 2, 1, {clRed, clBlue});
  // Called only for its side effect: the bitmap turns from a device bitmap into a
  // device-independent one and stays so.
  device.ScanLine(0);
  EXPECT_EQ(device.GetHandleType(), TBitmapHandleType::bmDIB);
  EXPECT_EQ(Pixels(device), (std::vector<TColor>{clRed, clBlue}));
}

// ---- Pixel formats ----

namespace {
// The eight formats give 64 ordered pairs, each format with itself included. pfCustom is left out
// because SetPixelFormat refuses it.
const TPixelFormat kFormats[] = {TPixelFormat::pfDevice, TPixelFormat::pf1bit,  TPixelFormat::pf4bit,
                                 TPixelFormat::pf8bit,   TPixelFormat::pf15bit, TPixelFormat::pf16bit,
                                 TPixelFormat::pf24bit,  TPixelFormat::pf32bit};
}  // namespace

class PixelFormatPair : public ::testing::TestWithParam<std::tuple<TPixelFormat, TPixelFormat>> {};

TEST_P(PixelFormatPair, ConversionKeepsColorsBothCanHold) {
  // The parameter is the pair (starting format, format to convert to).
  const auto [from, to] = GetParam();
  // Colors every format but 1 bit holds exactly (channels 0 or 255); 1 bit holds black and white.
  const bool twoColors = from == TPixelFormat::pf1bit || to == TPixelFormat::pf1bit;
  // Seven colors on a 7 x 2 picture give two equal rows; five colors shift the second row by two.
  // The odd width leaves 1-bit and 4-bit rows ending inside a byte.
  const std::vector<TColor> colors =
      twoColors
          ? std::vector<TColor>{clBlack, clWhite, clWhite, clBlack, clBlack}
          : std::vector<TColor>{clBlack, clWhite, clRed, clLime, clBlue, RGB(255, 255, 0), RGB(0, 255, 255)};
  TBitmap b;
  b.SetPixelFormat(from);
  // Painted after the format is set, so the colors are first stored in the starting format and not
  // converted from another one.
  Paint(b, 7, 2, colors);
  ASSERT_EQ(b.GetPixelFormat(), from);
  const std::vector<TColor> before = Pixels(b);
  // Makes sure that the starting format really holds the colors. Otherwise a loss in painting
  // would look like a loss in converting.
  for (std::size_t i = 0; i < before.size(); ++i) ASSERT_EQ(before[i], colors[i % colors.size()]) << i;
  b.SetPixelFormat(to);
  EXPECT_EQ(b.GetPixelFormat(), to);
  EXPECT_EQ(b.GetHandleType(),
            to == TPixelFormat::pfDevice ? TBitmapHandleType::bmDDB : TBitmapHandleType::bmDIB);
  EXPECT_EQ(Pixels(b), before) << PixelFormatName(from) << " -> " << PixelFormatName(to);
  // The way back is checked against the same list, so a loss in either direction shows up.
  b.SetPixelFormat(from);
  EXPECT_EQ(b.GetPixelFormat(), from);
  EXPECT_EQ(Pixels(b), before) << PixelFormatName(to) << " -> " << PixelFormatName(from);
}

INSTANTIATE_TEST_SUITE_P(EveryPair, PixelFormatPair,
                         ::testing::Combine(::testing::ValuesIn(kFormats), ::testing::ValuesIn(kFormats)),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and each must be unique; the pair of format names meets both.
                           return std::string(PixelFormatName(std::get<0>(info.param))) + "_to_" +
                                  PixelFormatName(std::get<1>(info.param));
                         });

TEST(PixelFormat, IndexedRoundTripKeepsPaletteAndIndices) {
  const TPaletteEntry entries[] = {{10, 20, 30, 0}, {200, 100, 50, 0}, {7, 7, 7, 0}};
  auto palette = CreatePalette(entries, 3);
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf8bit);
  // The raw pointer is only lent: the test still owns the palette and reads it again at the end.
  b.SetPalette(palette.get());
  EXPECT_TRUE(b.PaletteModified);
  ASSERT_NE(b.GetPalette(), palette.get()) << "the bitmap keeps its own copy";
  EXPECT_EQ(b.GetPalette()->Entries(), palette->Entries());
  b.SetSize(3, 1);
  auto* row = static_cast<std::uint8_t*>(b.ScanLine(0));
  // The indices differ from the column numbers, so a conversion that renumbers colors by first use
  // would be noticed.
  row[0] = 2, row[1] = 0, row[2] = 1;
  b.SetPixelFormat(TPixelFormat::pf24bit);
  EXPECT_EQ(b.Canvas().GetPixel(1, 0), RGB(10, 20, 30));
  // 24-bit pixels carry no indices. Getting 2, 0, 1 back at 8 bits requires that the palette
  // survived that stage with its entries in the same order.
  b.SetPixelFormat(TPixelFormat::pf4bit);
  b.SetPixelFormat(TPixelFormat::pf8bit);
  // The row is fetched again because a pointer taken before a format change may refer to pixels
  // that have been replaced.
  row = static_cast<std::uint8_t*>(b.ScanLine(0));
  EXPECT_EQ(row[0], 2);
  EXPECT_EQ(row[1], 0);
  EXPECT_EQ(row[2], 1);
  EXPECT_EQ(b.GetPalette()->Entries(), palette->Entries());
  EXPECT_THROW(b.SetPixelFormat(TPixelFormat::pfCustom), EInvalidGraphic);
}

TEST(PixelFormat, MonochromeAndHandleTypes) {
  TBitmap b;
  Paint(b, 3, 1, {clWhite, clRed, clBlack});
  EXPECT_FALSE(b.GetMonochrome());
  b.SetMonochrome(true);
  EXPECT_TRUE(b.GetMonochrome());
  EXPECT_TRUE(b.Handle()->IsMonochrome());
  // A monochrome device bitmap still reports pfDevice. pf1bit appears below, once the handle type
  // is device-independent.
  EXPECT_EQ(b.GetPixelFormat(), TPixelFormat::pfDevice);
  // White (the background color) stays white; every other color becomes black.
  EXPECT_EQ(Pixels(b), (std::vector<TColor>{clWhite, clBlack, clBlack}));
  b.SetHandleType(TBitmapHandleType::bmDIB);
  EXPECT_EQ(b.GetPixelFormat(), TPixelFormat::pf1bit);
  EXPECT_TRUE(b.GetMonochrome());
  EXPECT_EQ(Pixels(b), (std::vector<TColor>{clWhite, clBlack, clBlack}));
  b.SetHandleType(TBitmapHandleType::bmDDB);
  EXPECT_EQ(b.GetHandleType(), TBitmapHandleType::bmDDB);
  EXPECT_TRUE(b.GetMonochrome());
  // Leaving monochrome does not bring red back: the pixel was already reduced to black, and only
  // the storage changes.
  b.SetMonochrome(false);
  EXPECT_FALSE(b.Handle()->IsMonochrome());
  EXPECT_EQ(Pixels(b), (std::vector<TColor>{clWhite, clBlack, clBlack}));
}

TEST(PixelFormat, DeviceFormatOnAPaletteScreen) {
  // This is global state and must be set before the bitmap gets its pixels, because a device
  // bitmap takes its depth from the screen.
  Screen::SetFormat(8);
  TBitmap b;
  // Each channel is a multiple of 51 (1, 0 and 5 times), so the color is found exactly in a
  // palette with steps of 51 and needs no rounding.
  Paint(b, 2, 1, {RGB(51, 0, 255), clWhite});
  EXPECT_EQ(b.Handle()->BitsPerPixel(), 8);
  EXPECT_EQ(Pixels(b), (std::vector<TColor>{RGB(51, 0, 255), clWhite}));
  b.SetPixelFormat(TPixelFormat::pf32bit);
  EXPECT_EQ(Pixels(b), (std::vector<TColor>{RGB(51, 0, 255), clWhite}));
  // Later tests expect the 32-bit screen. The checks above are all EXPECT, so a failed one does
  // not skip this line.
  Screen::SetFormat(32);
}

// ---- Transparency ----

TEST(Bitmap, TransparentColorAndMask) {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf24bit);
  // The rows are red, lime, red and blue, red, blue. The mask for blue therefore has 1 at (0, 1)
  // and (2, 1).
  Paint(b, 3, 2, {clRed, clLime, clRed, clBlue, clRed, clBlue});
  EXPECT_EQ(b.TransparentMode, TTransparentMode::tmAuto);
  EXPECT_EQ(b.GetTransparentColor(), clBlue) << "the bottom-left pixel";
  HBITMAP mask = b.MaskHandle();
  ASSERT_NE(mask, nullptr);
  EXPECT_TRUE(mask->IsMonochrome());
  EXPECT_EQ(mask->GetRaw(0, 1), 1u);
  EXPECT_EQ(mask->GetRaw(2, 1), 1u);
  EXPECT_EQ(mask->GetRaw(0, 0), 0u);
  b.SetTransparentColor(clRed);
  EXPECT_EQ(b.TransparentMode, TTransparentMode::tmFixed);
  // Asked for again after the color change: the mask depends on the transparent color, so an
  // earlier handle must not be relied on.
  mask = b.MaskHandle();
  EXPECT_EQ(mask->GetRaw(0, 0), 1u);
  EXPECT_EQ(mask->GetRaw(1, 0), 0u);
  EXPECT_EQ(mask->GetRaw(0, 1), 0u);
  // clDefault is not stored as a color; it switches back to taking the corner pixel.
  b.SetTransparentColor(clDefault);
  EXPECT_EQ(b.TransparentMode, TTransparentMode::tmAuto);
}

TEST(Bitmap, TransparentDrawLeavesTheDestinationUnderTransparentPixels) {
  TBitmap sprite;
  sprite.SetPixelFormat(TPixelFormat::pf8bit);
  Paint(sprite, 2, 2, {clRed, clLime, clWhite, clRed});  // bottom-left white: transparent
  sprite.SetTransparent(true);
  TBitmap target;
  target.SetPixelFormat(TPixelFormat::pf32bit);
  target.SetSize(4, 4);
  target.Canvas().Brush.Color = clBlue;
  target.Canvas().FillRect(Rect(0, 0, 4, 4));
  target.Canvas().Draw(1, 1, sprite);
  EXPECT_EQ(target.Canvas().GetPixel(1, 1), clRed);
  EXPECT_EQ(target.Canvas().GetPixel(2, 1), clLime);
  EXPECT_EQ(target.Canvas().GetPixel(1, 2), clBlue) << "transparent";
  EXPECT_EQ(target.Canvas().GetPixel(2, 2), clRed);
  // Stretched to double size: each sprite pixel covers 2 x 2.
  target.Canvas().FillRect(Rect(0, 0, 4, 4));
  target.Canvas().StretchDraw(Rect(0, 0, 4, 4), sprite);
  EXPECT_EQ(Pixels(target),
            (std::vector<TColor>{clRed, clRed, clLime, clLime, clRed, clRed, clLime, clLime, clBlue, clBlue,
                                 clRed, clRed, clBlue, clBlue, clRed, clRed}));
  // Mirrored.
  target.Canvas().FillRect(Rect(0, 0, 4, 4));
  // Left is greater than right, which mirrors the sprite. Each of its pixels covers 2 x 1, so row
  // 0 reads lime, lime, red, red, and row 1 reads red, red and then two transparent pixels that
  // keep the blue.
  target.Canvas().StretchDraw(Rect(4, 0, 0, 2), sprite);
  EXPECT_EQ(target.Canvas().GetPixel(0, 0), clLime);
  EXPECT_EQ(target.Canvas().GetPixel(3, 0), clRed);
  EXPECT_EQ(target.Canvas().GetPixel(0, 1), clRed);
  EXPECT_EQ(target.Canvas().GetPixel(3, 1), clBlue);
  // Opaque drawing uses the canvas's copy mode.
  sprite.SetTransparent(false);
  // The mode is set only now, since the transparent drawings above are meant to run under the
  // default one.
  target.Canvas().CopyMode = SRCPAINT;
  target.Canvas().Draw(0, 0, sprite);
  EXPECT_EQ(target.Canvas().GetPixel(0, 0), RGB(255, 255, 0)) << "red over the mirrored lime";
}

// A bitmap that was never drawn on is read without making its canvas; once it has one, the colors set
// on the canvas's context take part (to monochrome, the source's background color becomes white).
TEST(Bitmap, DrawnAlikeBeforeAndAfterItsCanvasIsMade) {
  auto pixels = CreateDIBitmap(2, 1, 8);
  // TRGBQuad lists blue, green, red, so the first entry is red and the second white.
  pixels->ColorTable() = {TRGBQuad{0, 0, 255, 0}, TRGBQuad{255, 255, 255, 0}};
  pixels->SetRaw(0, 0, 0);
  pixels->SetRaw(1, 0, 1);
  TBitmap picture;
  picture.SetHandle(std::move(pixels));
  TBitmap color;
  color.SetPixelFormat(TPixelFormat::pf32bit);
  color.SetSize(2, 1);
  TBitmap mono;
  mono.SetMonochrome(true);
  mono.SetSize(2, 1);
  // Pixels(picture) must not be called before this point, since it would create the canvas whose
  // absence is being tested.
  color.Canvas().Draw(0, 0, picture);
  mono.Canvas().Draw(0, 0, picture);
  EXPECT_EQ(Pixels(color), (std::vector<TColor>{clRed, clWhite}));
  EXPECT_EQ(Pixels(mono), (std::vector<TColor>{clBlack, clWhite})) << "white is the background";
  ASSERT_NE(picture.GetPalette(), nullptr);
  EXPECT_EQ(picture.GetPalette()->Entries().size(), 2u);

  // From here on red counts as background. In the monochrome target red becomes white and white
  // becomes black, while the 32-bit target is not affected.
  picture.Canvas().Handle()->BkColor = clRed;
  color.Canvas().Draw(0, 0, picture);
  mono.Canvas().Draw(0, 0, picture);
  EXPECT_EQ(Pixels(color), (std::vector<TColor>{clRed, clWhite}));
  EXPECT_EQ(Pixels(mono), (std::vector<TColor>{clWhite, clBlack})) << "the canvas's background, red";
}

// ---- Assign, handles, palette, clipboard ----

TEST(Bitmap, AssignMakesADeepCopy) {
  TBitmap a;
  a.SetPixelFormat(TPixelFormat::pf8bit);
  Paint(a, 2, 1, {clRed, clBlue});
  a.SetTransparent(true);
  // Setting a color also switches the mode to tmFixed, so the copy has to carry the color itself
  // and cannot find it from its corner pixel, which is red here.
  a.SetTransparentColor(clBlue);
  TBitmap b;
  int changes = 0;
  b.OnChange = [&](TObject*) { ++changes; };
  b.Assign(&a);
  EXPECT_GE(changes, 1);
  EXPECT_EQ(Pixels(b), Pixels(a));
  EXPECT_EQ(b.GetPixelFormat(), TPixelFormat::pf8bit);
  EXPECT_TRUE(b.GetTransparent());
  EXPECT_EQ(b.GetTransparentColor(), clBlue);
  EXPECT_NE(b.Handle(), a.Handle());
  EXPECT_NE(b.GetPalette(), a.GetPalette());
  // Writing to the copy proves that the pixels are separate, which different handle values alone
  // would not.
  b.Canvas().SetPixel(0, 0, clLime);
  EXPECT_EQ(a.Canvas().GetPixel(0, 0), clRed) << "the source is untouched";
  EXPECT_TRUE(a.Equals(&a));
  EXPECT_FALSE(a.Equals(&b));
  b.Assign(nullptr);
  EXPECT_TRUE(b.GetEmpty());
}

TEST(Bitmap, SetHandleReleaseHandleAndPalette) {
  auto dib = CreateDIBitmap(2, 2, 4);
  dib->ColorTable() = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{0, 0, 255, 0}};
  dib->SetRaw(1, 1, 1);
  TBitmap b;
  // The bitmap takes ownership, and its size, format and palette all follow from the handle: two
  // color table entries make a palette of two.
  b.SetHandle(std::move(dib));
  EXPECT_EQ(b.GetWidth(), 2);
  EXPECT_EQ(b.GetPixelFormat(), TPixelFormat::pf4bit);
  ASSERT_NE(b.GetPalette(), nullptr);
  EXPECT_EQ(b.GetPalette()->Entries().size(), 2u);
  EXPECT_EQ(b.Canvas().GetPixel(1, 1), clRed);
  // The caller now owns the returned handle. The bitmap must go on with pixels of its own, so both
  // are read afterwards.
  auto released = b.ReleaseHandle();
  ASSERT_NE(released, nullptr);
  EXPECT_EQ(released->GetPixel(1, 1), clRed);
  EXPECT_EQ(b.Canvas().GetPixel(1, 1), clRed) << "the bitmap still shows its picture";
  auto palette = b.ReleasePalette();
  ASSERT_NE(palette, nullptr);
  EXPECT_NE(b.GetPalette(), palette.get()) << "a new palette comes from the color table";
}

TEST(Bitmap, ClipboardRoundTripThroughAPackedBitmap) {
  TBitmap a;
  a.SetPixelFormat(TPixelFormat::pf8bit);
  Paint(a, 3, 2, {clRed, clBlue, clWhite, clBlack, RGB(51, 102, 153), clLime});
  std::uint32_t format = 0;
  std::unique_ptr<GlobalMemoryBlock> data;
  std::unique_ptr<GdiPalette> palette;
  a.SaveToClipboardFormat(format, data, palette);
  EXPECT_EQ(format, CF_DIB);
  ASSERT_NE(data, nullptr);
  ASSERT_NE(palette, nullptr);
  TBitmap b;
  // Block and palette are only lent to the loader; the test keeps owning them and uses the block
  // again below.
  b.LoadFromClipboardFormat(format, data.get(), palette.get());
  EXPECT_EQ(Pixels(b), Pixels(a));
  EXPECT_EQ(b.GetPixelFormat(), TPixelFormat::pf8bit);
  // Each lock taken while saving and loading must have been released.
  EXPECT_EQ(data->LockCount(), 0);
  EXPECT_THROW(b.LoadFromClipboardFormat(12345, data.get(), nullptr), EInvalidGraphic);
  TBitmap empty;
  EXPECT_THROW(empty.SaveToClipboardFormat(format, data, palette), EInvalidGraphic);
}

// ---- TPicture and the registry ----

class PictureRegistry : public ::testing::Test {
 protected:
  // Runs before every test of this fixture, so registering the same formats again and again has to
  // be harmless.
  void SetUp() override { RegisterPlatformGraphicFormats(); }
  // The registry is shared by all tests, so a swatch class left in it would change later lookups.
  // Files are removed here and not in the tests, because a failed ASSERT leaves a test early.
  void TearDown() override {
    TPicture::UnregisterGraphicClass(TSwatch::Class());
    for (const auto& p : files_) std::filesystem::remove(p);
  }
  std::string File(const std::string& name, std::vector<std::uint8_t> bytes) {
    // Noted before writing, so a file that is only partly written is removed as well.
    files_.push_back(TempFile(name));
    WriteFile(files_.back(), std::move(bytes));
    return files_.back().string();
  }
  std::vector<std::filesystem::path> files_;
};

TEST_F(PictureRegistry, PlatformFormatsAreRegisteredOnceWithTheirDescriptions) {
  RegisterPlatformGraphicFormats();
  const auto& formats = TPicture::FileFormats();
  const auto bmp =
      std::count_if(formats.begin(), formats.end(), [](const auto& f) { return f.extension == "bmp"; });
  EXPECT_EQ(bmp, 1);
  // The lookup accepts a leading dot and ignores case.
  const TGraphicClass* cls = TPicture::FindFileFormat(".BMP");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(*cls, TBitmap::Class());
  EXPECT_TRUE(TPicture::SupportsClipboardFormat(CF_BITMAP));
  EXPECT_TRUE(TPicture::SupportsClipboardFormat(CF_DIB));
  const std::string filter = TPicture::GraphicFilter();
  EXPECT_NE(filter.find("ビットマップ (*.bmp)|*.bmp"), std::string::npos) << filter;
  // Searching backwards from position 0 finds the text only at the very start, so the entry for
  // all formats must come first.
  EXPECT_EQ(filter.rfind("すべて (", 0), 0u) << filter;
}

TEST_F(PictureRegistry, LookupIsInLowerCaseFromTheLastRegistration) {
  TPicture::RegisterFileFormat("BMP", "swatch pretending", TSwatch::Class());
  EXPECT_EQ(TPicture::FileFormats().back().extension, "bmp");
  EXPECT_EQ(*TPicture::FindFileFormat("bmp"), TSwatch::Class());
  EXPECT_EQ(*TPicture::FindFileFormat("Bmp"), TSwatch::Class());
  // Removing the later registration uncovers the earlier one, which was hidden and not replaced.
  TPicture::UnregisterGraphicClass(TSwatch::Class());
  EXPECT_EQ(*TPicture::FindFileFormat("bmp"), TBitmap::Class());
  EXPECT_EQ(TPicture::FindFileFormat("swt"), nullptr);
}

TEST_F(PictureRegistry, ExtensionIsTheTextAfterTheLastDotOfTheName) {
  EXPECT_EQ(TPicture::ExtractExtension("/a/b/photo.JPG"), "JPG");
  EXPECT_EQ(TPicture::ExtractExtension("archive.tar.Gz"), "Gz");
  // The dot belongs to the directory, so the name has no extension.
  EXPECT_EQ(TPicture::ExtractExtension("/dir.d/noext"), "");
  EXPECT_EQ(TPicture::ExtractExtension("trailing."), "");
}

TEST_F(PictureRegistry, UnknownExtensionNamesItAsWritten) {
  TPicture p;
  for (const std::string& name : {std::string("notes.TxT"), std::string("/tmp/noextension")}) {
    try {
      // Neither file is created by the test. The extension has to be refused before any attempt to
      // open, or the error would be EFOpenError.
      p.LoadFromFile(name);
      FAIL() << name;
    } catch (const EInvalidGraphic& e) {
      const std::string ext = TPicture::ExtractExtension(name);
      // The case is kept as written (TxT), unlike in the lookup. Without an extension, the message
      // shows the dot alone.
      EXPECT_EQ(e.Message(), "拡張子 ." + ext + " の画像形式は処理できません");
    }
  }
}

TEST_F(PictureRegistry, LoadKeepsTheOldGraphicOnFailureAndReportsChanges) {
  TPicture::RegisterFileFormat("swt", "swatch", TSwatch::Class());
  TPicture p;
  int changes = 0;
  p.OnChange = [&](TObject* s) {
    EXPECT_EQ(s, &p);
    ++changes;
  };
  // The upper-case extension is matched to the registered "swt", and the load raises a single
  // change event.
  p.LoadFromFile(File("good.SWT", {'C', 1, 2, 3, 0}));
  ASSERT_NE(p.Graphic(), nullptr);
  EXPECT_STREQ(p.Graphic()->ClassName(), "TSwatch");
  EXPECT_EQ(p.Width(), 2);
  EXPECT_EQ(changes, 1);
  TGraphic* before = p.Graphic();
  // The fifth byte 1 makes TSwatch::LoadFromStream throw after the file was found and opened,
  // while the next call fails already at opening.
  EXPECT_THROW(p.LoadFromFile(File("bad.swt", {'C', 1, 2, 3, 1})), EInvalidGraphic);
  EXPECT_THROW(p.LoadFromFile(TempFile("missing.swt").string()), EFOpenError);
  // The very same object is still there, so loading must work on a new graphic and swap it in only
  // after success.
  EXPECT_EQ(p.Graphic(), before);
  EXPECT_EQ(changes, 1);
  // Changes of the graphic reach the picture's listener.
  p.Graphic()->SetTransparent(true);
  EXPECT_EQ(changes, 2);
}

TEST_F(PictureRegistry, LoadsBitmapsAndCopiesGraphics) {
  TBitmap source;
  source.SetPixelFormat(TPixelFormat::pf24bit);
  Paint(source, 2, 2, {clRed, clLime, clBlue, clWhite});
  const auto path = TempFile("picture.bmp");
  // Added to the fixture's list by hand, because the bitmap writes this file itself and File() is
  // not used.
  files_.push_back(path);
  source.SaveToFile(path.string());
  TPicture p;
  p.LoadFromFile(path.string());
  auto* loaded = dynamic_cast<TBitmap*>(p.Graphic());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Pixels(*loaded), Pixels(source));
  TPicture q;
  q.Assign(&p);
  ASSERT_NE(q.Graphic(), nullptr);
  // Assigning a picture copies its graphic. The two pictures must not share an object, or changing
  // one would change the other.
  EXPECT_NE(q.Graphic(), p.Graphic());
  EXPECT_EQ(Pixels(*dynamic_cast<TBitmap*>(q.Graphic())), Pixels(source));
  TBitmap target;
  target.Assign(&q);  // a picture gives its graphic
  EXPECT_EQ(Pixels(target), Pixels(source));
  // The typed null drops the graphic, after which the width reads 0.
  q.SetGraphic(static_cast<TGraphic*>(nullptr));
  EXPECT_EQ(q.Graphic(), nullptr);
  EXPECT_EQ(q.Width(), 0);
}

TEST_F(PictureRegistry, ClipboardFormatsCreateTheRegisteredClass) {
  TBitmap a;
  Paint(a, 1, 1, {clRed});
  std::uint32_t format = 0;
  std::unique_ptr<GlobalMemoryBlock> data;
  std::unique_ptr<GdiPalette> palette;
  a.SaveToClipboardFormat(format, data, palette);
  TPicture p;
  // No palette is passed, so the color has to come from the data block alone.
  p.LoadFromClipboardFormat(format, data.get(), nullptr);
  ASSERT_NE(dynamic_cast<TBitmap*>(p.Graphic()), nullptr);
  EXPECT_EQ(dynamic_cast<TBitmap*>(p.Graphic())->Canvas().GetPixel(0, 0), clRed);
  // An unregistered format number is refused even though the block holds a good bitmap: the number
  // alone picks the class.
  EXPECT_THROW(p.LoadFromClipboardFormat(0xC123, data.get(), nullptr), EInvalidGraphic);
  EXPECT_FALSE(TPicture::SupportsClipboardFormat(0xC123));
}
