// pelvado-gif copy FILE [--seconds N]: puts a picture on the desktop's clipboard, as GIF data ("GIF
// Image", image/gif for other programs) and as a bitmap (an image, image/png for other programs), and
// keeps serving it until another program takes the clipboard over or N seconds (default 60) pass. A
// GIF goes as it is loaded (all its frames); any other picture is first imported into a one-frame GIF.
//
// pelvado-gif paste OUT.gif: writes what the clipboard holds as a GIF file: its GIF data when they are
// there, else its image as one frame reduced to the color cube.
//
// Both need a display (Qt's platform plugin). Errors: the message on standard error, exit status 1.
#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "gif/gif_clipboard.h"
#include "gif/gif_image.h"
#include "platform/base/stream.h"
#include "platform/graphics/clipboard.h"
#include "platform/qt/qt_clipboard.h"
#include "tools/commands.h"

namespace {

// A Qt application for the clipboard, with the clipboard backend connected to it while it lives.
class TClipboardApplication {
 public:
  TClipboardApplication() : app_(argc_, argv_) {
    SetClipboardBackend(std::make_unique<TQtClipboardBackend>());
  }
  ~TClipboardApplication() { SetClipboardBackend(nullptr); }
  QGuiApplication& App() { return app_; }

 private:
  int argc_ = 1;
  char name_[12] = "pelvado-gif";
  char* argv_[2] = {name_, nullptr};
  QGuiApplication app_;
};

// The picture of file as a GIF image: a GIF as loaded, any other picture imported.
void LoadAsGif(const std::string& file, TGIFImage& image) {
  TPicture picture;
  picture.LoadFromFile(file);
  image.Assign(picture.Graphic());
  if (image.GetEmpty()) throw Exception(file + ": the picture is empty");
}

int Copy(int argc, char** argv) {
  std::string file;
  long seconds = 60;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds") {
      if (i + 1 >= argc) return FailCommand("copy", "--seconds needs a number");
      const std::string value = argv[++i];
      char* end = nullptr;
      errno = 0;
      seconds = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || errno != 0 || seconds < 0 || seconds > 86400)
        return FailCommand("copy", "--seconds takes a number from 0 to 86400, not '" + value + "'");
    } else if (file.empty() && arg.rfind("--", 0) != 0) {
      file = arg;
    } else {
      return FailCommand("copy", "usage: pelvado-gif copy FILE [--seconds N]");
    }
  }
  if (file.empty()) return FailCommand("copy", "usage: pelvado-gif copy FILE [--seconds N]");
  RegisterAllPictureFormats();
  TGIFImage image;
  try {
    LoadAsGif(file, image);
  } catch (const std::exception& e) {
    return FailCommand("copy", e.what());
  }
  TClipboardApplication application;
  try {
    if (!CopyGIFToClipboard(image)) return FailCommand("copy", "the clipboard cannot be opened");
  } catch (const std::exception& e) {
    return FailCommand("copy", e.what());
  }
  // Serves the data to other programs until one of them puts something else on the clipboard.
  QClipboard* clipboard = QGuiApplication::clipboard();
  QObject::connect(clipboard, &QClipboard::dataChanged, &application.App(), [clipboard] {
    if (!clipboard->ownsClipboard()) QCoreApplication::quit();
  });
  QTimer::singleShot(static_cast<int>(seconds * 1000), &application.App(), [] { QCoreApplication::quit(); });
  application.App().exec();
  return 0;
}

int Paste(int argc, char** argv) {
  if (argc != 1) return FailCommand("paste", "usage: pelvado-gif paste OUT.gif");
  const std::string out = argv[0];
  RegisterAllPictureFormats();
  TClipboardApplication application;
  try {
    TGIFImage image;
    if (!PasteGIFFromClipboard(image)) return FailCommand("paste", "the clipboard cannot be opened");
    TMemoryStream bytes;
    image.SaveToStream(bytes);
    bytes.SaveToFile(out);
  } catch (const std::exception& e) {
    return FailCommand("paste", e.what());
  }
  return 0;
}

[[maybe_unused]] const bool registeredCopy = RegisterCommand("copy", Copy);
[[maybe_unused]] const bool registeredPaste = RegisterCommand("paste", Paste);

}  // namespace
