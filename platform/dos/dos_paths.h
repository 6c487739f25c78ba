// DOS paths on the host: where a file in the root directory of drive A lies.
//
// Drive A's root is the host directory named by DOSDRIVE_A, or the current working directory
// when drive A is not mapped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dos {

// Upper-cases the ASCII letters of a DOS file name; other bytes (UTF-8 sequences) stay as they
// are, so a multi-byte character is never altered.
std::string upper_case_name(std::string_view name);

// The host path of "A:\NAME" (NAME upper-cased); "DIR\NAME" names a file in a subdirectory of
// drive A's root. Nothing when a component is empty, "." or "..", or contains '/' or a NUL;
// such a name would lead out of drive A's root, or to no file at all.
std::optional<std::string> drive_a_root_file(std::string_view name);

}  // namespace dos
