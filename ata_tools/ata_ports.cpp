// The ATA port layer over the processor's I/O ports.
#include "ata_tools/ata_ports.h"

#include <chrono>
#include <string>

#include "common/disk.h"
#include "platform/ata/ata_controller.h"
#include "platform/console/console.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs one ATA command at a time by programmed I/O, polling the status port instead of taking
// interrupts. A command starts with select, which sets the channel base and device bit that the
// later port accesses depend on; begin_command then masks interrupts and loads the registers, and
// end_command undoes the masking and hands the result back. Reads and writes share data_command,
// which moves sectors through the registered transfer buffer. Failures of read, write and flush
// leave their registers in module state for ata_error_status, and the identify printer leaves the
// sector total there.
constexpr std::uint8_t st_bsy = 0x80, st_drq = 0x08, st_err = 0x01;
constexpr std::uint8_t control_nien = 0x02, control_none = 0x00;
constexpr std::uint8_t lba_mode = 0x40;
constexpr std::uint8_t cmd_read = 0x20, cmd_write = 0x30, cmd_identify = 0xEC,
                       cmd_set_features = 0xEF, cmd_flush = 0xE7;
constexpr std::uint8_t feature_transfer_mode = 0x03, pio_flow_control_mode4 = 0x0C;
constexpr unsigned words_per_sector = 256;
constexpr std::size_t sector_bytes = 512;
constexpr auto busy_limit = std::chrono::seconds(2);
constexpr auto flush_limit = std::chrono::seconds(30);

// Module state: the channel and device of the current command, the error status, the total.
std::uint16_t base = 0x1F0;
std::uint8_t device_bit = 0;
std::uint8_t error_high = 0, status_low = 0;
std::uint32_t total_sectors = 0;

std::uint16_t port(unsigned offset) { return static_cast<std::uint16_t>(base + offset); }
// Relative to the command block base, so it follows the channel: 1F0h gives 3F6h and 170h gives
// 376h.
std::uint16_t control_port() { return port(0x206); }

// Touches no port: the device bit reaches the hardware only when begin_command writes the device
// register. Selector bits other than the two tested are ignored.
void select(std::uint8_t selector) {
  base = (selector & ata_secondary) ? 0x170 : 0x1F0;
  device_bit = (selector & ata_device1) ? 0x10 : 0x00;
}

// The registers B+1 to B+6 in ascending order, then the command.
struct Registers {
  std::uint8_t features, count, lba0, lba1, lba2, device, command;
};

// Needs select first. Each path after this call has to leave through end_command, or the
// processor's interrupts stay off.
void begin_command(const Registers& r) {
  ioport::outb(control_port(), control_nien);
  ioport::disable_interrupts();
  const std::uint8_t values[6] = {r.features, r.count, r.lba0, r.lba1, r.lba2, r.device};
  for (unsigned i = 0; i < 6; ++i) ioport::outb(port(1 + i), values[i]);
  // The command register goes last because writing it starts the device, which then takes its
  // parameters from the registers loaded above.
  ioport::outb(port(7), r.command);
}

// Passes `result` through so that a caller can close the command and return in one statement.
int end_command(int result) {
  ioport::outb(control_port(), control_none);
  ioport::enable_interrupts();
  return result;
}

// The status once BSY is clear, or with BSY still set when `limit` passed first.
std::uint8_t wait_not_busy(Clock::duration limit = busy_limit) {
  std::uint8_t status = ioport::inb(port(7));
  if (!(status & st_bsy)) return status;
  const Clock::time_point deadline = Clock::now() + limit;
  // Reads at least once more after the deadline is set. A time-out is not reported separately: the
  // caller sees it as BSY in the returned status.
  do {
    status = ioport::inb(port(7));
  } while ((status & st_bsy) && Clock::now() < deadline);
  return status;
}

// BSY counts as failure because wait_not_busy returns it set only after a time-out.
bool failed(std::uint8_t status) { return (status & (st_bsy | st_err)) != 0; }

// Records the failing status and the error register, reads both status ports once.
int fail_data_command(std::uint8_t status) {
  status_low = status;
  error_high = ioport::inb(port(1));
  ioport::inb(control_port());
  ioport::inb(port(7));
  return end_command(-1);
}

// Splits the 28-bit address over four registers. LBA 01234567h on device 1 gives 67h, 45h, 23h and
// a device register of 40h + 10h + 01h = 51h.
Registers data_registers(std::uint32_t lba, std::uint8_t count, std::uint8_t command) {
  return {0x00,
          count,
          static_cast<std::uint8_t>(lba),
          static_cast<std::uint8_t>(lba >> 8),
          static_cast<std::uint8_t>(lba >> 16),
          static_cast<std::uint8_t>(lba_mode | device_bit | ((lba >> 24) & 0x0F)),
          command};
}

// Stores the low byte first, which keeps sector data in disk order; ata_identify uses the opposite
// order for its text.
void read_words(std::uint8_t* into) {
  for (unsigned i = 0; i < words_per_sector; ++i) {
    const std::uint16_t word = ioport::inw(port(0));
    into[2 * i] = static_cast<std::uint8_t>(word);
    into[2 * i + 1] = static_cast<std::uint8_t>(word >> 8);
  }
}

void write_words(const std::uint8_t* from) {
  for (unsigned i = 0; i < words_per_sector; ++i) {
    ioport::outw(port(0), static_cast<std::uint16_t>(from[2 * i] | (from[2 * i + 1] << 8)));
  }
}

// Clears the recorded error as well, so that a refusal is not reported with the registers of an
// earlier failure. LBA 0FFFFFFFh with count 1 passes, 10000000h does not.
bool refused(std::uint32_t lba, std::uint8_t count) {
  if (lba < ata_lba_limit && count != 0) return false;
  error_high = 0;
  status_low = 0;
  return true;
}

// The frame of READ and WRITE: the data phase of each sector between the tests of its status.
int data_command(std::uint32_t lba, std::uint8_t count, std::uint8_t selector, bool write) {
  if (refused(lba, count)) return -1;
  select(selector);
  std::uint8_t* buffer = registered_xfer_buffer();
  begin_command(data_registers(lba, count, write ? cmd_write : cmd_read));
  // The value is discarded; the read gives the device time to raise BSY before the first poll.
  ioport::inb(control_port());
  std::uint8_t status = wait_not_busy();
  // DRQ must be set before any word moves, in either direction; its absence fails the command even
  // without ERR.
  if (failed(status) || !(status & st_drq)) return fail_data_command(status);
  for (unsigned s = 0; s < count; ++s) {
    // The registered buffer must hold count * 512 bytes, which is 130,560 for the largest count of
    // 255.
    std::uint8_t* sector = buffer + std::size_t{s} * sector_bytes;
    write ? write_words(sector) : read_words(sector);
    status = wait_not_busy();
    if (failed(status)) return fail_data_command(status);
    // DRQ is demanded only while another sector is due: with count 3 it is tested after the first
    // and second sectors, not after the third.
    if (s + 1 < count && !(status & st_drq)) return fail_data_command(status);
  }
  ioport::inb(control_port());
  ioport::inb(port(7));
  return end_command(0);
}

// Copies the field at its full width, padding included: 20 words from word 27 are the 40
// characters at byte 54.
std::string text_field(const std::uint8_t* identify, unsigned first_word, unsigned words) {
  return std::string(reinterpret_cast<const char*>(identify + 2 * first_word), 2 * words);
}

}  // namespace

// A failure here does not update ata_error_status, which keeps its earlier value.
int ata_identify(std::uint8_t selector) {
  select(selector);
  begin_command({0x00, 0x01, 0x00, 0x00, 0x00, device_bit, cmd_identify});
  if (failed(wait_not_busy())) return end_command(-1);
  std::uint8_t* buffer = registered_xfer_buffer();
  for (unsigned i = 0; i < words_per_sector; ++i) {
    const std::uint16_t word = ioport::inw(port(0));
    // High byte first: the word 4142h is stored as 41h, 42h and reads "AB". identify_word relies
    // on this order.
    buffer[2 * i] = static_cast<std::uint8_t>(word >> 8);
    buffer[2 * i + 1] = static_cast<std::uint8_t>(word);
  }
  return end_command(0);
}

// The subcommand travels in the features register and the mode value in the count register. As
// with identify, a failure records no error status.
int ata_set_pio4(std::uint8_t selector) {
  select(selector);
  begin_command({feature_transfer_mode, pio_flow_control_mode4, 0x00, 0x00, 0x00, device_bit,
                 cmd_set_features});
  return end_command(failed(wait_not_busy()) ? -1 : 0);
}

int ata_read_sectors(std::uint32_t lba, std::uint8_t count, std::uint8_t selector) {
  return data_command(lba, count, selector, false);
}

int ata_write_sectors(std::uint32_t lba, std::uint8_t count, std::uint8_t selector) {
  return data_command(lba, count, selector, true);
}

int ata_flush_cache(std::uint8_t selector) {
  select(selector);
  begin_command({0x00, 0x00, 0x00, 0x00, 0x00, device_bit, cmd_flush});
  const std::uint8_t status = wait_not_busy(flush_limit);
  if (failed(status)) return fail_data_command(status);
  return end_command(0);
}

// Error 40h with status 51h gives 4051h. A successful command does not clear the value.
std::uint16_t ata_error_status() {
  return static_cast<std::uint16_t>((error_high << 8) | status_low);
}

// Zero until ata_show_identify has run, and replaced by each later report; a caller handling two
// disks must fetch the first total before showing the second.
std::uint32_t ata_total_sectors() { return total_sectors; }

void ata_show_identify(const std::uint8_t* identify) {
  con::print("Model: " + text_field(identify, 27, 20) + "\r\n");
  con::print("S/N: " + text_field(identify, 10, 10) + "\r\n");
  con::print("F/W Rev: " + text_field(identify, 23, 4) + "\r\n");
  // Word 61 is the high half: 0950h with word 60 = 2F90h gives 09502F90h. The cast widens it
  // before the shift, which would otherwise be done in signed int.
  total_sectors =
      static_cast<std::uint32_t>(identify_word(identify, 61)) << 16 | identify_word(identify, 60);
  con::printf("All Sector Number: %08Xh\n", total_sectors);
}

std::uint16_t identify_word(const std::uint8_t* identify, unsigned index) {
  return static_cast<std::uint16_t>(identify[2 * index] << 8 | identify[2 * index + 1]);
}

bool identify_pio_flag(const std::uint8_t* identify) {
  return (identify_word(identify, 53) & 0x0002) != 0;
}

bool identify_pio4(const std::uint8_t* identify) {
  return (identify_word(identify, 64) & 0x0002) != 0;
}

// "01" gives 01h and "11" gives 11h. Letters pass too: "ab" (61h, 62h) gives 10h.
std::optional<std::uint8_t> parse_ata_selector(std::string_view arg) {
  if (arg.size() != 2) return std::nullopt;
  const unsigned channel = static_cast<unsigned char>(arg[0]) & 1u;
  const unsigned device = static_cast<unsigned char>(arg[1]) & 1u;
  return static_cast<std::uint8_t>(channel * 0x10 + device);
}
