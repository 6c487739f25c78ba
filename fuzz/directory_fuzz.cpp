// Directory entries as the DOS file services read them: the long name before every entry, the
// file control block match and the short-name checksum, and RUNGRAB's search name of a file name
// argument and host names of an entry, over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "file_extract/extract_plan.h"
#include "file_extract/host_names.h"
#include "platform/dos/dos_files.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// A host name RUNGRAB writes: one name inside the directory, visible, no control byte.
void check_host_name(std::string_view name) {
  check(dos::is_single_host_name(name));
  for (const char c : name) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
}

void long_names(std::span<const std::uint8_t> directory) {
  for (std::size_t e = 0; e < directory.size() / dos::entry_bytes; ++e) {
    if (const auto name = dos::long_name_before(directory, e)) {
      check(dos::is_single_host_name(*name));
      check_host_name(host_name_from_long(*name));
    }
  }
}

void names_of_entry(const std::uint8_t* name11) {
  const std::uint8_t any[11] = {'?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?'};
  check(dos::fcb_name_matches(any, name11));
  check(dos::fcb_name_matches(name11, name11));
  (void)dos::short_name_checksum(name11);
  const std::string host = host_name_from_short(name11);
  check_host_name(host);
  check(host.front() != '.');
}

void argument(std::string_view text) {
  const auto pattern = search_name(text.substr(0, 12));
  check(pattern.size() == 11);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  long_names(std::span(data, size));
  if (size >= 11) names_of_entry(data);
  argument(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
