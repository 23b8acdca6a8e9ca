// pelvado-gif convert IN OUT.gif [--reduce KIND] [--dither KIND] [--depth N] [--encoder lzw|rle]: loads
// IN through the picture facility and writes it as a GIF file with the chosen encoder (lzw, the
// default, or the run-length encoder rle). A GIF is first copied into a new TGIFImage (the codec's copy
// of one image from another), and the copy is written. Any other picture is imported: a new TGIFImage
// copies from it, which makes one frame reduced with the given settings (defaults: color cube, nearest,
// depth 8). The file is written only once the whole GIF is made, so a failure leaves OUT as it was.
#include <cctype>
#include <string>
#include <vector>

#include "color/color_reduction.h"
#include "gif/gif_image.h"
#include "platform/base/stream.h"
#include "platform/graphics/graphics.h"
#include "setup/picture_formats.h"
#include "tools/command_line.h"
#include "tools/commands.h"

namespace {

const std::string kUsage = std::string(
                               "usage: pelvado-gif convert IN OUT.gif [--reduce KIND] [--dither KIND] "
                               "[--depth N] [--encoder lzw|rle]\n") +
                           kReductionOptionsHelp + "  --encoder lzw (default) or rle\n";

bool EndsWithGif(const std::string& fileName) {
  std::string extension = TPicture::ExtractExtension(fileName);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "gif";
}

int Convert(int argc, char** argv) {
  TGIFEncoderKind encoder = EncoderLZW;
  TReductionSettings settings{ReduceColorCube, DitherNearest};
  TCommandLine line;
  AddReductionOptions(line, settings);
  line.Option("--encoder", [&encoder](const std::string& kind) {
    if (kind != "lzw" && kind != "rle") throw ECommandLine(toolmsg::UnknownEncoder(kind));
    encoder = kind == "lzw" ? EncoderLZW : EncoderRunLength;
    return true;
  });
  const std::vector<std::string> files = line.Parse(argc, argv, 2, 2);
  const std::string &in = files[0], &out = files[1];
  if (!EndsWithGif(out)) throw ECommandLine(toolmsg::OutputNotGif(out));

  RegisterAllPictureFormats();
  // What fails while the input is read, or while its pixels are decoded and imported (a JPEG is
  // decoded only then), is the input's and names it; what fails while the GIF is made or written
  // names the output.
  TPicture picture;
  ForFile(in, [&] { picture.LoadFromFile(in); });
  TGIFImage copy;
  ForFile(in, [&] {
    if (const auto* gif = dynamic_cast<const TGIFImage*>(picture.Graphic())) {
      copy.Assign(gif);
    } else {
      copy.ReductionKind = settings.reduction;
      copy.DitherKind = settings.dither;
      copy.ReductionDepth = static_cast<std::int32_t>(settings.depth);
      copy.Assign(picture.Graphic());
      if (copy.GetEmpty()) throw Exception(toolmsg::PictureEmpty);
    }
  });
  copy.EncoderKind = encoder;
  WriteGifFile(copy, out);
  return 0;
}

[[maybe_unused]] const bool registered = RegisterCommand("convert", kUsage, Convert);

}  // namespace
