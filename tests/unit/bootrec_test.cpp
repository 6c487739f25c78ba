// Boot records and directory entries: recognition and volume arithmetic held against volumes
// made by mkfs.fat, mtools and mkntfs and against what fsck.fat, minfo, mshowfat and ntfsinfo
// report; the generated records byte by byte and as fsck.fat sees them.
#include "common/bootrec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run_program.h"

namespace ts = testsupport;

namespace {

// std::stoul reads the digits at the start and ignores what follows, so a figure with words behind
// it still gives its number. Text without a leading number makes it throw, which ends the test as
// a failure.
std::uint32_t leading_number(const std::string& text) {
  return static_cast<std::uint32_t>(std::stoul(text));
}

// The first cluster mshowfat reports for a path ("::/DOCS <2>" or "<8-9> <13>").
std::uint32_t mtools_first_cluster(const std::string& target, const std::string& path) {
  // For "<8-9> <13>" the number wanted is 8. A failed run of mshowfat and output without "<" both
  // end in the failure below and the result 0, which is no data cluster since those are numbered
  // from 2.
  const auto out = ts::tool_output({"mshowfat", "-i", target, "::/" + path}, ts::mtools_env());
  const auto cluster = out ? ts::number_after(*out, "<") : std::nullopt;
  if (!cluster) ADD_FAILURE() << "no cluster for " << path;
  return cluster.value_or(0);
}

// A failed read is a non-fatal failure and gives an empty string, so the caller carries on and
// must cope with short data, as sector_of does.
std::string volume_sectors(const std::string& image, std::uint32_t lba, std::uint32_t count) {
  auto bytes = ts::read_image_sectors(image, lba, count);
  if (!bytes) ADD_FAILURE() << "cannot read sectors " << lba << "+" << count;
  return bytes.value_or(std::string());
}

// The pointer borrows the string's storage: `s` must outlive it and stay unchanged.
const std::uint8_t* bytes_of(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// The first sector of bytes read from an image (a test failure, and a zero sector, when fewer
// than 512 bytes came).
SectorView sector_of(const std::string& s) {
  // Static, because the result refers to this sector after the function has returned. A result
  // taken from `s` instead is good only while `s` lives; a temporary string lasts just to the end
  // of the full expression.
  static const Sector zero{};
  if (s.size() < sector_size) {
    ADD_FAILURE() << "only " << s.size() << " bytes";
    return zero;
  }
  return sector_at(bytes_of(s));
}

// The entry named `name` (11 bytes) among the entries in `sectors`, if any.
std::optional<DirEntry> find_entry(const std::string& sectors, const char* name) {
  // Steps through whole 32-byte entries, so a short tail is not read. The scan does not stop at an
  // end mark; the first match in `sectors` wins.
  for (std::size_t at = 0; at + 32 <= sectors.size(); at += 32) {
    // All 11 bytes are compared as stored, so `name` must be padded with blanks and have no dot:
    // "README  TXT", not "README.TXT".
    if (std::memcmp(sectors.data() + at, name, 11) == 0)
      return dir_entry_from(bytes_of(sectors) + at);
  }
  return std::nullopt;
}

// One volume to make and the name that SCOPED_TRACE shows when a check on it fails.
struct Volume {
  const char* name;
  ts::FatVolumeOptions options;
  std::uint32_t sectors;
  bool unaligned;  // mkfs.fat -a, so that -R is taken as it is
};

// Later tests pick entries by index (0 and 2 for one of each FAT type, 2 and 3 for the FAT32
// ones), so new entries belong at the end.
const Volume volumes[] = {
    {"FAT16 4 per cluster", {ts::FatKind::fat16, 4, 63, 0x11111111, "V16A", 0, 0}, 32067, false},
    {"FAT16 unaligned, 256 root entries",
     {ts::FatKind::fat16, 2, 0x3F, 0x22222222, "V16B", 1, 256},
     20000,
     true},
    {"FAT32 1 per cluster", {ts::FatKind::fat32, 1, 32130, 0x33333333, "V32A", 0, 0}, 80325, false},
    {"FAT32 2 per cluster, 38 reserved",
     {ts::FatKind::fat32, 2, 0x12345, 0x44444444, "V32B", 38, 0},
     140000,
     false},
};

// Makes the image at `path`. False when a step fails, so callers wrap it in ASSERT_TRUE before
// they read the image.
bool make_volume(const std::string& path, const Volume& v) {
  if (!v.unaligned) return ts::make_fat_volume(path, v.sectors, v.options);
  // The same call as make_fat_volume with -a added.
  if (!ts::create_image(path, v.sectors)) return false;
  // Of the options only the cluster size and the root entries are passed on. FAT16, one reserved
  // sector and 63 hidden sectors are fixed here, so an unaligned Volume has to agree with them,
  // and its label is not used.
  return ts::tool_output({"mkfs.fat", "--invariant", "-a", "-F", "16", "-S", "512", "-s",
                          std::to_string(v.options.sectors_per_cluster), "-R", "1", "-r",
                          std::to_string(v.options.root_entries), "-h", "63", "-g", "255/63", path})
      .has_value();
}

// Each volume is read three ways: by the functions under test, by fsck.fat and by minfo. Where
// both programs report a figure, the layout must match both, so a misread output of one does not
// pass unnoticed.
TEST(FatVolumes, RecognitionAndArithmeticAgreeWithFsckAndMinfo) {
  ts::TempDir dir;
  for (const Volume& v : volumes) {
    SCOPED_TRACE(v.name);
    const std::string image = dir.file("v.img");
    ASSERT_TRUE(make_volume(image, v));
    const bool fat32 = v.options.kind == ts::FatKind::fat32;
    const auto fsck_text = ts::tool_output({"fsck.fat", "-v", "-n", image});
    const auto minfo_text = ts::tool_output({"minfo", "-i", image, "::"}, ts::mtools_env());
    // Fatal, because both texts are dereferenced next; the same holds for the parsed figures.
    ASSERT_TRUE(fsck_text && minfo_text);
    const auto fsck = ts::parse_fsck_figures(*fsck_text);
    ASSERT_TRUE(fsck) << *fsck_text;
    auto minfo = ts::parse_minfo(*minfo_text);

    const std::string boot = volume_sectors(image, 0, 1);
    ASSERT_EQ(boot.size(), 512u);
    // `b` looks into `boot`, which therefore has to stay alive and unchanged to the end of the
    // loop body.
    const SectorView b = sector_of(boot);
    EXPECT_TRUE(has_end_signature(b));
    EXPECT_EQ(is_fat32_boot_record(b), fat32);
    EXPECT_EQ(has_fat32_name(b), fat32);
    EXPECT_EQ(is_fat16_boot_record(b), !fat32);
    EXPECT_EQ(has_fat1x_name(b), !fat32);
    EXPECT_FALSE(has_ntfs_name(b));

    const FatLayout layout = read_fat_layout(b);
    EXPECT_EQ(layout.fault, FatLayoutFault::none);
    EXPECT_EQ(layout.type, fat32 ? FatType::fat32 : FatType::fat16);
    EXPECT_EQ(layout.fat_count, 2u);
    if (fat32) {
      EXPECT_EQ(layout.root_cluster, fsck->root_cluster);
      // FAT32 keeps its FAT size in a 32-bit field of its own, hence another minfo label than the
      // one read for FAT16.
      EXPECT_EQ(layout.fat_size, leading_number(minfo["Big fatlen"]));
      // The FAT32 root directory is a cluster chain, so no sectors are set apart for it.
      EXPECT_EQ(layout.root_dir_sectors, 0u);
      // The image starts with the volume itself, so sector numbers from the boot record serve as
      // image sectors without an offset.
      const std::uint32_t fsinfo = leading_number(minfo["infoSector location"]);
      EXPECT_TRUE(is_fsinfo_sector(sector_of(volume_sectors(image, fsinfo, 1))));
      const std::uint32_t backup = leading_number(minfo["backup boot sector"]);
      EXPECT_TRUE(is_fat32_boot_record(sector_of(volume_sectors(image, backup, 1))));
    } else {
      EXPECT_EQ(layout.root_dir_start, fsck->root_dir_sector);
      // A 512-byte sector holds 16 entries of 32 bytes: the volume with 256 root entries has 16
      // root directory sectors.
      EXPECT_EQ(layout.root_dir_sectors * 16, fsck->root_entries);
      EXPECT_EQ(layout.root_dir_sectors * 16,
                leading_number(minfo["max available root directory slots"]));
      EXPECT_EQ(layout.fat_size, leading_number(minfo["sectors per fat"]));
    }
    // fsck.fat gives the cluster size in bytes and minfo in sectors: 4 sectors are 2048 bytes.
    EXPECT_EQ(layout.sectors_per_cluster * 512, fsck->bytes_per_cluster);
    EXPECT_EQ(layout.sectors_per_cluster, leading_number(minfo["cluster size"]));
    EXPECT_EQ(layout.reserved_sectors, fsck->first_fat_sector);
    EXPECT_EQ(layout.reserved_sectors, leading_number(minfo["reserved (boot) sectors"]));
    EXPECT_EQ(layout.fat_size, fsck->fat_sectors);
    // Copy 1 lies right behind copy 0, one FAT size further on.
    EXPECT_EQ(fat_copy_sector(layout, 1), fsck->first_fat_sector + fsck->fat_sectors);
    EXPECT_EQ(layout.data_start, fsck->data_area_sector);
    // Cluster numbers start at 2, so cluster 2 is the first of the data area. An arithmetic that
    // counted from 0 would be two clusters off here.
    EXPECT_EQ(fat_cluster_sector(layout, 2), fsck->data_area_sector);
    EXPECT_EQ(layout.total_sectors, fsck->total_sectors);

    // Both FAT copies open with the mark of their file system.
    for (std::uint32_t fat : {fat_copy_sector(layout, 0), fat_copy_sector(layout, 1)}) {
      const std::string s = volume_sectors(image, fat, 1);
      EXPECT_EQ(is_fat32_mark(sector_of(s)), fat32) << fat;
      EXPECT_EQ(is_fat32_mark_or_07(sector_of(s)), fat32) << fat;
      EXPECT_EQ(is_fat16_mark(sector_of(s)), !fat32) << fat;
    }
    // The boot sector itself must not be taken for the start of a FAT.
    EXPECT_FALSE(is_fat32_mark(b));
    EXPECT_FALSE(is_fat16_mark(b));
  }
}

// Cluster numbers come from mshowfat and sector numbers from the functions under test. The sector
// read there must hold the right directory or file, which fails if either the layout or the
// cluster arithmetic is off.
TEST(FatVolumes, DirectoriesMadeByMtoolsAreFoundWhereTheArithmeticPoints) {
  ts::TempDir dir;
  for (const Volume& v : {volumes[0], volumes[2]}) {
    SCOPED_TRACE(v.name);
    const std::string image = dir.file("tree.img");
    ASSERT_TRUE(make_volume(image, v));
    ASSERT_TRUE(ts::fill_standard_tree(image, 0, dir.path()));
    const std::string boot = volume_sectors(image, 0, 1);
    const bool fat32 = v.options.kind == ts::FatKind::fat32;
    const FatLayout layout = read_fat_layout(sector_of(boot));

    // The clusters of DOCS and DOCS/2003 are kept, as the ".." entry of 2003 has to point back to
    // DOCS.
    const std::uint32_t docs = mtools_first_cluster(image, "DOCS");
    const std::uint32_t year = mtools_first_cluster(image, "DOCS/2003");
    struct Dir {
      std::uint32_t cluster;
      std::uint32_t parent;
    };
    // A parent of 0 stands for the root directory. That holds on FAT32 too, although the root has
    // a cluster number of its own there.
    for (const Dir& d :
         {Dir{docs, 0}, Dir{year, docs}, Dir{mtools_first_cluster(image, "PHOTOS"), 0}}) {
      // One sector is enough, since "." and ".." are the first two entries of a subdirectory.
      const std::string s = volume_sectors(image, fat_cluster_sector(layout, d.cluster), 1);
      ASSERT_TRUE(is_subdirectory_start(sector_of(s))) << d.cluster;
      EXPECT_EQ(first_cluster(dir_entry_from(bytes_of(s))), d.cluster);
      EXPECT_EQ(first_cluster(dir_entry_from(bytes_of(s) + 32)), d.parent);
    }

    // On FAT32 only the root's first cluster is read. With one sector per cluster that is 16
    // entries, so DOCS and README.TXT must be among the first 16 of the root.
    const std::string root =
        fat32 ? volume_sectors(image, fat_cluster_sector(layout, layout.root_cluster),
                               layout.sectors_per_cluster)
              : volume_sectors(image, layout.root_dir_start, layout.root_dir_sectors);
    EXPECT_FALSE(is_subdirectory_start(sector_of(root)));  // the root has no "." and ".."
    const auto docs_entry = find_entry(root, "DOCS       ");
    ASSERT_TRUE(docs_entry);
    // Only the directory bit is tested, so other attribute bits may be set as well.
    EXPECT_EQ(docs_entry->attributes[0] & attribute_directory, attribute_directory);
    EXPECT_EQ(first_cluster(*docs_entry), docs);
    const auto readme = find_entry(root, "README  TXT");
    ASSERT_TRUE(readme);
    EXPECT_EQ(first_cluster(*readme), mtools_first_cluster(image, "README.TXT"));
    EXPECT_EQ(get_le32(readme->file_size), 300u);

    // A file's first cluster holds the start of its contents.
    const std::string report = ts::standard_tree_files()[2].contents;
    // Entry 2 of the tree list has to be REPORT.TXT and at least 512 bytes long; with a shorter
    // file the expected text would be shorter than the sector read.
    const std::string data = volume_sectors(
        image, fat_cluster_sector(layout, mtools_first_cluster(image, "DOCS/2003/REPORT.TXT")), 1);
    EXPECT_EQ(data, report.substr(0, 512));
  }
}

TEST(NtfsVolume, RecordFieldsAgreeWithNtfsinfo) {
  ts::TempDir dir;
  const std::string image = dir.file("ntfs.img");
  const std::uint32_t sectors = 32067;
  ASSERT_TRUE(ts::make_ntfs_volume(image, sectors, 128583));
  const auto info = ts::tool_output({"ntfsinfo", "-m", "-t", image});
  ASSERT_TRUE(info);
  // Looks up the figure behind "label:" in the ntfsinfo output. A missing label is a non-fatal
  // failure that shows the whole output, and the 0 returned lets the remaining checks run.
  auto number = [&](const char* label) {
    const auto value = ts::number_after(*info, std::string(label) + ":");
    if (!value) ADD_FAILURE() << label << " missing in\n" << *info;
    return value.value_or(0);
  };
  const std::string boot = volume_sectors(image, 0, 1);
  const SectorView b = sector_of(boot);
  EXPECT_TRUE(has_ntfs_name(b));
  EXPECT_TRUE(is_ntfs_boot_record(b));
  EXPECT_FALSE(is_fat32_boot_record(b));
  EXPECT_FALSE(is_fat16_boot_record(b));

  const NtfsBootRecord r = ntfs_boot_record_from(b);
  const std::uint32_t per_cluster = r.sectors_per_cluster[0];
  // Narrowing to 32 bits loses nothing for a volume of 32067 sectors.
  const auto total = static_cast<std::uint32_t>(get_le64(r.total_sectors_64));
  EXPECT_EQ(total, sectors - 1);  // the backup in the last sector is not counted
  EXPECT_EQ(per_cluster * 512, number("Cluster Size"));
  // The division drops an incomplete last cluster: with 8 sectors a cluster, for example, 32066 /
  // 8 is 4008 and 2 sectors are left over.
  EXPECT_EQ(total / per_cluster, number("Volume Size in Clusters"));
  EXPECT_EQ(static_cast<std::uint32_t>(get_le64(r.mft_cluster)),
            number("LCN of Data Attribute for FILE_MFT"));
  EXPECT_EQ(static_cast<std::uint32_t>(get_le64(r.mft_mirror_cluster)),
            number("LCN of Data Attribute for File_MFTMirr"));
  // Sectors count from 0, so the last of 32067 is 32066, the same number as the total in the
  // record, which leaves the backup out.
  EXPECT_EQ(volume_sectors(image, sectors - 1, 1), boot) << "backup boot record in the last sector";
}

// The strict tests want the full name and the end signature, the loose ones the name alone. Each
// row changes one thing, to show which form notices it.
TEST(Recognition, StrictAndLooseFormsOnHandMadeSectors) {
  // Builds a sector of zeros with `text` at offset `at`, without its terminating zero, and the end
  // signature on request.
  auto sector = [](std::size_t at, const char* text, bool signature) {
    Sector s{};
    std::memcpy(s.data() + at, text, std::strlen(text));
    if (signature) {
      s[0x1FE] = 0x55;
      s[0x1FF] = 0xAA;
    }
    return s;
  };
  struct Case {
    const char* name;
    Sector s;
    // In the order of the columns below; a new flag needs a value in each row and a check in the
    // loop.
    bool fat32, fat32_name, fat16, fat1x, ntfs, ntfs_name, fsinfo;
  };
  // The FSInfo rows fill in only the text at the start and the end signature, so is_fsinfo_sector
  // must not ask for more than these two.
  const Case cases[] = {
      {"FAT32", sector(0x52, "FAT32   ", true), true, true, false, false, false, false, false},
      {"FAT32 without signature", sector(0x52, "FAT32   ", false), false, true, false, false, false,
       false, false},
      {"FAT32 five characters only", sector(0x52, "FAT32xyz", true), false, true, false, false,
       false, false, false},
      {"FAT16", sector(0x36, "FAT16   ", true), false, false, true, true, false, false, false},
      {"FAT16 without signature", sector(0x36, "FAT16   ", false), false, false, false, true, false,
       false, false},
      {"FAT12 passes the four-character test only", sector(0x36, "FAT12   ", true), false, false,
       false, true, false, false, false},
      {"NTFS", sector(3, "NTFS    ", true), false, false, false, false, true, true, false},
      {"NTFS without signature", sector(3, "NTFS    ", false), false, false, false, false, false,
       true, false},
      {"NTFS name needs its four blanks", sector(3, "NTFS5   ", true), false, false, false, false,
       false, false, false},
      {"FSInfo", sector(0, "RRaA", true), false, false, false, false, false, false, true},
      {"FSInfo without signature", sector(0, "RRaA", false), false, false, false, false, false,
       false, false},
  };
  for (const Case& c : cases) {
    const SectorView p = c.s;
    EXPECT_EQ(is_fat32_boot_record(p), c.fat32) << c.name;
    EXPECT_EQ(has_fat32_name(p), c.fat32_name) << c.name;
    EXPECT_EQ(is_fat16_boot_record(p), c.fat16) << c.name;
    EXPECT_EQ(has_fat1x_name(p), c.fat1x) << c.name;
    EXPECT_EQ(is_ntfs_boot_record(p), c.ntfs) << c.name;
    EXPECT_EQ(has_ntfs_name(p), c.ntfs_name) << c.name;
    EXPECT_EQ(is_fsinfo_sector(p), c.fsinfo) << c.name;
  }
  // The signature is compared as the word AA55h: the bytes the other way round do not count.
  Sector swapped = sector(0x52, "FAT32   ", false);
  swapped[0x1FE] = 0xAA;
  swapped[0x1FF] = 0x55;
  EXPECT_FALSE(is_fat32_boot_record(swapped));
}

// A mark is judged by the first two FAT entries: 8 bytes for FAT32, 4 for FAT16, each entry
// little-endian.
TEST(Recognition, FatMarks) {
  struct Case {
    std::vector<std::uint8_t> head;
    bool fat32, fat32_or_07, fat16;
  };
  // F8 FF FF 0F reads as 0FFFFFF8h. The plain test looks at the low 28 bits of FAT[1], so
  // FFFFFFFFh and 3FFFFFFFh pass as 0FFFFFFFh. The "or_07" test refuses those two but takes
  // 07FFFFFFh, so neither test includes the other.
  const Case cases[] = {
      {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, true, true, false},
      // FAT[1] with its reserved top four bits set, as some systems write it.
      {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF}, true, false, false},
      {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x3F}, true, false, false},
      {{0xF8, 0xFF, 0xFF, 0x0F, 0xFE, 0xFF, 0xFF, 0xFF}, false, false, false},
      {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x07}, false, true, false},
      {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x03}, false, false, false},
      {{0xF0, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, false, false, false},
      {{0xF8, 0xFF, 0xFF, 0xFF}, false, false, true},
      {{0xF8, 0xFF, 0xFF, 0x7F}, false, false, false},
  };
  for (const Case& c : cases) {
    // Bytes behind `head` are zero, so in the rows of four bytes the second FAT32 entry is 0.
    Sector s{};
    std::copy(c.head.begin(), c.head.end(), s.begin());
    // The last byte tells most rows apart; as an int it is printed as a number, not as a
    // character.
    EXPECT_EQ(is_fat32_mark(s), c.fat32) << int{c.head.back()};
    EXPECT_EQ(is_fat32_mark_or_07(s), c.fat32_or_07) << int{c.head.back()};
    EXPECT_EQ(is_fat16_mark(s), c.fat16) << int{c.head.back()};
    // The expected mark follows the plain FAT32 test, so a FAT[1] of 07FFFFFFh counts as none
    // here.
    const FatMark mark = c.fat32 ? FatMark::fat32 : c.fat16 ? FatMark::fat16 : FatMark::none;
    EXPECT_EQ(fat_mark_of(s), mark) << int{c.head.back()};
  }
}

TEST(Recognition, SubdirectoryStartByNamesAlone) {
  Sector s{};
  std::memcpy(s.data(), dot_name, 11);
  std::memcpy(s.data() + 32, dotdot_name, 11);
  s[0x0B] = 0x00;  // attribute bytes are not looked at
  s[32 + 0x0B] = 0x20;
  s[32 + 0x14] = 0x01;  // ".." high half 0001h, low half 0000h
  EXPECT_TRUE(is_subdirectory_start(s));
  // Both halves count: 0001h shifted up by 16 bits plus 0000h is 65536, while reading only the low
  // half would give 0.
  EXPECT_EQ(first_cluster(dir_entry_from(s.data() + 32)), 65536u);

  Sector wrong = s;
  wrong[32 + 10] = '.';  // "..        ." is not the name
  EXPECT_FALSE(is_subdirectory_start(wrong));
  // Starts again from the good sector, so that this is its only flaw.
  wrong = s;
  std::memcpy(wrong.data() + 32, dot_name, 11);  // "." twice
  EXPECT_FALSE(is_subdirectory_start(wrong));
}

// The generated record of the tables, laid down byte by byte.
Sector expected_generated(bool fat32, std::uint8_t spc, std::uint16_t reserved,
                          std::uint16_t root_entries, std::uint32_t fat, std::uint32_t total,
                          std::uint16_t heads, std::uint16_t spt, std::uint32_t hidden) {
  // Starts from zeros: a byte not set below must be zero in the generated record, as the tests
  // compare whole sectors.
  Sector s{};
  auto text = [&](std::size_t at, const char* t) { std::memcpy(s.data() + at, t, std::strlen(t)); };
  text(3, "MSWIN4.1");
  // Label and file system name are adjacent, 11 + 8 characters. The name thus lands at 0x47 + 11 =
  // 0x52 for FAT32 and 0x2B + 11 = 0x36 for FAT16, where the recognition tests above put it.
  text(fat32 ? 0x47 : 0x2B, fat32 ? "NO NAME    FAT32   " : "NO NAME    FAT16   ");
  // 24 characters from 0x1BE end before 0x1D6, clear of the signature at 0x1FE.
  text(0x1BE, "###_VELDRIN_OSKAMERA_###");
  s[0] = 0xEB;
  // A short jump counts from the byte behind its two: 2 + 0x58 = 0x5A and 2 + 0x3C = 0x3E, each
  // the first byte after the file system name.
  s[1] = fat32 ? 0x58 : 0x3C;
  s[2] = 0x90;
  // The high byte of 0200h, 512 bytes a sector; the low byte at 0x0B stays zero.
  s[0x0C] = 0x02;
  s[0x10] = 0x02;
  s[0x15] = 0xF8;
  // This group of fields is laid out alike in both records but lies 0x1C bytes further on in
  // FAT32, behind the fields only FAT32 has.
  s[fat32 ? 0x40 : 0x24] = 0x80;
  s[fat32 ? 0x42 : 0x26] = 0x29;
  s[0x1FE] = 0x55;
  s[0x1FF] = 0xAA;
  s[0x0D] = spc;
  put_le16(std::span<std::uint8_t, 2>(s.data() + 0x0E, 2), reserved);
  put_le16(std::span<std::uint8_t, 2>(s.data() + 0x18, 2), spt);
  put_le16(std::span<std::uint8_t, 2>(s.data() + 0x1A, 2), heads);
  put_le32(std::span<std::uint8_t, 4>(s.data() + 0x1C, 4), hidden);
  // The 32-bit total is used whatever the size of the volume; the 16-bit one at 0x13 is left zero.
  put_le32(std::span<std::uint8_t, 4>(s.data() + 0x20, 4), total);
  if (fat32) {
    // Root directory in cluster 2, FSInfo in sector 1, backup boot record in sector 6.
    // `root_entries` is not used for FAT32.
    s[0x2C] = 0x02;
    s[0x30] = 0x01;
    s[0x32] = 0x06;
    put_le32(std::span<std::uint8_t, 4>(s.data() + 0x24, 4), fat);
  } else {
    put_le16(std::span<std::uint8_t, 2>(s.data() + 0x11, 2), root_entries);
    put_le16(std::span<std::uint8_t, 2>(s.data() + 0x16, 2), static_cast<std::uint16_t>(fat));
  }
  return s;
}

Sector bytes_of_record(const BootRecord32& r) {
  // Not cleared first, so the comparisons of whole sectors rely on store_record filling all 512
  // bytes.
  Sector s;
  store_record(r, s.data());
  return s;
}
Sector bytes_of_record(const BootRecord16& r) {
  Sector s;
  store_record(r, s.data());
  return s;
}

TEST(Generated, Fat32RecordHasExactlyTheTableBytes) {
  // The fields get different values, so that two of them swapped would show.
  const Sector s =
      bytes_of_record(build_fat32_boot_record({8, 0x26, 0x1234, 0xFEDCBA, 255, 63, 0x3F}));
  EXPECT_EQ(s, expected_generated(true, 8, 0x26, 0, 0x1234, 0xFEDCBA, 255, 63, 0x3F));
  // These checks spell out bytes without expected_generated, so a slip in that helper cannot hide
  // the same slip in the generator.
  EXPECT_EQ(s[0x0B], 0x00);
  EXPECT_EQ(s[0x0C], 0x02);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data() + 0x47), 19), "NO NAME    FAT32   ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data() + 0x1BE), 24),
            "###_VELDRIN_OSKAMERA_###");
  for (std::size_t at : {0x11u, 0x12u, 0x13u, 0x14u, 0x16u, 0x17u, 0x28u, 0x29u, 0x2Au, 0x2Bu,
                         0x41u, 0x43u, 0x44u, 0x45u, 0x46u}) {
    EXPECT_EQ(s[at], 0) << std::hex << at;
  }
  for (std::size_t at = 0x34; at <= 0x3F; ++at) EXPECT_EQ(s[at], 0) << std::hex << at;
  EXPECT_TRUE(is_fat32_boot_record(s));

  // Only the low bits each field holds are kept; hidden_sectors is the partition start in all
  // its 32 bits, whatever the track size.
  const Sector wide =
      bytes_of_record(build_fat32_boot_record({0x180, 0x12345, 0x1234567, 1, 256, 63, 0x0FB0400}));
  // The cluster size 0x180 keeps 8 bits, 0x80, and the reserved count 0x12345 keeps 16 bits,
  // 0x2345. The FAT size 0x1234567 fits its 32-bit field whole.
  EXPECT_EQ(wide, expected_generated(true, 0x80, 0x2345, 0, 0x1234567, 1, 256, 63, 0x0FB0400));
  EXPECT_EQ(std::vector<std::uint8_t>(wide.begin() + 0x1C, wide.begin() + 0x20),
            (std::vector<std::uint8_t>{0x00, 0x04, 0xFB, 0x00}));
}

TEST(Generated, Fat16RecordHasExactlyTheTableBytes) {
  // The second figure is the root directory in sectors: 32 x 16 gives the 512 entries expected
  // below. The reserved count is no parameter.
  const Sector s = bytes_of_record(build_fat16_boot_record({4, 32, 0xF0, 0x7D43, 255, 63, 0x3F}));
  EXPECT_EQ(s, expected_generated(false, 4, 1, 512, 0xF0, 0x7D43, 255, 63, 0x3F));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data() + 0x2B), 19), "NO NAME    FAT16   ");
  EXPECT_EQ(s[0x24], 0x80);
  EXPECT_EQ(s[0x26], 0x29);
  for (std::size_t at = 0x40; at <= 0x1BD; ++at) EXPECT_EQ(s[at], 0) << std::hex << at;
  for (std::size_t at = 0x1D6; at <= 0x1FD; ++at) EXPECT_EQ(s[at], 0) << std::hex << at;
  EXPECT_EQ(s[0x13], 0);  // total_sectors_16 stays 0 even for a small volume
  EXPECT_EQ(s[0x14], 0);
  EXPECT_TRUE(is_fat16_boot_record(s));

  // root_entry_count = 16 x root sectors in 16 bits; the FAT size keeps its low 16 bits.
  const Sector wide =
      bytes_of_record(build_fat16_boot_record({2, 0x1001, 0x12345, 5, 16, 17, 0x1B7C6}));
  // 0x1001 root sectors x 16 is 0x10010, of which 16 bits keep 0x0010; the FAT size 0x12345
  // becomes 0x2345.
  EXPECT_EQ(wide, expected_generated(false, 2, 1, 0x0010, 0x2345, 5, 16, 17, 0x1B7C6));
}

// A record generated from a real volume's own figures, written over its boot sector, must
// describe that volume: fsck.fat finds nothing to fix and mtools still reads the files.
TEST(Generated, RecordsForRealVolumesPassFsckAndMtools) {
  ts::TempDir dir;
  // FAT16 records always say 1 reserved sector, so that volume is made unaligned with -R 1.
  const Volume fat16 = {"FAT16", {ts::FatKind::fat16, 4, 63, 0, "", 1, 512}, 32067, true};
  // `v` is a copy, so clearing the label below leaves the shared table as it was.
  for (Volume v : {volumes[2], volumes[3], fat16}) {
    SCOPED_TRACE(v.name);
    // A generated record says "NO NAME"; a label in the root directory would differ from it.
    v.options.label.clear();
    const std::string image = dir.file("gen.img");
    ASSERT_TRUE(make_volume(image, v));
    ASSERT_TRUE(ts::fill_standard_tree(image, 0, dir.path()));
    // The figures have to be taken before the boot sector is overwritten: they feed the generator
    // and are what the volume is compared with afterwards.
    const auto before_text = ts::tool_output({"fsck.fat", "-v", "-n", image});
    ASSERT_TRUE(before_text);
    const auto before = ts::parse_fsck_figures(*before_text);
    ASSERT_TRUE(before);
    const std::uint32_t spc = before->bytes_per_cluster / 512;
    Sector record;
    if (v.options.kind == ts::FatKind::fat32) {
      record = bytes_of_record(
          build_fat32_boot_record({spc, before->reserved_sectors, before->fat_sectors,
                                   before->total_sectors, 255, 63, 63}));
      // The generator leaves the backup alone; fsck.fat compares the two, so the test writes
      // the record there as well to see what fsck.fat makes of the record itself.
      ASSERT_TRUE(ts::write_image_sector(image, 6, record));
    } else {
      // The generator wants root sectors, not entries: 512 / 16 = 32, which it multiplies back to
      // 512.
      record = bytes_of_record(
          build_fat16_boot_record({spc, before->root_entries / 16, before->fat_sectors,
                                   before->total_sectors, 255, 63, 63}));
    }
    ASSERT_TRUE(ts::write_image_sector(image, 0, record));

    // run_tool gives the exit status and both outputs, so a complaint of fsck.fat is shown in
    // full. With -n it changes nothing on the image.
    const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-v", "-n", image});
    EXPECT_EQ(fsck.status, 0) << fsck.output << fsck.errors;
    const auto after = ts::parse_fsck_figures(fsck.output);
    ASSERT_TRUE(after) << fsck.output;
    EXPECT_EQ(after->data_area_sector, before->data_area_sector);
    EXPECT_EQ(after->fat_sectors, before->fat_sectors);
    EXPECT_EQ(after->total_sectors, before->total_sectors);
    // Held against the 63 given to the generator and not against `before`, since the volume may
    // have been made with another value.
    EXPECT_EQ(after->hidden_sectors, 63u);
    // mtools finds the FATs, the root and the clusters through the new record, so intact contents
    // show that its figures fit the volume.
    for (const ts::TreeFile& f : ts::standard_tree_files()) {
      const auto contents =
          ts::tool_output({"mtype", "-i", image, "::/" + f.path}, ts::mtools_env());
      ASSERT_TRUE(contents) << f.path;
      EXPECT_EQ(*contents, f.contents) << f.path;
    }
  }
}

}  // namespace
