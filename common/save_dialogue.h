// The file-saving dialogue: the name prompt, the existence test with the overwrite question, and
// the one write of the data, each failure ending the program with its message and status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Reads one file name word of at most `buffer_size - 1` characters, after printing `prompt`;
// prints "\n" after the answer when `newline_after`. A longer name asks again.
std::string prompt_file_name(std::string_view prompt, std::size_t buffer_size, bool newline_after);

// The file-saving dialogue: name prompt, existence test with the overwrite question, one write
// of `size` bytes. Exits 1 with "\n保存ファイルを作成できません！\n", "\n処理は中断されました！\n"
// or "\n保存メディアの容量が不足です。\n". Returns the name the data was saved under.
std::string save_buffer_to_file(std::string_view prompt, std::size_t name_buffer_size,
                                const std::uint8_t* data, std::size_t size,
                                bool newline_after = true);

// The existence test and overwrite question alone (the steps a log file uses): creates the file
// when it does not exist; asks `question` when it does and empties it on yes.
void create_or_confirm_overwrite(const std::string& name, std::string_view question);

// Opens the existing file `name` for writing (with `flags` added to O_WRONLY), without waiting on
// a FIFO; -1 unless it is a regular file that is not the medium of a mapped drive.
int open_existing_target(const std::string& name, int flags);

// Writes `size` bytes to an existing file in one request; false when it comes up short.
bool write_whole_file(const std::string& name, const std::uint8_t* data, std::size_t size);
