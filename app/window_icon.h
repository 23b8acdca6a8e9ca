// The window's own icon: 32 x 32 pixels in 16 colors (transparency one of them), made from the
// program's icon drawing (app/icons/pelvado.svg), whose sizes from 16 to 256 pixels the desktop gets.
#pragma once

#include <QIcon>

QIcon PelvadoWindowIcon();
