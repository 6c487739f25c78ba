// A writer named a block device that another holder of the host has: mounted (the device, or a
// partition of the disk named), or held open exclusively. The drive list on standard error
// names it as in use, the program ends with status 1 after its banner, before any question, and
// the device is left as it was. Loop devices over test images stand for the disks (root only).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/loop_device.h"
#include "support/program_run.h"
#include "support/run_program.h"

namespace {

namespace ts = testsupport;

constexpr unsigned volume_sectors = 20000;

// `device` mounted on a directory of its own while this lives: a FAT file system where the
// host's kernel reads one, else the ext2 file system mke2fs puts on it. mounted() is false when
// neither could be mounted.
class Mount {
 public:
  Mount(const std::string& device, const std::string& point) : point_(point) {
    ::mkdir(point.c_str(), 0755);
    if (::mount(device.c_str(), point.c_str(), "vfat", MS_RDONLY, nullptr) == 0) {
      mounted_ = true;
      return;
    }
    const std::string format = "mke2fs -q -F -t ext2 " + device + " >/dev/null 2>&1";
    mounted_ = std::system(format.c_str()) == 0 &&
               ::mount(device.c_str(), point.c_str(), "ext2", MS_RDONLY, nullptr) == 0;
  }
  ~Mount() {
    if (mounted_) ::umount2(point_.c_str(), 0);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string point_;
  bool mounted_ = false;
};

// The same device held open with O_EXCL by this test, as another program claiming it would.
class Holder {
 public:
  explicit Holder(const std::string& device)
      : fd_(::open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC)) {}
  ~Holder() {
    if (fd_ >= 0) ::close(fd_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool holding() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The size a DOS drive line gives a volume: what its boot sector states, else the whole image.
std::uint32_t volume_size(const std::string& image) {
  const auto boot = ts::read_image_sector(image, 0);
  const std::uint32_t whole = static_cast<std::uint32_t>(ts::read_file(image).size() / 512);
  if (!boot || le16_at(boot->data(), 0x1FE) != 0xAA55) return whole;
  const std::uint32_t stated =
      le16_at(boot->data(), 0x13) != 0 ? le16_at(boot->data(), 0x13) : le32_at(boot->data(), 0x20);
  return stated != 0 && stated <= whole ? stated : whole;
}

// One way into the drive list: the program, its run with `device` as the drive it writes, and
// the list it prints when that drive's line ends in `use`.
struct Writer {
  std::string program;
  std::function<ts::ProgramRun(const std::string& device)> run;
  std::function<std::string(const std::string& device, const std::string& use)> lines;
};

class DriveInUse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
    volume_ = dir_.file("volume.img");
    ts::FatVolumeOptions o;
    o.kind = ts::FatKind::fat16;
    ASSERT_TRUE(ts::make_fat_volume(volume_, volume_sectors, o));
    master_ = dir_.file("master.img");
    ts::write_numbered_image(master_, 300);
  }

  std::vector<Writer> writers() const {
    const std::string master = master_;
    const auto bios_line = [](const std::string& device, const std::string& use) {
      return "HDD80=" + device + ": " + std::to_string(volume_sectors) + " sectors, " + use + "\n";
    };
    return {
        {"sectput",
         [](const std::string& d) { return ts::ProgramRun("sectput").drive(0x80, d).args({"80"}); },
         bios_line},
        {"bootfx16",
         [](const std::string& d) {
           return ts::ProgramRun("bootfx16").drive(0x80, d).args({"80", "0", "4e20"});
         },
         bios_line},
        // Enter typed ahead: a copy that asked its question would start writing.
        {"dupdisk",
         [master](const std::string& d) {
           return ts::ProgramRun("dupdisk")
               .drive(0x80, master)
               .drive(0x81, d)
               .args({"80-81"})
               .input("\r");
         },
         [master](const std::string& device, const std::string& use) {
           return "HDD80=" + master + ": 300 sectors, read only\nHDD81=" + device + ": " +
                  std::to_string(volume_sectors) + " sectors, " + use + "\n";
         }},
        {"dirfx16",
         [](const std::string& d) {
           return ts::ProgramRun("dirfx16").env("DOSDRIVE_E", d).args({"E"}).input("root.sav\nY");
         },
         [volume = volume_](const std::string& device, const std::string& use) {
           return "DOSDRIVE_E=" + device + ": " + std::to_string(volume_size(volume)) +
                  " sectors, " + use + "\n";
         }},
    };
  }

  // Every writer refuses `device` with `use`: its list, its banner alone, status 1, and the
  // image behind the device unchanged.
  void expect_refused(const std::string& device, const std::string& image, const std::string& use) {
    const std::string before = ts::read_file(image);
    for (const Writer& w : writers()) {
      SCOPED_TRACE(w.program + ", " + use);
      const ts::RunResult banner = ts::ProgramRun(w.program).args({"--version"}).run();
      const ts::RunResult r = w.run(device).in(dir_.path()).run();
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_EQ(r.errors, w.lines(device, use));
      EXPECT_EQ(r.output, banner.output);
    }
    EXPECT_TRUE(ts::read_file(image) == before) << "the device was written";
  }

  ts::TempDir dir_;
  std::string volume_;
  std::string master_;
};

TEST_F(DriveInUse, AHeldOrMountedDeviceIsListedInUseAndNothingIsWritten) {
  ts::LoopDevice loop(volume_, 512);
  if (loop.name().empty()) GTEST_SKIP() << "no loop device available";
  // Free, the device is a writer's like any disk: the test's own descriptors claim nothing.
  const ts::RunResult free = ts::ProgramRun("sectput").drive(0x80, loop.name()).args({"80"}).run();
  EXPECT_EQ(free.errors, "HDD80=" + loop.name() + ": " + std::to_string(volume_sectors) +
                             " sectors, will be written\n");
  {
    const Holder holder(loop.name());
    ASSERT_TRUE(holder.holding());
    expect_refused(loop.name(), volume_, "in use (held open)");
  }
  const Mount mount(loop.name(), dir_.file("mnt"));
  if (!mount.mounted()) GTEST_SKIP() << "the host mounts neither vfat nor ext2";
  expect_refused(loop.name(), volume_, "in use (mounted)");
}

// A whole disk is in use while a partition of it is mounted: writing the disk would write the
// mounted file system too.
TEST_F(DriveInUse, ADiskWithAMountedPartitionIsInUse) {
  const std::string disk = dir_.file("disk.img");
  ASSERT_TRUE(ts::make_sfdisk_image(disk, 40000, 0x1234, "start=2048, size=30000, type=83\n"));
  ts::LoopDevice loop(disk, 512, false, true);
  if (loop.name().empty()) GTEST_SKIP() << "no loop device available";
  const std::string partition = loop.name() + "p1";
  for (int wait = 0; wait < 50 && ::access(partition.c_str(), F_OK) != 0; ++wait) ::usleep(20000);
  if (::access(partition.c_str(), F_OK) != 0) GTEST_SKIP() << "no partition devices on loops";
  const Mount mount(partition, dir_.file("mnt"));
  if (!mount.mounted()) GTEST_SKIP() << "the host mounts neither vfat nor ext2";
  const std::string before = ts::read_file(disk);

  const ts::RunResult r = ts::ProgramRun("dupdisk")
                              .drive(0x80, master_)
                              .drive(0x81, loop.name())
                              .args({"80-81"})
                              .input("\r")
                              .run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "HDD80=" + master_ + ": 300 sectors, read only\nHDD81=" + loop.name() +
                          ": 40000 sectors, in use (mounted)\n");
  EXPECT_EQ(r.output.find("<Enter>"), std::string::npos) << r.output;
  EXPECT_TRUE(ts::read_file(disk) == before) << "the disk was written";
}

}  // namespace
