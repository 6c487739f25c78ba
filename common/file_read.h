// Reading a file the user named (a patch image, a compare pattern) into a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads up to `size` bytes from `fd`, as many requests as it takes (a pipe delivers in pieces, a
// signal may interrupt); the number of bytes that arrived before end of file or an error.
std::size_t read_up_to(int fd, std::uint8_t* data, std::size_t size);

// Opens a file the user named for reading: -1 when it cannot be opened or is a directory. The open
// never waits for a writer when the name is a FIFO (a FIFO nobody writes reads as empty).
int open_named_file(const std::string& name);
