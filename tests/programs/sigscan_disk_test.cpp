// SIGSCAN over a whole disk partitioned by fdisk, with FAT16 and FAT32 volumes made by mkfs.fat
// and filled by mtools, and an NTFS volume made by mkntfs in an extended partition that holds two
// logical drives. The expected log is worked out here from what sfdisk, minfo, mshowfat and
// ntfsinfo report and from the known layout of the volumes, never from an earlier log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/exfat_layout.h"
#include "support/exfat_fixtures.h"
#include "support/fixtures.h"
#include "support/program_run.h"
#include "support/run_program.h"
#include "support/transcript.h"

namespace ts = testsupport;

namespace {

constexpr std::uint32_t heads = 255;
constexpr std::uint32_t sectors_per_track = 63;

template <typename... Args>
std::string format(const char* pattern, Args... args) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, args...);
  return text;
}

// The listing of one table entry whose CHS fields fdisk computed from the absolute addresses.
std::string entry_lines(unsigned number, unsigned type, std::uint32_t first, std::uint32_t last,
                        std::uint32_t start_field, std::uint32_t count) {
  auto chs = [](std::uint32_t lba) {
    return format("%04uCYL-%03uHED-%02uSEC", lba / (heads * sectors_per_track),
                  lba / sectors_per_track % heads, lba % sectors_per_track + 1);
  };
  return format("\nPartition#%u   Boot:00  Id:%02X \n", number, type) + "Start adr:" + chs(first) +
         "    End adr:" + chs(last) + " \n" +
         format("Logical adr:%08Xh             All Sectors:%08Xh \n", start_field, count);
}

// One recognised structure: its sector, the test that finds it (in the order the tests run) and
// its lines.
enum Test { extended_record, boot_record, fat32_table, mft_record, directory_start };
struct Found {
  std::uint32_t lba;
  Test test;
  std::string lines;
};

// The search section: within each block of 126 sectors the lines come test by test, each test
// in sector order.
std::string search_lines(std::vector<Found> found) {
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    const auto key = [](const Found& f) {
      return std::tuple(f.lba / 126, static_cast<int>(f.test), f.lba);
    };
    return key(a) < key(b);
  });
  std::string out;
  for (const Found& f : found) out += f.lines;
  return out;
}

std::uint32_t leading_number(const std::map<std::string, std::string>& values,
                             const std::string& key) {
  const auto at = values.find(key);
  if (at == values.end()) {
    ADD_FAILURE() << "minfo reports no " << key;
    return 0;
  }
  return static_cast<std::uint32_t>(std::stoul(at->second));
}

// The first cluster mshowfat reports for a path ("::/DOCS <3>" or "<8-9> <13>").
std::uint32_t first_cluster_of(const std::string& target, const std::string& path) {
  const auto out = ts::tool_output({"mshowfat", "-i", target, "::/" + path}, ts::mtools_env());
  const auto cluster = out ? ts::number_after(*out, "<") : std::nullopt;
  if (!cluster) ADD_FAILURE() << "mshowfat gives no cluster for " << path;
  return cluster.value_or(0);
}

std::string boot_lines(std::uint32_t lba, const char* kind, std::uint32_t total,
                       std::uint32_t per_cluster, std::uint32_t second, std::uint32_t third) {
  return format("%08X---BPB(%s):%08X\r\n", lba, kind, total) +
         format("------%02X---%08X---%08X\r\n", per_cluster, second, third);
}

// What a FAT volume at `start` shows, from minfo and mshowfat: its boot record (and on FAT32 the
// backup, each followed by an FSInfo sector, and both FAT copies), and the first sector of each
// subdirectory of the standard tree when the volume holds it.
void add_fat_volume(const std::string& image, std::uint32_t start, bool has_tree,
                    std::vector<Found>* found) {
  const std::string target = ts::mtools_target(image, start);
  const auto minfo_text = ts::tool_output({"minfo", "-i", target, "::"}, ts::mtools_env());
  ASSERT_TRUE(minfo_text);
  const auto info = ts::parse_minfo(*minfo_text);
  const bool fat32 = info.at("disk type") == "\"FAT32   \"";
  const std::uint32_t per_cluster = leading_number(info, "cluster size");
  const std::uint32_t reserved = leading_number(info, "reserved (boot) sectors");
  // The log shows the 32-bit total, or the 16-bit one ("small size") when the 32-bit one is 0;
  // minfo leaves "big size" out when the 16-bit one is used.
  const std::uint32_t total = info.count("big size") ? leading_number(info, "big size")
                                                     : leading_number(info, "small size");
  std::uint32_t data_area = 0;
  if (fat32) {
    const std::uint32_t fat = leading_number(info, "Big fatlen");
    const std::uint32_t root = leading_number(info, "rootCluster");
    const std::uint32_t fsinfo = leading_number(info, "infoSector location");
    const std::uint32_t backup = leading_number(info, "backup boot sector");
    for (std::uint32_t copy : {0u, backup}) {
      found->push_back({start + copy, boot_record,
                        boot_lines(start + copy, "FAT32", total, per_cluster, fat, root)});
      found->push_back(
          {start + copy + fsinfo, boot_record, format("%08X---FSINFO\n", start + copy + fsinfo)});
    }
    for (std::uint32_t table : {reserved, reserved + fat}) {
      found->push_back({start + table, fat32_table, format("%08X---FAT32\n", start + table)});
    }
    data_area = reserved + 2 * fat;
  } else {
    const std::uint32_t fat = leading_number(info, "sectors per fat");
    const char* kind = info.at("disk type") == "\"FAT12   \"" ? "FAT12" : "FAT16";
    found->push_back({start, boot_record, boot_lines(start, kind, total, per_cluster, fat, 0)});
    const std::uint32_t root_entries = leading_number(info, "max available root directory slots");
    data_area = reserved + 2 * fat + root_entries / 16;
  }
  if (!has_tree) return;
  std::map<std::string, std::uint32_t> clusters;
  for (const std::string& dir : ts::standard_tree_directories()) {
    clusters[dir] = first_cluster_of(target, dir);
    const std::size_t slash = dir.rfind('/');
    const std::uint32_t parent = slash == std::string::npos ? 0 : clusters[dir.substr(0, slash)];
    const std::uint32_t lba = start + data_area + (clusters[dir] - 2) * per_cluster;
    found->push_back(
        {lba, directory_start, format("%08X---%08X---%08X\n", lba, clusters[dir], parent)});
  }
}

// What the NTFS volume at `start` shows, from ntfsinfo: the boot record and its backup in the
// partition's last sector, and the MFT records whose names begin with "$MFT" ($MFT itself, 0,
// and $MFTMirr, 1) in the MFT and in its mirror.
void add_ntfs_volume(const std::string& image, std::uint32_t start, std::uint32_t count,
                     const std::string& scratch, std::vector<Found>* found) {
  ASSERT_TRUE(ts::extract_from_image(image, start, count, scratch));
  const auto info = ts::tool_output({"ntfsinfo", "-m", "-t", scratch});
  ASSERT_TRUE(info);
  auto number = [&](const std::string& label) {
    const auto value = ts::number_after(*info, label + ":");
    if (!value) ADD_FAILURE() << label << " missing in\n" << *info;
    return value.value_or(0);
  };
  const std::uint32_t per_cluster = number("Cluster Size") / 512;
  const std::uint32_t record_sectors = number("MFT Record Size") / 512;
  const std::uint32_t mft = number("LCN of Data Attribute for FILE_MFT");
  const std::uint32_t mirror = number("LCN of Data Attribute for File_MFTMirr");
  for (std::uint32_t lba : {start, start + count - 1}) {
    found->push_back({lba, boot_record, boot_lines(lba, "NTFS ", count, per_cluster, mft, mirror)});
  }
  for (std::uint32_t table : {mft, mirror}) {
    for (std::uint32_t record : {0u, 1u}) {
      const std::uint32_t lba = start + table * per_cluster + record * record_sectors;
      found->push_back({lba, mft_record, format("%08X---$MFT\n", lba)});
    }
  }
}

TEST(SigscanDisk, LogOfAStandardDiskAgreesWithTheFixtureTools) {
  ts::TempDir dir;
  const auto disk = ts::make_standard_disk(dir.path());
  ASSERT_TRUE(disk);
  const auto table = ts::sfdisk_partitions(disk->path);
  ASSERT_TRUE(table);
  std::map<unsigned, ts::FixturePartition> part;
  for (const auto& p : *table) part[p.number] = p;
  ASSERT_EQ(part.size(), 5u);
  const std::uint32_t total = disk->total_sectors;

  std::string expected = "SIGSCAN Ver 3.1  (C) 2026 diskmend\n\n";
  expected += "**Inquiry Infomation**\nSearch  Unit BIOS # 80h\n";
  expected += format("Device Parameter:%uCYL-255HED-63SEC\n", total / (heads * sectors_per_track));
  expected += format("Max Sector address = %08Xh\n\n", total - 1);
  expected += "**MBR Infomation**";
  for (unsigned n : {1u, 2u, 3u}) {
    const auto& p = part[n];
    expected += entry_lines(n, p.type_id, p.start_lba, p.start_lba + p.sector_count - 1,
                            p.start_lba, p.sector_count);
  }
  // Each logical drive's EBR lies one track before it; entry 2 links to the next EBR, its start
  // counted from the extended partition, its size running to the end of the next drive.
  const std::uint32_t extended = part[3].start_lba;
  const std::uint32_t ebr5 = part[5].start_lba - sectors_per_track;
  const std::uint32_t ebr6 = part[6].start_lba - sectors_per_track;
  const std::uint32_t end6 = part[6].start_lba + part[6].sector_count;
  expected += format("\n**Ext_Partition:%08Xh Infomation**", ebr5);
  expected += entry_lines(1, part[5].type_id, part[5].start_lba, ebr6 - 1, sectors_per_track,
                          part[5].sector_count);
  expected += entry_lines(2, 0x05, ebr6, end6 - 1, ebr6 - extended, end6 - ebr6);
  expected += format("\n**Ext_Partition:%08Xh Infomation**", ebr6);
  expected += entry_lines(1, part[6].type_id, part[6].start_lba, end6 - 1, sectors_per_track,
                          part[6].sector_count);

  // The master boot record (no boot code, entry 4 free) and both EBRs have the EBR shape.
  std::vector<Found> found;
  for (std::uint32_t lba : {0u, ebr5, ebr6}) {
    found.push_back({lba, extended_record, format("%08X---EX_PT\n", lba)});
  }
  add_fat_volume(disk->path, part[1].start_lba, true, &found);
  add_fat_volume(disk->path, part[2].start_lba, true, &found);
  add_fat_volume(disk->path, part[5].start_lba, false, &found);
  add_ntfs_volume(disk->path, part[6].start_lba, part[6].sector_count, dir.file("ntfs.img"),
                  &found);
  expected += "\n**Search Infomation**\n" + search_lines(found) + "**END**\n";

  const ts::RunResult r = ts::ProgramRun("sigscan")
                              .drive(0x80, disk->path)
                              .args({"80", "DISK.LOG"})
                              .in(dir.path())
                              .run();
  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(ts::read_file(dir.file("DISK.LOG")), expected);
  // The console ends with the last sector searched and the closing line.
  EXPECT_TRUE(r.output.ends_with("Search Address：" + ts::hex(total - 1) +
                                 "h\r\n\nドライブの検索を終了しました。\n"))
      << r.output.substr(r.output.size() > 200 ? r.output.size() - 200 : 0);
}

// fdisk's chain whose third EBR lies before the second, with FAT16 volumes and two FAT32 volumes
// of fewer than 65536 sectors, whose size mkfs.fat keeps in the 16-bit field: every EBR of the
// chain is logged, in chain order, and each FAT32 record shows its size from the 16-bit field.
TEST(SigscanDisk, BackwardChainAndSmallFat32VolumesAgreeWithTheFixtureTools) {
  ts::TempDir dir;
  const auto disk = ts::make_backward_chain_disk(dir.path());
  ASSERT_TRUE(disk);
  const auto table = ts::sfdisk_partitions(disk->path);
  ASSERT_TRUE(table);
  std::vector<ts::FixturePartition> primaries, logicals;
  for (const auto& p : *table) (p.number <= 4 ? primaries : logicals).push_back(p);
  ASSERT_EQ(primaries.size(), 2u);
  ASSERT_EQ(logicals.size(), 4u);
  ASSERT_LT(logicals[2].start_lba, logicals[1].start_lba) << "the chain points back";
  const std::uint32_t total = disk->total_sectors;

  std::string expected = "SIGSCAN Ver 3.1  (C) 2026 diskmend\n\n";
  expected += "**Inquiry Infomation**\nSearch  Unit BIOS # 80h\n";
  expected += format("Device Parameter:%uCYL-255HED-63SEC\n", total / (heads * sectors_per_track));
  expected += format("Max Sector address = %08Xh\n\n", total - 1);
  expected += "**MBR Infomation**";
  for (const auto& p : primaries) {
    expected += entry_lines(p.number, p.type_id, p.start_lba, p.start_lba + p.sector_count - 1,
                            p.start_lba, p.sector_count);
  }
  // Each logical drive's EBR lies one track before it, in the order sfdisk lists them; entry 2
  // links to the next EBR, wherever it lies, its size running to the end of the next drive.
  const std::uint32_t extended = primaries[1].start_lba;
  std::vector<Found> found;
  found.push_back({0, extended_record, format("%08X---EX_PT\n", 0u)});
  for (std::size_t k = 0; k < logicals.size(); ++k) {
    const auto& p = logicals[k];
    const std::uint32_t ebr = p.start_lba - sectors_per_track;
    const std::uint32_t end = p.start_lba + p.sector_count;
    expected += format("\n**Ext_Partition:%08Xh Infomation**", ebr);
    expected += entry_lines(1, p.type_id, p.start_lba, end - 1, sectors_per_track, p.sector_count);
    if (k + 1 < logicals.size()) {
      const auto& next = logicals[k + 1];
      const std::uint32_t next_ebr = next.start_lba - sectors_per_track;
      const std::uint32_t next_end = next.start_lba + next.sector_count;
      expected +=
          entry_lines(2, 0x05, next_ebr, next_end - 1, next_ebr - extended, next_end - next_ebr);
    }
    found.push_back({ebr, extended_record, format("%08X---EX_PT\n", ebr)});
  }
  for (const auto& p : *table) {
    if (p.type_id != 0x0F) add_fat_volume(disk->path, p.start_lba, p.number == 7, &found);
  }
  expected += "\n**Search Infomation**\n" + search_lines(found) + "**END**\n";
  for (unsigned n : {6u, 8u}) {
    const auto& p = *disk->find(n);
    EXPECT_NE(expected.find(format("%08X---BPB(FAT32):%08X\r\n", p.start_lba, p.sector_count)),
              std::string::npos)
        << "the fixture's FAT32 volume " << n << " fills its partition";
  }

  const ts::RunResult r = ts::ProgramRun("sigscan")
                              .drive(0x80, disk->path)
                              .args({"80", "DISK.LOG"})
                              .in(dir.path())
                              .run();
  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(ts::read_file(dir.file("DISK.LOG")), expected);
}

// A table made by sfdisk of a FAT12 volume holding the standard tree and a FAT16 volume behind
// it, both by mkfs.fat: the FAT12 boot record is logged in the form of the FAT16 one.
TEST(SigscanDisk, Fat12VolumeIsLoggedInTheFormOfFat16) {
  ts::TempDir dir;
  const std::string image = dir.file("disk.img");
  const std::uint32_t total = 2 * heads * sectors_per_track;
  ASSERT_TRUE(ts::make_sfdisk_image(image, total, 0xD15C0C12,
                                    "start=63, size=6237, type=1\n"
                                    "start=6300, size=25830, type=6\n"));
  const auto table = ts::sfdisk_partitions(image);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->size(), 2u);
  std::vector<Found> found{{0, extended_record, format("%08X---EX_PT\n", 0u)}};
  const struct {
    ts::FatKind kind;
    unsigned per_cluster;
    bool tree;
  } volumes[] = {{ts::FatKind::fat12, 4, true}, {ts::FatKind::fat16, 2, false}};
  std::string expected = "SIGSCAN Ver 3.1  (C) 2026 diskmend\n\n";
  expected += "**Inquiry Infomation**\nSearch  Unit BIOS # 80h\n";
  expected +=
      format("Device Parameter:2CYL-255HED-63SEC\nMax Sector address = %08Xh\n\n", total - 1);
  expected += "**MBR Infomation**";
  for (std::size_t k = 0; k < 2; ++k) {
    const auto& p = (*table)[k];
    const std::string volume = dir.file("volume.img");
    ASSERT_TRUE(ts::make_fat_volume(
        volume, p.sector_count,
        {volumes[k].kind, volumes[k].per_cluster, p.start_lba, 0x1234AE01, "", 0, 0}));
    ASSERT_TRUE(!volumes[k].tree || ts::fill_standard_tree(volume, 0, dir.path()));
    ASSERT_TRUE(ts::copy_into_image(volume, image, p.start_lba));
    expected += entry_lines(p.number, p.type_id, p.start_lba, p.start_lba + p.sector_count - 1,
                            p.start_lba, p.sector_count);
    add_fat_volume(image, p.start_lba, volumes[k].tree, &found);
  }
  expected += "\n**Search Infomation**\n" + search_lines(found) + "**END**\n";
  EXPECT_NE(expected.find(format("0000003F---BPB(FAT12):%08X\r\n", 6237u)), std::string::npos);

  const ts::RunResult r =
      ts::ProgramRun("sigscan").drive(0x80, image).args({"80", "DISK.LOG"}).in(dir.path()).run();
  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(ts::read_file(dir.file("DISK.LOG")), expected);
}

// A card with one exFAT volume by mkfs.exfat behind an MBR entry by sfdisk: the volume's boot
// sector and its backup are logged with the volume's length, and none of the sixteen extended
// boot sectors of its two boot regions, which have the shape of an extended boot record, is
// taken for one.
TEST(SigscanDisk, ExfatBootSectorsAreLoggedAndTheirRegionsHoldNoExtendedRecord) {
  ts::TempDir dir;
  const std::string image = dir.file("card.img");
  const std::uint32_t start = 2048, length = 0x20000, total = start + length;
  ASSERT_TRUE(ts::make_sfdisk_image(image, total, 0x0E4FA7C1, "start=2048, size=131072, type=7\n"));
  const std::string volume = dir.file("volume.img");
  ASSERT_TRUE(ts::make_exfat_volume(volume, length, {4096, "CARD", 0x1234ABCD, start}));
  ASSERT_TRUE(ts::copy_into_image(volume, image, start));
  const auto boot = ts::read_image_sector(image, start);
  ASSERT_TRUE(boot);
  const ExfatLayout layout = read_exfat_layout(*boot);
  ASSERT_EQ(layout.volume_length, length);

  std::string expected = "SIGSCAN Ver 3.1  (C) 2026 diskmend\n\n";
  expected += "**Inquiry Infomation**\nSearch  Unit BIOS # 80h\n";
  expected += format("Device Parameter:%uCYL-255HED-63SEC\nMax Sector address = %08Xh\n\n",
                     total / (heads * sectors_per_track), total - 1);
  expected += "**MBR Infomation**" + entry_lines(1, 0x07, start, total - 1, start, length);
  expected += "\n**Search Infomation**\n";
  expected += format("%08X---EX_PT\n", 0u);
  for (const std::uint32_t copy : {start, start + 12}) {
    expected += format("%08X---BPB(exFAT):%08X\r\n", copy, length) +
                format("------%02X---%08X---%08X\r\n", layout.sectors_per_cluster,
                       layout.fat_length, layout.root_cluster);
  }
  expected += "**END**\n";

  const ts::RunResult r =
      ts::ProgramRun("sigscan").drive(0x80, image).args({"80", "CARD.LOG"}).in(dir.path()).run();
  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(ts::read_file(dir.file("CARD.LOG")), expected);
}

}  // namespace
