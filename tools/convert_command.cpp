// pelvado-gif convert IN OUT.gif [--encoder lzw|rle]: loads IN through the picture facility and writes
// it as a GIF file with the chosen encoder (lzw, the default, or the run-length encoder rle). A GIF is
// first copied into a new TGIFImage (the codec's copy of one image from another), and the copy is
// written. The file is written only once the whole GIF is made, so a failure leaves OUT as it was.
// Errors: the message on standard error, exit status 1; a wrong command line: usage, exit status 2.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "gif/gif_image.h"
#include "setup/picture_formats.h"
#include "platform/graphics/graphics.h"
#include "platform/base/stream.h"
#include "tools/commands.h"

namespace {

constexpr const char* kUsage = "usage: pelvado-gif convert IN OUT.gif [--encoder lzw|rle]\n";

bool EndsWithGif(const std::string& fileName) {
  std::string extension = TPicture::ExtractExtension(fileName);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "gif";
}

int Convert(int argc, char** argv) {
  std::string in, out;
  TGIFEncoderKind encoder = EncoderLZW;
  int files = 0;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--encoder") == 0) {
      if (i + 1 >= argc) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      const std::string kind = argv[++i];
      if (kind == "lzw") {
        encoder = EncoderLZW;
      } else if (kind == "rle") {
        encoder = EncoderRunLength;
      } else {
        std::fprintf(stderr, "pelvado-gif convert: unknown encoder '%s' (lzw or rle)\n%s", kind.c_str(), kUsage);
        return 2;
      }
    } else if (files == 0) {
      in = argv[i];
      ++files;
    } else if (files == 1) {
      out = argv[i];
      ++files;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (files != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!EndsWithGif(out)) {
    std::fprintf(stderr, "pelvado-gif convert: %s: the output is written as GIF and must be named *.gif\n%s",
                 out.c_str(), kUsage);
    return 2;
  }
  RegisterAllPictureFormats();
  TPicture picture;
  try {
    picture.LoadFromFile(in);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", in.c_str(), e.what());
    return 1;
  }
  const auto* gif = dynamic_cast<const TGIFImage*>(picture.Graphic());
  if (!gif) {
    std::fprintf(stderr,
                 "%s: only GIF pictures can be converted yet; turning other pictures into GIF frames is not "
                 "available in this version\n",
                 in.c_str());
    return 1;
  }
  try {
    TGIFImage copy;
    copy.Assign(gif);
    copy.EncoderKind = encoder;
    TMemoryStream bytes;
    copy.SaveToStream(bytes);
    bytes.SaveToFile(out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", out.c_str(), e.what());
    return 1;
  }
  return 0;
}

[[maybe_unused]] const bool registered = RegisterCommand("convert", Convert);

}  // namespace
