// pelvado-gif info FILE: what TGIFImage read from a GIF file, as one JSON object on standard output.
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gif/extensions.h"
#include "gif/gif_image.h"
#include "tools/command_line.h"
#include "tools/commands.h"

namespace {

// Quotes text as a JSON string. The loop variable is unsigned so that bytes from 0x80 up are not
// taken for negative values below 0x20; they are copied unchanged.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// value is computed by the caller even when present is false, which is why FrameJson guards each
// pointer again in the second argument.
std::string OrNull(bool present, long long value) { return present ? std::to_string(value) : "null"; }

// Tests the classes in turn; whatever matches none of them is reported as "application".
const char* ExtensionKind(const TGIFExtension& extension) {
  if (dynamic_cast<const TGIFGraphicControlExtension*>(&extension)) return "graphicControl";
  if (dynamic_cast<const TGIFCommentExtension*>(&extension)) return "comment";
  if (dynamic_cast<const TGIFTextExtension*>(&extension)) return "plainText";
  if (dynamic_cast<const TGIFAppExtNSLoop*>(&extension)) return "loop";
  return "application";
}

std::string FrameJson(TGIFSubImage& frame) {
  const TGIFGraphicControlExtension* gce = frame.GraphicControlExtension();
  const TGIFAppExtNSLoop* loop = nullptr;
  std::string kinds;
  for (std::int32_t i = 0; i < frame.Extensions().Count(); ++i) {
    const TGIFExtension& extension = *frame.Extensions().Extension(i);
    // The first loop extension of the frame supplies the loop count; later ones still appear in
    // kinds.
    if (!loop) loop = dynamic_cast<const TGIFAppExtNSLoop*>(&extension);
    kinds += std::string(i ? "," : "") + JsonString(ExtensionKind(extension));
  }
  std::string crc = "null";
  const TGIFFramePixels pixels = frame.ReadPixels();  // read only: the frame keeps no decoded copy
  if (pixels.data() && pixels.size() > 0) {
    // The inner call gives zlib's starting value. The checksum covers the pixels as ReadPixels
    // returns them, and a frame without pixels keeps "null".
    const uLong value = crc32(crc32(0L, Z_NULL, 0), pixels.data(), static_cast<uInt>(pixels.size()));
    crc = std::to_string(value);
  }
  // A frame without a graphic control extension gets null for transparent, delay and disposal.
  // With one, transparent is still null unless the frame itself reports transparency.
  return "{\"left\":" + std::to_string(frame.Left()) + ",\"top\":" + std::to_string(frame.Top()) +
         ",\"width\":" + std::to_string(frame.Width()) + ",\"height\":" + std::to_string(frame.Height()) +
         ",\"interlaced\":" + (frame.Interlaced() ? "true" : "false") +
         ",\"localColors\":" + std::to_string(frame.ColorMap().Count()) +
         ",\"transparent\":" + OrNull(frame.Transparent() && gce, gce ? gce->TransparentColorIndex() : 0) +
         ",\"delay\":" + OrNull(gce != nullptr, gce ? gce->Delay() : 0) +
         ",\"disposal\":" + OrNull(gce != nullptr, gce ? gce->Disposal() : 0) +
         ",\"loop\":" + OrNull(loop != nullptr, loop ? loop->LoopCount : 0) + ",\"extensions\":[" + kinds +
         "],\"crc32\":" + crc + "}";
}

int InfoCommand(int argc, char** argv) {
  // No options are declared, so Parse rejects every option, and asking for exactly one file makes
  // index 0 valid.
  const std::string file = TCommandLine().Parse(argc, argv, 1, 1)[0];
  TGIFImage image;
  std::vector<std::pair<std::string, std::string>> warnings;
  // Set before loading, so that warnings raised while the file is read are collected. A sender
  // that is null or not a TPersistent is listed as "TObject".
  image.OnCodecWarning = [&warnings](TObject* sender, std::uint8_t, const std::string& message) {
    const auto* persistent = dynamic_cast<const TPersistent*>(sender);
    warnings.emplace_back(persistent ? persistent->ClassName() : "TObject", message);
  };
  ForFile(file, [&] { image.LoadFromFile(file); });
  const TGIFHeader& header = image.Header();
  // The whole object is gathered in out and printed at the end, so an exception on the way leaves
  // no partial JSON on standard output.
  std::string out = "{\"requiredVersion\":" + std::to_string(image.RequiredVersion()) +
                    ",\"width\":" + std::to_string(header.Width()) +
                    ",\"height\":" + std::to_string(header.Height()) +
                    ",\"background\":" + std::to_string(header.BackgroundColorIndex()) +
                    ",\"aspect\":" + std::to_string(header.AspectRatio()) +
                    ",\"globalColors\":" + std::to_string(header.ColorMap().Count()) + ",\"frames\":[";
  for (std::int32_t i = 0; i < image.Images().Count(); ++i)
    out += std::string(i ? "," : "") + FrameJson(*image.Images().Frame(i));
  out += "],\"warnings\":[";
  for (std::size_t i = 0; i < warnings.size(); ++i)
    out += std::string(i ? "," : "") + "{\"sender\":" + JsonString(warnings[i].first) +
           ",\"message\":" + JsonString(warnings[i].second) + "}";
  out += "]}\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}

// Initialising this constant is what registers the command; its value is not used.
[[maybe_unused]] const bool registered =
    RegisterCommand("info", "usage: pelvado-gif info FILE\n", InfoCommand);

}  // namespace
