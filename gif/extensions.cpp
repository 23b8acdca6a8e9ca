/*
 * Finds the class that reads a GIF extension block and turns the block's bytes into fields.
 * ResolveExtensionClass maps the label to a TGIFExtensionClass and asks its resolve function until
 * a class answers with itself; LoadFromReader of that kind then reads the block from its
 * introducer on. Application extensions share one LoadFromReader for the identifier and differ in
 * ReadData. Comment and plain text blocks hand their sub-blocks to TGIFTextLines, which splits
 * them on first demand.
 */
#include "gif/extensions.h"

#include <cstring>

#include "color/codec_exception.h"
#include "gif/gif_image.h"
#include "gif/gif_messages.h"
#include "gif/gif_reader.h"

namespace {

// Answering with the asking class itself ends the loop in ResolveExtensionClass; the kinds that
// use this need nothing beyond the label.
const TGIFExtensionClass* ResolveOwnClass(const TGIFExtensionClass* asking, TGIFReader&) { return asking; }

template <class T>
std::unique_ptr<TGIFExtension> Create(TGIFSubImage* frame) {
  return std::make_unique<T>(frame);
}

struct AppRecord {
  const TGIFExtensionClass* extensionClass;
  std::array<std::uint8_t, 11> identifier;
};

std::array<std::uint8_t, 11> IdentifierOf(const char* text) {
  std::array<std::uint8_t, 11> id{};
  std::memcpy(id.data(), text, 11);
  return id;
}

// Reads data sub-blocks as lines: each sub-block is one line, cut at its first 0x00 byte.
void ReadTextSubBlocks(TGIFReader& reader, TGIFTextLines& lines) {
  lines.SetSubBlocks(ReadSubBlocks(reader));
}

}  // namespace

// The registries hold the built-in kinds only and never change, so they are fixed tables: made once, on
// first use and safely when several threads load pictures at the same time, and read without a lock.
const TGIFExtensionClass* FindExtensionClass(std::uint8_t label) {
  switch (label) {
    case TGIFTextExtension::LabelValue: return TGIFTextExtension::Class();
    case TGIFGraphicControlExtension::LabelValue: return TGIFGraphicControlExtension::Class();
    case TGIFCommentExtension::LabelValue: return TGIFCommentExtension::Class();
    case TGIFApplicationExtension::LabelValue: return TGIFApplicationExtension::Class();
    default: return nullptr;
  }
}

// identifier must point at 11 readable bytes. A miss gives nullptr, which Resolve turns into
// TGIFUnknownAppExtension.
const TGIFExtensionClass* FindAppExtensionClass(const std::uint8_t* identifier) {
  static const std::array<AppRecord, 2> registry{{
      {TGIFAppExtNSLoop::Class(), IdentifierOf("NETSCAPE2.0")},
      {TGIFAppExtNSLoop::Class(), IdentifierOf("ANIMEXTS1.0")},
  }};
  for (const AppRecord& record : registry)
    if (std::memcmp(record.identifier.data(), identifier, 11) == 0) return record.extensionClass;
  return nullptr;
}

// The fixed tables hold nothing that needs freeing; lookups go on working afterwards.
void FreeExtensionRegistries() {}

const TGIFExtensionClass* ResolveExtensionClass(TGIFReader& reader) {
  const std::int64_t start = reader.Position();
  const auto label = reader.ReadByte();
  const TGIFExtensionClass* current = label ? FindExtensionClass(*label) : nullptr;
  // A class answering with another hands the question on, with the reader where it left it. For a
  // NETSCAPE2.0 block the application class answers TGIFAppExtNSLoop; that class then sees the
  // first sub-block's size, such as 3, and answers with itself.
  while (current) {
    const TGIFExtensionClass* answer = current->resolve(current, reader);
    if (answer == current) break;
    current = answer;
  }
  // Resolving reads ahead, so the reader goes back to the label. Loading has to start one byte
  // earlier, at the introducer.
  reader.SetPosition(start);
  return current;
}

const TGIFExtensionClass* ResolveExtensionClass(TStream& stream) {
  TGIFReader reader(stream);
  return ResolveExtensionClass(reader);
}

// ---- TGIFTextLines ----

TGIFTextLines& TGIFTextLines::operator=(const TGIFTextLines& other) {
  // other.Lines() splits under other's lock and lets it go before the copied lines are stored
  // under this one's, so the two locks are never held together.
  if (this != &other) *this = other.Lines();
  return *this;
}

TGIFTextLines& TGIFTextLines::operator=(std::vector<std::string> lines) {
  std::lock_guard<std::mutex> lock(splitLock_);
  lines_ = std::move(lines);
  subBlocks_ = SubBlockBytes{};
  split_.store(true, std::memory_order_release);
  return *this;
}

void TGIFTextLines::SetSubBlocks(SubBlockBytes subBlocks) {
  std::lock_guard<std::mutex> lock(splitLock_);
  lines_.clear();
  subBlocks_ = std::move(subBlocks);
  // Empty sub-block data counts as split, so Lines() returns the cleared lines_ without taking the
  // lock.
  split_.store(subBlocks_.empty(), std::memory_order_release);
}

// The acquire load pairs with the release stores: a thread that sees split_ true also sees the
// finished lines_. Other threads queue on the lock, and the second test of split_ keeps them from
// splitting again.
const std::vector<std::string>& TGIFTextLines::Lines() const {
  if (split_.load(std::memory_order_acquire)) return lines_;
  std::lock_guard<std::mutex> lock(splitLock_);
  if (!split_.load(std::memory_order_relaxed)) {
    const SubBlockBytes& data = subBlocks_;
    std::size_t count = 0;
    // Each step jumps over a size byte and its data: the bytes 3 a b c 2 d 0 have sub-blocks at 0
    // and 4, so they give two lines, abc and d. Counting first lets reserve allocate the vector
    // once.
    for (std::size_t i = 0; i < data.size(); i += 1 + data[i]) ++count;
    lines_.reserve(count);
    for (std::size_t i = 0; i < data.size(); i += 1 + data[i]) {
      const char* text = reinterpret_cast<const char*>(data.data() + i + 1);
      const void* zero = std::memchr(text, 0, data[i]);
      lines_.emplace_back(text, zero ? static_cast<const char*>(zero) - text : data[i]);
    }
    subBlocks_ = SubBlockBytes{};
    split_.store(true, std::memory_order_release);
  }
  return lines_;
}

// ---- TGIFExtension ----

TGIFExtension::TGIFExtension(TGIFSubImage* frame)
    : TGIFItem(frame ? frame->Image() : nullptr), frame_(frame) {}

TGIFExtension::~TGIFExtension() {
  if (frame_) frame_->Extensions().Detach(this);
}

std::uint8_t TGIFExtension::RequiredVersion() const { return GIFVersion89a; }

void TGIFExtension::ReadIntroducer(TGIFReader& reader) {
  std::uint8_t buffer[2];
  const std::uint8_t* head = reader.ReadRecord(buffer, 2);
  if (head[0] != 0x21) RaiseCodecError(gifmsg::InvalidExtensionIntroducer);
  if (head[1] != Label()) RaiseCodecError(gifmsg::ExtensionLabelMismatch);
}

// ---- TGIFGraphicControlExtension ----

const TGIFExtensionClass* TGIFGraphicControlExtension::Class() {
  static const TGIFExtensionClass c{"TGIFGraphicControlExtension", LabelValue,
                                    &Create<TGIFGraphicControlExtension>, &ResolveOwnClass};
  return &c;
}

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* frame) : TGIFExtension(frame) {
  if (frame_ && !frame_->GraphicControlExtension()) frame_->SetGraphicControlExtension(this);
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
  if (!frame_) return;
  if (Transparent()) frame_->SetTransparentFlag(false);
  // The frame may point at another graphic control extension, so the pointer is cleared only if it
  // names this one, which would otherwise be left dangling.
  if (frame_->GraphicControlExtension() == this) frame_->SetGraphicControlExtension(nullptr);
}

void TGIFGraphicControlExtension::LoadFromReader(TGIFReader& reader) {
  ReadIntroducer(reader);
  // A cut block keeps the values it had where no byte arrived.
  std::uint8_t buffer[6] = {blockSize_,
                            packed_,
                            static_cast<std::uint8_t>(delay_ & 0xFF),
                            static_cast<std::uint8_t>(delay_ >> 8),
                            transparentColorIndex_,
                            terminator_};
  const std::uint8_t* record = buffer;
  std::int64_t got = 6;
  // ReadRecord is used only when six bytes are at hand; otherwise Read takes what there is into
  // the prefilled buffer. For a new extension cut after 04 09 0A, the block size is 4, the
  // disposal 2, the transparent bit set and the delay 10.
  if (reader.BytesInPlace().size() >= 6)
    record = reader.ReadRecord(buffer, 6);
  else
    got = reader.Read(buffer, 6);
  // The block size and terminator bytes are read as they stand, whatever their values.
  blockSize_ = record[0];
  packed_ = record[1];
  delay_ = GetLE16(record + 2);
  transparentColorIndex_ = record[4];
  terminator_ = record[5];
  if (got < 6) {
    ReportWarning(GIFWarningSeverity, gifmsg::PrematureEnd);
    return;
  }
  if (Transparent() && frame_) frame_->SetTransparentFlag(true);
}

void TGIFGraphicControlExtension::SetTransparent(bool value) {
  if (frame_) frame_->SetTransparentFlag(value);
  packed_ = static_cast<std::uint8_t>(value ? packed_ | 0x01 : packed_ & ~0x01);
}

void TGIFGraphicControlExtension::SetTransparentColorIndex(std::uint8_t index) {
  if (frame_) {
    const TGIFColorMap& map = frame_->ActiveColorMap();
    // With a map of 4 colors, index 3 is kept and index 4 becomes 0. An empty map gives nothing to
    // check against, so there every index is stored.
    if (map.Count() > 0 && index >= map.Count()) {
      ReportWarning(GIFWarningSeverity, gifmsg::InvalidColorIndex);
      index = 0;
    }
  }
  transparentColorIndex_ = index;
}

// ---- TGIFTextExtension ----

const TGIFExtensionClass* TGIFTextExtension::Class() {
  static const TGIFExtensionClass c{"TGIFTextExtension", LabelValue, &Create<TGIFTextExtension>,
                                    &ResolveOwnClass};
  return &c;
}

void TGIFTextExtension::LoadFromReader(TGIFReader& reader) {
  ReadIntroducer(reader);
  std::uint8_t buffer[13];
  const std::uint8_t* record = reader.ReadRecord(buffer, 13);
  // The size byte is kept but does not steer the reading: the record is taken as 13 bytes, the
  // size byte and 12 more, and the sub-blocks start right after. Two-byte fields are
  // little-endian, so 0A 00 gives 10.
  BlockSize = record[0];
  Left = GetLE16(record + 1);
  Top = GetLE16(record + 3);
  GridWidth = GetLE16(record + 5);
  GridHeight = GetLE16(record + 7);
  CellWidth = record[9];
  CellHeight = record[10];
  ForegroundColorIndex = record[11];
  BackgroundColorIndex = record[12];
  ReadTextSubBlocks(reader, Text);
}

// ---- TGIFCommentExtension ----

const TGIFExtensionClass* TGIFCommentExtension::Class() {
  static const TGIFExtensionClass c{"TGIFCommentExtension", LabelValue, &Create<TGIFCommentExtension>,
                                    &ResolveOwnClass};
  return &c;
}

void TGIFCommentExtension::LoadFromReader(TGIFReader& reader) {
  ReadIntroducer(reader);
  ReadTextSubBlocks(reader, Text);
}

// ---- TGIFApplicationExtension ----

const TGIFExtensionClass* TGIFApplicationExtension::Class() {
  static const TGIFExtensionClass c{"TGIFApplicationExtension", LabelValue, &Create<TGIFApplicationExtension>,
                                    &TGIFApplicationExtension::Resolve};
  return &c;
}

// Decides by block size: 10 goes to TGIFUnknownAppExtension, 11 is looked up in the registry, and
// under 10 stays with the asking class, whose LoadFromReader refuses such an identifier block. The
// stream's end before the size byte, or inside a 10-byte identifier, gives nullptr: no class
// accepts the block.
const TGIFExtensionClass* TGIFApplicationExtension::Resolve(const TGIFExtensionClass* asking,
                                                            TGIFReader& reader) {
  const std::int64_t start = reader.Position();
  const auto size = reader.ReadByte();
  if (!size) return nullptr;
  std::uint8_t identifier[11];
  if (*size == 10) return reader.Read(identifier, 10) == 10 ? TGIFUnknownAppExtension::Class() : nullptr;
  if (*size == 11) {
    if (reader.Read(identifier, 11) != 11) {
      reader.SetPosition(start);
      return asking;
    }
    const TGIFExtensionClass* found = FindAppExtensionClass(identifier);
    return found ? found : TGIFUnknownAppExtension::Class();
  }
  reader.SetPosition(start);
  // A block longer than 11 bytes: its identifier is read and the rest skipped, and its data sub-blocks
  // are kept as those of an unregistered application so that they can be written back unchanged.
  if (*size > 11 && asking == Class()) return TGIFUnknownAppExtension::Class();
  return asking;
}

void TGIFApplicationExtension::LoadFromReader(TGIFReader& reader) {
  ReadIntroducer(reader);
  std::uint8_t size = 0;
  reader.ReadExact(&size, 1);
  if (size == 10) {
    // The 10-byte block is read into the 11-byte identifier; the byte after the block stands in the
    // last place and the stream steps back to it.
    reader.ReadExact(Identifier.data(), 11);
    reader.Skip(-1);
  } else if (size < 10) {
    RaiseCodecError(gifmsg::UnsupportedAppBlockSize);
  } else {
    reader.ReadExact(Identifier.data(), 11);
    reader.SkipExact(size - 11);
  }
  ReadData(reader);
}

void TGIFApplicationExtension::ReadData(TGIFReader& reader) { SkipSubBlocks(reader); }

// ---- TGIFAppExtNSLoop ----

const TGIFExtensionClass* TGIFAppExtNSLoop::Class() {
  static const TGIFExtensionClass c{"TGIFAppExtNSLoop", LabelValue, &Create<TGIFAppExtNSLoop>,
                                    &TGIFApplicationExtension::Resolve};
  return &c;
}

// Gives a loop extension made in code its identifier; loading overwrites it, so a block read as
// ANIMEXTS1.0 keeps that name.
TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* frame) : TGIFApplicationExtension(frame) {
  std::memcpy(Identifier.data(), "NETSCAPE2.0", 11);
}

void TGIFAppExtNSLoop::ReadData(TGIFReader& reader) {
  // The end of the stream where a sub-block size is expected ends the data as a terminator would.
  auto size = reader.ReadByte();
  // The bytes 03 01 05 00 00 run the loop once: size 3, id 1, LoopCount 5, nothing left to skip,
  // then size 0 ends it. A repeated id overwrites the earlier value.
  while (size && *size != 0) {
    std::uint8_t id = 0;
    reader.ReadExact(&id, 1);
    std::int32_t remaining = *size - 1;
    if ((id & 7) == 1) {
      // Without this test a short sub-block would make the read run into the next one and leave
      // remaining negative.
      if (remaining < 2) RaiseCodecError(gifmsg::InvalidData);
      std::uint8_t count[2];
      reader.ReadExact(count, 2);
      LoopCount = GetLE16(count);
      remaining -= 2;
    } else if ((id & 7) == 2) {
      if (remaining < 4) RaiseCodecError(gifmsg::InvalidData);
      std::uint8_t buffer[4];
      reader.ReadExact(buffer, 4);
      // The top byte is widened to unsigned before its shift, as a value of 128 or more shifted by
      // 24 does not fit a signed 32-bit int.
      BufferSize = static_cast<std::uint32_t>(buffer[0] | (buffer[1] << 8) | (buffer[2] << 16)) |
                   (static_cast<std::uint32_t>(buffer[3]) << 24);
      remaining -= 4;
    }
    reader.SkipExact(remaining);
    size = reader.ReadByte();
  }
}

// ---- TGIFUnknownAppExtension ----

const TGIFExtensionClass* TGIFUnknownAppExtension::Class() {
  static const TGIFExtensionClass c{"TGIFUnknownAppExtension", LabelValue, &Create<TGIFUnknownAppExtension>,
                                    &TGIFApplicationExtension::Resolve};
  return &c;
}

void TGIFUnknownAppExtension::ReadData(TGIFReader& reader) {
  // The views point into subBlocks_, so they go before the buffer is replaced, and new ones are
  // made only once the new buffer is in place.
  blocks_.clear();
  subBlocks_ = ReadSubBlocks(reader);
  const SubBlockBytes& data = subBlocks_;
  std::size_t count = 0;
  for (std::size_t i = 0; i < data.size(); i += 1 + data[i]) ++count;
  blocks_.reserve(count);
  for (std::size_t i = 0; i < data.size(); i += 1 + data[i])
    blocks_.push_back(TGIFBlock{{data.data() + i + 1, data[i]}});
}
