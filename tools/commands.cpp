/*
 * Keeps a table of subcommands by name, runs one of them and turns what it raises into a message
 * on standard error and an exit status. The table is filled through RegisterCommand before
 * RunCommand looks a name up. The two picture helpers at the end do their file work inside
 * ForFile, so their failures reach RunCommand with the file's name attached.
 */
#include "tools/commands.h"

#include <cstdio>
#include <exception>
#include <map>

#include "gif/gif_image.h"
#include "platform/base/stream.h"
#include "platform/graphics/bitmap.h"

namespace {

struct Command {
  std::string usage;
  CommandFunction function = nullptr;
};

std::map<std::string, Command>& Commands() {
  // Built on the first call, so registrations from other source files work in whatever order their
  // static initialisers run.
  static std::map<std::string, Command> commands;
  return commands;
}

}  // namespace

bool RegisterCommand(const char* name, std::string usage, CommandFunction function) {
  // A second registration under the same name replaces the first.
  Commands()[name] = Command{std::move(usage), function};
  return true;
}

int RunCommand(const std::string& name, int argc, char** argv) {
  const auto it = Commands().find(name);
  if (it == Commands().end()) {
    std::fprintf(stderr, "%s\n", toolmsg::UnknownCommand(name, ListCommands()).c_str());
    return 2;
  }
  try {
    return it->second.function(argc, argv);
  } catch (const ECommandLine& e) {
    // The 1 that FailCommand returns is dropped here: a wrong command line ends with status 2.
    FailCommand(name, e.Message());
    std::fputs(it->second.usage.c_str(), stderr);
    return 2;
  } catch (const EFileError& e) {
    return FailCommand(name, toolmsg::AboutFile(e.File(), e.Message()));
  } catch (const std::exception& e) {
    return FailCommand(name, e.what());
  }
}

std::string ListCommands() {
  std::string s;
  for (const auto& [name, command] : Commands()) s += " " + name;
  return s;
}

int FailCommand(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "%s\n", toolmsg::CommandFailure(command, message).c_str());
  return 1;
}

void WriteGifFile(TGIFImage& image, const std::string& fileName) {
  ForFile(fileName, [&] {
    TMemoryStream bytes;
    image.SaveToStream(bytes);
    bytes.SaveToFile(fileName);
  });
}

std::unique_ptr<TBitmap> DrawPictureFile(const std::string& fileName, TColor background) {
  RegisterAllPictureFormats();
  TPicture picture;
  ForFile(fileName, [&] { picture.LoadFromFile(fileName); });
  const std::int32_t width = picture.Width(), height = picture.Height();
  if (picture.Graphic() == nullptr || width <= 0 || height <= 0)
    throw EFileError(fileName, toolmsg::PictureEmpty);
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(TPixelFormat::pf24bit);
  bitmap->SetSize(width, height);
  // The fill has to come before the draw, so that background remains wherever the picture paints
  // nothing.
  bitmap->Canvas().Brush.Color = background;
  bitmap->Canvas().FillRect(Rect(0, 0, width, height));
  ForFile(fileName, [&] { bitmap->Canvas().Draw(0, 0, *picture.Graphic()); });
  return bitmap;
}
