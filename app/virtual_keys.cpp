/*
 * A plain switch maps the keys, the main Return and the keypad's Enter both giving VK_RETURN.
 */
#include "app/virtual_keys.h"

#include <Qt>

std::uint16_t VirtualKeyOf(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_F: return VK_F;
    default: return 0;
  }
}
