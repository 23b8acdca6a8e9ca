#include "app/error_box.h"

#include <exception>

QString ErrorBoxText(const QString& message) {
  if (!message.isEmpty() && message.back() > QChar(u'.')) return message + u'.';
  return message;
}

std::unique_ptr<QMessageBox> CreateErrorBox(QWidget* parent, const QString& message) {
  return std::make_unique<QMessageBox>(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle),
                                       ErrorBoxText(message), QMessageBox::Ok, parent);
}

void ShowErrorBox(QWidget* parent, const QString& message) { CreateErrorBox(parent, message)->exec(); }

std::unique_ptr<QMessageBox> CreateInformationBox(QWidget* parent, const QString& caption,
                                                  const QString& text) {
  return std::make_unique<QMessageBox>(QMessageBox::Information, caption, text, QMessageBox::Ok, parent);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QString::fromUtf8(kApplicationTitle));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowErrorBox(activeWindow(), QString::fromUtf8(e.what()));
  } catch (...) {
    ShowErrorBox(activeWindow(), QString());
  }
  return false;
}
