// The decisions of the data-compare set-up: the switch that turns it on, the compare length a
// typed answer gives, and the pattern read from the compare file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "signature_search/block_tests.h"

// The name buffer of the compare file: a name of at most 127 characters.
inline constexpr std::size_t compare_name_buffer_size = 128;

// "/d", "/D", "-d" or "-D".
bool is_compare_switch(std::string_view arg);

// The compare length of a typed answer, or nothing when the question must be asked again: an
// answer that is not a number, or 0 (a pattern of no bytes would match at every offset of every
// sector). Above 512 as an unsigned 16-bit number, which takes in every negative answer, is 512.
std::optional<std::uint16_t> compare_length_from_answer(std::string_view answer);

enum class PatternLoad { ok, not_found, too_short };

// Reads the first `length` bytes of the file at `path` into `pattern`: not_found when the file
// cannot be opened for reading, too_short when fewer bytes arrive.
PatternLoad load_compare_pattern(const std::string& path, std::uint16_t length,
                                 ComparePattern* pattern);
