// The program table and the start-up steps driven by it.
#include "common/program_table.h"

#include <array>
#include <cstdlib>

#include "common/disk.h"
#include "common/prompts.h"
#include "platform/console/console.h"

namespace {

// Keeps what differs between the programs in one constexpr table and turns a row of it into a
// banner or a set of work buffers. program_info picks the row by the enumerator's value, without a
// search, so the build check on the row order is what makes every lookup here correct.
// alloc_work_buffers hands the aligned buffers to the disk layer as well as to its caller;
// free_work_buffers therefore withdraws them there before it releases the memory. A failed
// allocation ends the program through fail, so a caller that gets buffers back can use them at
// once.
constexpr const char* memory_short = "作業用のメモリーが足りません。\n";
constexpr const char* memory_unavailable = "作業メモリーが取得できません。\n";
// fail prints a message exactly as it is given, so each memory message carries its own line end.
constexpr const char* piodup_memory = "Can not memory allocation !\n";
// No line end here: banner_text puts the row's banner_end straight after the notice, and that
// differs from program to program.
constexpr const char* maker_notice = "(C) 2026 diskmend";

// Banner framings: line end alone, followed by an empty line, or CR-LF.
constexpr const char* line = "\n";
constexpr const char* line_and_blank = "\n\n";
// Serves as a lead too: the SECTPUT and SECTGET rows use it as banner_lead, so their banner begins
// with a line end of its own.
constexpr const char* crlf = "\r\n";

// One record a program, in the order of the enumerators (checked below): name, version, work
// and verify buffer bytes, memory message, banner lead and end, drive family, and the help text
// (usage, arguments, keys). The rows keep the help text's lines as they are printed.
// clang-format off
constexpr std::array<ProgramInfo, program_count> program_table{{
    {.program = Program::surfscan, .name = "SURFSCAN", .version = "1.41",
     .work_size = 0xFC00, .verify_size = 0, .memory_message = memory_short,
     .banner_lead = "", .banner_end = crlf, .drives = DriveFamily::bios,
     .help = {
     "SURFSCAN [Drv_No(80,81,..)] [/S] [/A:min adr-max adr] [/L:loging File]",
     "Reads the whole disk (default 80) or the range /A in runs of 126 sectors and reports every\n"
     "unreadable run; /S re-reads a failing run sector by sector; /T:seconds reports slow runs;\n"
     "/L appends the report to a log file in drive A's directory. With DISKMEND_MAPFILE set,\n"
     "the sectors tried are also written to that file as a bad-sector map.\n",
     "Keys: Esc between two runs ends the test.\n"}},
    {.program = Program::dupdisk, .name = "DUPDISK", .version = "1.4c",
     .work_size = 0xFC00, .verify_size = 0xFC00, .memory_message = memory_short,
     .banner_lead = "", .banner_end = line_and_blank, .drives = DriveFamily::bios,
     .help = {
     "DUPDISK src_unit(8Xh)-dst_unit(8Xh) [/a:st_adr-end_adr] [/z] [/nv]",
     "Copies the master drive onto the work drive (all of it, or the range /a in hexadecimal);\n"
     "/z writes zeros for unreadable sectors, /nv leaves out the read-back comparison. With\n"
     "DISKMEND_MAPFILE set, the sectors on the work drive are kept there as a bad-sector map,\n"
     "and a copy goes on from the map the file already holds.\n",
     "Keys: Enter starts the copy, Esc ends it (before or between runs).\n"}},
    {.program = Program::partmend, .name = "PARTMEND", .version = "0.8",
     .work_size = 0xFC00, .verify_size = 0xFC00, .memory_message = memory_short,
     .banner_lead = "", .banner_end = line_and_blank, .drives = DriveFamily::bios,
     .help = {
     "PARTMEND Drv_No(80,81,..)",
     "Lists the primary and logical partitions and repairs the chosen one's boot record:\n"
     "FAT16 through BOOTFX16, FAT32 through BOOTFX32, NTFS from its backup boot sector, exFAT\n"
     "from its backup boot region. On a disk the GPT governs, lists the GPT's partitions, each\n"
     "with the repair its sectors call for.\n",
     "Keys: Enter at -----more-----; the partition number is typed in decimal.\n"}},
    {.program = Program::sigscan, .name = "SIGSCAN", .version = "3.1",
     .work_size = 0xFC00, .verify_size = 0, .memory_message = memory_short,
     .banner_lead = "", .banner_end = line_and_blank, .drives = DriveFamily::bios,
     .help = {
     "SIGSCAN Drv_No(80,81,..) Log-file_name [/d]",
     "Reads the whole disk and logs every partition record, boot record and file-system landmark\n"
     "it recognises; /d also logs every place where the bytes of a compare file occur.\n",
     "Keys: Esc between two blocks ends the search.\n"}},
    {.program = Program::tblrebld, .name = "TBLREBLD", .version = "2.0c",
     .work_size = 0xFC00, .verify_size = 0xFC00, .memory_message = memory_short,
     .banner_lead = "", .banner_end = line_and_blank, .drives = DriveFamily::bios,
     .help = {
     "TBLREBLD Drv_No(80,81,..) [/M]",
     "Finds the boot records on track boundaries and writes a new partition table into sector 0,\n"
     "after saving the old sector 0 to MBR_IMG.8n in the current directory. /M (modern\n"
     "alignment) takes boot records on 1 MiB boundaries too and searches to the disk's end.\n"
     "A disk the GPT governs keeps its protective table: it is refused before any search.\n",
     "Keys: Esc ends the search; Y or y confirms the patch.\n"}},
    {.program = Program::bootfx32, .name = "BOOTFX32", .version = "0.9",
     .work_size = 0xFC00, .verify_size = 0x200, .memory_message = memory_short,
     .banner_lead = "", .banner_end = line, .drives = DriveFamily::bios,
     .help = {
     "BOOTFX32 drv-no(80,81,82..) st_adr all_sec",
     "Rebuilds the boot record of the FAT32 volume at st_adr (hexadecimal) of all_sec sectors\n"
     "from the positions of its FATs and two subdirectories, or copies its backup boot record.\n",
     "Keys: Esc ends the search; the menu number chooses the repair.\n"}},
    {.program = Program::dirfx32, .name = "DIRFX32", .version = "1.0",
     .work_size = 0xFC00, .verify_size = 0xFC00, .memory_message = memory_unavailable,
     .banner_lead = "", .banner_end = line, .drives = DriveFamily::dos,
     .help = {
     "DIRFX32 drive-letter",
     "Rebuilds the lost root directory of a FAT32 volume from the subdirectories directly below\n"
     "it, named A0001, A0002, ...; the old root and the new entries are saved to files first.\n",
     "Keys: Y or y confirms the write.\n"}},
    {.program = Program::dirfx16, .name = "DIRFX16", .version = "1.0",
     .work_size = 0xFC00, .verify_size = 0xFC00, .memory_message = memory_unavailable,
     .banner_lead = "", .banner_end = line, .drives = DriveFamily::dos,
     .help = {
     "DIRFX16 drive-letter",
     "Rebuilds the lost root directory of a FAT16 volume from the subdirectories directly below\n"
     "it, named A0001, A0002, ...; the old root and the new entries are saved to files first.\n",
     "Keys: Y or y confirms the write and the drive lock.\n"}},
    {.program = Program::bootfx16, .name = "BOOTFX16", .version = "0.9",
     .work_size = 0xFC00, .verify_size = 0x200, .memory_message = memory_short,
     .banner_lead = "", .banner_end = line, .drives = DriveFamily::bios,
     .help = {
     "BOOTFX16 drv-no(80,81,82..) st_adr all_sec",
     "Rebuilds the boot record of the FAT16 volume at st_adr (hexadecimal) of all_sec sectors\n"
     "from the positions of its FATs and two subdirectories.\n",
     "Keys: Esc ends the search; the menu number chooses the repair.\n"}},
    {.program = Program::sectput, .name = "SECTPUT", .version = "1.2",
     .work_size = 0xFC00, .verify_size = 0xFC00, .memory_message = memory_short,
     .banner_lead = crlf, .banner_end = line_and_blank, .drives = DriveFamily::bios,
     .help = {
     "SECTPUT Drv_No(80,81,..)",
     "Saves up to 126 sectors at a hexadecimal address to a backup file, then writes a sector\n"
     "file over them and reads them back to compare.\n",
     "Keys: Y or y confirms overwriting an existing file.\n"}},
    {.program = Program::pioview, .name = "PIOVIEW", .version = "1.0",
     .work_size = 0x8000, .verify_size = 0, .memory_message = memory_short,
     .banner_lead = "", .banner_end = line, .drives = DriveFamily::ata,
     .help = {
     "PIOVIEW Drv_No(00,01,10,11)",
     "Shows the sectors of an ATA device through the controller's ports, one at a time.\n",
     "Keys: + next, - previous, a address, Enter again, Esc end.\n"}},
    {.program = Program::piodup, .name = "PIODUP", .version = "0.3",
     .work_size = 0x8000, .verify_size = 0, .memory_message = piodup_memory,
     .banner_lead = "", .banner_end = line_and_blank, .drives = DriveFamily::ata,
     .help = {
     "PIODUP",
     "Copies the primary master onto the secondary master through the controller's ports,\n"
     "sector by sector, writing zeros for sectors that cannot be read.\n",
     "Keys: Enter starts the copy, a sets the start address, Esc ends it.\n"}},
    {.program = Program::sectget, .name = "SECTGET", .version = "1.1",
     .work_size = 0xFC00, .verify_size = 0xFC00, .memory_message = memory_short,
     .banner_lead = crlf, .banner_end = line_and_blank, .drives = DriveFamily::bios,
     .help = {
     "SECTGET Drv_No(80,81,..)",
     "Saves up to 126 sectors at a hexadecimal address to a file.\n",
     "Keys: Y or y confirms overwriting an existing file.\n"}},
    {.program = Program::rungrab, .name = "RUNGRAB", .version = "2.0a",
     .work_size = 0x8000, .verify_size = 0, .memory_message = memory_short,
     .banner_lead = "", .banner_end = line, .drives = DriveFamily::dos,
     .help = {
     "RUNGRAB  File-name  Drive.",
     "Copies the files of the current directory of the current drive (FAT or exFAT) that match\n"
     "File-name (? and * wildcards) to Drive, each read as one run of sectors from its first\n"
     "cluster.\n",
     "Keys: none.\n"}},
    {.program = Program::sectview, .name = "SECTVIEW", .version = "1.0",
     .work_size = 0xFC00, .verify_size = 0xFC00, .memory_message = memory_short,
     .banner_lead = "", .banner_end = line_and_blank, .drives = DriveFamily::bios,
     .help = {
     "SECTVIEW Drv_No(80,81,..)",
     "Shows one sector at a time as a hexadecimal and character dump; it never writes.\n",
     "Keys: + next, - previous, a address, Enter read again, Esc end.\n"}},
}};
// clang-format on

// A row left out, or one out of place, shifts every row after it off its enumerator, and a
// missing last row is left empty: either way the build stops here.
constexpr bool every_program_has_its_row() {
  // Compares each row's position with the enumerator stored in it. If the DUPDISK row were left
  // out, index 1 would hold PARTMEND, whose enumerator is 2, and the check would fail there.
  for (std::size_t i = 0; i < program_table.size(); ++i) {
    const ProgramInfo& row = program_table[i];
    // An omitted last row is value-initialised, so its program reads as 0, which is surfscan, and
    // its pointers are null. The two null tests also catch a row that has the right enumerator but
    // was entered without a name or a usage line.
    if (row.program != static_cast<Program>(i) || row.name == nullptr ||
        row.help.usage == nullptr) {
      return false;
    }
  }
  return true;
}
// Evaluated while compiling, so the check costs nothing at run time. Surplus rows need no test
// here, because the array does not accept more initialisers than program_count.
static_assert(every_program_has_its_row(), "program_table needs one row per Program, in order");

// Work buffers start on a page boundary, so a block device is read into them directly from its
// medium (O_DIRECT wants aligned memory), with no copy in between.
constexpr std::size_t buffer_alignment = 4096;

// Returns a page-aligned start inside a larger zero-filled block and stores the block's own start
// in *block, which is the pointer that has to be freed later. The 4095 extra bytes are the largest
// distance to the next page boundary, so `size` usable bytes remain wherever calloc places the
// block: for 0xFC00 (64512) bytes it asks for 68607.
std::uint8_t* allocate_or_fail(std::size_t size, const char* message, void** block) {
  auto* bytes = static_cast<std::uint8_t*>(std::calloc(size + buffer_alignment - 1, 1));
  // fail does not return, so from here on the pointer is not null; *block is still untouched when
  // the program ends this way.
  if (bytes == nullptr) fail(message);
  *block = bytes;
  // The remainder by the page size can only be taken from an integer, so the pointer is converted
  // for the calculation and the result is applied to the byte pointer as an offset.
  const auto address = reinterpret_cast<std::uintptr_t>(bytes);
  // For a block at 12345010h the inner remainder is 10h, so the start moves up by FF0h to
  // 12346000h. The outer remainder matters when the block is already aligned: 4096 - 0 becomes 0
  // instead of 4096, a shift that would push the last byte of the buffer past the end of the
  // block.
  return bytes + (buffer_alignment - address % buffer_alignment) % buffer_alignment;
}

}  // namespace

// The reference points into the constant table and stays valid for the whole run. `program` must
// name a real program: Program::count would index one past the last row, and the subscript does
// not check it.
const ProgramInfo& program_info(Program program) {
  return program_table[static_cast<std::size_t>(program)];
}

std::string banner_text(Program program) {
  const ProgramInfo& info = program_info(program);
  // The first operand is made a std::string because two plain character pointers cannot be added;
  // every later + then appends to it. For Program::tblrebld the text begins "TBLREBLD Ver 2.0c",
  // followed by two spaces and the notice.
  return std::string(info.banner_lead) + info.name + " Ver " + info.version + "  " + maker_notice +
         info.banner_end;
}

void print_banner(Program program) { con::print(banner_text(program)); }

// Takes sizes and message from the program's row. The result holds plain pointers and has no
// destructor, so a copy of it refers to the same memory and only one of the copies may be passed
// to free_work_buffers.
WorkBuffers alloc_work_buffers(Program program) {
  const ProgramInfo& info = program_info(program);
  WorkBuffers buffers;
  buffers.work = allocate_or_fail(info.work_size, info.memory_message, &buffers.blocks[0]);
  // The disk layer gets the aligned address, the same one the caller sees in buffers.work, so both
  // look at the same bytes.
  set_xfer_buffer(buffers.work);
  // With a verify_size of 0, as for SURFSCAN or PIOVIEW, verify and blocks[1] stay null and no
  // verify buffer is registered.
  if (info.verify_size != 0) {
    buffers.verify = allocate_or_fail(info.verify_size, info.memory_message, &buffers.blocks[1]);
    set_verify_buffer(buffers.verify);
  }
  return buffers;
}

// Can be called twice on the same object: the final reset leaves null pointers, and std::free does
// nothing with null. The same holds for blocks[1] of a program without a verify buffer.
void free_work_buffers(WorkBuffers* buffers) {
  // Both registrations go before the memory does, so that the disk layer is not left holding the
  // address of a freed buffer.
  set_xfer_buffer(nullptr);
  set_verify_buffer(nullptr);
  // The blocks are freed, not work and verify: those may lie up to 4095 bytes inside their block,
  // and std::free accepts only the address calloc returned.
  std::free(buffers->blocks[0]);
  std::free(buffers->blocks[1]);
  *buffers = WorkBuffers{};
}
