// The records and steps the three parts of the simulated ATA controller share: the devices and
// channels (ata_controller.cpp: the ports and registers; ata_commands.cpp: the devices from the
// environment and the commands they run; ata_transfers.cpp: request buffering, the read-ahead
// window and the write cache). Only the controller's own sources include it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ata/ata_controller.h"
#include "platform/host/faults.h"
#include "platform/host/host_backing.h"

namespace ioport::internal {

using Clock = std::chrono::steady_clock;

constexpr std::size_t sector_bytes = 512;

// Status and error register bits.
constexpr std::uint8_t st_bsy = 0x80, st_drdy = 0x40, st_dsc = 0x10, st_drq = 0x08, st_err = 0x01;
constexpr std::uint8_t st_idle = st_drdy | st_dsc;
constexpr std::uint8_t er_abrt = 0x04, er_idnf = 0x10, er_unc = 0x40;

// The device register's bits.
constexpr std::uint8_t dev_lba = 0x40, dev_slave = 0x10;

struct Device {
  bool present = false;
  bool unset = false;  // ATAxy unset or empty: named once, when a command first reaches it
  bool unset_told = false;
  char name[6] = {};  // "ATA00"
  host::Backing backing;
  bool unsynced = false;   // written since the last sync
  int deferred_error = 0;  // errno of a write-back that no command has reported yet
  std::uint32_t total = 0;
  std::uint16_t identify[256] = {};
  bios::AtaFaultList faults;
  std::uint8_t status = 0;
  std::uint8_t error = 0;
  Clock::time_point busy_until{};
  bool busy = false;
  std::vector<std::uint8_t> window;  // read-ahead of a sequential scan
  std::uint32_t window_lba = 0, window_count = 0;
  std::uint32_t next_sequential = 0;
  unsigned sequential_run = 0;
  std::vector<std::uint8_t> dirty;  // write cache: one run of consecutive sectors
  std::uint32_t dirty_lba = 0, dirty_count = 0;
  Clock::time_point dirty_since{};
};

enum class Phase { none, data_in, data_out };

struct Channel {
  std::uint8_t features = 0, count = 0, lba0 = 0, lba1 = 0, lba2 = 0, device_reg = 0;
  std::uint8_t control = 0;
  Device devices[2];
  Phase phase = Phase::none;
  Device* active = nullptr;                             // the device of the data phase
  std::array<std::uint8_t, 256 * sector_bytes> data{};  // the request, up to 256 sectors
  std::size_t pos = 0;                                  // next byte of the data phase
  std::uint32_t lba = 0;                                // first sector of the request
  std::uint32_t sectors = 0;                            // sectors requested
  std::uint32_t ready = 0;   // sectors that move before the failure (reads)
  std::uint8_t failure = 0;  // error register after the ready sectors; 0 = none
};

extern Channel channels[2];

inline Device& selected(Channel& c) { return c.devices[(c.device_reg & dev_slave) ? 1 : 0]; }

// ---- ports and registers (ata_controller.cpp) ----

// Takes the position back from the inline data port and closes its windows.
void close_window(Channel& c);
// Hands the rest of the current sector, up to its last word, to the inline data port.
void open_window(Channel& c);

// ---- devices and commands (ata_commands.cpp) ----

// Reads the environment once, on the first port access: which devices are present.
void examine_all();
// Forgets the environment, so that the next port access reads it again.
void forget_devices();
// Runs the command written to the command register on the selected device.
void run_command(Channel& c, std::uint8_t command);
// After the last word of a sector read or written: the next sector, the failure, or the end.
void sector_read(Channel& c);
void sector_written(Channel& c);

// ---- request buffering and the write cache (ata_transfers.cpp) ----

// Loads `n` sectors at `lba` into `buffer`; returns how many arrived before a host error.
std::uint32_t load_sectors(Device& d, std::uint32_t lba, std::uint32_t n, std::uint8_t* buffer);
// Puts one written sector into the write cache; the errno of a write-back it forced, else 0.
int cache_write(Device& d, std::uint32_t lba, const std::uint8_t* sector);
// Reopens the image read-write on the first write, so a device that is only read stays
// read-only. False when the image cannot be written.
bool ensure_writable(Device& d);
// Writes the cache to the image and makes it durable; the errno of what failed, else 0.
int flush_device(Device& d);

}  // namespace ioport::internal
