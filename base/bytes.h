// Little-endian fields of on-disk records, read and written byte by byte (no unaligned pointers),
// and the sector as a fixed-size block of bytes. The lowest layer: the platform layer and the
// common layer both use it, and it uses nothing of theirs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t sector_size = 512;
using Sector = std::array<std::uint8_t, sector_size>;
// One whole sector, read only: what the recognisers and record readers take, so a caller cannot
// hand them fewer than 512 bytes without saying so.
using SectorView = std::span<const std::uint8_t, sector_size>;

// The sector at `bytes`, for a buffer known to hold at least 512 bytes there.
inline SectorView sector_at(const std::uint8_t* bytes) { return SectorView(bytes, sector_size); }

constexpr std::uint16_t get_le16(std::span<const std::uint8_t, 2> b) {
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
constexpr std::uint32_t get_le32(std::span<const std::uint8_t, 4> b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
constexpr std::uint64_t get_le64(std::span<const std::uint8_t, 8> b) {
  return get_le32(b.first<4>()) | (static_cast<std::uint64_t>(get_le32(b.last<4>())) << 32);
}
constexpr void put_le16(std::span<std::uint8_t, 2> b, std::uint16_t v) {
  b[0] = static_cast<std::uint8_t>(v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
}
constexpr void put_le32(std::span<std::uint8_t, 4> b, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
constexpr void put_le64(std::span<std::uint8_t, 8> b, std::uint64_t v) {
  for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The N bytes at byte offset `at` of a buffer, as the fixed-size span get_le/put_le take.
template <std::size_t N>
std::span<std::uint8_t, N> bytes_at(std::uint8_t* p, std::size_t at) {
  return std::span<std::uint8_t, N>(p + at, N);
}

// Reads the 16/32-bit little-endian value at byte offset `at` of a buffer.
inline std::uint16_t le16_at(const std::uint8_t* p, std::size_t at) {
  return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}
inline std::uint32_t le32_at(const std::uint8_t* p, std::size_t at) {
  return static_cast<std::uint32_t>(p[at]) | (static_cast<std::uint32_t>(p[at + 1]) << 8) |
         (static_cast<std::uint32_t>(p[at + 2]) << 16) |
         (static_cast<std::uint32_t>(p[at + 3]) << 24);
}
