// The command line of DUPDISK.
#include "image_copy/dupdisk_args.h"

#include "base/text_scan.h"

namespace {

constexpr std::size_t drive_pair_length = 5;

char lower_case(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::uint8_t drive_from(char unit) {
  return static_cast<std::uint8_t>(0x80 + (static_cast<unsigned char>(unit) & 7));
}

// "/a:start-end". The end may not lie below the start once both sides are applied, so a side
// left unchanged takes part with the value an earlier /a gave it.
bool apply_range(std::string_view arg, DupdiskOptions* o) {
  if (arg.size() < 3 || arg[2] != ':') return false;
  const std::string_view text = arg.substr(3);
  const std::size_t minus = text.find('-');
  if (minus == std::string_view::npos) return false;
  if (!scan_range_address(text.substr(0, minus), &o->start)) return false;
  if (!scan_range_address(text.substr(minus + 1), &o->end)) return false;
  if (o->end < o->start) return false;
  o->range = true;
  return true;
}

}  // namespace

bool scan_range_address(std::string_view text, std::uint64_t* value) {
  const HexPrefix number = scan_hex_prefix(text);
  if (number.digits == 0) return true;
  // A seventeenth significant digit would silently drop the top of the address: refuse it.
  if (number.overflow) return false;
  *value = number.value;
  return true;
}

bool parse_drive_pair(std::string_view arg, DupdiskOptions* o) {
  if (arg.size() != drive_pair_length || arg[0] != '8' || arg[2] != '-' || arg[3] != '8') {
    return false;
  }
  o->master = drive_from(arg[1]);
  o->work = drive_from(arg[4]);
  return o->master != o->work;
}

bool apply_option(std::string_view arg, DupdiskOptions* o) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  switch (lower_case(arg[1])) {
    case 'a': return apply_range(arg, o);
    case 'z':
      if (arg.size() != 2) return false;
      o->zero_fill = true;
      return true;
    case 'n':
      if (arg.size() != 3 || lower_case(arg[2]) != 'v') return false;
      o->verify = false;
      return true;
    default: return false;
  }
}

std::optional<DupdiskOptions> parse_dupdisk_args(std::span<const std::string_view> args) {
  DupdiskOptions options;
  if (args.empty() || !parse_drive_pair(args[0], &options)) return std::nullopt;
  for (std::string_view arg : args.subspan(1)) {
    if (!apply_option(arg, &options)) return std::nullopt;
  }
  return options;
}
