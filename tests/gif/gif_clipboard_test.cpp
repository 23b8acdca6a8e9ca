// TGIFImage and the clipboard: GIF data under "GIF Image" beside a bitmap, pasting through either, and
// the refusals.
#include "gif/gif_clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gif/gif_image.h"
#include "platform/graphics/clipboard.h"
#include "setup/picture_formats.h"
#include "tests/color/test_bitmaps.h"
#include "tests/support/test_names.h"

namespace {

// Each test gets a fresh three-frame animation_ and its own backend change, which TearDown undoes
// by giving back the backend kept in previous_.
class GifClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAllPictureFormats();
    // CF_GIF is a number that registration assigns at run time, so the formats have to be
    // registered before any test names it.
    ASSERT_NE(CF_GIF, 0u);
    previous_ = SetClipboardBackend(nullptr);
    // Three frames of 4 x 3: red, then a green and a blue square of 2 x 2 at (1, 1).
    const auto red = test_bitmaps::Make24(4, 3, [](int, int) { return test_bitmaps::Rgb{255, 0, 0}; });
    const auto green = test_bitmaps::Make24(2, 2, [](int, int) { return test_bitmaps::Rgb{0, 255, 0}; });
    const auto blue = test_bitmaps::Make24(2, 2, [](int, int) { return test_bitmaps::Rgb{0, 0, 255}; });
    animation_.AddFrame(red.get());
    animation_.AddFrame(green.get());
    animation_.AddFrame(blue.get());
    // The squares cover (1, 1) to (2, 2), so pixel (2, 2) is red in the first frame only. The
    // bitmap paste test relies on that pixel.
    animation_.Images().Frame(1)->SetBounds(1, 1, 2, 2);
    animation_.Images().Frame(2)->SetBounds(1, 1, 2, 2);
  }
  void TearDown() override { SetClipboardBackend(std::move(previous_)); }

  // Turns an image into its file bytes so that two images can be compared in full;
  // TGIFImage::Equals tests identity only.
  static std::vector<std::uint8_t> Saved(TGIFImage& image) {
    TMemoryStream stream;
    image.SaveToStream(stream);
    return std::vector<std::uint8_t>(stream.Memory(), stream.Memory() + stream.GetSize());
  }
  // Copies the data out while the block is locked, since the pointer is valid only until the
  // unlock. The block belongs to the clipboard and is not freed here.
  static std::vector<std::uint8_t> ClipboardBytes(std::uint32_t format) {
    TClipboardSession session;
    HGLOBAL block = GetClipboardData(format);
    // A missing format gives an empty vector, so a comparison fails with a readable difference
    // instead of locking a null handle.
    if (!block) return {};
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(block));
    std::vector<std::uint8_t> bytes(p, p + GlobalSize(block));
    GlobalUnlock(block);
    return bytes;
  }

  TGIFImage animation_;

 private:
  std::unique_ptr<ClipboardBackend> previous_;
};

TEST_F(GifClipboardTest, CopyPutsTheGifDataAndABitmap) {
  ASSERT_TRUE(CopyGIFToClipboard(animation_));
  EXPECT_EQ(ClipboardBytes(CF_GIF), Saved(animation_));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
}

// Pasting the GIF data gives every frame; pasting the bitmap one frame that shows the image bitmap.
TEST_F(GifClipboardTest, PastedThroughEitherFormat) {
  ASSERT_TRUE(CopyGIFToClipboard(animation_));
  TGIFImage whole;
  // Both formats are on the clipboard now. Three frames coming back show that the GIF data was
  // preferred, because the bitmap would give one.
  ASSERT_TRUE(PasteGIFFromClipboard(whole));
  EXPECT_EQ(whole.Images().Count(), 3);
  EXPECT_EQ(Saved(whole), Saved(animation_));

  TGIFImage still;
  {
    TClipboardSession session;
    // No data is passed in, so the loader has to fetch the bitmap from the clipboard itself, which
    // needs the session to be open.
    still.LoadFromClipboardFormat(CF_DIB, nullptr, nullptr);
  }
  ASSERT_EQ(still.Images().Count(), 1);
  EXPECT_EQ(still.GetWidth(), 4);
  EXPECT_EQ(still.GetHeight(), 3);
  TGIFSubImage& frame = *still.Images().Frame(0);
  // Pixel gives a color index that must go through the frame's active map. Red here means that the
  // bitmap showed the first frame, not the green or blue square.
  EXPECT_EQ(frame.ActiveColorMap().Color(frame.Pixel(2, 2)), RGB(255, 0, 0));
}

// A bitmap of more than 256 colors becomes one frame reduced to the 216-color cube.
TEST_F(GifClipboardTest, ABitmapOfManyColorsIsReducedToTheCube) {
  // Red and green each take the 32 values 0, 8, ... 248, which makes 1024 different colors.
  const auto many = test_bitmaps::Make24(32, 32, [](int x, int y) {
    return test_bitmaps::Rgb{x * 8, y * 8, 100};
  });
  {
    TClipboardSession session;
    // With the clipboard emptied, only the bitmap is on offer and the paste cannot take GIF data
    // instead.
    EmptyClipboard();
    std::uint32_t format = 0;
    std::unique_ptr<GlobalMemoryBlock> data;
    std::unique_ptr<GdiPalette> palette;
    many->SaveToClipboardFormat(format, data, palette);
    SetClipboardData(format, std::move(data));
  }
  TGIFImage image;
  ASSERT_TRUE(PasteGIFFromClipboard(image));
  ASSERT_EQ(image.Images().Count(), 1);
  TGIFSubImage& frame = *image.Images().Frame(0);
  for (int y = 0; y < 32; y += 5)
    for (int x = 0; x < 32; x += 5) {
      const TColor c = frame.ActiveColorMap().Color(frame.Pixel(x, y));
      // The cube has six levels per channel, 0, 51, ... 255, and 6 * 6 * 6 = 216. The source's
      // blue of 100 is not one of them, so an unreduced pixel would fail.
      EXPECT_TRUE(GetRValue(c) % 51 == 0 && GetGValue(c) % 51 == 0 && GetBValue(c) % 51 == 0)
          << x << ", " << y;
    }
}

TEST_F(GifClipboardTest, AnEmptyImagePlacesNothing) {
  TGIFImage empty;
  // A marker value: the call must leave the format untouched as well as the data.
  std::uint32_t format = 77;
  std::unique_ptr<GlobalMemoryBlock> data;
  std::unique_ptr<GdiPalette> palette;
  {
    TClipboardSession session;
    empty.SaveToClipboardFormat(format, data, palette);
  }
  EXPECT_EQ(format, 77u);
  EXPECT_EQ(data, nullptr);
  // Copying an empty image still reports success, yet no format is on the clipboard afterwards.
  ASSERT_TRUE(CopyGIFToClipboard(empty));
  EXPECT_TRUE(GetClipboardFormats().empty());
}

// Formats other than GIF data and bitmaps, and missing data, are refused; the image stays as it was.
struct RefusedRow {
  std::string name;
  std::uint32_t format;
};

class GifClipboardRefusal : public GifClipboardTest, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(GifClipboardRefusal, UnsupportedDataLeavesTheImage) {
  {
    TClipboardSession session;
    // The BitmapMissing row names a supported format, so it is refused only because the clipboard
    // holds nothing.
    EmptyClipboard();
  }
  const auto before = Saved(animation_);
  TClipboardSession session;
  try {
    animation_.LoadFromClipboardFormat(GetParam().format, nullptr, nullptr);
    FAIL() << "no error";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "未対応のクリップボード データです");
  }
  // Equal bytes show that the refusal came before any frame was cleared or replaced.
  EXPECT_EQ(Saved(animation_), before);
}

INSTANTIATE_TEST_SUITE_P(Formats, GifClipboardRefusal,
                         ::testing::Values(RefusedRow{"EnhancedMetafile", CF_ENHMETAFILE},
                                           RefusedRow{"MetafilePicture", CF_METAFILEPICT},
                                           RefusedRow{"Text", CF_TEXT}, RefusedRow{"NoFormat", 0},
                                           RefusedRow{"BitmapMissing", CF_DIB}),
                         testnames::ByName());

// GIF data that are no GIF file: loading's own error.
TEST_F(GifClipboardTest, DamagedGifDataGiveTheLoadingError) {
  auto block = GlobalAlloc(GMEM_MOVEABLE, 6);
  // The version letters alone would not be refused, as the AnyVersion row of the image tests
  // shows. What is missing is everything after the signature, starting with the screen descriptor.
  std::memcpy(GlobalLock(block.get()), "GIF89b", 6);
  GlobalUnlock(block.get());
  TGIFImage image;
  // The block is handed over directly, so no clipboard session is needed, and the unique pointer
  // still owns it after the throw.
  EXPECT_THROW(image.LoadFromClipboardFormat(CF_GIF, block.get(), nullptr), GIFException);
}

}  // namespace
