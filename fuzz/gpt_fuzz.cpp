// The GPT header and entry array recognition. The input is a disk image of whole sectors behind
// drive 80h, read as the programs read it: the header at LBA 1, the backup in the last sector,
// each with the entry array it points at. When the first byte is odd, both headers' CRC32s (and
// their arrays' where the array lies inside the image) are made to match before the run, so the
// fuzzer reaches the checks behind them instead of stopping at a checksum.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "common/disk.h"
#include "common/gpt.h"
#include "fuzz/input_image.h"
#include "platform/bios/bios_disk.h"

namespace {

using fuzz_support::check;

Sector work_buffer[126];

void put_crc(std::uint8_t* at, std::uint32_t crc) { put_le32(bytes_at<4>(at, 0), crc); }

// Makes the CRC32s of the header in sector `lba` of `image` match, the array's first.
void seal_header(std::vector<std::uint8_t>& image, std::size_t lba) {
  std::uint8_t* h = image.data() + lba * sector_size;
  if (std::memcmp(h, "EFI PART", 8) != 0) return;
  const std::uint64_t entries_lba = get_le64(bytes_at<8>(h, 0x48));
  const std::uint64_t array_bytes = std::uint64_t{le32_at(h, 0x50)} * le32_at(h, 0x54);
  const std::uint64_t sectors = image.size() / sector_size;
  if (array_bytes <= gpt_max_array_bytes && entries_lba < sectors &&
      entries_lba * sector_size + array_bytes <= image.size()) {
    const std::span<const std::uint8_t> array(image.data() + entries_lba * sector_size,
                                              static_cast<std::size_t>(array_bytes));
    put_crc(h + 0x58, gpt_crc32(array));
  }
  const std::uint32_t header_size = std::min<std::uint32_t>(le32_at(h, 0x0C), sector_size);
  put_crc(h + 0x10, 0);
  put_crc(h + 0x10, gpt_crc32(std::span<const std::uint8_t>(h, header_size)));
}

void check_table(const GptTable& table) {
  check(table.partitions.size() <= gpt_max_array_bytes / sizeof(GptEntry));
  check(table.source != GptSource::none || table.partitions.empty());
  for (const GptPartition& p : table.partitions) check(p.first_lba <= p.last_lba);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::map_input_image("HDD80", "gpt");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 * sector_size || size > 256 * sector_size) return 0;
  if (fuzz_support::image_path().empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  std::vector<std::uint8_t> image(data, data + size / sector_size * sector_size);
  const std::size_t sectors = image.size() / sector_size;
  if ((data[0] & 1u) != 0) {
    seal_header(image, 1);
    seal_header(image, sectors - 1);
  }
  if (!fuzz_support::write_input_image(image.data(), image.size())) return 0;
  bios::reset_all();
  set_xfer_buffer(work_buffer[0].data());

  const auto disk_size = static_cast<std::uint32_t>(sectors);
  const GptTable table = read_gpt(0x80, disk_size - 1, disk_size, work_buffer[0].data());
  check_table(table);
  const PartitionSector mbr = partition_sector_from(sector_at(image.data()));
  check(!gpt_governs(mbr, table.source != GptSource::none) || has_protective_entry(mbr) ||
        has_no_entry(mbr));
  return 0;
}
