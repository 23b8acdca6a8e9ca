// Octree color quantization: an optimized palette of at most 256 colors for a picture.
//
// Every pixel descends the tree by one bit of red, green and blue per level. When the number of leaves
// passes the limit, the deepest level that still has a reducible node gives up its newest such node,
// whose leaf children merge into it. Merging happens during the scan, so the palette depends on the
// order of the pixels (rows top to bottom, pixels left to right).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "color/dib.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/gdi.h"

// A node of the color tree. Nodes are allocated from, and owned by, their quantizer's node pool; the
// child references are non-owning.
struct TOctreeNode {
  bool Terminal = false;        // a leaf: one palette color
  std::int64_t HitCount = 0;    // pixels added to this leaf
  std::int64_t TotalRed = 0;    // sums of those pixels' channels (64 bits: no overflow for any picture
  std::int64_t TotalGreen = 0;  //   the pixel limit allows)
  std::int64_t TotalBlue = 0;
  TOctreeNode* LevelLink = nullptr;  // next reducible node of the same level; also links the free list
  TOctreeNode* Branches[8] = {};     // index red bit * 4 + green bit * 2 + blue bit of the node's level
};

class TColorQuantizer : public TObject {
 public:
  // colorLimit is clamped to 1..256, depth (the level of the leaves) to 1..8.
  TColorQuantizer(std::int32_t colorLimit, std::int32_t depth);
  TColorQuantizer(const TColorQuantizer&) = delete;
  TColorQuantizer& operator=(const TColorQuantizer&) = delete;
  ~TColorQuantizer() override;

  // Adds every pixel of a 24-bit reader (blue, green, red bytes), rows top to bottom, and keeps the leaf
  // count within the limit. Always true.
  bool CollectColors(TDIBReader& reader);
  // Adds one pixel, then merges until the leaf count is within the limit.
  void AddColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

  // Writes one entry per leaf in tree order (children 0 to 7, depth first): the average color, each
  // channel rounded down, black for a leaf without hits. Entries past the returned count are untouched.
  int WriteColorTable(std::span<TRGBQuad, 256> table) const;

  std::int32_t LeafTotal() const { return leafTotal_; }
  std::int32_t ColorLimit() const { return colorLimit_; }
  std::int32_t TreeDepth() const { return treeDepth_; }

 private:
  TOctreeNode* NewNode(int level);
  void ReleaseNode(TOctreeNode* node);
  void FreeTree(TOctreeNode* node);
  bool MergeDeepest();

  TOctreeNode* treeRoot_ = nullptr;  // level 0; none until the first color
  std::int32_t leafTotal_ = 0;
  TOctreeNode* pendingByLevel_[8] = {};  // per level, reducible (non-leaf) nodes, newest first
  std::int32_t colorLimit_;              // 1..256
  std::int32_t treeDepth_;               // 1..8

  // The leaf the previous pixel reached, valid until the next merge: runs of one color skip the descent.
  TOctreeNode* lastLeaf_ = nullptr;
  std::uint32_t lastColor_ = 0;

  // Node storage: chunks owned here, unused nodes chained through LevelLink.
  std::vector<std::unique_ptr<TOctreeNode[]>> chunks_;
  std::size_t chunkUsed_ = 0;
  TOctreeNode* freeNodes_ = nullptr;
};

// An octree palette for the pixels of a 24-bit reader: colorCount entries (clamped to 1..256) at the
// given depth (clamped to 1..8). Entries the picture has no colors for are black. With reserveStatic the
// palette has 256 entries: the window system's first ten static colors, 236 picture colors, its last
// ten static colors.
std::unique_ptr<GdiPalette> OctreePaletteFromReader(TDIBReader& reader, std::int32_t colorCount,
                                                    std::int32_t depth, bool reserveStatic);
// The same for a bitmap, which is converted to 24 bits per pixel in place.
std::unique_ptr<GdiPalette> OctreePaletteFromBitmap(TBitmap& bitmap, std::int32_t colorCount,
                                                    std::int32_t depth, bool reserveStatic);
