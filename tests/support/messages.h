// The console texts several programs print, as the tests expect them, and the builders of the
// lines that carry numbers. Written out here once, independently of the programs' own tables, so
// a changed text shows as a failure rather than being copied into the expectation.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport::text {

inline const std::string aborted = "\n処理は中断されました！\n";
inline const std::string no_ext = "拡張INT 13h でサポートされたHDDが見つかりません\n";
inline const std::string memory_short = "作業用のメモリーが足りません。\n";
inline const std::string mbr_unreadable = "\nマスターブートレコードを読めません。";
inline const std::string range_too_large = "\n指定された、最大セクター数が大きすぎます。\n";
inline const std::string count_zero = "\nセクター数は１以上を指定して下さい。\n";
inline const std::string no_total = "拡張INT 13hで総セクター数を取得できません。\n";
inline const std::string date_line = "現在日時：<date>\n";

// The save dialogue.
inline const std::string save_name_prompt = "\nセクター情報を保存するﾌｧｲﾙ名を入力して下さい:";
inline const std::string overwrite_question =
    "既に同名のﾌｧｲﾙが存在しますが上書きしますか？( Y,y / etc):";
inline const std::string cannot_create = "\n保存ファイルを作成できません！\n";
inline const std::string medium_full = "\n保存メディアの容量が不足です。\n";
inline const std::string sectors_saved =
    "\n拡張INT 13hを使ってセクターをファイルに保存しました。\n";

// Upper-case hexadecimal without leading zeros, as "%lX" prints it.
std::string hex(std::uint64_t value);

// "\n\nエラー発生セクター：%lXh ステータス：%Xh\n\n", the status given as its hex digits.
std::string sector_error(std::uint64_t lba, const std::string& status);
// "\n\nエラー発生セクター：%lXh-%lXh ステータス：%Xh\n\n"
std::string range_error(std::uint32_t first, std::uint32_t last, const std::string& status);
// The two parameter lines of a usable drive parameter query.
std::string geometry_lines(unsigned cylinders, unsigned heads, unsigned sectors,
                           std::uint64_t total);
// The refusal of a FAT volume whose boot record counts `count` FATs, neither one nor two.
std::string fat_count_refused(unsigned count);
// The refusal of a FAT volume whose FATs and data area do not fit the `total` sectors it declares.
std::string layout_past_volume(std::uint32_t total);
// "読み取り中セクター：%lXh" followed by `end` ("\n" in the sector tools, "\r" in scans).
std::string reading(std::uint32_t lba, const std::string& end);

}  // namespace testsupport::text
