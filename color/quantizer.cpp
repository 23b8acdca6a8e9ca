/*
 * Builds a palette of limited size from the pixels of a 24-bit image with an octree. Pixels go in
 * one at a time, each adding its channel values to the leaf its leading bits lead to, and whenever
 * the leaves outnumber the limit the deepest interior nodes are folded into leaves. The table is
 * therefore read only after the last pixel, when each leaf yields the mean of its colors. Nodes
 * come from chunks and are recycled through a free list, so memory follows the size of the tree,
 * not of the image.
 */
#include "color/quantizer.h"

#include <algorithm>
#include <array>

#include "color/codec_exception.h"
#include "color/color_messages.h"
#include "platform/graphics/bitmap.h"

namespace {
constexpr std::size_t kNodesPerChunk = 1024;
}  // namespace

// A limit of at least 1 can always be met by folding up to the root. Depth stops at 8 because each
// level uses up one bit of the 8-bit channels.
TColorQuantizer::TColorQuantizer(std::int32_t colorLimit, std::int32_t depth)
    : colorLimit_(std::clamp(colorLimit, 1, 256)), treeDepth_(std::clamp(depth, 1, 8)) {}

TColorQuantizer::~TColorQuantizer() = default;  // the pool frees every node at once

TOctreeNode* TColorQuantizer::NewNode(int level) {
  TOctreeNode* node;
  if (freeNodes_ != nullptr) {
    node = freeNodes_;
    // The link must be read before the node is reset below, which clears it. LevelLink serves both
    // the free list and the per-level lists; a node is in at most one of them.
    freeNodes_ = node->LevelLink;
  } else {
    if (chunks_.empty() || chunkUsed_ == kNodesPerChunk) {
      chunks_.push_back(std::make_unique<TOctreeNode[]>(kNodesPerChunk));
      chunkUsed_ = 0;
    }
    node = &chunks_.back()[chunkUsed_++];
  }
  *node = TOctreeNode{};
  node->Terminal = level == treeDepth_;
  if (node->Terminal) {
    ++leafTotal_;
  } else {
    node->LevelLink = pendingByLevel_[level];
    pendingByLevel_[level] = node;
  }
  return node;
}

void TColorQuantizer::ReleaseNode(TOctreeNode* node) {
  node->LevelLink = freeNodes_;
  freeNodes_ = node;
}

void TColorQuantizer::FreeTree(TOctreeNode* node) {
  for (int i = 7; i >= 0; --i)
    if (node->Branches[i] != nullptr) FreeTree(node->Branches[i]);
  ReleaseNode(node);
}

void TColorQuantizer::AddColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  // The bit above the 24 color bits keeps black (0x1000000) distinct from the 0 that means no
  // previous color.
  const std::uint32_t color = 0x1000000u | (static_cast<std::uint32_t>(red) << 16) | (green << 8) | blue;
  TOctreeNode* leaf = color == lastColor_ ? lastLeaf_ : nullptr;
  if (leaf == nullptr) {
    TOctreeNode** slot = &treeRoot_;
    for (int level = 0;; ++level) {
      if (*slot == nullptr) *slot = NewNode(level);
      TOctreeNode* const node = *slot;
      if (node->Terminal) {
        leaf = node;
        break;
      }
      const int shift = 7 - level;
      // One bit per channel, highest first: for (200, 100, 50) level 0 gives bits 1, 0, 0 and
      // child 4, level 1 gives 1, 1, 0 and child 6.
      const int child = (((red >> shift) & 1) << 2) | (((green >> shift) & 1) << 1) | ((blue >> shift) & 1);
      slot = &node->Branches[child];
    }
  }
  ++leaf->HitCount;
  leaf->TotalRed += red;
  leaf->TotalGreen += green;
  leaf->TotalBlue += blue;
  lastLeaf_ = leaf;
  lastColor_ = color;
  // Folding a node with a single child leaves the leaf count unchanged, so one merge may not be
  // enough.
  while (leafTotal_ > colorLimit_ && MergeDeepest()) {
  }
}

bool TColorQuantizer::MergeDeepest() {
  int level = treeDepth_ - 1;
  while (level > 0 && pendingByLevel_[level] == nullptr) --level;
  TOctreeNode* const node = pendingByLevel_[level];
  if (node == nullptr) return false;  // unreachable with a limit of at least 1: the root is reducible
  pendingByLevel_[level] = node->LevelLink;
  node->LevelLink = nullptr;
  std::int64_t red = 0, green = 0, blue = 0;
  int merged = 0;
  for (TOctreeNode*& child : node->Branches) {
    if (child == nullptr) continue;
    // Deeper levels merge first, so every child is a leaf.
    red += child->TotalRed;
    green += child->TotalGreen;
    blue += child->TotalBlue;
    node->HitCount += child->HitCount;
    // The sums are taken before this call because the freed node can be handed out again and
    // reset.
    FreeTree(child);
    child = nullptr;
    ++merged;
  }
  node->Terminal = true;
  node->TotalRed = red;
  node->TotalGreen = green;
  node->TotalBlue = blue;
  // The children vanish and the node itself becomes a leaf: three children merged lower the total
  // by 2.
  leafTotal_ -= merged - 1;
  lastLeaf_ = nullptr;  // the previous leaf may have been merged away
  lastColor_ = 0;
  return true;
}

bool TColorQuantizer::CollectColors(TDIBReader& reader) {
  // Rows are read as 3 bytes per pixel; a reader of any other format would be read past its rows.
  if (reader.Format() != TPixelFormat::pf24bit) RaiseCodecError(colormsg::UnsupportedPixelFormat);
  const std::int32_t width = reader.Target().GetWidth();
  const std::int32_t height = reader.Target().GetHeight();
  for (std::int32_t row = 0; row < height; ++row) {
    const std::uint8_t* p = reader.RowAddress(row);
    // Pixels are stored blue, green, red, hence the reversed indices.
    for (std::int32_t x = 0; x < width; ++x, p += 3) AddColor(p[2], p[1], p[0]);
  }
  return true;
}

namespace {
void WriteLeaves(const TOctreeNode* node, std::span<TRGBQuad, 256> table, int& count) {
  if (node->Terminal) {
    TRGBQuad entry;  // black for a leaf without hits
    if (node->HitCount > 0) {
      // Integer division rounds down: red values 10 and 11 total 21 over 2 hits and give 10.
      entry.rgbRed = static_cast<std::uint8_t>(node->TotalRed / node->HitCount);
      entry.rgbGreen = static_cast<std::uint8_t>(node->TotalGreen / node->HitCount);
      entry.rgbBlue = static_cast<std::uint8_t>(node->TotalBlue / node->HitCount);
    }
    if (count < 256) table[count] = entry;
    ++count;
    return;
  }
  for (const TOctreeNode* child : node->Branches)
    if (child != nullptr) WriteLeaves(child, table, count);
}
}  // namespace

int TColorQuantizer::WriteColorTable(std::span<TRGBQuad, 256> table) const {
  int count = 0;
  if (treeRoot_ != nullptr) WriteLeaves(treeRoot_, table, count);
  return std::min(count, 256);
}

std::unique_ptr<GdiPalette> OctreePaletteFromReader(TDIBReader& reader, std::int32_t colorCount,
                                                    std::int32_t depth, bool reserveStatic) {
  std::int32_t n = std::clamp(colorCount, 1, 256);
  std::vector<TPaletteEntry> entries(static_cast<std::size_t>(n));  // surplus entries stay black
  std::size_t offset = 0;
  if (reserveStatic) {
    entries.assign(256, TPaletteEntry{});
    const HPALETTE system = GetStockDefaultPalette();
    GetPaletteEntries(system, 0, 10, entries.data());
    GetPaletteEntries(system, 10, 10, entries.data() + 246);
    // The static colors take entries 0 to 9 and 246 to 255, leaving 236 between them; colorCount
    // has no effect in this case.
    n = 236;
    offset = 10;
  }
  std::array<TRGBQuad, 256> table{};
  {
    TColorQuantizer quantizer(n, depth);
    quantizer.CollectColors(reader);
    quantizer.WriteColorTable(table);
  }
  // Copies all n slots even when fewer leaves were written; the rest of the table is still zeroed
  // and gives black.
  for (std::int32_t c = 0; c < n; ++c) {
    const TRGBQuad& q = table[static_cast<std::size_t>(c)];
    entries[offset + static_cast<std::size_t>(c)] = {q.rgbRed, q.rgbGreen, q.rgbBlue, q.rgbReserved};
  }
  return CreatePalette(entries.data(), static_cast<int>(entries.size()));
}

std::unique_ptr<GdiPalette> OctreePaletteFromBitmap(TBitmap& bitmap, std::int32_t colorCount,
                                                    std::int32_t depth, bool reserveStatic) {
  TDIBReader reader(bitmap, TPixelFormat::pf24bit);
  return OctreePaletteFromReader(reader, colorCount, depth, reserveStatic);
}
