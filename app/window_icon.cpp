#include "app/window_icon.h"

#include <QDir>
#include <QString>

QIcon PelvadoWindowIcon() {
  // The build puts one PNG per size into the program's resources; the window system picks the size.
  const QDir folder(QStringLiteral(":/icons/pelvado"));
  QIcon icon;
  for (const QString& name : folder.entryList({QStringLiteral("*.png")}, QDir::Files))
    icon.addFile(folder.filePath(name));
  return icon;
}
