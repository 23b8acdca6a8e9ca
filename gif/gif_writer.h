// Writing GIF files: the buffered stream through which an encoder writes a frame's codes, which cuts
// them into data sub-blocks of at most 255 bytes.
//
// The tree writes itself (TGIFImage::SaveToStream, and SaveToStream of the header, frames, extensions,
// color maps and lists, defined in gif_writer.cpp): header with the screen descriptor and global color
// table, then each frame's extensions, image descriptor, local color table and image data, then the
// trailer. The version written is the one the frames need; the packed flag bytes are recomputed first.
#pragma once

#include <cstdint>
#include <cstring>

#include "gif/gif_messages.h"
#include "platform/base/stream.h"

// The signature characters of the versions: version 1 is "87a", version 2 "89a".
inline constexpr char GIFVersionCharacters[] = "87a89a";

// A stream that forwards to another stream. It can neither read nor seek (and so tells neither its
// position nor its size); a bare TGIFStream cannot write either. Each refusal raises the platform's
// base exception with "Invalid stream operation".
class TGIFStream : public TStream {
 public:
  explicit TGIFStream(TStream& target) : target_(target) {}
  TGIFStream(const TGIFStream&) = delete;
  TGIFStream& operator=(const TGIFStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override;
  void SetSize(std::int64_t size) override;

 protected:
  [[noreturn]] static void RaiseInvalidOperation();

  TStream& target_;  // receives the output (not owned)
  // Byte 0: the length of the sub-block being collected; bytes 1..255 its data.
  std::uint8_t block_[256] = {};
  std::int32_t fill_ = 1;  // index of the next free byte of block_: 1..255 between writes
};

// The writer of one frame's codes: collects them into data sub-blocks of 255 bytes and writes each full
// one to the target in one piece; Close (or, failing that, the destructor) writes the last, shorter one.
class TGIFWriter : public TGIFStream {
 public:
  using TGIFStream::TGIFStream;
  // Writes the partial sub-block when one is left (Close was not called: an error is on its way out).
  // An error of the target then is dropped, as the first error is the one that leaves.
  ~TGIFWriter() override;

  // Appends count bytes; returns count.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  void WriteByte(std::uint8_t value) {
    dirty_ = true;
    block_[fill_++] = value;
    if (fill_ == 256) FlushBlock();
  }
  // Four bytes, the low one first.
  void WriteWord32(std::uint32_t value) {
    if (fill_ <= 252) {
      dirty_ = true;
      std::memcpy(block_ + fill_, &value, 4);
      fill_ += 4;
      if (fill_ == 256) FlushBlock();
      return;
    }
    for (int i = 0; i < 4; ++i) WriteByte(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  // Writes the sub-block collected so far (its length byte and data) to the target.
  void FlushBlock();
  // Writes the last sub-block when there is one; errors of the target pass on.
  void Close() {
    if (dirty_) FlushBlock();
  }

 private:
  bool dirty_ = false;  // block_ holds bytes not yet written
};
