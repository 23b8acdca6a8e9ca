#include "app/error_box.h"

#include <QDir>
#include <QLabel>
#include <exception>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

QString ErrorBoxText(const QString& message) {
  // Compares UTF-16 code units: "Done" gains a "." since 'e' (0x65) is above '.' (0x2E), while
  // "Done!" ('!' is 0x21) stays unchanged.
  if (!message.isEmpty() && message.back() > QChar(u'.')) return message + u'.';
  return message;
}

namespace {
// Message boxes take a text that looks like markup for rich text; theirs never is.
void ShowAsPlainText(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}
}  // namespace

std::unique_ptr<QMessageBox> CreateErrorBox(QWidget* parent, const QString& message, const QString& path) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle),
                                           ErrorBoxText(message), QMessageBox::Ok, parent);
  if (!path.isEmpty()) {
    box->setInformativeText(QDir::toNativeSeparators(path));
    // The path on one line, as the user would type it (not broken at every "/").
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
      label->setWordWrap(false);
  }
  ShowAsPlainText(*box);
  return box;
}

void ShowErrorBox(QWidget* parent, const QString& message, const QString& path) {
  CreateErrorBox(parent, message, path)->exec();
}

std::unique_ptr<QMessageBox> CreateInformationBox(QWidget* parent, const QString& caption,
                                                  const QString& text) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Information, caption, text, QMessageBox::Ok, parent);
  ShowAsPlainText(*box);
  return box;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QString::fromUtf8(kApplicationTitle));
#if defined(__GLIBC__)
  // A show runs threads by the thousand (read-ahead, the painters of animations, parallel loading), and
  // the C library gives threads heaps of their own, up to eight per core, whose freed memory mostly
  // stays with the process: a long show grew by the megabytes of each. With one heap for every thread
  // freed memory joins the rest and goes back to the system as the main heap's does.
  mallopt(M_ARENA_MAX, 1);
#endif
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowErrorBox(activeWindow(), QString::fromUtf8(e.what()));
  } catch (...) {
    // Such an exception carries no readable text, and ErrorBoxText leaves the empty message empty.
    ShowErrorBox(activeWindow(), QString());
  }
  // Reached only after an exception; reports the event as not handled.
  return false;
}
