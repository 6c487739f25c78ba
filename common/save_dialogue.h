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

// The save dialogue without the name prompt, for a file whose name the program gives: the
// existence test with the overwrite question, one write of `size` bytes; it exits as
// save_buffer_to_file does.
void save_to_named_file(const std::string& name, const std::uint8_t* data, std::size_t size);

// The existence test and an overwrite question of the program's own (the steps a log file uses):
// creates the file when it does not exist; asks `question` when it does and empties it on yes.
// A name that host::may_save_to refuses ends the program with "\n保存ファイルを作成できません！\n".
void create_or_confirm_overwrite(const std::string& name, std::string_view question);
