// Volume access over the platform's DOS absolute disk services.
#include "common/volume.h"

#include "platform/dos/dos_drive.h"
#include "platform/process/process.h"

namespace {

// Far addresses in the packets: two buffers, so the segment word names which one a packet is
// bound to (the real address is kept beside the packets).
constexpr std::uint16_t segment_read = 1;
constexpr std::uint16_t segment_entry = 2;

std::uint8_t drive_index = 0;
VolService service_used = VolService::int25;
std::uint8_t* read_buffer = nullptr;
std::uint8_t* entry_buffer = nullptr;
DiskIoPacket read_request{};
DiskIoPacket verify_request{};

// The offset is always 0, so the segment word alone tells buffer_of which buffer is meant.
void bind(DiskIoPacket& packet, std::uint16_t segment) {
  put_le16(packet.buffer_offset, 0);
  put_le16(packet.buffer_segment, segment);
}

void describe(DiskIoPacket& packet, std::uint32_t sector, unsigned count) {
  put_le32(packet.first_sector, sector);
  // The packet's count is 16 bits wide, so a transfer can name at most 65535 sectors.
  put_le16(packet.sector_count, static_cast<std::uint16_t>(count));
}

std::uint8_t* buffer_of(const DiskIoPacket& packet) {
  // A segment other than the entry buffer's selects the read buffer, also in a packet that was
  // never bound.
  return get_le16(packet.buffer_segment) == segment_entry ? entry_buffer : read_buffer;
}

// The transfers take sector and count back out of the packet, so what read_packet and
// verify_packet show is what the call was made with.
std::uint32_t sector_of(const DiskIoPacket& p) { return get_le32(p.first_sector); }
unsigned count_of(const DiskIoPacket& p) { return get_le16(p.sector_count); }

}  // namespace

void vol_set_drive(std::uint8_t index, VolService service) {
  drive_index = index;
  service_used = service;
}

// Has to come before the first transfer through a packet, as both pointers are null until then.
// The buffers are not copied and must stay valid while transfers use them.
void vol_set_buffers(std::uint8_t* read, std::uint8_t* entry) {
  read_buffer = read;
  entry_buffer = entry;
  bind(read_request, segment_read);
  bind(verify_request, segment_entry);
}

// Both services reach the same volume sectors here; the service only names which DOS call a
// program makes.
int vol_read(std::uint32_t sector, unsigned count) {
  describe(read_request, sector, count);
  return dos::absolute_read(drive_index, sector_of(read_request), count_of(read_request),
                            buffer_of(read_request));
}

int vol_write(std::uint32_t sector, unsigned count) {
  // A write goes through the read packet, so it sends what the last vol_read left in the read
  // buffer, with any changes made there since. Afterwards read_packet describes the write.
  describe(read_request, sector, count);
  // Lives until the function returns, so it covers the whole write.
  const proc::WriteSection section;
  return dos::absolute_write(drive_index, sector_of(read_request), count_of(read_request),
                             buffer_of(read_request));
}

// Uses its own packet and buffer: the data just written stays in the read buffer, and the caller
// can compare the two.
int vol_read_verify(std::uint32_t sector, unsigned count) {
  describe(verify_request, sector, count);
  return dos::absolute_read_medium(drive_index, sector_of(verify_request), count_of(verify_request),
                                   buffer_of(verify_request));
}

// Leaves the drive set by vol_set_drive, both packets and both buffers untouched. The service goes
// unused, since both reach the same sectors.
int vol_read_into(VolService, std::uint8_t index, std::uint32_t sector, unsigned count,
                  std::uint8_t* buffer) {
  return dos::absolute_read(index, sector, count, buffer);
}

std::uint32_t vol_drive_sectors() { return dos::volume_sectors(drive_index); }

std::optional<std::uint8_t> current_drive() { return dos::default_drive(); }

std::optional<std::uint8_t> needed_current_drive() { return dos::needed_default_drive(); }

void vol_declare_writer(std::uint8_t index) { dos::declare_writer(index); }

void vol_declare_file_writer(std::uint8_t index) {
  if (dos::drive_kind(index) == dos::DriveKind::directory) dos::declare_writer(index);
}

void vol_describe_drives_for_writer() {
  if (!dos::describe_open_drives()) proc::exit(1);
}

int run_dos_command(std::string_view line) { return dos::run_command(line); }

VolService vol_service() { return service_used; }

const DiskIoPacket& read_packet() { return read_request; }
const DiskIoPacket& verify_packet() { return verify_request; }
