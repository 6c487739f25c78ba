// Disk fixtures built by fdisk, sfdisk, mkfs.fat, mtools and mkntfs.
#include "fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <sstream>

#include "run_program.h"

namespace testsupport {

// ---- Running tools ----

std::string find_tool(const std::string& name) {
  // A name with a slash is taken as a path and checked where it stands, without a search.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  // These come after PATH, so a tool found there wins. The sbin directories matter because an
  // ordinary user's PATH often lacks them, while the partitioning and formatting tools live there.
  dirs += ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  std::stringstream list(dirs);
  std::string dir;
  while (std::getline(list, dir, ':')) {
    // An empty PATH entry means the current directory to a shell; here it is passed over, so a
    // tool is not picked up from wherever the tests run.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

ToolRun run_tool(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const std::string& input) {
  ToolRun run;
  if (argv.empty()) return run;
  const std::string path = find_tool(argv[0]);
  if (path.empty()) {
    // 127 is the status a shell gives for a command it cannot find, so callers can treat a missing
    // tool like any other failed run.
    run.status = 127;
    run.errors = argv[0] + ": not installed (looked on PATH, /usr/sbin and /sbin)";
    return run;
  }
  RunOptions options;
  options.args.assign(argv.begin() + 1, argv.end());
  options.env = env;
  options.input = input;
  options.timeout_seconds = 120;
  const RunResult result = run_program(path, options);
  run.output = result.output;
  run.errors = result.errors;
  run.status = result.status;
  return run;
}

namespace {

// Joins the arguments with blanks for failure messages only. Nothing is quoted, so the text may
// not be fit to paste into a shell.
std::string command_text(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

}  // namespace

// Turns any status but 0 into a recorded test failure with both output streams. The optional keeps
// a failed run apart from a tool that succeeded and printed nothing.
std::optional<std::string> tool_output(const std::vector<std::string>& argv,
                                       const std::map<std::string, std::string>& env,
                                       const std::string& input) {
  const ToolRun run = run_tool(argv, env, input);
  if (run.status != 0) {
    ADD_FAILURE() << "fixture tool failed (status " << run.status << "): " << command_text(argv)
                  << "\n--- stdout ---\n"
                  << run.output << "\n--- stderr ---\n"
                  << run.errors;
    return std::nullopt;
  }
  return run.output;
}

// ---- Image files ----

namespace {

// Reads or writes exactly `size` bytes at `offset`; false on any shortfall.
bool transfer_at(int fd, bool writing, void* data, std::size_t size, off_t offset) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    // A call may move fewer bytes than asked, so the loop goes on from where it stopped. Reading
    // past the end of the file gives 0, which counts as a failure and not as a short result.
    const ssize_t n = writing ? pwrite(fd, p, size, offset) : pread(fd, p, size, offset);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// The cast comes before the multiplication, so the product is formed in off_t and not in the type
// of the sector number.
off_t sector_offset(std::uint64_t lba) { return static_cast<off_t>(lba) * 512; }

}  // namespace

bool create_image(const std::string& path, std::uint64_t sectors) {
  // O_TRUNC drops whatever an earlier file held, so after the ftruncate below every sector reads
  // as zeros.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ftruncate(fd, sector_offset(sectors)) == 0;
  close(fd);
  return ok;
}

// Bytes 0 to 3 hold the sector number, low byte first; the others hold lba * 7 + i + salt, cut to
// a byte. Sector 2 with salt 0 begins 02 00 00 00, and its byte 4 is 14 + 4 = 18. The number is
// written last because the first loop fills all 512 bytes.
void fill_pattern_sector(std::uint8_t* at, std::uint32_t lba, std::uint8_t salt) {
  for (std::size_t i = 0; i < 512; ++i) at[i] = static_cast<std::uint8_t>(lba * 7 + i + salt);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(lba >> (8 * i));
}

// Each sector is filled by its own number on the disk (first + s), so a run read from the middle
// of an image can be compared directly. The salt tells two patterns for the same sectors apart.
std::vector<std::uint8_t> pattern_sectors(std::uint32_t first, unsigned count, std::uint8_t salt) {
  std::vector<std::uint8_t> bytes(std::size_t{count} * 512);
  for (unsigned s = 0; s < count; ++s) fill_pattern_sector(bytes.data() + s * 512, first + s, salt);
  return bytes;
}

// Failures to open or to read the full length are recorded as test failures, but the vector still
// comes back at full size, with zeros where nothing was read.
std::vector<std::uint8_t> file_sectors(const std::string& path, std::uint32_t first,
                                       unsigned count) {
  std::vector<std::uint8_t> bytes(std::size_t{count} * 512);
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(first) * 512),
            static_cast<ssize_t>(bytes.size()));
  if (fd >= 0) close(fd);
  return bytes;
}

// Without a pattern the sector is zeros after its number. With one, byte i is lba * 131 + i * 7 +
// (lba >> 8), cut to a byte; the last term keeps sectors 256 apart from sharing a pattern. Sector
// 300 begins 2C 01 00 00, and its byte 4 is 39300 + 28 + 1 = 39329, which is A1h.
std::string numbered_sector(std::uint32_t lba, bool patterned) {
  std::string s(512, '\0');
  if (patterned) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      s[i] = static_cast<char>((lba * 131 + i * 7 + (lba >> 8)) & 0xFF);
    }
  }
  for (int b = 0; b < 4; ++b) s[static_cast<std::size_t>(b)] = static_cast<char>(lba >> (8 * b));
  return s;
}

// The whole image is built in memory, 512 bytes a sector, so this suits small disks.
std::string numbered_image_bytes(std::uint32_t sectors, bool patterned) {
  std::string bytes;
  bytes.reserve(std::size_t{sectors} * 512);
  for (std::uint32_t s = 0; s < sectors; ++s) bytes += numbered_sector(s, patterned);
  return bytes;
}

// Returns the bytes as written, so that a test can later tell which sectors a program changed.
std::string write_numbered_image(const std::string& path, std::uint32_t sectors, bool patterned) {
  std::string bytes = numbered_image_bytes(sectors, patterned);
  write_file(path, bytes);
  return bytes;
}

std::optional<std::string> make_sfdisk_image(const std::string& path, std::uint32_t sectors,
                                             std::uint32_t label_id, const std::string& partitions,
                                             bool patterned) {
  // The numbered sectors must be in place first: sfdisk then edits the table into the existing
  // file.
  write_file(path, numbered_image_bytes(sectors, patterned));
  char label[32];
  std::snprintf(label, sizeof label, "label-id: 0x%08X\n", label_id);
  // The header lines have to precede the partition lines. The caller's lines give start and size
  // in sectors, and each must end in a newline, as sfdisk reads one partition a line.
  const std::string script = std::string("label: dos\n") + label + "unit: sectors\n" + partitions;
  if (!tool_output({"sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", path}, {}, script)) {
    return std::nullopt;
  }
  // Read back from the file, so the result includes what sfdisk wrote and can serve as the
  // reference image.
  return read_file(path);
}

// The single partition ends with the disk (2048 + 6144 = 8192). Sectors 1 and 7, which get the
// test bytes, lie in the gap before it, so neither the table nor the partition is touched.
bool make_viewer_disk(const std::string& path, const std::string& word) {
  if (!create_image(path, 8192)) return false;
  if (!tool_output({"sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", path}, {},
                   "label: dos\nlabel-id: 0x12345678\nunit: sectors\n"
                   "start=2048, size=6144, type=6\n")) {
    return false;
  }
  Sector probe{};
  const std::uint8_t head[8] = {0x41, 0x80, 0xFF, 0x20, 0x7F, 0x1F, 0x7E, 0x30};
  std::copy(std::begin(head), std::end(head), probe.begin());
  probe[0x1F0] = 0x82;
  probe[0x1F1] = 0xA0;
  Sector letters{};
  // The word starts in the middle of the sector, so it may be at most 256 bytes long.
  std::copy(word.begin(), word.end(), letters.begin() + 0x100);
  return write_image_sector(path, 1, probe) && write_image_sector(path, 7, letters);
}

// These rows follow from the sfdisk script of make_viewer_disk and must change with it. The disk
// identifier 12345678h is stored as 78 56 34 12 at 1B8h, the type 06 is at 1C2h, the start 2048 is
// 00 08 00 00 from 1C6h, and the size 6144 is 00 18 00 00 from 1CAh.
std::vector<std::string> viewer_disk_mbr_rows() {
  return {
      "\n01B0:  00 00 00 00 00 00 00 00 - 78 56 34 12 00 00 00 20   ........xV4.... ",
      "\n01C0:  21 00 06 82 02 00 00 08 - 00 00 00 18 00 00 00 00   !...............",
      "\n01F0:  00 00 00 00 00 00 00 00 - 00 00 00 00 00 00 55 AA   ..............U.",
  };
}

// All or nothing: a range that runs past the end of the image gives no value instead of a shorter
// string. A count of 0 gives an empty string if the file opens.
std::optional<std::string> read_image_sectors(const std::string& path, std::uint64_t lba,
                                              std::uint32_t count) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(count) * 512, '\0');
  const bool ok = transfer_at(fd, false, bytes.data(), bytes.size(), sector_offset(lba));
  close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

std::optional<Sector> read_image_sector(const std::string& path, std::uint64_t lba) {
  const std::optional<std::string> bytes = read_image_sectors(path, lba, 1);
  if (!bytes) return std::nullopt;
  Sector sector;
  std::memcpy(sector.data(), bytes->data(), sector.size());
  return sector;
}

// The image must exist, as the open does not create it. A sector past its end makes the file
// longer.
bool write_image_sector(const std::string& path, std::uint64_t lba, const Sector& sector) {
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  // transfer_at serves both directions and so takes a pointer it could write through; the copy
  // keeps the caller's sector const.
  Sector copy = sector;
  const bool ok = transfer_at(fd, true, copy.data(), copy.size(), sector_offset(lba));
  close(fd);
  return ok;
}

// Copies the source to its end whatever its length, so the caller must see that it fits the room
// at lba. The rest of the image stays as it was.
bool copy_into_image(const std::string& source, const std::string& image, std::uint64_t lba) {
  const int in = open(source.c_str(), O_RDONLY);
  if (in < 0) return false;
  const int out = open(image.c_str(), O_WRONLY);
  if (out < 0) {
    close(in);
    return false;
  }
  // Chunks of zeros are written too: the target region need not be zero already.
  std::vector<char> chunk(1 << 16);
  off_t at = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = pread(in, chunk.data(), chunk.size(), at);
    // A negative count is a read error and fails the copy; 0 is the end of the source and ends it
    // normally.
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!transfer_at(out, true, chunk.data(), static_cast<std::size_t>(n),
                     sector_offset(lba) + at)) {
      ok = false;
      break;
    }
    // The same offset counts in both files; the target adds the start sector to it.
    at += n;
  }
  close(in);
  close(out);
  return ok;
}

bool extract_from_image(const std::string& image, std::uint64_t lba, std::uint32_t count,
                        const std::string& destination) {
  const std::optional<std::string> bytes = read_image_sectors(image, lba, count);
  if (!bytes) return false;
  write_file(destination, *bytes);
  // The file is read back and its length compared, because the write itself reports nothing to
  // this function.
  return read_file(destination).size() == bytes->size();
}

// ---- Partitioned disks ----

const FixturePartition* DiskFixture::find(unsigned number) const {
  // Looks by partition number, not by position, as the numbers can have gaps (the standard disk
  // has no 4). The pointer goes into the partitions vector and is good only while that vector is
  // unchanged.
  for (const FixturePartition& p : partitions) {
    if (p.number == number) return &p;
  }
  return nullptr;
}

namespace {

// 05h is the extended partition addressed by cylinders, 0Fh the one addressed by LBA. Both hold a
// chain of EBRs.
bool is_extended_id(std::uint8_t id) { return id == 0x05 || id == 0x0F; }

// Where a planned partition lies on the disk.
FixturePartition placed(const PlannedPartition& p) {
  FixturePartition out;
  out.number = p.number;
  out.type_id = p.type_id;
  const std::uint32_t first = p.first_cylinder * fixture_cylinder;
  // This end is exclusive and stays on the cylinder boundary even when the start moves, so a given
  // up track shortens the partition. With 255 heads of 63 sectors a cylinder has 16065 sectors:
  // logical drive 5 at cylinder 7, one cylinder long, has its EBR at 112455, starts at 112518 and
  // holds 16002 sectors.
  const std::uint32_t end = (p.first_cylinder + p.cylinders) * fixture_cylinder;
  const bool logical = p.number >= 5;
  // Cylinder 0 gives up its first track to the master boot record; a logical partition gives
  // up its first track to its EBR.
  out.start_lba = (first == 0 || logical) ? first + fixture_sectors_per_track : first;
  out.sector_count = end - out.start_lba;
  out.ebr_lba = logical ? first : 0;
  return out;
}

// The fdisk dialogue that creates the plan. fdisk asks for the partition type only while it
// has a choice: it stops asking (and adds a logical partition) once no primary slot or no
// space outside the extended partition is left.
std::optional<std::string> fdisk_script(const DiskPlan& plan) {
  std::ostringstream s;
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X", plan.disk_id);
  // Makes a new DOS table, then goes into the expert menu to set the disk identifier and returns
  // to the main menu. The fixed identifier replaces the random one fdisk would pick.
  s << "o\nx\ni\n" << id << "\nr\n";
  unsigned used_slots = 0;
  std::uint32_t covered_cylinders = 0;
  bool has_extended = false;
  for (const PlannedPartition& p : plan.partitions) {
    const FixturePartition at = placed(p);
    // fdisk asks for the last sector itself, not the one after it.
    const std::uint32_t last = at.start_lba + at.sector_count - 1;
    if (p.number >= 5) {
      // Logical drives are not added to the covered cylinders, since they lie inside the extended
      // partition. In logical_drives_plan the three main entries cover 5 + 7 + 3 = 15 of 20
      // cylinders and leave a slot free, so fdisk still asks for the type and the script answers
      // l.
      const bool space_outside = covered_cylinders < plan.cylinders || plan.extra_sectors > 0;
      // The plan must list the extended partition before its logical drives; otherwise there is no
      // script.
      if (!has_extended) return std::nullopt;
      s << "n\n";
      if (used_slots < 4 && space_outside) s << "l\n";
      // No partition number is sent here: fdisk numbers logical drives itself, from 5 up in the
      // order they are made. The plan has to list them in that order.
      s << at.start_lba << "\n" << last << "\n";
      continue;
    }
    // With a single free slot fdisk picks the number itself; the plans never need that.
    if (4 - used_slots < 2) return std::nullopt;
    const bool extended = is_extended_id(p.type_id);
    s << "n\n"
      << (extended ? "e" : "p") << "\n"
      << p.number << "\n"
      << at.start_lba << "\n"
      << last << "\n";
    // The check above lets this reach 3 at most, so the unsigned 4 - used_slots cannot wrap.
    ++used_slots;
    covered_cylinders += p.cylinders;
    has_extended = has_extended || extended;
  }
  // fdisk keeps the table in memory until this command; a dialogue that stops earlier leaves the
  // image without one.
  s << "w\n";
  return s.str();
}

// sfdisk reads partition types as hexadecimal without a prefix: 0Ch becomes "c".
std::string hex_type(std::uint8_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%x", id);
  return text;
}

}  // namespace

std::optional<std::vector<FixturePartition>> sfdisk_partitions(const std::string& path) {
  const std::optional<std::string> dump = tool_output({"sfdisk", "--dump", path});
  if (!dump) return std::nullopt;
  // "<path>N : start=    S, size=    C, type=T[, bootable]"
  std::vector<FixturePartition> out;
  std::istringstream lines(*dump);
  std::string text;
  while (std::getline(lines, text)) {
    // Partition lines begin with the image path; the header lines of the dump do not and are
    // skipped here.
    if (text.rfind(path, 0) != 0) continue;
    // The path is cut off first, so digits inside it are not taken for the partition number. The
    // empty marker matches at once, and the digits must follow directly.
    const auto number = number_after(text.substr(path.size()), "");
    const auto start = number_after(text, "start=");
    const auto size = number_after(text, "size=");
    const auto type = number_after(text, "type=", 16);
    if (!number || !start || !size || !type) continue;
    // The dump does not tell where an EBR lies, so that field stays 0.
    out.push_back({*number, static_cast<std::uint8_t>(*type), *start, *size, 0});
  }
  return out;
}

// Scripts the plan before touching the disk, lets fdisk build the table, sets the types and
// finally compares the result with what placed() worked out. The fixture is returned only if both
// agree, so tests can rely on its sector numbers.
std::optional<DiskFixture> make_partitioned_disk(const std::string& path, const DiskPlan& plan) {
  const std::optional<std::string> script = fdisk_script(plan);
  if (!script) {
    ADD_FAILURE() << "disk plan cannot be scripted for fdisk: " << path;
    return std::nullopt;
  }
  DiskFixture disk;
  disk.path = path;
  disk.total_sectors = plan.cylinders * fixture_cylinder + plan.extra_sectors;
  if (!create_image(path, disk.total_sectors)) {
    ADD_FAILURE() << "cannot create image " << path;
    return std::nullopt;
  }
  // The DOS mode lets partitions start at sector 63 and follow cylinders. An image file has no
  // geometry of its own, so 255 heads and 63 sectors are given, matching the arithmetic in
  // placed().
  if (!tool_output({"fdisk", "-c=dos", "-u=sectors", "-H", "255", "-S", "63", path}, {}, *script)) {
    return std::nullopt;
  }
  for (const PlannedPartition& p : plan.partitions) {
    // fdisk made the extended partition 05h and the rest Linux (83h).
    if (p.type_id != 0x05) {
      // Types are changed only after fdisk has written the complete table, so an extended
      // partition planned as 0Fh already holds its logical drives by then.
      if (!tool_output(
              {"sfdisk", "--part-type", path, std::to_string(p.number), hex_type(p.type_id)})) {
        return std::nullopt;
      }
    }
    disk.partitions.push_back(placed(p));
  }
  const auto reported = sfdisk_partitions(path);
  if (!reported) return std::nullopt;
  std::vector<FixturePartition> expected = disk.partitions;
  // sfdisk_partitions leaves this field 0, so it is cleared here for the comparison; the fixture
  // itself keeps the real values. The order counts too: a plan has to list partitions as sfdisk
  // does.
  for (FixturePartition& p : expected) p.ebr_lba = 0;
  if (*reported != expected) {
    ADD_FAILURE() << "sfdisk reports another layout than planned for " << path;
    return std::nullopt;
  }
  return disk;
}

// Each row gives number, type, first cylinder and cylinder count. The main entries cover cylinders
// 0-1, 2-6 and 7-9 without a gap; logical drives 5 and 6 divide the extended partition into
// cylinder 7 and cylinders 8-9.
DiskPlan standard_disk_plan() {
  DiskPlan plan;
  plan.cylinders = 10;
  plan.partitions = {
      {1, 0x06, 0, 2}, {2, 0x0C, 2, 5}, {3, 0x0F, 7, 3}, {5, 0x06, 7, 1}, {6, 0x07, 8, 2}};
  return plan;
}

// One partition over all five cylinders, less the first track.
DiskPlan single_partition_plan() {
  DiskPlan plan;
  plan.cylinders = 5;
  plan.disk_id = 0xD15C0002;
  plan.partitions = {{1, 0x0C, 0, 5}};
  return plan;
}

// Leaves two gaps at once: table entry 2 is empty, and cylinder 2, between the partitions, belongs
// to neither.
DiskPlan entries_1_and_3_plan() {
  DiskPlan plan;
  plan.cylinders = 5;
  plan.disk_id = 0xD15C0003;
  plan.partitions = {{1, 0x06, 0, 2}, {3, 0x07, 3, 2}};
  return plan;
}

// The extended partition (cylinders 5-11) lies between two primary ones and is filled by drives 5
// and 6. Cylinders 15-19 stay unpartitioned.
DiskPlan logical_drives_plan() {
  DiskPlan plan;
  plan.cylinders = 20;
  plan.disk_id = 0xD15C0004;
  plan.partitions = {
      {1, 0x0C, 0, 5}, {2, 0x0F, 5, 7}, {3, 0x07, 12, 3}, {5, 0x06, 5, 5}, {6, 0x06, 10, 2}};
  return plan;
}

// On the disk the drives lie in the order 5 (cylinder 2), 7 (3-4), 8 (5-8), 6 (9-11), while the
// chain runs 5, 6, 7, 8. Code that expects rising addresses along the chain fails here.
DiskPlan backward_chain_plan() {
  DiskPlan plan;
  plan.cylinders = 12;
  plan.disk_id = 0xD15C0005;
  // fdisk appends each logical drive to the end of the chain, so 7, made after 6 but lying
  // before it, is reached by a link that points back.
  plan.partitions = {{1, 0x06, 0, 2}, {2, 0x0F, 2, 10}, {5, 0x06, 2, 1},
                     {6, 0x0C, 9, 3}, {7, 0x06, 3, 2},  {8, 0x0C, 5, 4}};
  return plan;
}

// ---- Volumes ----

namespace {

const char* fat_bits(FatKind kind) {
  switch (kind) {
    case FatKind::fat12: return "12";
    case FatKind::fat16: return "16";
    case FatKind::fat32: break;
  }
  return "32";
}

}  // namespace

bool make_fat_volume(const std::string& path, std::uint32_t sectors, const FatVolumeOptions& o) {
  if (!create_image(path, sectors)) {
    ADD_FAILURE() << "cannot create volume file " << path;
    return false;
  }
  char id[16];
  // mkfs.fat wants the volume id as plain hexadecimal digits, without 0x.
  std::snprintf(id, sizeof id, "%08X", o.volume_id);
  // --invariant must come before -i, or it resets the volume id.
  std::vector<std::string> argv = {"mkfs.fat", "--invariant",
                                   "-i",       id,
                                   "-F",       fat_bits(o.kind),
                                   "-S",       "512",
                                   "-s",       std::to_string(o.sectors_per_cluster),
                                   "-h",       std::to_string(o.hidden_sectors),
                                   "-g",       "255/63"};
  // From here on an empty label, a zero or an unset flag adds no argument, and mkfs.fat picks its
  // own value.
  if (!o.label.empty()) argv.insert(argv.end(), {"-n", o.label});
  if (o.reserved_sectors != 0) argv.insert(argv.end(), {"-R", std::to_string(o.reserved_sectors)});
  if (o.root_entries != 0) argv.insert(argv.end(), {"-r", std::to_string(o.root_entries)});
  if (o.unaligned) argv.push_back("-a");
  if (o.fat_count != 0) argv.insert(argv.end(), {"-f", std::to_string(o.fat_count)});
  argv.push_back(path);
  return tool_output(argv).has_value();
}

bool make_ntfs_volume(const std::string& path, std::uint32_t sectors, std::uint32_t partition_start,
                      const std::string& label) {
  if (!create_image(path, sectors)) {
    ADD_FAILURE() << "cannot create volume file " << path;
    return false;
  }
  // -F is needed because the target is a plain file and not a block device. -Q skips zeroing the
  // clusters, which create_image has already left as zeros, and -T fixes the time stamps. -p, -H
  // and -S give the place and geometry that mkntfs cannot ask of a file.
  return tool_output({"mkntfs", "-F", "-Q", "-T", "-q", "-s", "512", "-p",
                      std::to_string(partition_start), "-H", "255", "-S", "63", "-L", label, path})
      .has_value();
}

namespace {

// Numbered text lines naming the file, cut to `size` bytes.
std::string tree_contents(const std::string& name, std::size_t size) {
  std::string text;
  // Adds whole lines until there is enough, so the cut can fall inside the last one. The text
  // depends on name and size alone, and each call gives the same bytes to compare with.
  for (unsigned line = 1; text.size() < size; ++line) {
    text += name + " line " + std::to_string(line) + "\r\n";
  }
  text.resize(size);
  return text;
}

// Written before \PHOTOS\ALBUM.TXT and deleted afterwards, leaving a hole for VIEW.JPG.
constexpr const char* hole_file = "PHOTOS/TEMP.BIN";
// Has to be smaller than VIEW.JPG, or the picture would fit into the hole in one piece. With
// clusters of 2048 bytes the hole is 2 clusters and the 9000 bytes need 5; with clusters of 512
// bytes it is 6 against 18.
constexpr std::size_t hole_size = 3000;

// On FAT32, mtools allocates after the FSInfo next-free hint, so a new file would not fill a
// hole behind it. The hint set to "unknown" (FFFFFFFFh, a valid state) makes it search from the
// first cluster. FAT16 has no hint; nothing to do there.
bool forget_next_free_hint(const std::string& image, std::uint32_t start_lba) {
  const std::optional<Sector> boot = read_image_sector(image, start_lba);
  if (!boot) return false;
  // The type text at 52h is in the boot sector of FAT32 only. For the other kinds there is nothing
  // to change, and that counts as success.
  if (std::memcmp(boot->data() + 0x52, "FAT32   ", 8) != 0) return true;
  // The boot sector gives the FSInfo sector relative to the volume, so the volume's start is
  // added.
  const std::uint32_t fsinfo_lba = start_lba + le16_at(boot->data(), 0x30);
  std::optional<Sector> fsinfo = read_image_sector(image, fsinfo_lba);
  if (!fsinfo) return false;
  put_le32(std::span<std::uint8_t, 4>(fsinfo->data() + 0x1EC, 4), 0xFFFFFFFF);
  return write_image_sector(image, fsinfo_lba, *fsinfo);
}

}  // namespace

// Parents come before their children, as the directories are made one by one in this order.
std::vector<std::string> standard_tree_directories() { return {"DOCS", "DOCS/2003", "PHOTOS"}; }

// The order matters to fill_standard_tree: ALBUM.TXT must come before VIEW.JPG, because the file
// that leaves the hole is written just ahead of the one and deleted just ahead of the other.
std::vector<TreeFile> standard_tree_files() {
  return {
      {"README.TXT", tree_contents("README.TXT", 300), false},
      {"DOCS/LETTER.TXT", tree_contents("LETTER.TXT", 5000), false},
      {"DOCS/2003/REPORT.TXT", tree_contents("REPORT.TXT", 20000), false},
      {"PHOTOS/ALBUM.TXT", tree_contents("ALBUM.TXT", 3000), false},
      {"PHOTOS/VIEW.JPG", tree_contents("VIEW.JPG", 9000), true},
  };
}

std::string mtools_target(const std::string& image, std::uint32_t start_lba) {
  if (start_lba == 0) return image;
  // mtools takes the offset of a volume inside an image in bytes after "@@": sector 63 gives
  // @@32256. The widening keeps the product right from sector 8388608 (4 GiB) on.
  return image + "@@" + std::to_string(static_cast<std::uint64_t>(start_lba) * 512);
}

// Needed on each mtools call that writes, or the directory entries would carry the time and zone
// of the run. The skip setting turns off the checks mtools makes on the volume's geometry.
std::map<std::string, std::string> mtools_env() {
  // 2003-07-01 00:00:00 UTC for every time stamp mtools writes.
  return {{"MTOOLS_SKIP_CHECK", "1"}, {"TZ", "UTC"}, {"SOURCE_DATE_EPOCH", "1057017600"}};
}

// Works on a volume file of its own (start_lba 0) as well as on a partition inside a disk image.
// Stops at the first failure and leaves the volume partly filled.
bool fill_standard_tree(const std::string& image, std::uint32_t start_lba,
                        const std::string& work_dir) {
  const std::string target = mtools_target(image, start_lba);
  const auto env = mtools_env();
  const std::string sources = work_dir + "/tree-sources";
  std::filesystem::create_directories(sources);
  for (const std::string& dir : standard_tree_directories()) {
    if (!tool_output({"mmd", "-i", target, "::/" + dir}, env)) return false;
  }
  auto copy_in = [&](const std::string& dos_path, const std::string& contents) {
    std::string flat = dos_path;
    // The source files lie side by side in one directory, so DOCS/2003/REPORT.TXT is kept as
    // DOCS_2003_REPORT.TXT. The name on the volume comes from dos_path and is not affected.
    for (char& c : flat) c = c == '/' ? '_' : c;
    write_file(sources + "/" + flat, contents);
    return tool_output({"mcopy", "-i", target, sources + "/" + flat, "::/" + dos_path}, env)
        .has_value();
  };
  for (const TreeFile& f : standard_tree_files()) {
    // The temporary file takes the clusters just before those of ALBUM.TXT. Written later, its
    // deletion would leave free space with nothing behind it, and VIEW.JPG would come out in one
    // piece.
    if (f.path == "PHOTOS/ALBUM.TXT" && !copy_in(hole_file, tree_contents("TEMP.BIN", hole_size))) {
      return false;
    }
    if (f.fragmented) {
      if (!tool_output({"mdel", "-i", target, std::string("::/") + hole_file}, env)) return false;
      // Comes after the deletion, since mdel may write the FSInfo sector itself, and before the
      // copy, which reads the hint.
      if (!forget_next_free_hint(image, start_lba)) return false;
    }
    if (!copy_in(f.path, f.contents)) return false;
  }
  return true;
}

namespace {

// A FAT volume made for partition `number` of a fixture disk, filled with the standard tree when
// `tree` is set.
struct FatPlan {
  // Must be a number the disk has: place_fat_volumes uses the result of find() without a check for
  // null.
  unsigned number;
  FatVolumeOptions options;
  bool tree;
};

// Makes each planned FAT volume in a file of its own and copies it into its partition.
bool place_fat_volumes(const std::string& dir, const DiskFixture& disk,
                       std::span<const FatPlan> fats) {
  for (const FatPlan& f : fats) {
    const FixturePartition& p = *disk.find(f.number);
    const std::string volume = dir + "/volume" + std::to_string(f.number) + ".img";
    // The volume gets exactly the partition's length, so copying it in fills the partition and
    // stops at its end.
    if (!make_fat_volume(volume, p.sector_count, f.options)) return false;
    // Filled before it is copied, so the tools see a plain volume file with offset 0.
    if (f.tree && !fill_standard_tree(volume, 0, dir)) return false;
    if (!copy_into_image(volume, disk.path, p.start_lba)) return false;
    // Only the finished disk is needed from here on; the volume file would double the space taken.
    std::filesystem::remove(volume);
  }
  return true;
}

// Makes an NTFS volume for partition `number` and copies it into its partition.
bool place_ntfs_volume(const std::string& dir, const DiskFixture& disk, unsigned number) {
  const FixturePartition& ntfs = *disk.find(number);
  const std::string volume = dir + "/volume" + std::to_string(number) + ".img";
  // No label is passed, so the default from the declaration applies. There is no tree either: the
  // volume holds only what mkntfs puts there.
  if (!make_ntfs_volume(volume, ntfs.sector_count, ntfs.start_lba)) return false;
  if (!copy_into_image(volume, disk.path, ntfs.start_lba)) return false;
  std::filesystem::remove(volume);
  return true;
}

}  // namespace

std::optional<DiskFixture> make_standard_disk(const std::string& dir) {
  std::optional<DiskFixture> disk = make_partitioned_disk(dir + "/disk.img", standard_disk_plan());
  if (!disk) return std::nullopt;
  // The third option is the hidden sectors: 63 for partition 1, which starts behind the first
  // track, and the real start sector for partition 2. Partition 3 is the extended one and gets no
  // volume.
  const FatPlan fats[] = {
      {1, {FatKind::fat16, 4, 63, 0x1234AB01, "DISKMEND16", 0, 0}, true},
      {2, {FatKind::fat32, 1, disk->find(2)->start_lba, 0x1234AB02, "DISKMEND32", 0, 0}, true},
      // A logical drive's hidden sectors count from its EBR.
      {5, {FatKind::fat16, 2, 63, 0x1234AB05, "LOGICAL16", 0, 0}, false},
  };
  // The NTFS volume is tried only once all FAT volumes are in place; either failure gives up the
  // whole disk.
  if (!place_fat_volumes(dir, *disk, fats) || !place_ntfs_volume(dir, *disk, 6)) {
    return std::nullopt;
  }
  return disk;
}

std::optional<DiskFixture> make_logical_drives_disk(const std::string& dir) {
  std::optional<DiskFixture> disk = make_partitioned_disk(dir + "/disk.img", logical_drives_plan());
  if (!disk) return std::nullopt;
  // A logical drive's hidden sectors count from its EBR.
  const FatPlan fats[] = {
      {1, {FatKind::fat32, 1, 63, 0x1234AC01, "PRIMARY32", 0, 0}, true},
      {5, {FatKind::fat16, 4, 63, 0x1234AC05, "LOGICAL5", 0, 0}, true},
      {6, {FatKind::fat16, 2, 63, 0x1234AC06, "LOGICAL6", 0, 0}, true},
  };
  // Partition 3 is the primary one behind the extended partition, so it is the NTFS volume here
  // and not a logical drive.
  if (!place_fat_volumes(dir, *disk, fats) || !place_ntfs_volume(dir, *disk, 3)) {
    return std::nullopt;
  }
  return disk;
}

std::optional<DiskFixture> make_backward_chain_disk(const std::string& dir) {
  std::optional<DiskFixture> disk = make_partitioned_disk(dir + "/disk.img", backward_chain_plan());
  if (!disk) return std::nullopt;
  // A logical drive's hidden sectors count from its EBR.
  const FatPlan fats[] = {
      {1, {FatKind::fat16, 2, 63, 0x1234AD01, "PRIMARY16", 0, 0}, false},
      {5, {FatKind::fat16, 2, 63, 0x1234AD05, "LOGICAL5", 0, 0}, false},
      {6, {FatKind::fat32, 1, 63, 0x1234AD06, "LOGICAL6", 0, 0}, false},
      {7, {FatKind::fat16, 2, 63, 0x1234AD07, "LOGICAL7", 0, 0}, true},
      {8, {FatKind::fat32, 1, 63, 0x1234AD08, "LOGICAL8", 0, 0}, false},
  };
  // Only drive 7 holds the tree, so its files are found only by code that follows the link
  // pointing back.
  if (!place_fat_volumes(dir, *disk, fats)) return std::nullopt;
  return disk;
}

// ---- Reports of the tools ----

std::optional<std::uint32_t> number_after(const std::string& text, const std::string& marker,
                                          int base) {
  // Takes the first place the marker occurs and skips blanks after it: "start=    2048, size="
  // with the marker "start=" gives 2048. Another character in front of the digits gives nothing.
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::size_t digits = at + marker.size();
  while (digits < text.size() && text[digits] == ' ') ++digits;
  // When the number runs to the end of the text this is npos, and substr then takes what is left.
  const std::size_t end =
      text.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789", digits);
  if (end == digits) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(text.substr(digits, end - digits), nullptr, base));
}

namespace {

// The decimal number right before `marker` ("  2048 bytes per cluster").
std::optional<std::uint32_t> number_before(const std::string& text, const std::string& marker) {
  // The marker brings its own leading blank, so the digits end right where it begins. From there
  // the scan goes back to the first digit; for "  2048 bytes per cluster" it stops at the 2.
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::size_t first = at;
  while (first > 0 && text[first - 1] >= '0' && text[first - 1] <= '9') --first;
  if (first == at) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(text.substr(first, at - first)));
}

// The "(sector N)" of the line that begins with `heading`.
std::optional<std::uint32_t> sector_of_line(const std::string& text, const std::string& heading) {
  const std::size_t at = text.find(heading);
  if (at == std::string::npos) return std::nullopt;
  // The search is kept to this one line, or a heading without a sector would take the number of a
  // later line.
  const std::size_t end = text.find('\n', at);
  return number_after(text.substr(at, end == std::string::npos ? end : end - at), "(sector ");
}

}  // namespace

// Picks the figures out of the verbose report by its fixed phrases, so it depends on the wording
// of fsck.fat. The figures found on every kind of FAT are required; one missing gives nothing at
// all.
std::optional<FsckFigures> parse_fsck_figures(const std::string& out) {
  FsckFigures f;
  const auto cluster = number_before(out, " bytes per cluster");
  // Without the plural s the phrase matches both "1 reserved sector" and "32 reserved sectors".
  // The hidden sectors below are read the same way.
  const auto reserved = number_before(out, " reserved sector");
  const auto first_fat = sector_of_line(out, "First FAT starts at byte");
  // The marker ends inside the bracket, so the number read is the FAT's length in sectors, not in
  // bytes.
  const auto fat = number_after(out, "bytes per FAT (=");
  const auto data = sector_of_line(out, "Data area starts at byte");
  const auto total = number_before(out, " sectors total");
  const auto hidden = number_before(out, " hidden sector");
  if (!cluster || !reserved || !first_fat || !fat || !data || !total || !hidden)
    return std::nullopt;
  f.bytes_per_cluster = *cluster;
  f.reserved_sectors = *reserved;
  f.first_fat_sector = *first_fat;
  f.fat_sectors = *fat;
  f.data_area_sector = *data;
  f.total_sectors = *total;
  f.hidden_sectors = *hidden;
  // These three depend on the kind of FAT, and 0 means not reported. FAT12 and FAT16 have a root
  // directory of fixed place and size; FAT32 names a first cluster instead.
  f.root_dir_sector = sector_of_line(out, "Root directory starts at byte").value_or(0);
  f.root_entries = number_before(out, " root directory entries").value_or(0);
  f.root_cluster = number_after(out, "Root directory start at cluster").value_or(0);
  return f;
}

std::map<std::string, std::string> parse_minfo(const std::string& out) {
  std::map<std::string, std::string> values;
  auto trim = [](std::string t) {
    const std::size_t first = t.find_first_not_of(' ');
    const std::size_t last = t.find_last_not_of(' ');
    // A text of blanks only becomes empty. Only blanks are cut, so tabs stay.
    return first == std::string::npos ? std::string() : t.substr(first, last + 1 - first);
  };
  std::istringstream lines(out);
  std::string text;
  while (std::getline(lines, text)) {
    // The first colon or equals sign divides the line, and later ones stay in the value: "cluster
    // size: 4 sectors" gives "cluster size" and "4 sectors". Lines with neither are skipped.
    const std::size_t split = text.find_first_of(":=");
    if (split == std::string::npos) continue;
    // emplace does not overwrite, so the first value of a repeated name is kept.
    values.emplace(trim(text.substr(0, split)), trim(text.substr(split + 1)));
  }
  return values;
}

}  // namespace testsupport
