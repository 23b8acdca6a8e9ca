#include "gif/gif_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>

TGIFReader::TGIFReader(TStream& stream) : stream_(stream) {
  // Only these exact types: a class derived from them may read its bytes some other way.
  std::span<const std::uint8_t> bytes;
  if (typeid(stream) == typeid(TBytesStream)) {
    bytes = static_cast<TBytesStream&>(stream).Bytes();
    inMemory_ = true;
  } else if (typeid(stream) == typeid(TMemoryStream)) {
    bytes = static_cast<const TMemoryStream&>(stream).Bytes();
    inMemory_ = true;
  }
  if (inMemory_) {
    bytes_ = bytes.data();
    size_ = end_ = static_cast<std::int64_t>(bytes.size());
    position_ = stream.GetPosition();
  }
}

TGIFReader::TGIFReader(TStream& stream, WholeFile) : TGIFReader(stream) {
  if (inMemory_ || typeid(stream) != typeid(TFileStream)) return;
  const std::int64_t position = stream.GetPosition();
  const std::int64_t size = stream.GetSize();
  // Bytes before the position are read too, so that positions stay those of the stream; a stream far
  // into its file is read as it is.
  constexpr std::int64_t kMaxLead = 1 << 16;
  if (position < 0 || position > kMaxLead || size <= position || size > kMaxWholeFile) return;
  std::shared_ptr<std::uint8_t[]> bytes =
      std::make_shared_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size));
  stream.SetPosition(0);
  pieces_ = bytes.get();
  bytes_ = pieces_;
  end_ = size;
  inMemory_ = true;
  // A file that became shorter meanwhile is read as far as it goes, as the stream would be.
  if (!ReadAhead(position)) {
    inMemory_ = false;
    stream.SetPosition(position);
    return;
  }
  position_ = position;
  owner_ = std::move(bytes);
}

bool TGIFReader::ReadAhead(std::int64_t until) {
  while (size_ < until && size_ < end_ && pieces_) {
    // Pieces of kMinPiece, or what is asked for when more: the loading thread reads one while the
    // frames before it are decoded, and a larger piece would keep it from handing out frames meanwhile.
    const std::int64_t piece = std::min(end_ - size_, std::max(kMinPiece, until - size_));
    const std::int64_t got = stream_.Read(pieces_ + size_, piece);
    if (got <= 0) {
      end_ = size_;
      break;
    }
    size_ += got;
  }
  return size_ >= until;
}

std::optional<std::uint8_t> TGIFReader::ReadByteAhead() {
  if (!ReadAhead(position_ + 1)) return std::nullopt;
  return bytes_[position_++];
}

SubBlockExtent FindSubBlocksInPlace(TGIFReader& reader, std::size_t lead) {
  for (;;) {
    const std::span<const std::uint8_t> bytes = reader.BytesInPlace();
    const SubBlockExtent extent =
        FindSubBlocks(bytes.size() > lead ? bytes.subspan(lead) : std::span<const std::uint8_t>{});
    // The sub-blocks reach past the bytes at hand: as many again are read (at least a piece), so that
    // those of a frame larger than a piece are found again a few times at most.
    if (extent.terminated || !reader.ReadMore(std::max<std::size_t>(bytes.size(), 1))) return extent;
  }
}

void SkipSubBlocks(TGIFReader& reader) {
  for (;;) {
    const auto size = reader.ReadByte();
    if (!size || *size == 0) return;
    // A sub-block cut by the end of the stream: stop at the end rather than beyond it.
    reader.Skip(std::min<std::int64_t>(*size, reader.BytesLeft()));
  }
}

void SubBlockBytes::resize(std::size_t n) {
  if (n > capacity_) {
    auto* grown = static_cast<std::uint8_t*>(std::realloc(bytes_, n));
    if (!grown) throw EOutOfMemory(msg::OutOfMemory);
    bytes_ = grown;
    capacity_ = n;
  }
  size_ = n;
}

void SubBlockBytes::shrink_to_fit() {
  if (capacity_ == size_) return;
  if (size_ == 0) {
    std::free(bytes_);
    bytes_ = nullptr;
    capacity_ = 0;
    return;
  }
  // Shrinking in place: the allocator keeps the block where it is and takes the tail back.
  if (auto* fitted = static_cast<std::uint8_t*>(std::realloc(bytes_, size_))) {
    bytes_ = fitted;
    capacity_ = size_;
  }
}

SubBlockExtent FindSubBlocks(std::span<const std::uint8_t> bytes) {
  SubBlockExtent extent;
  std::size_t next = 0;  // offset of the next size byte
  while (next < bytes.size()) {
    // Long data comes in full sub-blocks of 255 bytes. Each size byte says where the next one is, so
    // the walk is a chain of dependent loads; four full sub-blocks in a row are tested at once.
    while (next + 4 * 256 <= bytes.size() && bytes[next] == 255 && bytes[next + 256] == 255 &&
           bytes[next + 512] == 255 && bytes[next + 768] == 255)
      next += 4 * 256;
    if (next >= bytes.size()) break;
    const std::size_t size = bytes[next];
    if (size == 0) {
      extent.blocks = next;
      extent.consumed = next + 1;
      extent.terminated = true;
      return extent;
    }
    if (next + 1 + size > bytes.size()) {
      extent.blocks = next;
      extent.consumed = bytes.size();
      extent.cut = true;
      return extent;
    }
    next += 1 + size;
  }
  // The bytes end where a size byte is expected.
  extent.blocks = extent.consumed = bytes.size();
  return extent;
}

namespace {

// ReadSubBlocks over bytes in memory: the sub-blocks are found in place and copied once.
void ReadSubBlocksInPlace(TGIFReader& reader, const SubBlockReading& how, SubBlockBytes& data) {
  const SubBlockExtent extent = FindSubBlocksInPlace(reader, 0);
  const std::span<const std::uint8_t> bytes = reader.BytesInPlace();
  std::size_t next = extent.blocks;
  if (extent.terminated && how.keepTerminator) next = extent.consumed;
  if (extent.cut && how.keepCut) next = bytes.size();
  reader.Skip(static_cast<std::int64_t>(extent.consumed));
  if (extent.cut && !how.keepCut) RaiseCodecError(gifmsg::PrematureEnd);
  data.resize(how.lead + next + how.slack);
  if (next > 0) std::memcpy(data.data() + how.lead, bytes.data(), next);
  if (how.slack > 0) std::memset(data.data() + how.lead + next, 0, how.slack);
}

// ReadSubBlocks over any other stream: read in large chunks.
SubBlockBytes ReadSubBlocksInChunks(TGIFReader& reader, const SubBlockReading& how) {
  SubBlockBytes data;
  data.resize(how.lead);
  std::size_t next = how.lead;  // offset of the next size byte in data
  auto readMore = [&] {
    // Chunks double from 4 KiB but never reach beyond the end of the stream; the grown bytes are not
    // zeroed, the read writes them.
    const std::int64_t left = reader.BytesLeft();
    if (left <= 0) return false;
    const std::size_t chunk =
        std::min<std::size_t>(std::max<std::size_t>(4096, data.size()), static_cast<std::size_t>(left));
    const std::size_t old = data.size();
    data.resize(old + chunk);
    const auto got = static_cast<std::size_t>(
        std::max<std::int64_t>(0, reader.Read(data.data() + old, static_cast<std::int64_t>(chunk))));
    data.resize(old + got);
    return got > 0;
  };
  auto finish = [&](std::size_t end) {
    data.resize(end + how.slack);
    if (how.slack > 0) std::memset(data.data() + end, 0, how.slack);
    data.shrink_to_fit();
    return std::move(data);
  };
  for (;;) {
    if (next >= data.size() && !readMore()) return finish(next);  // no size byte where one is expected
    const std::size_t size = data[next];
    if (size == 0) {
      reader.Skip(-static_cast<std::int64_t>(data.size() - next - 1));
      return finish(how.keepTerminator ? next + 1 : next);
    }
    while (next + 1 + size > data.size()) {
      if (readMore()) continue;
      if (!how.keepCut) RaiseCodecError(gifmsg::PrematureEnd);
      return finish(data.size());
    }
    next += 1 + size;
  }
}

}  // namespace

SubBlockBytes ReadSubBlocks(TGIFReader& reader) { return ReadSubBlocks(reader, SubBlockReading{}); }

SubBlockBytes ReadSubBlocks(TGIFReader& reader, const SubBlockReading& how) {
  SubBlockBytes data;
  ReadSubBlocks(reader, how, data);
  return data;
}

void ReadSubBlocks(TGIFReader& reader, const SubBlockReading& how, SubBlockBytes& into) {
  if (reader.InMemory())
    ReadSubBlocksInPlace(reader, how, into);
  else
    into = ReadSubBlocksInChunks(reader, how);
}
