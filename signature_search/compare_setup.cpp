// The decisions of the data-compare set-up.
#include "signature_search/compare_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/text_scan.h"
#include "common/dialogue.h"
#include "common/file_read.h"

// Turns the switch, length and file name typed for a data compare into a pattern the search can
// use, reporting refusals by return value so that the caller does the asking again.
bool is_compare_switch(std::string_view arg) {
  return arg.size() == 2 && (arg[0] == '/' || arg[0] == '-') && (arg[1] == 'd' || arg[1] == 'D');
}

std::optional<std::uint16_t> compare_length_from_answer(std::string_view answer) {
  const std::optional<std::int16_t> typed = scan_decimal_answer(answer);
  if (!typed) return std::nullopt;
  // The cast makes negative answers large: -1 becomes 65535 and is cut to 512 below.
  const auto length = static_cast<std::uint16_t>(*typed);
  if (length == 0) return std::nullopt;
  if (length > sector_size) return static_cast<std::uint16_t>(sector_size);
  return length;
}

PatternLoad load_compare_pattern(const std::string& path, std::uint16_t length,
                                 ComparePattern* pattern) {
  const int fd = open_named_file(path);
  if (fd < 0) return PatternLoad::not_found;
  const std::size_t wanted = length > sector_size ? sector_size : length;
  const std::size_t got = read_up_to(fd, pattern->bytes.data(), wanted);
  ::close(fd);
  // A short file returns before length is set, so a fresh pattern keeps length 0, which
  // find_data_pattern skips.
  if (got < wanted) return PatternLoad::too_short;
  pattern->length = static_cast<std::uint16_t>(wanted);
  return PatternLoad::ok;
}
