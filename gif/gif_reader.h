// Reading a GIF stream: TGIFReader, which reads a stream held in memory in place, exact reads that
// raise the codec's error, and the data sub-blocks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "color/codec_exception.h"
#include "gif/gif_messages.h"
#include "platform/base/stream.h"

// The stream a GIF is read from. When the stream's bytes lie in memory (a TBytesStream or a
// TMemoryStream) they are read in place: the reader keeps the position itself and hands it back to the
// stream when it goes away, also when an error passes through. Reading a small picture then costs no
// virtual call per byte. Any other stream is read through its own calls. Nothing else may use the
// stream while a reader of it exists.
class TGIFReader {
 public:
  explicit TGIFReader(TStream& stream);
  // A reader that reads a file stream in place too: the file (when it is not larger than kMaxWholeFile)
  // is read into memory in large pieces as the reading reaches them, instead of a system call for each
  // record, and parts of those bytes may be kept beyond the reader (see Owner). The pieces come while
  // the frames read before them are being decoded.
  enum class WholeFile { Read };
  TGIFReader(TStream& stream, WholeFile);
  static constexpr std::int64_t kMaxWholeFile = std::int64_t{256} << 20;
  // Small pieces keep the loading thread handing out frames to the decoding threads: on four cores a
  // 20 MB animation loaded in 51 ms with pieces of 1 MiB, 36 ms with 128 KiB (107 ms on one core).
  static constexpr std::int64_t kMinPiece = std::int64_t{128} << 10;
  ~TGIFReader() {
    if (inMemory_) stream_.SetPosition(position_);
  }
  TGIFReader(const TGIFReader&) = delete;
  TGIFReader& operator=(const TGIFReader&) = delete;

  // Reads up to count bytes; returns how many were read (0 at the end).
  std::int64_t Read(void* buffer, std::int64_t count) {
    if (!inMemory_) return stream_.Read(buffer, count);
    if (count <= 0) return 0;
    if (count > size_ - position_ && size_ < end_) ReadAhead(position_ + count);
    if (position_ >= size_) return 0;
    if (count <= size_ - position_) {
      // The whole count: a copy of a fixed size, which the compiler makes in place for small records.
      std::memcpy(buffer, bytes_ + position_, static_cast<std::size_t>(count));
      position_ += count;
      return count;
    }
    const std::int64_t n = size_ - position_;
    std::memcpy(buffer, bytes_ + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
  }
  // One byte, or nothing at the end of the stream.
  std::optional<std::uint8_t> ReadByte() {
    if (inMemory_) {
      if (position_ < size_) [[likely]]
        return bytes_[position_++];
      return ReadByteAhead();
    }
    std::uint8_t b = 0;
    if (stream_.Read(&b, 1) != 1) return std::nullopt;
    return b;
  }
  // Passes over the next byte when the stream is held in memory and that byte is value; false (and
  // nothing read) otherwise, when the caller reads the byte its usual way.
  bool SkipByteIf(std::uint8_t value) {
    if (!inMemory_ || position_ >= size_ || bytes_[position_] != value) return false;
    ++position_;
    return true;
  }
  // Reads exactly count bytes; raises GIFException "Premature end of data" when fewer arrive.
  void ReadExact(void* buffer, std::int64_t count) {
    if (count > 0 && Read(buffer, count) != count) RaiseCodecError(gifmsg::PrematureEnd);
  }
  // Reads exactly count bytes as ReadExact does and returns where they stand: in the stream's own bytes
  // when it is held in memory (parsed in place, without a copy that the parse would have to wait for),
  // else in buffer, which has room for count bytes.
  const std::uint8_t* ReadRecord(std::uint8_t* buffer, std::int64_t count) {
    if (inMemory_ && position_ < size_ && count <= size_ - position_) {
      const std::uint8_t* record = bytes_ + position_;
      position_ += count;
      return record;
    }
    ReadExact(buffer, count);
    return buffer;
  }
  // Moves the position by offset, not below 0 (it may move beyond the end); returns the new position.
  std::int64_t Skip(std::int64_t offset) {
    if (!inMemory_) return stream_.Seek(offset, TSeekOrigin::soCurrent);
    position_ = std::max<std::int64_t>(0, position_ + offset);
    return position_;
  }
  // Moves count bytes forward; raises "Premature end of data" when the stream holds fewer.
  void SkipExact(std::int64_t count) {
    if (count <= 0) return;
    if (BytesLeft() < count) RaiseCodecError(gifmsg::PrematureEnd);
    Skip(count);
  }
  std::int64_t Position() { return inMemory_ ? position_ : stream_.GetPosition(); }
  void SetPosition(std::int64_t position) {
    if (inMemory_)
      position_ = std::max<std::int64_t>(0, position);
    else
      stream_.SetPosition(position);
  }
  std::int64_t Size() { return inMemory_ ? end_ : stream_.GetSize(); }
  // Bytes between the position and the end of the stream (0 when the position lies beyond it).
  std::int64_t BytesLeft() {
    const std::int64_t position = Position();
    const std::int64_t size = Size();
    return size > position ? size - position : 0;
  }
  // The bytes from the position to the end of the stream, to be read in place (the position does not
  // move); an empty span at the end and for a stream that is not held in memory. Of a file read piece
  // by piece: to the end of the pieces read so far (see ReadAhead).
  std::span<const std::uint8_t> BytesInPlace() const {
    if (!inMemory_ || position_ >= size_) return {};
    return {bytes_ + position_, static_cast<std::size_t>(size_ - position_)};
  }
  bool InMemory() const { return inMemory_; }
  // Held in memory with every byte at hand: BytesInPlace reaches to the end of the stream.
  bool AllInPlace() const { return inMemory_ && size_ >= end_; }
  // Of a file read piece by piece: reads at least the next piece, or more bytes when more are asked
  // for (as far as the file goes); false when nothing more came in (the whole file is in).
  bool ReadMore(std::size_t atLeast = 1) {
    const std::int64_t before = size_;
    if (size_ < end_) ReadAhead(size_ + static_cast<std::int64_t>(atLeast));
    return size_ > before;
  }
  // What keeps the bytes read in place alive when the reader read them itself, so that parts of them
  // can be kept instead of copied; empty otherwise (the stream's bytes belong to the caller).
  const std::shared_ptr<const std::uint8_t[]>& Owner() const { return owner_; }

 private:
  // Reads pieces until the bytes reach until (or the file ends); true when they do.
  bool ReadAhead(std::int64_t until);
  // ReadByte at the end of the bytes at hand (kept out of line, so that ReadByte stays small).
  std::optional<std::uint8_t> ReadByteAhead();

  TStream& stream_;
  bool inMemory_ = false;
  const std::uint8_t* bytes_ = nullptr;  // the stream's bytes when inMemory_
  std::int64_t size_ = 0;                // bytes at hand
  std::int64_t end_ = 0;                 // the size of the stream: size_, but for a file read piece by piece
  std::int64_t position_ = 0;
  std::shared_ptr<const std::uint8_t[]> owner_;  // of bytes_, when the reader read them
  std::uint8_t* pieces_ = nullptr;               // bytes_, of a file read piece by piece
};

// Skips data sub-blocks up to and including the block terminator, or to the end of the stream.
void SkipSubBlocks(TGIFReader& reader);
// Data sub-blocks as read: each a size byte followed by that many data bytes. A plain buffer from the C
// allocator that grows in place where it can, with bytes that are written by the read that grows it
// (never zeroed first).
class SubBlockBytes {
 public:
  SubBlockBytes() = default;
  SubBlockBytes(SubBlockBytes&& other) noexcept { *this = std::move(other); }
  SubBlockBytes& operator=(SubBlockBytes&& other) noexcept {
    std::swap(bytes_, other.bytes_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~SubBlockBytes() {
    if (bytes_) std::free(bytes_);
  }

  const std::uint8_t* data() const { return bytes_; }
  std::uint8_t* data() { return bytes_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t operator[](std::size_t index) const { return bytes_[index]; }
  // Makes the size n, keeping the first min(n, size()) bytes; bytes beyond them are left unset.
  void resize(std::size_t n);
  // Gives back the room beyond size(): the chunked read of a stream grows the buffer ahead of the data,
  // and a kept buffer must not hold that room (a file of many tiny extensions would keep a chunk each).
  void shrink_to_fit();

 private:
  std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;      // bytes in use
  std::size_t capacity_ = 0;  // bytes allocated
};

// Where the data sub-blocks at the start of bytes end: blocks, the bytes of the whole sub-blocks (each
// a size byte and its data); consumed, those and the block terminator, or every byte when the bytes end
// before one (inside a sub-block, cut, or where a size byte is expected).
struct SubBlockExtent {
  std::size_t blocks = 0;
  std::size_t consumed = 0;
  bool terminated = false;
  bool cut = false;
};
SubBlockExtent FindSubBlocks(std::span<const std::uint8_t> bytes);
// FindSubBlocks over the bytes at the reader's position after lead bytes (which are passed over), which
// is held in memory; a file read piece by piece is read on until they are all there.
SubBlockExtent FindSubBlocksInPlace(TGIFReader& reader, std::size_t lead);
// Reads data sub-blocks up to and including the block terminator (or up to the end of the stream where
// a size byte is missing) in large reads, and returns them as they stand, each a size byte and its
// data, without the terminator. The stream is left right after the terminator. A sub-block cut short by
// the end of the stream raises "Premature end of data".
SubBlockBytes ReadSubBlocks(TGIFReader& reader);
// The same with choices: lead bytes of room before the sub-blocks (left unset), the terminator kept
// when there is one, a sub-block cut short kept as it stands instead of raising, and slack zero bytes
// after the end.
struct SubBlockReading {
  std::size_t lead = 0;
  bool keepTerminator = false;
  bool keepCut = false;
  std::size_t slack = 0;
};
SubBlockBytes ReadSubBlocks(TGIFReader& reader, const SubBlockReading& how);
// The same into a buffer whose room is used again (the lead bytes are left as they are).
void ReadSubBlocks(TGIFReader& reader, const SubBlockReading& how, SubBlockBytes& into);

inline std::uint16_t GetLE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
