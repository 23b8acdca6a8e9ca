// The message texts of the metafiles and their player.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace msg {
// The descriptions of the two metafile formats in the picture registry.
inline constexpr const char* MetafileDescription = "メタファイル";
inline constexpr const char* EnhancedMetafileDescription = "エンハンス メタファイル";

// The detail of the platform's "picture too large" text for a metafile whose header asks for a side of
// more pixels than a picture may have; NoNumber stands for a side that is no number at all.
inline std::string MetafileSide(const std::string& side) {
  return "メタファイルの一辺 " + side + " ピクセル";
}
inline constexpr const char* NoNumber = "?";

// A playing that exceeds its limits, with the record it was at (and, for the time, how long it took).
inline constexpr const char* MetafileTooMuchWork = "メタファイルの描画量が上限を超えました (%s)";
inline constexpr const char* MetafileTooSlow = "メタファイルの描画に時間がかかりすぎます (%s)";
inline std::string MetafileRecord(std::uint64_t number, std::uint32_t type) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", type);
  return std::to_string(number) + " 番目の記録、種類 " + hex;
}
inline std::string MetafileTime(long long milliseconds, const std::string& record) {
  return std::to_string(milliseconds) + " ミリ秒、" + record;
}
}  // namespace msg
