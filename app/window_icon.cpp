/*
 * Makes a QIcon from the compiled-in XPM data; QPixmap needs an existing QGuiApplication.
 */
#include "app/window_icon.h"

#include <QPixmap>

namespace {
#include "app/pelvado_icon.xpm"
}  // namespace

QIcon PelvadoWindowIcon() { return QIcon(QPixmap(pelvado_icon_xpm)); }
