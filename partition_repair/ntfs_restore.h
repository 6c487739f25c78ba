// The NTFS boot record restore: the backup boot record in the partition's last sector copied
// over its first sector, after the first sector has been saved to a file the user names.
#pragma once

#include <cstdint>

// Returns only after the copy has been written, read back from the medium and found equal;
// every failure prints its message and ends the program with status 1.
// The partition's `start` and `count` are 64-bit: a volume beyond 2 TiB is restored alike.
void restore_ntfs_boot(std::uint8_t drive, std::uint64_t start, std::uint64_t count);
