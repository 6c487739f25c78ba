// Reads of a block device from the medium kept ahead of a program that reads it in order.
//
// Once a read of more than one sector continues the one before it, the next reads of the same
// size are submitted at once as asynchronous O_DIRECT requests into buffers of their own, so
// the disk has several requests while the program looks at one. Each piece is exactly one of the program's own later
// requests, never more: a request's result stays that of its own read. A piece that failed with
// a medium error is that request's failed read (it is not read again); any other trouble (a
// short piece, an alignment the host refuses) makes the request read on its own as before.
// After a failed read nothing is read ahead until several requests have read well on their
// own: near bad sectors the disk is given one request at a time, and a program that a signal
// ends there waits for no pieces of its own making.
//
// Part of the host backing; only the platform and its tests include it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

struct ReadAhead;

// Pieces submitted ahead of the program at most.
inline constexpr unsigned read_ahead_pieces = 8;
// The largest request kept ahead: a run of 126 sectors fits, with room to spare.
inline constexpr std::size_t read_ahead_piece_bytes = std::size_t{128} << 10;

// A read-ahead over the O_DIRECT descriptor `direct_fd` (the caller's; it stays open while the
// read-ahead lives) of a device `device_bytes` long, whose requests must be aligned to
// `alignment` bytes; nullptr when the host gives no asynchronous requests.
ReadAhead* open_read_ahead(int direct_fd, std::uint64_t device_bytes, std::size_t alignment);

// Waits for the pieces in flight and frees the read-ahead.
void close_read_ahead(ReadAhead* ahead);

// What became of a request looked for among the pieces.
enum class PieceResult {
  none,    // no piece holds it: the caller reads it itself
  read,    // its bytes are in the caller's buffer
  failed,  // its own read failed on the medium (the error in *error): not to be read again
};

// Takes the read of [offset, offset+length) from the pieces, waiting for it while it is in
// flight; then, when the request continued the one before it, submits the pieces of the next
// requests of its size.
PieceResult take_read(ReadAhead* ahead, std::uint8_t* buffer, std::size_t length,
                      std::uint64_t offset, int* error);

// Notes a request the caller read itself, so the next one that continues it starts the pieces.
void note_read(ReadAhead* ahead, std::size_t length, std::uint64_t offset, bool failed);

}  // namespace host
