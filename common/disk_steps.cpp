// The disk steps shared by the programs.
#include "common/disk_steps.h"

#include <cstring>

#include "common/prompts.h"
#include "platform/bios/bios_disk.h"
#include "platform/console/console.h"
#include "platform/host/drive_lines.h"
#include "platform/process/process.h"

// The header repeats the platform's value so that programs need not include the platform layer;
// the build stops if the two ever diverge.
static_assert(status_past_end == bios::status_past_end);

void declare_drive_writer(std::uint8_t drive) { bios::declare_writer(drive); }

void declare_streaming_writer(std::uint8_t drive) { bios::declare_streaming_writer(drive); }

void start_writeback(std::uint8_t drive, std::uint64_t lba, std::uint32_t count) {
  bios::start_writeback(drive, lba, count);
}

int wait_written(std::uint8_t drive, std::uint64_t lba, std::uint32_t count) {
  return bios::wait_written(drive, lba, count);
}

int flush_drive(std::uint8_t drive) { return bios::flush_drive(drive); }

void set_write_through(std::uint8_t drive, bool on) { bios::set_write_through(drive, on); }

int read_from_medium(std::uint8_t drive, std::uint64_t lba, std::uint32_t count,
                     std::uint8_t* buffer) {
  return bios::ext_read_medium(drive, lba, count, buffer);
}

bool drives_share_medium(std::uint8_t first, std::uint8_t second) {
  return bios::same_medium(first, second);
}

void describe_drives_for_writer() {
  // A false result ends the program here, so a caller that gets control back may go on to its
  // first question.
  if (!bios::describe_open_drives()) proc::exit(1);
}

void tell_about_drive(std::uint8_t drive, std::string_view what) {
  host::tell(host::setting_line(bios::drive_setting(drive), what));
}

std::string drive_variable(std::uint8_t drive) { return bios::drive_variable(drive); }

std::string drive_setting(std::uint8_t drive) { return bios::drive_setting(drive); }

// Returning at all means success, so callers use the transfer buffer without checking anything.
void read_or_exit(std::uint64_t lba, unsigned count, std::uint8_t drive, std::string_view message) {
  const int status = ext_read(lba, count, drive);
  if (status == 0) return;
  con::print(message);
  report_sector_error(lba, status);
  proc::exit(1);
}

// Unlike the variant below, this one hands the status back and leaves the caller to decide whether
// to go on.
int read_mbr_reporting(std::uint8_t drive) {
  const int status = ext_read(0, 1, drive);
  if (status == 0) return 0;
  con::print("\nマスターブートレコードを読めません。");
  report_sector_error(0, status);
  return status;
}

void read_mbr_or_exit(std::uint8_t drive) {
  if (read_mbr_reporting(drive) != 0) proc::exit(1);
}

WriteOutcome write_and_read_back(std::uint64_t lba, unsigned count, std::uint8_t drive) {
  return write_checked(lba, count, drive, true);
}

// The data must already be in the transfer buffer. Count has to fit the packet's 8 bits, or the
// comparison would cover more sectors than were transferred.
WriteOutcome write_checked(std::uint64_t lba, unsigned count, std::uint8_t drive, bool read_back) {
  int status = 0;
  {
    // The inner block limits the section's lifetime to the write itself; it ends before the status
    // is examined and before the slower read-back starts.
    const proc::WriteSection section;
    status = ext_write(lba, count, drive);
  }
  if (status != 0) return {WriteCheck::write_failed, status};
  if (!read_back) return {};
  // The read-back goes to the verify buffer, which keeps the written data intact in the transfer
  // buffer for the comparison.
  status = ext_read_verify(lba, count, drive);
  if (status != 0) return {WriteCheck::readback_failed, status};
  // The full run of 126 sectors gives 126 x 512 = 64512 bytes (FC00h), so both buffers must hold
  // at least that much.
  const std::size_t bytes = std::size_t{count} * sector_size;
  if (std::memcmp(registered_verify_buffer(), registered_xfer_buffer(), bytes) != 0) {
    // Both transfers succeeded, so there is no status byte to pass on; the check value alone
    // carries the failure.
    return {WriteCheck::differs, 0};
  }
  return {};
}

void write_verified_or_exit(std::uint64_t lba, unsigned count, std::uint8_t drive,
                            std::string_view verify_message) {
  const WriteOutcome outcome = write_and_read_back(lba, count, drive);
  // Only the ok case returns. The failing cases print their line and break out to the shared exit
  // below.
  switch (outcome.check) {
    case WriteCheck::ok: return;
    case WriteCheck::write_failed:
    case WriteCheck::readback_failed: report_sector_error(lba, outcome.status); break;
    case WriteCheck::differs: con::print(verify_message); break;
  }
  proc::exit(1);
}

int clear_and_probe(std::uint8_t* work, std::uint8_t drive) {
  // `work` must have room for the whole cleared size. The packet is not touched, so the probe
  // still repeats the last transfer made before this call.
  std::memset(work, 0, params_clear_size);
  return ext_probe(drive);
}
