// The message texts of the metafiles and their player.
#pragma once

namespace msg {
// The descriptions of the two metafile formats in the picture registry.
inline constexpr const char* MetafileDescription = "メタファイル";
inline constexpr const char* EnhancedMetafileDescription = "エンハンス メタファイル";
// The detail of the platform's "picture too large" text for a metafile whose frame has no size in pixels.
inline constexpr const char* MetafileTooLarge = "metafile";
}  // namespace msg
