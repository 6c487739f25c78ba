// The ATA port layer: an ATA disk driven through the command block and control ports of the
// primary or secondary channel in PIO mode, 28-bit LBA, one 16-bit word per data port access.
//
// Every command selects its channel and device from the selector, masks the device's interrupt
// (nIEN) and the processor's for its whole span, programs the registers, waits and transfers,
// and restores both. Data lands in (or comes from) the transfer buffer registered with
// set_xfer_buffer. Every wait for BSY clear gives up after 2 s and fails the command. Results:
// 0, or -1; nothing is retried and no device is reset.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Selector bits: 10h = secondary channel, 01h = device 1 on the channel.
inline constexpr std::uint8_t ata_secondary = 0x10;
inline constexpr std::uint8_t ata_device1 = 0x01;

// The first LBA the 28-bit commands cannot carry.
inline constexpr std::uint32_t ata_lba_limit = 0x10000000;

// IDENTIFY DEVICE: 256 words into the transfer buffer, each stored high byte first, so the text
// fields read in natural order. -1 when the device ends the command with ERR or stays busy.
int ata_identify(std::uint8_t selector);

// SET FEATURES, set transfer mode: PIO flow control mode 4. -1 on ERR or time-out.
int ata_set_pio4(std::uint8_t selector);

// READ SECTOR(S) of `count` (1-255) sectors at `lba` into the transfer buffer. -1 on failure,
// with the sectors delivered before it already in the buffer and the error status recorded.
// An LBA of ata_lba_limit or above, or a count of 0, is refused before any port is touched (the
// error status is then 0000h: no register was read).
int ata_read_sectors(std::uint32_t lba, std::uint8_t count, std::uint8_t selector);

// WRITE SECTOR(S) of `count` sectors from the transfer buffer; the same results and refusals.
int ata_write_sectors(std::uint32_t lba, std::uint8_t count, std::uint8_t selector);

// FLUSH CACHE: the device writes what its cache holds to the medium. -1 when it cannot, with
// the error status recorded. Allowed 30 s, the time a device may take for a whole cache.
int ata_flush_cache(std::uint8_t selector);

// Error register (high byte) and the status that showed the failure (low byte) of the last
// failed data command.
std::uint16_t ata_error_status();

// The total of the last identify report (words 60-61).
std::uint32_t ata_total_sectors();

// Prints the identify report ("Model: ", "S/N: ", "F/W Rev: " lines ending "\r\n", then
// "All Sector Number: %08Xh\n") and sets ata_total_sectors.
void ata_show_identify(const std::uint8_t* identify);

// Word `index` of a stored IdentifyData buffer.
std::uint16_t identify_word(const std::uint8_t* identify, unsigned index);
// Word 53 bit 1: the PIO words 64-70 are valid.
bool identify_pio_flag(const std::uint8_t* identify);
// Word 64 bit 1: PIO mode 4 is supported.
bool identify_pio4(const std::uint8_t* identify);

// The selector named by a two-character argument: (character 1 AND 1) x 10h plus (character 2
// AND 1), so only the lowest bit of each counts. Nothing for an argument of another length.
std::optional<std::uint8_t> parse_ata_selector(std::string_view arg);
