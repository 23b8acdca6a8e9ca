// The window's icon: Pelvado's icon at every installed size (16 to 256 pixels), each drawn from
// app/icons/pelvado.svg at build time, the same pictures the desktop entry's icon theme gets.
#pragma once

#include <QIcon>

QIcon PelvadoWindowIcon();
