/*
 * Builds small files in memory, byte by byte, whose headers or record counts ask for far more work
 * than their size suggests. Put16, Put32 and Repeat append to a buffer, and the format builders
 * use them to lay out header, repeated body and end mark in file order. HostileFiles ties names to
 * functions that run these builders with fixed numbers; Make looks one up and runs it, so bytes
 * are produced afresh at each call. The JPEG differs: libjpeg encodes a real picture, whose size
 * fields are then overwritten.
 */
#include "tests/support/hostile_files.h"

#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace hostile {

// Low byte first, as the metafile, GIF, icon and BMP fields need; bits above the sixteenth are
// dropped. 1000 (0x03E8) becomes E8 03.
void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Reserving the final size keeps a million appends to one allocation at most. `part` must not be
// `b` itself, since a vector cannot insert a range of its own elements.
void Repeat(Bytes& b, const Bytes& part, std::size_t times) {
  b.reserve(b.size() + part.size() * times);
  for (std::size_t i = 0; i < times; ++i) b.insert(b.end(), part.begin(), part.end());
}

Bytes Emf(std::int32_t width, std::int32_t height, const Bytes& record, std::size_t times) {
  Bytes b;
  Put32(b, 1), Put32(b, 108);                                           // header record
  for (std::int32_t v : {0, 0, width - 1, height - 1}) Put32(b, v);     // bounds
  // An inch is 2540 of these units and 96 pixels, so 8000 pixels give 211,666. The product comes
  // first to keep precision; it fits 32 bits up to a size of 845,465.
  for (std::int32_t v : {0, 0, width * 2540 / 96, height * 2540 / 96})  // frame, 0.01 mm
    Put32(b, static_cast<std::uint32_t>(v));
  Put32(b, 0x464D4520), Put32(b, 0x10000), Put32(b, 0), Put32(b, 0);  // signature, version, sizes
  Put16(b, 1), Put16(b, 0), Put32(b, 0), Put32(b, 0), Put32(b, 0);    // handles, description, palette
  for (std::uint32_t v : {1920u, 1080u, 508u, 286u, 0u, 0u, 0u, 508000u, 286000u}) Put32(b, v);
  Repeat(b, record, times);
  for (std::uint32_t v : {14u, 20u, 0u, 16u, 20u}) Put32(b, v);  // end of file
  return b;
}

Bytes EmfRecord(std::uint32_t type, const std::vector<std::int32_t>& fields) {
  Bytes b;
  // The size counts the type and itself: a record without fields takes 8 bytes, a rectangle with
  // four fields 24.
  Put32(b, type), Put32(b, static_cast<std::uint32_t>(8 + 4 * fields.size()));
  for (std::int32_t f : fields) Put32(b, static_cast<std::uint32_t>(f));
  return b;
}

Bytes Wmf(std::uint16_t width, std::uint16_t height, const Bytes& record, std::size_t times) {
  Bytes b;
  Put32(b, 0x9AC6CDD7), Put16(b, 0);
  for (unsigned v : {0u, 0u, unsigned{width}, unsigned{height}, 96u}) Put16(b, v);
  Put32(b, 0), Put16(b, 0);
  // Sizes here count 16-bit words: 9 for this header (18 bytes) and 3 for the largest record (6
  // bytes), which a longer `record` would exceed.
  Put16(b, 1), Put16(b, 9), Put16(b, 0x300), Put32(b, 0), Put16(b, 0), Put32(b, 3), Put16(b, 0);
  Repeat(b, record, times);
  Put32(b, 3), Put16(b, 0);  // end of file
  return b;
}

namespace {

// LZW data (code size 8) for `pixels` zeros: runs that grow by one until the table is full, then a
// clear code, as an encoder of a blank frame writes them.
Bytes ZeroFrameData(std::uint64_t pixels) {
  Bytes codes{8};
  std::uint64_t bits = 0;
  int held = 0;
  Bytes packed;
  auto put = [&](unsigned code, int width) {
    // Codes fill bytes from the lowest bit up. At most 7 bits wait between calls, so the next code
    // of up to 12 bits has ample room.
    bits |= std::uint64_t{code} << held, held += width;
    for (; held >= 8; held -= 8, bits >>= 8) packed.push_back(static_cast<std::uint8_t>(bits));
  };
  auto widthFor = [](unsigned next) { return next < 512 ? 9 : next < 1024 ? 10 : next < 2048 ? 11 : 12; };
  put(256, 9);
  unsigned next = 258;
  while (pixels > 0) {
    // Step j writes j + 1 zeros. From j = 1 on, a full run's code is 257 + j, the very entry the
    // decoder is about to add. At j = 3838 that is 4095, the last 12-bit code, so a full round
    // covers 1 + 2 + ... + 3839 = 7,370,880 pixels.
    for (unsigned j = 0; pixels > 0 && j <= 3838; ++j) {
      next = j == 0 ? 258 : 257 + j;
      // A last run cut short uses an earlier code: 4 pixels make runs of 1, 2 and 1, so the whole
      // stream is 256, 0, 258, 0, 257.
      const std::uint64_t run = std::min<std::uint64_t>(j + 1, pixels);
      put(run == 1 ? 0 : 256 + static_cast<unsigned>(run), widthFor(next));
      pixels -= run;
      next = 258 + j;
    }
    if (pixels > 0) put(256, 12), next = 258;
  }
  // The width follows the table as it stands after the last code: if that was 511, `next` is 512
  // and the end code takes 10 bits.
  put(257, widthFor(next));
  if (held > 0) packed.push_back(static_cast<std::uint8_t>(bits));
  // GIF data comes in blocks of up to 255 bytes, each behind its length; the zero length after the
  // loop ends them.
  for (std::size_t at = 0; at < packed.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
    codes.push_back(static_cast<std::uint8_t>(n));
    codes.insert(codes.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
                 packed.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  codes.push_back(0);
  return codes;
}

// One frame of a single pixel at the screen's corner (code size 2: clear, 0, end of information).
const Bytes kOnePixelFrame{0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0};
// A comment extension of one byte.
const Bytes kTinyComment{0x21, 0xFE, 1, 'x', 0};

// A 1 x 1 GIF of `frames` frames with `comments` one-byte comments before each.
Bytes CommentedFrames(std::size_t frames, std::size_t comments) {
  Bytes b = GifHeader(1, 1, false);
  for (std::size_t i = 0; i < frames; ++i) {
    Repeat(b, kTinyComment, comments);
    b.insert(b.end(), kOnePixelFrame.begin(), kOnePixelFrame.end());
  }
  b.push_back(0x3B);
  return b;
}

// A GIF of `frames` frames of side x side pixels without any image data (the code size and the block
// terminator only): fourteen bytes of file for each frame that declares a large buffer.
Bytes EmptyFrames(std::uint16_t side, std::size_t frames) {
  Bytes b = GifHeader(side, side, true);
  Bytes frame{0x2C, 0, 0, 0, 0};
  // The descriptor's ten bytes plus code size and terminator make 12 per frame, so 10,000 frames
  // with header and trailer take 120,782 bytes.
  Put16(frame, side), Put16(frame, side), frame.insert(frame.end(), {0, 8, 0});
  Repeat(b, frame, frames);
  b.push_back(0x3B);
  return b;
}

// An icon whose one entry is a PNG declaring 60000 x 60000 pixels in a few bytes.
Bytes IconWithHugePng() {
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // PNG numbers are big-endian, so Put32 does not serve here: 00 00 EA 60 is 60000.
  png.insert(png.end(), {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60, 8, 6, 0, 0, 0, 0, 0, 0, 0});
  png.insert(png.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
  Bytes b{0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
  // The picture starts at 22, after the 6-byte directory and its single 16-byte entry.
  Put32(b, static_cast<std::uint32_t>(png.size())), Put32(b, 22);
  b.insert(b.end(), png.begin(), png.end());
  return b;
}

// A BMP of 11000 x 11000 pixels at 8 bits in two bytes of run-length data.
Bytes BmpWithHugeRunLengthPicture() {
  Bytes b{'B', 'M'};
  Put32(b, 14 + 40 + 1024 + 2), Put32(b, 0), Put32(b, 14 + 40 + 1024);
  Put32(b, 40), Put32(b, 11000), Put32(b, 11000), Put16(b, 1), Put16(b, 8), Put32(b, 1);
  Put32(b, 2), Put32(b, 0), Put32(b, 0), Put32(b, 256), Put32(b, 0);
  b.resize(b.size() + 1024);
  // In run-length data 0, 1 means end of bitmap, so the picture ends before any pixel is set.
  b.insert(b.end(), {0, 1});
  return b;
}

}  // namespace

Bytes GifHeader(std::uint16_t width, std::uint16_t height, bool colors) {
  Bytes b{'G', 'I', 'F', '8', '9', 'a'};
  Put16(b, width), Put16(b, height);
  // 0xF7 announces a global table of 2^(7 + 1) = 256 colors; the 768 zero bytes added below are
  // its entries, three bytes each.
  b.insert(b.end(), {std::uint8_t(colors ? 0xF7 : 0), 0, 0});
  if (colors) b.resize(b.size() + 768);
  return b;
}

Bytes BlankFrames(std::uint16_t side, int frames) {
  Bytes b = GifHeader(side, side, true);
  Bytes frame{0x2C, 0, 0, 0, 0};
  Put16(frame, side), Put16(frame, side), frame.push_back(0);
  // Widened before multiplying, because 65535 x 65535 overflows int. The data is encoded once and
  // shared by all frames.
  const Bytes data = ZeroFrameData(std::uint64_t{side} * side);
  frame.insert(frame.end(), data.begin(), data.end());
  Repeat(b, frame, static_cast<std::size_t>(frames));
  b.push_back(0x3B);
  return b;
}

Bytes JpegDeclaring(std::uint16_t width, std::uint16_t height) {
  jpeg_compress_struct c{};
  jpeg_error_mgr error{};
  // The standard handler ends the process on a libjpeg error, so no call below checks for failure.
  c.err = jpeg_std_error(&error);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = 8, c.image_height = 8, c.input_components = 3, c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(8 * 3, 128);
  for (int y = 0; y < 8; ++y) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  // libjpeg allocated `out` with malloc: it is copied first, then released with free, as
  // destroying the compressor leaves it alone.
  Bytes b(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  // Finds the baseline frame header (FF C0). Two length bytes and the precision precede height and
  // width, both high byte first: 18000 is 46 50. The bound keeps b[i + 8] inside the buffer, and
  // stopping at the first match leaves the compressed data untouched.
  for (std::size_t i = 0; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {
      b[i + 5] = std::uint8_t(height >> 8), b[i + 6] = std::uint8_t(height);
      b[i + 7] = std::uint8_t(width >> 8), b[i + 8] = std::uint8_t(width);
      break;
    }
  }
  return b;
}

const std::vector<HostileFile>& HostileFiles() {
  // Built on the first call and kept until the program ends, so references to it stay valid. It
  // holds only the functions, not the files' bytes.
  static const std::vector<HostileFile> files = {
      {"saves.wmf", "WMF, 1000 x 1000, a million SaveDC records (6 MB)",
       [] {
         return Wmf(1000, 1000, {3, 0, 0, 0, 0x1E, 0}, 1'000'000);
       }},
      {"saves.emf", "EMF, 1000 x 1000, a million SaveDC records (8 MB)",
       [] { return Emf(1000, 1000, EmfRecord(33, {}), 1'000'000); }},
      {"rectangles.emf", "EMF, 8000 x 8000, 10,000 rectangles over the whole picture (240 KB)",
       [] {
         return Emf(8000, 8000, EmfRecord(43, {0, 0, 8000, 8000}), 10'000);
       }},
      {"four16384.gif", "GIF, four blank 16384 x 16384 frames (796 KB)",
       [] { return BlankFrames(16384, 4); }},
      {"four8192.gif", "GIF, four blank 8192 x 8192 frames (203 KB)", [] { return BlankFrames(8192, 4); }},
      {"comments.gif", "GIF, a million one-byte comments before its one frame (5 MB)",
       [] { return CommentedFrames(1, 1'000'000); }},
      {"comments_spread.gif", "GIF, a million one-byte comments, 50,000 before each of 20 frames (5 MB)",
       [] { return CommentedFrames(20, 50'000); }},
      {"frames131072.gif", "GIF, 131,072 frames of one pixel: as many as a GIF may hold (2 MB)",
       [] { return CommentedFrames(131'072, 0); }},
      {"frames131073.gif", "GIF, 131,073 frames of one pixel: one frame too many (2 MB)",
       [] { return CommentedFrames(131'073, 0); }},
      {"empty_frames.gif", "GIF, 10,000 frames of 1000 x 1000 without image data (121 KB)",
       [] { return EmptyFrames(1000, 10'000); }},
      {"big.jpg", "JPEG of 629 bytes declaring 18000 x 18000", [] { return JpegDeclaring(18000, 18000); }},
      {"photo.jpg", "JPEG of 24 megapixels (6000 x 4000) filled from a few bytes",
       [] { return JpegDeclaring(6000, 4000); }},
      {"huge.ico", "icon whose PNG entry declares 60000 x 60000", IconWithHugePng},
      {"huge.bmp", "BMP declaring 11000 x 11000 in two bytes of run-length data",
       BmpWithHugeRunLengthPicture},
  };
  return files;
}

Bytes Make(const std::string& name) {
  for (const HostileFile& file : HostileFiles()) {
    if (name == file.name) return file.make();
  }
  throw std::invalid_argument("no hostile file named " + name);
}

}  // namespace hostile
