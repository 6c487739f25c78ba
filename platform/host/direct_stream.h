// A streaming writer's writes around the host's cache: each write is copied into a staged span,
// and a span is written with asynchronous O_DIRECT requests once its write-back is asked for (or
// the next write does not continue it, or it is full). So the disk writes one window while the
// program reads the next and checks the one before, and the copy costs the host no page cache,
// no write-back in the program's own time and no dropping of pages.
//
// Two spans: one staging, one in flight; staging a third waits for the older. Part of the host
// backing; only the platform and its tests include it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

struct DirectStream;

// The largest span: a copy's window of 128 runs of 126 sectors fits whole.
inline constexpr std::size_t direct_span_bytes = std::size_t{8} << 20;

// Opens a direct stream onto the file or device behind the writable descriptor `fd`; nullptr
// when the host refuses O_DIRECT or asynchronous requests there (writes then go through the
// host's cache). `fd` stays the caller's: a request the host turns down for its alignment is
// written through it instead and waited for.
DirectStream* open_direct_stream(int fd);

// Waits for every request, then frees the stream. A staged span not yet written is written
// first. Returns false when a write failed that nobody has been told about.
bool close_direct_stream(DirectStream* stream);

// Stages `length` bytes (a multiple of 512) for byte `offset` on; a span that this does not
// continue, or that is full, is written first.
void stage_bytes(DirectStream* stream, std::uint64_t offset, const std::uint8_t* data,
                 std::size_t length);

// Starts the write of the staged span when it overlaps bytes [begin, end).
void start_span(DirectStream* stream, std::uint64_t begin, std::uint64_t end);

// Waits until every span overlapping bytes [begin, end) is written, the staged one started
// first. False when one of them failed, or a write the stream had to wait for earlier did.
bool complete_spans(DirectStream* stream, std::uint64_t begin, std::uint64_t end);

// Reads `length` bytes at `offset` from the medium into the page-aligned `buffer` as several
// requests at once, for a read-back of many pieces; false, with the buffer undefined, when the
// read is too small or too large for that, not aligned, or any piece fails or comes up short
// (the caller then reads the ordinary way, which tells the sectors apart).
bool read_direct(DirectStream* stream, std::uint8_t* buffer, std::size_t length,
                 std::uint64_t offset);

// Async-signal-safe, for a program a signal ends: waits for the requests in flight and writes
// the staged span with one synchronous request.
void complete_from_signal(DirectStream* stream);

}  // namespace host
