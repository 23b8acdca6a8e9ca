#include "gif/lzw_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "color/codec_exception.h"
#include "gif/gif_messages.h"

namespace {

static_assert(std::endian::native == std::endian::little,
              "the bit reader loads codes as little-endian words");

constexpr std::int32_t kTableSize = 4096;  // codes 0..4095
constexpr std::int32_t kMaxCode = 4095;
constexpr std::int32_t kMaxCodeBits = 12;
constexpr std::int32_t kStackSize = kLzwMaxCodePixels;  // longest string expanded on the way out
constexpr std::int32_t kNoData = -1;
// Bytes that the decoder may write beyond the last pixel it decoded: strings are copied in 16-byte
// pieces. They land in the slack of the pixel buffer.
constexpr std::size_t kWriteOvershoot = 16;
static_assert(kWriteOvershoot <= kLzwOutputSlack);
// The value of every literal code up to 2047 (its low 8 bits), followed by room for a 16-byte load: the
// place where the string of a literal stands.
constexpr std::array<std::uint8_t, 2048 + 16> kLiteralStrings = [] {
  std::array<std::uint8_t, 2048 + 16> values{};
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i);
  return values;
}();

// An entry of the well-formed table in one 64-bit word, so that the whole table takes 32 KB: where its
// string stands, in bits 0..47 (in the output for an entry, in kLiteralStrings for a literal), and its
// length in bits 48..63. The clear code and the end code are 0: no string. Every string is then
// written the same way, with one 16-byte copy for strings of up to 16 pixels, without a branch on
// what kind of code it is.
constexpr int kLengthShift = 48;
constexpr std::uint64_t kAddressMask = (std::uint64_t{1} << kLengthShift) - 1;
inline std::uint64_t MakeEntry(const std::uint8_t* string, std::size_t length) {
  return reinterpret_cast<std::uintptr_t>(string) | std::uint64_t{length} << kLengthShift;
}
inline const std::uint8_t* EntryString(std::uint64_t entry) {
  return reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(entry & kAddressMask));
}
inline std::uint32_t EntryLength(std::uint64_t entry) {
  return static_cast<std::uint32_t>(entry >> kLengthShift);
}
// The entries of the literal codes 0..2047, made once: a frame's decoder copies those below its clear
// code (a small frame would otherwise spend a good part of its time making them).
const std::array<std::uint64_t, 2048>& LiteralEntries() {
  static const std::array<std::uint64_t, 2048> entries = [] {
    std::array<std::uint64_t, 2048> made{};
    for (std::size_t i = 0; i < made.size(); ++i) made[i] = MakeEntry(kLiteralStrings.data() + i, 1);
    return made;
  }();
  return entries;
}

// Addresses of 48 bits, as user space has on x86-64 and AArch64 Linux; a decoder whose buffers lie beyond
// them decodes every frame by walking the prefix chains instead (see LzwDecoder).
inline bool FitsEntry(const void* p, std::size_t size) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)) + size <= kAddressMask;
}

// Strings longer than this (long runs) are copied by the C library, whose wide moves win there; below
// it the call costs more than the 16-byte pieces.
constexpr std::uint32_t kLibraryCopyFrom = 512;

// Copies 16 bytes; the two places may overlap (one 16-byte load and one store).
inline void CopyPiece(std::uint8_t* dst, const std::uint8_t* src) { std::memmove(dst, src, 16); }

// Copies a string written earlier in the output; src + length <= dst, and the slack beyond the frame
// allows whole 16-byte pieces.
inline void CopyEarlierOutput(std::uint8_t* dst, const std::uint8_t* src, std::size_t length) {
  std::size_t i = 0;
  do {
    CopyPiece(dst + i, src + i);
    i += 16;
  } while (i < length);
}

// Writes at dst the string of oldLength (below 16) pixels that stands at src, followed by its own first
// pixel. Runs of one color come as chains of such codes, each reading what the one before wrote: built
// in a register and stored in one piece, the next load of it is served from that one store, where a
// byte stored after a copy would make that load wait until both stores had reached the cache.
inline void PutExtendedString(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t oldLength) {
#if defined(__SSE2__)
  // 16 bytes loaded from kOneByte + 16 - k have 0xFF in byte k alone.
  alignas(16) static constexpr std::array<std::uint8_t, 32> kOneByte = [] {
    std::array<std::uint8_t, 32> bytes{};
    bytes[16] = 0xFF;
    return bytes;
  }();
  const __m128i string = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  __m128i first = _mm_unpacklo_epi8(string, string);
  first = _mm_shuffle_epi32(_mm_shufflelo_epi16(first, 0), 0);
  const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kOneByte.data() + 16 - oldLength));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                   _mm_or_si128(_mm_and_si128(at, first), _mm_andnot_si128(at, string)));
#else
  CopyPiece(dst, src);
  dst[oldLength] = src[0];
#endif
}

// The data sub-blocks of one image as a stream of bytes, followed by slack readable bytes.
class SubBlockInput {
 public:
  SubBlockInput(std::span<const std::uint8_t> bytes, std::size_t slack) : bytes_(bytes), slack_(slack) {}
  // One byte, or nothing at the end.
  std::optional<std::uint8_t> ReadByte() {
    if (position_ >= bytes_.size()) return std::nullopt;
    return bytes_[position_++];
  }
  bool SkipByteIf(std::uint8_t value) {
    if (position_ >= bytes_.size() || bytes_[position_] != value) return false;
    ++position_;
    return true;
  }
  // Bytes left before the end, and where they stand (with Slack() readable bytes beyond them).
  std::size_t Left() const { return bytes_.size() - position_; }
  std::size_t Position() const { return position_; }
  std::size_t Slack() const { return slack_; }
  const std::uint8_t* Here() const { return bytes_.data() + position_; }
  void Skip(std::size_t count) { position_ += std::min(count, Left()); }
  // Passes over sub-blocks up to and including the block terminator, or to the end.
  void SkipSubBlocks() {
    for (;;) {
      const auto size = ReadByte();
      if (!size || *size == 0) return;
      Skip(*size);
    }
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t slack_;
  std::size_t position_ = 0;
};

// The LZW decoder of one image's code stream.
//
// Codes are taken least significant bit first from a buffer that holds the last two bytes of the
// previous data sub-block followed by the current one; the next sub-block is read only when the buffer
// holds no bits beyond the code being taken, so the stream is consumed exactly as far as the codes
// need it. A code is never taken from bits outside the buffered data: when a one-byte sub-block leaves
// it incomplete the next sub-block is read as well.
//
// Each code's whole string is written at once. While the table is well formed (every entry extends an
// earlier one) the string of an entry is a copy of output written before: the string of its prefix as
// written at some place, plus the pixel after it (see MakeEntry); this is the fast path, which keeps
// its state in local variables (stores through the pixel pointer may alias any member). Damaged data
// can make entries that refer to codes not yet defined, and chains of such entries can loop; from the
// first such code until the next clear code, strings are expanded by walking the prefix chain, and a
// chain that loops raises "Circular decoder table entry" before it would exceed kStackSize values.
class LzwDecoder {
 public:
  LzwDecoder(std::span<const std::uint8_t> subBlocks, std::size_t inputSlack, LzwWarnings& warnings,
             std::int32_t minCodeSize)
      : input_(subBlocks, inputSlack), warnings_(warnings), clear_(1 << minCodeSize), end_(clear_ + 1) {
    // A literal code is its own one-pixel string (of which the frame keeps the low 8 bits). Entries
    // above the end code are written before they are read; in the damaged table one never written in
    // the present table reads as empty (see Entry*). Of the bit buffer only the two carried bytes start
    // at 0: every other byte is written by the sub-block reads before it is loaded. The rest of the
    // table is set up by the clear code that every decoding begins with (see ReadCode).
    std::memcpy(entry_.data(), LiteralEntries().data(), static_cast<std::size_t>(clear_) * sizeof entry_[0]);
    entry_[clear_] = entry_[end_] = 0;
    prefix_[clear_] = prefix_[end_] = 0;
    suffix_[clear_] = suffix_[end_] = 0;
    state_.next = clear_ + 2;
    buffer_[0] = buffer_[1] = 0;
  }

  // Writes up to count pixels to out (which has kLzwOutputSlack bytes of room beyond count, of which it
  // may write kWriteOvershoot); returns how many were written. Stops early at the end code or when the
  // data ends.
  std::size_t Decode(std::uint8_t* out, std::size_t count);
  // The one further value that the reader requests and drops after the pixels: a value left over from
  // the last string, else the next code (normally the end code, whose handling passes over the rest of
  // the data).
  void DropOneValue();
  // Passes over any data sub-blocks that remain up to the block terminator; returns the bytes of the
  // input taken in all.
  std::size_t SkipRemainingData() {
    // Mostly only the block terminator is left.
    if (!finished_ && !input_.SkipByteIf(0)) input_.SkipSubBlocks();
    finished_ = true;
    return input_.Position();
  }

 private:
  void ResetTable() {
    state_.codeSize = MinCodeSize() + 1;
    state_.limit = 2 * clear_;
    state_.next = clear_ + 2;
    wellFormed_ = true;
  }
  std::int32_t MinCodeSize() const { return std::countr_zero(static_cast<std::uint32_t>(clear_)); }
  // The clear code: resets the table and reads the code after it (and after any further clear codes),
  // which becomes the old code and the first value. False when there is none or it is the end code
  // (whose handling passes over the rest of the data); else code is that first code.
  bool RestartTable(std::int32_t& code) {
    ResetTable();
    do code = ReadCode();
    while (code == clear_);
    if (code < 0) return false;
    state_.oldCode = code;
    state_.firstValue = code;
    if (code == end_) {
      EndOfData();
      return false;
    }
    return true;
  }

  // Enters the entry old code + pixel at the next free code, while there is room in the table (for the
  // damaged table).
  void AddEntry(std::int32_t pixel) {
    if (state_.next > kMaxCode) return;
    prefix_[state_.next] = static_cast<std::uint16_t>(state_.oldCode);
    suffix_[state_.next] = static_cast<std::uint8_t>(pixel);
    ++state_.next;
    if (state_.next >= state_.limit && state_.limit <= kMaxCode) {
      state_.limit *= 2;
      ++state_.codeSize;
    }
  }

  std::int32_t ReadCode() {
    if (fresh_) {
      fresh_ = false;
      return clear_;  // decoding always begins with a table reset
    }
    if (bitEnd_ - state_.bitPos <= state_.codeSize && !Fill()) return kNoData;
    std::uint64_t word;
    std::memcpy(&word, buffer_.data() + (state_.bitPos >> 3), sizeof word);
    const auto code =
        static_cast<std::int32_t>((word >> (state_.bitPos & 7)) & ((1u << state_.codeSize) - 1));
    state_.bitPos += state_.codeSize;
    return code;
  }

  // Brings in data until the buffer holds the next code completely; false when there is no more.
  bool Fill() {
    if (finished_) {
      if (state_.bitPos >= bitEnd_) WarnUnderrun();
      return false;
    }
    if (!ReadSubBlock()) return false;
    while (bitEnd_ - state_.bitPos < state_.codeSize) {
      if (finished_) {
        WarnUnderrun();  // the data ends inside a code
        return false;
      }
      if (!ReadSubBlock()) return false;
    }
    return true;
  }

  // Reads one data sub-block behind the two carried bytes; false when the data has no size byte.
  bool ReadSubBlock() {
    const auto size = input_.ReadByte();
    if (!size) return false;
    buffer_[0] = buffer_[byteEnd_ - 2];
    buffer_[1] = buffer_[byteEnd_ - 1];
    std::size_t k = *size;
    // Bytes of the sub-block taken as whole 8-byte words: all of them, rounded up, where the input's
    // slack allows it and the sub-block is complete.
    const std::size_t words = (k + 7) / 8;
    const std::uint8_t* here = input_.Here();
    if (k == 0) {
      finished_ = true;
      std::memset(buffer_.data() + 2, 0, 8);
    } else if (k <= input_.Left() && 8 * words <= input_.Left() + input_.Slack()) {
      // The first code after a refill is loaded at once from the byte that holds its first bit (one of
      // the two carried bytes). A load that spans several fresh smaller stores (the carried bytes, the
      // copy and the zeros below) has to wait until they reach the cache; so the eight bytes from that
      // byte on are stored once more in one piece, from which the load is served directly.
      std::uint8_t* to = buffer_.data() + 2;
      for (std::size_t i = 0; i < words; ++i) {
        std::uint64_t word;
        std::memcpy(&word, here + 8 * i, 8);
        std::memcpy(to + 8 * i, &word, 8);
      }
      input_.Skip(k);
      // The word loads of ReadCode may reach up to 7 bytes past the data: they read zeros there.
      std::memset(to + k, 0, 8);
      std::uint64_t first;
      std::memcpy(&first, here, 8);
      if (k < 8) first &= (std::uint64_t{1} << (8 * k)) - 1;
      // The byte of the next code's first bit: 0 or 1 (a carried byte), or 2 when nothing was left.
      const std::int32_t from = (state_.bitPos - bitEnd_ + 16) >> 3;
      const std::uint64_t word =
          from == 0   ? (std::uint64_t{buffer_[0]} | std::uint64_t{buffer_[1]} << 8 | first << 16)
          : from == 1 ? (std::uint64_t{buffer_[1]} | first << 8)
                      : first;
      std::memcpy(buffer_.data() + from, &word, 8);
    } else {
      // A sub-block cut by the end of the data keeps the bytes that are there.
      const std::size_t got = std::min(k, input_.Left());
      std::memcpy(buffer_.data() + 2, here, got);
      input_.Skip(got);
      if (got < k) {
        warnings_.Add(gifmsg::PrematureEnd);
        k = got;
      }
      std::memset(buffer_.data() + 2 + k, 0, 8);
    }
    state_.bitPos = state_.bitPos - bitEnd_ + 16;
    byteEnd_ = 2 + static_cast<std::int32_t>(k);
    bitEnd_ = 8 * byteEnd_;
    return true;
  }

  void WarnUnderrun() {
    if (underrunWarned_) return;  // one warning per frame
    underrunWarned_ = true;
    warnings_.Add(gifmsg::BitBufferUnderrun);
  }

  // The end code: passes over the rest of the data.
  void EndOfData() { SkipRemainingData(); }

  // Writes the first code after a clear code (handed out as it is) at out[cur]; a code that is not in
  // the table makes the table damaged. Returns the new output position.
  std::size_t PutFirstCode(std::uint8_t* out, std::size_t cur, std::int32_t code) {
    // A literal in one 16-byte piece, like every string after it: the next code, which often reads it,
    // is then served from one store.
    if (code < clear_)
      CopyPiece(out + cur, kLiteralStrings.data() + code);
    else
      out[cur] = static_cast<std::uint8_t>(code);
    if (code >= state_.next || !fastPathUsable_) {
      wellFormed_ = false;
      wellFormedEnd_ = state_.next;
    }
    state_.oldLength = 1;
    return cur + 1;
  }
  // Decodes while the table is well formed, from out[cur] on; returns the new output position when the
  // frame is full, the decoding stops (stopped_) or the table has become damaged.
  std::size_t DecodeWellFormed(std::uint8_t* out, std::size_t cur, std::size_t count);
  // Decodes while the table is damaged; returns at the next clear code, or as DecodeWellFormed does.
  std::size_t DecodeDamaged(std::uint8_t* out, std::size_t cur, std::size_t count);
  // Writes the string of code (not the clear code or the end code) by walking the prefix chain.
  std::size_t PutDamagedString(std::uint8_t* out, std::size_t cur, std::size_t count, std::int32_t code) {
    const std::int32_t length = ExpandByChain(code);
    const auto n =
        static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(length), count - cur));
    PopStack(out + cur, n);
    pending_ = length - n;
    return cur + static_cast<std::size_t>(n);
  }
  // Expands code by walking its prefix chain onto the stack (last pixel first) and enters the new
  // table entry; returns the number of values on the stack. For the damaged table only.
  std::int32_t ExpandByChain(std::int32_t code);
  // Writes the top `count` stack values (first pixel first) to out.
  void PopStack(std::uint8_t* out, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) out[i] = stack_[stackTop_ - 1 - i];
    stackTop_ -= count;
  }

  SubBlockInput input_;
  LzwWarnings& warnings_;
  const std::int32_t clear_;  // clear code C = 2^m
  const std::int32_t end_;    // end code E = C + 1
  // The decoding state that the fast path keeps in local variables while it runs.
  struct State {
    std::int32_t bitPos = 0;      // next bit to take, at most bitEnd_
    std::int32_t codeSize = 0;    // bits of the next code: m+1..12
    std::int32_t limit = 0;       // 2^codeSize; doubles while at most 4095
    std::int32_t next = 0;        // next free code, C+2..4096
    std::int32_t oldCode = 0;     // the code before the present one
    std::int32_t firstValue = 0;  // the first pixel of the most recent string
    // Valid while the table is well formed: the length of the old code's string, which ends where the
    // output stands. A full word, like the string lengths of the fast path: lengths of two widths
    // there cost a register copy on every code, and the fast path has no register to spare (a value
    // it reads on every code then lives on the stack).
    std::size_t oldLength = 0;
  };
  State state_;
  // Prefix and suffix of an entry of the damaged table; one not written since the last clear code holds
  // the empty values 0 and 0. Entries below wellFormedEnd_ were made while the table was well formed
  // and hold their strings in entry_ instead (see ExpandByChain).
  std::int32_t EntryPrefix(std::int32_t code) const { return code < state_.next ? prefix_[code] : 0; }
  std::int32_t EntrySuffix(std::int32_t code) const { return code < state_.next ? suffix_[code] : 0; }
  bool fresh_ = true;
  bool finished_ = false;  // the block terminator has been read, or the end code passed over the data
  bool underrunWarned_ = false;
  bool wellFormed_ = true;          // every entry since the last clear extends an entry defined before it
  bool stopped_ = false;            // the data has ended, or the end code was met
  std::int32_t wellFormedEnd_ = 0;  // the next free code when the table became damaged

  bool fastPathUsable_ = false;  // the frame's pixels lie where entries can point (see FitsEntry)

  // Values of the last string that did not fit into the frame (the reader drops one of them).
  std::int32_t pending_ = 0;

  // Bit buffer: 2 carried bytes, up to 255 bytes of a sub-block, and room for an 8-byte load at the end.
  std::array<std::uint8_t, 2 + 255 + 8> buffer_;
  std::int32_t byteEnd_ = 2;  // 2 + size of the last sub-block read
  std::int32_t bitEnd_ = 0;   // 8 * byteEnd_

  // The well-formed table, one word per code (see MakeEntry); the entry at 4096 takes the entry that
  // a full table drops.
  std::array<std::uint64_t, kTableSize + 1> entry_;
  std::array<std::uint16_t, kTableSize> prefix_;
  std::array<std::uint8_t, kTableSize> suffix_;  // last pixel of the entry's string
  std::array<std::uint8_t, kStackSize> stack_;
  std::int32_t stackTop_ = 0;
};

std::int32_t LzwDecoder::ExpandByChain(std::int32_t code) {
  const std::int32_t incoming = code;
  stackTop_ = 0;
  auto push = [this](std::int32_t value) {
    if (stackTop_ == kStackSize) RaiseCodecError(gifmsg::CircularTableEntry);
    stack_[stackTop_++] = static_cast<std::uint8_t>(value);
  };
  if (code >= state_.next) {
    push(state_.firstValue);
    code = state_.oldCode;
  }
  while (code >= clear_) {
    if (code > end_ && code < wellFormedEnd_) {
      // An entry of the well-formed part of the table: the same string as its chain, which ends at a
      // literal and has no loop.
      const std::uint8_t* string = EntryString(entry_[code]);
      const std::uint32_t length = EntryLength(entry_[code]);
      for (std::uint32_t i = length - 1; i > 0; --i) push(string[i]);
      code = string[0];
      break;
    }
    push(EntrySuffix(code));
    const std::int32_t prefix = EntryPrefix(code);
    if (prefix == code) RaiseCodecError(gifmsg::CircularTableEntry);
    code = prefix;
  }
  state_.firstValue = code;  // a literal code: its string is the code itself
  push(state_.firstValue);
  AddEntry(state_.firstValue);
  state_.oldCode = incoming;
  return stackTop_;
}

std::size_t LzwDecoder::Decode(std::uint8_t* out, std::size_t count) {
  fastPathUsable_ =
      FitsEntry(out, count + kLzwOutputSlack) && FitsEntry(kLiteralStrings.data(), kLiteralStrings.size());
  std::size_t cur = 0;
  while (cur < count && !stopped_)
    cur = wellFormed_ ? DecodeWellFormed(out, cur, count) : DecodeDamaged(out, cur, count);
  return cur;
}

std::size_t LzwDecoder::DecodeWellFormed(std::uint8_t* const out, const std::size_t start,
                                         const std::size_t count) {
  // The output position as a pointer, and the end of the frame: fewer values live in the loop.
  std::uint8_t* dst = out + start;
  std::uint8_t* const end = out + count;
  const std::uint8_t* const bits = buffer_.data();
  State s = state_;
  // Below this bit position a code of any size lies in the buffer with bits to spare: no refill.
  std::int32_t fastEnd = bitEnd_ - kMaxCodeBits;
  std::uint32_t mask = (1u << s.codeSize) - 1;  // also 2^codeSize - 1 = limit - 1
  // The first value, the first pixel of the old code's string, is only needed outside this loop.
  auto save = [&] {
    state_ = s;
    state_.limit = static_cast<std::int32_t>(mask + 1);
    if (s.oldLength > 0) state_.firstValue = *(dst - s.oldLength);
  };
  auto load = [&] {
    s = state_;
    fastEnd = bitEnd_ - kMaxCodeBits;
    mask = (1u << s.codeSize) - 1;
  };

  while (dst < end) {
    std::int32_t code;
    if (s.bitPos < fastEnd) [[likely]] {
      std::uint64_t word;
      std::memcpy(&word, bits + (s.bitPos >> 3), sizeof word);
      code = static_cast<std::int32_t>((word >> (s.bitPos & 7)) & mask);
      s.bitPos += s.codeSize;
    } else {
      save();
      code = ReadCode();
      load();
      if (code < 0) {
        stopped_ = true;
        break;
      }
    }
    std::size_t length;
    if (code < s.next) [[likely]] {
      const std::uint64_t entry = entry_[code];
      length = EntryLength(entry);
      const std::uint8_t* string = EntryString(entry);
      // One test for both exceptions: a string longer than the rest of the frame, and the clear code
      // or the end code (length 0).
      if (std::size_t{length} - 1 < static_cast<std::size_t>(end - dst)) [[likely]] {
        // The 16 bytes from a string shorter than that may reach into dst.
        CopyPiece(dst, string);
        if (length > 16) {
          if (length > kLibraryCopyFrom)
            std::memcpy(dst + 16, string + 16, length - 16);
          else
            CopyEarlierOutput(dst + 16, string + 16, length - 16);
        }
      } else if (length != 0) {
        std::memcpy(dst, string, static_cast<std::size_t>(end - dst));
      } else {
        // The clear code or the end code.
        save();
        if (code == end_) {
          EndOfData();
          stopped_ = true;
          return static_cast<std::size_t>(dst - out);
        }
        if (!RestartTable(code)) {
          stopped_ = true;
          return static_cast<std::size_t>(dst - out);
        }
        dst = out + PutFirstCode(out, static_cast<std::size_t>(dst - out), code);
        if (!wellFormed_) return static_cast<std::size_t>(dst - out);
        load();
        continue;
      }
    } else if (code == s.next) {
      // The string of the old code followed by its own first pixel.
      const std::uint8_t* old = dst - s.oldLength;
      length = s.oldLength + 1;
      if (length <= static_cast<std::size_t>(end - dst)) {
        if (s.oldLength < 16) {
          PutExtendedString(dst, old, s.oldLength);
        } else {
          CopyEarlierOutput(dst, old, s.oldLength);
          dst[s.oldLength] = old[0];
        }
      } else {
        std::memcpy(dst, old, static_cast<std::size_t>(end - dst));  // no pixel of its own fits
      }
    } else {
      // A code beyond the table: from here on the table is damaged.
      save();
      wellFormed_ = false;
      wellFormedEnd_ = s.next;
      return PutDamagedString(out, static_cast<std::size_t>(dst - out), count, code);
    }
    // The new entry: the old code's string, followed by the first pixel of this one.
    entry_[s.next] = MakeEntry(dst - s.oldLength, s.oldLength + 1);
    if (s.next < static_cast<std::int32_t>(mask)) [[likely]] {
      ++s.next;  // neither a longer code nor a full table
    } else if (s.next <= kMaxCode) {
      ++s.next;
      if (s.next > static_cast<std::int32_t>(mask) && s.codeSize < kMaxCodeBits) {
        ++s.codeSize;
        mask = (1u << s.codeSize) - 1;
      }
    }
    s.oldCode = code;
    s.oldLength = length;
    dst += length;
  }
  save();
  if (dst > end) {
    pending_ = static_cast<std::int32_t>(dst - end);
    dst = end;
  }
  return static_cast<std::size_t>(dst - out);
}

std::size_t LzwDecoder::DecodeDamaged(std::uint8_t* out, std::size_t cur, std::size_t count) {
  while (cur < count) {
    std::int32_t code = ReadCode();
    if (code < 0) {
      stopped_ = true;
      break;
    }
    if (code == clear_) {
      if (!RestartTable(code)) {
        stopped_ = true;
        break;
      }
      cur = PutFirstCode(out, cur, code);
      if (wellFormed_) break;
      continue;
    }
    if (code == end_) {
      EndOfData();
      stopped_ = true;
      break;
    }
    cur = PutDamagedString(out, cur, count, code);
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
    RestartTable(code);
    return;
  }
  if (code == end_) {
    EndOfData();
    return;
  }
  // The value is dropped; only a damaged table can still fail, on a circular entry.
  if (!wellFormed_) ExpandByChain(code);
}

}  // namespace

void DecodeLzw(std::span<const std::uint8_t> subBlocks, std::int32_t minCodeSize, std::uint8_t* out,
               std::size_t count, LzwWarnings& warnings, LzwResult& result) {
  DecodeLzw(subBlocks, kLzwInputSlack, minCodeSize, out, count, warnings, result);
}

void DecodeLzw(std::span<const std::uint8_t> subBlocks, std::size_t inputSlack, std::int32_t minCodeSize,
               std::uint8_t* out, std::size_t count, LzwWarnings& warnings, LzwResult& result) {
  // About 50 KB of tables, on the stack: a heap allocation per frame costs more than the decoding of
  // a small frame.
  LzwDecoder decoder(subBlocks, inputSlack, warnings, minCodeSize);
  if (count > 0) result.written = decoder.Decode(out, count);
  decoder.DropOneValue();
  result.consumed = decoder.SkipRemainingData();
}
