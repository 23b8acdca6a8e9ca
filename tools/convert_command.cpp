// pelvado-gif convert IN OUT.gif [--reduce KIND] [--dither KIND] [--depth N] [--encoder lzw|rle]: loads
// IN through the picture facility and writes it as a GIF file with the chosen encoder (lzw, the
// default, or the run-length encoder rle). A GIF is first copied into a new TGIFImage (the codec's copy
// of one image from another), and the copy is written. Any other picture is imported: a new TGIFImage
// copies from it, which makes one frame reduced with the given settings (defaults: color cube, nearest,
// depth 8). The file is written only once the whole GIF is made, so a failure leaves OUT as it was.
// Errors: the message on standard error, exit status 1; a wrong command line: usage, exit status 2.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "color/color_reduction.h"
#include "gif/gif_image.h"
#include "platform/base/stream.h"
#include "platform/graphics/graphics.h"
#include "setup/picture_formats.h"
#include "tools/commands.h"

namespace {

const std::string kUsageText = std::string(
                                   "usage: pelvado-gif convert IN OUT.gif [--reduce KIND] [--dither KIND] "
                                   "[--depth N] [--encoder lzw|rle]\n") +
                               kReductionOptionsHelp + "  --encoder lzw (default) or rle\n";
const char* const kUsage = kUsageText.c_str();

bool EndsWithGif(const std::string& fileName) {
  std::string extension = TPicture::ExtractExtension(fileName);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "gif";
}

int Convert(int argc, char** argv) {
  std::string in, out;
  TGIFEncoderKind encoder = EncoderLZW;
  int reduction = ReduceColorCube, dither = DitherNearest, depth = 8;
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
        std::fprintf(stderr, "pelvado-gif convert: unknown encoder '%s' (lzw or rle)\n%s", kind.c_str(),
                     kUsage);
        return 2;
      }
    } else if (std::strcmp(argv[i], "--reduce") == 0 || std::strcmp(argv[i], "--dither") == 0 ||
               std::strcmp(argv[i], "--depth") == 0) {
      const std::string option = argv[i];
      if (i + 1 >= argc) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      const std::string value = argv[++i];
      if (option == "--reduce") {
        reduction = ReductionKindByName(value);
      } else if (option == "--dither") {
        dither = DitherKindByName(value);
      } else {
        depth = ReductionDepthByText(value);
      }
      if (reduction < 0 || dither < 0 || depth < 0) {
        std::fprintf(stderr, "pelvado-gif convert: %s does not take '%s'\n%s", option.c_str(), value.c_str(),
                     kUsage);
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
  // What fails while the input is read, or while its pixels are decoded and imported (a JPEG is
  // decoded only then), is the input's and names it; what fails while the GIF is made or written
  // names the output.
  TPicture picture;
  TGIFImage copy;
  try {
    picture.LoadFromFile(in);
    if (const auto* gif = dynamic_cast<const TGIFImage*>(picture.Graphic())) {
      copy.Assign(gif);
    } else {
      copy.ReductionKind = static_cast<std::uint8_t>(reduction);
      copy.DitherKind = static_cast<std::uint8_t>(dither);
      copy.ReductionDepth = depth;
      copy.Assign(picture.Graphic());
      if (copy.GetEmpty()) throw Exception("the picture is empty");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", in.c_str(), e.what());
    return 1;
  }
  try {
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
