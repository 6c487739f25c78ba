// GPT header and entry array recognition, the CRC32 they are checked with, and which table
// governs a disk.
#include "common/gpt.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "common/disk_steps.h"

namespace {

// Reads a disk's GPT and decides whether it or sector 0's table governs. read_drive_gpt probes the
// disk size and passes it to read_gpt, which tries the header at LBA 1 and then the backup. Each
// try is one read_side call: it parses the header, bounds the entry array, streams it through
// GptArrayReader and checks the partition ranges last. All reads land in the same work buffer, so
// the header fields are copied out before the array overwrites them. Failed reads are collected in
// the result, not printed.
constexpr std::uint8_t gpt_signature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
constexpr std::uint32_t min_header_size = sizeof(GptHeader);
constexpr std::uint32_t primary_header_lba = 1;

// Each slot holds the CRC of one byte value, worked out bit by bit, so gpt_crc32 needs one lookup
// per byte. For n = 128, seven shifts leave 1 and the eighth step gives EDB88320h.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> crc_table = make_crc_table();

// The header's CRC32 over its header_size bytes with the CRC field itself taken as zero.
std::uint32_t header_crc(SectorView sector, std::uint32_t header_size) {
  // The CRC field is zeroed in a copy, so the sector itself stays as read.
  Sector copy;
  std::memcpy(copy.data(), sector.data(), sector_size);
  std::memset(copy.data() + offsetof(GptHeader, header_crc32), 0, 4);
  return gpt_crc32(std::span<const std::uint8_t>(copy.data(), header_size));
}

// The nonzero size also keeps GptArrayReader::take from dividing by zero. 8192 entries of 128
// bytes just reach the limit; 8193 are refused.
bool entry_fields_sane(std::uint32_t entry_count, std::uint32_t entry_size) {
  if (entry_size == 0 || entry_size % sizeof(GptEntry) != 0 || entry_count == 0) return false;
  return std::uint64_t{entry_count} * entry_size <= gpt_max_array_bytes;  // 64 bits: no overflow
}

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::uint32_t gpt_crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  // Inverting on entry undoes the inversion on return, which is what lets an earlier result be
  // passed back in to continue. The default 0 becomes the usual start value FFFFFFFFh.
  crc = ~crc;
  for (std::uint8_t b : bytes) crc = crc_table[(crc ^ b) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t GptHeaderFields::array_sectors() const {
  const std::uint64_t bytes = std::uint64_t{entry_count} * entry_size;
  // Five entries of 128 bytes are 640 bytes, so 2 sectors. The cast loses nothing for parsed
  // headers, whose arrays cover at most 2048 sectors.
  return static_cast<std::uint32_t>((bytes + sector_size - 1) / sector_size);
}

std::optional<GptHeaderFields> parse_gpt_header(SectorView sector) {
  GptHeader h;
  std::memcpy(&h, sector.data(), sizeof h);
  if (std::memcmp(h.signature, gpt_signature, sizeof gpt_signature) != 0) return std::nullopt;
  const std::uint32_t header_size = get_le32(h.header_size);
  // Must come before header_crc, which takes this many bytes from a one-sector copy.
  if (header_size < min_header_size || header_size > sector_size) return std::nullopt;
  if (header_crc(sector, header_size) != get_le32(h.header_crc32)) return std::nullopt;
  GptHeaderFields fields;
  fields.my_lba = get_le64(h.my_lba);
  fields.first_usable_lba = get_le64(h.first_usable_lba);
  fields.last_usable_lba = get_le64(h.last_usable_lba);
  fields.entries_lba = get_le64(h.entries_lba);
  fields.entry_count = get_le32(h.entry_count);
  fields.entry_size = get_le32(h.entry_size);
  fields.entries_crc32 = get_le32(h.entries_crc32);
  // A matching CRC only shows that the header is consistent, so the values that size later reads
  // are still bounded here.
  if (!entry_fields_sane(fields.entry_count, fields.entry_size)) return std::nullopt;
  return fields;
}

bool gpt_header_fits(const GptHeaderFields& header, std::uint64_t lba,
                     std::span<const GptPartition> partitions) {
  if (header.my_lba != lba || header.first_usable_lba > header.last_usable_lba) return false;
  // Checking one end on each side is enough because entry_complete drops entries that run
  // backwards. An empty list passes.
  return std::all_of(partitions.begin(), partitions.end(), [&header](const GptPartition& p) {
    return p.first_lba >= header.first_usable_lba && p.last_lba <= header.last_usable_lba;
  });
}

GptArrayReader::GptArrayReader(const GptHeaderFields& header)
    : header_(header), array_bytes_(std::uint64_t{header.entry_count} * header.entry_size) {}

void GptArrayReader::take(std::span<const std::uint8_t> bytes) {
  // taken_ never exceeds array_bytes_, so this cannot wrap. The cut drops the padding after the
  // array in its last sector, which the CRC does not cover.
  const std::uint64_t room = array_bytes_ - taken_;
  if (bytes.size() > room) bytes = bytes.first(static_cast<std::size_t>(room));
  crc_ = gpt_crc32(bytes, crc_);
  // Only the first 128 bytes of each entry are kept; the rest of a longer entry is skipped.
  while (!bytes.empty()) {
    // An entry may straddle two calls. With 640-byte entries, a 64512-byte piece ends 512 bytes
    // into the 101st; the next call resumes there with 128 bytes left, none of them kept.
    const std::uint64_t within = taken_ % header_.entry_size;
    const std::uint64_t entry_left = header_.entry_size - within;
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(entry_left, bytes.size()));
    if (within < sizeof entry_) {
      const std::size_t kept =
          static_cast<std::size_t>(std::min<std::uint64_t>(sizeof entry_ - within, step));
      std::memcpy(entry_ + within, bytes.data(), kept);
    }
    taken_ += step;
    bytes = bytes.subspan(step);
    // entry_ needs no clearing between entries: an entry is at least 128 bytes long, so each one
    // overwrites all of it.
    if (step == entry_left) entry_complete();
  }
}

void GptArrayReader::entry_complete() {
  GptEntry e;
  std::memcpy(&e, entry_, sizeof e);
  if (all_zero(e.type_guid)) return;
  const GptPartition p{get_le64(e.first_lba), get_le64(e.last_lba)};
  // Equal ends are kept, as the last sector is inclusive. A dropped entry has still gone into the
  // CRC, so it does not invalidate the table.
  if (p.last_lba < p.first_lba) return;
  partitions_.push_back(p);
}

bool GptArrayReader::matches() const {
  // The length test matters because crc_ starts at 0: a header storing CRC 0 would otherwise match
  // before any byte arrived.
  return taken_ == array_bytes_ && crc_ == header_.entries_crc32;
}

bool has_protective_entry(const PartitionSector& mbr) {
  return std::any_of(std::begin(mbr.entries), std::end(mbr.entries), [](const PartitionEntry& e) {
    return entry_type(e) == partition_gpt_protective;
  });
}

bool has_no_entry(const PartitionSector& mbr) {
  return std::all_of(std::begin(mbr.entries), std::end(mbr.entries),
                     [](const PartitionEntry& e) { return entry_type(e) == partition_empty; });
}

bool gpt_governs(const PartitionSector& mbr, bool gpt_header_valid) {
  // One EEh entry is enough even beside other entries, and the header's validity is then not
  // consulted.
  return has_protective_entry(mbr) || (has_no_entry(mbr) && gpt_header_valid);
}

std::optional<std::uint64_t> gpt_backup_lba(const DriveFigures* figures) {
  // A total of 0 must stop here, or the subtraction would wrap to the highest 64-bit address.
  if (figures == nullptr || figures->total_sectors == 0) return std::nullopt;
  return figures->total_sectors - 1;
}

namespace {

// Whether the array lies on the disk when its size is known (anywhere an address reaches when
// it is not).
bool array_on_disk(const GptHeaderFields& h, std::uint64_t disk_size) {
  const std::uint64_t limit = disk_size != 0 ? disk_size : UINT64_MAX;
  // The start is checked first, so the sum below cannot wrap.
  return h.entries_lba <= limit && h.entries_lba + h.array_sectors() <= limit;
}

// The entry array read in runs of at most 126 sectors and checked; the used entries when its
// CRC32 matches.
std::optional<std::vector<GptPartition>> read_entries(std::uint8_t drive, const GptHeaderFields& h,
                                                      const std::uint8_t* work,
                                                      std::vector<GptFailedRead>& failed) {
  GptArrayReader reader(h);
  const std::uint64_t first = h.entries_lba;
  const std::uint32_t sectors = h.array_sectors();
  for (std::uint32_t done = 0; done < sectors;) {
    // A 32-sector array takes one read; the largest accepted, 2048 sectors, takes 17, the last of
    // 32 sectors.
    const unsigned run = std::min<std::uint32_t>(run_sectors, sectors - done);
    const int status = ext_read(first + done, run, drive);
    if (status != 0) {
      failed.push_back({first + done, status});
      return std::nullopt;
    }
    reader.take(std::span<const std::uint8_t>(work, std::size_t{run} * sector_size));
    done += run;
  }
  // The CRC is only complete after the last run, so no entry may be used before this point.
  if (!reader.matches()) return std::nullopt;
  return reader.partitions();
}

// The header at `lba` with its entries, or nothing when either fails.
std::optional<std::vector<GptPartition>> read_side(std::uint8_t drive, std::uint64_t lba,
                                                   std::uint64_t disk_size,
                                                   const std::uint8_t* work,
                                                   std::vector<GptFailedRead>& failed) {
  const int status = ext_read(lba, 1, drive);
  if (status != 0) {
    failed.push_back({lba, status});
    return std::nullopt;
  }
  const std::optional<GptHeaderFields> header = parse_gpt_header(sector_at(work));
  if (!header || !array_on_disk(*header, disk_size)) return std::nullopt;
  std::optional<std::vector<GptPartition>> partitions = read_entries(drive, *header, work, failed);
  // This check comes last because it needs the decoded entries as well as the header.
  if (partitions && !gpt_header_fits(*header, lba, *partitions)) return std::nullopt;
  return partitions;
}

}  // namespace

GptTable read_gpt(std::uint8_t drive, std::optional<std::uint64_t> backup_lba,
                  std::uint64_t disk_size, const std::uint8_t* work_buffer) {
  GptTable table;
  table.disk_size = disk_size;
  std::optional<std::vector<GptPartition>> partitions =
      read_side(drive, primary_header_lba, disk_size, work_buffer, table.failed_reads);
  if (partitions) {
    table.source = GptSource::primary;
  } else if (backup_lba && *backup_lba > primary_header_lba) {
    table.backup_lba = *backup_lba;
    partitions = read_side(drive, *backup_lba, disk_size, work_buffer, table.failed_reads);
    if (partitions) table.source = GptSource::backup;
  }
  if (partitions) table.partitions = std::move(*partitions);
  return table;
}

GptTable read_drive_gpt(std::uint8_t drive, std::uint8_t* work_buffer) {
  std::optional<DriveFigures> figures;
  // If the probe fails, figures stays empty: the size is passed as 0 and no backup is tried,
  // leaving only LBA 1.
  if (clear_and_probe(work_buffer, drive) == 0) figures = drive_figures(work_buffer);
  const DriveFigures* known = figures ? &*figures : nullptr;
  return read_gpt(drive, gpt_backup_lba(known), known != nullptr ? known->total_sectors : 0,
                  work_buffer);
}
