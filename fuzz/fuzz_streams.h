// The stream the fuzz targets read through besides memory: it hands its bytes out only through Read
// (as a file does), so that the readers take the path they take for files opened from disk rather
// than the one for bytes already in memory. Each Read gives what a file gives: everything asked for
// up to the end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/base/basics.h"
#include "platform/base/stream.h"

class TFileLikeStream : public TStream {
 public:
  explicit TFileLikeStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    const std::int64_t size = GetSize();
    if (count <= 0 || position_ >= size) return 0;
    const std::int64_t n = std::min(count, size - position_);
    std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { throw EWriteError(msg::WriteError); }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) base = position_;
    if (origin == TSeekOrigin::soEnd) base = GetSize();
    position_ = std::max<std::int64_t>(0, base + offset);
    return position_;
  }
  std::int64_t GetSize() override { return static_cast<std::int64_t>(bytes_.size()); }
  void SetSize(std::int64_t) override { throw EWriteError(msg::WriteError); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::int64_t position_ = 0;
};

// Loads the graphic from the bytes through memory or, for half of the inputs (told by a hash of their
// bytes, so that the same input always takes the same way), through the file-like stream.
template <typename Graphic>
void LoadThroughEitherStream(Graphic& graphic, std::span<const std::uint8_t> bytes) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < bytes.size(); i += 1 + bytes.size() / 64) hash = (hash ^ bytes[i]) * 16777619u;
  if (hash & 1) {
    TFileLikeStream stream(bytes);
    graphic.LoadFromStream(stream);
  } else {
    TBytesStream stream(bytes);
    graphic.LoadFromStream(stream);
  }
}
