// Expected console text of TBLREBLD runs, shared by its program tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/messages.h"
#include "support/transcript.h"

namespace tblrebld_expect {

inline const std::string banner = "TBLREBLD Ver 2.0c  (C) 2026 diskmend\n\n";
inline const std::string patch_question =
    "\n\n修正されたパーティーション情報をPatchしますか？( Y,y / etc):";
inline const std::string& overwrite_question = testsupport::text::overwrite_question;
inline const std::string recovered = "\nMBRのパーティーションテーブルは正常に復旧されました。\n";
inline const std::string& aborted = testsupport::text::aborted;
inline const std::string usage = "\nUsage:TBLREBLD Drv_No(80,81,..) [/M]\n";

// A boot record as the search prints it; `label` is "FAT16", "FAT32" or "NTFS ".
struct Record {
  std::string label;
  std::uint32_t start = 0;
  std::uint32_t size = 0;
};

inline std::string record_line(const Record& r) {
  char text[64];
  std::snprintf(text, sizeof text, "%08X---BPB(%s):%08X\r\n", r.start, r.label.c_str(), r.size);
  return text;
}

inline std::string error_line(std::uint32_t lba, unsigned status) {
  char text[16];
  std::snprintf(text, sizeof text, "%Xh", status);
  return "\n\nエラー発生セクター：" + testsupport::hex(lba) + "h ステータス：" + text + "\n\n";
}

// The lines of one window of `reads` reads from `start`: each read's address, then the lines
// of the records in it, or `failing`'s error line (status 10h) when the read is that one. The
// window stops after the read that holds `stop_after` records (0: never).
inline std::string window_lines(std::uint32_t start, const std::vector<Record>& records,
                                std::uint32_t failing = 0xFFFFFFFF, std::uint32_t reads = 255,
                                std::size_t stop_after = 0) {
  std::string text;
  std::size_t shown = 0;
  for (std::uint32_t b = 0; b < reads; ++b) {
    const std::uint32_t at = start + b * 126;
    text += "Search Address：" + testsupport::hex(at) + "h\r";
    if (at == failing) {
      text += error_line(at, 0x10);
      continue;
    }
    for (const Record& r : records) {
      if (r.start < at || r.start >= at + 126) continue;
      text += record_line(r);
      if (++shown == stop_after) return text;
    }
  }
  return text;
}

inline std::string heading(const Record& r) {
  return "\n" + r.label + "パーティーション:" + testsupport::hex(r.start) + "h ---- " +
         testsupport::hex(r.size) + "h\n";
}

// "80  01  01  ..." from "80 01 01 ...": an entry as the program prints it.
inline std::string printed_entry(const std::string& spaced_hex) {
  std::string text;
  for (std::size_t at = 0; at < spaced_hex.size(); at += 3) text += spaced_hex.substr(at, 2) + "  ";
  return text;
}

// The bytes of "80 01 01 ...".
inline std::string entry_bytes(const std::string& spaced_hex) {
  std::string bytes;
  for (std::size_t at = 0; at < spaced_hex.size(); at += 3) {
    bytes += static_cast<char>(std::stoul(spaced_hex.substr(at, 2), nullptr, 16));
  }
  return bytes;
}

// ---- The logical-drives disk of the fixtures, its table wiped ----

// What the boot records on the logical-drives disk give, in disk order. The logical drives'
// boot records lie one track behind their EBRs, on cylinders 5 and 10.
struct Expected {
  Record record;
  std::uint8_t type_id;
  std::uint32_t window;  // where the window that finds it starts
  const char* entry;     // the sixteen bytes of the new entry
};
inline const Expected rebuilt[] = {
    {{"FAT32", 63, 80262}, 0x0C, 0, "80 01 01 00 0C FE 3F 04 3F 00 00 00 86 39 01 00"},
    // Each next window starts the previous partition's size after the previous window.
    {{"FAT16", 80388, 80262}, 0x06, 80262, "00 01 01 05 06 FE 3F 09 04 3A 01 00 86 39 01 00"},
    {{"FAT16", 160713, 32067}, 0x06, 160524, "00 01 01 0A 06 FE 3F 0B C9 73 02 00 43 7D 00 00"},
    {{"NTFS ", 192780, 48195}, 0x07, 192591, "00 00 01 0C 07 FE 3F 0E 0C F1 02 00 43 BC 00 00"},
};

inline const std::string drive_lines =
    "指定されたHDD#：80h"
    "\n拡張INT 13hから見えるパラメータ:20CYL-255HED-63SEC\n総物理セクター数：4E714h\n"
    "\n旧INT 13hから見えるパラメータ:20CYL-255HED-63SEC\n\n";

// The four windows, with the error line of `failing` where that read fails.
inline std::string search_lines(std::uint32_t failing = 0xFFFFFFFF) {
  std::string text;
  for (const Expected& e : rebuilt) text += window_lines(e.window, {e.record}, failing);
  return text;
}

// The new table as printed, after the search.
inline std::string table_lines() {
  std::string text = "\n\n";
  for (const Expected& e : rebuilt) text += heading(e.record) + printed_entry(e.entry);
  return text;
}

inline std::string search_and_table() { return search_lines() + table_lines(); }

inline std::string new_table_bytes() {
  std::string bytes;
  for (const Expected& e : rebuilt) bytes += entry_bytes(e.entry);
  return bytes;
}

}  // namespace tblrebld_expect
