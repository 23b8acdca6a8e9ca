// Builders of small GIF byte fixtures for the codec's tests: readable listings of headers, descriptors,
// color tables, extension blocks, data sub-blocks and LZW code streams.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gif/gif_image.h"
#include "platform/base/stream.h"
#include "tests/support/bytes.h"

namespace giftest {

using testbytes::Bytes;
using testbytes::Cat;
using testbytes::LE16;
using testbytes::Text;

// "GIF89a" and a logical screen descriptor.
inline Bytes Header(std::uint16_t width, std::uint16_t height, std::uint8_t packed = 0,
                    std::uint8_t background = 0, std::uint8_t aspect = 0,
                    const std::string& signature = "GIF89a") {
  return Cat({Text(signature), LE16(width), LE16(height), {packed, background, aspect}});
}

// n entries; entry i is (i, 2i, 3i) modulo 256.
inline Bytes ColorTable(int n) {
  Bytes out;
  out.reserve(static_cast<std::size_t>(n) * 3);
  for (int i = 0; i < n; ++i) {
    out.push_back(static_cast<std::uint8_t>(i));
    out.push_back(static_cast<std::uint8_t>(2 * i));
    out.push_back(static_cast<std::uint8_t>(3 * i));
  }
  return out;
}

inline Bytes ImageDescriptor(std::uint16_t left, std::uint16_t top, std::uint16_t width, std::uint16_t height,
                             std::uint8_t packed = 0) {
  return Cat({{0x2C}, LE16(left), LE16(top), LE16(width), LE16(height), {packed}});
}

// Data sub-blocks of at most blockSize bytes, then the block terminator.
inline Bytes SubBlocks(const Bytes& data, std::size_t blockSize = 255, bool terminator = true) {
  Bytes out;
  for (std::size_t i = 0; i < data.size(); i += blockSize) {
    const std::size_t n = std::min(blockSize, data.size() - i);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
               data.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  if (terminator) out.push_back(0);
  return out;
}

inline Bytes GraphicControl(std::uint8_t packed, std::uint16_t delay, std::uint8_t transparentIndex) {
  return Cat({{0x21, 0xF9, 0x04, packed}, LE16(delay), {transparentIndex, 0x00}});
}
inline Bytes Comment(const std::string& text) { return Cat({{0x21, 0xFE}, SubBlocks(Text(text))}); }
inline Bytes NetscapeLoop(std::uint16_t count) {
  return Cat({{0x21, 0xFF, 0x0B}, Text("NETSCAPE2.0"), {0x03, 0x01}, LE16(count), {0x00}});
}

// The width of the next LZW code as a reader sees it: the decoder's table is followed code by code
// (an entry for every code except clear, end and the first code after a clear), so the widths are
// exactly those a reader expects for any code sequence.
class CodeWidthTracker {
 public:
  explicit CodeWidthTracker(int minCodeSize) : minCodeSize_(minCodeSize), clear_(1 << minCodeSize) {
    Reset();
  }
  int Width() const { return size_; }
  int Clear() const { return clear_; }
  int End() const { return clear_ + 1; }
  // Follows the table after the code just read or written.
  void Take(int code) {
    if (code == clear_) {
      Reset();
    } else if (code == End()) {
    } else if (afterClear_) {
      afterClear_ = false;
    } else if (next_ <= 4095) {
      ++next_;
      if (next_ >= limit_ && limit_ <= 4095) {
        limit_ *= 2;
        ++size_;
      }
    }
  }

 private:
  void Reset() {
    size_ = minCodeSize_ + 1;
    limit_ = 2 * clear_;
    next_ = clear_ + 2;
    afterClear_ = true;
  }
  int minCodeSize_, clear_;
  int size_ = 0, limit_ = 0, next_ = 0;
  bool afterClear_ = true;
};

// Packs LZW codes least significant bit first, each with the width the decoder reads it with.
inline Bytes PackCodes(int minCodeSize, const std::vector<int>& codes) {
  CodeWidthTracker width(minCodeSize);
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (int code : codes) {
    acc |= static_cast<std::uint32_t>(code) << bits;
    bits += width.Width();
    while (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
    width.Take(code);
  }
  if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
  return out;
}

// A plain LZW encoder for fixtures: clear code first, a clear whenever the table is about to fill, the
// end code last.
inline std::vector<int> EncodeCodes(int minCodeSize, const Bytes& pixels) {
  const int clear = 1 << minCodeSize;
  std::vector<int> codes{clear};
  std::map<std::pair<int, int>, int> table;
  int next = clear + 2;
  int prefix = -1;
  for (std::uint8_t p : pixels) {
    if (prefix < 0) {
      prefix = p;
      continue;
    }
    const auto it = table.find({prefix, p});
    if (it != table.end()) {
      prefix = it->second;
      continue;
    }
    codes.push_back(prefix);
    table[{prefix, p}] = next++;
    prefix = p;
    if (next >= 4094) {
      codes.push_back(clear);
      table.clear();
      next = clear + 2;
    }
  }
  if (prefix >= 0) codes.push_back(prefix);
  codes.push_back(clear + 1);
  return codes;
}

// Minimum code size byte, then the packed codes as data sub-blocks.
inline Bytes ImageData(int minCodeSize, const std::vector<int>& codes, std::size_t blockSize = 255) {
  return Cat({{static_cast<std::uint8_t>(minCodeSize)}, SubBlocks(PackCodes(minCodeSize, codes), blockSize)});
}
inline Bytes EncodedImage(int minCodeSize, const Bytes& pixels) {
  return ImageData(minCodeSize, EncodeCodes(minCodeSize, pixels));
}

// One warning as the image reported it.
struct Warning {
  std::string sender;
  std::string message;
  friend bool operator==(const Warning&, const Warning&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Warning& w) {
  return os << w.sender << ": " << w.message;
}

// Records the warnings of an image.
inline void CollectWarnings(TGIFImage& image, std::vector<Warning>& into) {
  image.OnCodecWarning = [&into](TObject* sender, std::uint8_t, const std::string& message) {
    const auto* persistent = dynamic_cast<const TPersistent*>(sender);
    into.push_back({persistent ? persistent->ClassName() : "?", message});
  };
}

// Loads bytes into the image from a memory stream; returns the stream position afterwards.
inline std::int64_t Load(TGIFImage& image, const Bytes& bytes) {
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  stream.SetPosition(0);
  image.LoadFromStream(stream);
  return stream.GetPosition();
}

inline Bytes FramePixels(TGIFSubImage& frame) { return Bytes(frame.Data(), frame.Data() + frame.DataSize()); }

}  // namespace giftest
