#include "gif/lzw_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <span>

#include "color/codec_exception.h"
#include "gif/gif_messages.h"

static_assert(std::endian::native == std::endian::little,
              "codes leave the accumulator as little-endian words");

namespace {

constexpr std::int32_t kMaxCode = 4095;  // codes have at most 12 bits

// The number of bytes at the start of p (of n) that equal value, compared eight at a time.
std::size_t EqualPrefix(const std::uint8_t* p, std::size_t n, std::uint8_t value) {
  const std::uint64_t pattern = 0x0101010101010101ull * value;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    // Equal bytes become zero. On a little-endian machine the lowest set bit lies in the first
    // differing byte: bit 19 gives 19 / 8 = 2 equal bytes.
    const std::uint64_t differing = word ^ pattern;
    if (differing != 0) return i + static_cast<std::size_t>(std::countr_zero(differing) / 8);
  }
  while (i < n && p[i] == value) ++i;
  return i;
}

}  // namespace

// ---- THashTable ----

thread_local std::unique_ptr<THashTable::Block> THashTable::freeBlock_;

// Moving the kept block out leaves freeBlock_ null, so a second table alive on the same thread
// makes its own. The used array stays uninitialised, as only its first usedCount entries are read.
std::unique_ptr<THashTable::Block> THashTable::TakeEmptyBlock() {
  if (freeBlock_) return std::move(freeBlock_);
  auto block = std::make_unique_for_overwrite<Block>();
  std::memset(block->slots, 0xFF, sizeof block->slots);
  block->usedCount = 0;
  return block;
}

THashTable::THashTable(std::int32_t probeLimit)
    : block_(TakeEmptyBlock()), probeLimit_(std::clamp(probeLimit, 1, kProbeLimit)) {}

// The block is emptied before it is kept, because TakeEmptyBlock hands it out again without
// filling it.
THashTable::~THashTable() {
  EmptyAll();
  if (!freeBlock_) freeBlock_ = std::move(block_);
}

std::int32_t THashTable::FindCode(std::uint32_t key) const {
  std::int32_t slot = 0;
  const std::int32_t code = Lookup(key, slot);
  return code >= 0 ? code : -1;
}

bool THashTable::AddCode(std::uint32_t key, std::int32_t code) {
  std::int32_t h = HashOf(key);
  for (std::int32_t probes = 0; probes < probeLimit_; ++probes) {
    if (block_->slots[h] == kEmptySlot) {
      Store(h, key, code);
      return true;
    }
    h = NextProbe(h);
  }
  return false;
}

void THashTable::EmptyAll() {
  Block& block = *block_;
  // Resetting the noted slots one by one costs less than filling the block up to about a thousand.
  if (block.usedCount <= 1024) {
    for (std::int32_t i = 0; i < block.usedCount; ++i) block.slots[block.used[i]] = kEmptySlot;
  } else {
    std::memset(block.slots, 0xFF, sizeof block.slots);
  }
  block.usedCount = 0;
}

// ---- TGIFEncoder ----

TGIFEncoder::~TGIFEncoder() = default;

void TGIFEncoder::RaiseColorNotInTable() { RaiseCodecError(gifmsg::ColorNotInTable); }

void TGIFEncoder::EncodePixels(TStream& stream, std::uint8_t codeSize, std::int32_t width,
                               std::int32_t height, bool interlaced, const std::uint8_t* pixels,
                               std::int32_t colorCount) {
  // Pixels are bytes, so the writer asks for code sizes up to 8; up to 11 the codes still fit 12 bits.
  if (codeSize > 11) RaiseCodecError(gifmsg::UnsupportedCodeSize);
  colorCount_ = colorCount;
  codeSize_ = std::max<std::uint8_t>(codeSize, 2);
  stream_ = &stream;
  frameWidth_ = width;
  frameHeight_ = height;
  interlaced_ = interlaced;
  pixels_ = pixels;

  stream.WriteBuffer(&codeSize_, 1);

  initialCodeWidth_ = codeWidth_ = codeSize_ + 1;
  largestCode_ = (1 << codeWidth_) - 1;
  clearCode_ = 1 << codeSize_;
  endCode_ = clearCode_ + 1;
  firstFreeCode_ = clearCode_ + 2;
  accumulator_ = 0;
  bitCount_ = 0;
  clearPending_ = false;

  pixelsLeft_ = interlaced ? width : std::int64_t{width} * height;
  currentRow_ = 0;
  currentPass_ = 0;
  currentPixel_ = pixels;

  TGIFWriter writer(stream);
  writer_ = &writer;
  try {
    if (pixels && width > 0 && height > 0) EncodeImage();
    WriteCode(endCode_);
    writer.Close();
  } catch (...) {
    // The codes written before the error stay in the stream: the whole bytes of the accumulator go to
    // the writer, whose destructor writes the partial sub-block. No terminator follows.
    writer_ = nullptr;
    try {
      accumulator_ &= (std::uint64_t{1} << bitCount_) - 1;
      while (bitCount_ >= 8) {
        writer.WriteByte(static_cast<std::uint8_t>(accumulator_));
        accumulator_ >>= 8;
        bitCount_ -= 8;
      }
    } catch (...) {
    }
    throw;
  }
  writer_ = nullptr;
  const std::uint8_t terminator = 0;
  stream.WriteBuffer(&terminator, 1);
}

void TGIFEncoder::WriteCode(std::int32_t code) {
  PutCode(code);
  if (code == endCode_) FlushBits(true);
}

void TGIFEncoder::FlushBits(bool padLast) {
  while (bitCount_ >= 8) {
    writer_->WriteByte(static_cast<std::uint8_t>(accumulator_));
    accumulator_ >>= 8;
    bitCount_ -= 8;
  }
  if (padLast && bitCount_ > 0) {
    // The high bits of the last byte, which no code filled, are zero.
    writer_->WriteByte(static_cast<std::uint8_t>(accumulator_ & ((1u << bitCount_) - 1)));
    accumulator_ = 0;
    bitCount_ = 0;
  }
}

// The flag is set before the code goes out, because TLZWEncoder's WriteCode tests it right
// afterwards to return to the initial width. The clear code itself still has the old width.
void TGIFEncoder::EmitClear() {
  clearPending_ = true;
  WriteCode(clearCode_);
}

bool TGIFEncoder::NextRow() {
  if (!interlaced_) {
    pixelsLeft_ = 0;
    return false;
  }
  // Passes: 0 rows 0, 8, 16, ...; 1 rows 4, 12, ...; 2 rows 2, 6, ...; 3 rows 1, 3, ...
  static constexpr std::int32_t kStep[4] = {8, 8, 4, 2};
  static constexpr std::int32_t kFirst[4] = {0, 4, 2, 1};
  currentRow_ += kStep[currentPass_];
  // A loop, since low frames have passes without rows. With height 3, row 0 steps to 8, pass 1
  // starts at 4, and both are outside; pass 2 gives row 2, pass 3 row 1, and then the walk ends.
  while (currentRow_ >= frameHeight_) {
    if (++currentPass_ > 3) {
      pixelsLeft_ = 0;
      return false;
    }
    currentRow_ = kFirst[currentPass_];
  }
  pixelsLeft_ = frameWidth_;
  currentPixel_ = pixels_ + static_cast<std::size_t>(currentRow_) * static_cast<std::size_t>(frameWidth_);
  return true;
}

// Decides once per frame which EncodeSpans runs, so the usual frame pays for no test per pixel. A
// byte cannot reach 256, hence the early answer.
bool TGIFEncoder::AllPixelsInTable() const {
  if (colorCount_ >= 256) return true;
  const std::size_t count = static_cast<std::size_t>(frameWidth_) * static_cast<std::size_t>(frameHeight_);
  std::uint8_t largest = 0;
  // A plain maximum, which the compiler turns into wide vector steps.
  for (std::size_t i = 0; i < count; ++i) largest = std::max(largest, pixels_[i]);
  return largest < colorCount_;
}

// ---- TLZWEncoder ----

void TLZWEncoder::WriteCode(std::int32_t code) {
  TGIFEncoder::WriteCode(code);
  AfterCode();
}

void TLZWEncoder::AdjustWidth() {
  if (clearPending_) {
    codeWidth_ = initialCodeWidth_;
    largestCode_ = (1 << initialCodeWidth_) - 1;
    clearPending_ = false;
  } else {
    ++codeWidth_;
    // At width 12 the limit is 4096, which nextFreeCode_ (at most 4095) never passes, so the width
    // cannot become 13. For code size 8, once the next free code is 512 one more code goes out in
    // 9 bits, and only then does the width become 10.
    largestCode_ = codeWidth_ == 12 ? 4096 : (1 << codeWidth_) - 1;
  }
}

// The base call comes back through this class's WriteCode, which resets the width while
// nextFreeCode_ still has its old value; AdjustWidth therefore tests clearPending_ first. Only the
// entries of pixel values are wiped here, since EncodeSpans wipes a code's entry when it assigns
// the code.
void TLZWEncoder::EmitClear() {
  TGIFEncoder::EmitClear();
  hashTable_->EmptyAll();
  std::memset(lastChild_, 0xFF, sizeof(std::uint32_t) * static_cast<std::size_t>(clearCode_));
  nextFreeCode_ = static_cast<std::int16_t>(clearCode_ + 2);
}

void TLZWEncoder::EncodeImage() {
  hashTable_ = std::make_unique<THashTable>(probeLimit_);
  try {
    EmitClear();
    if (AllPixelsInTable())
      EncodeSpans<false>();
    else
      EncodeSpans<true>();
  } catch (...) {
    hashTable_.reset();
    throw;
  }
  hashTable_.reset();
}

// Extends the current string while the table knows it; otherwise writes its code, stores the
// longer string and starts again from the pixel that did not fit. With code size 8, four pixels of
// value 5 give 5, 258, 5 between the clear and end codes: 258 is stored for "5 5" after the first
// code and found again at the third pixel.
template <bool kTestColors>
void TLZWEncoder::EncodeSpans() {
  THashTable& table = *hashTable_;
  std::uint32_t* const lastChild = lastChild_;
  const std::uint8_t* p = SpanStart();
  const std::uint8_t* end = p + SpanLength();
  if (kTestColors && *p >= colorCount_) RaiseColorNotInTable();
  // The frame has at least one pixel here, because EncodePixels skips EncodeImage for empty ones.
  std::int32_t prefix = *p++;
  for (;;) {
    while (p < end) {
      const std::uint32_t pixel = *p++;
      if (kTestColors && pixel >= static_cast<std::uint32_t>(colorCount_)) [[unlikely]] {
        prefixCode_ = static_cast<std::int16_t>(prefix);
        RaiseColorNotInTable();
      }
      std::uint32_t& child = lastChild[prefix];
      // An empty entry has all ones above bit 12, which no pixel value equals, so it needs no test
      // of its own.
      if ((child >> 12) == pixel) {
        prefix = static_cast<std::int32_t>(child & 0xFFF);
        continue;
      }
      const std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | pixel;
      std::int32_t slot = 0;
      const std::int32_t found = table.Lookup(key, slot);
      if (found >= 0) {
        child = (pixel << 12) | static_cast<std::uint32_t>(found);
        prefix = found;
        continue;
      }
      PutCode(prefix);
      AfterCode();
      // The slot from Lookup is still valid, as nothing has changed the table since. The last code
      // assigned is 4094.
      if (nextFreeCode_ < kMaxCode && found == -1) {
        table.Store(slot, key, nextFreeCode_);
        child = (pixel << 12) | static_cast<std::uint32_t>(nextFreeCode_);
        // The entry may still hold a string from before the last clear code, which would otherwise
        // be taken for a hit.
        lastChild[nextFreeCode_] = THashTable::kEmptySlot;
        ++nextFreeCode_;
        prefix = static_cast<std::int32_t>(pixel);
      } else {
        prefix = static_cast<std::int32_t>(pixel);
        // The table is full (the next code would be 4095), or the key found no slot within the probe
        // limit: both start the table over.
        EmitClear();
      }
    }
    // The string in prefix is not ended at a row's end; it goes on into the next row in file
    // order.
    if (!NextRow()) break;
    p = SpanStart();
    end = p + SpanLength();
  }
  prefixCode_ = static_cast<std::int16_t>(prefix);
  WriteCode(prefix);
}

// ---- TRLEEncoder ----

std::int64_t TRLEEncoder::IntSqrt(std::int64_t x) {
  if (x < 2) return x;
  std::int64_t r = 1;
  for (std::int64_t t = x; t > 0; t /= 4) r *= 2;
  for (;;) {
    const std::int64_t s = (r + x / r) / 2;
    // The steps can swing between two neighbours, so r + 1 ends them too: for x = 8 they go 4, 3,
    // 2, and the next would be 3 again, so 2 is returned.
    if (s == r || s == r + 1) return r;
    r = s;
  }
}

namespace {

// The smallest b with b (b + 1) / 2 >= count: the codes of 1, 2, 3, ... pixels that cover count.
std::int64_t TriangleCodes(std::int64_t count) {
  // The root is only a starting point, and the loops correct it: for 10 pixels it is 3, and 3 x 4
  // < 20 raises it to 4, since 1 + 2 + 3 + 4 = 10.
  std::int64_t b = TRLEEncoder::IntSqrt(count);
  while (b > 0 && b * (b + 1) >= 2 * count) --b;
  while (b * (b + 1) < 2 * count) ++b;
  return b;
}

// TriangleCodes of the short runs, which are by far the most frequent, made once.
constexpr std::int64_t kShortRuns = 1024;
struct ShortRunCodes {
  std::uint8_t codes[kShortRuns];
  ShortRunCodes() {
    // The largest entry is 45, for 1023 pixels, so a byte holds each count.
    for (std::int64_t count = 0; count < kShortRuns; ++count)
      codes[count] = static_cast<std::uint8_t>(TriangleCodes(count));
  }
};
const ShortRunCodes shortRunCodes;

}  // namespace

std::int64_t TRLEEncoder::RunCodeCount(std::int64_t count, std::int64_t limit) {
  // Whole sequences of limit codes cover limit x (limit + 1) / 2 pixels each.
  const std::int64_t perSequence = limit * (limit + 1) / 2;
  std::int64_t result = 0;
  if (perSequence > 0 && count >= perSequence) {
    // With limit 4 a sequence covers 10 pixels, so 23 pixels take 2 x 4 codes plus 2 for the
    // remaining 3, which makes 10.
    result = count / perSequence * limit;
    count %= perSequence;
  }
  if (count > 0) result += count < kShortRuns ? shortRunCodes.codes[count] : TriangleCodes(count);
  return result;
}

void TRLEEncoder::EmitClear() {
  nextWidthGrowth_ = growthStart_;
  clearLimit_ = clearLimitStart_;
  codesSinceClear_ = 0;
  tableRunLength_ = 0;
  TGIFEncoder::EmitClear();
  // The width returns only after the clear code is out, because the decoder reads that code at the
  // old width. clearPending_ stays set until the next EmitCounted and tells FlushRun that the
  // table is fresh.
  codeWidth_ = initialCodeWidth_;
}

inline void TRLEEncoder::EmitCounted(std::int32_t code) {
  clearPending_ = false;
  PutCode(code);
  ++codesSinceClear_;
  // After n codes the decoder is about to define entry endCode_ + n. For code size 8 that is 512
  // at n = 255, so the width becomes 10; the next growth is at 255 + 512 = 767.
  if (codesSinceClear_ >= nextWidthGrowth_) {
    ++codeWidth_;
    nextWidthGrowth_ += 1 << (codeWidth_ - 1);
  }
  // Tested after the growth, so that a clear code due at the same count already has the new width.
  if (codesSinceClear_ >= clearLimit_) EmitClear();
}

void TRLEEncoder::RestoreClearLimit() {
  clearLimit_ = clearLimitStart_;
  if (codesSinceClear_ >= clearLimit_) EmitClear();
}

// Needs a table just cleared. The k-th code names the entry being defined at that moment, a run of
// k pixels: with code size 8, eight pixels of value 5 give 5, 258, 259 (1 + 2 + 3 pixels) and then
// 258 for the last two.
void TRLEEncoder::RunFromScratch(std::int64_t count) {
  RaiseClearLimit();
  tablePixel_ = runPixel_;
  std::int64_t k = 1;
  while (count > 0) {
    if (k == 1) {
      tableRunLength_ = 1;
      EmitCounted(runPixel_);
      count -= 1;
    } else if (k <= count) {
      // Set before the code is written, because EmitCounted may clear the table and must be able
      // to leave 0 here.
      tableRunLength_ = k;
      EmitCounted(firstFreeCode_ + static_cast<std::int32_t>(k) - 2);
      count -= k;
    } else {
      // The closing code is shorter than k, yet it too makes the decoder add the previous run plus
      // one pixel.
      ++tableRunLength_;
      EmitCounted(count == 1 ? runPixel_ : firstFreeCode_ + static_cast<std::int32_t>(count) - 2);
      break;
    }
    k = codesSinceClear_ == 0 ? 1 : k + 1;
  }
  RestoreClearLimit();
}

// Repeating the pixel's own code costs count codes; starting over costs a clear code plus the
// sequence. Four pixels cost 4 either way and are repeated, while five would cost 5 against 4 and
// start over.
void TRLEEncoder::RunByRepeats(std::int64_t count) {
  if (count > RunCodeCount(count, runCodeLimit_) + 1) {
    EmitClear();
    RunFromScratch(count);
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) EmitCounted(runPixel_);
}

void TRLEEncoder::RunWithTable(std::int64_t count) {
  std::int64_t n = count / tableRunLength_;
  std::int64_t r = count % tableRunLength_;
  std::int64_t e = r > 0 ? 1 : 0;
  // The run would pass the code limit, so n is cut to the codes that fit before the clear code,
  // and e becomes the price of that clear code and of the rest written from scratch.
  if (codesSinceClear_ + n + e > runCodeLimit_) {
    n = runCodeLimit_ - codesSinceClear_;
    r = count - n * tableRunLength_;
    e = RunCodeCount(r, runCodeLimit_) + 1;
  }
  if (RunCodeCount(count, runCodeLimit_) + 1 < n + e) {
    EmitClear();
    RunFromScratch(count);
    return;
  }
  // Without the raised limit a clear code could fall among the n codes, and longestRunCode would
  // then name an entry the decoder no longer has.
  RaiseClearLimit();
  const auto longestRunCode = static_cast<std::int32_t>(firstFreeCode_ + tableRunLength_ - 2);
  for (std::int64_t i = 0; i < n; ++i) EmitCounted(longestRunCode);
  if (r > 0) {
    // Set when the n codes reached the limit and a clear code followed; the shorter runs are gone,
    // so the rest builds them anew.
    if (clearPending_)
      RunFromScratch(r);
    else
      EmitCounted(r == 1 ? runPixel_ : firstFreeCode_ + static_cast<std::int32_t>(r) - 2);
  }
  RestoreClearLimit();
}

// The order of the tests matters: a fresh table suits a new sequence, and RunWithTable divides by
// tableRunLength_, which must not be 0 there.
void TRLEEncoder::FlushRun(std::int64_t count) {
  if (count == 1)
    EmitCounted(runPixel_);
  else if (clearPending_)
    RunFromScratch(count);
  else if (tableRunLength_ >= 2 && tablePixel_ == runPixel_)
    RunWithTable(count);
  else
    RunByRepeats(count);
}

void TRLEEncoder::EncodeImage() {
  growthStart_ = clearCode_ - 1;
  // Above code size 3 the clear code comes one code before the width would grow (254 against 255
  // for size 8), so single pixels stay at the initial width. Only runs raise the limit.
  clearLimitStart_ = codeSize_ <= 3 ? 9 : clearCode_ - 2;
  runCodeLimit_ = kMaxCode - firstFreeCode_;
  EmitClear();
  if (AllPixelsInTable())
    EncodeSpans<false>();
  else
    EncodeSpans<true>();
}

template <bool kTestColors>
void TRLEEncoder::EncodeSpans() {
  // No pixel equals -1, so the first one opens a run, and with n = 0 nothing is flushed before it.
  // Colors need testing only where a run starts, and runs carry on across rows.
  runPixel_ = -1;
  std::int64_t n = 0;
  for (;;) {
    const std::uint8_t* p = SpanStart();
    const std::size_t length = static_cast<std::size_t>(SpanLength());
    std::size_t i = 0;
    while (i < length) {
      const std::uint8_t pixel = p[i];
      if (pixel != runPixel_) {
        if (kTestColors && pixel >= colorCount_) RaiseColorNotInTable();
        if (n == 1)  // FlushRun of a single pixel, taken here
          EmitCounted(runPixel_);
        else if (n > 1)
          FlushRun(n);
        runPixel_ = pixel;
        n = 0;
      }
      // The pixels equal to the run's from here on join it.
      const std::size_t same = EqualPrefix(p + i, length - i, pixel);
      n += static_cast<std::int64_t>(same);
      i += same;
    }
    if (!NextRow()) break;
  }
  FlushRun(n);
}

// ---- The smallest image data ----

namespace {

// The codes of one coding pass, packed least significant bit first.
class CodePacker {
 public:
  explicit CodePacker(std::vector<std::uint8_t>& out) : out_(out) {}
  void Put(std::uint32_t code, std::int32_t width) {
    bits_ |= static_cast<std::uint64_t>(code) << count_;
    count_ += width;
    while (count_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(bits_));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  void Finish() {
    if (count_ > 0) out_.push_back(static_cast<std::uint8_t>(bits_));
    bits_ = 0;
    count_ = 0;
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t bits_ = 0;
  std::int32_t count_ = 0;
};

// The dictionary as a table of prefix code x 256 + pixel -> code, with a generation in the high bits so
// that emptying it is one increment. One per thread, made on first use (4 MiB).
class Dictionary {
 public:
  static constexpr std::uint32_t kCodeBits = 12;
  Dictionary() : slots_(std::size_t{4096} * 256, 0) {}
  void Empty() {
    if (++generation_ >= (1u << (32 - kCodeBits))) {
      std::fill(slots_.begin(), slots_.end(), 0u);
      generation_ = 1;
    }
  }
  std::int32_t Find(std::uint32_t prefix, std::uint8_t pixel) const {
    const std::uint32_t slot = slots_[(prefix << 8) | pixel];
    return (slot >> kCodeBits) == generation_ ? static_cast<std::int32_t>(slot & 0xFFF) : -1;
  }
  void Add(std::uint32_t prefix, std::uint8_t pixel, std::uint32_t code) {
    slots_[(prefix << 8) | pixel] = (generation_ << kCodeBits) | code;
  }

 private:
  std::vector<std::uint32_t> slots_;
  std::uint32_t generation_ = 1;
};

// When a full dictionary is given up for a new one. keepRatio < 0: at once; 0: never; else when the
// pixels per code of the last window fall below keepRatio times the best window since the table filled.
struct RestartRule {
  double keepRatio;
};

// The state both coding passes share: the codes written so far at their widths, the dictionary's next
// free code, and when the full dictionary is given up for a new one.
class CodeStream {
 public:
  static constexpr std::uint32_t kMaxCodes = 4096;
  static constexpr std::int32_t kWindow = 512;  // codes per measured window once the table is full

  CodeStream(std::int32_t codeSize, RestartRule rule, Dictionary& dictionary, std::vector<std::uint8_t>& out)
      : codeSize_(codeSize),
        clear_(1u << codeSize),
        rule_(rule),
        dictionary_(dictionary),
        packer_(out),
        width_(codeSize + 1) {
    Restart();
  }
  // A code of the data, at the present width.
  void Put(std::uint32_t code) { packer_.Put(code, width_); }
  // After a code whose string was prefix, when the next string starts with pixel at position: the entry
  // every decoder makes for it (none once the table is full; one the dictionary holds already keeps its
  // code, and the new code is spent all the same), then a clear code where the rule says so.
  void Next(std::uint32_t prefix, std::uint8_t pixel, std::size_t position) {
    if (next_ < kMaxCodes) {
      if (dictionary_.Find(prefix, pixel) < 0) dictionary_.Add(prefix, pixel, next_);
      // The decoder makes this entry one code later, and widens its codes when its next free code
      // reaches 2^width: here that is when next passes 2^width.
      ++next_;
      if (next_ > (1u << width_) && width_ < 12) ++width_;
      if (next_ == kMaxCodes) {
        windowCodes_ = 0;
        windowStart_ = position;
        bestRate_ = 0;
      }
    } else if (rule_.keepRatio < 0) {
      Restart();
    } else if (rule_.keepRatio > 0 && ++windowCodes_ == kWindow) {
      const double rate = static_cast<double>(position - windowStart_) / kWindow;
      windowCodes_ = 0;
      windowStart_ = position;
      if (rate < bestRate_ * rule_.keepRatio) {
        Restart();
      } else {
        bestRate_ = std::max(bestRate_, rate);
      }
    }
  }
  // The code the next entry gets, kMaxCodes once the table is full.
  std::uint32_t NextCode() const { return next_; }
  // How often the table was started over, the first time included.
  std::uint32_t Restarts() const { return restarts_; }
  // The end code after the last code.
  void End() {
    // The decoder makes one more entry for the last code, and may widen for the end code with it.
    if (next_ < kMaxCodes && next_ + 1 > (1u << width_) && width_ < 12) ++width_;
    packer_.Put(clear_ + 1, width_);
    packer_.Finish();
  }

 private:
  void Restart() {
    ++restarts_;
    packer_.Put(clear_, width_);
    dictionary_.Empty();
    width_ = codeSize_ + 1;
    next_ = clear_ + 2;
  }

  std::int32_t codeSize_;
  std::uint32_t clear_;
  RestartRule rule_;
  Dictionary& dictionary_;
  CodePacker packer_;
  std::int32_t width_ = 0;
  std::uint32_t next_ = 0;
  std::int32_t windowCodes_ = 0;
  std::size_t windowStart_ = 0;
  double bestRate_ = 0;
  std::uint32_t restarts_ = 0;
};

// One coding pass with the longest matches; the codes (without framing) go to out.
void CodeWithRule(const std::uint8_t* pixels, std::size_t count, std::int32_t codeSize, RestartRule rule,
                  Dictionary& dictionary, std::vector<std::uint8_t>& out) {
  CodeStream codes(codeSize, rule, dictionary, out);
  std::uint32_t prefix = pixels[0];
  for (std::size_t i = 1; i < count; ++i) {
    const std::uint8_t pixel = pixels[i];
    const std::int32_t found = dictionary.Find(prefix, pixel);
    if (found >= 0) {
      prefix = static_cast<std::uint32_t>(found);
      continue;
    }
    codes.Put(prefix);
    codes.Next(prefix, pixel, i);
    prefix = pixel;
  }
  codes.Put(prefix);
  codes.End();
}

// One coding pass that does not always take the longest match: of the last few lengths that the
// dictionary matches at a position, the one whose next match reaches furthest. The entry each code
// makes is the one every decoder makes (the string of the code before and the first pixel of this
// one), so a shorter match makes an entry the dictionary holds already: its code is spent all the same.
void CodeFlexibly(const std::uint8_t* pixels, std::size_t count, std::int32_t codeSize, RestartRule rule,
                  Dictionary& dictionary, std::vector<std::uint8_t>& out) {
  constexpr std::size_t kChoices = 4;  // lengths tried below the longest match
  CodeStream stream(codeSize, rule, dictionary, out);
  std::vector<std::uint32_t> codes;  // codes[l - 1]: the code of the match of length l
  // The length of the longest match at position at.
  auto reach = [&](std::size_t at) {
    std::uint32_t code = pixels[at];
    std::size_t length = 1;
    while (at + length < count) {
      const std::int32_t found = dictionary.Find(code, pixels[at + length]);
      if (found < 0) break;
      code = static_cast<std::uint32_t>(found);
      ++length;
    }
    return length;
  };
  std::size_t pos = 0;
  while (pos < count) {
    codes.clear();
    std::uint32_t code = pixels[pos];
    codes.push_back(code);
    while (pos + codes.size() < count) {
      const std::int32_t found = dictionary.Find(code, pixels[pos + codes.size()]);
      if (found < 0) break;
      code = static_cast<std::uint32_t>(found);
      codes.push_back(code);
    }
    std::size_t length = codes.size();
    if (length > 1 && pos + length < count) {
      std::size_t bestEnd = pos + length + reach(pos + length);
      for (std::size_t l = length - 1; l >= 1 && l + kChoices >= codes.size(); --l) {
        const std::size_t end = pos + l + reach(pos + l);
        if (end > bestEnd) {
          bestEnd = end;
          length = l;
        }
      }
    }
    stream.Put(codes[length - 1]);
    pos += length;
    if (pos >= count) break;
    stream.Next(codes[length - 1], pixels[pos], pos);
  }
  stream.End();
}

// The matches of a coding pass over pixels that may each be one of two values (pixels[i] or
// alternatives[i]): every string of the dictionary that some choice of the values matches, level by
// level, so that the longest match over all choices is found. Each level keeps at most kWidest strings,
// those found first (the first value of a pixel before its alternative).
class ChoiceMatcher {
 public:
  ChoiceMatcher(const std::uint8_t* pixels, const std::uint8_t* alternatives, std::size_t count,
                const Dictionary& dictionary)
      : pixels_(pixels), alternatives_(alternatives), count_(count), dictionary_(dictionary) {}

  // The longest match at position at: its length (at least 1); Code(l) and Values(l, ...) then give
  // the string of length l <= that length which is kept for it.
  std::size_t Match(std::size_t at) {
    at_ = at;
    nodes_.clear();
    levels_.clear();
    levels_.push_back(0);
    nodes_.push_back(Node{pixels_[at], -1, pixels_[at]});
    if (alternatives_[at] != pixels_[at]) nodes_.push_back(Node{alternatives_[at], -1, alternatives_[at]});
    std::size_t length = 1;
    while (at + length < count_) {
      const std::size_t start = levels_.back(), end = nodes_.size();
      const std::uint8_t a = pixels_[at + length], b = alternatives_[at + length];
      for (std::size_t k = start; k < end && nodes_.size() - end < kWidest; ++k) {
        const std::uint32_t code = nodes_[k].code;
        const std::int32_t first = dictionary_.Find(code, a);
        if (first >= 0)
          nodes_.push_back(Node{static_cast<std::uint32_t>(first), static_cast<std::int32_t>(k), a});
        if (b == a || nodes_.size() - end >= kWidest) continue;
        const std::int32_t second = dictionary_.Find(code, b);
        if (second >= 0)
          nodes_.push_back(Node{static_cast<std::uint32_t>(second), static_cast<std::int32_t>(k), b});
      }
      if (nodes_.size() == end) break;
      levels_.push_back(end);
      ++length;
    }
    return length;
  }
  // Whether the strings kept for length hold code.
  bool Holds(std::size_t length, std::uint32_t code) const {
    const std::size_t end = length < levels_.size() ? levels_[length] : nodes_.size();
    for (std::size_t k = levels_[length - 1]; k < end; ++k)
      if (nodes_[k].code == code) return true;
    return false;
  }
  std::uint32_t Code(std::size_t length) const { return nodes_[levels_[length - 1]].code; }
  // The values of the string kept for length, into out[at .. at + length).
  void Values(std::size_t length, std::uint8_t* out) const {
    for (std::int32_t k = static_cast<std::int32_t>(levels_[length - 1]); k >= 0; k = nodes_[k].parent)
      out[at_ + --length] = nodes_[k].value;
  }

 private:
  static constexpr std::size_t kWidest = 8;
  struct Node {
    std::uint32_t code;
    std::int32_t parent;  // in nodes_, -1 for the first pixel
    std::uint8_t value;
  };
  const std::uint8_t* pixels_;
  const std::uint8_t* alternatives_;
  std::size_t count_;
  const Dictionary& dictionary_;
  std::size_t at_ = 0;
  std::vector<Node> nodes_;
  std::vector<std::size_t> levels_;  // levels_[l - 1]: the first node of the strings of length l
};

// One coding pass over pixels that may each be one of two values, with the longest match over the
// choices (flexible: of the last few lengths, the one whose next match reaches furthest). Every code
// makes the entry every decoder makes: the string of the code before and the first value of this one,
// so the entry is made once the next match is chosen. The one string a match cannot find then is that
// very entry, the string of the code before and its own first value: it is taken where it is longer.
// chosen receives the values written.
void CodeChoices(const std::uint8_t* pixels, const std::uint8_t* alternatives, std::size_t count,
                 std::int32_t codeSize, RestartRule rule, bool flexible, Dictionary& dictionary,
                 std::vector<std::uint8_t>& out, std::uint8_t* chosen) {
  constexpr std::size_t kChoices = 4;  // lengths tried below the longest match
  CodeStream stream(codeSize, rule, dictionary, out);
  ChoiceMatcher matcher(pixels, alternatives, count, dictionary);
  ChoiceMatcher ahead(pixels, alternatives, count, dictionary);
  std::uint32_t previous = 0;  // the code written last
  std::size_t previousAt = 0, previousLength = 0;
  std::size_t pos = 0;
  while (pos < count) {
    std::size_t length = matcher.Match(pos);
    std::uint32_t code = 0;
    bool repeat = false;  // the entry of the code before, with its own first value
    if (previousLength > 0 && length == previousLength && pos + length < count &&
        stream.NextCode() < CodeStream::kMaxCodes && matcher.Holds(length, previous)) {
      const std::uint8_t first = chosen[previousAt];
      repeat = pixels[pos + length] == first || alternatives[pos + length] == first;
    }
    if (repeat) {
      std::memmove(chosen + pos, chosen + previousAt, previousLength);
      chosen[pos + length] = chosen[previousAt];
      code = stream.NextCode();
      ++length;
    } else {
      if (flexible && length > 1 && pos + length < count) {
        const std::size_t longest = length;
        std::size_t bestEnd = pos + longest + ahead.Match(pos + longest);
        for (std::size_t l = longest - 1; l >= 1 && l + kChoices >= longest; --l) {
          const std::size_t end = pos + l + ahead.Match(pos + l);
          if (end > bestEnd) {
            bestEnd = end;
            length = l;
          }
        }
      }
      matcher.Values(length, chosen);
      code = matcher.Code(length);
    }
    if (previousLength > 0) {
      const std::uint32_t restarts = stream.Restarts();
      stream.Next(previous, chosen[pos], pos);
      if (stream.Restarts() != restarts) {
        // A new table: the match starts again from the first pixel alone.
        length = 1;
        code = chosen[pos];
      }
    }
    stream.Put(code);
    previous = code;
    previousAt = pos;
    previousLength = length;
    pos += length;
  }
  stream.End();
}

}  // namespace

namespace {

// The dictionary of the coding passes: one per thread, made on first use.
Dictionary& ThreadDictionary() {
  thread_local std::unique_ptr<Dictionary> dictionary;
  if (!dictionary) dictionary = std::make_unique<Dictionary>();
  return *dictionary;
}

// The image data of the shortest of the passes that pass(trial, k) writes for k = 0, 1, ... until it
// returns false (none for no pixels): the minimum code size byte, the codes in data sub-blocks and
// the terminator.
template <typename Pass>
std::vector<std::uint8_t> ShortestData(std::size_t count, std::int32_t codeSize, Pass pass) {
  std::vector<std::uint8_t> best;
  if (count == 0) {
    // The end code alone.
    CodePacker packer(best);
    packer.Put((1u << codeSize) + 1, codeSize + 1);
    packer.Finish();
  } else {
    std::vector<std::uint8_t> trial;
    for (int k = 0; pass(trial, k); ++k) {
      if (best.empty() || trial.size() < best.size()) best.swap(trial);
      trial.clear();
    }
  }
  std::vector<std::uint8_t> out;
  out.reserve(best.size() + best.size() / 255 + 3);
  out.push_back(static_cast<std::uint8_t>(codeSize));
  for (std::size_t i = 0; i < best.size(); i += 255) {
    const std::size_t n = std::min<std::size_t>(255, best.size() - i);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), best.begin() + static_cast<std::ptrdiff_t>(i),
               best.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  out.push_back(0);
  return out;
}

}  // namespace

std::vector<std::uint8_t> EncodeSmallestImageData(const std::uint8_t* pixels, std::size_t count,
                                                  std::int32_t codeSize, bool thorough) {
  codeSize = std::clamp(codeSize, 2, 8);
  if (!pixels) count = 0;
  static constexpr RestartRule kQuick[] = {{-1}, {0.85}};
  static constexpr RestartRule kThorough[] = {{-1}, {0}, {0.95}};
  static constexpr RestartRule kFlexible[] = {{-1}, {0.85}};
  return ShortestData(count, codeSize, [&](std::vector<std::uint8_t>& trial, int k) {
    Dictionary& dictionary = ThreadDictionary();
    if (!thorough) {
      if (k >= 2) return false;
      CodeWithRule(pixels, count, codeSize, kQuick[k], dictionary, trial);
    } else if (k < 3) {
      CodeWithRule(pixels, count, codeSize, kThorough[k], dictionary, trial);
    } else if (k < 5) {
      CodeFlexibly(pixels, count, codeSize, kFlexible[k - 3], dictionary, trial);
    } else {
      return false;
    }
    return true;
  });
}

std::vector<std::uint8_t> EncodeSmallestImageDataOfChoices(const std::uint8_t* pixels,
                                                           const std::uint8_t* alternatives,
                                                           std::size_t count, std::int32_t codeSize,
                                                           bool thorough, std::vector<std::uint8_t>* chosen) {
  codeSize = std::clamp(codeSize, 2, 8);
  if (!pixels || !alternatives) count = 0;
  if (std::equal(pixels, pixels + count, alternatives)) {
    if (chosen) chosen->assign(pixels, pixels + count);
    return EncodeSmallestImageData(pixels, count, codeSize, thorough);
  }
  struct Pass {
    RestartRule rule;
    bool flexible;
  };
  static constexpr Pass kQuick[] = {{{-1}, false}, {{0.85}, false}};
  static constexpr Pass kThorough[] = {{{-1}, false}, {{0}, false}, {{0.85}, false}, {{-1}, true}};
  const std::span<const Pass> passes =
      thorough ? std::span<const Pass>(kThorough) : std::span<const Pass>(kQuick);
  std::vector<std::uint8_t> values(count), bestValues;
  std::size_t bestSize = SIZE_MAX;
  std::vector<std::uint8_t> data =
      ShortestData(count, codeSize, [&](std::vector<std::uint8_t>& trial, int k) {
        if (k >= static_cast<int>(passes.size())) return false;
        CodeChoices(pixels, alternatives, count, codeSize, passes[k].rule, passes[k].flexible,
                    ThreadDictionary(), trial, values.data());
        if (chosen && trial.size() < bestSize) {
          bestSize = trial.size();
          bestValues = values;
        }
        return true;
      });
  if (chosen) *chosen = std::move(bestValues);
  return data;
}
