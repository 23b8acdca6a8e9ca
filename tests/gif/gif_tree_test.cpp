/*
 * Exercises the tree under a GIF image: its frames with their pixels and bounds, the list that
 * owns them, the header, the color maps and the extensions. Frames are created with the image as
 * their owner but join its list only when added, and the list then owns them until they are
 * removed, deleted or destroyed. Changing a frame's bounds gives it new pixels when the size
 * changes and may enlarge the image's screen, with warnings that the fixture collects. The list
 * tests identify frames by their widths.
 */
#include "gif/gif_tree.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gif/extensions.h"
#include "gif/gif_image.h"
#include "gif_fixture.h"
#include "tests/support/test_names.h"

using namespace giftest;

namespace {

class GIFTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { CollectWarnings(image, warnings); }
  // Adds a frame of the given bounds to the image's list and returns it.
  TGIFSubImage* AddFrame(std::uint16_t left, std::uint16_t top, std::uint16_t width, std::uint16_t height) {
    // The raw pointer is taken before the move, since the list owns the frame afterwards. It stays
    // usable until the frame is freed, through the list or by itself.
    auto frame = std::make_unique<TGIFSubImage>(&image);
    TGIFSubImage* raw = frame.get();
    image.Images().Add(std::move(frame));
    raw->SetBounds(left, top, width, height);
    return raw;
  }
  TGIFImage image;
  std::vector<Warning> warnings;
};

TEST_F(GIFTreeTest, NewFrameIsEmptyAndNeedsVersion87a) {
  TGIFSubImage frame(&image);
  EXPECT_EQ(frame.Width(), 0);
  EXPECT_EQ(frame.Height(), 0);
  EXPECT_EQ(frame.Data(), nullptr);
  EXPECT_EQ(frame.DataSize(), 0);
  EXPECT_TRUE(frame.Empty());
  EXPECT_EQ(frame.RequiredVersion(), 1);
  EXPECT_EQ(frame.Descriptor().Separator, 0x2C);
  EXPECT_TRUE(frame.NeedMask());
  EXPECT_FALSE(frame.Transparent());
  EXPECT_EQ(frame.GraphicControlExtension(), nullptr);
  EXPECT_EQ(image.Images().Count(), 0) << "a new frame is not put into the list by itself";
}

TEST_F(GIFTreeTest, NewSizeGivesZeroedPixelsAndMovingKeepsThem) {
  TGIFSubImage* frame = AddFrame(0, 0, 10, 10);
  frame->Scanline(3)[4] = 7;
  frame->SetLeft(5);
  EXPECT_EQ(frame->Pixel(4, 3), 7) << "moving keeps the pixels";
  // The new size, 20 x 10 = 200, brings a fresh block, so the 7 written above is gone. The left
  // edge of 5 stays, which puts the right edge at 25.
  frame->SetWidth(20);
  EXPECT_EQ(frame->DataSize(), 200);
  EXPECT_EQ(FramePixels(*frame), Bytes(200, 0));
  EXPECT_EQ(frame->BoundsRect(), Rect(5, 0, 25, 10));
}

TEST_F(GIFTreeTest, BoundsBeyondTheScreenEnlargeItWithWarnings) {
  // The screen gets a size first, because growing from an empty one gives no warnings.
  image.Header().SetWidth(100);
  image.Header().SetHeight(100);
  AddFrame(90, 0, 20, 10);
  // The right edge, 90 + 20 = 110, becomes the new width, while the height already suffices. The
  // second frame reaches 95 + 10 = 105 rows and enlarges only the height.
  EXPECT_EQ(image.GetWidth(), 110);
  EXPECT_EQ(image.GetHeight(), 100);
  EXPECT_EQ(warnings, (std::vector<Warning>{{"TGIFSubImage", "Image width too small for contained frames"},
                                            {"TGIFSubImage", "Image exceeds Logical Screen size"}}));
  warnings.clear();
  AddFrame(0, 95, 10, 10);
  EXPECT_EQ(image.GetHeight(), 105);
  EXPECT_EQ(warnings, (std::vector<Warning>{{"TGIFSubImage", "Image height too small for contained frames"},
                                            {"TGIFSubImage", "Image exceeds Logical Screen size"}}));
}

TEST_F(GIFTreeTest, AnEmptyScreenGrowsToTheFrameWithoutWarnings) {
  AddFrame(3, 4, 20, 10);
  // The screen must reach the far edges, not just the frame's size: 3 + 20 = 23 and 4 + 10 = 14.
  EXPECT_EQ(image.GetWidth(), 23);
  EXPECT_EQ(image.GetHeight(), 14);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(GIFTreeTest, PixelAccessOutsideTheFrameRaises) {
  TGIFSubImage* frame = AddFrame(0, 0, 4, 3);
  frame->Scanline(2)[3] = 9;
  EXPECT_EQ(frame->Pixel(3, 2), 9);
  // Rows follow each other without padding: pixel (3, 2) lies at 2 * 4 + 3 = 11, the last of the
  // 12 bytes.
  EXPECT_EQ(&frame->Scanline(2)[3], frame->Data() + frame->DataSize() - 1);
  // Each pair is one step outside one edge of the 4 x 3 frame, so every bound is tested on its
  // own.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{4, 0}, {-1, 0}, {0, 3}, {0, -1}}) {
    try {
      frame->Pixel(x, y);
      FAIL() << x << "," << y;
    } catch (const GIFException& e) {
      EXPECT_STREQ(e.what(), "Invalid pixel coordinates");
    }
  }
  EXPECT_THROW(frame->Scanline(3), GIFException);
}

TEST_F(GIFTreeTest, PixelsOfAZeroSizedFrameAreEmpty) {
  // One zero dimension is enough: 5 x 0 leaves no pixels.
  TGIFSubImage* frame = AddFrame(0, 0, 5, 0);
  try {
    frame->NeedPixels();
    FAIL() << "no error";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Image is empty");
  }
}

TEST_F(GIFTreeTest, FreeingAFrameTakesItOutOfTheList) {
  AddFrame(0, 0, 1, 1);
  TGIFSubImage* second = AddFrame(0, 0, 2, 2);
  AddFrame(0, 0, 3, 3);
  // Remove passes the ownership to the caller. Without a variable to hold the result, the frame
  // would be freed right here.
  std::unique_ptr<TGIFItem> taken = image.Images().Remove(second);
  ASSERT_EQ(taken.get(), second);
  EXPECT_EQ(image.Images().Count(), 2);
  // Adding appends, so the frame moves from index 1 to index 2.
  image.Images().Add(std::move(taken));
  EXPECT_EQ(image.Images().IndexOf(second), 2);
  // Freeing the frame by itself (not through the list) leaves the list one shorter: its destructor
  // takes it out of the list that owns it.
  delete second;
  EXPECT_EQ(image.Images().Count(), 2);
  // Widths 1 and 3 are left at this point, and deleting the first leaves the 3.
  image.Images().Delete(0);
  EXPECT_EQ(image.Images().Count(), 1);
  EXPECT_EQ(image.Images().Frame(0)->Width(), 3);
}

// Lists hold their first two items in place and move to a heap array beyond that: every operation
// must keep the order whatever the length, on both sides of that boundary.
class ListOrder : public ::testing::TestWithParam<int> {
 protected:
  TGIFImage image;
  std::vector<int> Widths() {
    std::vector<int> widths;
    for (std::int32_t i = 0; i < image.Images().Count(); ++i)
      widths.push_back(image.Images().Frame(i)->Width());
    return widths;
  }
  // Gives the frames the widths 1 to count, so a width names its frame in the comparisons. Add
  // must return the index of the new item, here w - 1.
  void Fill(int count) {
    for (int w = 1; w <= count; ++w) {
      auto frame = std::make_unique<TGIFSubImage>(&image);
      frame->SetBounds(0, 0, static_cast<std::uint16_t>(w), 1);
      EXPECT_EQ(image.Images().Add(std::move(frame)), w - 1);
    }
  }
};

TEST_P(ListOrder, AddDeleteRemoveFreeAndClearKeepTheOrder) {
  const int count = GetParam();
  // Starts over with a full list for each position, so the deletion is tried at the front, in the
  // middle and at the end. With 4 items and position 0 the widths go from 1 2 3 4 to 2 3 4, then
  // to 2 4 3 when the middle one is appended again, and to 4 3 when the first is freed.
  for (int position = 0; position < count; ++position) {
    image.Images().Clear();
    Fill(count);
    std::vector<int> expected(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
    ASSERT_EQ(Widths(), expected);

    image.Images().Delete(position);
    expected.erase(expected.begin() + position);
    EXPECT_EQ(Widths(), expected) << "delete at " << position;
    // A list of one item is empty by now, which leaves nothing to remove or free.
    if (expected.empty()) continue;

    // Taken out and appended again: last in the list.
    const auto middle = static_cast<std::int32_t>(expected.size() / 2);
    TGIFSubImage* taken = image.Images().Frame(middle);
    std::unique_ptr<TGIFItem> owned = image.Images().Remove(taken);
    ASSERT_EQ(owned.get(), taken);
    // A removed frame still exists but is no longer found.
    EXPECT_EQ(image.Images().IndexOf(taken), -1);
    image.Images().Add(std::move(owned));
    const int moved = expected[static_cast<std::size_t>(middle)];
    expected.erase(expected.begin() + middle);
    expected.push_back(moved);
    EXPECT_EQ(Widths(), expected) << "removed and added again";

    // Freed by itself: its destructor takes it out of the list.
    delete image.Images().Frame(0);
    expected.erase(expected.begin());
    EXPECT_EQ(Widths(), expected) << "first frame freed";
  }
  image.Images().Clear();
  EXPECT_EQ(image.Images().Count(), 0);
  Fill(count);
  EXPECT_EQ(image.Images().Count(), count) << "a cleared list takes items again";
}

// Lengths 1 and 2 stay in place. With 3 items the first deletion crosses back to two, and 4 and 9
// keep more than two for longer.
INSTANTIATE_TEST_SUITE_P(Lengths, ListOrder, ::testing::Values(1, 2, 3, 4, 9),
                         testnames::NameBy([](int count) {
                           return std::to_string(count) + (count == 1 ? " item" : " items");
                         }));

// Frames of up to 32 pixels keep them in the frame object, larger ones in a heap block: sizes that
// cross that boundary back and forth must always give zeroed pixels of the right size.
TEST_F(GIFTreeTest, ResizingAcrossTheSmallFrameBoundaryGivesZeroedPixels) {
  TGIFSubImage* frame = AddFrame(0, 0, 1, 1);
  // The pixel counts are 32, 33, 1, 33, 32, 0 and 4: the largest that stays inside, the smallest
  // that does not, and an empty frame between two sizes.
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes = {{4, 8}, {3, 11}, {1, 1}, {33, 1},
                                                                      {8, 4}, {0, 4},  {2, 2}};
  for (auto [width, height] : sizes) {
    frame->SetBounds(0, 0, width, height);
    const std::size_t count = static_cast<std::size_t>(width) * height;
    ASSERT_EQ(static_cast<std::size_t>(frame->DataSize()), count) << width << "x" << height;
    // An empty frame has no pixels to compare or to fill, only a null pointer.
    if (count == 0) {
      EXPECT_EQ(frame->Data(), nullptr);
      continue;
    }
    EXPECT_EQ(FramePixels(*frame), Bytes(count, 0)) << width << "x" << height;
    std::memset(frame->Data(), 0xAB, count);  // dirty it for the next size
    // A move without a new size must leave the filled pixels alone, wherever they are stored.
    frame->SetLeft(1);
    EXPECT_EQ(FramePixels(*frame), Bytes(count, 0xAB)) << "moving keeps the pixels";
  }
}

TEST_F(GIFTreeTest, ListIndexOutOfRangeRaisesTheListError) {
  // The valid indexes run from 0 to Count() - 1, so an empty list has none and a list of one
  // refuses index 1.
  EXPECT_THROW(image.Images().Item(0), EListError);
  AddFrame(0, 0, 1, 1);
  EXPECT_THROW(image.Images().Item(1), EListError);
  EXPECT_THROW(image.Images().Delete(-1), EListError);
}

TEST_F(GIFTreeTest, VersionFollowsExtensionsAndSortedMaps) {
  TGIFSubImage* frame = AddFrame(0, 0, 1, 1);
  EXPECT_EQ(frame->RequiredVersion(), 1);
  frame->ColorMap().Add(clBlack);
  frame->ColorMap().SetSorted(true);
  EXPECT_EQ(frame->RequiredVersion(), 2);
  // Takes the first reason for version 2 away, so that the next result can only come from the
  // comment.
  frame->ColorMap().SetSorted(false);
  frame->Extensions().Add(std::make_unique<TGIFCommentExtension>(frame));
  EXPECT_EQ(frame->RequiredVersion(), 2);
  // The image's version rises with that of its frame.
  EXPECT_EQ(image.RequiredVersion(), 2);
}

TEST_F(GIFTreeTest, ActiveColorMapPrefersLocalThenGlobalThenEmptyLocal) {
  TGIFSubImage* frame = AddFrame(0, 0, 1, 1);
  // Compares addresses, not colors: the frame must return the map itself. With both maps empty it
  // falls back to its own.
  EXPECT_EQ(&frame->ActiveColorMap(), &frame->ColorMap());
  image.GlobalColorMap().Add(clRed);
  EXPECT_EQ(&frame->ActiveColorMap(), &image.GlobalColorMap());
  frame->ColorMap().Add(clBlue);
  EXPECT_EQ(&frame->ActiveColorMap(), &frame->ColorMap());
}

TEST_F(GIFTreeTest, HeaderVersionAndAssignment) {
  TGIFHeader& header = image.Header();
  EXPECT_EQ(header.RequiredVersion(), 1);
  header.SetAspectRatio(49);
  EXPECT_EQ(header.RequiredVersion(), 2);
  // Reset, so that version 2 below is due to the sorted map alone.
  header.SetAspectRatio(0);
  header.ColorMap().Add(clRed);
  header.ColorMap().SetSorted(true);
  EXPECT_EQ(header.RequiredVersion(), 2);

  TGIFImage other;
  other.Header().SetWidth(7);
  other.Header().SetBackgroundColorIndex(3);
  other.GlobalColorMap().Add(clLime);
  // A header as source copies size, background index and colors together.
  header.Assign(&other.Header());
  EXPECT_EQ(header.Width(), 7);
  EXPECT_EQ(header.BackgroundColorIndex(), 3);
  EXPECT_EQ(header.ColorMap().Count(), 1);
  EXPECT_EQ(header.ColorMap().Color(0), clLime);

  header.Assign(&other.GlobalColorMap());
  EXPECT_EQ(header.Width(), 0) << "a color map source clears the header first";
  EXPECT_EQ(header.ColorMap().Count(), 1);
  // A trailer is neither a header nor a color map, so the assignment has no conversion for it.
  TGIFTrailer trailer(&image);
  EXPECT_THROW(header.Assign(&trailer), EConvertError);
}

TEST_F(GIFTreeTest, ClearingAFrameDropsItsExtensionsAndTransparency) {
  TGIFSubImage* frame = AddFrame(0, 0, 4, 4);
  auto gce = std::make_unique<TGIFGraphicControlExtension>(frame);
  gce->SetTransparent(true);
  // The frame reports transparency through this extension once its list holds it.
  frame->Extensions().Add(std::move(gce));
  frame->ColorMap().Add(clRed);
  ASSERT_TRUE(frame->Transparent());
  frame->Clear();
  EXPECT_EQ(frame->Extensions().Count(), 0);
  EXPECT_EQ(frame->ColorMap().Count(), 0);
  EXPECT_FALSE(frame->Transparent());
  // The list owned the extension, so the frame must forget it too, or it would refer to an object
  // that is gone.
  EXPECT_EQ(frame->GraphicControlExtension(), nullptr);
  EXPECT_TRUE(frame->Empty());
}

TEST_F(GIFTreeTest, FramePixelsArePassedThroughTheMemoryGate) {
  TGIFSubImage* frame = AddFrame(0, 0, 1, 1);
  // 65535 x 65535 would be four gigabytes.
  EXPECT_THROW(frame->SetBounds(0, 0, 65535, 65535), GIFException);
  EXPECT_EQ(frame->Width(), 1) << "a refused size changes nothing";
  EXPECT_EQ(frame->DataSize(), 1);
}

}  // namespace
