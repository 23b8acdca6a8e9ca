/*
 * Picks the window's font by walking a list of family names in order of preference until one is
 * installed.
 */
#include "app/window_font.h"

#include <QFontDatabase>
#include <QStringList>

QFont MakeWindowFont() {
  static const char* const kFamilies[] = {"ＭＳ Ｐゴシック",  "MS PGothic", "IPAPGothic",         "IPAGothic",
                                          "Noto Sans CJK JP", "VL PGothic", "Droid Sans Fallback"};
  const QStringList installed = QFontDatabase::families();
  // Stays the first name when none is installed, which leaves the substitute to Qt's font
  // matching.
  QString family = QString::fromUtf8(kFamilies[0]);
  for (const char* candidate : kFamilies) {
    const QString name = QString::fromUtf8(candidate);
    if (installed.contains(name, Qt::CaseInsensitive)) {
      family = name;
      break;
    }
  }
  QFont font(family);
  font.setPixelSize(12);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}
