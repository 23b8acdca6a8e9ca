// The keys of the window's key handler, as virtual-key codes, and how Qt's keys map to them.
#pragma once

#include <cstdint>

// Virtual-key codes the window's key handler knows.
inline constexpr std::uint16_t VK_RETURN = 13;
inline constexpr std::uint16_t VK_ESCAPE = 27;
inline constexpr std::uint16_t VK_LEFT = 37;
inline constexpr std::uint16_t VK_UP = 38;
inline constexpr std::uint16_t VK_RIGHT = 39;
inline constexpr std::uint16_t VK_DOWN = 40;
inline constexpr std::uint16_t VK_F = 0x46;  // the letter key F

// The virtual-key code of a Qt key; 0 for keys the handler does not know.
std::uint16_t VirtualKeyOf(int qtKey);
