// The message texts of the platform's base: the texts of its exceptions, shared by the layers above
// (pictures, streams, lists, threads), the reasons the system gives for a failed file operation, and
// the pieces that join a text and its detail.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace msg {
inline constexpr const char* ScanLine = "スキャンライン のインデックスが範囲を越えました";
inline constexpr const char* UnknownExtension = "拡張子 .%s の画像形式は処理できません";
inline constexpr const char* OutOfResources = "システム リソースが足りません";
inline constexpr const char* OutOfMemory = "メモリが足りません";
inline constexpr const char* InvalidBitmap = "ビットマップ イメージは有効ではありません";
inline constexpr const char* InvalidIcon = "アイコン イメージは有効ではありません";
inline constexpr const char* InvalidMetafile = "メタファイルは有効ではありません";
inline constexpr const char* ReadError = "ストリームの読み込みエラー";
inline constexpr const char* WriteError = "ストリームの書き込みエラー";
inline constexpr const char* FOpenError = "ファイル %s を開けません";
inline constexpr const char* FCreateError = "ファイル %s を作成できません";
inline constexpr const char* ListIndexError = "リストのインデックスが範囲を超えています (%d)";
inline constexpr const char* InvalidPixelFormat = "ピクセル形式が無効です";
inline constexpr const char* CannotAssign = "%s を %s に代入できません";
inline constexpr const char* UnsupportedClipboardFormat = "サポートされていないクリップボード形式です";
inline constexpr const char* PictureTooLarge = "画像が大きすぎます (%s)";
// Threads.
inline constexpr const char* ThreadCreateError = "スレッドを作成できません: %s";
inline constexpr const char* ThreadStartTwice = "開始済みのスレッドは開始できません";
inline constexpr const char* ThreadWaitSelf = "スレッドは自分自身の終了を待てません";
inline constexpr const char* ThreadWaitNotStarted = "開始されていないスレッドの終了は待てません";
inline constexpr const char* ThreadWaitFreeOnTerminate = "終了時に自分を解放するスレッドの終了は待てません";
inline constexpr const char* ThreadCreateFreeOnTerminate = "終了時に自分を解放するスレッドは所有できません";
inline constexpr const char* CheckSynchronizeOffMainThread =
    "CheckSynchronize はメイン スレッドからだけ呼び出せます";
inline constexpr const char* SynchronizeCancelled = "スレッドが破棄されたため同期呼び出しは取り消されました";
// Details of PictureTooLarge: sizes that overflow, a width and height, a byte count.
inline constexpr const char* SizeOverflow = "overflow";
inline std::string PixelSize(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}
inline std::string ByteCount(std::int64_t bytes) { return std::to_string(bytes) + " bytes"; }
// Limits of drawing and of the blocks of a GIF file.
inline constexpr const char* DrawingTooLarge = "画像が大きすぎて描画できません (%s)";
inline constexpr const char* TooManyFrames = "GIF のフレームが多すぎます (上限 %d 枚)";
inline constexpr const char* TooManyExtensions = "GIF の拡張ブロックが多すぎます (上限 %d 個)";
// The detail of DrawingTooLarge for a drawing over the memory limit: its size, the MiB it needs and the
// limit.
inline std::string DrawingSizeAndMemory(std::int64_t width, std::int64_t height, std::uint64_t neededMiB,
                                        std::uint64_t limitMiB) {
  return PixelSize(width, height) + "、" + std::to_string(neededMiB) + " MiB 必要、上限 " +
         std::to_string(limitMiB) + " MiB";
}
inline constexpr const char* ReadOnlyStream = "read-only stream";
// A text followed by the reason for it, as "text: reason".
inline std::string WithReason(const std::string& text, const std::string& reason) {
  return text + ": " + reason;
}
// A text followed by its detail in parentheses, as "text (detail)".
inline std::string WithDetail(const std::string& text, const std::string& detail) {
  return text + " (" + detail + ")";
}
// The reason the system gave (errno) for a failed file operation.
inline std::string SystemError(int code) {
  switch (code) {
    case ENOENT: return "ファイルが見つかりません";
    case EACCES:
    case EPERM: return "アクセスが拒否されました";
    case EISDIR: return "ファイルではなくフォルダーです";
    case ENOTDIR: return "パスの途中にフォルダーではないものがあります";
    case ENAMETOOLONG: return "ファイル名が長すぎます";
    case ELOOP: return "シンボリック リンクが多すぎます";
    case EMFILE:
    case ENFILE: return "開いているファイルが多すぎます";
    case ENOSPC: return "ディスクの空き領域が足りません";
    case EDQUOT: return "ディスクの割り当てを超えました";
    case EROFS: return "読み取り専用のファイル システムです";
    case EEXIST: return "ファイルが既にあります";
    case EBUSY:
    case ETXTBSY: return "ファイルは使用中です";
    case EIO: return "入出力エラーが起きました";
    case ENOMEM: return "メモリが足りません";
    case ENXIO:
    case ENODEV: return "デバイスがありません";
    default: return "システム エラー " + std::to_string(code) + " (" + std::strerror(code) + ")";
  }
}
}  // namespace msg
