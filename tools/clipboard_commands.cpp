// pelvado-gif copy FILE [--seconds N]: puts a picture on the desktop's clipboard, as GIF data ("GIF
// Image", image/gif for other programs) and as a bitmap (an image, image/png for other programs), and
// keeps serving it until another program takes the clipboard over or N seconds (default 60) pass. A
// GIF goes as it is loaded (all its frames); any other picture is first imported into a one-frame GIF.
//
// pelvado-gif paste OUT.gif: writes what the clipboard holds as a GIF file: its GIF data when they are
// there, else its image as one frame reduced to the color cube.
//
// Both need a display (Qt's platform plugin).
#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <memory>
#include <string>

#include "gif/gif_clipboard.h"
#include "gif/gif_image.h"
#include "platform/base/stream.h"
#include "platform/graphics/clipboard.h"
#include "platform/qt/qt_clipboard.h"
#include "tools/command_line.h"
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

// The picture of a file as a GIF image: a GIF as loaded, any other picture imported.
void ImportAsGif(const std::string& file, TPicture& picture, TGIFImage& image) {
  ForFile(file, [&] {
    image.Assign(picture.Graphic());
    if (image.GetEmpty()) throw Exception(toolmsg::PictureEmpty);
  });
}

int Copy(int argc, char** argv) {
  long seconds = 60;
  TCommandLine line;
  line.Number("--seconds", 0, 86400, seconds);
  const std::string file = line.Parse(argc, argv, 1, 1)[0];
  RegisterAllPictureFormats();
  TPicture picture;
  ForFile(file, [&] { picture.LoadFromFile(file); });
  // The application before the import: importing a metafile draws it, and the metafile player makes an
  // off-screen application of its own when there is none, which the clipboard's would then stand
  // beside (two application objects, and a crash at exit).
  TClipboardApplication application;
  TGIFImage image;
  ImportAsGif(file, picture, image);
  if (!CopyGIFToClipboard(image)) throw Exception(toolmsg::ClipboardCannotBeOpened);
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
  const std::string out = TCommandLine().Parse(argc, argv, 1, 1)[0];
  RegisterAllPictureFormats();
  TClipboardApplication application;
  TGIFImage image;
  if (!PasteGIFFromClipboard(image)) throw Exception(toolmsg::ClipboardCannotBeOpened);
  WriteGifFile(image, out);
  return 0;
}

[[maybe_unused]] const bool registeredCopy =
    RegisterCommand("copy", "usage: pelvado-gif copy FILE [--seconds N]\n", Copy);
[[maybe_unused]] const bool registeredPaste =
    RegisterCommand("paste", "usage: pelvado-gif paste OUT.gif\n", Paste);

}  // namespace
