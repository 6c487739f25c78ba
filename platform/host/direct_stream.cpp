// Staged spans written with the kernel's asynchronous I/O (io_submit) on an O_DIRECT
// descriptor. A span goes out as pieces of 2 MiB submitted together, so the disk has several
// requests at once, as the host's own write-back would give it.
#include "platform/host/direct_stream.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

constexpr std::size_t piece_bytes = std::size_t{2} << 20;
constexpr std::size_t span_pieces = direct_span_bytes / piece_bytes;
constexpr std::size_t read_pieces = 8;  // a read from the medium of up to 16 MiB at once
constexpr long queue_depth = 2 * static_cast<long>(span_pieces) + static_cast<long>(read_pieces);

}  // namespace

struct DirectSpan {
  std::uint8_t* bytes = nullptr;  // page-aligned, direct_span_bytes long
  std::uint64_t offset = 0;       // where bytes[0] belongs in the file or device
  std::size_t length = 0;         // bytes staged
  std::size_t submitted = 0;      // bytes of the last submission, from `offset` on
  unsigned pending = 0;           // requests in flight
  bool failed = false;
  iocb pieces[span_pieces] = {};
};

// The pieces of one read from the medium.
struct DirectRead {
  unsigned pending = 0;
  bool failed = false;
  iocb pieces[read_pieces] = {};
};

struct DirectStream {
  aio_context_t context = 0;
  int direct_fd = -1;
  int cached_fd = -1;  // the caller's descriptor, for a piece the host will not take direct
  DirectSpan spans[2];
  DirectRead read;
  unsigned staging = 0;     // index of the span being staged; the other may be in flight
  bool unreported = false;  // a span that failed while the stream waited for it on its own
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

// Writes `length` bytes at `offset` through the host's cache and waits until they are on the
// medium: for a piece whose alignment the direct descriptor refuses.
bool write_through_cache(int fd, const std::uint8_t* data, std::size_t length,
                         std::uint64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t put = pwrite(fd, data + done, length - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  const unsigned flags =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  if (sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), flags) == 0) {
    return true;
  }
  return fdatasync(fd) == 0;
}

// One finished request: a short or failed piece fails its read or its span; a written piece the
// host refused for its alignment is written through the cache instead.
void finish_piece(DirectStream* stream, const io_event& event) {
  const auto* piece = reinterpret_cast<const iocb*>(static_cast<std::uintptr_t>(event.obj));
  if (event.data == reinterpret_cast<std::uintptr_t>(&stream->read)) {
    --stream->read.pending;
    if (event.res != static_cast<std::int64_t>(piece->aio_nbytes)) stream->read.failed = true;
    return;
  }
  auto* span = reinterpret_cast<DirectSpan*>(static_cast<std::uintptr_t>(event.data));
  --span->pending;
  if (event.res == static_cast<std::int64_t>(piece->aio_nbytes)) return;
  const auto* data =
      reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(piece->aio_buf));
  if (event.res == -EINVAL && write_through_cache(stream->cached_fd, data, piece->aio_nbytes,
                                                  static_cast<std::uint64_t>(piece->aio_offset))) {
    return;
  }
  span->failed = true;
}

// Waits until `pending` (a span's or the read's) is 0; false when the host lost track of the
// requests, whose results then cannot be trusted.
bool wait_pending(DirectStream* stream, const unsigned& pending) {
  io_event events[queue_depth];
  while (pending > 0) {
    const long got = sys_io_getevents(stream->context, 1, queue_depth, events);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    for (long i = 0; i < got; ++i) finish_piece(stream, events[i]);
  }
  return true;
}

void wait_span(DirectStream* stream, DirectSpan& span) {
  if (wait_pending(stream, span.pending)) return;
  span.pending = 0;
  span.failed = true;
}

// How many pieces a transfer was laid out in, and how many of them the host took.
struct Submission {
  long count = 0;
  long accepted = 0;
};

// Lays `length` bytes at `offset` out as direct requests of at most piece_bytes in `pieces`, each
// naming `owner` for its completion, and submits them; every piece the host takes counts in
// `pending`. The pieces it did not take are the caller's.
Submission submit_pieces(DirectStream* stream, std::uint16_t opcode, void* owner, iocb* pieces,
                         std::uint8_t* bytes, std::size_t length, std::uint64_t offset,
                         unsigned& pending) {
  iocb* requests[std::max(span_pieces, read_pieces)];
  Submission sent;
  for (std::size_t at = 0; at < length; at += piece_bytes) {
    iocb& piece = pieces[sent.count];
    piece = iocb{};
    piece.aio_data = reinterpret_cast<std::uintptr_t>(owner);
    piece.aio_lio_opcode = opcode;
    piece.aio_fildes = static_cast<std::uint32_t>(stream->direct_fd);
    piece.aio_buf = reinterpret_cast<std::uintptr_t>(bytes + at);
    piece.aio_nbytes = std::min(piece_bytes, length - at);
    piece.aio_offset = static_cast<std::int64_t>(offset + at);
    requests[sent.count++] = &piece;
  }
  while (sent.accepted < sent.count) {
    const long put =
        sys_io_submit(stream->context, sent.count - sent.accepted, requests + sent.accepted);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    pending += static_cast<unsigned>(put);
    sent.accepted += put;
  }
  return sent;
}

// Submits the staged span as pieces; a piece the host does not take is written through the
// cache at once.
void submit_span(DirectStream* stream, DirectSpan& span) {
  const Submission sent = submit_pieces(stream, IOCB_CMD_PWRITE, &span, span.pieces, span.bytes,
                                        span.length, span.offset, span.pending);
  for (long done = sent.accepted; done < sent.count; ++done) {
    const std::size_t at = static_cast<std::size_t>(done) * piece_bytes;
    if (!write_through_cache(stream->cached_fd, span.bytes + at, span.pieces[done].aio_nbytes,
                             span.offset + at)) {
      span.failed = true;
    }
  }
  span.submitted = span.length;
  span.length = 0;  // the bytes stay until the requests end; the span stages nothing meanwhile
}

bool overlaps(const DirectSpan& span, std::uint64_t begin, std::uint64_t end, std::size_t length) {
  return span.offset < end && begin < span.offset + length;
}

DirectSpan& staging_span(DirectStream* stream) { return stream->spans[stream->staging]; }

// The staged span goes out and the other one, once written, takes its place.
void rotate(DirectStream* stream) {
  DirectSpan& full = staging_span(stream);
  if (full.length == 0) return;
  submit_span(stream, full);
  stream->staging ^= 1u;
  DirectSpan& next = staging_span(stream);
  wait_span(stream, next);
  if (next.failed) stream->unreported = true;  // nobody asked for it: the next wait says so
  next.failed = false;
}

}  // namespace

DirectStream* open_direct_stream(int fd) {
  char reopen[48];
  std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", fd);
  const int direct_fd = ::open(reopen, O_RDWR | O_DIRECT | O_CLOEXEC);
  if (direct_fd < 0) return nullptr;
  auto* stream = new DirectStream;
  stream->direct_fd = direct_fd;
  stream->cached_fd = fd;
  bool ready = sys_io_setup(static_cast<unsigned>(queue_depth), &stream->context) == 0;
  for (DirectSpan& span : stream->spans) {
    void* memory = nullptr;
    if (ready && posix_memalign(&memory, 4096, direct_span_bytes) == 0) {
      span.bytes = static_cast<std::uint8_t*>(memory);
    } else {
      ready = false;
    }
  }
  if (!ready) {
    close_direct_stream(stream);
    return nullptr;
  }
  return stream;
}

bool close_direct_stream(DirectStream* stream) {
  if (stream == nullptr) return true;
  bool ok = true;
  if (stream->context != 0) {
    submit_span(stream, staging_span(stream));
    for (DirectSpan& span : stream->spans) {
      wait_span(stream, span);
      if (span.failed) ok = false;
    }
    sys_io_destroy(stream->context);
  }
  if (stream->unreported) ok = false;
  for (DirectSpan& span : stream->spans) std::free(span.bytes);
  if (stream->direct_fd >= 0) ::close(stream->direct_fd);
  delete stream;
  return ok;
}

void stage_bytes(DirectStream* stream, std::uint64_t offset, const std::uint8_t* data,
                 std::size_t length) {
  while (length > 0) {
    DirectSpan& span = staging_span(stream);
    const bool continues = span.length > 0 && span.offset + span.length == offset;
    if (span.length > 0 && (!continues || span.length == direct_span_bytes)) rotate(stream);
    DirectSpan& open = staging_span(stream);
    if (open.length == 0) open.offset = offset;
    const std::size_t part = std::min(length, direct_span_bytes - open.length);
    std::memcpy(open.bytes + open.length, data, part);
    open.length += part;
    offset += part;
    data += part;
    length -= part;
  }
}

void start_span(DirectStream* stream, std::uint64_t begin, std::uint64_t end) {
  const DirectSpan& span = staging_span(stream);
  if (span.length > 0 && overlaps(span, begin, end, span.length)) rotate(stream);
}

bool complete_spans(DirectStream* stream, std::uint64_t begin, std::uint64_t end) {
  start_span(stream, begin, end);
  bool ok = !stream->unreported;
  stream->unreported = false;
  for (DirectSpan& span : stream->spans) {
    if (span.pending == 0 && !span.failed) continue;
    if (!overlaps(span, begin, end, span.submitted)) continue;
    wait_span(stream, span);
    if (span.failed) ok = false;
    span.failed = false;
  }
  return ok;
}

bool read_direct(DirectStream* stream, std::uint8_t* buffer, std::size_t length,
                 std::uint64_t offset) {
  const bool aligned = reinterpret_cast<std::uintptr_t>(buffer) % 4096 == 0 && offset % 512 == 0 &&
                       length % 512 == 0;
  if (!aligned || length < 2 * piece_bytes || length > read_pieces * piece_bytes) return false;
  DirectRead& read = stream->read;
  read.failed = false;
  const Submission sent = submit_pieces(stream, IOCB_CMD_PREAD, &read, read.pieces, buffer, length,
                                        offset, read.pending);
  const bool waited = wait_pending(stream, read.pending);
  if (!waited) read.pending = 0;
  return waited && sent.accepted == sent.count && !read.failed;
}

void complete_from_signal(DirectStream* stream) {
  if (stream == nullptr || stream->context == 0) return;
  io_event events[queue_depth];
  long pending = 0;
  for (const DirectSpan& span : stream->spans) pending += span.pending;
  pending += stream->read.pending;
  while (pending > 0) {
    const long got = sys_io_getevents(stream->context, 1, queue_depth, events);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending -= got;
  }
  const DirectSpan& span = staging_span(stream);
  std::size_t done = 0;
  while (done < span.length) {
    const ssize_t put = pwrite(stream->direct_fd, span.bytes + done, span.length - done,
                               static_cast<off_t>(span.offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
}

}  // namespace host
