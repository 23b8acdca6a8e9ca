// TIcon and the ICO reader: every entry kind with its mask, the choice of entry, drawing with
// transparency and alpha, GetIconInfo, and damaged files. Fixtures are ICO files built here from
// pictures whose every pixel is known; the corpus adds real icons and Mozilla's reference renderings.
#include "platform/formats/icon.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/corpus.h"
#include "tests/support/target_bitmap.h"
#include "tests/support/test_names.h"

namespace {

using namespace testbytes;

// ---- Pictures and their encodings ----

// What an icon entry should show: colors (0xAARRGGBB) and the mask (1 = transparent).
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;
  std::vector<std::uint8_t> mask;
  // EncodeDib looks up each pixel here, so for indexed entries it must contain every color in
  // argb.
  std::vector<std::uint32_t> palette;  // for indexed entries: the colors the pixels use
  std::uint32_t At(int x, int y) const { return argb[static_cast<std::size_t>(y * width + x)]; }
  bool Masked(int x, int y) const { return mask[static_cast<std::size_t>(y * width + x)] != 0; }
};

// A picture with `colors` palette colors (0: free colors); with alpha, a pattern of clear, half and
// opaque pixels whose mask is "alpha is 0".
Picture MakePicture(int width, int height, int colors, bool alpha) {
  Picture p;
  p.width = width, p.height = height;
  // The multipliers are odd, so each channel takes different values for all i below 256. Up to 256
  // entries are therefore distinct and a color leads back to one index. Entry 0 is 0xFF0B05C8,
  // entry 1 is 0xFF3060FD.
  for (int i = 0; i < colors; ++i)
    p.palette.push_back(0xFF000000u | static_cast<std::uint32_t>(((i * 37 + 11) % 256) << 16) |
                        static_cast<std::uint32_t>(((i * 91 + 5) % 256) << 8) |
                        static_cast<std::uint32_t>((i * 53 + 200) % 256));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint32_t c;
      // With 16 colors, the pixel (2, 1) takes entry (6 + 5) % 16 = 11. Neighbors differ, so a
      // shifted or swapped pixel is noticed.
      if (colors > 0)
        c = p.palette[static_cast<std::size_t>((x * 3 + y * 5) % colors)];
      else
        c = 0xFF000000u | static_cast<std::uint32_t>(((x * 50 + 7) % 256) << 16) |
            static_cast<std::uint32_t>(((y * 70 + 3) % 256) << 8) |
            static_cast<std::uint32_t>((x * y * 13) % 256);
      // In a picture 5 wide this masks (0, 0) and (3, 0) in the top row and (1, 1) and (4, 1) in
      // the next, so the pattern moves from row to row and an upside-down mask does not match.
      bool masked = (x + 2 * y) % 3 == 0;
      if (alpha) {
        const std::uint32_t a =
            std::array<std::uint32_t, 3>{0, 96, 255}[static_cast<std::size_t>((x + y) % 3)];
        // Only the top byte is replaced. Pixels with alpha 0 keep their color, and the GetIconInfo
        // test expects it back unchanged.
        c = (c & 0xFFFFFFu) | (a << 24);
        masked = a == 0;
      }
      p.argb.push_back(c);
      p.mask.push_back(masked ? 1 : 0);
    }
  return p;
}

// A device-independent bitmap entry: 40-byte header (height doubled), color table, XOR rows and AND
// mask rows, both bottom-up. For 32 bits without alpha the alpha bytes are written as 0.
Bytes EncodeDib(const Picture& p, int bpp, bool writeAlpha = true) {
  // The header height counts color rows and mask rows together, so a picture 3 high is announced
  // as 6. Indexed entries state their palette size, which lets an 8-bit entry carry only 7 colors.
  Bytes b = InfoHeader({.width = p.width,
                        .height = p.height * 2,
                        .bpp = static_cast<std::uint16_t>(bpp),
                        .colorsUsed = bpp <= 8 ? static_cast<std::uint32_t>(p.palette.size()) : 0});
  // The fourth byte of a color table entry is reserved and written as 0, so the alpha of the
  // palette colors is cut off.
  for (std::uint32_t c : p.palette) Put32(b, c & 0xFFFFFFu);
  // Rows are padded to a multiple of 4 bytes: five 24-bit pixels take 15 bytes and the row 16.
  const std::size_t stride = RowStride(p.width, bpp);
  for (int y = p.height - 1; y >= 0; --y) {
    Bytes row(stride, 0);
    for (int x = 0; x < p.width; ++x) {
      const std::uint32_t c = p.At(x, y);
      const std::size_t ux = static_cast<std::size_t>(x);
      if (bpp <= 8) {
        // A linear search that ends only on a match; it relies on MakePicture having taken the
        // pixel from this palette.
        std::uint32_t index = 0;
        while (p.palette[index] != c) ++index;
        const std::size_t bit = ux * static_cast<std::size_t>(bpp);
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 is shifted by 4 and x = 1
        // by 0, sharing one byte; at 1 bit, x = 3 is shifted by 4.
        row[bit / 8] |= static_cast<std::uint8_t>(index << (8 - bpp - static_cast<int>(bit % 8)));
      } else {
        const std::size_t at = ux * static_cast<std::size_t>(bpp / 8);
        // The bytes are stored as blue, green, red, which is the color word from its low end.
        row[at] = static_cast<std::uint8_t>(c), row[at + 1] = static_cast<std::uint8_t>(c >> 8);
        row[at + 2] = static_cast<std::uint8_t>(c >> 16);
        if (bpp == 32) row[at + 3] = writeAlpha ? static_cast<std::uint8_t>(c >> 24) : 0;
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  // The mask has its own row length at 1 bit per pixel, whatever the color depth: 5 pixels need
  // one byte and are padded to 4.
  const std::size_t maskStride = RowStride(p.width, 1);
  for (int y = p.height - 1; y >= 0; --y) {
    Bytes row(maskStride, 0);
    for (int x = 0; x < p.width; ++x)
      if (p.Masked(x, y)) row[static_cast<std::size_t>(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// A PNG entry (RGBA) written by libpng.
Bytes EncodePng(const Picture& p) {
  png_image image;
  // libpng requires the structure to be cleared, with the version set, before its first use.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(p.width);
  image.height = static_cast<png_uint_32>(p.height);
  image.format = PNG_FORMAT_BGRA;
  Bytes pixels;
  // Low byte first gives B, G, R, A, matching PNG_FORMAT_BGRA on any machine. The mask is not
  // written, as PNG has no place for it; the reader has to derive it from alpha.
  for (std::uint32_t c : p.argb) {
    pixels.push_back(static_cast<std::uint8_t>(c));
    pixels.push_back(static_cast<std::uint8_t>(c >> 8));
    pixels.push_back(static_cast<std::uint8_t>(c >> 16));
    pixels.push_back(static_cast<std::uint8_t>(c >> 24));
  }
  png_alloc_size_t size = 0;
  // Without a buffer, the call only reports the size needed; the second call writes the data. If
  // either fails, the result is empty.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

// Width, height and depth go into the directory only. They may differ from what data contains,
// which one of the choice tests uses.
struct Entry {
  Bytes data;
  int width, height, bpp;
};

// Writes the 6-byte header (0, type 1, number of entries), then a 16-byte directory record per
// entry, then the image data in the same order.
Bytes BuildIco(const std::vector<Entry>& entries) {
  Bytes b;
  Put16(b, 0);
  Put16(b, 1);
  Put16(b, static_cast<std::uint32_t>(entries.size()));
  // The first image follows the whole directory: with two entries at 6 + 32 = 38. Each record then
  // moves the offset on by the size of its data.
  std::size_t offset = 6 + 16 * entries.size();
  for (const Entry& e : entries) {
    // The field is a single byte, in which the format uses 0 for 256.
    b.push_back(static_cast<std::uint8_t>(e.width >= 256 ? 0 : e.width));
    b.push_back(static_cast<std::uint8_t>(e.height >= 256 ? 0 : e.height));
    b.push_back(0);
    b.push_back(0);
    Put16(b, 1);
    Put16(b, static_cast<std::uint32_t>(e.bpp));
    Put32(b, static_cast<std::uint32_t>(e.data.size()));
    Put32(b, static_cast<std::uint32_t>(offset));
    offset += e.data.size();
  }
  for (const Entry& e : entries) b.insert(b.end(), e.data.begin(), e.data.end());
  return b;
}

void Load(TIcon& icon, const Bytes& bytes) {
  TBytesStream stream(bytes);
  icon.LoadFromStream(stream);
}

// Reads 4 bytes per pixel, so the bitmap must be a 32-bit one. The alpha byte is converted before
// the shift because shifting it by 24 as an int could reach the sign bit.
std::uint32_t Argb(const GdiBitmap& color, int x, int y) {
  const std::uint8_t* p = color.Row(y) + static_cast<std::size_t>(x) * 4;
  return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

// Drops alpha and hands over red first, the reverse of the byte order in the bitmap rows.
TColor ColorOf(std::uint32_t argb) {
  return RGB(static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
             static_cast<std::uint8_t>(argb));
}

// ---- Every entry kind ----

struct KindCase {
  const char* name;
  int bpp;         // of the entry; 0 for PNG
  int colors;      // palette colors for indexed entries
  bool alpha;      // the entry carries alpha
  bool zeroAlpha;  // a 32-bit entry whose alpha bytes are all 0 (the mask gives the shape)
};

// Loads the same 5 x 3 picture through each entry kind, so both tests below can compare the icon
// with picture_ pixel by pixel.
class IconKinds : public ::testing::TestWithParam<KindCase> {
 protected:
  Picture picture_;
  TIcon icon_;

  void SetUp() override {
    const KindCase& k = GetParam();
    picture_ = MakePicture(5, 3, k.colors, k.alpha);  // odd width: row padding and mask padding matter
    // zeroAlpha is turned round into EncodeDib's writeAlpha. The picture then still has alpha 255
    // in argb while the entry holds 0.
    const Bytes data = k.bpp == 0 ? EncodePng(picture_) : EncodeDib(picture_, k.bpp, !k.zeroAlpha);
    Load(icon_, BuildIco({{data, 5, 3, k.bpp == 0 ? 32 : k.bpp}}));
  }
};

TEST_P(IconKinds, KeepsColorAndMaskForGetIconInfo) {
  const KindCase& k = GetParam();
  ASSERT_EQ(icon_.GetWidth(), 5);
  ASSERT_EQ(icon_.GetHeight(), 3);
  EXPECT_TRUE(icon_.GetTransparent());
  // A 32-bit entry with nothing but zero alpha bytes must count as having no alpha, or the icon
  // would be invisible.
  EXPECT_EQ(icon_.Handle()->HasAlpha(), k.alpha);
  TIconInfo info;
  ASSERT_TRUE(GetIconInfo(icon_.Handle(), &info));
  EXPECT_TRUE(info.fIcon);
  // The hotspot of an icon is its center, rounded down: 5 / 2 = 2 and 3 / 2 = 1.
  EXPECT_EQ(info.xHotspot, 2u);
  EXPECT_EQ(info.yHotspot, 1u);
  ASSERT_NE(info.hbmMask, nullptr);
  ASSERT_NE(info.hbmColor, nullptr);
  EXPECT_TRUE(info.hbmMask->IsMonochrome());
  // The color bitmap is 32-bit for every kind, which allows Argb to be used even for 1-bit
  // entries.
  EXPECT_EQ(info.hbmColor->BitsPerPixel(), 32);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(info.hbmMask->GetRaw(x, y), picture_.Masked(x, y) ? 1u : 0u) << x << "," << y;
      // Without alpha, the top byte is left out on both sides: the picture has 255 there, and the
      // icon's value is not prescribed.
      const std::uint32_t expected = k.alpha ? picture_.At(x, y) : (picture_.At(x, y) & 0xFFFFFFu);
      EXPECT_EQ(Argb(*info.hbmColor, x, y) & (k.alpha ? 0xFFFFFFFFu : 0xFFFFFFu), expected) << x << "," << y;
    }
  // The query hands out copies: changing them leaves the icon alone.
  info.hbmMask->SetRaw(0, 0, info.hbmMask->GetRaw(0, 0) ^ 1u);
  // A second query reads the icon itself again; a shared mask would show the bit flipped above.
  TIconInfo again;
  ASSERT_TRUE(GetIconInfo(icon_.Handle(), &again));
  EXPECT_EQ(again.hbmMask->GetRaw(0, 0), picture_.Masked(0, 0) ? 1u : 0u);
}

TEST_P(IconKinds, DrawsTransparentWhereTheMaskSaysAndBlendsByAlpha) {
  const KindCase& k = GetParam();
  const TColor background = RGB(0, 0, 250);
  // One pixel wider than the icon on each side, so drawing outside its rectangle would change the
  // border.
  auto target = FilledTarget(7, 5, background);
  target->Canvas().Draw(1, 1, icon_);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      // The icon at (1, 1) covers x from 1 to 5 and y from 1 to 3; the subtractions below lead
      // back to the picture's coordinates.
      const bool inside = x >= 1 && x < 6 && y >= 1 && y < 4;
      TColor expected = background;
      if (inside) {
        const std::uint32_t c = picture_.At(x - 1, y - 1);
        if (k.alpha) {
          const unsigned a = c >> 24;
          // Adding 127 rounds to the nearest value. Picture pixel (1, 0) is (57, 3, 0) with alpha
          // 96: blue over 250 gives (0 * 96 + 250 * 159 + 127) / 255 = 156, red over 0 gives 21.
          const auto blend = [a](unsigned s, unsigned d) {
            return static_cast<std::uint8_t>((s * a + d * (255 - a) + 127) / 255);
          };
          // The second arguments are the background's channels, 0, 0 and 250, and have to follow
          // if that color changes.
          expected = RGB(blend((c >> 16) & 0xFF, 0), blend((c >> 8) & 0xFF, 0), blend(c & 0xFF, 250));
        } else if (!picture_.Masked(x - 1, y - 1)) {
          expected = ColorOf(c);
        }
      }
      EXPECT_EQ(target->Canvas().GetPixel(x, y), expected) << k.name << " at " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, IconKinds,
    ::testing::Values(KindCase{"Bits1", 1, 2, false, false}, KindCase{"Bits4", 4, 16, false, false},
                      KindCase{"Bits8", 8, 256, false, false}, KindCase{"Bits8FewColors", 8, 7, false, false},
                      KindCase{"Bits24", 24, 0, false, false},
                      KindCase{"Bits32WithoutAlpha", 32, 0, false, true},
                      KindCase{"Bits32Alpha", 32, 0, true, false}, KindCase{"Png", 0, 0, true, false}),
    testnames::ByName());

// ---- Choice of entry ----

TEST(IconChoice, LargestThenDeepestThenFirst) {
  // The small picture is used as 8-bit and as PNG, so neither depth nor PNG may beat size. Among
  // the 32 x 32 entries the 4-bit one comes first and must lose to the deeper ones.
  const Picture small = MakePicture(16, 16, 256, false);
  const Picture big4 = MakePicture(32, 32, 16, false);
  const Picture big32 = MakePicture(32, 32, 0, true);
  const Picture big32b = MakePicture(32, 32, 0, false);
  const Bytes bytes = BuildIco({{EncodeDib(small, 8), 16, 16, 8},
                                {EncodeDib(big4, 4), 32, 32, 4},
                                {EncodePng(small), 16, 16, 32},
                                {EncodeDib(big32, 32), 32, 32, 32},
                                {EncodeDib(big32b, 32, false), 32, 32, 32}});
  TIcon icon;
  Load(icon, bytes);
  EXPECT_EQ(icon.GetWidth(), 32);
  EXPECT_EQ(icon.Handle()->SourceBitsPerPixel, 32);
  EXPECT_TRUE(icon.Handle()->HasAlpha()) << "of two equal 32-bit entries the first one is shown";
  // The two 32-bit pictures have the same colors and differ in alpha, which is 96 at this pixel in
  // the first one, so the full value tells them apart.
  EXPECT_EQ(Argb(icon.Handle()->Color(), 1, 0), big32.At(1, 0));
}

TEST(IconChoice, TheImagesOwnSizeCountsNotTheDirectorys) {
  // The directory calls the larger entry 16 x 16; its bitmap is 48 x 48.
  const Bytes bytes = BuildIco({{EncodeDib(MakePicture(32, 32, 16, false), 4), 32, 32, 4},
                                {EncodeDib(MakePicture(48, 48, 16, false), 4), 16, 16, 4}});
  TIcon icon;
  Load(icon, bytes);
  // Trusting the directory would have picked the 32 x 32 entry, as the other one is listed as 16 x
  // 16.
  EXPECT_EQ(icon.GetWidth(), 48);
  EXPECT_EQ(icon.GetHeight(), 48);
}

TEST(IconChoice, ADamagedPreferredEntryGivesWayToAReadableOne) {
  Bytes cut = EncodeDib(MakePicture(48, 48, 0, false), 24);
  // The header at the start stays whole and still announces 48 x 48 at 24 bits. The entry
  // therefore looks like the best one, and only reading its pixels shows that they run out.
  cut.resize(cut.size() / 2);
  const Picture good = MakePicture(16, 16, 16, false);
  TIcon icon;
  Load(icon, BuildIco({{cut, 48, 48, 24}, {EncodeDib(good, 4), 16, 16, 4}}));
  EXPECT_EQ(icon.GetWidth(), 16);
  // The entry has no alpha, so only the color part is compared.
  EXPECT_EQ(Argb(icon.Handle()->Color(), 3, 2) & 0xFFFFFFu, good.At(3, 2) & 0xFFFFFFu);
}

TEST(IconLoad, A32BitAlphaEntryWithAShortMaskTakesTheMaskFromAlpha) {
  const Picture p = MakePicture(40, 4, 0, true);
  Bytes data = EncodeDib(p, 32);
  data.resize(data.size() - 8);  // half of the mask rows (8 bytes each) missing
  TIcon icon;
  Load(icon, BuildIco({{data, 40, 4, 32}}));
  TIconInfo info;
  ASSERT_TRUE(GetIconInfo(icon.Handle(), &info));
  // MakePicture masks a pixel exactly when its alpha is 0, so its mask is also the one to be
  // derived from alpha.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 40; ++x) EXPECT_EQ(info.hbmMask->GetRaw(x, y), p.Masked(x, y) ? 1u : 0u);
}

TEST(IconLoad, SavesTheFileAsLoadedAndAssignCopies) {
  const Bytes bytes = BuildIco({{EncodeDib(MakePicture(8, 8, 16, false), 4), 8, 8, 4},
                                {EncodePng(MakePicture(4, 4, 0, true)), 4, 4, 32}});
  TIcon icon;
  Load(icon, bytes);
  TMemoryStream out;
  icon.SaveToStream(out);
  // Compares the entire file, including the PNG entry that is not the one shown. Saving must give
  // back the loaded bytes and not encode the visible picture again.
  EXPECT_EQ(Bytes(out.Bytes().begin(), out.Bytes().end()), bytes);
  TIcon copy;
  copy.Assign(&icon);
  EXPECT_EQ(copy.GetWidth(), 8);
  // The copy has a handle of its own, so it does not depend on the source icon staying alive.
  EXPECT_NE(copy.Handle(), icon.Handle());
  // An icon's size comes from its file, so unlike a bitmap it refuses to be resized.
  EXPECT_THROW(icon.SetWidth(16), EInvalidGraphicOperation);
}

TEST(IconDraw, StretchesAndRespectsTheClipRectangle) {
  const Picture p = MakePicture(2, 2, 0, false);
  TIcon icon;
  Load(icon, BuildIco({{EncodeDib(p, 24), 2, 2, 24}}));
  auto target = FilledTarget(8, 8, clBlack);
  // Leaves out rows 6 and 7, while the drawing below covers all 8.
  target->Canvas().SetClipRect(Rect(0, 0, 8, 6));
  target->Canvas().StretchDraw(Rect(0, 0, 8, 8), icon);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Each picture pixel covers 4 x 4, hence the division. Masked pixels, here (0, 0) and (1,
      // 1), and the clipped rows both keep the black background. The || is evaluated before the
      // ?:, so either condition gives black.
      const TColor expected = y >= 6 || p.Masked(x / 4, y / 4) ? clBlack : ColorOf(p.At(x / 4, y / 4));
      EXPECT_EQ(target->Canvas().GetPixel(x, y), expected) << x << "," << y;
    }
}

// ---- Damaged files ----

struct DamageCase {
  const char* name;
  // A function and not the bytes themselves, so the file is built when its test runs and not while
  // the cases are being registered.
  std::function<Bytes()> make;
  // What the message says after the platform's text, in parentheses.
  std::string reason;
};

// 4 x 4 at 8 bits with a full palette: 40 bytes of header, 1024 of color table, 16 of pixels and
// 16 of mask after the 22 bytes of header and directory. The cuts below count on this layout.
Bytes GoodIco() { return BuildIco({{EncodeDib(MakePicture(4, 4, 256, false), 8), 4, 4, 8}}); }
// Damages a newly built file each time, so every case has just its own fault.
Bytes Patched(std::function<void(Bytes&)> patch) {
  Bytes b = GoodIco();
  patch(b);
  return b;
}
Bytes Fixture(const std::string& name) {
  TMemoryStream stream;
  stream.LoadFromFile(std::string(PELVADO_TEST_DATA) + "/" + name);
  return Bytes(stream.Bytes().begin(), stream.Bytes().end());
}
// The patches below count from here: width at 4, doubled height at 8, bits per pixel at 14,
// compression at 16, number of colors at 32. Smaller offsets lie in the file header and directory;
// 18 is the field with the image position.
constexpr std::size_t kDib = 6 + 16;  // the first entry's bitmap in GoodIco()

class IconDamaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(IconDamaged, RaisesInvalidGraphicAndKeepsThePreviousIcon) {
  TIcon icon;
  // A readable 3 x 3 icon first, with a size that none of the damaged files has, so its width
  // shows whether it survived.
  Load(icon, BuildIco({{EncodeDib(MakePicture(3, 3, 2, false), 1), 3, 3, 1}}));
  try {
    Load(icon, GetParam().make());
    // Does not leave the test, unlike FAIL, so the width is still checked after a wrong success.
    ADD_FAILURE() << "loaded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "アイコン イメージは有効ではありません (" + GetParam().reason + ")");
  }
  EXPECT_EQ(icon.GetWidth(), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Files, IconDamaged,
    ::testing::Values(
        DamageCase{"Empty", [] { return Bytes{}; }, "ファイルが空です"},
        DamageCase{"ReservedNotZero", [] { return Patched([](Bytes& b) { b[0] = 1; }); },
                   "アイコンのファイルではありません"},
        DamageCase{"TypeThree", [] { return Patched([](Bytes& b) { b[2] = 3; }); },
                   "アイコンのファイルではありません"},
        DamageCase{"NoEntries", [] { return Patched([](Bytes& b) { b[4] = 0; }); }, "画像が一つもありません"},
        DamageCase{"DirectoryCut", [] { return Patched([](Bytes& b) { b.resize(14); }); },
                   "ディレクトリがファイルの終わりを越えています"},
        DamageCase{"OffsetBeyondTheFile", [] { return Patched([](Bytes& b) { Set32(b, 18, 100000); }); },
                   "画像の位置がファイルの外を指しています"},
        DamageCase{"OffsetInsideTheDirectory", [] { return Patched([](Bytes& b) { Set32(b, 18, 2); }); },
                   "画像の位置がファイルの外を指しています"},
        DamageCase{"BogusHeaderSize", [] { return Patched([](Bytes& b) { Set32(b, kDib, 7); }); },
                   "画像の見出しが壊れています"},
        DamageCase{"FortyEightBitsPerPixel", [] { return Patched([](Bytes& b) { b[kDib + 14] = 48; }); },
                   "ビットマップの画像が壊れているか、読めない形式です"},
        DamageCase{"RunLengthCompression", [] { return Patched([](Bytes& b) { Set32(b, kDib + 16, 1); }); },
                   "ビットマップの画像が壊れているか、読めない形式です"},
        DamageCase{"ZeroWidth", [] { return Patched([](Bytes& b) { Set32(b, kDib + 4, 0); }); },
                   "画像の見出しが壊れています"},
        DamageCase{"NegativeHeight",
                   [] { return Patched([](Bytes& b) { Set32(b, kDib + 8, 0xFFFFFFF8u); }); },
                   "画像の見出しが壊れています"},
        DamageCase{
            "HugeBitmapInATinyEntry",
            [] { return Patched([](Bytes& b) { Set32(b, kDib + 4, 65535), Set32(b, kDib + 8, 131070); }); },
            "画像が大きすぎます (65535 x 65535)"},
        DamageCase{"ColorTableTooLong", [] { return Patched([](Bytes& b) { Set32(b, kDib + 32, 100000); }); },
                   "ビットマップの画像が壊れているか、読めない形式です"},
        DamageCase{"ColorBitsCut", [] { return Patched([](Bytes& b) { b.resize(kDib + 40 + 1024 + 8); }); },
                   "ビットマップの画像が壊れているか、読めない形式です"},
        DamageCase{"MaskCutWithoutAlpha", [] { return Patched([](Bytes& b) { b.resize(b.size() - 4); }); },
                   "ビットマップの画像が壊れているか、読めない形式です"},
        DamageCase{"PngCut",
                   [] {
                     Bytes png = EncodePng(MakePicture(16, 16, 0, true));
                     png.resize(png.size() / 2);
                     // The directory is built from the shortened data and states its real length,
                     // so the damage can be found only inside the PNG.
                     return BuildIco({{png, 16, 16, 32}});
                   },
                   "PNG の画像が壊れています"},
        // A fuzzer finding: a tEXt chunk claiming 184 MB in a 253-byte file made libpng allocate it.
        DamageCase{"PngChunkBeyondTheEnd", [] { return Fixture("ico_png_text_chunk_beyond_end.ico"); },
                   "PNG の画像が壊れています"},
        DamageCase{"PngClaimsAHugeSize",
                   [] {
                     Bytes png = EncodePng(MakePicture(16, 16, 0, true));
                     // Width and height follow the 8-byte signature and the length and type of the
                     // first chunk, 4 bytes each, so they start at 16 and 20. They are big-endian:
                     // 00 00 40 00 is 0x4000 = 16384.
                     png[16] = 0x00, png[17] = 0x00, png[18] = 0x40, png[19] = 0x00;  // width 16384
                     png[20] = 0x00, png[21] = 0x00, png[22] = 0x40, png[23] = 0x00;  // height 16384
                     return BuildIco({{png, 16, 16, 32}});
                   },
                   "PNG の画像が壊れています"}),
    testnames::ByName());

// ---- Corpus ----

// Every icon of the corpus loads and draws, or fails with an invalid-graphic error.
TEST(IconCorpus, EveryFileDrawsOrFailsCleanly) {
  CORPUS_DIR_OR_SKIP(dir, "ico");
  int drawn = 0;
  for (const auto& path : CorpusFiles(dir, ".ico")) {
    SCOPED_TRACE(path.string());
    TIcon icon;
    try {
      icon.LoadFromFile(path.string());
    } catch (const EInvalidGraphic&) {
      // A refused file is fine here and just not counted. Any other exception leaves the loop and
      // fails the test.
      continue;
    }
    // Sized from the loaded icon, so the whole picture is drawn and nothing is cut off at the
    // edges.
    auto target = FilledTarget(icon.GetWidth(), icon.GetHeight(), clBlack);
    target->Canvas().Draw(0, 0, icon);
    ++drawn;
  }
  // Without a lower limit, a reader that refuses every file would pass.
  EXPECT_GT(drawn, 60);
}

// Reads an RGBA PNG; empty on failure.
std::vector<std::uint32_t> ReadPngArgb(const std::string& path, int& width, int& height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // Set after the header has been read, because that call fills in the file's own format; the new
  // value asks libpng to convert.
  image.format = PNG_FORMAT_BGRA;
  // One 32-bit word per pixel and rows without padding, which is what the row stride of 0 in the
  // next call stands for.
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(image.width) * image.height);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  // Set only on success, so a caller must look at the returned list before using the size.
  width = static_cast<int>(image.width), height = static_cast<int>(image.height);
  return pixels;  // little-endian B,G,R,A words read as 0xAARRGGBB
}

// Mozilla's reference renderings: where the reference is clear our icon is transparent, elsewhere the
// colors agree (alpha within rounding).
TEST(IconCorpus, MatchesMozillasReferenceRenderings) {
  CORPUS_DIR_OR_SKIP(dir, "ico/mozilla");
  int compared = 0;
  for (const auto& path : CorpusFiles(dir, ".ico")) {
    const auto ref = dir / "_ref" / (path.stem().string() + ".png");
    // Icons without a reference are left out and not counted as compared.
    if (!std::filesystem::exists(ref)) continue;
    SCOPED_TRACE(path.filename().string());
    int w = 0, h = 0;
    const auto expected = ReadPngArgb(ref.string(), w, h);
    ASSERT_FALSE(expected.empty());
    TIcon icon;
    try {
      icon.LoadFromFile(path.string());
    } catch (const EInvalidGraphic&) {
      // Unlike in the test above, a refusal is an error here, since a rendering shows that the
      // file can be read.
      ADD_FAILURE() << "refused a file that has a reference rendering";
      continue;
    }
    // A reference of a multi-size icon may show another size than the largest, which we show.
    TMemoryStream file;
    file.LoadFromFile(path.string());
    // Byte 4 is the low byte of the entry count, and the size check keeps the read inside the
    // file. Only an icon with several entries may differ in size; one with a single entry goes on
    // to the checks below and fails there.
    if ((icon.GetWidth() != w || icon.GetHeight() != h) && file.GetSize() > 4 && file.Memory()[4] > 1)
      continue;
    ASSERT_EQ(icon.GetWidth(), w);
    ASSERT_EQ(icon.GetHeight(), h);
    const GdiIcon& gi = *icon.Handle();
    int mismatches = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint32_t e = expected[static_cast<std::size_t>(y * w + x)];
        const std::uint32_t a = Argb(gi.Color(), x, y);
        // With alpha, a pixel is clear when its alpha is 0; otherwise the mask bit decides, as the
        // color bitmap says nothing about transparency then.
        const bool clear = gi.HasAlpha() ? (a >> 24) == 0 : gi.Mask().GetRaw(x, y) != 0;
        const unsigned ea = e >> 24;
        bool ok;
        // Three cases. Where the reference is clear, only transparency counts and the color
        // underneath is ignored. With alpha, the values may differ by 1, and colors are compared
        // only at full opacity. Without alpha, the reference must be fully opaque and the color
        // exact.
        if (ea == 0)
          ok = clear;
        else if (gi.HasAlpha())
          ok = std::abs(static_cast<int>(a >> 24) - static_cast<int>(ea)) <= 1 &&
               (ea < 255 || (a & 0xFFFFFFu) == (e & 0xFFFFFFu));
        else
          ok = !clear && ea == 255 && (a & 0xFFFFFFu) == (e & 0xFFFFFFu);
        // The counter moves only on a mismatch, and only the first three per icon are reported, so
        // one bad file does not flood the output. The first report already fails the test.
        if (!ok && mismatches++ < 3)
          ADD_FAILURE() << "pixel " << x << "," << y << ": ours " << std::hex << a << " reference " << e;
      }
    ++compared;
  }
  // Guards against a run in which nearly all files were skipped for want of a reference or for
  // another size.
  EXPECT_GT(compared, 50);
}

}  // namespace
