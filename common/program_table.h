// The programs of the toolkit as data: banner name, version and framing, buffer sizes and the
// memory failure message, and the start-up steps that read them (banner, work buffers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class Program {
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
};

// Start-up data of one program: banner, buffer sizes, memory failure message.
struct ProgramInfo {
  Program program;
  const char* name;  // upper-case name shown in the banner
  const char* version;
  std::size_t work_size;    // work_buffer bytes
  std::size_t verify_size;  // verify_buffer bytes, 0 = none
  const char* memory_message;
  const char* banner_lead;  // printed before the banner line
  const char* banner_end;   // ends the banner line ("\n", "\n\n" for an empty line, "\r\n")
};

const ProgramInfo& program_info(Program program);

// The banner exactly as printed: lead, name, "Ver", version and the maker's notice, end.
std::string banner_text(Program program);
void print_banner(Program program);

struct WorkBuffers {
  std::uint8_t* work = nullptr;
  std::uint8_t* verify = nullptr;
};

// Allocates work_buffer (and verify_buffer where the program has one), registers them with the
// disk layer, and exits with the memory message when an allocation fails. Never freed.
WorkBuffers alloc_work_buffers(Program program);
