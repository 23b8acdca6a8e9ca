// The window's own 32 x 32, 16-color icon (also installed for the desktop entry).
#pragma once

#include <QIcon>

QIcon PelvadoWindowIcon();
