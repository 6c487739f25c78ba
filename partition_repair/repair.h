// PARTMEND's repair of the chosen partition: the boot record generator started as a child
// program for a FAT partition, the NTFS restore, or a refusal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "partition_repair/partition_list.h"

enum class Repair { fat16_generator, fat32_generator, ntfs_restore, unsupported };

// The repair a partition type gets.
Repair repair_for_type(std::uint8_t type_id);

// Entry `number` (1-based) of the list; a number naming no entry (0, negative, past the list)
// gives an entry of type 00h.
ListedPartition chosen_partition(const PartitionList& list, int number);

// Whether a generator can be handed `partition`: a FAT boot record's total is 32-bit, so a count
// past FFFFFFFFh cannot be described by the record the generator builds or checks.
bool fits_fat_record(const ListedPartition& partition);

// A generator's program name ("BOOTFX16" or "BOOTFX32"), its file name ("bootfx16", "bootfx32").
const char* generator_name(Repair repair);
const char* generator_file(Repair repair);

// The generator's argument vector: its name, the drive text as typed, the start and the count in
// lower-case hexadecimal without leading zeros (a start beyond FFFFFFFFh in as many digits as it
// takes).
std::vector<std::string> generator_arguments(std::string_view name, std::string_view drive_text,
                                             const ListedPartition& partition);

// The echo before the start: ">BOOTFX32 80 3f fb03c1\n".
std::string generator_echo(const std::vector<std::string>& arguments);

// Runs the repair for entry `number` and gives PARTMEND's exit status: the generator's (0 or 1),
// or 0 after a verified NTFS or exFAT restore (an entry the list marks exFAT gets the exFAT one),
// at the partition's own addresses wherever it lies. A partition past the disk's end (its
// notice), a FAT partition of more than FFFFFFFFh sectors, an unsupported type or a number
// outside the list, a generator that cannot be found or started, and every failure of the
// restore print their message and end the program with status 1.
int dispatch_repair(const PartitionList& list, int number, std::uint8_t drive,
                    std::string_view drive_text);
