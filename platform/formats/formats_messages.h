// The message texts of the picture formats over libjpeg and libpng: JPEG and icons.
#pragma once

#include <string>

#include "platform/base/base_messages.h"

namespace msg {
inline constexpr const char* JPEGError = "JPEG エラー #%d";
inline constexpr const char* JPEGDescription = "JPEG イメージファイル";
inline constexpr const char* IconDescription = "アイコン";
inline constexpr const char* IconSizeFixed = "アイコンのサイズは変更できません";

// Why an icon file was refused, added to the platform's text as "text (reason)" so that the user can
// tell a damaged file from one that is merely too large.
namespace icon {
inline std::string InvalidIconBecause(const std::string& reason) { return WithDetail(InvalidIcon, reason); }
inline constexpr const char* Empty = "ファイルが空です";
inline constexpr const char* NotAnIcon = "アイコンのファイルではありません";
inline constexpr const char* NoEntries = "画像が一つもありません";
inline constexpr const char* DirectoryPastTheEnd = "ディレクトリがファイルの終わりを越えています";
inline constexpr const char* EntriesOutside = "画像の位置がファイルの外を指しています";
inline constexpr const char* EntryHeaderDamaged = "画像の見出しが壊れています";
inline constexpr const char* PngDamaged = "PNG の画像が壊れています";
inline constexpr const char* BitmapDamaged = "ビットマップの画像が壊れているか、読めない形式です";
}  // namespace icon
}  // namespace msg
