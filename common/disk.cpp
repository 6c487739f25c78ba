// The extended disk access layer over the platform's BIOS services.
#include "common/disk.h"

#include <algorithm>

#include "platform/bios/bios_disk.h"
#include "platform/console/console.h"

namespace {

// Far addresses stored in the packet: the layer has two buffers, so the packet's segment word
// names which one a transfer uses (the real address is kept beside the packet); 0, the packet
// before any transfer, names none.
constexpr std::uint16_t segment_xfer = 1;
constexpr std::uint16_t segment_verify = 2;

// Both pointers are borrowed: the setters below store whatever address the caller passes, and
// nothing here allocates or frees. Each stays null until it is registered.
std::uint8_t* xfer_buffer = nullptr;
std::uint8_t* verify_buffer = nullptr;
// Updated by the presence check, the parameter query and the probe; the plain transfers leave it
// alone.
std::uint8_t last_drive = 0x80;

// Value-initialisation zeroes the reserved bytes, the LBA and the buffer address. Size and count
// are set here because the size is never written again, and a count of 1 makes the untouched
// packet describe one sector at LBA 0.
DiskAddressPacket make_initial_packet() {
  DiskAddressPacket p{};
  p.packet_size[0] = 0x10;
  p.sector_count[0] = 1;
  return p;
}

DiskAddressPacket packet = make_initial_packet();

// Only the low 8 bits of the count survive, so 256 would be stored as 0. The LBA is split in two:
// 123456789h gives 23456789h in the low half and 1 in the high half.
void fill_packet(unsigned count, std::uint16_t segment, std::uint64_t lba) {
  packet.sector_count[0] = static_cast<std::uint8_t>(count);
  put_le16(packet.buffer_offset, 0);
  put_le16(packet.buffer_segment, segment);
  put_le32(packet.lba_low, static_cast<std::uint32_t>(lba));
  put_le32(packet.lba_high, static_cast<std::uint32_t>(lba >> 32));
}

// The pointer is looked up at each call, not kept in the packet, so a repeated transfer uses the
// buffer registered at that moment.
std::uint8_t* packet_buffer() {
  switch (get_le16(packet.buffer_segment)) {
    case segment_xfer: return xfer_buffer;
    case segment_verify: return verify_buffer;
    default: return nullptr;
  }
}

unsigned packet_count() { return packet.sector_count[0]; }
std::uint64_t packet_lba() {
  // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32 would be
  // undefined.
  return get_le32(packet.lba_low) | std::uint64_t{get_le32(packet.lba_high)} << 32;
}

// The function 08h registers, or nothing when the call fails.
struct ChsRegisters {
  std::uint8_t ch = 0, cl = 0, dh = 0;
};

bool query_chs(std::uint8_t drive, ChsRegisters* regs) {
  return bios::chs_geometry(drive, &regs->ch, &regs->cl, &regs->dh) == 0;
}

}  // namespace

DriveFigures drive_figures(const std::uint8_t* record) {
  DriveFigures f;
  // Only the first two bytes of the four-byte field are read, so a count of 65536 comes out as 0.
  f.cylinders = le16_at(record, offsetof(DriveParams, cylinders));
  f.heads = le16_at(record, offsetof(DriveParams, heads));
  f.sectors_per_track = le16_at(record, offsetof(DriveParams, sectors_per_track));
  f.total_sectors = le32_at(record, offsetof(DriveParams, total_sectors)) |
                    std::uint64_t{le32_at(record, offsetof(DriveParams, total_sectors) + 4)} << 32;
  return f;
}

void set_xfer_buffer(std::uint8_t* buffer) { xfer_buffer = buffer; }
void set_verify_buffer(std::uint8_t* buffer) { verify_buffer = buffer; }
std::uint8_t* registered_xfer_buffer() { return xfer_buffer; }
std::uint8_t* registered_verify_buffer() { return verify_buffer; }

std::uint16_t key_peek() { return con::key_peek(); }

int ext_check(std::uint8_t drive, ExtCheck form) {
  last_drive = drive;
  std::uint16_t bx = 0;
  if (bios::ext_present(drive, &bx) != 0) return -1;
  if (form == ExtCheck::strict && bx != 0xAA55) return -1;
  return 0;
}

int ext_read(std::uint64_t lba, unsigned count, std::uint8_t drive) {
  fill_packet(count, segment_xfer, lba);
  return bios::ext_read(drive, packet_lba(), packet_count(), packet_buffer());
}

int ext_write(std::uint64_t lba, unsigned count, std::uint8_t drive) {
  fill_packet(count, segment_xfer, lba);
  return bios::ext_write(drive, packet_lba(), packet_count(), packet_buffer());
}

int ext_read_verify(std::uint64_t lba, unsigned count, std::uint8_t drive) {
  fill_packet(count, segment_verify, lba);
  return bios::ext_read_medium(drive, packet_lba(), packet_count(), packet_buffer());
}

int ext_get_params(std::uint8_t drive) {
  last_drive = drive;
  // The size word must be in place before the query, and the write goes through the pointer
  // directly, so the transfer buffer has to be registered first.
  put_le16(std::span<std::uint8_t, 2>(xfer_buffer, 2), 0x1A);
  return bios::ext_params(drive, xfer_buffer) == 0 ? 0 : -1;
}

int ext_probe(std::uint8_t drive) {
  last_drive = drive;
  std::uint16_t bx = 0;
  if (bios::ext_present(last_drive, &bx) != 0) return -1;
  // The previous transfer, repeated as a read into the transfer buffer.
  put_le16(packet.buffer_offset, 0);
  // Count and LBA stay as the last transfer left them. Only the destination is forced, so a
  // repeated read-back lands in the transfer buffer and not in the verify buffer.
  put_le16(packet.buffer_segment, segment_xfer);
  if (bios::ext_read(last_drive, packet_lba(), packet_count(), packet_buffer()) != 0) return -1;
  // This comes last because it overwrites the start of the sector data just read.
  return ext_get_params(last_drive);
}

int chs_heads(std::uint8_t drive) {
  ChsRegisters r;
  // DH holds the highest head number, hence the + 1: FEh gives 255. The sum is an int, so FFh
  // gives 256 and does not wrap to 0.
  return query_chs(drive, &r) ? r.dh + 1 : 0;
}

int chs_sectors(std::uint8_t drive) {
  ChsRegisters r;
  return query_chs(drive, &r) ? (r.cl & 0x3F) : 0;
}

int chs_cylinders(std::uint8_t drive) {
  ChsRegisters r;
  // CL's top two bits become bits 8 and 9 of the highest cylinder number. With CL and CH both FFh,
  // C0h << 2 is 300h, joined with FFh is 3FFh, and + 1 gives 1024.
  return query_chs(drive, &r) ? (((r.cl & 0xC0) << 2) | r.ch) + 1 : 0;
}

const DiskAddressPacket& current_packet() { return packet; }
