// Pieces read ahead with the kernel's asynchronous I/O (io_submit) on an O_DIRECT descriptor.
#include "platform/host/read_ahead.h"

#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

enum class PieceState { free, in_flight, done };

}  // namespace

struct Piece {
  std::uint8_t* bytes = nullptr;  // page-aligned, read_ahead_piece_bytes long
  std::uint64_t offset = 0;
  std::size_t length = 0;
  PieceState state = PieceState::free;
  long long result = 0;  // bytes read, or -errno
  iocb request = {};
};

struct ReadAhead {
  aio_context_t context = 0;
  int fd = -1;
  std::uint64_t device_bytes = 0;
  std::size_t alignment = 512;
  std::uint64_t last_end = ~std::uint64_t{0};  // where the latest request ended
  unsigned calm = 0;  // requests still to be read well before pieces are submitted again
  std::uint8_t* memory = nullptr;
  Piece pieces[read_ahead_pieces];
};

namespace {

long sys_io_setup(unsigned events, aio_context_t* context) {
  return syscall(SYS_io_setup, events, context);
}
long sys_io_destroy(aio_context_t context) { return syscall(SYS_io_destroy, context); }
long sys_io_submit(aio_context_t context, long count, iocb** requests) {
  return syscall(SYS_io_submit, context, count, requests);
}
long sys_io_getevents(aio_context_t context, long least, long most, io_event* events) {
  return syscall(SYS_io_getevents, context, least, most, events, nullptr);
}

// Collects at least `least` completions (a signal meanwhile only repeats the wait).
void collect(ReadAhead* ahead, long least) {
  io_event events[read_ahead_pieces];
  long got = -1;
  do {
    got = sys_io_getevents(ahead->context, least, read_ahead_pieces, events);
  } while (got < 0 && errno == EINTR);
  for (long i = 0; i < got; ++i) {
    Piece& piece = ahead->pieces[events[i].data];
    piece.state = PieceState::done;
    piece.result = events[i].res;
  }
}

void wait_for(ReadAhead* ahead, Piece& piece) {
  while (piece.state == PieceState::in_flight) collect(ahead, 1);
}

Piece* piece_at(ReadAhead* ahead, std::uint64_t offset, std::size_t length) {
  for (Piece& piece : ahead->pieces) {
    if (piece.state != PieceState::free && piece.offset == offset && piece.length == length) {
      return &piece;
    }
  }
  return nullptr;
}

bool is_target(std::uint64_t offset, std::uint64_t first, std::size_t length) {
  return offset >= first && (offset - first) % length == 0 &&
         (offset - first) / length < read_ahead_pieces;
}

// Free pieces are taken first, then finished ones nobody asked for, then those in flight.
int reuse_rank(const Piece& piece) {
  return piece.state == PieceState::free ? 0 : piece.state == PieceState::done ? 1 : 2;
}

// A piece that holds none of the next requests, waited for when it is still in flight.
Piece* spare_piece(ReadAhead* ahead, std::uint64_t first, std::size_t length) {
  Piece* spare = nullptr;
  for (Piece& piece : ahead->pieces) {
    if (piece.state != PieceState::free && is_target(piece.offset, first, length) &&
        piece.length == length) {
      continue;
    }
    if (spare == nullptr || reuse_rank(piece) < reuse_rank(*spare)) spare = &piece;
  }
  if (spare != nullptr) wait_for(ahead, *spare);
  return spare;
}

// One-sector requests are the passes over a failed run, sector by sector: read as asked.
bool fits(const ReadAhead* ahead, std::uint64_t offset, std::size_t length) {
  return length > 512 && length <= read_ahead_piece_bytes && offset % ahead->alignment == 0 &&
         length % ahead->alignment == 0 && offset + length <= ahead->device_bytes;
}

// Submits the requests of `length` bytes that follow `end` and that no piece holds yet.
void submit_next(ReadAhead* ahead, std::uint64_t end, std::size_t length) {
  iocb* batch[read_ahead_pieces];
  long count = 0;
  for (unsigned k = 0; k < read_ahead_pieces; ++k) {
    const std::uint64_t offset = end + std::uint64_t{k} * length;
    if (!fits(ahead, offset, length)) break;
    if (piece_at(ahead, offset, length) != nullptr) continue;
    Piece* piece = spare_piece(ahead, end, length);
    if (piece == nullptr) break;
    piece->offset = offset;
    piece->length = length;
    piece->state = PieceState::in_flight;
    piece->request = iocb{};
    piece->request.aio_data = static_cast<std::uint64_t>(piece - ahead->pieces);
    piece->request.aio_lio_opcode = IOCB_CMD_PREAD;
    piece->request.aio_fildes = static_cast<std::uint32_t>(ahead->fd);
    piece->request.aio_buf = reinterpret_cast<std::uint64_t>(piece->bytes);
    piece->request.aio_nbytes = length;
    piece->request.aio_offset = static_cast<std::int64_t>(offset);
    batch[count++] = &piece->request;
  }
  long done = 0;
  while (done < count) {
    const long sent = sys_io_submit(ahead->context, count - done, batch + done);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    done += sent;
  }
  for (long i = done; i < count; ++i) {  // not taken by the host: read when asked, as before
    ahead->pieces[batch[i]->aio_data].state = PieceState::free;
  }
}

void after_request(ReadAhead* ahead, std::size_t length, std::uint64_t offset, bool failed) {
  const bool continues = offset == ahead->last_end;
  ahead->last_end = offset + length;
  if (failed) {
    ahead->calm = read_ahead_pieces;
  } else if (ahead->calm > 0) {
    --ahead->calm;
  } else if (continues) {
    submit_next(ahead, offset + length, length);
  }
}

// A medium error, as opposed to a request the host turned down for its form or its resources.
bool medium_error(long long error) {
  return error != EINVAL && error != EAGAIN && error != ENOMEM && error != EINTR;
}

}  // namespace

ReadAhead* open_read_ahead(int direct_fd, std::uint64_t device_bytes, std::size_t alignment) {
  void* memory = nullptr;
  if (posix_memalign(&memory, 4096, read_ahead_pieces * read_ahead_piece_bytes) != 0) {
    return nullptr;
  }
  auto* ahead = new ReadAhead;
  if (sys_io_setup(read_ahead_pieces, &ahead->context) != 0) {
    std::free(memory);
    delete ahead;
    return nullptr;
  }
  ahead->fd = direct_fd;
  ahead->device_bytes = device_bytes;
  ahead->alignment = alignment;
  ahead->memory = static_cast<std::uint8_t*>(memory);
  for (unsigned k = 0; k < read_ahead_pieces; ++k) {
    ahead->pieces[k].bytes = ahead->memory + std::size_t{k} * read_ahead_piece_bytes;
  }
  return ahead;
}

void close_read_ahead(ReadAhead* ahead) {
  if (ahead == nullptr) return;
  for (Piece& piece : ahead->pieces) wait_for(ahead, piece);
  sys_io_destroy(ahead->context);
  std::free(ahead->memory);
  delete ahead;
}

PieceResult take_read(ReadAhead* ahead, std::uint8_t* buffer, std::size_t length,
                      std::uint64_t offset, int* error) {
  Piece* piece = piece_at(ahead, offset, length);
  if (piece == nullptr) return PieceResult::none;
  wait_for(ahead, *piece);
  piece->state = PieceState::free;
  PieceResult taken = PieceResult::none;
  if (piece->result == static_cast<long long>(length)) {
    std::memcpy(buffer, piece->bytes, length);
    taken = PieceResult::read;
  } else if (piece->result < 0 && medium_error(-piece->result)) {
    *error = static_cast<int>(-piece->result);
    taken = PieceResult::failed;
  }
  if (taken != PieceResult::none)
    after_request(ahead, length, offset, taken == PieceResult::failed);
  return taken;
}

void note_read(ReadAhead* ahead, std::size_t length, std::uint64_t offset, bool failed) {
  after_request(ahead, length, offset, failed);
}

}  // namespace host
