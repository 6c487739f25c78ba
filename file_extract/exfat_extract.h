// RUNGRAB's decisions for a file of an exFAT volume, which depend on no drive: where its run
// begins, how long it is, and whether the copy of it may be wrong.
#pragma once

#include <cstdint>
#include <optional>

#include "base/exfat_layout.h"

// The run RUNGRAB copies a file as: `bytes` bytes from volume sector `start` on.
struct ExfatRun {
  std::uint32_t start = 0;
  std::uint64_t bytes = 0;
  // The file's clusters are chained in the FAT (its entry does not say they are consecutive)
  // and it spans more than one cluster: its second cluster need not follow its first, and a
  // copy of one run may hold another file's bytes.
  bool may_be_wrong = false;
};

// The run of a file whose stream extension gives `first_cluster`, `data_length` and the
// NoFatChain flag (`contiguous`). Nothing when a file that is not empty names a cluster the
// volume does not have, or one whose sector lies past what a volume sector number can hold. An
// empty file reads nothing: its run begins at sector 0.
std::optional<ExfatRun> exfat_file_run(const ExfatLayout& layout, std::uint32_t first_cluster,
                                       std::uint64_t data_length, bool contiguous);
