// Which host media overlap: the decision behind refusing a copy onto its own source and a save
// over a drive, on identities built by hand (partitions and loop devices need no real device).
#include <gtest/gtest.h>

#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/host/drive_identity.h"
#include "support/run_program.h"

namespace {

// Three builders fill in just the fields their kind of medium needs and leave the rest at the
// defaults; a table then feeds pairs of them to share_medium. A second test gets its identities
// from identify_path on real files in a temporary directory.
host::MediumIdentity file(dev_t device, ino_t inode) {
  host::MediumIdentity id;
  id.known = true;
  id.file_device = device;
  id.file_inode = inode;
  return id;
}

// A partition passes its disk's number as whole_disk: block(sda1, sda) holds 8:1 and 8:0. The
// default 0 means no parent disk.
host::MediumIdentity block(dev_t device, dev_t whole_disk = 0) {
  host::MediumIdentity id;
  id.known = true;
  id.is_block = true;
  id.block = device;
  id.whole_disk = whole_disk;
  return id;
}

// Only the file numbers of the backing are copied, so it has to come from file().
host::MediumIdentity loop_over(dev_t device, const host::MediumIdentity& backing) {
  host::MediumIdentity id = block(device);
  id.has_loop_file = true;
  id.loop_file_device = backing.file_device;
  id.loop_file_inode = backing.file_inode;
  return id;
}

// Overlapping pairs of different kinds appear in both orders because the answer must not depend on
// argument order. Two partitions have equal whole_disk values yet share nothing, and two default
// identities are equal in every field yet must not match, since neither is known.
TEST(DriveIdentity, MediaShareWhenWritingOneChangesTheOther) {
  const dev_t sda = makedev(8, 0), sda1 = makedev(8, 1), sda2 = makedev(8, 2);
  const dev_t sdb = makedev(8, 16);
  const host::MediumIdentity image = file(makedev(259, 3), 1234);
  const struct {
    const char* what;
    host::MediumIdentity a, b;
    bool shared;
  } rows[] = {
      {"one file", image, file(makedev(259, 3), 1234), true},
      {"two files", image, file(makedev(259, 3), 1235), false},
      {"same inode on another file system", image, file(makedev(259, 4), 1234), false},
      {"one disk", block(sda), block(sda), true},
      {"a partition and its disk", block(sda1, sda), block(sda), true},
      {"a disk and its partition", block(sda), block(sda1, sda), true},
      {"two partitions of one disk", block(sda1, sda), block(sda2, sda), false},
      {"two disks", block(sda), block(sdb), false},
      {"a loop device and its file", loop_over(makedev(7, 0), image), image, true},
      {"a file and its loop device", image, loop_over(makedev(7, 0), image), true},
      {"a loop device over another file", loop_over(makedev(7, 0), file(1, 2)), image, false},
      {"a disk and a file", block(sda), image, false},
      {"an unknown medium", host::MediumIdentity{}, host::MediumIdentity{}, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(host::share_medium(row.a, row.b), row.shared) << row.what;
  }
}

TEST(DriveIdentity, PathsAndDescriptorsOfOneFileAgree) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("a.img"), std::string(1024, 'a'));
  // A hard link gives the same inode a second name, so a comparison of path strings would fail
  // here.
  ASSERT_EQ(::link(dir.file("a.img").c_str(), dir.file("b.img").c_str()), 0);
  const host::MediumIdentity a = host::identify_path(dir.file("a.img"));
  EXPECT_TRUE(a.known);
  EXPECT_TRUE(host::share_medium(a, host::identify_path(dir.file("b.img"))));
  EXPECT_FALSE(host::identify_path(dir.file("missing")).known);
  EXPECT_FALSE(host::identify_path(dir.path()).known);  // a directory is no medium
}

}  // namespace
