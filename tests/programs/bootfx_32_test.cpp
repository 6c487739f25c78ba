// BOOTFX32 end to end on the fdisk/mkfs.fat/mtools disk whose FAT32 volume lost its first
// sector: the mirror restores it byte for byte, the generated record describes the volume as
// mkfs.fat made it (fsck.fat and mtools agree), and every failure leaves the disk as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "bootfx_fixture.h"
#include "support/fixtures.h"
#include "support/messages.h"

namespace {

namespace ts = testsupport;
using namespace bootfx;

using Bootfx32 = GeneratorTestOf<fat32_generator>;

TEST_F(Bootfx32, MirrorRestoresTheFirstSectorByteForByte) {
  const ts::RunResult r = run("3");
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, to_menu() + "3" + mirrored);
  EXPECT_TRUE(disk_now() == v_->image) << "the disk is not the original";
  EXPECT_EQ(saved(), std::string(512, '\0'));
  const std::string volume = dir_.file("restored.img");
  ASSERT_TRUE(ts::extract_from_image(disk_, v_->start, v_->count, volume));
  const ts::ToolRun fsck = ts::run_tool({"fsck.fat", "-n", volume});
  EXPECT_EQ(fsck.status, 0) << fsck.output << fsck.errors;
}

TEST_F(Bootfx32, PatchWritesARecordOfTheVolumesOwnGeometry) {
  const ts::RunResult r = run("1");
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, to_menu() + "1" + patched);
  EXPECT_EQ(saved(), std::string(512, '\0'));
  const std::string record = first_sector_now();
  EXPECT_TRUE(disk_now() == damaged_with(record)) << "a sector other than the first was written";

  // The geometry fields are those mkfs.fat wrote.
  expect_fields_kept(record, {{0x0B, 2},
                              {0x0D, 1},
                              {0x0E, 2},
                              {0x10, 1},
                              {0x15, 1},
                              {0x18, 2},
                              {0x1A, 2},
                              {0x1C, 4},
                              {0x20, 4},
                              {0x24, 4},
                              {0x2C, 4},
                              {0x30, 2},
                              {0x32, 2},
                              {0x1FE, 2}});
  EXPECT_EQ(le32(record, 0x1C), v_->start);  // hidden sectors: the partition start

  // The two remarks the record explains: it differs from the backup (OEM name, volume id,
  // label, boot code, marker), and it says "NO NAME" where the root holds mkfs.fat's label.
  const auto figures = check_patched_volume();
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->root_cluster, v_->figures.root_cluster);
}

TEST_F(Bootfx32, FileHoldsWhatThePatchWritesAndReplacesAnOldOne) {
  ts::write_file(dir_.file("NEW_BPB.$$$"), std::string(2000, 'o'));
  const ts::RunResult file = run("2");
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(file.output, to_menu() + "2" + filed);
  EXPECT_TRUE(disk_now() == damaged_) << "choice 2 wrote the disk";
  const std::string record = ts::read_file(dir_.file("NEW_BPB.$$$"));

  ASSERT_EQ(run("1", "", "again.bin\n").status, 0);
  EXPECT_EQ(record.size(), 512u);
  EXPECT_EQ(record, first_sector_now());
}

TEST_F(Bootfx32, KeysOutOfRangeRingTheBellAndZeroCancels) {
  const ts::RunResult r = run("9/x0");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, to_menu() + "\a\a\a0" + menu_cancelled);
  EXPECT_TRUE(disk_now() == damaged_);
  EXPECT_EQ(saved(), std::string(512, '\0'));
}

TEST_F(Bootfx32, WithoutTheBackupThereIsNoThirdChoice) {
  // The backup at S + 6 is gone; a FAT32 record at S + 7 is reported as 0 and not offered.
  std::string image = damaged_;
  image.replace(std::size_t{v_->start + 7} * 512, 512, image, std::size_t{v_->start + 6} * 512,
                512);
  image.replace(std::size_t{v_->start + 6} * 512, 512, std::string(512, '\0'));
  ts::write_file(disk_, image);
  damaged_ = image;
  const ts::RunResult r = run("31");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, opening() + search_progress(v_->start + 1, sector_of(v_->dir2_cluster)) +
                          findings_report(findings(0, v_->start + v_->figures.first_fat_sector)) +
                          derived_report(derived(v_->count)) + menu(false) + "\a1" + patched);
  // The generated record went to the first sector, and nowhere else.
  EXPECT_EQ(first_sector_now().substr(0x1BE, 24), "###_VELDRIN_OSKAMERA_###");
  EXPECT_TRUE(disk_now() == damaged_with(first_sector_now()));
}

TEST_F(Bootfx32, SizeFromTheFatAndNoDriveParameters) {
  const ts::FsckFigures& f = v_->figures;
  const std::uint32_t spc = f.bytes_per_cluster / 512;
  const std::uint32_t from_fat =
      f.reserved_sectors + 2 * f.fat_sectors + spc * (128 * f.fat_sectors - 11);
  const ts::RunResult r =
      run_generator("bootfx32", disk_, dir_.path(), {"80", lower_hex(v_->start), "FFFFFFFF"},
                    "saved.bin\n", "1", "noparams");
  EXPECT_EQ(r.status, 0) << r.errors;
  const std::uint32_t table_end = v_->disk.total_sectors;  // the extended partition ends the disk
  EXPECT_EQ(r.output, banner("BOOTFX32") + drive_report_without_params(table_end) + save_prompt +
                          "\n" + search_progress(v_->start + 1, sector_of(v_->dir2_cluster)) +
                          findings_report(findings(v_->start + 6, v_->start + f.first_fat_sector)) +
                          derived_report(derived(from_fat)) + menu(true) + "1" + patched);
  EXPECT_EQ(le32(first_sector_now(), 0x20), from_fat);
}

TEST_F(Bootfx32, UnreadableChunksAreReportedAndTheSearchGoesOn) {
  // The first chunk holds the backup record and the first FAT's first sector: the search meets
  // the second FAT's mark. A record whose first FAT starts in the unreadable sector cannot be
  // borne out (its check says where it read), so the record is the one the volume bears out:
  // the second FAT as the only one, behind a reserved area that takes in the first. No mirror.
  const std::uint32_t s = v_->start;
  const ts::FsckFigures& f = v_->figures;
  const ts::RunResult r = run("1", "bad=" + hex(s + 1) + "-" + hex(s + 126) + ":40");
  EXPECT_EQ(r.status, 0);
  Derived one_fat = derived(v_->count);
  one_fat.reserved += f.fat_sectors;
  EXPECT_EQ(r.output, opening() +
                          search_progress(s + 1, sector_of(v_->dir2_cluster), {{s + 1, 0x40}}) +
                          findings_report(findings(0, s + f.first_fat_sector + f.fat_sectors)) +
                          error_line(s + f.first_fat_sector, 0x40) + derived_report(one_fat) +
                          menu(false) + "1" + patched);
  EXPECT_EQ(first_sector_now()[0x10], 1);
}

TEST_F(Bootfx32, EveryFailureEndsWithItsMessageAndWritesNothingElse) {
  // A first sector holding something else than zeros, so the saved file shows it was read.
  std::string scribbled(512, '\0');
  for (std::size_t i = 0; i < 512; ++i) scribbled[i] = static_cast<char>(i * 13 + 5);
  damage(scribbled);
  const std::uint32_t s = v_->start;
  const std::string all_chunks_bad = "bad=" + hex(s + 1) + "-" + hex(s + v_->count - 1);
  std::map<std::uint64_t, unsigned> every_chunk;
  const std::uint32_t last_chunk = s + 1 + (v_->count - 1) / 126 * 126 - 126;
  for (std::uint32_t at = s + 1; at <= last_chunk; at += 126) every_chunk[at] = 0x10;
  struct Case {
    const char* name;
    std::string faults, typed, keys;
    std::string tail;  // the output after the opening, or the whole output when `whole`
    bool whole = false;
    bool saved = true;     // the saved file holds the first sector
    bool written = false;  // the first sector was overwritten (in vain)
  };
  const std::string found = search_progress(s + 1, sector_of(v_->dir2_cluster)) +
                            findings_report(findings(s + 6, s + v_->figures.first_fat_sector)) +
                            derived_report(derived(v_->count)) + menu(true);
  const Case cases[] = {
      {"MBR unreadable", "bad=0", "saved.bin\n", "1",
       banner("BOOTFX32") + ts::text::mbr_unreadable + error_line(0, 0x10), true, false},
      {"first sector unreadable", "bad=" + hex(s), "saved.bin\n", "1",
       banner("BOOTFX32") + drive_report(v_->disk.total_sectors) +
           "\n修正するBPB領域を読めません。" + error_line(s, 0x10),
       true, false},
      {"no extended services", "noext", "saved.bin\n", "1", banner("BOOTFX32") + ts::text::no_ext,
       true, false},
      {"Escape typed ahead", "", "saved.bin\n\x1b", "1",
       "Search Address：" + hex(s + 1) + "h\r" + search_cancelled},
      {"every chunk unreadable", all_chunks_bad, "saved.bin\n", "1",
       search_progress(s + 1, last_chunk, every_chunk) + not_found},
      {"write fails", "wbad=" + hex(s), "saved.bin\n", "1", found + "1" + error_line(s, 0xCC)},
      {"write lost", "lostwrite=" + hex(s), "saved.bin\n", "1", found + "1" + verify_error},
      {"read-back fails", "vbad=" + hex(s), "saved.bin\n", "1", found + "1" + error_line(s, 0x10),
       false, true, true},
      {"mirror write lost", "lostwrite=" + hex(s), "saved.bin\n", "3", found + "3" + verify_error},
      {"end of input at the menu", "", "saved.bin\n", "", found + ts::text::aborted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_.file("saved.bin"));
    ts::write_file(disk_, damaged_);
    const ts::RunResult r = run(c.keys, c.faults, c.typed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, c.whole ? c.tail : opening() + c.tail);
    EXPECT_EQ(saved(), c.saved ? scribbled : "");
    if (c.written) {
      EXPECT_TRUE(disk_now() == damaged_with(first_sector_now()));
    } else {
      EXPECT_TRUE(disk_now() == damaged_) << "the disk was changed";
    }
  }
}

TEST_F(Bootfx32, SaveDialogueFailuresEndBeforeTheSearch) {
  ts::write_file(dir_.file("kept.bin"), "keep me");
  const std::string& overwrite = ts::text::overwrite_question;
  struct Case {
    const char* name;
    std::string typed, tail;
  };
  const Case cases[] = {
      {"overwrite refused", "kept.bin\nn", overwrite + ts::text::aborted},
      {"cannot create", "nodir/saved.bin\n", ts::text::cannot_create},
      // The disk under repair is never the save file, even with "y" typed ahead.
      {"the drive's own image", "disk.img\ny", ts::text::cannot_create},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ts::RunResult r = run("1", "", c.typed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, opening() + c.tail);
    EXPECT_EQ(ts::read_file(dir_.file("kept.bin")), "keep me");
    EXPECT_TRUE(disk_now() == damaged_);
  }
  // Overwriting on "y" saves the sector over the old file and goes on.
  const ts::RunResult yes = run("2", "", "kept.bin\ny");
  EXPECT_EQ(yes.status, 0);
  EXPECT_EQ(ts::read_file(dir_.file("kept.bin")), std::string(512, '\0'));
}

TEST_F(Bootfx32, RecordFileThatCannotBeWritten) {
  // A directory, a FIFO (not waited on), and the image of the drive under repair itself.
  for (const std::string kind : {"directory", "fifo", "drive image"}) {
    SCOPED_TRACE(kind);
    const std::string name = dir_.file("NEW_BPB.$$$");
    std::filesystem::remove_all(name);
    std::filesystem::remove(dir_.file("saved.bin"));
    if (kind == "directory") {
      std::filesystem::create_directory(name);
    } else if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    } else {
      std::filesystem::create_hard_link(disk_, name);
    }
    const ts::RunResult r = run("2");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, to_menu() + "2" + record_file_short);
    EXPECT_TRUE(disk_now() == damaged_);
  }
  std::filesystem::remove_all(dir_.file("NEW_BPB.$$$"));
}

TEST_F(Bootfx32, DriveAndNumberForms) {
  // 8A is drive 81h (the low three bits of the second character); the numbers may be upper case
  // or carry 0x. The refused forms are rows of the start-up table.
  const ts::RunResult r = ts::ProgramRun("bootfx32")
                              .drive(0x81, disk_)
                              .args({"8A", "0x" + hex(v_->start), hex(v_->count)})
                              .input("saved.bin\n")
                              .reply(menu_end, "2")
                              .in(dir_.path())
                              .run();
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output.rfind(banner("BOOTFX32") + drive_report(v_->disk.total_sectors, "81"), 0), 0u)
      << r.output;
  EXPECT_EQ(ts::read_file(dir_.file("NEW_BPB.$$$")).size(), 512u);
}

}  // namespace
