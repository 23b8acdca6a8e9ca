// Writing a frame's pixels as GIF image data: the encoder base with the bit packing, the walk over the
// pixels in file order (interlaced or not) and the framing of the data, and its two encoders: the
// dictionary LZW encoder with its hash table, and the run-length encoder that keeps no dictionary.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gif/gif_writer.h"
#include "platform/base/basics.h"
#include "platform/base/stream.h"

// The dictionary of the LZW encoder: open addressing in 8009 slots of 32 bits (8009 is prime). A slot
// holds a key of 20 bits in bits 31..12 and a code of 12 bits in bits 11..0; a slot whose key bits are
// all ones is empty. Keys are prefix code x 256 + pixel (prefix at most 4094), so no real key has all
// 20 bits set.
//
// Probing from slot h goes on at NextProbe(h) = 2h mod 8009 (8008 from slot 0). From any slot but 0
// this visits one of two cycles of 4004 slots (from 0 it enters the cycle of 8008), so a probe loop
// that met no empty slot would run for ever once a cycle is full. Every probe loop here therefore ends
// after kProbeLimit probes, which is enough to visit every slot a probe can reach: a key that is not
// found within it is not in the table, and a key that finds no empty slot within it is refused, which
// the encoder answers as it answers a full table, with a clear code.
class THashTable {
 public:
  static constexpr std::int32_t kSlots = 8009;
  static constexpr std::uint32_t kEmptySlot = 0xFFFFFFFFu;
  // The start slot and the 4004 slots of the cycle it leads into.
  static constexpr std::int32_t kProbeLimit = 4005;

  // An empty table. probeLimit: the most slots one search visits (tests lower it to reach a refused key
  // cheaply).
  explicit THashTable(std::int32_t probeLimit = kProbeLimit);
  ~THashTable();
  THashTable(const THashTable&) = delete;
  THashTable& operator=(const THashTable&) = delete;

  static std::int32_t HashOf(std::uint32_t key) {
    return static_cast<std::int32_t>((key ^ (key >> 4)) % kSlots);
  }
  static std::int32_t NextProbe(std::int32_t slot) {
    const std::int32_t next = slot == 0 ? slot - 1 : slot - (kSlots - slot);
    return next < 0 ? next + kSlots : next;
  }

  // The code stored for key, or -1.
  std::int32_t FindCode(std::uint32_t key) const;
  // Stores key with code (low 12 bits) in the first empty slot of its probe sequence; false when none
  // lies within the probe limit (the key is then not stored). The key must not be in the table.
  bool AddCode(std::uint32_t key, std::int32_t code);
  // Empties every slot.
  void EmptyAll();

  // FindCode and the search of AddCode in one, for the encoder: the code stored for key; else -1 with
  // slot set to the empty slot where the search ended, where AddCode would store the key; else -2 when
  // the search met no empty slot within the probe limit. Store(slot, key, code) then adds the key.
  std::int32_t Lookup(std::uint32_t key, std::int32_t& slot) const {
    const std::uint32_t* slots = block_->slots;
    std::int32_t h = HashOf(key);
    for (std::int32_t probes = 0; probes < probeLimit_; ++probes) {
      const std::uint32_t entry = slots[h];
      if (entry == kEmptySlot) {
        slot = h;
        return -1;
      }
      if ((entry >> 12) == key) return static_cast<std::int32_t>(entry & 0xFFF);
      h = NextProbe(h);
    }
    return -2;
  }
  void Store(std::int32_t slot, std::uint32_t key, std::int32_t code) {
    Block& block = *block_;
    block.slots[slot] = (key << 12) | (static_cast<std::uint32_t>(code) & 0xFFF);
    if (block.usedCount < kTrackedSlots) block.used[block.usedCount] = static_cast<std::uint16_t>(slot);
    ++block.usedCount;
  }

 private:
  // The encoder stores at most 4095 - 6 keys between two emptyings; the slots they took are noted, so
  // that emptying a table that holds few keys (a small frame's) resets those slots instead of filling
  // the whole block.
  static constexpr std::int32_t kTrackedSlots = 4096;
  struct Block {
    std::uint32_t slots[kSlots];
    std::uint16_t used[kTrackedSlots];  // the slots filled since the last emptying (the first usedCount)
    std::int32_t usedCount;             // may pass kTrackedSlots: then they are not all noted
  };
  // The block of a table that was freed on this thread is kept, empty, for the next table: a frame
  // costs no allocation and no fill of the block then.
  static std::unique_ptr<Block> TakeEmptyBlock();
  static thread_local std::unique_ptr<Block> freeBlock_;

  std::unique_ptr<Block> block_;
  std::int32_t probeLimit_;  // 1..kProbeLimit
};

// Base of the encoders: one object encodes one frame. EncodePixels writes the minimum code size byte,
// the codes as data sub-blocks through a TGIFWriter, and the block terminator.
class TGIFEncoder : public TObject {
 public:
  TGIFEncoder() = default;
  ~TGIFEncoder() override;
  TGIFEncoder(const TGIFEncoder&) = delete;
  TGIFEncoder& operator=(const TGIFEncoder&) = delete;

  // Writes one frame's image data to stream: pixels holds width x height bytes, rows top to bottom
  // (nullptr, or a width or height of 0, writes data holding only the end code). Every pixel value must
  // be below colorCount: the first one that is not raises GIFException "Color not in color table". A
  // code size below 2 is written as 2; one above 11 is refused ("Unsupported LZW code size").
  void EncodePixels(TStream& stream, std::uint8_t codeSize, std::int32_t width, std::int32_t height,
                    bool interlaced, const std::uint8_t* pixels, std::int32_t colorCount);

  // Appends one code (CodeWidth() bits) to the bit stream, least significant bit first; after the end
  // code the last partial byte is written with zero high bits.
  virtual void WriteCode(std::int32_t code);
  // Writes a clear code and restarts the table.
  virtual void EmitClear();
  // Reads all pixels in file order and writes their codes.
  virtual void EncodeImage() = 0;

  // Advances to the next pixel in file order (interlaced frames row by row in the four passes); false
  // when none is left.
  bool NextPixel() {
    if (--pixelsLeft_ > 0) {
      ++currentPixel_;
      return true;
    }
    return NextRow();
  }

  std::int32_t CodeWidth() const { return codeWidth_; }
  std::int32_t ClearCode() const { return clearCode_; }
  std::int32_t EndCode() const { return endCode_; }
  std::int32_t FirstFreeCode() const { return firstFreeCode_; }

 protected:
  // The pixels from the one under the cursor to the end of its row (interlaced) or of the frame; the
  // walk goes on with NextRow once they are all taken.
  const std::uint8_t* SpanStart() const { return currentPixel_; }
  std::int64_t SpanLength() const { return pixelsLeft_; }
  // Moves to the start of the next row in file order (interlaced), with pixelsLeft_ the whole row; false
  // when no row is left or the frame is not interlaced.
  bool NextRow();
  // Raises GIFException "Color not in color table".
  [[noreturn]] static void RaiseColorNotInTable();
  // True when every pixel of the frame is below the color count, so that no pixel needs testing.
  bool AllPixelsInTable() const;
  // The inline core of WriteCode: appends code at the present width.
  void PutCode(std::int32_t code) {
    accumulator_ |= static_cast<std::uint64_t>(code) << bitCount_;
    bitCount_ += codeWidth_;
    if (bitCount_ >= 32) {
      writer_->WriteWord32(static_cast<std::uint32_t>(accumulator_));
      accumulator_ >>= 32;
      bitCount_ -= 32;
    }
  }
  // Writes the whole bytes that the accumulator holds (all bits, padded with zeros, when padLast).
  void FlushBits(bool padLast);

  std::int32_t colorCount_ = 0;  // every pixel value must be below it
  std::uint8_t codeSize_ = 0;    // the LZW minimum code size: 2..11 (the writer's: 2..8)
  TStream* stream_ = nullptr;    // receives the frame (not owned)
  std::int32_t frameWidth_ = 0;
  std::int32_t frameHeight_ = 0;
  bool interlaced_ = false;
  const std::uint8_t* pixels_ = nullptr;  // frameWidth_ x frameHeight_ bytes (not owned)
  TGIFWriter* writer_ = nullptr;          // the frame's writer while EncodePixels runs
  // Codes leave the accumulator whenever it holds 32 bits or more, so it holds 0..31 bits between codes
  // (the bits of a code of at most 12 bits fit above them).
  std::uint64_t accumulator_ = 0;
  std::int32_t bitCount_ = 0;  // 0..31 between codes
  // Set when a clear code is written; the LZW encoder clears it once that code is out (resetting the
  // code width), the run-length encoder with its next code.
  bool clearPending_ = false;
  std::int32_t codeWidth_ = 0;                  // bits of the next code: initialCodeWidth_..12
  std::int32_t initialCodeWidth_ = 0;           // codeSize_ + 1
  std::int32_t largestCode_ = 0;                // the largest code the present width holds (4096 at width 12)
  std::int32_t clearCode_ = 0;                  // 2^codeSize_
  std::int32_t endCode_ = 0;                    // clearCode_ + 1
  std::int32_t firstFreeCode_ = 0;              // clearCode_ + 2
  const std::uint8_t* currentPixel_ = nullptr;  // the pixel under the cursor
  std::int64_t pixelsLeft_ = 0;  // pixels from the cursor to the end of its row (interlaced) or frame
  std::int32_t currentRow_ = 0;
  std::int32_t currentPass_ = 0;  // 0..3
};

// The dictionary encoder: greedy LZW over a hash table of prefix code and pixel. A clear code is
// written when the next free code would be 4095, or when the table refuses a key.
class TLZWEncoder final : public TGIFEncoder {
 public:
  // probeLimit: passed to the hash table (tests lower it).
  explicit TLZWEncoder(std::int32_t probeLimit = THashTable::kProbeLimit) : probeLimit_(probeLimit) {}

  // Base WriteCode, then the width grows when the next free code has passed the largest code (after the
  // code that reached it was written at the old width), or returns to the initial width after a clear
  // code.
  void WriteCode(std::int32_t code) override;
  // Base EmitClear, then the table is emptied and the next free code is clearCode_ + 2.
  void EmitClear() override;
  void EncodeImage() override;

 private:
  template <bool kTestColors>
  void EncodeSpans();
  // WriteCode's work after the bits are out; inlined into the encoding loop.
  void AfterCode() {
    if (nextFreeCode_ > largestCode_ || clearPending_) [[unlikely]]
      AdjustWidth();
  }
  void AdjustWidth();

  std::int32_t probeLimit_;
  std::int16_t prefixCode_ = 0;            // the code of the string read so far
  std::int16_t nextFreeCode_ = 0;          // firstFreeCode_..4095; code 4095 is never assigned
  std::unique_ptr<THashTable> hashTable_;  // while the frame is encoded
  // In front of the hash table: for each prefix code, the last pixel looked up or added after it and
  // the code of that string (pixel << 12 | code; all ones for none). An entry is only ever a string
  // that the table holds, so a hit is what FindCode would answer, found without hashing; a miss asks
  // the table. Adding goes through the table alone, which decides when a key finds no slot. The entries
  // of the pixel values are emptied by each clear code, that of a code when the code is assigned; no
  // other entry is read.
  std::uint32_t lastChild_[4096];
};

// The run-length encoder: keeps no dictionary. Each pixel is written as its own code or as part of a run
// of equal pixels; runs use only codes whose meaning follows from the order in which every decoder
// fills its table after a clear code (the k-th code after a clear defines one new entry), so it counts
// codes instead of storing strings.
class TRLEEncoder final : public TGIFEncoder {
 public:
  // Resets the counts, writes the clear code at the present width, then returns to the initial width.
  void EmitClear() override;
  void EncodeImage() override;

  // The codes a run of count pixels needs when successive codes cover 1, 2, 3, ... pixels and the
  // sequence starts again after limit codes.
  static std::int64_t RunCodeCount(std::int64_t count, std::int64_t limit);
  // Integer square root by Newton's steps: the result r has r*r <= x < (r+2)^2 (exact for x below 2).
  static std::int64_t IntSqrt(std::int64_t x);

 private:
  // One code, counted: the width grows and a clear code follows as the counts say.
  void EmitCounted(std::int32_t code);
  void RaiseClearLimit() { clearLimit_ = runCodeLimit_; }
  void RestoreClearLimit();
  // Writes the run of count pixels of runPixel_ collected so far.
  void FlushRun(std::int64_t count);
  void RunFromScratch(std::int64_t count);
  void RunByRepeats(std::int64_t count);
  void RunWithTable(std::int64_t count);
  template <bool kTestColors>
  void EncodeSpans();

  std::int32_t runCodeLimit_ = 0;     // 4095 - firstFreeCode_
  std::int32_t growthStart_ = 0;      // clearCode_ - 1
  std::int32_t clearLimitStart_ = 0;  // 9 for code sizes up to 3, else clearCode_ - 2
  std::int32_t runPixel_ = -1;        // pixel of the run being collected; -1 before the first pixel
  std::int64_t tableRunLength_ = 0;   // longest run of tablePixel_ the decoder's table holds; 0 after a clear
  std::int32_t tablePixel_ = 0;       // pixel of the runs the decoder's table holds
  std::int32_t codesSinceClear_ = 0;  // 0..runCodeLimit_
  std::int32_t clearLimit_ = 0;       // a clear code is written when codesSinceClear_ reaches it
  std::int32_t nextWidthGrowth_ = 0;  // the width grows when codesSinceClear_ reaches it
};

// The image data of one frame that takes the fewest bytes this encoder can find: the minimum code size
// byte (codeSize, 2..8, at least the bits of the highest pixel value), the data sub-blocks and the
// terminator, for pixels in file order (not interlaced). The dictionary grows up to all 4096 codes;
// once it is full the coding goes on with it as it is, and a clear code starts a new one where the
// recent codes pay less than the earlier ones did. Several such restart rules are tried (a clear code
// as soon as the table is full, never, and after a drop of the recent pixels per code by 5 percent)
// with the longest matches, and two (at once, after a drop by 15 percent) with matches chosen for the
// reach of the next one; the shortest data is kept. Not thorough: the longest matches with a clear
// code at once and after a drop by 15 percent, for comparing ways to lay out a frame. Any GIF decoder
// reads the result: a full table without a clear code is part of the format, and every code is one
// the decoder's table holds.
std::vector<std::uint8_t> EncodeSmallestImageData(const std::uint8_t* pixels, std::size_t count,
                                                  std::int32_t codeSize, bool thorough = true);

// The same for pixels that may each be written as either of two values, pixels[i] or alternatives[i]
// (equal where a pixel has one value; both below 2^codeSize): each match is the longest over every
// choice of the values, so that the choice follows what the dictionary holds. chosen (when given)
// receives the values the data holds.
std::vector<std::uint8_t> EncodeSmallestImageDataOfChoices(const std::uint8_t* pixels,
                                                           const std::uint8_t* alternatives,
                                                           std::size_t count, std::int32_t codeSize,
                                                           bool thorough = true,
                                                           std::vector<std::uint8_t>* chosen = nullptr);
