// Small crafted files that ask a reader for far more than they hold: a metafile of a million saved
// states, GIFs of huge or countless frames or comments, pictures whose headers declare gigapixels. Each
// is made in a few lines; the cost test runs the tool over them, and pelvado-hostile-files writes them
// all to a folder (for the soak of the slide show and bench/hostile_files.sh).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hostile {

using Bytes = std::vector<std::uint8_t>;

struct HostileFile {
  const char* name;  // file name, its extension telling the format
  const char* what;  // what it holds, in a line
  std::function<Bytes()> make;
};

// Every hostile file, in a fixed order, each name once.
const std::vector<HostileFile>& HostileFiles();

// The bytes of the hostile file of that name; std::invalid_argument for a name not in the list.
Bytes Make(const std::string& name);

// The parts they are made of, for files of their own.
void Put16(Bytes& b, unsigned v);
void Put32(Bytes& b, std::uint32_t v);
void Repeat(Bytes& b, const Bytes& part, std::size_t times);
// An enhanced metafile of width x height pixels (96 dpi) whose records are `record` repeated.
Bytes Emf(std::int32_t width, std::int32_t height, const Bytes& record, std::size_t times);
// One enhanced-metafile record of that type whose fields follow its size.
Bytes EmfRecord(std::uint32_t type, const std::vector<std::int32_t>& fields);
// A placeable classic metafile of width x height pixels whose records are `record` repeated.
Bytes Wmf(std::uint16_t width, std::uint16_t height, const Bytes& record, std::size_t times);
// A GIF 89a header of width x height with a global table of 256 black colors, or no table.
Bytes GifHeader(std::uint16_t width, std::uint16_t height, bool colors);
// A GIF of `frames` blank frames covering a screen of side x side pixels.
Bytes BlankFrames(std::uint16_t side, int frames);
// A small real JPEG whose frame header then declares width x height.
Bytes JpegDeclaring(std::uint16_t width, std::uint16_t height);

}  // namespace hostile
