// The programs of the toolkit as data, one record a program: banner name, version and framing,
// buffer sizes, the memory failure message and the help text; and the start-up steps that read
// them (banner, work buffers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A new program adds its enumerator above `count` and its record to the table in
// program_table.cpp; the table does not compile without it.
enum class Program : std::uint8_t {
  surfscan,
  dupdisk,
  partmend,
  sigscan,
  tblrebld,
  bootfx32,
  dirfx32,
  dirfx16,
  bootfx16,
  sectput,
  pioview,
  piodup,
  sectget,
  rungrab,
  sectview,
  count,  // not a program: the number of programs
};

inline constexpr std::size_t program_count = static_cast<std::size_t>(Program::count);

// The drives a program reaches, which choose the drive and status paragraphs of its help text.
enum class DriveFamily : std::uint8_t {
  bios,  // HDD80-HDD87 through the extended INT 13h services
  dos,   // DOS drive letters
  ata,   // the ATA controller's four devices
};

// What a program's "--help" prints beyond the shared paragraphs.
struct HelpText {
  const char* usage;      // the usage line after "Usage:"
  const char* arguments;  // what the program does with its arguments
  const char* keys;       // the keys it answers
};

// Start-up data of one program: banner, buffer sizes, memory failure message, help text.
struct ProgramInfo {
  Program program;
  const char* name;  // upper-case name shown in the banner
  const char* version;
  std::size_t work_size;    // work_buffer bytes
  std::size_t verify_size;  // verify_buffer bytes, 0 = none
  const char* memory_message;
  const char* banner_lead;  // printed before the banner line
  const char* banner_end;   // ends the banner line ("\n", "\n\n" for an empty line, "\r\n")
  DriveFamily drives;
  HelpText help;
};

const ProgramInfo& program_info(Program program);

// The banner exactly as printed: lead, name, "Ver", version and the maker's notice, end.
std::string banner_text(Program program);
void print_banner(Program program);

struct WorkBuffers {
  std::uint8_t* work = nullptr;
  std::uint8_t* verify = nullptr;
  void* blocks[2] = {nullptr, nullptr};  // what was allocated, for free_work_buffers
};

// Allocates work_buffer (and verify_buffer where the program has one), each on a page boundary,
// registers them with the disk layer, and exits with the memory message when an allocation
// fails.
WorkBuffers alloc_work_buffers(Program program);
// Unregisters and frees them, for a program that needs the memory back before it ends.
void free_work_buffers(WorkBuffers* buffers);
