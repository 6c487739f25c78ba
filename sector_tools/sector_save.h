// The step SECTGET and SECTPUT share: sectors read from the drive and saved to a sector file the
// user names, before anything else happens to them.
#pragma once

#include <cstdint>

// Prints the reading line, reads `count` sectors at `start` into `work` (the work buffer) and
// runs the save dialogue over them. Ends the program with status 1 when either step fails.
void save_sectors_to_file(std::uint64_t start, std::uint16_t count, std::uint8_t drive,
                          const std::uint8_t* work);
