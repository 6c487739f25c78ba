// A file replaced as a whole: the new contents go to a temporary file beside it, made durable,
// then renamed over the name, so a reader sees the old file or the new one, never half of one.
#pragma once

#include <string>
#include <string_view>

// False, with the reason in *why, when the name is not a file that may be saved (a device, a
// directory, a FIFO, a mapped drive's medium) or the host refuses a step.
bool replace_file_atomically(const std::string& path, std::string_view bytes, std::string* why);
