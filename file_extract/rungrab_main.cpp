// RUNGRAB: copies the files of the current directory of the current drive that match a name to
// another drive, each read as one run of consecutive sectors from its first cluster on, so that
// files come back from a volume whose allocation tables are lost. A FAT volume's files are read
// by its boot record's figures, an exFAT volume's by its layout, each for its data length; an
// exFAT file whose entry does not say its clusters are consecutive is named on standard error.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/exfat_layout.h"
#include "common/bootrec.h"
#include "common/dialogue.h"
#include "common/volume.h"
#include "file_extract/exfat_extract.h"
#include "file_extract/extract_plan.h"
#include "file_extract/host_names.h"
#include "platform/console/console.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/exfat_dir.h"
#include "platform/process/process.h"

namespace {

constexpr const char* usage = "usage:RUNGRAB  File-name  Drive.\n";
constexpr std::size_t max_name_length = 12;
constexpr const char* cannot_create = "複写先ファイルが作成できません。\n";
constexpr const char* destination_full = "複写先のディスク容量が足りません！\n";
constexpr const char* read_failed = "論理セクターの読み取りに失敗しました！\n";
constexpr std::uint8_t no_drive = 0xFF;

// The largest sector a drive has: the boot sector buffer holds one whole.
constexpr std::size_t max_sector_bytes = 4096;
std::array<std::uint8_t, max_sector_bytes> boot_sector{};

// Function 716Ch: actions, access words and the archive attribute of the creates.
constexpr unsigned create_or_truncate = dos::action_create | dos::action_truncate;
constexpr unsigned read_write = 0x0002;
constexpr unsigned read_write_extended = 0x1002;
constexpr unsigned archive = 0x20;

void check_arguments(int argc, char** argv) {
  if (argc != 3) fail(usage);
  if (std::strlen(argv[1]) > max_name_length) fail("\nファイル名は、12文字以内です。\n");
  if (std::strlen(argv[2]) != 2) fail("\nドライブ名は D:,E:,F: 等 2文字で入れてください。\n");
}

// The drive index of a letter, A or a being 0; nothing for another character.
std::optional<std::uint8_t> letter_index(char letter) {
  if (letter >= 'A' && letter <= 'Z') return static_cast<std::uint8_t>(letter - 'A');
  if (letter >= 'a' && letter <= 'z') return static_cast<std::uint8_t>(letter - 'a');
  return std::nullopt;
}

// Creating the file on the drive it is read from would truncate what is still to be read.
void refuse_source_as_destination(char letter, std::optional<std::uint8_t> source) {
  if (source && letter_index(letter) == source) {
    fail("\n複写元と同じドライブには複写できません。\n");
  }
}

// Sector 0 by INT 25h, then by function 7305h; the service that read it carries every later
// read.
VolService read_boot_sector(std::uint8_t drive) {
  for (const VolService service : {VolService::int25, VolService::fat32_7305}) {
    if (vol_read_into(service, drive, 0, 1, boot_sector.data()) == 0) return service;
  }
  fail("\nBPB の読み取りが出来ませんでした。\n");
}

// The destination directory is named on standard error with the drive read from, before the
// first file is created.
void describe_drives(char letter) {
  if (const std::optional<std::uint8_t> destination = letter_index(letter)) {
    vol_declare_file_writer(*destination);
  }
  vol_describe_drives_for_writer();
}

// What the volume is read by: a FAT volume's figures, or an exFAT volume's layout.
struct SourceVolume {
  std::optional<ExtractFigures> fat;
  ExfatLayout exfat;
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t chunk = 0;  // sectors per chunk
};

SourceVolume exfat_volume_or_exit() {
  SourceVolume v;
  v.exfat = read_exfat_layout(sector_at(boot_sector.data()));
  if (v.exfat.fault != ExfatLayoutFault::none) {
    fail("\nexFAT のブートセクターの値が使えません。\n");
  }
  con::print("\nファイルシステムはexFATです。\n");
  v.bytes_per_sector = v.exfat.bytes_per_sector;
  v.chunk = chunk_bytes / v.bytes_per_sector;
  return v;
}

SourceVolume volume_or_exit() {
  if (names_exfat(sector_at(boot_sector.data()))) return exfat_volume_or_exit();
  const std::optional<ExtractFigures> figures = extract_figures(boot_sector.data());
  if (!figures) fail("\nファイルシステムがFAT32でも、FAT16でもありません。\n");
  con::print(figures->type == FileSystem::fat32 ? "\nファイルシステムはFAT32です。\n"
                                                : "\nファイルシステムはFAT16/12 です。\n");
  // Files would be copied from where the volume keeps no data: nothing is created then.
  if (figures->layout.fault != FatLayoutFault::none) fail(fat_layout_refusal(figures->layout));
  SourceVolume v;
  v.fat = figures;
  v.bytes_per_sector = figures->layout.bytes_per_sector;
  v.chunk = figures->chunk;
  return v;
}

// The lines that introduce a file: its name as the console shows it, its first cluster, its
// length and the sector its run begins at.
void report_file(const std::string& shown_name, std::uint32_t cluster, std::uint64_t size,
                 std::uint32_t start) {
  con::print("\nファイル名：");
  con::print(shown_name);
  con::printf("\nクラスタアドレス：%Xh\n", cluster);
  con::printf("ファイル容量：%llu\n", static_cast<unsigned long long>(size));
  con::printf("ファイル論理アドレス：%Xh\n", start);
}

// Whether a file of that name is in the destination directory already.
bool destination_exists(char letter, const std::string& name) {
  const int handle =
      dos::extended_open(destination_path(letter, name), 0, archive, dos::action_open);
  if (handle < 0) return false;
  dos::close_file(handle);
  return true;
}

// The file's host name: its own long name when its entry has one that may be used, its 8.3
// name otherwise; a name this run has written already is numbered, and that is said on
// standard error, so no file of the run replaces another.
std::string host_name(char letter, const DirEntry& entry, bool* is_long, WrittenNames* written) {
  std::string long_name;
  *is_long = dos::found_long_name(&long_name) == 0;
  const std::string wanted =
      *is_long ? host_name_from_long(long_name) : host_name_from_short(entry.dir_name);
  const std::optional<std::string> name = distinct_name(
      written, wanted, [letter](const std::string& n) { return destination_exists(letter, n); });
  if (!name) fail(cannot_create);
  if (*name != wanted) {
    std::fprintf(stderr, "%s was written earlier in this run: this file is written as %s\n",
                 destination_path(letter, wanted).c_str(), name->c_str());
  }
  note_written(written, *name);
  return *name;
}

// The destination created (or emptied), closed, and opened again for the copy: with the long
// name through function 716Ch, with the 8.3 name through the plain create. `path` gets its path.
int open_destination(char letter, const DirEntry& entry, WrittenNames* written,
                     std::string* path_out = nullptr) {
  bool is_long = false;
  const std::string path = destination_path(letter, host_name(letter, entry, &is_long, written));
  if (path_out != nullptr) *path_out = path;
  int handle = is_long ? dos::extended_open(path, read_write, archive, create_or_truncate)
                       : dos::create_file(path, 0);
  if (handle < 0) fail(cannot_create);
  dos::close_file(handle);
  handle = dos::extended_open(path, read_write_extended, archive, dos::action_open);
  if (handle < 0) fail(cannot_create);
  return handle;
}

[[noreturn]] void close_and_fail(int handle, const char* message) {
  dos::close_file(handle);
  fail(message);
}

// The file's bytes from `start` on, chunk by chunk; the last chunk reads only the sectors its
// bytes need, so a file that ends at the end of the volume is read in full.
void copy_run(int handle, std::uint32_t start, std::uint64_t size, const SourceVolume& volume,
              const std::uint8_t* work) {
  std::uint32_t sector = start;
  std::uint64_t remaining = size;
  do {
    const auto bytes =
        static_cast<std::uint32_t>(remaining < chunk_bytes ? remaining : chunk_bytes);
    const unsigned count = sectors_for(bytes, volume.bytes_per_sector);
    if (count > 0 && vol_read(sector, count) != 0) close_and_fail(handle, read_failed);
    sector += volume.chunk;
    if (bytes > 0 && dos::write_file(handle, work, bytes) != static_cast<long>(bytes)) {
      close_and_fail(handle, destination_full);
    }
    remaining -= bytes;
  } while (remaining > 0);
}

// A close that fails means the file's last writes did not reach the medium.
void close_or_fail(int handle) {
  if (dos::close_file(handle) != 0) fail(destination_full);
}

void extract_file(const dos::FoundFile& found, const SourceVolume& volume, char letter,
                  const std::uint8_t* work, WrittenNames* written) {
  const DirEntry entry = dir_entry_from(found.entry);
  const std::uint32_t start = start_sector(*volume.fat, first_cluster(entry));
  report_file(shown_short_name(entry.dir_name), first_cluster(entry), get_le32(entry.file_size),
              start);
  const int handle = open_destination(letter, entry, written);
  copy_run(handle, start, get_le32(entry.file_size), volume, work);
  close_or_fail(handle);
}

// An exFAT file is read for its own 64-bit length; one whose clusters the volume keeps in its
// FAT is still copied as one run, and named on standard error, since that copy may be wrong.
void extract_exfat_file(const dos::FoundFile& found, const SourceVolume& volume, char letter,
                        const std::uint8_t* work, WrittenNames* written) {
  const DirEntry entry = dir_entry_from(found.entry);
  dos::ExfatFoundFile file;
  if (dos::found_exfat_file(&file) != 0) fail(read_failed);
  const std::optional<ExfatRun> run =
      exfat_file_run(volume.exfat, file.first_cluster, file.data_length, file.contiguous);
  report_file(file.name ? host_name_from_long(*file.name) : shown_short_name(entry.dir_name),
              file.first_cluster, file.data_length, run ? run->start : 0);
  if (!run) fail(read_failed);
  std::string path;
  const int handle = open_destination(letter, entry, written, &path);
  copy_run(handle, run->start, run->bytes, volume, work);
  close_or_fail(handle);
  if (run->may_be_wrong) {
    std::fprintf(stderr,
                 "%s: the volume chains this file's clusters in its FAT; copied as one run from "
                 "its first cluster, the copy may be wrong\n",
                 path.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  start_program(Program::rungrab, argc, argv);
  check_arguments(argc, argv);
  const char letter = argv[2][0];
  const std::optional<std::uint8_t> source = needed_current_drive();
  refuse_source_as_destination(letter, source);
  dos::FileControlBlock fcb{};
  const std::array<std::uint8_t, 11> name = search_name(argv[1]);
  std::memcpy(fcb.name, name.data(), name.size());

  // With no current drive, every read fails as on an unmapped drive.
  const std::uint8_t drive = source.value_or(no_drive);
  const VolService service = read_boot_sector(drive);
  const WorkBuffers buffers = alloc_work_buffers(Program::rungrab);
  vol_set_drive(drive, service);
  vol_set_buffers(buffers.work, nullptr);
  const SourceVolume volume = volume_or_exit();
  describe_drives(letter);

  dos::FoundFile found{};
  if (dos::find_first(fcb, &found) != 0) fail("ファイルが見つかりません！\n");
  WrittenNames written;  // the host names this run has written
  do {
    if (volume.fat) {
      extract_file(found, volume, letter, buffers.work, &written);
    } else {
      extract_exfat_file(found, volume, letter, buffers.work, &written);
    }
  } while (dos::find_next(fcb, &found) == 0);
  con::print("\nファイルが連続しているものとしてコピーしました。\n");
  proc::exit(0);
}
