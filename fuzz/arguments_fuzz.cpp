// The number grammars and the command-line parsers built on them, over arbitrary words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_scan.h"
#include "boot_rebuild/generator_steps.h"
#include "image_copy/dupdisk_args.h"
#include "surface_test/surfscan_options.h"

namespace {

// Splits the fuzzer's bytes into words and feeds them to the number scanners and three
// command-line parsers, aborting when a result breaks a checked bound. The scanners see each word
// alone, then each parser gets the whole list. The strings in words own the text that views and
// argv point into, so that vector must not change once those are built.
void check(bool holds) {
  if (!holds) std::abort();
}

// The digits of a hexadecimal answer that carry its value: after "0x" and the leading zeros.
std::size_t significant_hex_digits(std::string_view word) {
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
    word.remove_prefix(2);
  const std::size_t zeros = word.find_first_not_of('0');
  // "0x00FF" loses its prefix, zeros is 2 and the result is 4 - 2 = 2; an empty word or one of
  // zeros alone gives 0.
  return zeros == std::string_view::npos ? 0 : word.size() - zeros;
}

void grammars(std::string_view word) {
  if (const auto v = scan_hex_digits(word, 0xFFFF)) check(*v <= 0xFFFF);
  if (const auto v = scan_decimal_digits(word, 63)) check(*v <= 63);
  if (const auto v = scan_hex_answer(word)) check(significant_hex_digits(word) <= 8);
  (void)scan_decimal_answer(word);
  const HexPrefix prefix = scan_hex_prefix(word);
  check(prefix.digits <= word.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Words separated by NUL bytes, as argv would hold them; at most eight.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  std::size_t at = 0;
  // The "<=" keeps a last empty word: "a" and a NUL give "a" and "", and empty input gives one
  // empty word.
  while (at <= text.size() && words.size() < 8) {
    const std::size_t end = std::min(text.find('\0', at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::vector<std::string_view> views(words.begin(), words.end());
  // argv needs a program name in front, which views does not carry.
  std::vector<const char*> argv{"fuzz"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  for (std::string_view w : views) grammars(w);
  const ParsedArgs surfscan = parse_surfscan_args(views);
  if (surfscan.verdict == ArgsVerdict::ok && surfscan.options.range) {
    check(surfscan.options.lower <= surfscan.options.upper);
  }
  if (const auto dupdisk = parse_dupdisk_args(views)) {
    check(dupdisk->master != dupdisk->work);
    check(!dupdisk->range || dupdisk->start <= dupdisk->end);
  }
  const GeneratorArgsScan generator =
      parse_generator_args(static_cast<int>(argv.size()), argv.data());
  check(!generator.args || generator.args->size >= 2);
  // A nonzero size_beyond_record must exclude args and be too large for 32 bits.
  check(generator.size_beyond_record == 0 ||
        (!generator.args && generator.size_beyond_record > 0xFFFFFFFF));
  return 0;
}
