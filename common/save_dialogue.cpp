// The file-saving dialogue.
#include "common/save_dialogue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/prompts.h"
#include "platform/console/console.h"
#include "platform/host/save_targets.h"

namespace {

constexpr const char* overwrite_question =
    "既に同名のﾌｧｲﾙが存在しますが上書きしますか？( Y,y / etc):";

// The file name word, or nothing when it does not fit the name buffer.
std::optional<std::string> read_file_name(std::size_t buffer_size) {
  std::string name = con::read_answer();
  if (name.size() + 1 > buffer_size) return std::nullopt;
  return name;
}

// Writes `size` bytes to the file the existence test left behind, in one request; false when it
// comes up short or does not reach the medium.
bool write_whole_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const int fd = host::open_save_target(name, O_WRONLY);
  if (fd < 0) return false;
  const ssize_t written = ::write(fd, data, size);
  // A saved file is often the only copy of sectors about to be overwritten: it must be on the
  // medium before the program goes on.
  const bool stored = written == static_cast<ssize_t>(size) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && stored;
}

}  // namespace

std::string prompt_file_name(std::string_view prompt, std::size_t buffer_size, bool newline_after) {
  for (;;) {
    con::print(prompt);
    std::optional<std::string> name = read_file_name(buffer_size);
    if (newline_after) con::print("\n");
    if (name) return *name;
  }
}

void create_or_confirm_overwrite(const std::string& name, std::string_view question) {
  if (!host::may_save_to(name)) fail("\n保存ファイルを作成できません！\n");
  // O_EXCL makes the existence test and the creation one step, so an existing file is never
  // emptied without the question, even one that cannot be opened for reading.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno != EEXIST) fail("\n保存ファイルを作成できません！\n");
  confirm_yes(question);
  fd = host::open_save_target(name, O_WRONLY);
  if (fd < 0) fail("\n保存ファイルを作成できません！\n");
  const bool emptied = ::ftruncate(fd, 0) == 0;
  ::close(fd);
  if (!emptied) fail("\n保存ファイルを作成できません！\n");
}

void save_to_named_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
  create_or_confirm_overwrite(name, overwrite_question);
  if (!write_whole_file(name, data, size)) fail("\n保存メディアの容量が不足です。\n");
}

std::string save_buffer_to_file(std::string_view prompt, std::size_t name_buffer_size,
                                const std::uint8_t* data, std::size_t size, bool newline_after) {
  std::string name = prompt_file_name(prompt, name_buffer_size, newline_after);
  save_to_named_file(name, data, size);
  return name;
}
