// Builders of the console lines that carry numbers.
#include "support/messages.h"

#include "support/transcript.h"

namespace testsupport::text {

// Joins fixed Japanese wording with numbers into the exact text a test compares: sector numbers
// and totals go in as hexadecimal, counts and geometry in decimal, and a status as the digits the
// caller passes. The call here must stay qualified, since a plain hex would find this function
// again and recurse without end.
std::string hex(std::uint64_t value) { return testsupport::hex(value); }

std::string fat_count_refused(unsigned count) {
  return "\nBPBのFAT数が " + std::to_string(count) +
         " です。FATが1つか2つのボリュームしか扱えません。\n";
}

std::string layout_past_volume(std::uint32_t total) {
  return "\nBPBの示すFATとデータ領域がボリュームの総セクター数（" + hex(total) +
         "h）に収まりません。\n";
}

std::string sector_error(std::uint64_t lba, const std::string& status) {
  return "\n\nエラー発生セクター：" + hex(lba) + "h ステータス：" + status + "h\n\n";
}

std::string range_error(std::uint32_t first, std::uint32_t last, const std::string& status) {
  return "\n\nエラー発生セクター：" + hex(first) + "h-" + hex(last) + "h ステータス：" + status +
         "h\n\n";
}

// Bases are mixed: 1024, 16, 63 and 1032192 give "1024CYL-16HED-63SEC" and "FC000h".
std::string geometry_lines(unsigned cylinders, unsigned heads, unsigned sectors,
                           std::uint64_t total) {
  return "拡張INT 13hから見えるパラメータ:" + std::to_string(cylinders) + "CYL-" +
         std::to_string(heads) + "HED-" + std::to_string(sectors) + "SEC\n総物理セクター数：" +
         hex(total) + "h\n";
}

std::string reading(std::uint32_t lba, const std::string& end) {
  return "読み取り中セクター：" + hex(lba) + "h" + end;
}

}  // namespace testsupport::text
