// The variable-code-size LZW decoder of GIF image data. It takes the code stream of one image (its data
// sub-blocks as they stand in the file) and writes color indices to an output span; it knows nothing of
// frames, interlacing or where the bytes came from (the frame's pixel reader in frame_pixels is built
// on it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Bytes beyond the output's count that the decoder may write (strings are copied in 16-byte pieces),
// and readable bytes that must follow the code stream (codes are loaded as 8-byte words). Neither is
// ever part of the result.
constexpr std::size_t kLzwOutputSlack = 16;
constexpr std::size_t kLzwInputSlack = 8;
// The most pixels one code gives: the longest string the decoder expands.
constexpr std::size_t kLzwMaxCodePixels = 8192;

// The warnings of one decoding, in the order in which they arose (gif_messages texts).
struct LzwWarnings {
  std::array<const char*, 4> texts{};
  std::size_t count = 0;
  void Add(const char* text) {
    if (count < texts.size()) texts[count++] = text;
  }
};

// What a decoding did: the pixels it wrote (its warnings go to the LzwWarnings the caller gives, so
// that they are not copied from one record to the next).
struct LzwResult {
  std::size_t written = 0;
  // The bytes of the span the decoding took: up to and including the block terminator, or all of them
  // when the span ends before one.
  std::size_t consumed = 0;
};

// Decodes the data sub-blocks in subBlocks (each a size byte and its data, up to the block terminator
// or the end of the span; kLzwInputSlack readable bytes follow the span) as codes of minCodeSize
// (0..11) bits, writing up to count color indices to out (which has room for kLzwOutputSlack more). Stops
// early at the end code or where the data ends. A sub-block cut by the end of the span warns "Premature end
// of data" and keeps its bytes; codes that run out warn "Decoder bit buffer under-run" (once). After the
// pixels one further value is taken and dropped, as a frame's reader does, and the rest of the data up to
// the block terminator is passed over. A circular table entry raises
// GIFException "Circular decoder table entry"; the pixels written before it stay in result, and the
// warnings recorded before it in warnings. Warnings are added to those already in warnings.
void DecodeLzw(std::span<const std::uint8_t> subBlocks, std::int32_t minCodeSize, std::uint8_t* out,
               std::size_t count, LzwWarnings& warnings, LzwResult& result);
// The same when only inputSlack readable bytes (fewer than kLzwInputSlack, perhaps none) follow the
// span: for code streams read in place, where the span ends with the file. The result is the same.
void DecodeLzw(std::span<const std::uint8_t> subBlocks, std::size_t inputSlack, std::int32_t minCodeSize,
               std::uint8_t* out, std::size_t count, LzwWarnings& warnings, LzwResult& result);
