#include "gif/lzw_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "color/codec_exception.h"
#include "gif/gif_messages.h"
#include "gif/gif_reader.h"
#include "gif/gif_image.h"

namespace {

static_assert(std::endian::native == std::endian::little, "the bit reader loads codes as little-endian words");

constexpr std::int32_t kTableSize = 4096;   // codes 0..4095
constexpr std::int32_t kMaxCode = 4095;
constexpr std::int32_t kStackSize = 8192;   // longest string expanded on the way out
constexpr std::int32_t kNoData = -1;

// The LZW decoder of one frame's image data.
//
// Codes are taken least significant bit first from a buffer that holds the last two bytes of the
// previous data sub-block followed by the current one; the next sub-block is read only when the buffer
// holds no bits beyond the code being taken, so the stream is consumed exactly as far as the codes
// need it. A code is never taken from bits outside the buffered data: when a one-byte sub-block leaves
// it incomplete the next sub-block is read as well.
//
// Each code's whole string is written at once. While the table is well formed (every entry extends an
// earlier one) the string of an entry is a copy of output written before: the string of its prefix as
// emitted at pos, plus one pixel; this is the fast path. Damaged data can make entries that refer to
// codes not yet defined, and chains of such entries can loop; from the first such code until the next
// clear code, strings are expanded by walking the prefix chain, and a chain that loops raises "Circular
// decoder table entry" before it would exceed kStackSize values.
class LzwDecoder {
 public:
  LzwDecoder(TGIFReader& reader, TGIFSubImage& frame, std::int32_t minCodeSize)
      : reader_(reader), frame_(frame), clear_(1 << minCodeSize), end_(clear_ + 1) {
    // Only the clear code and the end code start with values. A literal code is its own one-pixel
    // string and is never looked up in the tables; entries above the end code are written before they
    // are read, or read as empty (see Entry*) while never written. Of the bit buffer only the two carried
    // bytes start at 0: every other byte is written by the sub-block reads before it is loaded.
    // The table itself is set up by the clear code that every decoding begins with (see ReadCode).
    for (std::int32_t i = clear_; i < clear_ + 2; ++i) prefix_[i] = suffix_[i] = 0;
    buffer_[0] = buffer_[1] = 0;
  }

  // Writes up to count pixels to out (which has kPixelSlack bytes of room beyond count); returns how
  // many were written. Stops early at the end code or when the data ends.
  std::size_t Decode(std::uint8_t* out, std::size_t count);
  // The one further value that the reader requests and drops after the pixels: a value left over from
  // the last string, else the next code (normally the end code, whose handling passes over the rest of
  // the data).
  void DropOneValue();
  // Passes over any data sub-blocks that remain up to the block terminator.
  void SkipRemainingData() {
    // Mostly only the block terminator is left.
    if (!finished_ && !reader_.SkipByteIf(0)) SkipSubBlocks(reader_);
    finished_ = true;
  }

 private:
  void ResetTable() {
    written_ = std::max(written_, next_);
    for (std::int32_t i = clear_ + 2; i < written_; ++i) {
      prefix_[i] = 0;
      suffix_[i] = 0;
    }
    codeSize_ = MinCodeSize() + 1;
    limit_ = 2 * clear_;
    next_ = clear_ + 2;
    wellFormed_ = true;
  }
  std::int32_t MinCodeSize() const { return std::countr_zero(static_cast<std::uint32_t>(clear_)); }

  // Enters the entry old code + pixel at the next free code, while there is room in the table.
  void AddEntry(std::int32_t pixel) {
    if (next_ > kMaxCode) return;
    prefix_[next_] = static_cast<std::uint16_t>(oldCode_);
    suffix_[next_] = static_cast<std::uint8_t>(pixel);
    ++next_;
    if (next_ >= limit_ && limit_ <= kMaxCode) {
      limit_ *= 2;
      ++codeSize_;
    }
  }

  std::int32_t ReadCode() {
    if (fresh_) {
      fresh_ = false;
      return clear_;  // decoding always begins with a table reset
    }
    if (bitEnd_ - bitPos_ <= codeSize_ && !Fill()) return kNoData;
    std::uint64_t word;
    std::memcpy(&word, buffer_.data() + (bitPos_ >> 3), sizeof word);
    const auto code = static_cast<std::int32_t>((word >> (bitPos_ & 7)) & ((1u << codeSize_) - 1));
    bitPos_ += codeSize_;
    return code;
  }

  // Brings in data until the buffer holds the next code completely; false when there is no more.
  bool Fill() {
    if (finished_) {
      if (bitPos_ >= bitEnd_) WarnUnderrun();
      return false;
    }
    if (!ReadSubBlock()) return false;
    while (bitEnd_ - bitPos_ < codeSize_) {
      if (finished_) {
        WarnUnderrun();  // the data ends inside a code
        return false;
      }
      if (!ReadSubBlock()) return false;
    }
    return true;
  }

  // Reads one data sub-block behind the two carried bytes; false when the stream has no size byte.
  bool ReadSubBlock() {
    const auto size = reader_.ReadByte();
    if (!size) return false;
    buffer_[0] = buffer_[byteEnd_ - 2];
    buffer_[1] = buffer_[byteEnd_ - 1];
    std::int64_t k = *size;
    const std::span<const std::uint8_t> inPlace = reader_.BytesInPlace();
    // Bytes of the sub-block taken as whole 8-byte words: all of them, rounded up, when the stream's
    // bytes are at hand that far.
    const std::size_t words = (static_cast<std::size_t>(k) + 7) / 8;
    if (k == 0) {
      finished_ = true;
      std::memset(buffer_.data() + 2, 0, 8);
    } else if (inPlace.size() >= 8 * words) {
      // The first code after a refill is loaded at once from the byte that holds its first bit (one of
      // the two carried bytes). A load that spans several fresh smaller stores (the carried bytes, the
      // copy and the zeros below) has to wait until they reach the cache; so the eight bytes from that
      // byte on are stored once more in one piece, from which the load is served directly.
      std::uint8_t* to = buffer_.data() + 2;
      for (std::size_t i = 0; i < words; ++i) {
        std::uint64_t word;
        std::memcpy(&word, inPlace.data() + 8 * i, 8);
        std::memcpy(to + 8 * i, &word, 8);
      }
      reader_.Skip(k);
      // The word loads of ReadCode may reach up to 7 bytes past the data: they read zeros there.
      std::memset(to + k, 0, 8);
      std::uint64_t first;
      std::memcpy(&first, inPlace.data(), 8);
      if (k < 8) first &= (std::uint64_t{1} << (8 * k)) - 1;
      // The byte of the next code's first bit: 0 or 1 (a carried byte), or 2 when nothing was left.
      const std::int32_t from = (bitPos_ - bitEnd_ + 16) >> 3;
      const std::uint64_t word = from == 0   ? (std::uint64_t{buffer_[0]} | std::uint64_t{buffer_[1]} << 8 | first << 16)
                                 : from == 1 ? (std::uint64_t{buffer_[1]} | first << 8)
                                             : first;
      std::memcpy(buffer_.data() + from, &word, 8);
    } else {
      // One read: a sub-block cut by the end of the stream keeps the bytes that are there.
      const std::int64_t got = std::max<std::int64_t>(0, reader_.Read(buffer_.data() + 2, k));
      if (got < k) {
        frame_.ReportWarning(GIFWarningSeverity, gifmsg::PrematureEnd);
        k = got;
      }
      std::memset(buffer_.data() + 2 + k, 0, 8);
    }
    bitPos_ = bitPos_ - bitEnd_ + 16;
    byteEnd_ = 2 + static_cast<std::int32_t>(k);
    bitEnd_ = 8 * byteEnd_;
    return true;
  }

  void WarnUnderrun() {
    if (underrunWarned_) return;  // one warning per frame
    underrunWarned_ = true;
    frame_.ReportWarning(GIFWarningSeverity, gifmsg::BitBufferUnderrun);
  }

  // The end code: passes over the rest of the data.
  void EndOfData() { SkipRemainingData(); }

  // Expands code by walking its prefix chain onto the stack (last pixel first) and enters the new
  // table entry; returns the number of values on the stack. For the damaged table only.
  std::int32_t ExpandByChain(std::int32_t code);
  // Writes the top `count` stack values (first pixel first) to out.
  void PopStack(std::uint8_t* out, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) out[i] = stack_[stackTop_ - 1 - i];
    stackTop_ -= count;
  }

  TGIFReader& reader_;
  TGIFSubImage& frame_;  // sender of warnings
  const std::int32_t clear_;  // clear code C = 2^m
  const std::int32_t end_;    // end code E = C + 1
  std::int32_t codeSize_ = 0;  // bits of the next code: m+1..12
  std::int32_t limit_ = 0;     // 2^codeSize_; doubles while at most 4095
  std::int32_t next_ = 0;      // next free code, C+2..4096
  std::int32_t written_ = 0;     // entries from this one up (and from next_ up) were never written
  // Prefix and suffix of an entry; one never written holds the empty values 0 and 0.
  std::int32_t EntryPrefix(std::int32_t code) const { return code < std::max(written_, next_) ? prefix_[code] : 0; }
  std::int32_t EntrySuffix(std::int32_t code) const { return code < std::max(written_, next_) ? suffix_[code] : 0; }
  std::int32_t oldCode_ = 0;     // the code before the present one
  std::int32_t firstValue_ = 0;  // the first pixel of the most recent string
  bool fresh_ = true;
  bool finished_ = false;  // the block terminator has been read, or the end code passed over the data
  bool underrunWarned_ = false;
  bool wellFormed_ = true;  // every entry since the last clear extends an entry defined before it

  // Fast path bookkeeping, valid while wellFormed_: where the old code's string was written.
  std::size_t oldPos_ = 0;
  std::int32_t oldLength_ = 0;

  // Values of the last string that did not fit into the frame (the reader drops one of them).
  std::int32_t pending_ = 0;

  // Bit buffer: 2 carried bytes, up to 255 bytes of a sub-block, and room for an 8-byte load at the end.
  std::array<std::uint8_t, 2 + 255 + 8> buffer_;
  std::int32_t byteEnd_ = 2;  // 2 + size of the last sub-block read
  std::int32_t bitPos_ = 0;   // next bit to take, at most bitEnd_
  std::int32_t bitEnd_ = 0;   // 8 * byteEnd_

  std::array<std::uint16_t, kTableSize> prefix_;
  std::array<std::uint8_t, kTableSize> suffix_;   // last pixel of the entry's string
  std::array<std::uint8_t, kTableSize> first_;    // first pixel of the entry's string (fast path; above E)
  std::array<std::uint16_t, kTableSize> length_;  // length of the entry's string (fast path; above E)
  std::array<std::uint32_t, kTableSize> position_;  // where the entry's string stands in the output
  std::array<std::uint8_t, kStackSize> stack_;
  std::int32_t stackTop_ = 0;
};

// Copies a string written earlier in the output; src + length <= dst, and the slack beyond the frame
// allows whole 8-byte words.
inline void CopyEarlierOutput(std::uint8_t* dst, const std::uint8_t* src, std::size_t length) {
  std::size_t i = 0;
  do {
    std::uint64_t word;
    std::memcpy(&word, src + i, 8);
    std::memcpy(dst + i, &word, 8);
    i += 8;
  } while (i < length);
}

std::int32_t LzwDecoder::ExpandByChain(std::int32_t code) {
  const std::int32_t incoming = code;
  stackTop_ = 0;
  auto push = [this](std::int32_t value) {
    if (stackTop_ == kStackSize) RaiseCodecError(gifmsg::CircularTableEntry);
    stack_[stackTop_++] = static_cast<std::uint8_t>(value);
  };
  if (code >= next_) {
    push(firstValue_);
    code = oldCode_;
  }
  while (code >= clear_) {
    push(EntrySuffix(code));
    const std::int32_t prefix = EntryPrefix(code);
    if (prefix == code) RaiseCodecError(gifmsg::CircularTableEntry);
    code = prefix;
  }
  firstValue_ = code;  // a literal code: its string is the code itself
  push(firstValue_);
  AddEntry(firstValue_);
  oldCode_ = incoming;
  return stackTop_;
}

std::size_t LzwDecoder::Decode(std::uint8_t* out, std::size_t count) {
  std::size_t cur = 0;
  while (cur < count) {
    std::int32_t code = ReadCode();
    if (code < 0) break;
    if (code == clear_) {
      ResetTable();
      do code = ReadCode();
      while (code == clear_);
      if (code < 0) break;
      oldCode_ = code;
      firstValue_ = code;
      if (code == end_) {
        EndOfData();
        break;
      }
      // The first code after a clear is handed out as it is.
      out[cur] = static_cast<std::uint8_t>(code);
      if (code >= next_) wellFormed_ = false;  // a code that is not in the table
      oldPos_ = cur;
      oldLength_ = 1;
      ++cur;
      continue;
    }
    if (code == end_) {
      EndOfData();
      break;
    }
    const std::size_t room = count - cur;
    if (wellFormed_ && code < next_) {
      std::int32_t length;
      std::int32_t first;
      if (code < clear_) {
        length = 1;
        first = code;
        out[cur] = static_cast<std::uint8_t>(code);
      } else {
        length = length_[code];
        first = first_[code];
        if (static_cast<std::size_t>(length) <= room) {
          CopyEarlierOutput(out + cur, out + position_[code], static_cast<std::size_t>(length));
        } else {
          std::memmove(out + cur, out + position_[code], room);
          pending_ = length - static_cast<std::int32_t>(room);
        }
      }
      if (next_ <= kMaxCode) {
        first_[next_] = static_cast<std::uint8_t>(firstValue_);
        length_[next_] = static_cast<std::uint16_t>(oldLength_ + 1);
        position_[next_] = static_cast<std::uint32_t>(oldPos_);
      }
      firstValue_ = first;
      AddEntry(first);
      oldCode_ = code;
      oldPos_ = cur;
      oldLength_ = length;
      cur += std::min<std::size_t>(static_cast<std::size_t>(length), room);
    } else if (wellFormed_ && code == next_) {
      // The string of the old code followed by its own first pixel.
      const std::int32_t length = oldLength_ + 1;
      first_[next_] = static_cast<std::uint8_t>(firstValue_);
      length_[next_] = static_cast<std::uint16_t>(length);
      position_[next_] = static_cast<std::uint32_t>(oldPos_);
      if (static_cast<std::size_t>(length) <= room) {
        CopyEarlierOutput(out + cur, out + oldPos_, static_cast<std::size_t>(oldLength_));
        out[cur + static_cast<std::size_t>(oldLength_)] = static_cast<std::uint8_t>(firstValue_);
      } else {
        std::memmove(out + cur, out + oldPos_, room);  // room <= oldLength_: no pixel of its own fits
        pending_ = length - static_cast<std::int32_t>(room);
      }
      AddEntry(firstValue_);
      oldCode_ = code;
      oldPos_ = cur;
      oldLength_ = length;
      cur += std::min<std::size_t>(static_cast<std::size_t>(length), room);
    } else {
      wellFormed_ = false;
      const std::int32_t length = ExpandByChain(code);
      const auto n = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(length), room));
      PopStack(out + cur, n);
      pending_ = length - n;
      cur += static_cast<std::size_t>(n);
    }
  }
  return cur;
}

void LzwDecoder::DropOneValue() {
  if (pending_ > 0) {
    --pending_;
    return;
  }
  std::int32_t code = ReadCode();
  if (code < 0) return;
  if (code == clear_) {
    ResetTable();
    do code = ReadCode();
    while (code == clear_);
    if (code < 0) return;
    oldCode_ = code;
    firstValue_ = code;
    if (code == end_) EndOfData();
    return;
  }
  if (code == end_) {
    EndOfData();
    return;
  }
  // The value is dropped; only a damaged table can still fail, on a circular entry.
  if (!wellFormed_) ExpandByChain(code);
}

// Puts the rows of an interlaced frame, decoded one after the other, in their places, following the
// cycles of the row permutation with one row of temporary room.
// Only the first `written` rows in decode order hold decoded pixels; the rest hold the fill value.
void Deinterlace(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t written,
                 std::uint8_t fill) {
  if (height < 2 || width == 0) return;
  std::vector<std::uint32_t> order(height);
  InterlacedRowOrder(height, order.data());
  if (written <= height / 2) {
    // Data that ends early: move the few decoded rows aside, fill their places, and put them where they
    // belong, instead of moving every row of the frame.
    const std::size_t bytes = static_cast<std::size_t>(written) * width;
    std::vector<std::uint8_t> decoded(pixels, pixels + bytes);
    std::memset(pixels, fill, bytes);
    for (std::uint32_t i = 0; i < written; ++i)
      std::memcpy(pixels + static_cast<std::size_t>(order[i]) * width, decoded.data() + static_cast<std::size_t>(i) * width,
                  width);
    return;
  }
  std::vector<std::uint32_t> source(height);  // source[row]: the decoded row that belongs there
  for (std::uint32_t i = 0; i < height; ++i) source[order[i]] = i;
  std::vector<bool> done(height, false);
  std::vector<std::uint8_t> saved(width);
  auto row = [&](std::uint32_t r) { return pixels + static_cast<std::size_t>(r) * width; };
  for (std::uint32_t start = 0; start < height; ++start) {
    if (done[start]) continue;
    done[start] = true;
    if (source[start] == start) continue;
    std::memcpy(saved.data(), row(start), width);
    std::uint32_t target = start;
    for (;;) {
      const std::uint32_t from = source[target];
      if (from == start) {
        std::memcpy(row(target), saved.data(), width);
        break;
      }
      std::memcpy(row(target), row(from), width);
      done[from] = true;
      target = from;
    }
  }
}

}  // namespace

void InterlacedRowOrder(std::uint32_t height, std::uint32_t* order) {
  std::uint32_t row = 0, step = 8, pass = 0;
  for (std::uint32_t i = 0; i < height; ++i) {
    order[i] = row;
    row += step;
    while (row >= height && pass < 4) {
      if (pass > 0) step /= 2;
      ++pass;
      row = step / 2;
    }
  }
}

void TGIFFramePixelReader::Read(TGIFSubImage& frame, TGIFReader& reader) {
  Read(frame, reader, frame.OtherFramesPixels());
}

void TGIFFramePixelReader::Read(TGIFSubImage& frame, TGIFReader& reader, std::uint64_t otherPixels) {
  const std::uint8_t fill = frame.FillValue();
  // A large buffer with a fill value of 0 comes zeroed from fresh pages, and only what the decoder wrote
  // beyond its last pixel (at most one word of a string copy) needs clearing. Any other buffer is left
  // unset and everything the decoder did not write is filled: a small zeroed buffer would bypass the
  // allocator's fast per-thread cache and cost more than the filling.
  constexpr std::size_t kZeroedFrom = std::size_t{1} << 16;
  const bool zeroed = fill == 0 && static_cast<std::size_t>(frame.Width()) * frame.Height() >= kZeroedFrom;
  std::uint8_t* pixels = frame.NewPixelsForDecoding(zeroed, otherPixels);
  const auto count = static_cast<std::size_t>(frame.DataSize());
  std::size_t decoded = 0;
  auto fillRest = [&] {
    const std::size_t end = zeroed ? std::min(count, decoded + 8) : count;
    if (pixels && end > decoded) std::memset(pixels + decoded, fill, end - decoded);
  };

  const auto minCodeSize = reader.ReadByte();
  if (!minCodeSize) {
    fillRest();
    return;
  }
  if (*minCodeSize > 11) {
    // The clear code would lie beyond the 4096 codes of the table: damaged data.
    fillRest();
    frame.ReportWarning(GIFWarningSeverity, gifmsg::InvalidData);
    SkipSubBlocks(reader);
    return;
  }
  // About 50 KB of tables, on the stack: a heap allocation per frame costs more than the decoding of
  // a small frame.
  LzwDecoder decoderTables(reader, frame, *minCodeSize);
  LzwDecoder* decoder = &decoderTables;
  try {
    if (count > 0) decoded = decoder->Decode(pixels, count);
    fillRest();
    if (frame.Interlaced() && count > 0) {
      // Rows touched by the decoder, including the word a string copy may write beyond its end.
      const std::size_t touched = std::min(count, decoded + 8);
      const auto rows = static_cast<std::uint32_t>((touched + frame.Width() - 1) / frame.Width());
      Deinterlace(pixels, frame.Width(), frame.Height(), rows, fill);
    }
    decoder->DropOneValue();
  } catch (...) {
    fillRest();
    throw;
  }
  // Codes beyond the frame's pixels are passed over with the rest of the data, so that the next block
  // is read from its start.
  decoder->SkipRemainingData();
}
