// Writing the GIF tree: every node and list writes itself in file order, and each frame's pixels go
// through an encoder (lzw_encoder.h) that writes them through a TGIFWriter.
#include "gif/gif_writer.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "color/codec_exception.h"
#include "gif/extensions.h"
#include "gif/gif_image.h"
#include "gif/gif_messages.h"
#include "gif/gif_tree.h"
#include "gif/lzw_encoder.h"

namespace {

void WriteByte(TStream& stream, std::uint8_t value) { stream.WriteBuffer(&value, 1); }

void PutLE16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value & 0xFF);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

// Text lines as data sub-blocks: each line starts a new sub-block and is cut into pieces of at most 255
// bytes (an empty line gives none); one block terminator follows the last line.
void WriteTextSubBlocks(TStream& stream, const TGIFTextLines& text) {
  const std::vector<std::string>& lines = text.Lines();
  std::size_t size = 1;
  for (const std::string& line : lines) size += line.size() + (line.size() + 254) / 255;
  // All sub-blocks in one buffer, written in one piece.
  const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  std::uint8_t* to = out.get();
  for (const std::string& line : lines) {
    for (std::size_t i = 0; i < line.size(); i += 255) {
      const std::size_t n = std::min<std::size_t>(255, line.size() - i);
      *to++ = static_cast<std::uint8_t>(n);
      std::memcpy(to, line.data() + i, n);
      to += n;
    }
  }
  *to = 0;
  stream.WriteBuffer(out.get(), static_cast<std::int64_t>(size));
}

}  // namespace

// ---- TGIFStream and TGIFWriter ----

void TGIFStream::RaiseInvalidOperation() { throw Exception(gifmsg::InvalidStreamOperation); }

std::int64_t TGIFStream::Read(void*, std::int64_t) { RaiseInvalidOperation(); }
std::int64_t TGIFStream::Write(const void*, std::int64_t) { RaiseInvalidOperation(); }
std::int64_t TGIFStream::Seek(std::int64_t, TSeekOrigin) { RaiseInvalidOperation(); }
std::int64_t TGIFStream::GetSize() { RaiseInvalidOperation(); }
void TGIFStream::SetSize(std::int64_t) { RaiseInvalidOperation(); }

TGIFWriter::~TGIFWriter() {
  if (!dirty_) return;
  try {
    FlushBlock();
  } catch (...) {
  }
}

std::int64_t TGIFWriter::Write(const void* buffer, std::int64_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::int64_t left = count;
  while (left > 0) {
    const std::int64_t n = std::min<std::int64_t>(left, 256 - fill_);
    std::memcpy(block_ + fill_, bytes, static_cast<std::size_t>(n));
    fill_ += static_cast<std::int32_t>(n);
    // Set with every piece: bytes that follow a full sub-block in the same write are pending again.
    dirty_ = true;
    bytes += n;
    left -= n;
    if (fill_ == 256) FlushBlock();
  }
  return count;
}

void TGIFWriter::FlushBlock() {
  const std::int32_t length = fill_;
  block_[0] = static_cast<std::uint8_t>(length - 1);
  // The buffer is free again before the target is asked, so that a target that fails leaves a writer
  // that can still take bytes.
  fill_ = 1;
  dirty_ = false;
  target_.WriteBuffer(block_, length);
}

// ---- Nodes and lists ----

void TGIFItem::WriteToFile(const std::string& fileName) {
  TFileStream stream(fileName, TFileMode::fmCreate);
  SaveToStream(stream);
}

void TGIFList::SaveToStream(TStream& stream) {
  for (std::size_t i = 0, n = static_cast<std::size_t>(Count()); i < n; ++i) ItemAt(i)->SaveToStream(stream);
}

void TGIFImageList::SaveToStream(TStream& stream) {
  const std::int32_t n = Count();
  // Asked of the image once, when the first frame without local colors needs them: asking goes over all
  // frames.
  std::int32_t imageBits = -1;
  for (std::int32_t i = 0; i < n; ++i) {
    TGIFSubImage* frame = static_cast<TGIFSubImage*>(ItemAt(static_cast<std::size_t>(i)));
    frame->Save(stream, imageBits);
    // A frame of size 0 stands in the file as its extensions alone. Before another frame, one zero byte
    // ends them (read back, a stray byte ends a frame's extensions): without it they would be read as
    // the next frame's, and its graphic control would change that frame's delay and disposal.
    if (frame->Empty() && frame->Extensions().Count() > 0 && i + 1 < n) WriteByte(stream, 0);
    if (image_ && image_->OnProgress)  // Progress only calls OnProgress
      image_->Progress(this, TProgressStage::psRunning, static_cast<std::uint8_t>(MulDiv(i + 1, 100, n)),
                       false, TRect{}, gifmsg::Saving);
  }
}

void TGIFColorMap::SaveToStream(TStream& stream) const {
  if (count_ == 0) return;
  // The table holds 2^bits entries: the colors, then black ones up to that number.
  const std::size_t entries = std::size_t{1} << BitsPerPixel();
  std::uint8_t table[MaxColors * 3] = {};
  std::memcpy(table, entries_.get(), static_cast<std::size_t>(count_) * 3);
  stream.WriteBuffer(table, static_cast<std::int64_t>(entries * 3));
}

void TGIFHeader::SaveToStream(TStream& stream) {
  const std::uint8_t version = image_ ? image_->RequiredVersion() : GIFVersionNone;
  if (version == GIFVersionNone) RaiseCodecError(gifmsg::UnsupportedVersion);
  PrepareFlags();
  std::uint8_t bytes[13] = {'G', 'I', 'F'};
  std::memcpy(bytes + 3, GIFVersionCharacters + 3 * (version - 1), 3);
  PutLE16(bytes + 6, descriptor_.ScreenWidth);
  PutLE16(bytes + 8, descriptor_.ScreenHeight);
  bytes[10] = descriptor_.PackedFields;
  bytes[11] = descriptor_.BackgroundColorIndex;
  bytes[12] = descriptor_.AspectRatio;
  stream.WriteBuffer(bytes, sizeof bytes);
  if (descriptor_.PackedFields & 0x80) colorMap_.SaveToStream(stream);
}

void TGIFTrailer::SaveToStream(TStream& stream) { WriteByte(stream, 0x3B); }

void TGIFSubImage::PrepareFlags() {
  // The interlace flag (bit 6) and the reserved bits 4 and 3 keep their values.
  std::uint8_t packed = descriptor_.PackedFields & 0x58;
  if (colorMap_.Count() > 0) {
    packed |= 0x80;
    if (colorMap_.Sorted()) packed |= 0x20;
    packed |= static_cast<std::uint8_t>((colorMap_.BitsPerPixel() - 1) & 0x07);
  }
  descriptor_.PackedFields = packed;
}

void TGIFSubImage::SaveToStream(TStream& stream) {
  std::int32_t imageBits = -1;
  Save(stream, imageBits);
}

void TGIFSubImage::Save(TStream& stream, std::int32_t& imageBits) {
  extensions_.SaveToStream(stream);
  if (Empty()) return;  // the extensions stand in the file without an image
  PrepareFlags();
  // The separator is always written as 0x2C: a frame read after a stray byte among its extensions holds
  // that byte in its descriptor, and writing it back would end the file for every reader there.
  std::uint8_t bytes[10] = {0x2C};
  PutLE16(bytes + 1, descriptor_.Left);
  PutLE16(bytes + 3, descriptor_.Top);
  PutLE16(bytes + 5, descriptor_.Width);
  PutLE16(bytes + 7, descriptor_.Height);
  bytes[9] = descriptor_.PackedFields;
  stream.WriteBuffer(bytes, sizeof bytes);
  colorMap_.SaveToStream(stream);
  if (colorMap_.Count() == 0 && imageBits < 0) imageBits = image_ ? image_->BitsPerPixel() : 0;
  WritePixels(stream, imageBits);
}

void TGIFSubImage::WritePixels(TStream& stream) { WritePixels(stream, -1); }

void TGIFSubImage::WritePixels(TStream& stream, std::int32_t imageBits) {
  std::int32_t bits = 0;
  std::int32_t colorCount = 0;
  if (colorMap_.Count() > 0) {
    bits = colorMap_.BitsPerPixel();
    colorCount = colorMap_.Count();
  } else {
    bits = imageBits >= 0 ? imageBits : image_ ? image_->BitsPerPixel() : 0;
    colorCount = 1 << bits;
  }
  // The descriptor can be changed in place: pixels that no longer cover it are refused, not read beyond.
  const std::size_t count = static_cast<std::size_t>(descriptor_.Width) * descriptor_.Height;
  const TGIFFramePixels pixels = ReadPixels();  // held while they are written
  if (pixels.data() && pixels.size() != count) RaiseCodecError(gifmsg::FrameSizeMismatch);
  const bool runLength = image_ && image_->EncoderKind == EncoderRunLength;
  if (runLength) {
    TRLEEncoder encoder;
    encoder.EncodePixels(stream, static_cast<std::uint8_t>(bits), descriptor_.Width, descriptor_.Height,
                         Interlaced(), pixels.data(), colorCount);
  } else {
    TLZWEncoder encoder;
    encoder.EncodePixels(stream, static_cast<std::uint8_t>(bits), descriptor_.Width, descriptor_.Height,
                         Interlaced(), pixels.data(), colorCount);
  }
}

// ---- Extensions ----

void TGIFGraphicControlExtension::SaveToStream(TStream& stream) {
  std::uint8_t bytes[8] = {0x21, LabelValue, blockSize_, packed_};
  PutLE16(bytes + 4, delay_);
  bytes[6] = transparentColorIndex_;
  bytes[7] = terminator_;
  stream.WriteBuffer(bytes, sizeof bytes);
}

void TGIFTextExtension::SaveToStream(TStream& stream) {
  std::uint8_t bytes[15] = {0x21, LabelValue, BlockSize};
  PutLE16(bytes + 3, Left);
  PutLE16(bytes + 5, Top);
  PutLE16(bytes + 7, GridWidth);
  PutLE16(bytes + 9, GridHeight);
  bytes[11] = CellWidth;
  bytes[12] = CellHeight;
  bytes[13] = ForegroundColorIndex;
  bytes[14] = BackgroundColorIndex;
  stream.WriteBuffer(bytes, sizeof bytes);
  WriteTextSubBlocks(stream, Text);
}

void TGIFCommentExtension::SaveToStream(TStream& stream) {
  const std::uint8_t bytes[2] = {0x21, LabelValue};
  stream.WriteBuffer(bytes, sizeof bytes);
  WriteTextSubBlocks(stream, Text);
}

void TGIFApplicationExtension::SaveToStream(TStream& stream) {
  std::uint8_t bytes[14] = {0x21, LabelValue, 11};
  std::memcpy(bytes + 3, Identifier.data(), 11);
  stream.WriteBuffer(bytes, sizeof bytes);
  WriteData(stream);
}

void TGIFApplicationExtension::WriteData(TStream& stream) const {
  // This kind keeps no data: its sub-blocks were passed over when it was read.
  WriteByte(stream, 0);
}

void TGIFAppExtNSLoop::WriteData(TStream& stream) const {
  std::uint8_t bytes[11] = {3, 1};
  PutLE16(bytes + 2, LoopCount);
  std::size_t n = 4;
  if (BufferSize != 0) {
    bytes[n++] = 5;
    bytes[n++] = 2;
    for (int i = 0; i < 4; ++i) bytes[n++] = static_cast<std::uint8_t>(BufferSize >> (8 * i));
  }
  bytes[n++] = 0;
  stream.WriteBuffer(bytes, static_cast<std::int64_t>(n));
}

void TGIFUnknownAppExtension::SaveToStream(TStream& stream) {
  // Read back from the block of 11 bytes, the extension would be taken for a registered kind when its
  // identifier names one, or when its first sub-block has 11 bytes that do (the class resolution reads
  // that sub-block as a second identifier block). A longer block keeps it of this kind: a block of 12
  // bytes, the identifier and one byte that readers pass over, as it is read from such a file.
  const bool readAsOtherKind =
      FindAppExtensionClass(Identifier.data()) || (!blocks_.empty() && blocks_.front().Size() == 11 &&
                                                   FindAppExtensionClass(blocks_.front().Data.data()));
  if (!readAsOtherKind) {
    TGIFApplicationExtension::SaveToStream(stream);
    return;
  }
  std::uint8_t bytes[15] = {0x21, LabelValue, 12};
  std::memcpy(bytes + 3, Identifier.data(), 11);
  bytes[14] = 0;
  stream.WriteBuffer(bytes, sizeof bytes);
  WriteData(stream);
}

void TGIFUnknownAppExtension::WriteData(TStream& stream) const {
  // The sub-blocks are kept as they were read, each a size byte and its data: written in one piece with
  // the terminator after them.
  const std::size_t size = subBlocks_.size();
  const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(size + 1);
  if (size > 0) std::memcpy(out.get(), subBlocks_.data(), size);
  out[size] = 0;
  stream.WriteBuffer(out.get(), static_cast<std::int64_t>(size + 1));
}

// ---- The image ----

void TGIFImage::SaveToStream(TStream& stream) {
  // Progress only calls OnProgress: without a handler the notifications (and their texts) are skipped.
  if (OnProgress) Progress(this, TProgressStage::psStarting, 0, false, TRect{}, gifmsg::Saving);
  try {
    header_.SaveToStream(stream);
    frames_.SaveToStream(stream);
    TGIFTrailer trailer(this);
    trailer.SaveToStream(stream);
  } catch (...) {
    if (OnProgress) Progress(this, TProgressStage::psEnding, 0, true, TRect{}, gifmsg::Saving);
    throw;
  }
  if (OnProgress) Progress(this, TProgressStage::psEnding, 100, true, TRect{}, gifmsg::Saving);
}
