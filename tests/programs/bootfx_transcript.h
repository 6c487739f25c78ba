// The texts BOOTFX32 and BOOTFX16 print, piece by piece, for exact transcripts, and the run of
// a generator on a disk image with its menu key typed once the menu is shown.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/messages.h"
#include "support/program_run.h"
#include "support/transcript.h"

namespace bootfx {

using testsupport::hex;

inline const std::string save_prompt = "セクター情報を保存するﾌｧｲﾙ名を入力して下さい:";
inline const std::string menu_end = "0...処理を中断する。\n:";
inline const std::string verify_error = "\n\nVerify Error !!\n";
inline const std::string patched = "\n修復したBPBをHDDにPatchしました。\n";
inline const std::string filed = "\nBPBを、ファイル \"NEW_BPB.$$$\"へ復旧しました。\n";
inline const std::string mirrored = "\nミラー側BPBを、HDDのマスターBPBにPatchしました。\n";
inline const std::string menu_cancelled = "\n処理は中断されました。\n";
inline const std::string search_cancelled = "\n検索は中断されました。\n";
inline const std::string not_found = "\nサブディレクトリーが２つ見つかりませんでした。\n";
inline const std::string mismatch = "\nクラスタ当たりのセクター数の計算が不一致です。\n";
inline const std::string record_file_short = "\n修復したBPBを保存する領域が足りません。\n";

inline std::string banner(const std::string& name) {
  return name + " Ver 0.9  (C) 2026 diskmend\n";
}
inline std::string usage(const std::string& name) {
  return "\nUsage:" + name + " drv-no(80,81,82..) st_adr all_sec\n";
}

inline std::string error_line(std::uint64_t lba, unsigned status) {
  return testsupport::text::sector_error(lba, hex(status));
}

// "\n指定されたHDD#：80h" and the drive parameters of a 255 x 63 image of `total` sectors.
inline std::string drive_report(std::uint32_t total, const std::string& drive = "80") {
  return "\n指定されたHDD#：" + drive +
         "h\n拡張INT 13hから見えるパラメータ:" + std::to_string(total / (255 * 63)) +
         "CYL-255HED-63SEC\n総物理セクター数：" + hex(total) + "h\n\n";
}
// The same when function 48h gives no total: the largest end of the table's entries.
inline std::string drive_report_without_params(std::uint32_t table_end) {
  return "\n指定されたHDD#：80h\n拡張INT 13hで総セクター数を取得できません。\n"
         "MBRパーティーションテーブルに確保されているセクター数を検索します。\n"
         "検索するセクター数：" +
         hex(table_end) + "h\n\n";
}

// Progress of chunks from `first` up to and including the one that holds `last`, each followed
// by its error line when `failing` holds its address.
inline std::string search_progress(std::uint64_t first, std::uint64_t last,
                                   const std::map<std::uint64_t, unsigned>& failing = {}) {
  std::string text;
  for (std::uint64_t at = first; at <= last; at += 126) {
    text += "Search Address：" + hex(at) + "h\r";
    if (const auto f = failing.find(at); f != failing.end()) text += error_line(at, f->second);
  }
  return text;
}

inline std::string hex8(std::uint64_t value) {
  std::string digits = hex(value);
  return std::string(digits.size() < 8 ? 8 - digits.size() : 0, '0') + digits + "h";
}

struct Findings {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> backup;  // FAT32 only: the line's value
  std::uint64_t fat_at = 0;
  std::uint32_t c1 = 0;
  std::uint64_t s1 = 0;
  std::uint32_t c2 = 0;
  std::uint64_t s2 = 0;
};
inline std::string findings_report(const Findings& f) {
  std::string text = "\n\nLogical Drive Start Address:" + hex8(f.start) + "\n";
  if (f.backup) text += "Backup BPB Address:" + hex8(*f.backup) + "\n";
  text += "FAT Address:" + hex8(f.fat_at) + "\n";
  text += "Cluster Address#1:" + hex8(f.c1) + " --> " + hex8(f.s1) + "\n";
  text += "Cluster Address#2:" + hex8(f.c2) + " --> " + hex8(f.s2) + "\n";
  return text + "INT 13h BIOS Head   数:255\nINT 13h BIOS Sector 数:63\n";
}

struct Derived {
  std::uint32_t cluster_size = 0;
  std::uint64_t data_start = 0;
  std::uint32_t fat_size = 0;
  std::optional<std::uint32_t> root_sectors;  // FAT16 only
  std::uint32_t reserved = 0, total = 0;
};
inline std::string derived_report(const Derived& d) {
  std::string text = "\nSectors/Cluster:" + hex8(d.cluster_size) + "\n";
  text += "0002h Cluster address:" + hex8(d.data_start) + "\n";
  text += "FAT Sector 数:" + hex8(d.fat_size) + "\n";
  if (d.root_sectors) text += "Root Directory Sector数:" + hex8(*d.root_sectors) + "\n";
  text += "Boot 予約 Sector 数:" + hex8(d.reserved) + "\n";
  return text + "総 Sector 数:" + hex8(d.total) + "\n";
}

inline std::string menu(bool mirror) {
  return std::string(
             "\n------------ 処理を選択 ------------\n1...復旧したイメージを直接Patchする。\n"
             "2...復旧したイメージをファイルに保存。\n") +
         (mirror ? "3...見つかったBPBのBackupをマスターにPatch。\n" : "") + menu_end;
}

// One run of `program` on drive 80h = `disk`, in `cwd`: `typed` is typed ahead (the save
// dialogue's answers), `keys` once the menu has appeared.
inline testsupport::RunResult run_generator(const std::string& program, const std::string& disk,
                                            const std::string& cwd, std::vector<std::string> args,
                                            std::string typed, std::string keys,
                                            const std::string& faults = "") {
  testsupport::ProgramRun run(program);
  run.drive(0x80, disk).faults(0x80, faults).args(std::move(args)).input(std::move(typed)).in(cwd);
  if (!keys.empty()) run.reply(menu_end, std::move(keys));
  return run.run();
}

// What fsck.fat -n says of a volume with a generated record, less the remarks the record
// explains: a FAT32 record differs from the backup mkfs.fat wrote, and a generated label reads
// "NO NAME" while the root directory holds `root_label`. Names it when the summary line is
// missing (the check did not go through the volume).
inline std::string unexplained_fsck_remarks(const std::string& output,
                                            const std::string& root_label) {
  std::istringstream lines(output);
  std::string line, rest;
  bool in_differences = false, checked = false;
  while (std::getline(lines, line)) {
    if (line.find(" files, ") != std::string::npos) {
      checked = true;  // the summary: fsck.fat went through the whole volume
      continue;
    }
    if (line.rfind("fsck.fat ", 0) == 0 || line == "Leaving filesystem unchanged.") continue;
    if (line == "There are differences between boot sector and its backup.") {
      in_differences = true;
      continue;
    }
    if (in_differences) {
      if (line == "  Not automatically fixing this.") in_differences = false;
      continue;
    }
    if (line == "There is no label in boot sector, but there is volume label '" + root_label +
                    "' stored in root directory" ||
        line == "  Auto-copying volume label from root directory to boot sector.")
      continue;
    if (line.empty()) continue;
    rest += line + "\n";
  }
  return checked ? rest : rest + "(no summary line)\n";
}

}  // namespace bootfx
