// The DOS drive layer on volumes made by mkfs.fat and mtools: volume sectors inside a volume
// image and inside a whole-disk image, the volume's end, the fault list in volume sectors,
// durable writes, the default drive and current directories, the FAT-chain directory reads,
// and LOCK/UNLOCK seen from another open of the same backing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/fat_records.h"
#include "platform/dos/dos_drive.h"
#include "support/fixtures.h"
#include "support/loop_device.h"
#include "support/run_program.h"

namespace {

using testsupport::read_file;
using testsupport::TempDir;

// Drives are counted from 0 for A, so E is 4 and F is 5.
constexpr std::uint8_t drive_e = 4;

// The environment variables that clear() removes. Add a variable here when a test starts to set
// it, or its value stays in the process and reaches the tests that run after it.
const char* const layer_variables[] = {"DOSDRIVE_E", "DOSDRIVE_E_START", "DOSDRIVE_E_FAULTS",
                                       "DOSDRIVE_F", "DOSCURDRIVE",      "DOSCURDIR_E"};

// Fixture that drives the layer through environment variables alone: a test sets them with map(),
// then calls the dos functions. Both the environment and the layer's state belong to the process
// and not to the fixture, so they are cleared on both sides of a test. The clear before it also
// drops values inherited from the shell.
class DosDrive : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name : layer_variables) ::unsetenv(name);
    dos::reset_all();
  }
  // Adds to the environment and removes nothing. A test that maps twice keeps the earlier
  // variables it doesn't name again, so call clear() first where a leftover would matter. The
  // reset comes after the variables are set, so the next dos call starts from the new values.
  static void map(const std::map<std::string, std::string>& env) {
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    dos::reset_all();
  }

  // A small file whose every 512-byte sector carries its number, in a boot-record-less image.
  std::string numbered_image(std::uint32_t sectors) {
    // The cast makes the size multiplication happen in std::size_t instead of 32 bits.
    std::string bytes(std::size_t{sectors} * 512, '\0');
    // The number goes into the first four bytes in the host's byte order, and number_in reads it
    // back the same way. Sector 0 holds zero and so looks like an untouched zeroed buffer; tests
    // that look at numbers use later sectors.
    for (std::uint32_t s = 0; s < sectors; ++s) std::memcpy(&bytes[s * 512], &s, 4);
    const std::string path = dir_.file("numbered.img");
    testsupport::write_file(path, bytes);
    return path;
  }

  // Here `sector` is a position in the buffer, not on the volume: after a read that began at
  // volume sector 2, position 0 holds volume sector 2.
  static std::uint32_t number_in(const std::vector<std::uint8_t>& buffer, std::size_t sector) {
    std::uint32_t n = 0;
    std::memcpy(&n, buffer.data() + sector * 512, 4);
    return n;
  }

  TempDir dir_;
};

TEST_F(DosDrive, ReadsVolumeSectorsFromTheStartInsideAWholeDiskImage) {
  const std::string image = numbered_image(64);
  // Start sectors are written in hexadecimal: 1a is 26, which leaves 64 - 26 = 38 sectors for the
  // volume.
  map({{"DOSDRIVE_E", image}, {"DOSDRIVE_E_START", "1a"}});
  ASSERT_EQ(dos::drive_kind(drive_e), dos::DriveKind::volume);
  EXPECT_EQ(dos::sector_bytes(drive_e), 512u);
  EXPECT_EQ(dos::volume_sectors(drive_e), 64u - 0x1A);  // no boot record: up to the end
  std::vector<std::uint8_t> buffer(3 * 512);
  ASSERT_EQ(dos::absolute_read(drive_e, 2, 3, buffer.data()), 0);
  // Volume sector 2 is image sector 0x1A + 2 = 0x1C, and the third sector read is 0x1E.
  EXPECT_EQ(number_in(buffer, 0), 0x1Cu);
  EXPECT_EQ(number_in(buffer, 2), 0x1Eu);
  // Reaching past the end moves the sectors before it and fails.
  buffer.assign(buffer.size(), 0);
  // The read begins at volume sector 37, which is image sector 63, the last one. Its two other
  // sectors lie past the end, and the buffer was zeroed first so that a zero shows they were not
  // filled.
  EXPECT_EQ(dos::absolute_read(drive_e, 64 - 0x1A - 1, 3, buffer.data()), -1);
  EXPECT_EQ(number_in(buffer, 0), 63u);
  EXPECT_EQ(number_in(buffer, 1), 0u);
}

TEST_F(DosDrive, AVolumeEndsWhereItsBootRecordSaysInsideALargerDisk) {
  // A FAT16 volume copied into a disk of 20000 sectors at sector 100.
  const std::string volume = dir_.file("v.img");
  testsupport::FatVolumeOptions o;
  o.kind = testsupport::FatKind::fat16;
  ASSERT_TRUE(testsupport::make_fat_volume(volume, 8000, o));
  // The 16-bit sector count of the boot record is enough here because the volume has fewer than
  // 65536 sectors. A larger one would keep zero in this field and its count elsewhere.
  const std::uint32_t total = le16_at(testsupport::read_image_sector(volume, 0)->data(), 0x13);
  ASSERT_GT(total, 7000u);
  const std::string disk = dir_.file("disk.img");
  ASSERT_TRUE(testsupport::create_image(disk, 20000));
  ASSERT_TRUE(testsupport::copy_into_image(volume, disk, 100));
  // Hexadecimal 64 is sector 100, where the volume was copied to.
  map({{"DOSDRIVE_E", disk}, {"DOSDRIVE_E_START", "64"}});
  // The end comes from the boot record: without it the volume would seem to run on to the end of
  // the disk, 20000 - 100 = 19900 sectors.
  EXPECT_EQ(dos::volume_sectors(drive_e), total);
  std::vector<std::uint8_t> buffer(2 * 512);
  EXPECT_EQ(dos::absolute_read(drive_e, total - 2, 2, buffer.data()), 0);
  // The second sector asked for exists on the disk but lies behind the volume, so the read has to
  // fail.
  EXPECT_EQ(dos::absolute_read(drive_e, total - 1, 2, buffer.data()), -1);
  ASSERT_EQ(dos::absolute_read(drive_e, 0, 1, buffer.data()), 0);
  EXPECT_EQ(std::memcmp(buffer.data() + 0x36, "FAT16", 5), 0);
}

TEST_F(DosDrive, LargeSectorsComeWholeAndFaultsCoverWholeSectors) {
  const std::string volume = dir_.file("v4k.img");
  // The image is sized in 512-byte sectors: eight of them make one 4096-byte sector, which gives
  // the 4000 volume sectors expected below.
  ASSERT_TRUE(testsupport::create_image(volume, 8 * 4000));
  ASSERT_TRUE(testsupport::tool_output(
      {"mkfs.fat", "--invariant", "-F", "12", "-S", "4096", "-s", "1", volume}));
  map({{"DOSDRIVE_E", volume}, {"DOSDRIVE_E_FAULTS", "bad=3"}});
  ASSERT_EQ(dos::sector_bytes(drive_e), 4096u);
  EXPECT_EQ(dos::volume_sectors(drive_e), 4000u);
  // The 0xEE filling tells bytes that were not written apart from zeros that were read.
  std::vector<std::uint8_t> buffer(2 * 4096, 0xEE);
  ASSERT_EQ(dos::absolute_read(drive_e, 0, 2, buffer.data()), 0);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), read_file(volume).substr(0, 8192));
  buffer.assign(buffer.size(), 0xEE);
  EXPECT_EQ(dos::absolute_read(drive_e, 2, 2, buffer.data()), -1);
  // Volume sector 2 (backing sectors 16-23) moved whole; sector 3 not at all.
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4096),
            read_file(volume).substr(2 * 4096, 4096));
  EXPECT_EQ(buffer[4096], 0xEE);
}

TEST_F(DosDrive, FaultAddressesCountFromTheVolumeStart) {
  const std::string image = numbered_image(64);
  const std::string before = read_file(image);
  // The addresses are hexadecimal volume sectors, so bad=5 is image sector 0x15. The four kinds
  // differ in what they hit: bad fails a read, wbad fails a write, lostwrite drops a write but
  // reports success, and vbad fails just the read from the medium.
  map({{"DOSDRIVE_E", image},
       {"DOSDRIVE_E_START", "10"},
       {"DOSDRIVE_E_FAULTS", "bad=5;wbad=8;lostwrite=9;vbad=a"}});
  dos::declare_writer(drive_e);
  std::vector<std::uint8_t> buffer(4 * 512);
  EXPECT_EQ(dos::absolute_read(drive_e, 4, 1, buffer.data()), 0);
  // Reads volume sectors 3, 4 and 5. The bad one is last, so buffer position 1 is volume sector 4,
  // image sector 0x14.
  EXPECT_EQ(dos::absolute_read(drive_e, 3, 3, buffer.data()), -1);
  EXPECT_EQ(number_in(buffer, 1), 0x14u);  // the sector before the bad one was moved
  const std::vector<std::uint8_t> ones(512, 0x11);
  EXPECT_EQ(dos::absolute_write(drive_e, 8, 1, ones.data()), -1);
  EXPECT_EQ(dos::absolute_write(drive_e, 9, 1, ones.data()), 0);  // reports success...
  // One comparison covers both writes: neither the refused one nor the lost one may have touched
  // the image.
  EXPECT_EQ(read_file(image), before);                            // ...and changes nothing
  // An ordinary read of the vbad sector succeeds while the medium read fails, and the medium read
  // of the next sector shows that the fault covers that one sector.
  EXPECT_EQ(dos::absolute_read(drive_e, 0xA, 1, buffer.data()), 0);
  EXPECT_EQ(dos::absolute_read_medium(drive_e, 0xA, 1, buffer.data()), -1);
  EXPECT_EQ(dos::absolute_read_medium(drive_e, 0xB, 1, buffer.data()), 0);
}

TEST_F(DosDrive, WritesLandOnTheMediumOnlyForADeclaredWriter) {
  const std::string image = numbered_image(32);
  std::string expected = read_file(image);
  const std::vector<std::uint8_t> data(2 * 512, 0x5A);
  map({{"DOSDRIVE_E", image}, {"DOSDRIVE_E_START", "4"}});
  // No writer is declared yet, so the write is refused and the image has to stay as it was.
  EXPECT_EQ(dos::absolute_write(drive_e, 1, 2, data.data()), -1);
  EXPECT_EQ(read_file(image), expected);
  dos::declare_writer(drive_e);  // reopens the drive read-write
  ASSERT_EQ(dos::absolute_write(drive_e, 1, 2, data.data()), 0);
  // Volume sector 1 with the start at 4 is image sector 5; two sectors are 1024 bytes.
  expected.replace(5 * 512, 1024, std::string(1024, 0x5A));
  EXPECT_EQ(read_file(image), expected);
  std::vector<std::uint8_t> back(2 * 512);
  ASSERT_EQ(dos::absolute_read_medium(drive_e, 1, 2, back.data()), 0);
  EXPECT_EQ(back, data);

  // The start of 4 from the first map() still holds. The reset inside map() is followed by a new
  // declaration, so the refusal below comes from the readonly fault and not from a missing writer.
  map({{"DOSDRIVE_E", image}, {"DOSDRIVE_E_FAULTS", "readonly"}});
  dos::declare_writer(drive_e);
  EXPECT_EQ(dos::absolute_write(drive_e, 1, 1, data.data()), -1);
}

TEST_F(DosDrive, UnusableVariablesLeaveTheDriveAbsent) {
  const std::string image = numbered_image(8);
  const std::vector<std::map<std::string, std::string>> cases = {
      {{"DOSDRIVE_E", dir_.file("missing.img")}},
      {{"DOSDRIVE_E", image}, {"DOSDRIVE_E_START", "12g"}},
      {{"DOSDRIVE_E", image}, {"DOSDRIVE_E_START", "9"}},  // past the end
      {{"DOSDRIVE_E", image}, {"DOSDRIVE_E_FAULTS", "bad=x"}},
      {{"DOSDRIVE_E", "/dev/null"}},
  };
  std::vector<std::uint8_t> buffer(512);
  for (const auto& env : cases) {
    // Needed because map() only adds: the start "12g" of one case would otherwise spoil the next
    // ones and hide whether their own value is refused.
    clear();
    map(env);
    // Capturing starts after map(), so the complaint has to come from the first use of the drive,
    // and it has to name the variable.
    testing::internal::CaptureStderr();
    EXPECT_EQ(dos::drive_kind(drive_e), dos::DriveKind::absent) << env.begin()->second;
    EXPECT_EQ(dos::absolute_read(drive_e, 0, 1, buffer.data()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("DOSDRIVE_E"), std::string::npos);
  }
  clear();
  EXPECT_EQ(dos::drive_kind(drive_e), dos::DriveKind::absent);  // unset: silently absent
}

TEST_F(DosDrive, ADirectoryDriveHasARootAndNoSectors) {
  map({{"DOSDRIVE_F", dir_.path()}});
  EXPECT_EQ(dos::drive_kind(5), dos::DriveKind::directory);
  // The root comes back with a slash at its end, ready for a file name to be appended.
  EXPECT_EQ(dos::directory_root(5), dir_.path() + "/");
  std::vector<std::uint8_t> buffer(512);
  EXPECT_EQ(dos::absolute_read(5, 0, 1, buffer.data()), -1);
  // Drive E is not mapped here, and a drive without a directory gives an empty root.
  EXPECT_EQ(dos::directory_root(drive_e), "");
}

TEST_F(DosDrive, DefaultDriveFromDoscurdrive) {
  // One letter in either case, with an optional colon, is accepted and gives 0 to 25. Here -1
  // stands for a refused value.
  const std::vector<std::pair<std::string, int>> cases = {
      {"E", 4}, {"e", 4}, {"e:", 4}, {"Z:", 25}, {"A", 0}, {"EE", -1}, {"1", -1}, {"E:\\", -1}};
  for (const auto& [text, index] : cases) {
    map({{"DOSCURDRIVE", text}});
    testing::internal::CaptureStderr();
    const std::optional<std::uint8_t> drive = dos::default_drive();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(drive ? *drive : -1, index) << text;
    // A message is expected exactly when the value is refused.
    EXPECT_EQ(errors.empty(), index >= 0) << text;
  }
  clear();
  EXPECT_FALSE(dos::default_drive());
}

TEST_F(DosDrive, CurrentDirectoryComponents) {
  using Parts = std::vector<std::string>;
  // An empty list is the root directory, while nullopt is a refused value. Names come back in
  // upper case, and the leading backslash and a single trailing one may be present or not. An
  // empty component, a dot name, a slash or a colon refuses the whole text.
  const std::vector<std::pair<std::string, std::optional<Parts>>> cases = {
      {"\\", Parts{}},
      {"\\DOCS\\2003", Parts{"DOCS", "2003"}},
      {"docs\\2003\\", Parts{"DOCS", "2003"}},
      {"\\DOCS\\\\2003", std::nullopt},
      {"\\DOCS\\..", std::nullopt},
      {"\\.", std::nullopt},
      {"\\a/b", std::nullopt},
      {"\\C:X", std::nullopt},
  };
  for (const auto& [text, parts] : cases) {
    map({{"DOSCURDIR_E", text}});
    // Captured only to keep the complaints about refused values out of the test output; the text
    // is dropped below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(dos::current_directory(drive_e), parts) << text;
    testing::internal::GetCapturedStderr();
  }
  clear();
  // With the variable unset the current directory is the root, not a failure.
  EXPECT_EQ(dos::current_directory(drive_e), Parts{});
}

// Whether another open file description of `path` can take an exclusive flock now.
bool others_can_lock(const std::string& path) {
  // An flock belongs to the open file description, so this new open competes with the layer's own
  // even though both are in one process.
  const int fd = ::open(path.c_str(), O_RDONLY);
  // LOCK_NB makes a held lock fail at once; without it the test would wait for a lock that its own
  // process holds. A lock gained here ends with the close.
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return locked;
}

TEST_F(DosDrive, LockAndUnlockHoldTheBackingAgainstOtherOpens) {
  const std::string image = numbered_image(16);
  map({{"DOSDRIVE_E", image}});
  dos::declare_writer(drive_e);
  EXPECT_TRUE(others_can_lock(image));
  EXPECT_EQ(dos::run_command("LOCK e:"), 0);
  EXPECT_TRUE(dos::holds_lock(drive_e));
  EXPECT_FALSE(others_can_lock(image));
  EXPECT_EQ(dos::run_command("LOCK E:"), 0);  // already held
  // One UNLOCK ends the lock after two LOCKs, so they are not counted. Case and extra spaces don't
  // matter.
  EXPECT_EQ(dos::run_command("  unlock   E:  "), 0);
  EXPECT_FALSE(dos::holds_lock(drive_e));
  EXPECT_TRUE(others_can_lock(image));

  // A lock another process holds is refused.
  const int other = ::open(image.c_str(), O_RDONLY);
  // This separate open plays the part of the other process, since flock tells the two descriptions
  // apart.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(dos::run_command("LOCK E:"), -1);
  EXPECT_FALSE(dos::holds_lock(drive_e));
  ::close(other);
}

TEST_F(DosDrive, TheInterpreterRunsNothingElse) {
  const std::string image = numbered_image(16);
  map({{"DOSDRIVE_E", image}, {"DOSDRIVE_F", dir_.path()}});
  const std::string marker = dir_.file("ran");
  // Most of these are near misses of a valid command: no drive, no colon, two letters, a digit, no
  // space, an unmapped drive (G:) and a directory drive, which has no sectors (F:).
  for (const std::string& line : std::vector<std::string>{
           "LOCK", "LOCK E", "LOCK EE:", "LOCK 1:", "LOCKE:", "LOCK G:", "LOCK F:",
           "LOCK E: & touch " + marker, "touch " + marker, "UNLOCK G:", ""}) {
    EXPECT_EQ(dos::run_command(line), -1) << line;
  }
  // One refused line begins with a valid "LOCK E:". These checks show that it was refused whole
  // and not carried out up to the ampersand.
  EXPECT_FALSE(dos::holds_lock(drive_e));
  EXPECT_TRUE(others_can_lock(image));
  // The marker would exist if a shell had been given either of the lines with touch.
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

// ---- directories along the FAT chain ----

// The 11-byte names of the used entries of a directory's bytes (deleted and long-name entries
// skipped), in order.
std::vector<std::string> entry_names(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> names;
  // A first byte of zero marks the end of the used entries, so what follows is not looked at. A
  // piece shorter than 32 bytes at the end is ignored.
  for (std::size_t at = 0; at + 32 <= bytes.size() && bytes[at] != 0; at += 32) {
    // Only deleted entries (0xE5) and long-name entries (attribute 0x0F) are skipped; a volume
    // label would be listed like a file.
    if (bytes[at] == 0xE5 || bytes[at + 11] == 0x0F) continue;
    names.emplace_back(reinterpret_cast<const char*>(&bytes[at]), 11);
  }
  return names;
}

// `name` must hold all 11 characters, padded with spaces and without a dot, because 11 bytes are
// compared. A name that isn't found gives 0, which read_directory takes as the root, so ask only
// for entries that exist.
std::uint32_t entry_cluster(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  for (std::size_t at = 0; at + 32 <= bytes.size(); at += 32) {
    if (std::memcmp(&bytes[at], name.data(), 11) == 0) {
      // The cluster number is split: its low half is at 0x1A and its high half at 0x14, both
      // little-endian. Bytes 05 01 at 0x1A and 02 00 at 0x14 give 0x00020105.
      return static_cast<std::uint32_t>(bytes[at + 0x1A] | bytes[at + 0x1B] << 8 |
                                        bytes[at + 0x14] << 16 | bytes[at + 0x15] << 24);
    }
  }
  return 0;
}

// Runs its tests once for each FAT kind. The kinds differ in where the root lies, a fixed region
// on FAT16 and a cluster chain on FAT32, and in the width of a FAT entry, so the tests take both
// from the boot record and the parameter.
class DosDirectories : public DosDrive, public ::testing::WithParamInterface<testsupport::FatKind> {
 protected:
  // A volume with the standard tree and \MANY holding 40 files, so \MANY's directory spans
  // several clusters of 512 bytes (16 entries each) that mtools allocates one after another.
  void make_volume(unsigned fat_count = 0) {
    volume_ = dir_.file("vol.img");
    testsupport::FatVolumeOptions o;
    o.kind = GetParam();
    o.fat_count = fat_count;
    // The number of clusters decides the FAT kind. With 512-byte clusters, 70000 sectors stay
    // above the 65525 clusters that FAT32 needs, and 20000 stay within the range of FAT16.
    ASSERT_TRUE(testsupport::make_fat_volume(
        volume_, o.kind == testsupport::FatKind::fat32 ? 70000 : 20000, o));
    ASSERT_TRUE(testsupport::fill_standard_tree(volume_, 0, dir_.path()));
    const auto env = testsupport::mtools_env();
    ASSERT_TRUE(testsupport::tool_output({"mmd", "-i", volume_, "::/MANY"}, env));
    const std::string one = dir_.file("one.txt");
    testsupport::write_file(one, "x");
    for (int i = 0; i < 40; ++i) {
      std::vector<std::string> argv = {"mcopy", "-i", volume_, one,
                                       "::/MANY/F" + std::to_string(i) + ".TXT"};
      ASSERT_TRUE(testsupport::tool_output(argv, env));
    }
    // Mapped last, once the tools have finished changing the image, so the layer starts from its
    // final contents.
    map({{"DOSDRIVE_E", volume_}});
  }
  std::string volume_;
};

TEST_P(DosDirectories, FollowTheChainAndStopWhereTheFatIsLost) {
  make_volume();
  std::vector<std::uint8_t> root;
  // Cluster 0 asks for the root directory on both kinds.
  ASSERT_TRUE(dos::read_directory(drive_e, 0, &root));
  const std::vector<std::string> names = entry_names(root);
  EXPECT_EQ(names, (std::vector<std::string>{"DISKMEND   ", "DOCS       ", "PHOTOS     ",
                                             "README  TXT", "MANY       "}));
  std::vector<std::uint8_t> many;
  ASSERT_TRUE(dos::read_directory(drive_e, entry_cluster(root, "MANY       "), &many));
  EXPECT_EQ(entry_names(many).size(), 2u + 40u);  // "." and ".." and the files
  // The read returns whole clusters, unused tail included: 42 entries take 1344 bytes, which fill
  // three clusters, or 1536 bytes.
  EXPECT_EQ(many.size() % 512, 0u);
  EXPECT_GE(many.size(), 42u * 32);

  // Both FATs zeroed: the directory reads as its first cluster.
  const std::uint32_t cluster = entry_cluster(root, "MANY       ");
  const auto boot = testsupport::read_image_sector(volume_, 0);
  const std::uint32_t reserved = le16_at(boot->data(), 0x0E);
  // The 16-bit FAT size is zero on FAT32, which keeps it in the 32-bit field at 0x24.
  const std::uint32_t fat =
      le16_at(boot->data(), 0x16) ? le16_at(boot->data(), 0x16) : le32_at(boot->data(), 0x24);
  // The FATs begin right after the reserved sectors. Both copies are wiped, so that no second copy
  // can supply the chain.
  for (std::uint32_t s = reserved; s < reserved + 2 * fat; ++s) {
    ASSERT_TRUE(testsupport::write_image_sector(volume_, s, Sector{}));
  }
  // The image was changed behind the layer's back; the reset drops what it holds from the earlier
  // reads.
  dos::reset_all();
  ASSERT_TRUE(dos::read_directory(drive_e, cluster, &many));
  EXPECT_EQ(many.size(), 512u);
  // One 512-byte cluster has room for 16 entries, all in use here: the two dot entries and 14
  // files.
  EXPECT_EQ(entry_names(many).size(), 16u);
}

TEST_P(DosDirectories, AChainThatComesBackOnItselfEnds) {
  make_volume();
  std::vector<std::uint8_t> root;
  ASSERT_TRUE(dos::read_directory(drive_e, 0, &root));
  const std::uint32_t cluster = entry_cluster(root, "DOCS       ");
  // DOCS's FAT entry made to point at DOCS itself, in the first FAT.
  const auto boot = testsupport::read_image_sector(volume_, 0);
  const bool fat32 = GetParam() == testsupport::FatKind::fat32;
  // A FAT entry takes four bytes on FAT32 and two on FAT16, so cluster 3 is at byte 12 or byte 6.
  // Both widths divide 512, so an entry doesn't cross a sector boundary.
  const std::uint32_t offset = cluster * (fat32 ? 4 : 2);
  const std::uint32_t sector = le16_at(boot->data(), 0x0E) + offset / 512;
  Sector fat = *testsupport::read_image_sector(volume_, sector);
  // Copies the low bytes of the number, which relies on a little-endian host when only two are
  // copied.
  std::memcpy(fat.data() + offset % 512, &cluster, fat32 ? 4 : 2);
  ASSERT_TRUE(testsupport::write_image_sector(volume_, sector, fat));
  dos::reset_all();
  std::vector<std::uint8_t> docs;
  ASSERT_TRUE(dos::read_directory(drive_e, cluster, &docs));
  // The cluster is returned once, although its entry leads back to it; a walk without a check for
  // repeats would not end.
  EXPECT_EQ(docs.size(), 512u);
  EXPECT_EQ(entry_names(docs),
            (std::vector<std::string>{".          ", "..         ", "2003       ", "LETTER  TXT"}));
  // Data clusters are numbered from 2, so 1 is no place for a directory.
  EXPECT_FALSE(dos::read_directory(drive_e, 1, &docs));  // no such cluster
}

// One FAT: the root region (FAT16) and cluster 2 lie right behind it, and the chain is read from
// it. A boot record counting three FATs is no volume a directory is read from.
TEST_P(DosDirectories, AOneFatVolumeIsWalkedWhereItKeepsItsParts) {
  make_volume(1);
  std::vector<std::uint8_t> root;
  // Assuming two FATs would look one FAT length too far: with one reserved sector and a FAT of 80
  // sectors, the FAT16 root is at sector 81, not 161.
  ASSERT_TRUE(dos::read_directory(drive_e, 0, &root));
  EXPECT_EQ(entry_names(root),
            (std::vector<std::string>{"DISKMEND   ", "DOCS       ", "PHOTOS     ", "README  TXT",
                                      "MANY       "}));
  std::vector<std::uint8_t> many;
  ASSERT_TRUE(dos::read_directory(drive_e, entry_cluster(root, "MANY       "), &many));
  EXPECT_EQ(entry_names(many).size(), 2u + 40u);

  Sector boot = *testsupport::read_image_sector(volume_, 0);
  // Only the count changes and the rest of the boot record stays as mkfs.fat wrote it, so the
  // refusal below is due to the count alone.
  boot[offsetof(BootRecordCommon, fat_count)] = 3;
  ASSERT_TRUE(testsupport::write_image_sector(volume_, 0, boot));
  dos::reset_all();
  EXPECT_FALSE(dos::read_directory(drive_e, 0, &root));
}

// Another kind can't simply be added to this list: make_volume picks its size, and the
// looping-chain test its entry width, by treating whatever isn't FAT32 as FAT16.
INSTANTIATE_TEST_SUITE_P(FatKinds, DosDirectories,
                         ::testing::Values(testsupport::FatKind::fat16,
                                           testsupport::FatKind::fat32));

TEST_F(DosDrive, ADirectoryReadFailsOnAnUnreadableSector) {
  const std::string volume = dir_.file("v.img");
  testsupport::FatVolumeOptions o;
  o.kind = testsupport::FatKind::fat16;
  ASSERT_TRUE(testsupport::make_fat_volume(volume, 8000, o));
  const auto boot = testsupport::read_image_sector(volume, 0);
  // The FAT16 root region follows the reserved sectors and the two FATs.
  const std::uint32_t root = le16_at(boot->data(), 0x0E) + 2 * le16_at(boot->data(), 0x16);
  char faults[32];
  // The fault list is hexadecimal, hence %X: a root at sector 65 gives "bad=42", the second sector
  // of the region.
  std::snprintf(faults, sizeof faults, "bad=%X", root + 1);
  map({{"DOSDRIVE_E", volume}, {"DOSDRIVE_E_FAULTS", faults}});
  std::vector<std::uint8_t> bytes;
  // One bad sector fails the whole read, even though the sector before it can be read.
  EXPECT_FALSE(dos::read_directory(drive_e, 0, &bytes));
}

// A volume on a block device is read from the device's medium: a loop device with direct I/O
// holds what its file holds, so a write to the file behind its back shows in the next read.
TEST_F(DosDrive, AVolumeOnABlockDeviceIsReadFromItsMedium) {
  if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  const std::string image = numbered_image(64);
  testsupport::LoopDevice loop(image, 512, true);
  if (loop.name().empty()) GTEST_SKIP() << "no loop device with direct I/O available";
  map({{"DOSDRIVE_E", loop.name()}, {"DOSDRIVE_E_START", "10"}});
  std::vector<std::uint8_t> buffer(2 * 512);
  ASSERT_EQ(dos::absolute_read(drive_e, 4, 2, buffer.data()), 0);
  // Volume sector 5 is image sector 0x10 + 5 = 0x15. This first read also gives a cache the chance
  // to keep the old number.
  EXPECT_EQ(number_in(buffer, 1), 0x15u);
  const std::uint32_t changed = 0xC0FFEE;
  const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Changes the number of image sector 0x15 through the file, not through the loop device, so that
  // a cached copy of the device's sectors would still show 0x15.
  ASSERT_EQ(::pwrite(fd, &changed, 4, 0x15 * 512), 4);
  ::close(fd);
  ASSERT_EQ(dos::absolute_read(drive_e, 4, 2, buffer.data()), 0);
  EXPECT_EQ(number_in(buffer, 1), changed) << "read from what the host's cache held";
  // The loop device is a local and goes away before TearDown runs, so the layer has to let go of
  // it here.
  dos::reset_all();
}

}  // namespace
