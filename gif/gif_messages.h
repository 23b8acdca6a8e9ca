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
// The description of GIF files in the picture registry.
inline constexpr const char* Description = "GIF Image";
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
inline constexpr const char* NoColorTable = "No global or local color table defined";
// Writing.
inline constexpr const char* UnsupportedVersion = "Unsupported GIF version";
inline constexpr const char* ColorNotInTable = "Color not in color table";
inline constexpr const char* InvalidStreamOperation = "Invalid stream operation";
// A minimum code size whose clear code leaves no room in the 12-bit code space (above 11).
inline constexpr const char* UnsupportedCodeSize = "Unsupported LZW code size";
// A frame whose descriptor was changed in place so that its pixel buffer no longer covers it.
inline constexpr const char* FrameSizeMismatch = "Frame size does not match its pixel buffer";
// Import, copies, optimization and the clipboard.
inline constexpr const char* PictureTooLargeForFrame =
    "Picture too large for a GIF frame: at most 65535 x 65535 pixels";
inline constexpr const char* ObjectTypeNotSupported = "Object type not supported for operation";
inline constexpr const char* InvalidReductionMethod = "Invalid reduction method";
inline constexpr const char* UnsupportedClipboardData = "未対応のクリップボード データです";
inline constexpr const char* FailedToStoreOnClipboard = "Failed to store GIF on clipboard";
// What an animation painter reports on standard error for a failure that is no exception of the library.
inline constexpr const char* UnknownPainterError = "unknown error in an animation painter";
// Progress texts.
inline constexpr const char* Loading = "Loading...";
inline constexpr const char* Saving = "Saving...";
inline constexpr const char* Converting = "Converting...";
inline constexpr const char* Rendering = "Rendering...";
inline constexpr const char* Copying = "Copying...";
inline constexpr const char* Optimizing = "Optimizing...";
}  // namespace gifmsg
