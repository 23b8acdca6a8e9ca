// The application's default error display and the other message boxes of the window.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <memory>

// The application title: caption of the window and of the error box.
inline constexpr const char* kApplicationTitle = "Pelvado";

// The text the error box shows for a message: a "." is appended when the message is not empty and its
// last character sorts after "." (so a message ending in a Japanese character gets one, one ending
// in ")" does not).
QString ErrorBoxText(const QString& message);

// The default error box: caption "Pelvado", error icon, one OK button, ErrorBoxText(message), and
// when a file failed, its full path below as the informative text. Every text is shown as plain
// text, whatever it holds (a file may be called "<h1>BIG</h1>.jpg").
std::unique_ptr<QMessageBox> CreateErrorBox(QWidget* parent, const QString& message,
                                            const QString& path = QString());
// Shows the error box modally and returns when the user has closed it.
void ShowErrorBox(QWidget* parent, const QString& message, const QString& path = QString());

// An information box with one OK button (used for the interval message).
std::unique_ptr<QMessageBox> CreateInformationBox(QWidget* parent, const QString& caption,
                                                  const QString& text);

// The application object. An exception that escapes an event handler ends in the default error box
// instead of unwinding through Qt; the program then goes on with the state it had.
class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};
