// GIF extension blocks: the base class, every kind (graphic control, plain text, comment, application
// extensions with the loop extension and the unregistered ones) and the two registries that map a
// block to the class that reads it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gif/gif_tree.h"

class TGIFExtension;

// A class of extensions as the registries know it: a name, the label it reads, a factory and the
// resolution that picks the class that should read a block (asked while the stream stands just after
// the label).
struct TGIFExtensionClass {
  const char* name;
  std::uint8_t label;
  std::unique_ptr<TGIFExtension> (*create)(TGIFSubImage* frame);
  const TGIFExtensionClass* (*resolve)(const TGIFExtensionClass* asking, TGIFReader& reader);
};

// Picks the class for the extension block whose label the stream stands at; the position is unchanged
// afterwards. nullptr when no registered class accepts the block.
const TGIFExtensionClass* ResolveExtensionClass(TGIFReader& reader);
const TGIFExtensionClass* ResolveExtensionClass(TStream& stream);
// The registries: by label, and for application extensions by the 11 bytes of identifier and
// authentication code (compared exactly). Created on first use with the built-in kinds.
const TGIFExtensionClass* FindExtensionClass(std::uint8_t label);
const TGIFExtensionClass* FindAppExtensionClass(const std::uint8_t* identifier);
// Called at shutdown. The registries are fixed tables with nothing to free: lookups work before and after.
void FreeExtensionRegistries();

// The lines of text of a comment or plain text extension: one line per data sub-block, cut at the
// sub-block's first 0x00 byte. Reading keeps the sub-blocks as they stand and they are split into lines
// only when the lines are first asked for, so a picture with long comments costs no string per line to
// load. Asking is safe from several threads at once; changing the lines is not.
class TGIFTextLines {
 public:
  using value_type = std::string;
  using size_type = std::size_t;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;

  TGIFTextLines() = default;
  TGIFTextLines(std::initializer_list<std::string> lines) : lines_(lines) {}
  TGIFTextLines(const TGIFTextLines& other) : lines_(other.Lines()) {}
  TGIFTextLines& operator=(const TGIFTextLines& other);
  TGIFTextLines& operator=(std::vector<std::string> lines);

  // Replaces the lines by data sub-blocks as read (each a size byte and its data).
  void SetSubBlocks(SubBlockBytes subBlocks);

  const std::vector<std::string>& Lines() const;
  // The lines for changing them.
  std::vector<std::string>& Lines() {
    return const_cast<std::vector<std::string>&>(std::as_const(*this).Lines());
  }
  operator const std::vector<std::string>&() const { return Lines(); }

  std::size_t size() const { return Lines().size(); }
  bool empty() const { return Lines().empty(); }
  const std::string& operator[](std::size_t index) const { return Lines()[index]; }
  const_iterator begin() const { return Lines().begin(); }
  const_iterator end() const { return Lines().end(); }
  void clear() { *this = std::vector<std::string>{}; }
  void push_back(std::string line) { Lines().push_back(std::move(line)); }

  friend bool operator==(const TGIFTextLines& a, const std::vector<std::string>& b) { return a.Lines() == b; }
  friend bool operator==(const TGIFTextLines& a, const TGIFTextLines& b) { return a.Lines() == b.Lines(); }

 private:
  mutable std::mutex splitLock_;           // taken while the sub-blocks are split
  mutable std::atomic<bool> split_{true};  // lines_ holds the lines; subBlocks_ is empty then
  mutable SubBlockBytes subBlocks_;        // the sub-blocks not yet split, while !split_
  mutable std::vector<std::string> lines_;
};

// Disposal methods of the graphic control extension (4 to 7 are stored as read).
enum TGIFDisposal : std::uint8_t {
  DisposalUnspecified = 0,
  DisposalKeep = 1,
  DisposalRestoreBackground = 2,
  DisposalRestorePrevious = 3,
};

class TGIFExtension : public TGIFItem {
 public:
  explicit TGIFExtension(TGIFSubImage* frame);
  // Takes itself out of its frame's extension list.
  ~TGIFExtension() override;
  const char* ClassName() const override { return "TGIFExtension"; }

  virtual std::uint8_t Label() const = 0;
  // Every extension needs "89a".
  std::uint8_t RequiredVersion() const override;
  TGIFSubImage* Frame() const { return frame_; }

 protected:
  // Reads the introducer 0x21 and the label: "Premature end of data", "Invalid extension introducer", or
  // the label-mismatch error.
  void ReadIntroducer(TGIFReader& reader);

  TGIFSubImage* frame_;  // the frame the extension belongs to (not owned)
};

// Graphic control extension (0xF9): disposal, user input, delay and transparency of the frame.
class TGIFGraphicControlExtension : public TGIFExtension {
 public:
  static constexpr std::uint8_t LabelValue = 0xF9;
  static const TGIFExtensionClass* Class();

  explicit TGIFGraphicControlExtension(TGIFSubImage* frame);
  ~TGIFGraphicControlExtension() override;
  const char* ClassName() const override { return "TGIFGraphicControlExtension"; }
  std::uint8_t Label() const override { return LabelValue; }
  // Reads the six bytes of the block; a block cut short warns "Premature end of data" and keeps what
  // arrived.
  void LoadFromReader(TGIFReader& reader) override;
  // Introducer, label and the six stored bytes.
  void SaveToStream(TStream& stream) override;

  bool Transparent() const { return (packed_ & 0x01) != 0; }
  void SetTransparent(bool value);
  std::uint8_t TransparentColorIndex() const { return transparentColorIndex_; }
  // An index beyond a non-empty active color map warns "Invalid color index" and stores 0.
  void SetTransparentColorIndex(std::uint8_t index);
  std::uint16_t Delay() const { return delay_; }  // hundredths of a second
  void SetDelay(std::uint16_t value) { delay_ = value; }
  bool UserInput() const { return (packed_ & 0x02) != 0; }
  void SetUserInput(bool value) {
    packed_ = static_cast<std::uint8_t>(value ? packed_ | 0x02 : packed_ & ~0x02);
  }
  std::uint8_t Disposal() const { return (packed_ >> 2) & 0x07; }  // 0..7
  void SetDisposal(std::uint8_t value) {
    packed_ = static_cast<std::uint8_t>((packed_ & 0xE3) | ((value * 4) & 0x1C));
  }
  std::uint8_t BlockSize() const { return blockSize_; }
  std::uint8_t PackedFields() const { return packed_; }
  std::uint8_t Terminator() const { return terminator_; }

 private:
  // The six bytes after the label, in file order.
  std::uint8_t blockSize_ = 4;
  std::uint8_t packed_ = 0;  // bits 4..2 disposal, bit 1 user input, bit 0 transparent color flag
  std::uint16_t delay_ = 0;
  std::uint8_t transparentColorIndex_ = 0;
  std::uint8_t terminator_ = 0;
};

// Plain text extension (0x01): a text grid record and lines of text.
class TGIFTextExtension : public TGIFExtension {
 public:
  static constexpr std::uint8_t LabelValue = 0x01;
  static const TGIFExtensionClass* Class();

  using TGIFExtension::TGIFExtension;
  const char* ClassName() const override { return "TGIFTextExtension"; }
  std::uint8_t Label() const override { return LabelValue; }
  void LoadFromReader(TGIFReader& reader) override;
  // Introducer, label, the thirteen stored bytes and the text as data sub-blocks.
  void SaveToStream(TStream& stream) override;

  TGIFTextLines Text;  // one line per data sub-block as read
  std::uint8_t BlockSize = 12;
  std::uint16_t Left = 0, Top = 0, GridWidth = 0, GridHeight = 0;
  std::uint8_t CellWidth = 0, CellHeight = 0;
  std::uint8_t ForegroundColorIndex = 0, BackgroundColorIndex = 0;
};

// Comment extension (0xFE): lines of text.
class TGIFCommentExtension : public TGIFExtension {
 public:
  static constexpr std::uint8_t LabelValue = 0xFE;
  static const TGIFExtensionClass* Class();

  using TGIFExtension::TGIFExtension;
  const char* ClassName() const override { return "TGIFCommentExtension"; }
  std::uint8_t Label() const override { return LabelValue; }
  void LoadFromReader(TGIFReader& reader) override;
  // Introducer, label and the text as data sub-blocks: each line starts a sub-block and is cut into
  // pieces of at most 255 bytes (so a longer line reads back as several); empty lines are not written.
  void SaveToStream(TStream& stream) override;

  TGIFTextLines Text;  // one line per data sub-block as read
};

// Application extension (0xFF): an 11-byte identifier (8 bytes application, 3 bytes authentication
// code) followed by data sub-blocks that each kind reads in its own way.
class TGIFApplicationExtension : public TGIFExtension {
 public:
  static constexpr std::uint8_t LabelValue = 0xFF;
  static const TGIFExtensionClass* Class();
  // The resolution shared by all application kinds: by block size and identifier.
  static const TGIFExtensionClass* Resolve(const TGIFExtensionClass* asking, TGIFReader& reader);

  using TGIFExtension::TGIFExtension;
  const char* ClassName() const override { return "TGIFApplicationExtension"; }
  std::uint8_t Label() const override { return LabelValue; }
  void LoadFromReader(TGIFReader& reader) override;
  // Introducer, label, the block size 11, the identifier, then the kind's data sub-blocks.
  void SaveToStream(TStream& stream) override;

  std::array<std::uint8_t, 11> Identifier{};  // all zero after creation
  std::string IdentifierText() const { return std::string(Identifier.begin(), Identifier.end()); }

 protected:
  // Reads the data sub-blocks after the identifier. This base kind passes over them.
  virtual void ReadData(TGIFReader& reader);
  // Writes the data sub-blocks and the block terminator. This base kind keeps no data and writes the
  // terminator alone.
  virtual void WriteData(TStream& stream) const;
};

// The loop extension ("NETSCAPE2.0", "ANIMEXTS1.0"): loop count and buffer size.
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
 public:
  static const TGIFExtensionClass* Class();

  explicit TGIFAppExtNSLoop(TGIFSubImage* frame);
  const char* ClassName() const override { return "TGIFAppExtNSLoop"; }

  std::uint16_t LoopCount = 0;  // 0: without end
  std::uint32_t BufferSize = 0;

 protected:
  void ReadData(TGIFReader& reader) override;
  // Sub-block 1 with the loop count, sub-block 2 with the buffer size when that is not 0, terminator.
  void WriteData(TStream& stream) const override;
};

// One data sub-block of an unregistered application extension: a view of its bytes, which the
// extension holds.
struct TGIFBlock {
  std::span<const std::uint8_t> Data;  // 1..255 bytes
  std::uint8_t Size() const { return static_cast<std::uint8_t>(Data.size()); }
};

// Any other application extension: its data sub-blocks kept as they are, to be written back.
class TGIFUnknownAppExtension : public TGIFApplicationExtension {
 public:
  static const TGIFExtensionClass* Class();

  using TGIFApplicationExtension::TGIFApplicationExtension;
  const char* ClassName() const override { return "TGIFUnknownAppExtension"; }

  // The data sub-blocks in file order (none after creation).
  const std::vector<TGIFBlock>& Blocks() const { return blocks_; }
  // As any application extension, except when the block of 11 bytes would be read back as a registered
  // kind (the identifier names one, or the first sub-block is 11 bytes that do, which happens to
  // extensions read from blocks of 10 or more than 11 bytes): then the identifier goes into a block of
  // 12 bytes, which is read back as this kind with the same identifier and sub-blocks.
  void SaveToStream(TStream& stream) override;

 protected:
  void ReadData(TGIFReader& reader) override;
  // The sub-blocks as read, then the terminator.
  void WriteData(TStream& stream) const override;

 private:
  // All sub-blocks as read, each a size byte and its data, in one buffer: one allocation however many
  // sub-blocks there are. blocks_ views into it.
  SubBlockBytes subBlocks_;
  std::vector<TGIFBlock> blocks_;
};
