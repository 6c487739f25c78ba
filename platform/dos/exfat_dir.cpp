// exFAT directories on the DOS drive letters: entry sets, directory reads, the search.
#include "platform/dos/exfat_dir.h"

#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "base/bytes.h"
#include "platform/dos/dos_drive.h"
#include "platform/host/drive_lines.h"

namespace dos {
namespace {

// The top bit of a type byte marks an entry in use, so a deleted file entry reads 05h instead of
// 85h and fails the comparison with type_file without a test of its own.
constexpr std::uint8_t type_end = 0x00;
constexpr std::uint8_t type_file = 0x85;
constexpr std::uint8_t type_stream = 0xC0;
constexpr std::uint8_t type_name = 0xC1;
constexpr unsigned least_secondaries = 2;  // the stream extension and one name entry
constexpr unsigned most_secondaries = 18;  // 255 characters in 17 name entries
constexpr unsigned name_entry_units = 15;
constexpr std::uint8_t flag_no_fat_chain = 0x02;
// Bounds every directory read, so a damaged length or FAT chain cannot make the buffer grow
// without limit.
constexpr std::uint64_t max_directory_bytes = 256u << 20;
// Values from here up, the end-of-chain mark FFFFFFFFh among them, name no further cluster and end
// a chain.
constexpr std::uint32_t fat_bad = 0xFFFFFFF7;

constexpr std::uint16_t attribute_hidden = 0x02;
constexpr std::uint16_t attribute_system = 0x04;
constexpr std::uint16_t attribute_volume = 0x08;
constexpr std::uint16_t attribute_directory = 0x10;

// Copies the record out because directory bytes carry no alignment guarantee. Nothing is checked
// here: entry `i` must lie wholly inside `directory`.
template <typename Record>
Record record_at(std::span<const std::uint8_t> directory, std::size_t i) {
  Record r;
  std::memcpy(&r, directory.data() + i * entry_bytes, sizeof r);
  return r;
}

std::uint8_t type_at(std::span<const std::uint8_t> directory, std::size_t i) {
  return directory[i * entry_bytes];
}

// A character an 8.3 name may hold besides letters and digits.
bool is_short_name_mark(char16_t c) {
  return std::u16string_view(u"!#$%&'()-@^_`{}~").find(c) != std::u16string_view::npos;
}

// One part of the 8.3 form: at most `size` characters of `units` into `out`.
void put_short_part(std::u16string_view units, std::uint8_t* out, std::size_t size) {
  std::size_t at = 0;
  for (const char16_t c : units) {
    if (at == size) break;
    // Blanks and dots vanish instead of becoming '_'. Skipping the low surrogate leaves its high
    // half to yield the single '_' of the pair.
    if (c == u' ' || c == u'.' || (c >= 0xDC00 && c <= 0xDFFF)) continue;  // a pair counts once
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    const bool kept = letter || (c >= u'0' && c <= u'9') || is_short_name_mark(c);
    // The cast drops the high byte, which is harmless because `byte` is used only for kept
    // characters, all of them ASCII.
    const auto byte = static_cast<std::uint8_t>(c);
    out[at++] = !kept                      ? '_'
                : (c >= u'a' && c <= u'z') ? static_cast<std::uint8_t>(byte - 32)
                                           : byte;
  }
}

// Builds the blank-padded 8.3 form from the long name alone, with no "~1" numbering, so files can
// share one: "Report January.txt" and "Report Jan 2.txt" both give "REPORTJA" and "TXT".
std::array<std::uint8_t, 11> short_form(std::u16string_view units) {
  std::array<std::uint8_t, 11> name;
  name.fill(' ');
  const std::size_t dot = units.rfind(u'.');
  // The last dot starts the extension unless it is also the first character: "a.tar.gz" becomes
  // "ATAR" and "GZ", while ".profile" becomes "PROFILE" without an extension.
  const bool has_extension = dot != std::u16string_view::npos && dot != 0;
  put_short_part(units.substr(0, has_extension ? dot : units.size()), name.data(), 8);
  if (has_extension) put_short_part(units.substr(dot + 1), name.data() + 8, 3);
  return name;
}

// The name of a set whose entries are in order: its file-name entries' characters, as many as
// the stream extension says.
std::optional<std::u16string> set_name(std::span<const std::uint8_t> directory, std::size_t file,
                                       unsigned secondaries, unsigned length) {
  // Rounds up to whole name entries: 20 characters need (20 + 14) / 15 = 2. The stream extension
  // takes one more secondary, so such a set must have at least 3.
  const unsigned entries = (length + name_entry_units - 1) / name_entry_units;
  if (length == 0 || entries + 1 > secondaries) return std::nullopt;
  std::u16string units;
  for (unsigned k = 0; k < entries; ++k) {
    if (type_at(directory, file + 2 + k) != type_name) return std::nullopt;
    const auto entry = record_at<ExfatNameEntry>(directory, file + 2 + k);
    // The second condition stops inside the last entry, leaving its unused characters out of the
    // name.
    for (std::size_t u = 0; u < name_entry_units && units.size() < length; ++u) {
      units.push_back(static_cast<char16_t>(le16_at(entry.name, 2 * u)));
    }
  }
  return units;
}

// The item of the set whose file entry is entry `file`; nothing when the set is damaged.
std::optional<ExfatItem> item_at(std::span<const std::uint8_t> directory, std::size_t file) {
  const auto entry = record_at<ExfatFileEntry>(directory, file);
  const std::size_t count = directory.size() / entry_bytes;
  // The order of the tests matters: the count and range checks come first, so that reading the
  // type at `file + 1`, the subspan below and the name entries all stay inside the directory.
  if (entry.secondary_count < least_secondaries || entry.secondary_count > most_secondaries ||
      file + entry.secondary_count >= count || type_at(directory, file + 1) != type_stream) {
    return std::nullopt;
  }
  const auto set =
      directory.subspan(file * entry_bytes, (std::size_t{entry.secondary_count} + 1) * entry_bytes);
  // The checksum spans the file entry and all its secondaries, so it is compared before any name,
  // cluster or length from the set is used.
  if (exfat_set_checksum(set) != get_le16(entry.set_checksum)) return std::nullopt;
  const auto stream = record_at<ExfatStreamEntry>(directory, file + 1);
  const std::optional<std::u16string> units =
      set_name(directory, file, entry.secondary_count, stream.name_length);
  if (!units) return std::nullopt;
  ExfatItem item;
  item.entry = file;
  item.attributes = get_le16(entry.attributes);
  item.name11 = short_form(*units);
  // A name that fails either test leaves item.name empty but keeps the item, which can still be
  // found by its 8.3 form.
  if (std::optional<std::string> text = utf8_from_utf16(*units);
      text && is_usable_long_name(*text)) {
    item.name = std::move(*text);
  }
  item.first_cluster = get_le32(stream.first_cluster);
  item.data_length = get_le64(stream.data_length);
  item.contiguous = (stream.flags & flag_no_fat_chain) != 0;
  return item;
}

// ---- reading directories ----

std::optional<std::uint32_t> fat_entry(std::uint8_t index, const ExfatLayout& l,
                                       std::uint32_t cluster) {
  // Each FAT entry is 4 bytes. With 512-byte sectors, cluster 1000 is at offset 4000: sector 7 of
  // the FAT, byte 416.
  const std::uint64_t offset = std::uint64_t{cluster} * 4;
  const std::uint64_t sector = l.fat_offset + offset / l.bytes_per_sector;
  // absolute_read is given a 32-bit sector number; without this test the cast would wrap to an
  // unrelated sector.
  if (sector > 0xFFFFFFFFu) return std::nullopt;
  std::vector<std::uint8_t> bytes(l.bytes_per_sector);
  if (absolute_read(index, static_cast<std::uint32_t>(sector), 1, bytes.data()) != 0) {
    return std::nullopt;
  }
  return le32_at(bytes.data(), offset % l.bytes_per_sector);
}

bool append_cluster(std::uint8_t index, const ExfatLayout& l, std::uint32_t cluster,
                    std::vector<std::uint8_t>* bytes) {
  const std::uint64_t sector = exfat_cluster_sector(l, cluster);
  if (sector + l.sectors_per_cluster > 0xFFFFFFFFu) return false;
  const std::size_t at = bytes->size();
  bytes->resize(at + std::size_t{l.sectors_per_cluster} * l.bytes_per_sector);
  if (absolute_read(index, static_cast<std::uint32_t>(sector), l.sectors_per_cluster,
                    bytes->data() + at) == 0) {
    return true;
  }
  // Restores the old size, so after a failed read the buffer holds only clusters that were read
  // completely.
  bytes->resize(at);
  return false;
}

// `clusters` clusters from `first` on, consecutive or along the FAT.
bool read_clusters(std::uint8_t index, const ExfatLayout& l, std::uint32_t first,
                   std::uint64_t clusters, bool consecutive, std::vector<std::uint8_t>* bytes) {
  std::unordered_set<std::uint32_t> visited;
  std::uint32_t cluster = first;
  for (std::uint64_t n = 0; n < clusters; ++n) {
    // A cluster outside the volume or one already seen ends the directory without an error,
    // keeping what was read. Remembering visited clusters stops a FAT chain that loops back from
    // repeating entries until the limit.
    if (!exfat_cluster_exists(l, cluster) || visited.count(cluster) != 0) return true;
    visited.insert(cluster);
    if (!append_cluster(index, l, cluster, bytes)) return false;
    if (consecutive) {
      ++cluster;
      continue;
    }
    const std::optional<std::uint32_t> next = fat_entry(index, l, cluster);
    if (!next) return false;
    if (*next >= fat_bad) return true;
    cluster = *next;
  }
  return true;
}

// ---- the current directory and the search ----

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only a to z, so the bytes of multi-byte UTF-8 characters must match exactly.
    const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Whether the directory item is the one a component of DOSCURDIR_x names: by its own name (ASCII
// letters in either case) or by its 8.3 form.
bool names_component(const ExfatItem& item, const std::string& component) {
  if ((item.attributes & attribute_directory) == 0) return false;
  if (item.name && same_ignoring_ascii_case(*item.name, component)) return true;
  std::u16string units;
  for (const char c : component)
    units.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(c)));
  // Lets a directory "Long Directory" be named as "LONGDIRE", since both reduce to the same 11
  // bytes.
  return short_form(units) == item.name11;
}

// Reads a directory's entry sets, naming each damaged one on standard error.
std::vector<ExfatItem> listed_items(std::uint8_t index, std::span<const std::uint8_t> bytes,
                                    const std::string& path) {
  std::size_t damaged = 0;
  std::vector<ExfatItem> items = exfat_items(bytes, &damaged);
  if (damaged != 0) {
    std::fprintf(stderr, "%c:%s: %zu entry sets damaged (checksum or order), left out\n",
                 'A' + index, path.c_str(), damaged);
  }
  return items;
}

// The items of drive `index`'s current directory, walked from the root.
std::optional<std::vector<ExfatItem>> current_items(std::uint8_t index, const ExfatLayout& l) {
  const std::optional<std::vector<std::string>> parts = current_directory(index);
  if (!parts) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  read_exfat_directory(index, l, nullptr, &bytes);
  std::string path;
  std::vector<ExfatItem> items = listed_items(index, bytes, "\\");
  for (const std::string& part : *parts) {
    const ExfatItem* found = nullptr;
    for (const ExfatItem& item : items) {
      if (names_component(item, part)) {
        // The first match in directory order wins, which decides between directories that share an
        // 8.3 form.
        found = &item;
        break;
      }
    }
    if (found == nullptr) {
      host::tell(host::setting_line(std::string("DOSCURDIR_") + static_cast<char>('A' + index),
                                    "no directory " + part + " on the volume"));
      return std::nullopt;
    }
    path += "\\" + part;
    // read_exfat_directory appends, so the parent's bytes must be cleared first.
    bytes.clear();
    // `found` points into `items`, so this read must come before `items` is replaced on the next
    // line.
    read_exfat_directory(index, l, found, &bytes);
    items = listed_items(index, bytes, path);
  }
  return items;
}

// Read-only and archive attributes are not in the mask, so files carrying them are still found.
bool is_normal_file(const ExfatItem& item) {
  constexpr std::uint16_t excluded =
      attribute_hidden | attribute_system | attribute_volume | attribute_directory;
  return (item.attributes & excluded) == 0;
}

// The item as a FAT directory entry: what functions 11h and 12h leave in the transfer area.
void put_found(std::uint8_t index, const ExfatItem& item, FoundFile* found) {
  // Clearing first leaves the fields not set below, such as date and time, at zero.
  std::memset(found, 0, sizeof *found);
  found->drive = static_cast<std::uint8_t>(index + 1);
  std::memcpy(found->entry, item.name11.data(), item.name11.size());
  found->entry[0x0B] = static_cast<std::uint8_t>(item.attributes);
  // A FAT entry splits the cluster number: 00012345h is stored as 0001h at 14h and 2345h at 1Ah.
  put_le16(bytes_at<2>(found->entry, 0x14), static_cast<std::uint16_t>(item.first_cluster >> 16));
  put_le16(bytes_at<2>(found->entry, 0x1A), static_cast<std::uint16_t>(item.first_cluster));
  // The FAT size field has 32 bits, so a 5 GiB file is reported as 4 GiB - 1; found_exfat_file
  // gives the full length.
  const std::uint32_t size =
      item.data_length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(item.data_length);
  put_le32(bytes_at<4>(found->entry, 0x1C), size);
}

// State kept between calls. `items` is a snapshot of the current directory taken when the search
// begins, so later calls read nothing from the volume. `next` is the index to examine next, and
// `found_at` the index of the last match, empty when there is none.
struct Search {
  bool in_use = false;
  std::uint8_t index = 0;
  std::array<std::uint8_t, 11> pattern{};
  std::vector<ExfatItem> items;
  std::size_t next = 0;
  std::optional<std::size_t> found_at;
};
// The single search that the functions below share; beginning another replaces it.
Search search;

}  // namespace

// Rotates the 16-bit sum right by one bit before adding each byte. Bytes 2 and 3 hold the stored
// checksum and are left out. Starting with 85h and 02h, the sum is 0085h, then 8000h + 0042h + 02h
// = 8044h.
std::uint16_t exfat_set_checksum(std::span<const std::uint8_t> set) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (i == 2 || i == 3) continue;
    sum = static_cast<std::uint16_t>(((sum & 1) != 0 ? 0x8000 : 0) + (sum >> 1) + set[i]);
  }
  return sum;
}

std::vector<ExfatItem> exfat_items(std::span<const std::uint8_t> directory, std::size_t* damaged) {
  std::vector<ExfatItem> items;
  const std::size_t count = directory.size() / entry_bytes;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t type = type_at(directory, i);
    if (type == type_end) break;
    if (type != type_file) continue;  // the others, in use or not, and entries of a lost set
    std::optional<ExfatItem> item = item_at(directory, i);
    if (!item) {
      // After a damaged set the scan moves on by one entry only, because its secondary count
      // cannot be relied on; a file entry that follows closely is still seen.
      if (damaged != nullptr) ++*damaged;
      continue;
    }
    // Skips the secondaries just consumed: with the file entry at 4 and 2 secondaries, `i` becomes
    // 6 and the loop goes on at 7. item_at has already checked that they fit.
    i += directory[i * entry_bytes + 1];
    items.push_back(std::move(*item));
  }
  return items;
}

std::optional<ExfatLayout> exfat_drive_layout(std::uint8_t index) {
  const unsigned bytes = sector_bytes(index);
  if (bytes == 0) return std::nullopt;
  // Sized for the larger of the two, so the buffer holds a whole drive sector and never less than
  // sector_size bytes.
  std::vector<std::uint8_t> boot(bytes < sector_size ? sector_size : bytes);
  if (absolute_read(index, 0, 1, boot.data()) != 0) return std::nullopt;
  const ExfatLayout layout = read_exfat_layout(sector_at(boot.data()));
  // The sector numbers computed from the layout go to absolute_read, which counts in the drive's
  // own sectors, so the two sizes must agree.
  if (layout.fault != ExfatLayoutFault::none || layout.bytes_per_sector != bytes) {
    return std::nullopt;
  }
  return layout;
}

bool read_exfat_directory(std::uint8_t index, const ExfatLayout& l, const ExfatItem* item,
                          std::vector<std::uint8_t>* bytes) {
  const std::uint64_t cluster_bytes = std::uint64_t{l.sectors_per_cluster} * l.bytes_per_sector;
  // With 32 KiB clusters this allows 8192 of them. The layout must have passed exfat_drive_layout,
  // as a zero cluster size would divide by zero.
  const std::uint64_t most = max_directory_bytes / cluster_bytes;
  // A null item stands for the root, which has no entry set to give a length or a contiguous flag,
  // so its FAT chain is followed up to the limit.
  if (item == nullptr) return read_clusters(index, l, l.root_cluster, most, false, bytes);
  const std::uint64_t length = std::min(item->data_length, max_directory_bytes);
  // Rounds up to whole clusters: 40000 bytes in 32 KiB clusters read 2. The buffer can therefore
  // run past the directory's data length.
  return read_clusters(index, l, item->first_cluster, (length + cluster_bytes - 1) / cluster_bytes,
                       item->contiguous, bytes);
}

int exfat_find_first(std::uint8_t index, const std::uint8_t* pattern, FoundFile* found) {
  search = Search{};
  // Set before the steps that can fail, so after a failure the search still counts as in use, and
  // exfat_find_next finds an empty list and returns FFh.
  search.in_use = true;
  const std::optional<ExfatLayout> layout = exfat_drive_layout(index);
  if (!layout) return 0xFF;
  std::optional<std::vector<ExfatItem>> items = current_items(index, *layout);
  if (!items) return 0xFF;
  search.index = index;
  std::memcpy(search.pattern.data(), pattern, search.pattern.size());
  search.items = std::move(*items);
  return exfat_find_next(found);
}

int exfat_find_next(FoundFile* found) {
  while (search.next < search.items.size()) {
    const ExfatItem& item = search.items[search.next++];
    if (!is_normal_file(item) || !fcb_name_matches(search.pattern.data(), item.name11.data())) {
      continue;
    }
    put_found(search.index, item, found);
    // `next` has already moved past the match, hence the minus one.
    search.found_at = search.next - 1;
    return 0;
  }
  // Once the matches run out, found_exfat_file returns -1 instead of describing the previous file
  // again.
  search.found_at.reset();
  return 0xFF;
}

bool exfat_search_in_use() { return search.in_use; }

// Also frees the directory snapshot and forgets the last match.
void exfat_end_search() { search = Search{}; }

// Takes the item by its index, not its 8.3 form, which several files may share. A return of 0 does
// not promise a name: file->name is empty when the long name was not usable.
int found_exfat_file(ExfatFoundFile* file) {
  if (!search.in_use || !search.found_at) return -1;
  const ExfatItem& item = search.items[*search.found_at];
  file->name = item.name;
  file->first_cluster = item.first_cluster;
  file->data_length = item.data_length;
  file->contiguous = item.contiguous;
  return 0;
}

}  // namespace dos
