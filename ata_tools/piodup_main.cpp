// PIODUP: copies the primary channel's device 0 onto the secondary channel's device 0 one
// sector at a time through the ATA port layer, from a start address to the end of the source.
// An unreadable source sector is written as zeros; a failed write ends the copy.
#include <cstdint>
#include <cstring>

#include "ata_tools/ata_ports.h"
#include "common/dialogue.h"
#include "platform/console/console.h"
#include "platform/process/process.h"

namespace {

constexpr std::uint8_t source = 0x00;
constexpr std::uint8_t destination = 0x10;
constexpr std::size_t cleared_bytes = 0x7D00;  // covers the one sector that is written next
constexpr std::uint8_t key_enter = 0x0D, key_escape = 0x1B;

void identify_or_fail(std::uint8_t selector) {
  if (ata_identify(selector) != 0) fail("\nIdentify Command Error!!\n");
}

// The source's report, capability tests and transfer mode; returns its total.
std::uint32_t prepare_source(const std::uint8_t* work) {
  identify_or_fail(source);
  con::print("(Source Device)----------------------\n");
  ata_show_identify(work);
  if (!identify_pio_flag(work)) fail("\nPIO flag error!\n");
  if (!identify_pio4(work)) fail("\nPIO Mode-4 Not Support!\n");
  if (ata_set_pio4(source) != 0) fail("\nMode-4 can not setting!!\n");
  return ata_total_sectors();
}

void show_destination(const std::uint8_t* work) {
  identify_or_fail(destination);
  con::print("\n(Destination Device)-----------------\n");
  ata_show_identify(work);
}

// Enter starts at 0, "a" asks for the start address, Escape cancels; other keys are ignored.
std::uint32_t choose_start() {
  con::print("\n-------------------------------------");
  con::print("\n(Enter):Copy Start ,(ESC):Cancel ,'a':Start address input\n");
  for (;;) {
    const std::uint8_t key = con::read_key();
    if (key == key_escape) proc::exit(1);
    if (key == key_enter) return 0;
    if (key == 'a' || key == 'A') return prompt_hex_lba("Input start address:");
  }
}

[[noreturn]] void write_failed() {
  con::print("\nATA write error !!\n");
  con::printf("Error Status = %04Xh \n", ata_error_status());
  con::print("Unit #10 Error");
  proc::exit(1);
}

// One sector from source to destination; zeros in place of a sector that cannot be read.
void copy_sector(std::uint32_t address, std::uint8_t* work) {
  con::printf("Copy Address:%Xh\r", address);
  if (ata_read_sectors(address, 1, source) != 0) {
    con::print("\nATA read error !!\n");
    con::printf("Error Status = %04Xh \n", ata_error_status());
    std::memset(work, 0, cleared_bytes);
  }
  if (ata_write_sectors(address, 1, destination) != 0) write_failed();
}

// Copies [start, total) and has the destination write its cache to the medium; a start at or
// past the total is refused, since the end test would never be met.
[[noreturn]] void copy_to_end(std::uint32_t start, std::uint32_t total, std::uint8_t* work) {
  if (start >= total) fail("\nStart address is out of range !\n");
  for (std::uint32_t address = start; address != total; ++address) {
    copy_sector(address, work);
    poll_escape("\n\nProcessing was abort! \n");
  }
  if (ata_flush_cache(destination) != 0) write_failed();
  proc::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  start_program(Program::piodup, argc, argv);
  const WorkBuffers buffers = alloc_work_buffers(Program::piodup);
  const std::uint32_t total = prepare_source(buffers.work);
  show_destination(buffers.work);
  copy_to_end(choose_start(), total, buffers.work);
}
