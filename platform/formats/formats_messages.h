// The message texts of the picture formats over libjpeg and libpng: JPEG and icons.
#pragma once

namespace msg {
inline constexpr const char* JPEGError = "JPEG エラー #%d";
inline constexpr const char* JPEGDescription = "JPEG イメージファイル";
inline constexpr const char* IconDescription = "アイコン";
inline constexpr const char* IconSizeFixed = "アイコンのサイズは変更できません";
}  // namespace msg
