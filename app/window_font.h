// The font of the slide-show window.
#pragma once

#include <QFont>

// "ＭＳ Ｐゴシック" where installed, else the first installed Japanese font of a similar kind; 12 pixels,
// regular.
QFont MakeWindowFont();
