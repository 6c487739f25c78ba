// The one test every saver makes before it creates or replaces a file: by name, and on what it
// opened. A device, a directory, a FIFO or a mapped drive's image (under any link) is refused
// without being emptied, and a FIFO without a reader never holds the open up.
#include "platform/host/save_targets.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/run_program.h"

namespace {

using testsupport::TempDir;

class SaveTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::write_file(image_, "drive image");
    testsupport::write_file(plain_, "old contents");
    std::filesystem::create_symlink(image_, link_);
    std::filesystem::create_directory(dir_.file("folder"));
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    ::setenv("HDD81", image_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("HDD81"); }

  TempDir dir_;
  const std::string image_ = dir_.file("disk.img");
  const std::string plain_ = dir_.file("backup.bin");
  const std::string link_ = dir_.file("link.bin");
  const std::string fifo_ = dir_.file("pipe");
};

TEST_F(SaveTargets, OnlyANewNameOrAPlainFileThatIsNoDriveMayBeSaved) {
  const struct {
    std::string path;
    bool allowed;
  } rows[] = {
      {dir_.file("new.bin"), true}, {plain_, true}, {image_, false},      {link_, false},
      {dir_.file("folder"), false}, {fifo_, false}, {"/dev/null", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(host::may_save_to(row.path), row.allowed) << row.path;
    const int fd = host::open_save_target(row.path, O_WRONLY | O_CREAT);
    EXPECT_EQ(fd >= 0, row.allowed) << row.path;
    if (fd >= 0) {
      EXPECT_TRUE(host::may_save_to(fd)) << row.path;
      ::close(fd);
    }
  }
  // Nothing refused was touched, and opening does not empty what it keeps.
  EXPECT_EQ(testsupport::read_file(image_), "drive image");
  EXPECT_EQ(testsupport::read_file(plain_), "old contents");
}

// What was opened is judged as the name is: a drive's image is refused for as long as the
// environment maps it as a drive.
TEST_F(SaveTargets, TheDescriptorOfADrivesImageIsRefusedWhileTheDriveIsMapped) {
  const int fd = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(host::may_save_to(fd));
  ::unsetenv("HDD81");
  EXPECT_TRUE(host::may_save_to(fd));
  EXPECT_TRUE(host::may_save_to(image_));
  ::close(fd);
}

}  // namespace
