/*
 * Shortens a path for display; one ending in "/" gives an empty name.
 */
#include "app/display_names.h"

QString PathDisplayName(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash < 0 ? path : path.mid(slash + 1);
}
