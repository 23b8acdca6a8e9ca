// The GIF codec's message texts (errors, warnings and progress), its version numbers and the severity
// of its warnings.
#pragma once

#include <cstdint>

// GIF versions: what a node or an image needs to be written.
constexpr std::uint8_t GIFVersionNone = 0;
constexpr std::uint8_t GIFVersion87a = 1;
constexpr std::uint8_t GIFVersion89a = 2;

// Severity of every warning the codec reports.
constexpr std::uint8_t GIFWarningSeverity = 1;

namespace gifmsg {
inline constexpr const char* PrematureEnd = "Premature end of data";
inline constexpr const char* InvalidSignature = "Invalid GIF signature";
inline constexpr const char* UnknownBlockType = "Unknown GIF block type";
inline constexpr const char* InvalidTrailer = "Invalid Image trailer";
inline constexpr const char* InvalidExtensionIntroducer = "Invalid extension introducer";
inline constexpr const char* UnknownExtensionType = "Unknown extension type";
inline constexpr const char* ExtensionLabelMismatch =
    "Internal error: Extension Instance does not match Extension Label";
inline constexpr const char* UnsupportedAppBlockSize = "Unsupported Application Extension block size";
inline constexpr const char* InvalidData = "Invalid GIF data";
inline constexpr const char* ImageExceedsScreen = "Image exceeds Logical Screen size";
inline constexpr const char* WidthTooSmall = "Image width too small for contained frames";
inline constexpr const char* HeightTooSmall = "Image height too small for contained frames";
inline constexpr const char* InvalidPixelCoordinates = "Invalid pixel coordinates";
inline constexpr const char* ImageEmpty = "Image is empty";
inline constexpr const char* ColorTableOverflow = "Color table overflow";
inline constexpr const char* InvalidColorIndex = "Invalid color index";
inline constexpr const char* ColorTableEmpty = "Color table is empty";
inline constexpr const char* BitBufferUnderrun = "Decoder bit buffer under-run";
inline constexpr const char* CircularTableEntry = "Circular decoder table entry";
inline constexpr const char* FrameTooLarge = "Frame too large: %s pixels exceed the decoder's memory limit";
inline constexpr const char* ImageTooLarge =
    "Image too large: its frames exceed the decoder's memory limit of %s pixels";
inline constexpr const char* ImageTooLargeToOptimize =
    "Image too large to optimize: its frames exceed the limit of %s pixels";
// Progress texts.
inline constexpr const char* Loading = "Loading...";
inline constexpr const char* Saving = "Saving...";
inline constexpr const char* Converting = "Converting...";
inline constexpr const char* Rendering = "Rendering...";
inline constexpr const char* Copying = "Copying...";
inline constexpr const char* Optimizing = "Optimizing...";
}  // namespace gifmsg
