// Boot record layouts: recognition and the generated FAT records.
#include "common/bootrec.h"

#include <cstdio>
#include <cstring>

#include "base/exfat_layout.h"

namespace {

// The bytes are copied rather than the pointer cast, so `bytes` needs no alignment and the record
// outlives the buffer. The caller must have sizeof(Record) readable bytes there, and Record must
// be trivially copyable.
template <typename Record>
Record record_from(const std::uint8_t* bytes) {
  Record record;
  std::memcpy(&record, bytes, sizeof record);
  return record;
}

// Whether the field at `offset` of the sector begins with the `length` bytes of `text`.
bool field_starts_with(SectorView sector, std::size_t offset, const char* text,
                       std::size_t length) {
  // memcmp checks no bounds: offset + length must stay inside the sector, and `text` must have at
  // least `length` bytes.
  return std::memcmp(sector.data() + offset, text, length) == 0;
}

bool starts_with_bytes(SectorView sector, std::span<const std::uint8_t> bytes) {
  return std::memcmp(sector.data(), bytes.data(), bytes.size()) == 0;
}

// N comes from the field's own array type, so exactly the whole field is filled and no terminator
// is added. `text` must supply at least N bytes; a shorter one has to be padded with spaces by the
// caller.
template <std::size_t N>
void put_text(std::uint8_t (&field)[N], const char* text) {
  std::memcpy(field, text, N);
}

}  // namespace

BootRecordCommon boot_record_common_from(SectorView sector) {
  return record_from<BootRecordCommon>(sector.data());
}
BootRecord32 boot_record32_from(SectorView sector) {
  return record_from<BootRecord32>(sector.data());
}
BootRecord16 boot_record16_from(SectorView sector) {
  return record_from<BootRecord16>(sector.data());
}
FsInfoSector fsinfo_sector_from(SectorView sector) {
  return record_from<FsInfoSector>(sector.data());
}
NtfsBootRecord ntfs_boot_record_from(SectorView sector) {
  return record_from<NtfsBootRecord>(sector.data());
}
// Takes a bare pointer instead of a sector, so an entry at any offset inside a sector can be read.
DirEntry dir_entry_from(const std::uint8_t* bytes) { return record_from<DirEntry>(bytes); }

void store_record(const BootRecord32& record, std::uint8_t* bytes) {
  std::memcpy(bytes, &record, sizeof record);
}
void store_record(const BootRecord16& record, std::uint8_t* bytes) {
  std::memcpy(bytes, &record, sizeof record);
}

// The offset comes from BootRecord32, yet the FAT12, FAT16, NTFS, exFAT and FSInfo tests below use
// it too: it relies on the signature lying at the same place in all of them.
bool has_end_signature(SectorView sector) {
  return le16_at(sector.data(), offsetof(BootRecord32, end_signature)) == end_signature_word;
}

// Looser than is_fat32_boot_record: the padding spaces and the end signature are not required, so
// a damaged record can still match.
bool has_fat32_name(SectorView sector) {
  return field_starts_with(sector, offsetof(BootRecord32, fs_type), "FAT32", 5);
}

bool is_fat32_boot_record(SectorView sector) {
  return has_end_signature(sector) &&
         field_starts_with(sector, offsetof(BootRecord32, fs_type), "FAT32   ", 8);
}

bool is_fat12_boot_record(SectorView sector) {
  return has_end_signature(sector) &&
         field_starts_with(sector, offsetof(BootRecord16, fs_type), "FAT12   ", 8);
}

// The four characters match both "FAT12" and "FAT16", and the end signature is not asked for.
bool has_fat1x_name(SectorView sector) {
  return field_starts_with(sector, offsetof(BootRecord16, fs_type), "FAT1", 4);
}

bool is_fat16_boot_record(SectorView sector) {
  return has_end_signature(sector) &&
         field_starts_with(sector, offsetof(BootRecord16, fs_type), "FAT16   ", 8);
}

bool has_ntfs_name(SectorView sector) {
  return field_starts_with(sector, offsetof(NtfsBootRecord, oem_name), "NTFS    ", 8);
}

bool is_ntfs_boot_record(SectorView sector) {
  return has_ntfs_name(sector) && has_end_signature(sector);
}

bool is_exfat_boot_sector(SectorView sector) {
  return names_exfat(sector) && has_end_signature(sector);
}

bool is_fsinfo_sector(SectorView sector) {
  return field_starts_with(sector, offsetof(FsInfoSector, lead_signature), "RRaA", 4) &&
         has_end_signature(sector);
}

// FAT[1] may read 0FFFFFFFh or FFFFFFFFh, as the mask drops the top four bits. 07FFFFFFh fails,
// since bit 27 lies inside the mask.
bool is_fat32_mark(SectorView sector) {
  // FAT[0] is the media byte in 0FFFFFF8h; FAT[1] is an end-of-chain value whose top four bits
  // are reserved, and some systems write them as ones (FFFFFFFFh).
  static constexpr std::uint8_t entry0[4] = {0xF8, 0xFF, 0xFF, 0x0F};
  constexpr std::uint32_t entry_bits = 0x0FFFFFFF;
  return starts_with_bytes(sector, entry0) &&
         (le32_at(sector.data(), 4) & entry_bits) == entry_bits;
}

// Also takes FAT[1] as 07FFFFFFh, where bit 27, the clean shutdown flag of FAT32, is cleared. Byte
// 7 must be exactly 0Fh or 07h, so FFFFFFFFh, which is_fat32_mark accepts, does not pass here.
bool is_fat32_mark_or_07(SectorView sector) {
  static constexpr std::uint8_t head[7] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF};
  return starts_with_bytes(sector, head) && (sector[7] == 0x0F || sector[7] == 0x07);
}

// Two 16-bit entries, FFF8h and FFFFh. The fourth byte is FFh here and 0Fh in a FAT32 mark, so no
// sector passes both tests and their order in fat_mark_of does not matter.
bool is_fat16_mark(SectorView sector) {
  static constexpr std::uint8_t mark[4] = {0xF8, 0xFF, 0xFF, 0xFF};
  return starts_with_bytes(sector, mark);
}

FatMark fat_mark_of(SectorView sector) {
  if (is_fat32_mark(sector)) return FatMark::fat32;
  if (is_fat16_mark(sector)) return FatMark::fat16;
  return FatMark::none;
}

bool is_subdirectory_start(SectorView sector) {
  // Names only: the attribute bytes are not looked at. "." is the first entry, ".." the second.
  return field_starts_with(sector, offsetof(DirEntry, dir_name), dot_name, 11) &&
         field_starts_with(sector, sizeof(DirEntry) + offsetof(DirEntry, dir_name), dotdot_name,
                           11);
}

namespace {

// The fields every generated record shares; the rest of `c` is left as it is (zero).
void fill_generated_common(BootRecordCommon& c, std::uint32_t sectors_per_cluster,
                           std::uint32_t bios_heads, std::uint32_t bios_sectors_per_track,
                           std::uint32_t hidden_sectors, std::uint32_t total_sectors) {
  put_text(c.oem_name, "MSWIN4.1");
  c.bytes_per_sector[1] = 0x02;  // 512: only the high byte is stored, the low byte stays 0
  // Only a default: both builders store the count from their values over it after this call.
  c.fat_count[0] = 2;
  c.media[0] = 0xF8;
  // The casts keep the low bits only, so values must already fit. derived_cluster_size gives at
  // most 128 (80h), which the single byte holds.
  c.sectors_per_cluster[0] = static_cast<std::uint8_t>(sectors_per_cluster);
  put_le16(c.sectors_per_track, static_cast<std::uint16_t>(bios_sectors_per_track));
  put_le16(c.head_count, static_cast<std::uint16_t>(bios_heads));
  put_le32(c.hidden_sectors, hidden_sectors);
  // The total goes to the 32-bit field even for a small FAT16 volume; the 16-bit total stays zero,
  // which tells readers to use this one.
  put_le32(c.total_sectors_32, total_sectors);
}

void put_marker(std::uint8_t* record_bytes) {
  // The size leaves out the literal's terminating zero. It is right only while boot_marker is an
  // array; for a pointer, sizeof would give the pointer's size.
  std::memcpy(record_bytes + boot_marker_offset, boot_marker, sizeof boot_marker - 1);
}

}  // namespace

// The layout's fault is not looked at, so a total comes back for a refused layout too.
std::uint32_t fat_volume_sectors(SectorView sector) {
  return read_fat_layout(sector).total_sectors;
}

BootRecord32 build_fat32_boot_record(const Fat32RecordValues& v) {
  // Zeroing matters: fields not set below must read as 0, among them the root entry count and the
  // 16-bit FAT size, which FAT32 requires to be zero.
  BootRecord32 r{};
  // The short jump goes to 2 + 58h = 5Ah, the first byte behind the FAT32 header fields.
  const std::uint8_t jump[3] = {0xEB, 0x58, 0x90};
  std::memcpy(r.common.jump, jump, sizeof jump);
  fill_generated_common(r.common, v.sectors_per_cluster, v.bios_heads, v.bios_sectors_per_track,
                        v.hidden_sectors, v.total_sectors);
  // Cut to 16 bits; layout_is_consistent refuses a reserved area above FFFFh beforehand.
  put_le16(r.common.reserved_sectors, static_cast<std::uint16_t>(v.reserved_sectors));
  r.common.fat_count[0] = static_cast<std::uint8_t>(v.fat_count);
  put_le32(r.fat_size_32, v.fat_size);
  // The root is put at cluster 2, the low byte of a zeroed field, so the volume's root directory
  // must really start there.
  r.root_cluster[0] = 2;
  r.fsinfo_sector[0] = 1;
  // Counted from the volume's start, and the same distance at which settle_backup accepts a backup
  // record (S + 6).
  r.backup_boot_sector[0] = 6;
  r.drive_number[0] = 0x80;
  // 29h announces that the serial number, label and file system type fields are present.
  r.boot_signature[0] = 0x29;
  // Label and file system type are written as one 19-byte text across the two fields.
  auto* bytes = reinterpret_cast<std::uint8_t*>(&r);
  std::memcpy(bytes + offsetof(BootRecord32, volume_label), "NO NAME    FAT32   ", 19);
  put_marker(bytes);
  r.end_signature[0] = 0x55;
  r.end_signature[1] = 0xAA;
  return r;
}

// Differs from the FAT32 builder in having a fixed root directory, sized in entries: 32 root
// sectors give 32 x 16 = 512. The root sectors and FAT size are cut to 16 bits, so the layout must
// have passed layout_is_consistent, which bounds both for FAT16.
BootRecord16 build_fat16_boot_record(const Fat16RecordValues& v) {
  BootRecord16 r{};
  // Here the jump goes to 2 + 3Ch = 3Eh, behind the shorter FAT16 header.
  const std::uint8_t jump[3] = {0xEB, 0x3C, 0x90};
  std::memcpy(r.common.jump, jump, sizeof jump);
  fill_generated_common(r.common, v.sectors_per_cluster, v.bios_heads, v.bios_sectors_per_track,
                        v.hidden_sectors, v.total_sectors);
  put_le16(r.common.reserved_sectors, static_cast<std::uint16_t>(v.reserved_sectors));
  r.common.fat_count[0] = static_cast<std::uint8_t>(v.fat_count);
  // 16 entries of 32 bytes per 512-byte sector, kept to the field's 16 bits.
  put_le16(r.common.root_entry_count, static_cast<std::uint16_t>(v.root_dir_sectors * 16));
  put_le16(r.common.fat_size_16, static_cast<std::uint16_t>(v.fat_size));
  r.drive_number[0] = 0x80;
  r.boot_signature[0] = 0x29;
  auto* bytes = reinterpret_cast<std::uint8_t*>(&r);
  // 11 bytes of label and 8 of type, so fs_type must directly follow volume_label. The type part
  // is the text is_fat16_boot_record compares.
  std::memcpy(bytes + offsetof(BootRecord16, volume_label), "NO NAME    FAT16   ", 19);
  put_marker(bytes);
  r.end_signature[0] = 0x55;
  r.end_signature[1] = 0xAA;
  return r;
}

// An empty string means the layout is not refused. `text` is filled only inside the cases, so a
// new FatLayoutFault needs a case of its own here.
std::string fat_layout_refusal(const FatLayout& layout) {
  // snprintf cuts a longer message to this size, counted in bytes with the terminator; a Japanese
  // character takes more than one.
  char text[160];
  switch (layout.fault) {
    case FatLayoutFault::none: return std::string();
    case FatLayoutFault::odd_sector_size:
      std::snprintf(text, sizeof text, "\nBPBのセクターサイズ（%u）は扱えません。\n",
                    layout.bytes_per_sector);
      break;
    case FatLayoutFault::fat_count:
      std::snprintf(text, sizeof text,
                    "\nBPBのFAT数が %u です。FATが1つか2つのボリュームしか扱えません。\n",
                    layout.fat_count);
      break;
    case FatLayoutFault::past_volume:
      std::snprintf(text, sizeof text,
                    "\nBPBの示すFATとデータ領域がボリュームの総セクター数（%Xh）に収まりません。\n",
                    layout.total_sectors);
      break;
  }
  return text;
}
