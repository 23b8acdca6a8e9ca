// The message texts of the color library: the bitmap buffers the codec reads and writes pixels through,
// and the quantizer.
#pragma once

namespace colormsg {
inline constexpr const char* InvalidDimensions = "Invalid image dimensions";
inline constexpr const char* InvalidRowAlignment = "Invalid row alignment";
inline constexpr const char* UnsupportedPixelFormat = "Unsupported PixelFormat";
inline constexpr const char* DIBAllocationFailed = "Failed to allocate memory for GIF DIB";
inline constexpr const char* NoDIB = "Image has no DIB";
}  // namespace colormsg
