/*
 * Drives the bitmap, palette, device context and block transfer calls declared in gdi.h and checks
 * what they return and leave behind. Transfer tests mostly follow one path: a Surface pairs a
 * bitmap with a memory context, a blit runs between two contexts, and the destination is read back
 * by color (GetPixel) or by stored value (GetRaw). Parameterized suites repeat a check over pixel
 * depths, raster operations and index lookup cases, the last against a pixel-by-pixel model. The
 * screen format is shared by the whole process, so the fixture that changes it puts it back.
 */
#include "platform/graphics/gdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/graphics/raster_ops.h"
#include "tests/support/test_names.h"

namespace {

// A memory context with its own bitmap; the bitmap is selected for the context's whole life.
struct Surface {
  // Declared before dc so that it is destroyed after it: members die in reverse order, and the
  // context holds a plain pointer to this bitmap. Returning a Surface by value keeps that pointer
  // good, because moving a unique_ptr does not move the object it owns.
  std::unique_ptr<GdiBitmap> bitmap;
  std::unique_ptr<GdiDC> dc = CreateCompatibleDC(nullptr);
  explicit Surface(std::unique_ptr<GdiBitmap> b) : bitmap(std::move(b)) {
    SelectObject(dc.get(), bitmap.get());
  }
};

// Fills the bitmap row by row from the list: value i goes to column i % w of row i / w, so with w
// = 8 value 10 lands at (2,1). Values missing at the end leave their pixels as CreateBitmap made
// them.
Surface Mono(std::int32_t w, std::int32_t h, std::initializer_list<int> bits) {
  Surface s(CreateBitmap(w, h, 1, 1));
  int i = 0;
  for (int b : bits) {
    s.bitmap->SetRaw(i % w, i / w, static_cast<std::uint32_t>(b));
    ++i;
  }
  return s;
}

// Returns the stored bits in the same row-by-row order in which Mono takes them, so a result can
// be compared directly with a literal list.
std::vector<int> MonoBits(const GdiBitmap& b) {
  std::vector<int> out;
  for (std::int32_t y = 0; y < b.Height(); ++y)
    for (std::int32_t x = 0; x < b.Width(); ++x) out.push_back(static_cast<int>(b.GetRaw(x, y)));
  return out;
}

// The fill goes through PatBlt, whose last argument here is a color and not a raster operation. It
// runs before a test sets a clip rectangle, so it reaches the whole bitmap.
Surface Dib32(std::int32_t w, std::int32_t h, TColor fill) {
  Surface s(CreateDIBitmap(w, h, 32));
  PatBlt(s.dc.get(), 0, 0, w, h, fill);
  return s;
}

}  // namespace

// ---- Palettes ----

TEST(Palettes, StockDefaultHasTheTwentyStaticColors) {
  HPALETTE p = GetStockDefaultPalette();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Version(), 0x300);
  // A count of 0 with no buffer asks for the number of entries and copies nothing.
  ASSERT_EQ(GetPaletteEntries(p, 0, 0, nullptr), 20u);
  const std::array<std::array<int, 3>, 20> expected = {
      {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
       {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
       {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
       {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}}};
  for (std::size_t i = 0; i < 20; ++i) {
    const TPaletteEntry& e = p->Entries()[i];
    EXPECT_EQ((std::array<int, 3>{e.peRed, e.peGreen, e.peBlue}), expected[i]) << "entry " << i;
  }
  EXPECT_EQ(GetStockDefaultPalette(), p) << "stock objects are shared";
}

// The layout adds up to 10 + 216 + 20 + 10 = 256 entries. The two halves of the default palette
// sit at the ends, and between them come a cube of six levels per channel and then the grays.
TEST(Palettes, HalftoneIsStaticsCubeGraysStatics) {
  HPALETTE h = GetStockHalftonePalette();
  HPALETTE d = GetStockDefaultPalette();
  ASSERT_EQ(h->Entries().size(), 256u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(h->Entries()[i], d->Entries()[i]);
  // Blue runs fastest and red slowest. The color (51, 102, 153) has the levels 1, 2, 3 and so sits
  // at 10 + 36 + 12 + 3 = 61.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        EXPECT_EQ(h->Entries()[10 + r * 36 + g * 6 + b],
                  (TPaletteEntry{static_cast<std::uint8_t>(51 * r), static_cast<std::uint8_t>(51 * g),
                                 static_cast<std::uint8_t>(51 * b), 0}));
  // The grays run from 12 to 240 in steps of 12. Black and white are left out because the static
  // entries at the two ends already hold them.
  for (int i = 0; i < 20; ++i) {
    const auto v = static_cast<std::uint8_t>(12 * (i + 1));
    EXPECT_EQ(h->Entries()[226 + i], (TPaletteEntry{v, v, v, 0})) << "gray " << i;
  }
  for (int i = 0; i < 10; ++i) EXPECT_EQ(h->Entries()[246 + i], d->Entries()[10 + i]);
  EXPECT_EQ(CreateHalftonePalette()->Entries(), h->Entries());
}

// Entry 7 is the lighter gray and entry 8 the darker one, so the order is not one of rising
// brightness; the bright colors start at 9.
TEST(Palettes, VgaPaletteHasSixteenColors) {
  const auto& e = GetStockVgaPalette()->Entries();
  ASSERT_EQ(e.size(), 16u);
  EXPECT_EQ(e[0], (TPaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(e[7], (TPaletteEntry{192, 192, 192, 0}));
  EXPECT_EQ(e[8], (TPaletteEntry{128, 128, 128, 0}));
  EXPECT_EQ(e[9], (TPaletteEntry{255, 0, 0, 0}));
  EXPECT_EQ(e[15], (TPaletteEntry{255, 255, 255, 0}));
}

TEST(Palettes, CreateReadAndNearest) {
  const TPaletteEntry entries[] = {
      {10, 10, 10, PC_NOCOLLAPSE}, {200, 0, 0, 0}, {200, 0, 0, 0}, {0, 0, 250, 0}};
  auto p = CreatePalette(entries, 4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GetObjectType(p.get()), OBJ_PAL);
  EXPECT_EQ(GetPaletteEntries(p.get(), 0, 0, nullptr), 4u);
  TPaletteEntry out[4] = {};
  // Ten entries are asked for from index 2 of a palette of four, so only entries 2 and 3 are
  // copied and the count says 2. A start index equal to the size gives 0, as does a null palette.
  EXPECT_EQ(GetPaletteEntries(p.get(), 2, 10, out), 2u) << "copies only what exists";
  EXPECT_EQ(out[1], entries[3]);
  EXPECT_EQ(GetPaletteEntries(p.get(), 4, 1, out), 0u);
  EXPECT_EQ(GetPaletteEntries(nullptr, 0, 1, out), 0u);
  EXPECT_EQ(GetNearestPaletteIndex(p.get(), RGB(190, 20, 0)), 1u) << "first of two equal entries wins";
  EXPECT_EQ(GetNearestPaletteIndex(p.get(), RGB(0, 0, 255)), 3u);
  // Black is matched to entry 0, (10, 10, 10), although that entry carries PC_NOCOLLAPSE: the flag
  // does not take an entry out of the search.
  EXPECT_EQ(GetNearestPaletteIndex(p.get(), RGB(0, 0, 0)), 0u);
  // An empty palette has no index to offer, so the result is the all-ones value and not 0, which
  // would be a valid index.
  EXPECT_EQ(GetNearestPaletteIndex(CreatePalette(nullptr, 0).get(), 0), 0xFFFFFFFFu);
  auto copy = CopyPalette(p.get());
  EXPECT_EQ(copy->Entries(), p->Entries());
  EXPECT_EQ(CopyPalette(nullptr), nullptr);
}

// ---- Bitmaps ----

struct DepthCase {
  std::uint16_t bpp;
  // Rows are rounded up to whole 32-bit units. Five pixels of 24 bits are 120 bits, which take
  // four units or 16 bytes; five of 1 bit still take one unit, 4 bytes.
  std::uint32_t rowBytesFor5;
};
class BitmapDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(BitmapDepth, PixelsRoundTripAndRowsArePadded) {
  const DepthCase c = GetParam();
  auto b = CreateDIBitmap(5, 3, c.bpp);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->RowBytes(), c.rowBytesFor5);
  EXPECT_EQ(b->Bits().size(), c.rowBytesFor5 * 3);
  // Indexed depths need their table before SetPixel can find a color in it. The table lists black,
  // white, red and blue (the fields run blue, green, red), and at 1 bit it is cut to the two
  // entries that an index can reach.
  if (c.bpp <= 8) {
    b->ColorTable() = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}, TRGBQuad{0, 0, 255, 0},
                       TRGBQuad{255, 0, 0, 0}};
    b->ColorTable().resize(std::min<std::size_t>(4, std::size_t{1} << c.bpp));
  }
  const std::vector<TColor> colors = c.bpp == 1 ? std::vector<TColor>{clBlack, clWhite}
                                                : std::vector<TColor>{clBlack, clWhite, clRed, clBlue};
  // Each pixel differs from its left and upper neighbours, so a write that spilled into another
  // pixel or row would show in the read pass that follows.
  for (std::int32_t y = 0; y < 3; ++y)
    for (std::int32_t x = 0; x < 5; ++x)
      b->SetPixel(x, y, colors[static_cast<std::size_t>(x + y) % colors.size()]);
  for (std::int32_t y = 0; y < 3; ++y)
    for (std::int32_t x = 0; x < 5; ++x)
      EXPECT_EQ(b->GetPixel(x, y), colors[static_cast<std::size_t>(x + y) % colors.size()]) << x << "," << y;
  // Raw values of the neighbours stay apart (no bleeding between packed pixels).
  b->SetRaw(1, 0, 1);
  EXPECT_EQ(b->GetRaw(1, 0), 1u);
  EXPECT_EQ(b->GetPixel(0, 0), colors[0]);
  // Column 7 lies past the width of 5 but at 1, 4 and 8 bits still within the padded row, so the
  // bound has to be the width and not the row's bytes.
  EXPECT_EQ(b->GetRaw(7, 0), 0u) << "outside reads 0";
}

INSTANTIATE_TEST_SUITE_P(AllDepths, BitmapDepth,
                         ::testing::Values(DepthCase{1, 4}, DepthCase{4, 4}, DepthCase{8, 8},
                                           DepthCase{16, 12}, DepthCase{24, 16}, DepthCase{32, 20}),
                         [](const auto& info) { return "bpp" + std::to_string(info.param.bpp); });

// A 16-bit bitmap starts out with five bits per channel, and a full channel of 31 must read as
// 255. With the masks changed to 5-6-5, the stored levels 16 of 31, 32 of 63 and 1 of 31 come to
// 132, 130 and 8, so that color survives the round trip unchanged.
TEST(Bitmaps, SixteenBitMasksScaleToFullRange) {
  auto b555 = CreateDIBitmap(1, 1, 16);
  b555->SetRaw(0, 0, 0x7FFF);
  EXPECT_EQ(b555->GetPixel(0, 0), clWhite);
  b555->SetRaw(0, 0, 0x7C00);
  EXPECT_EQ(b555->GetPixel(0, 0), clRed);
  auto b565 = CreateDIBitmap(1, 1, 16);
  b565->RedMask = 0xF800, b565->GreenMask = 0x07E0, b565->BlueMask = 0x001F;
  b565->SetPixel(0, 0, clLime);
  EXPECT_EQ(b565->GetRaw(0, 0), 0x07E0u);
  b565->SetPixel(0, 0, RGB(132, 130, 8));  // representable: 16, 32, 1
  EXPECT_EQ(b565->GetPixel(0, 0), RGB(132, 130, 8));
}

// The table holds one entry while an 8-bit pixel can store up to 255. Index 200 is kept as stored
// and reads as black, and pixel (0,0) is white because a new bitmap starts with zero bits, hence
// index 0.
TEST(Bitmaps, IndexBeyondTheColorTableIsBlack) {
  auto b = CreateDIBitmap(2, 1, 8);
  b->ColorTable() = {TRGBQuad{255, 255, 255, 0}};
  b->SetRaw(1, 0, 200);
  EXPECT_EQ(b->GetPixel(0, 0), clWhite);
  EXPECT_EQ(b->GetPixel(1, 0), clBlack);
}

// There are two kinds of refusal: too large a size or an unsupported depth throws, while a
// negative width returns null. The second case would need 100000 * 100000 * 4 bytes, or 40
// billion, which does not fit in 32 bits.
TEST(Bitmaps, HostileSizesAreRefused) {
  EXPECT_THROW(CreateDIBitmap(1 << 21, 1, 8), EInvalidGraphic);
  EXPECT_THROW(CreateDIBitmap(100000, 100000, 32), EInvalidGraphic);
  EXPECT_EQ(CreateDIBitmap(-1, 5, 8), nullptr);
  EXPECT_THROW(CreateDIBitmap(1, 1, 7), EInvalidGraphic);
}

TEST(Bitmaps, MonochromeFromSixteenBitPaddedRows) {
  // Rows of 2 bytes for up to 16 pixels: 0x80 = leftmost pixel set.
  const std::uint8_t rows[] = {0x80, 0x00, 0x00, 0x01, 0xFF, 0xFF};
  // Rows given to CreateBitmap are padded to 2 bytes, unlike the 4 of a DIB, so the six bytes make
  // exactly three rows. In a byte the highest bit is the leftmost pixel: 0x01 in the second byte
  // of row 1 is column 15.
  auto b = CreateBitmap(16, 3, 1, 1, rows);
  ASSERT_TRUE(b->IsMonochrome());
  EXPECT_EQ(GetObjectType(b.get()), OBJ_BITMAP);
  EXPECT_EQ(b->GetRaw(0, 0), 1u);
  EXPECT_EQ(b->GetRaw(1, 0), 0u);
  EXPECT_EQ(b->GetRaw(15, 1), 1u);
  EXPECT_EQ(b->GetPixel(15, 1), clWhite);
  EXPECT_EQ(b->GetPixel(14, 1), clBlack);
  EXPECT_EQ(b->GetRaw(7, 2), 1u);
}

// ---- Screen and contexts ----

class ScreenFormat : public ::testing::Test {
 protected:
  // The format is static state seen by every later test in the process. TearDown also runs after a
  // failed assertion, so the 32-bit screen that other tests count on comes back either way.
  void TearDown() override { Screen::SetFormat(32, 1); }
};

TEST_F(ScreenFormat, DeviceBitmapsFollowTheScreen) {
  EXPECT_EQ(Screen::BitsPerPixel(), 32);
  auto b32 = CreateBitmap(2, 2, 1, 32);
  EXPECT_EQ(b32->BitsPerPixel(), 32);
  EXPECT_FALSE(b32->IsDeviceIndependent());
  EXPECT_EQ(GetDeviceCaps(GetScreenDC(), BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(GetScreenDC(), RASTERCAPS) & RC_PALETTE, 0);
  Screen::SetFormat(8);
  EXPECT_EQ(GetDeviceCaps(GetScreenDC(), BITSPIXEL), 8);
  EXPECT_EQ(GetDeviceCaps(GetScreenDC(), PLANES), 1);
  EXPECT_NE(GetDeviceCaps(GetScreenDC(), RASTERCAPS) & RC_PALETTE, 0);
  EXPECT_EQ(GetDeviceCaps(GetScreenDC(), SIZEPALETTE), 256);
  auto b8 = CreateCompatibleBitmap(GetScreenDC(), 2, 2);
  EXPECT_EQ(b8->BitsPerPixel(), 8);
  EXPECT_EQ(b8->ColorTable().size(), 256u) << "the device's colors";
  // All three channels are multiples of 51, the levels of the color cube, so the nearest entry is
  // the color itself. Other colors may come back changed on an 8-bit screen.
  b8->SetPixel(0, 0, RGB(51, 102, 153));
  EXPECT_EQ(b8->GetPixel(0, 0), RGB(51, 102, 153)) << "cube colors are exact on the palette screen";
}

TEST(Contexts, MemoryContextStartsWithStockObjects) {
  auto dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetObjectType(dc.get()), OBJ_MEMDC);
  EXPECT_EQ(GetObjectType(GetScreenDC()), OBJ_DC);
  EXPECT_EQ(GetObjectType(nullptr), 0u);
  ASSERT_NE(dc->SelectedBitmap(), nullptr);
  EXPECT_EQ(dc->SelectedBitmap()->Width(), 1);
  EXPECT_TRUE(dc->SelectedBitmap()->IsMonochrome());
  EXPECT_EQ(dc->SelectedPalette(), GetStockDefaultPalette());
  // A bitmap compatible with a fresh memory context is monochrome, as the stock bitmap is.
  EXPECT_TRUE(CreateCompatibleBitmap(dc.get(), 3, 3)->IsMonochrome());

  auto dib = CreateDIBitmap(4, 4, 8);
  dib->ColorTable() = {TRGBQuad{1, 2, 3, 0}};
  // SelectObject hands back the bitmap it replaces, and the test keeps it in order to put it back
  // later.
  HBITMAP stock = SelectObject(dc.get(), dib.get());
  EXPECT_EQ(stock->Width(), 1);
  // With a DIB selected, the compatible bitmap becomes a DIB too and takes over its depth and
  // color table; compare the monochrome result above, while the stock bitmap was selected.
  auto compatible = CreateCompatibleBitmap(dc.get(), 2, 2);
  EXPECT_TRUE(compatible->IsDeviceIndependent());
  EXPECT_EQ(compatible->BitsPerPixel(), 8);
  EXPECT_EQ(compatible->ColorTable(), dib->ColorTable());
  // dib is declared after dc and so is destroyed before it. Selecting the stock bitmap again keeps
  // the context from being left with a pointer to a dead bitmap; the same holds for pal below.
  EXPECT_EQ(SelectObject(dc.get(), stock), dib.get());
  EXPECT_EQ(SelectObject(GetScreenDC(), dib.get()), nullptr) << "no bitmap goes into the display context";

  auto pal = CreateHalftonePalette();
  EXPECT_EQ(SelectPalette(dc.get(), pal.get(), false), GetStockDefaultPalette());
  EXPECT_EQ(RealizePalette(dc.get()), 256u);
  EXPECT_EQ(SelectPalette(dc.get(), GetStockDefaultPalette(), false), pal.get());
  // The setters return the former color, which shows the defaults of a new context: black text on
  // a white background. Conversions between monochrome and color bitmaps depend on these two
  // colors.
  EXPECT_EQ(SetTextColor(dc.get(), clRed), clBlack);
  EXPECT_EQ(SetBkColor(dc.get(), clBlue), clWhite);
  EXPECT_EQ(dc->TextColor, clRed);
  EXPECT_EQ(dc->BkColor, clBlue);
}

// ---- Raster operations ----

struct RopCase {
  const char* name;
  std::uint32_t rop;
  // The result for a source bit S and destination bit D is at index S * 2 + D.
  std::array<int, 4> expected;  // for (S,D) = (0,0), (0,1), (1,0), (1,1)
};
class RopTruthTable : public ::testing::TestWithParam<RopCase> {};

// Source 0011 over destination 0101 goes through the four bit pairs in table order, so the
// resulting row is the truth table itself. SRCINVERT, for example, leaves 0110.
TEST_P(RopTruthTable, BitBltOnMonochrome) {
  const RopCase c = GetParam();
  Surface src = Mono(4, 1, {0, 0, 1, 1});
  Surface dst = Mono(4, 1, {0, 1, 0, 1});
  ASSERT_TRUE(BitBlt(dst.dc.get(), 0, 0, 4, 1, src.dc.get(), 0, 0, c.rop));
  EXPECT_EQ(MonoBits(*dst.bitmap), std::vector<int>(c.expected.begin(), c.expected.end()));
}

TEST_P(RopTruthTable, StretchBltDoublingKeepsTheTable) {
  const RopCase c = GetParam();
  Surface src = Mono(4, 1, {0, 0, 1, 1});
  Surface dst = Mono(8, 2, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1});
  // Doubling: source pixel i covers destination pixels 2i and 2i+1, so (S, D) pairs are 0/0, 0/1, 0/0 ...
  ASSERT_TRUE(StretchBlt(dst.dc.get(), 0, 0, 8, 2, src.dc.get(), 0, 0, 4, 1, c.rop));
  const std::vector<int> bits = MonoBits(*dst.bitmap);
  for (int row = 0; row < 2; ++row)
    for (int x = 0; x < 8; ++x) {
      // The destination was filled in pairs too, so both inputs follow from x / 2. At x = 5 the
      // pair number is 2, which gives s = 1 and d = 0 and thus entry 2 of the table.
      const int s = x / 2 >= 2 ? 1 : 0, d = (x / 2) % 2;
      EXPECT_EQ(bits[static_cast<std::size_t>(row * 8 + x)], c.expected[static_cast<std::size_t>(s * 2 + d)])
          << "x " << x;
    }
}

TEST_P(RopTruthTable, MaskBltForegroundAndBackground) {
  const RopCase c = GetParam();
  // Left half of the mask 1 (foreground: the case's operation), right half 0 (background: SRCCOPY).
  Surface src = Mono(8, 1, {0, 0, 1, 1, 0, 0, 1, 1});
  // The four bit pairs occur once in each half, so the left half gives the case's whole table and
  // the right half shows whether the background operation was taken there instead.
  Surface dst = Mono(8, 1, {0, 1, 0, 1, 0, 1, 0, 1});
  Surface mask = Mono(8, 1, {1, 1, 1, 1, 0, 0, 0, 0});
  ASSERT_TRUE(MaskBlt(dst.dc.get(), 0, 0, 8, 1, src.dc.get(), 0, 0, mask.bitmap.get(), 0, 0,
                      MakeRop4(c.rop, SRCCOPY)));
  std::vector<int> expected(c.expected.begin(), c.expected.end());
  // Under zero mask bits SRCCOPY applies whatever the case, so the right half equals the source's
  // last four bits.
  expected.insert(expected.end(), {0, 0, 1, 1});
  EXPECT_EQ(MonoBits(*dst.bitmap), expected);
}

// For the operations written as numbers, the expected row can be read from the third byte, lowest
// bit first: 0xBB is 10111011 in binary, whose low four bits give 1, 1, 0, 1.
INSTANTIATE_TEST_SUITE_P(
    NamedOperations, RopTruthTable,
    ::testing::Values(
        RopCase{"SRCCOPY", SRCCOPY, {0, 0, 1, 1}}, RopCase{"SRCAND", SRCAND, {0, 0, 0, 1}},
        RopCase{"SRCPAINT", SRCPAINT, {0, 1, 1, 1}}, RopCase{"SRCINVERT", SRCINVERT, {0, 1, 1, 0}},
        RopCase{"NOTSRCCOPY", NOTSRCCOPY, {1, 1, 0, 0}}, RopCase{"BLACKNESS", BLACKNESS, {0, 0, 0, 0}},
        RopCase{"WHITENESS", WHITENESS, {1, 1, 1, 1}}, RopCase{"DSTINVERT", DSTINVERT, {1, 0, 1, 0}},
        RopCase{"MERGEPAINT", 0x00BB0226, {1, 1, 0, 1}}, RopCase{"SRCERASE", 0x00440328, {0, 0, 1, 0}},
        RopCase{"NOTSRCERASE", 0x001100A6, {1, 0, 0, 0}}, RopCase{"DSTCOPY", 0x00AA0029, {0, 1, 0, 1}}),
    testnames::ByName());

// Each step works on what the one before left in dst, so their order matters. Channel by channel,
// F0 & FF = F0, 0F & FF = 0F and FF & 00 = 00; the OR then brings back the source color, and the
// XOR of equal values gives 0.
TEST(RasterOps, ColorOperationsWorkOnPixelValues) {
  Surface src = Dib32(1, 1, RGB(0xF0, 0x0F, 0xFF));
  Surface dst = Dib32(1, 1, RGB(0xFF, 0xFF, 0x00));
  BitBlt(dst.dc.get(), 0, 0, 1, 1, src.dc.get(), 0, 0, SRCAND);
  EXPECT_EQ(dst.bitmap->GetPixel(0, 0), RGB(0xF0, 0x0F, 0x00));
  BitBlt(dst.dc.get(), 0, 0, 1, 1, src.dc.get(), 0, 0, SRCPAINT);
  EXPECT_EQ(dst.bitmap->GetPixel(0, 0), RGB(0xF0, 0x0F, 0xFF));
  BitBlt(dst.dc.get(), 0, 0, 1, 1, src.dc.get(), 0, 0, SRCINVERT);
  EXPECT_EQ(dst.bitmap->GetPixel(0, 0), RGB(0, 0, 0));
  BitBlt(dst.dc.get(), 0, 0, 1, 1, src.dc.get(), 0, 0, NOTSRCCOPY);
  EXPECT_EQ(dst.bitmap->GetPixel(0, 0), RGB(0x0F, 0xF0, 0x00));
  // Operations that do not read the source accept a null source context. SRCCOPY does read it, and
  // the call then returns false.
  BitBlt(dst.dc.get(), 0, 0, 1, 1, nullptr, 0, 0, DSTINVERT);
  EXPECT_EQ(dst.bitmap->GetPixel(0, 0), RGB(0xF0, 0x0F, 0xFF));
  BitBlt(dst.dc.get(), 0, 0, 1, 1, nullptr, 0, 0, WHITENESS);
  EXPECT_EQ(dst.bitmap->GetPixel(0, 0), clWhite);
  BitBlt(dst.dc.get(), 0, 0, 1, 1, nullptr, 0, 0, BLACKNESS);
  EXPECT_EQ(dst.bitmap->GetPixel(0, 0), clBlack);
  EXPECT_FALSE(BitBlt(dst.dc.get(), 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY)) << "a source is needed";
}

TEST(RasterOps, IndexedBitmapsCombineIndices) {
  // Two 8-bit bitmaps with the same table: operations work on the indices, as on a palette device.
  TColorTable table(256);
  for (int i = 0; i < 256; ++i)
    table[static_cast<std::size_t>(i)] = TRGBQuad{static_cast<std::uint8_t>(i), 0, 0, 0};
  Surface src(CreateDIBitmap(1, 1, 8));
  Surface dst(CreateDIBitmap(1, 1, 8));
  // Both bitmaps get equal tables, so an index means the same color on either side and no
  // translation comes between the stored values.
  src.bitmap->ColorTable() = table;
  dst.bitmap->ColorTable() = table;
  src.bitmap->SetRaw(0, 0, 0x3C);
  dst.bitmap->SetRaw(0, 0, 0x0F);
  BitBlt(dst.dc.get(), 0, 0, 1, 1, src.dc.get(), 0, 0, SRCPAINT);
  // 0x3C | 0x0F = 0x3F is now the destination, and the XOR that follows gives 0x3C ^ 0x3F = 0x03.
  EXPECT_EQ(dst.bitmap->GetRaw(0, 0), 0x3Fu);
  BitBlt(dst.dc.get(), 0, 0, 1, 1, src.dc.get(), 0, 0, SRCINVERT);
  EXPECT_EQ(dst.bitmap->GetRaw(0, 0), 0x03u);
}

// A source pixel equal to the background color of the source context becomes 1 and any other
// becomes 0. The pixels are red, blue and white, so a blue background gives 0, 1, 0 and a white
// one 0, 0, 1.
TEST(Conversions, ColorToMonochromeUsesTheSourceBackground) {
  Surface src = Dib32(3, 1, clRed);
  src.bitmap->SetPixel(1, 0, clBlue);
  src.bitmap->SetPixel(2, 0, clWhite);
  Surface dst = Mono(3, 1, {0, 0, 0});
  SetBkColor(src.dc.get(), clBlue);
  BitBlt(dst.dc.get(), 0, 0, 3, 1, src.dc.get(), 0, 0, SRCCOPY);
  EXPECT_EQ(MonoBits(*dst.bitmap), (std::vector<int>{0, 1, 0}));
  SetBkColor(src.dc.get(), clWhite);
  BitBlt(dst.dc.get(), 0, 0, 3, 1, src.dc.get(), 0, 0, SRCCOPY);
  EXPECT_EQ(MonoBits(*dst.bitmap), (std::vector<int>{0, 0, 1}));
}

// A 0 bit takes the text color of the destination context and a 1 bit its background color. This
// is the other way round from the color-to-monochrome case, where the source context decides.
TEST(Conversions, MonochromeToColorUsesTheDestinationColors) {
  Surface src = Mono(2, 1, {0, 1});
  Surface dst = Dib32(2, 1, clBlack);
  SetTextColor(dst.dc.get(), clRed);
  SetBkColor(dst.dc.get(), clLime);
  SetTextColor(src.dc.get(), clBlue);  // the source's colors play no part
  BitBlt(dst.dc.get(), 0, 0, 2, 1, src.dc.get(), 0, 0, SRCCOPY);
  EXPECT_EQ(dst.bitmap->GetPixel(0, 0), clRed);
  EXPECT_EQ(dst.bitmap->GetPixel(1, 0), clLime);
}

TEST(Conversions, ColorToIndexedTakesTheNearestEntry) {
  Surface src = Dib32(2, 1, RGB(250, 10, 10));
  src.bitmap->SetPixel(1, 0, RGB(10, 10, 200));
  Surface dst(CreateDIBitmap(2, 1, 4));
  // The table fields run blue, green, red, so entry 1 is red and entry 2 blue. The raw index is
  // checked afterwards, as it shows which entry was chosen.
  dst.bitmap->ColorTable() = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{0, 0, 255, 0}, TRGBQuad{255, 0, 0, 0}};
  BitBlt(dst.dc.get(), 0, 0, 2, 1, src.dc.get(), 0, 0, SRCCOPY);
  EXPECT_EQ(dst.bitmap->GetRaw(0, 0), 1u);
  EXPECT_EQ(dst.bitmap->GetRaw(1, 0), 2u);
}

// ---- Geometry of transfers ----

TEST(Transfers, ClippedToBothBitmaps) {
  Surface src = Dib32(2, 2, clRed);
  Surface dst = Dib32(3, 3, clBlack);
  // Clipping is not an error: of the 5 by 5 transfer only destination pixel (2,2) lies in the
  // bitmap, and the call still returns true.
  EXPECT_TRUE(BitBlt(dst.dc.get(), 2, 2, 5, 5, src.dc.get(), 0, 0, SRCCOPY));
  EXPECT_EQ(dst.bitmap->GetPixel(2, 2), clRed);
  EXPECT_EQ(dst.bitmap->GetPixel(1, 1), clBlack);
  // Destination (0,0) is pixel (1,1) of the transfer. Starting from source (1,1) it needs source
  // (2,2), which does not exist, so it stays black; starting from (0,0) it takes (1,1), which is
  // red.
  EXPECT_TRUE(BitBlt(dst.dc.get(), -1, -1, 2, 2, src.dc.get(), 1, 1, SRCCOPY));
  EXPECT_EQ(dst.bitmap->GetPixel(0, 0), clBlack) << "source pixel (2,2) lies outside the source";
  EXPECT_TRUE(BitBlt(dst.dc.get(), -1, -1, 2, 2, src.dc.get(), 0, 0, SRCCOPY));
  EXPECT_EQ(dst.bitmap->GetPixel(0, 0), clRed);
}

TEST(Transfers, OverlappingCopyWithinOneBitmap) {
  Surface s(CreateDIBitmap(4, 1, 8));
  s.bitmap->ColorTable().resize(256);
  for (int x = 0; x < 4; ++x) s.bitmap->SetRaw(x, 0, static_cast<std::uint32_t>(x + 1));
  // Source and destination share a row, one column apart. Copying in place from left to right
  // would read pixels already overwritten and give 1, 1, 1, 1 in place of 1, 1, 2, 3.
  BitBlt(s.dc.get(), 1, 0, 3, 1, s.dc.get(), 0, 0, SRCCOPY);
  EXPECT_EQ(s.bitmap->GetRaw(0, 0), 1u);
  EXPECT_EQ(s.bitmap->GetRaw(1, 0), 1u);
  EXPECT_EQ(s.bitmap->GetRaw(2, 0), 2u);
  EXPECT_EQ(s.bitmap->GetRaw(3, 0), 3u);
}

TEST(Transfers, StretchDownSamplesPixelCenters) {
  Surface src(CreateDIBitmap(4, 4, 8));
  src.bitmap->ColorTable().resize(256);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.bitmap->SetRaw(x, y, static_cast<std::uint32_t>(y * 4 + x));
  Surface dst(CreateDIBitmap(2, 2, 8));
  // All entries of this table are equal, so matching by color could not tell the indices apart.
  // With the same table on both sides the stored indices are carried over, which is what the
  // checks read.
  dst.bitmap->ColorTable() = src.bitmap->ColorTable();
  // A destination column x reads source column (2x + 1) * 4 / 4, the centre of its span: 0 reads 1
  // and 1 reads 3. Rows work alike, so (0,0) gets the value 1 * 4 + 1 = 5.
  ASSERT_TRUE(StretchBlt(dst.dc.get(), 0, 0, 2, 2, src.dc.get(), 0, 0, 4, 4, SRCCOPY));
  EXPECT_EQ(dst.bitmap->GetRaw(0, 0), 5u);   // (1,1)
  EXPECT_EQ(dst.bitmap->GetRaw(1, 0), 7u);   // (3,1)
  EXPECT_EQ(dst.bitmap->GetRaw(0, 1), 13u);  // (1,3)
  EXPECT_EQ(dst.bitmap->GetRaw(1, 1), 15u);
}

TEST(Transfers, NegativeWidthMirrors) {
  Surface src = Dib32(3, 1, clRed);
  src.bitmap->SetPixel(1, 0, clLime);
  src.bitmap->SetPixel(2, 0, clBlue);
  Surface dst = Dib32(3, 1, clBlack);
  // Starting at 3 with width -3 covers columns 0 to 2 and turns the picture round; column 3 itself
  // is not part of it.
  ASSERT_TRUE(StretchBlt(dst.dc.get(), 3, 0, -3, 1, src.dc.get(), 0, 0, 3, 1, SRCCOPY));
  EXPECT_EQ(dst.bitmap->GetPixel(0, 0), clBlue);
  EXPECT_EQ(dst.bitmap->GetPixel(1, 0), clLime);
  EXPECT_EQ(dst.bitmap->GetPixel(2, 0), clRed);
}

TEST(Transfers, MaskedCopyKeepsDestinationUnderOneBits) {
  Surface src = Dib32(2, 2, clRed);
  Surface dst = Dib32(3, 3, clBlue);
  // Mask at offset (1,0): its bits (1,0),(2,0),(1,1),(2,1) cover the transfer.
  Surface mask = Mono(3, 2, {0, 1, 0, 0, 0, 1});
  ASSERT_TRUE(MaskBlt(dst.dc.get(), 1, 1, 2, 2, src.dc.get(), 0, 0, mask.bitmap.get(), 1, 0, MaskedCopyRop4));
  EXPECT_EQ(dst.bitmap->GetPixel(1, 1), clBlue);
  EXPECT_EQ(dst.bitmap->GetPixel(2, 1), clRed);
  EXPECT_EQ(dst.bitmap->GetPixel(1, 2), clRed);
  EXPECT_EQ(dst.bitmap->GetPixel(2, 2), clBlue);
  EXPECT_EQ(dst.bitmap->GetPixel(0, 0), clBlue);
  EXPECT_EQ(MaskedCopyRop4, 0xAACC0020u);
  // From mask column 1 a 3 by 3 transfer needs columns 1 to 3 and three rows, but the mask is 3 by
  // 2. The 8-bit bitmap below is large enough and is refused all the same, since a mask has to be
  // monochrome.
  EXPECT_FALSE(MaskBlt(dst.dc.get(), 0, 0, 3, 3, src.dc.get(), 0, 0, mask.bitmap.get(), 1, 0, MaskedCopyRop4))
      << "a mask smaller than the transfer is an error";
  auto colorMask = CreateDIBitmap(2, 2, 8);
  EXPECT_FALSE(MaskBlt(dst.dc.get(), 0, 0, 2, 2, src.dc.get(), 0, 0, colorMask.get(), 0, 0, MaskedCopyRop4));
}

TEST(Transfers, PatBltFillsAndHonoursTheClipRectangle) {
  Surface dst = Dib32(4, 4, clBlack);
  dst.dc->HasClipRect = true;
  // The right and bottom edges are exclusive, so columns and rows 1 and 2 are painted and 3 is
  // not. The rectangle holds for BitBlt as well as PatBlt.
  dst.dc->ClipRect = Rect(1, 1, 3, 3);
  PatBlt(dst.dc.get(), 0, 0, 4, 4, clWhite);
  EXPECT_EQ(dst.bitmap->GetPixel(0, 0), clBlack);
  EXPECT_EQ(dst.bitmap->GetPixel(1, 1), clWhite);
  EXPECT_EQ(dst.bitmap->GetPixel(2, 2), clWhite);
  EXPECT_EQ(dst.bitmap->GetPixel(3, 3), clBlack);
  Surface src = Dib32(4, 4, clRed);
  BitBlt(dst.dc.get(), 0, 0, 4, 4, src.dc.get(), 0, 0, SRCCOPY);
  EXPECT_EQ(dst.bitmap->GetPixel(2, 1), clRed);
  EXPECT_EQ(dst.bitmap->GetPixel(3, 1), clBlack);
  // Clearing the flag is enough to lift the clipping; the rectangle left in ClipRect is then
  // ignored.
  dst.dc->HasClipRect = false;
  // From (4,4) the sizes -4 and -1 cover columns 0 to 3 of row 3 only, so row 2 keeps its black
  // pixel.
  EXPECT_TRUE(PatBlt(dst.dc.get(), 4, 4, -4, -1, clLime)) << "negative sizes extend up and left";
  EXPECT_EQ(dst.bitmap->GetPixel(0, 3), clLime);
  EXPECT_EQ(dst.bitmap->GetPixel(0, 2), clBlack);
}

TEST(Transfers, EightBitOntoThirtyTwoBitKeepsColors) {
  Surface src(CreateDIBitmap(3, 2, 8));
  src.bitmap->ColorTable() = {TRGBQuad{0, 0, 255, 0}, TRGBQuad{0, 255, 0, 0}, TRGBQuad{255, 0, 0, 0}};
  // Only row 1 is written. Row 0 keeps the zero bits of a new bitmap and therefore shows entry 0,
  // red.
  for (int x = 0; x < 3; ++x) src.bitmap->SetRaw(x, 1, static_cast<std::uint32_t>(x));
  Surface dst = Dib32(3, 2, clWhite);
  BitBlt(dst.dc.get(), 0, 0, 3, 2, src.dc.get(), 0, 0, SRCCOPY);
  EXPECT_EQ(dst.bitmap->GetPixel(0, 1), clRed);
  EXPECT_EQ(dst.bitmap->GetPixel(1, 1), clLime);
  EXPECT_EQ(dst.bitmap->GetPixel(2, 1), clBlue);
  EXPECT_EQ(dst.bitmap->GetPixel(0, 0), clRed);
}

class PlainCopy : public ::testing::TestWithParam<std::tuple<std::uint16_t, std::uint16_t>> {};

TEST_P(PlainCopy, StretchedCopiesBetweenDepthsKeepColors) {
  const auto [sbpp, dbpp] = GetParam();
  Surface src(CreateDIBitmap(2, 2, sbpp));
  // An 8-bit source must hold the four colors before SetPixel looks them up; otherwise the pixels
  // could not store them exactly. The deeper sources need no table.
  if (sbpp == 8)
    src.bitmap->ColorTable() = {TRGBQuad{0, 0, 255, 0}, TRGBQuad{0, 255, 0, 0}, TRGBQuad{255, 0, 0, 0},
                                TRGBQuad{0, 255, 255, 0}};
  const TColor colors[4] = {clRed, clLime, clBlue, RGB(255, 255, 0)};
  for (int i = 0; i < 4; ++i) src.bitmap->SetPixel(i % 2, i / 2, colors[i]);
  Surface dst(CreateDIBitmap(5, 4, dbpp));
  // Starting at 4 with width -4 covers columns 0 to 3, each source pixel filling a 2 by 2 block.
  // Destination (0,3) therefore takes source (1,1), color 3, while column 4 keeps the black of a
  // new bitmap.
  ASSERT_TRUE(StretchBlt(dst.dc.get(), 4, 0, -4, 4, src.dc.get(), 0, 0, 2, 2, SRCCOPY));  // doubled, mirrored
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(dst.bitmap->GetPixel(x, y), colors[(y / 2) * 2 + (1 - x / 2)]) << x << "," << y;
  EXPECT_EQ(dst.bitmap->GetPixel(4, 0), clBlack) << "outside the transfer";
}

INSTANTIATE_TEST_SUITE_P(Depths, PlainCopy,
                         ::testing::Combine(::testing::Values<std::uint16_t>(8, 24, 32),
                                            ::testing::Values<std::uint16_t>(24, 32)),
                         [](const auto& info) {
                           return "from" + std::to_string(std::get<0>(info.param)) + "to" +
                                  std::to_string(std::get<1>(info.param));
                         });

// ---- 8-bit pictures onto plain true color: the color table read in place or through a built table ----

namespace {

struct IndexLookupCase {
  const char* name;
  std::size_t tableEntries;  // 256 or more: read in place; fewer: a table is built (beyond it: black)
  std::uint16_t targetBits;  // 24 or 32
  bool masked;
  std::int32_t x, w, sx, sw;    // the transfer along the row (w, sw negative: mirrored)
  std::int32_t maskX;           // the mask column of the transfer's first pixel
  std::uint32_t indices = 256;  // the pixels' indices lie below this (below 16: rows by byte shuffles)
  std::int32_t rows = 3;        // 1 row: fewer pixels than make shuffle tables worth their cost
  bool clipped = false;         // the target's context clips to columns 20 to 119 and rows from 1 on
};

class IndexLookup : public ::testing::TestWithParam<IndexLookupCase> {};

// A color of its own for every index, with the unused fourth byte set, which must not reach the target.
TRGBQuad EntryOf(std::size_t i) {
  // Blue alone makes every entry distinct; red wraps at 256, so entry 200 has blue 200, green 55
  // and red 1400 - 5 * 256 = 120.
  return TRGBQuad{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                  static_cast<std::uint8_t>(i * 7), 0xAB};
}

// Runs one transfer of 8-bit pixels onto a 24- or 32-bit bitmap, then works out each target pixel
// with plain scalar code from the source, the mask and a copy of the earlier target. Every pixel
// of the target is compared, so a write outside the transfer or the clip rectangle fails too.
TEST_P(IndexLookup, EveryPathGivesThePixelByPixelResult) {
  const IndexLookupCase& c = GetParam();
  constexpr std::int32_t kSourceWidth = 150, kWidth = 160;
  const std::int32_t kHeight = c.rows;
  Surface src(CreateDIBitmap(kSourceWidth, kHeight, 8));
  for (std::size_t i = 0; i < c.tableEntries; ++i) src.bitmap->ColorTable().push_back(EntryOf(i));
  std::uint32_t seed = 12345;
  // The fixed seed makes each run repeat the same pixels. The 32-bit product wraps by design, and
  // the upper 16 bits are used because the low bits of such a generator repeat after short cycles.
  // The mask below goes on with the same sequence.
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (std::int32_t y = 0; y < kHeight; ++y)
    for (std::int32_t x = 0; x < kSourceWidth; ++x) src.bitmap->SetRaw(x, y, next() % c.indices);
  // Rows of the mask: all kept, all copied and mixed stretches, in runs long enough for every case.
  Surface mask(CreateBitmap(kWidth + 8, kHeight, 1, 1));
  for (std::int32_t y = 0; y < kHeight; ++y)
    for (std::int32_t x = 0; x < kWidth + 8; ++x) {
      // Stretch 0 is columns 0 to 69, stretch 1 is 70 to 139 and stretch 2 the rest. Row 1 keeps
      // all of the first, row 2 all of the last, and row 0 copies both; the middle one is mixed in
      // each row. The 8 extra columns leave room for the mask offsets.
      const std::int32_t stretch = x / 70;
      const std::uint32_t bit = stretch == 0   ? (y % 3 == 1 ? 1u : 0u)
                                : stretch == 1 ? (next() & 1)
                                               : (y % 3 == 2 ? 1u : 0u);
      mask.bitmap->SetRaw(x, y, bit);
    }
  Surface dst(CreateDIBitmap(kWidth, kHeight, c.targetBits));
  PatBlt(dst.dc.get(), 0, 0, kWidth, kHeight, RGB(1, 2, 3));
  // A copy of the bits, taken after the fill and before the transfer; every pixel that the
  // transfer must not touch is expected to equal it. The fill comes before the clip rectangle is
  // set, or it would miss the pixels outside.
  const PixelBytes before = dst.bitmap->Bits();
  // Without clipping the rectangle covers the whole target, so the model below can test it in
  // every case.
  const TRect clip = c.clipped ? Rect(20, 1, 120, kHeight) : Rect(0, 0, kWidth, kHeight);
  dst.dc->HasClipRect = c.clipped;
  dst.dc->ClipRect = clip;
  // MaskBlt takes no source size, so in masked cases sw only feeds the model and has to equal w.
  if (c.masked)
    ASSERT_TRUE(MaskBlt(dst.dc.get(), c.x, 0, c.w, kHeight, src.dc.get(), c.sx, 0, mask.bitmap.get(), c.maskX,
                        0, MaskedCopyRop4));
  else
    ASSERT_TRUE(
        StretchBlt(dst.dc.get(), c.x, 0, c.w, kHeight, src.dc.get(), c.sx, 0, c.sw, kHeight, SRCCOPY));

  // The expected pixels, one at a time: destination column x of the transfer takes source column
  // sx + i (i counted from the far end when mirrored) where the mask lets it through.
  const std::int32_t left = std::min(c.x, c.x + c.w), width = std::abs(c.w);
  // Only one negative width mirrors; two would cancel each other out.
  const bool mirrored = (c.w < 0) != (c.sw < 0);
  const std::size_t bytes = c.targetBits / 8;
  for (std::int32_t y = 0; y < kHeight; ++y)
    for (std::int32_t x = 0; x < kWidth; ++x) {
      std::uint32_t expected = 0;
      // Three or four bytes go into a zeroed word, low byte first as the bitmap stores them, so at
      // 24 bits the top byte stays 0 as in GetRaw's result.
      std::memcpy(&expected, before.data() + y * dst.bitmap->RowBytes() + x * bytes, bytes);
      const std::int32_t i = x - left;
      const bool inClip = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
      if (i >= 0 && i < width && inClip) {
        // Mirrored with sx = 0 and width 150, i = 0 takes column 149. With sx = -5 the first five
        // pixels have columns -5 to -1, fail the range check below and keep the old target.
        const std::int32_t sourceX = std::min(c.sx, c.sx + c.sw) + (mirrored ? width - 1 - i : i);
        // The mask column follows the destination, counted from the left of the transfer, whatever
        // the source column is.
        const bool kept = c.masked && mask.bitmap->GetRaw(c.maskX + i, y) == 1;
        if (!kept && sourceX >= 0 && sourceX < kSourceWidth) {
          const std::uint32_t index = src.bitmap->GetRaw(sourceX, y);
          // An index past the end of a short table, such as 230 with 200 entries, is expected to
          // be black and not to leave the old pixel.
          const TRGBQuad q = index < c.tableEntries ? EntryOf(index) : TRGBQuad{};
          // The fourth byte of the entry is left out, so a 32-bit target pixel must have 0 there
          // and not the table's 0xAB.
          expected = q.rgbBlue | q.rgbGreen << 8 | static_cast<std::uint32_t>(q.rgbRed) << 16;
        }
      }
      EXPECT_EQ(dst.bitmap->GetRaw(x, y), expected) << "at " << x << "," << y;
    }
}

// After the name a row gives the table size, target depth, masking, x, w, sx, sw and maskX; index
// limit, row count and clipping may be left off. Width 150 is no multiple of 16, so sixteen-pixel
// steps leave a rest of 6. A limit of 17 lets index 16 turn up now and then, so that blocks of
// both kinds occur in one row.
INSTANTIATE_TEST_SUITE_P(
    Table, IndexLookup,
    ::testing::Values(
        IndexLookupCase{"FullTable_32Bits", 256, 32, false, 3, 150, 0, 150, 0},
        IndexLookupCase{"FullTable_24Bits", 256, 24, false, 3, 150, 0, 150, 0},
        IndexLookupCase{"ShortTable_32Bits", 200, 32, false, 3, 150, 0, 150, 0},
        IndexLookupCase{"ShortTable_24Bits", 200, 24, false, 3, 150, 0, 150, 0},
        IndexLookupCase{"FullTable_Mirrored_32Bits", 256, 32, false, 153, -150, 0, 150, 0},
        IndexLookupCase{"ShortTable_Mirrored_24Bits", 200, 24, false, 150, -150, 0, 150, 0},
        IndexLookupCase{"FullTable_PartlyOutsideTheSource_32Bits", 256, 32, false, 0, 150, -5, 150, 0},
        IndexLookupCase{"FullTable_Masked_32Bits", 256, 32, true, 3, 150, 0, 150, 0},
        IndexLookupCase{"FullTable_Masked_24Bits", 256, 24, true, 3, 150, 0, 150, 0},
        IndexLookupCase{"ShortTable_Masked_32Bits", 200, 32, true, 3, 150, 0, 150, 0},
        // A mask whose first column is not the first of a mask byte.
        IndexLookupCase{"FullTable_Masked_MaskOffset5_32Bits", 256, 32, true, 0, 150, 0, 150, 5},
        IndexLookupCase{"ShortTable_Masked_MaskOffset3_24Bits", 200, 24, true, 7, 150, 0, 150, 3},
        IndexLookupCase{"FullTable_Masked_PartlyOutsideTheSource_32Bits", 256, 32, true, 0, 150, -9, 150, 2},
        // Indices below 16 throughout, and mostly below 16 (some blocks of sixteen not).
        IndexLookupCase{"FullTable_IndicesBelow16_32Bits", 256, 32, false, 3, 150, 0, 150, 0, 16},
        IndexLookupCase{"FullTable_IndicesBelow17_32Bits", 256, 32, false, 3, 150, 0, 150, 0, 17},
        IndexLookupCase{"ShortTable_IndicesBelow16_32Bits", 200, 32, false, 3, 150, 0, 150, 0, 16},
        IndexLookupCase{"ShortTable_IndicesBelow16_24Bits", 200, 24, false, 3, 150, 0, 150, 0, 16},
        IndexLookupCase{"FullTable_IndicesBelow16_Mirrored_32Bits", 256, 32, false, 153, -150, 0, 150, 0, 16},
        IndexLookupCase{"FullTable_IndicesBelow16_Masked_32Bits", 256, 32, true, 0, 150, 0, 150, 5, 16},
        IndexLookupCase{"ShortTable_IndicesBelow17_Masked_32Bits", 200, 32, true, 3, 150, 0, 150, 0, 17},
        IndexLookupCase{"FullTable_IndicesBelow16_OneRow_32Bits", 256, 32, false, 3, 150, 0, 150, 0, 16, 1},
        IndexLookupCase{"FullTable_OneRow_Masked_32Bits", 256, 32, true, 3, 150, 0, 150, 0, 256, 1},
        // Source columns past the source's right edge, and a clipped target.
        IndexLookupCase{"FullTable_PastTheSourcesRightEdge_32Bits", 256, 32, false, 3, 150, 10, 150, 0},
        IndexLookupCase{"FullTable_PastTheSourcesRightEdge_24Bits", 256, 24, false, 0, 150, 30, 150, 0, 16},
        IndexLookupCase{"FullTable_Clipped_32Bits", 256, 32, false, 3, 150, 0, 150, 0, 256, 3, true},
        IndexLookupCase{"FullTable_Clipped_IndicesBelow16_32Bits", 256, 32, false, 3, 150, 0, 150, 0, 16, 3,
                        true},
        IndexLookupCase{"ShortTable_Clipped_24Bits", 200, 24, false, 3, 150, 0, 150, 0, 256, 3, true},
        IndexLookupCase{"FullTable_Clipped_Masked_32Bits", 256, 32, true, 3, 150, 0, 150, 0, 256, 3, true}),
    testnames::ByName());

}  // namespace
