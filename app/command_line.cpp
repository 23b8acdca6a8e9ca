/*
 * Resolves arguments to absolute paths, dropping empty ones that would name the current folder.
 */
#include "app/command_line.h"

#include <QDir>

QStringList StartupFiles(const QStringList& arguments) {
  QStringList paths;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i].isEmpty()) continue;
    paths << QDir::cleanPath(QDir::current().absoluteFilePath(arguments[i]));
  }
  return paths;
}
