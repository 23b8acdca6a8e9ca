/*
 * Keeps two stores of clipboard entries: one for what this program sets, one for what it reads
 * from other programs through Qt. Setting or clearing changes only the first store and marks it
 * dirty; Close then hands it to Qt as a single QMimeData. Reads are answered from the program's
 * own store while it is dirty or while Qt still holds the object published last, and otherwise
 * from Qt's clipboard. Open comes first, as it checks the thread and resets the dirty flag.
 */
#include "platform/qt/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>
#include <cstring>

#include "platform/graphics/bitmap.h"
#include "platform/qt/qt_image.h"

namespace {

// The GUI thread is taken to be the one the application object lives in. Before that object exists
// the answer is no, which keeps callers from asking for a clipboard too early.
bool OnGuiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

std::unique_ptr<GlobalMemoryBlock> BlockOf(const QByteArray& bytes) {
  auto block = GlobalAlloc(GMEM_MOVEABLE, static_cast<std::size_t>(bytes.size()));
  if (!block) return nullptr;
  if (!bytes.isEmpty()) {
    std::memcpy(block->Lock(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
    block->Unlock();
  }
  return block;
}

// The QByteArray constructor makes a deep copy, so the result stays valid after Unlock.
QByteArray BytesOf(GlobalMemoryBlock& block) {
  const auto* data = static_cast<const char*>(block.Lock());
  QByteArray bytes(data, static_cast<qsizetype>(block.Size()));
  block.Unlock();
  return bytes;
}

}  // namespace

// An empty result means the format has no name and cannot travel; SetData, HasFormat and Fetch
// rely on that. A format named "My Data" becomes "application/x-clipboard-format;name=My%20Data",
// which Formats decodes again.
QString MimeTypeOfClipboardFormat(std::uint32_t format) {
  const std::string name = GetClipboardFormatName(format);
  if (name.empty()) return QString();
  if (name == "GIF Image") return QStringLiteral("image/gif");
  return QStringLiteral("application/x-clipboard-format;name=") +
         QString::fromUtf8(QByteArray::fromStdString(name).toPercentEncoding());
}

TQtClipboardBackend::TQtClipboardBackend() = default;
TQtClipboardBackend::~TQtClipboardBackend() = default;

bool TQtClipboardBackend::Open() {
  if (!OnGuiThread() || QGuiApplication::clipboard() == nullptr) return false;
  dirty_ = false;
  return true;
}

void TQtClipboardBackend::Close() {
  // After a bare Clear, own_ is empty and an empty QMimeData is published, which is how the
  // clearing reaches the desktop.
  if (dirty_) Publish();
  dirty_ = false;
  // Dropping the cache makes the next session read afresh, so it sees what other programs have
  // copied since.
  fetched_.Clear();
}

void TQtClipboardBackend::Clear() {
  own_.Clear();
  fetched_.Clear();
  // Set even though own_ is now empty: until Close, reads then find nothing instead of falling
  // through to the data still on the desktop.
  dirty_ = true;
}

HGLOBAL TQtClipboardBackend::SetData(std::uint32_t format, std::unique_ptr<GlobalMemoryBlock> data) {
  if (!data) return nullptr;
  // Only formats that can travel: bitmaps and registered formats.
  if (!IsBitmapFormat(format) && MimeTypeOfClipboardFormat(format).isEmpty()) return nullptr;
  if (!HoldsOwnData() && !dirty_) {
    // Someone else's data was on the clipboard: what this program sets now replaces it all.
    own_.Clear();
  }
  // Must follow the test above, which needs to know whether this is the first change of the
  // session. Later formats are then added to the first one instead of wiping it.
  dirty_ = true;
  return own_.Set(format, std::move(data));
}

HGLOBAL TQtClipboardBackend::GetData(std::uint32_t format) {
  // Unpublished changes exist only in own_, and it also keeps entries that Publish had to leave
  // out.
  if (dirty_ || HoldsOwnData()) return own_.Find(format);
  return Fetch(format);
}

HPALETTE TQtClipboardBackend::SetPalette(std::unique_ptr<GdiPalette> palette) {
  dirty_ = true;
  return own_.SetPalette(std::move(palette));
}

HPALETTE TQtClipboardBackend::GetPalette() { return dirty_ || HoldsOwnData() ? own_.Palette() : nullptr; }

bool TQtClipboardBackend::HasFormat(std::uint32_t format) {
  if (format == CF_PALETTE) return GetPalette() != nullptr;
  if (dirty_ || HoldsOwnData()) return own_.Has(format);
  if (!OnGuiThread()) return false;
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  if (mime == nullptr) return false;
  // Tests for presence without converting, so GetData can still return nullptr if the image cannot
  // be turned into a bitmap.
  if (IsBitmapFormat(format)) return mime->hasImage();
  const QString type = MimeTypeOfClipboardFormat(format);
  return !type.isEmpty() && mime->hasFormat(type);
}

std::vector<std::uint32_t> TQtClipboardBackend::Formats() {
  if (dirty_ || HoldsOwnData()) return own_.Formats();
  std::vector<std::uint32_t> formats;
  if (!OnGuiThread()) return formats;
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  if (mime == nullptr) return formats;
  if (mime->hasImage()) {
    // One image is listed under both formats, since Fetch can produce either from it.
    formats.push_back(CF_DIB);
    formats.push_back(CF_BITMAP);
  }
  for (const QString& type : mime->formats()) {
    if (type == QStringLiteral("image/gif")) formats.push_back(RegisterClipboardFormat("GIF Image"));
    const QString prefix = QStringLiteral("application/x-clipboard-format;name=");
    if (type.startsWith(prefix)) {
      const std::string name =
          QByteArray::fromPercentEncoding(type.mid(prefix.size()).toUtf8()).toStdString();
      if (const std::uint32_t format = RegisterClipboardFormat(name)) formats.push_back(format);
    }
  }
  return formats;
}

bool TQtClipboardBackend::HoldsOwnData() const {
  // The pointer is only compared, never dereferenced: Qt owns the object and deletes it when other
  // data replaces it.
  if (published_ == nullptr || !OnGuiThread()) return false;
  return QGuiApplication::clipboard()->mimeData() == published_;
}

void TQtClipboardBackend::Publish() {
  auto mime = std::make_unique<QMimeData>();
  bool imageDone = false;
  for (const ClipboardEntries::Entry& e : own_.Entries()) {
    if (IsBitmapFormat(e.format)) {
      // A QMimeData carries one image, so the first bitmap entry that converts wins. If a CF_DIB
      // entry fails, imageDone stays false and a CF_BITMAP entry after it still gets its turn.
      if (imageDone) continue;
      try {
        TBitmap bitmap;
        bitmap.LoadFromClipboardFormat(e.format, e.data.get(), own_.Palette());
        const QImage image = BitmapToQImage(bitmap);
        if (!image.isNull()) {
          mime->setImageData(image);
          imageDone = true;
        }
      } catch (const std::exception&) {
        // A damaged bitmap block is not offered to other programs; it stays readable here.
      }
    } else {
      mime->setData(MimeTypeOfClipboardFormat(e.format), BytesOf(*e.data));
    }
  }
  // Has to be taken before release() below, which leaves mime null.
  published_ = mime.get();
  QGuiApplication::clipboard()->setMimeData(mime.release());  // the clipboard takes the data over
}

HGLOBAL TQtClipboardBackend::Fetch(std::uint32_t format) {
  // Repeated requests in one session get the same handle without another conversion.
  if (HGLOBAL fetched = fetched_.Find(format)) return fetched;
  if (!OnGuiThread()) return nullptr;
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  if (mime == nullptr) return nullptr;
  std::unique_ptr<GlobalMemoryBlock> block;
  if (IsBitmapFormat(format)) {
    if (!mime->hasImage()) return nullptr;
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    if (image.isNull()) return nullptr;
    try {
      auto bitmap = QImageToBitmap(image);
      std::uint32_t savedFormat = format;
      std::unique_ptr<GdiPalette> palette;
      bitmap->SaveToClipboardFormat(savedFormat, block, palette);
    } catch (const std::exception&) {
      return nullptr;  // too large or otherwise refused: as if absent
    }
  } else {
    const QString type = MimeTypeOfClipboardFormat(format);
    if (type.isEmpty() || !mime->hasFormat(type)) return nullptr;
    block = BlockOf(mime->data(type));
  }
  if (!block) return nullptr;
  // Filed under the format asked for, so the lookup at the top finds it next time.
  return fetched_.Set(format, std::move(block));
}
