// Simulated drive faults, parsed from a list such as "bad=100-10F:40;slow=0-7E:300;noext".
// Sector addresses (up to 64 bits) and status bytes are hexadecimal; items are separated by ';'.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace bios {

struct SectorRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool contains(std::uint64_t lba) const { return lba >= first && lba <= last; }
};

struct StatusRange {
  SectorRange range;
  std::uint8_t status = 0;
};

struct SlowRange {
  SectorRange range;
  unsigned milliseconds = 0;
};

struct FaultList {
  std::vector<StatusRange> bad;   // reads fail (default status 10h)
  std::vector<StatusRange> vbad;  // read-backs from the medium fail (default status 10h)
  std::vector<StatusRange> wbad;  // writes fail (default status CCh)
  // Writes reach the medium and fail there (default status CCh): a write-through write at once,
  // a streamed write at the window wait or flush that covers it, while the call itself succeeds.
  std::vector<StatusRange> wfail;
  std::vector<SectorRange> lostwrite;  // writes report success but change nothing
  std::vector<SlowRange> slow;         // requests take longer
  bool readonly = false;               // every write fails with 03h
  bool noext = false;                  // function 41h fails
  bool nobx = false;                   // function 41h succeeds with BX other than AA55h
  bool noparams = false;               // function 48h fails
  bool nototal = false;                // function 48h reports a total of 0
  bool nochs = false;                  // function 08h fails
};

// Parses a fault list; an empty text is an empty list. Returns nothing for a malformed list.
std::optional<FaultList> parse_faults(std::string_view text);

// The first sector of [lba, lba+count) that a bad/wbad item covers (as range.first and
// range.last), with that item's status; the first listed item wins a tie.
std::optional<StatusRange> first_failing(const std::vector<StatusRange>& items, std::uint64_t lba,
                                         unsigned count);

// Extra milliseconds a request over [lba, lba+count) takes under the slow items.
unsigned extra_delay_ms(const FaultList& faults, std::uint64_t lba, unsigned count);

// The fault list of a simulated ATA device, in the same grammar: bad=A[-B][:E] (reads end with
// ERR and error register E, default 40h), wbad=A[-B][:E] (writes, default 04h), slow=A[-B]:MS
// (the device stays busy MS milliseconds longer), and the flags below.
struct AtaFaultList {
  std::vector<StatusRange> bad;
  std::vector<StatusRange> wbad;
  std::vector<SlowRange> slow;
  bool identfail = false;      // IDENTIFY DEVICE ends with ERR
  bool nopioflag = false;      // identify word 53 bit 1 clear
  bool nopio4 = false;         // identify word 64 bit 1 clear
  bool nosetfeatures = false;  // SET FEATURES ends with ERR
};

// Parses an ATA fault list; an empty text is an empty list, a malformed one gives nothing.
std::optional<AtaFaultList> parse_ata_faults(std::string_view text);

// Extra milliseconds a command over [lba, lba+count) takes under the slow items.
unsigned extra_delay_ms(const std::vector<SlowRange>& slow, std::uint64_t lba, unsigned count);

}  // namespace bios
