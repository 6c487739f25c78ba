// The program table and the start-up steps driven by it.
#include "common/program_table.h"

#include <cstdlib>

#include "common/disk.h"
#include "common/prompts.h"
#include "platform/console/console.h"

namespace {

constexpr const char* memory_short = "作業用のメモリーが足りません。\n";
constexpr const char* memory_unavailable = "作業メモリーが取得できません。\n";
constexpr const char* piodup_memory = "Can not memory allocation !\n";
constexpr const char* maker_notice = "(C) 2026 diskmend";

// Banner framings: line end alone, followed by an empty line, or CR-LF.
constexpr const char* line = "\n";
constexpr const char* line_and_blank = "\n\n";
constexpr const char* crlf = "\r\n";

constexpr ProgramInfo program_table[] = {
    {Program::surfscan, "SURFSCAN", "1.41", 0xFC00, 0, memory_short, "", crlf},
    {Program::dupdisk, "DUPDISK", "1.4c", 0xFC00, 0xFC00, memory_short, "", line_and_blank},
    {Program::partmend, "PARTMEND", "0.8", 0xFC00, 0xFC00, memory_short, "", line_and_blank},
    {Program::sigscan, "SIGSCAN", "3.1", 0xFC00, 0, memory_short, "", line_and_blank},
    {Program::tblrebld, "TBLREBLD", "2.0c", 0xFC00, 0xFC00, memory_short, "", line_and_blank},
    {Program::bootfx32, "BOOTFX32", "0.9", 0xFC00, 0x200, memory_short, "", line},
    {Program::dirfx32, "DIRFX32", "1.0", 0xFC00, 0xFC00, memory_unavailable, "", line},
    {Program::dirfx16, "DIRFX16", "1.0", 0xFC00, 0xFC00, memory_unavailable, "", line},
    {Program::bootfx16, "BOOTFX16", "0.9", 0xFC00, 0x200, memory_short, "", line},
    {Program::sectput, "SECTPUT", "1.2", 0xFC00, 0xFC00, memory_short, crlf, line_and_blank},
    {Program::pioview, "PIOVIEW", "1.0", 0x8000, 0, memory_short, "", line},
    {Program::piodup, "PIODUP", "0.3", 0x8000, 0, piodup_memory, "", line_and_blank},
    {Program::sectget, "SECTGET", "1.1", 0xFC00, 0xFC00, memory_short, crlf, line_and_blank},
    {Program::rungrab, "RUNGRAB", "2.0a", 0x8000, 0, memory_short, "", line},
    {Program::sectview, "SECTVIEW", "1.0", 0xFC00, 0xFC00, memory_short, "", line_and_blank},
};

std::uint8_t* allocate_or_fail(std::size_t size, const char* message) {
  auto* buffer = static_cast<std::uint8_t*>(std::calloc(size, 1));
  if (buffer == nullptr) fail(message);
  return buffer;
}

}  // namespace

const ProgramInfo& program_info(Program program) {
  for (const ProgramInfo& info : program_table) {
    if (info.program == program) return info;
  }
  return program_table[0];
}

std::string banner_text(Program program) {
  const ProgramInfo& info = program_info(program);
  return std::string(info.banner_lead) + info.name + " Ver " + info.version + "  " + maker_notice +
         info.banner_end;
}

void print_banner(Program program) { con::print(banner_text(program)); }

WorkBuffers alloc_work_buffers(Program program) {
  const ProgramInfo& info = program_info(program);
  WorkBuffers buffers;
  buffers.work = allocate_or_fail(info.work_size, info.memory_message);
  set_xfer_buffer(buffers.work);
  if (info.verify_size != 0) {
    buffers.verify = allocate_or_fail(info.verify_size, info.memory_message);
    set_verify_buffer(buffers.verify);
  }
  return buffers;
}
