// RUNGRAB's runs of exFAT files.
#include "file_extract/exfat_extract.h"

std::optional<ExfatRun> exfat_file_run(const ExfatLayout& layout, std::uint32_t first_cluster,
                                       std::uint64_t data_length, bool contiguous) {
  // An empty file's first cluster is 0: there is nothing to read.
  if (data_length != 0 && !exfat_cluster_exists(layout, first_cluster)) return std::nullopt;
  const std::uint64_t start = data_length == 0 ? 0 : exfat_cluster_sector(layout, first_cluster);
  if (start > 0xFFFFFFFFu) return std::nullopt;
  ExfatRun run;
  run.start = static_cast<std::uint32_t>(start);
  run.bytes = data_length;
  const std::uint64_t cluster_bytes =
      std::uint64_t{layout.sectors_per_cluster} * layout.bytes_per_sector;
  run.may_be_wrong = !contiguous && data_length > cluster_bytes;
  return run;
}
