// PIOVIEW: shows one sector of an ATA disk at a time as a hexadecimal and character dump,
// reading the disk through the ATA port layer in PIO mode 4, and steps through it by single
// keys. It never writes the disk.
#include <cstdint>

#include "ata_tools/ata_ports.h"
#include "base/text_scan.h"
#include "common/dialogue.h"
#include "common/sector_dump.h"
#include "platform/console/console.h"
#include "platform/process/process.h"

namespace {

constexpr const char* usage = "\nUsage:PIOVIEW Drv_No(00,01,10,11)\n";
constexpr const char* first_prompt = "\nInput logical sector address(HexDecimal):";
constexpr const char* jump_prompt = "Input logical sector address(HexDecimal):";
constexpr const char* out_of_range = "\nLBA out of range !\n";

std::uint8_t selector_argument(int argc, char** argv) {
  if (argc == 2) {
    if (const auto selector = parse_ata_selector(argv[1])) return *selector;
  }
  fail(usage);
}

// Identify report, capability tests and the transfer mode; every failure ends the program.
void prepare_device(std::uint8_t selector, const std::uint8_t* work) {
  if (ata_identify(selector) != 0) fail("\nIdentify Command Error!!\n");
  ata_show_identify(work);
  if (!identify_pio_flag(work)) fail("\nPIO flag error!\n");
  if (!identify_pio4(work)) fail("\nPIO Mode-4 Not Support!\n");
  con::print("\nPIO Mode-4 Support\n");
  if (ata_set_pio4(selector) != 0) fail("\nMode-4 can not setting!!\n");
  con::print("PIO Mode-4 Setting\n");
}

void print_footer(std::uint32_t lba) {
  con::printf("\nDump Sector:%08Xh", lba);
  con::print("\n\n +,-,a,<Enter>,<ESC>:");
}

// Reads the sector and shows it in two halves with a MORE wait between. False, with nothing
// shown, when the address is beyond what the 28-bit commands carry; a read error ends the
// program.
bool dump_sector(std::uint32_t lba, std::uint8_t selector, const std::uint8_t* work) {
  if (ata_read_sectors(lba, 1, selector) != 0) {
    if (lba >= ata_lba_limit) return false;
    con::print("\nATA read error !!\n");
    con::printf("Error Status = %04Xh \n", ata_error_status());
    proc::exit(1);
  }
  con::printf("\nDump Sector:%08Xh", lba);
  print_dump_half(work, 0);
  con::print("\n----- MORE -----");
  con::read_key();
  print_dump_half(work, dump_half_bytes);
  print_footer(lba);
  return true;
}

// The first address: asked again while the answer is not hexadecimal or cannot be addressed.
std::uint32_t first_sector(std::uint8_t selector, const std::uint8_t* work) {
  for (;;) {
    con::print(first_prompt);
    const auto lba = scan_hex_answer(con::read_answer());
    if (!lba) continue;
    if (dump_sector(*lba, selector, work)) return *lba;
    con::print(out_of_range);
  }
}

}  // namespace

int main(int argc, char** argv) {
  start_program(Program::pioview, argc, argv);
  const std::uint8_t selector = selector_argument(argc, argv);
  const WorkBuffers buffers = alloc_work_buffers(Program::pioview);
  prepare_device(selector, buffers.work);

  std::uint32_t sector = first_sector(selector, buffers.work);
  for (;;) {
    // An ATA device's addresses are 28 bits, so 32 bits hold every one.
    const auto next =
        static_cast<std::uint32_t>(next_view_sector(sector, jump_prompt, 0xFFFFFFFFu));
    if (dump_sector(next, selector, buffers.work)) {
      sector = next;
    } else {
      // The address is kept: the user sees which sector is still current.
      con::print(out_of_range);
      print_footer(sector);
    }
  }
}
