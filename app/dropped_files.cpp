/*
 * Picks the local files out of a drop; null or URL-less data gives an empty list.
 */
#include "app/dropped_files.h"

#include <QUrl>

QStringList DroppedPaths(const QMimeData* mime) {
  QStringList paths;
  if (mime == nullptr || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  return paths;
}
