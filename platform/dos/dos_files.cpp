// The DOS file services of the drive letters: the directory search and long names over a
// volume's own entries, and files created inside a directory drive's host directory.
#include "platform/dos/dos_files.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "platform/dos/dos_drive.h"
#include "platform/dos/exfat_dir.h"
#include "platform/host/drive_lines.h"
#include "platform/host/save_targets.h"

namespace dos {
namespace {

using Name11 = std::array<std::uint8_t, 11>;

constexpr std::uint8_t attribute_hidden = 0x02;
constexpr std::uint8_t attribute_system = 0x04;
constexpr std::uint8_t attribute_volume = 0x08;
constexpr std::uint8_t attribute_directory = 0x10;
constexpr std::uint8_t attribute_long_name = 0x0F;
constexpr std::uint8_t entry_deleted = 0xE5;
constexpr std::uint8_t entry_kanji_e5 = 0x05;  // a first byte E5h is stored as 05h
constexpr unsigned max_long_entries = 20;      // 255 characters, 13 per entry
constexpr std::uint32_t dos_file_limit = 0x7FFFFFFF;
// The longest file name a host directory holds, in bytes: 255 UCS-2 characters may take more
// in UTF-8 (three bytes each for Japanese).
constexpr std::size_t host_name_max = NAME_MAX;

std::uint8_t upper(std::uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}

// ---- directory entries ----

std::size_t entry_count(std::span<const std::uint8_t> directory) {
  return directory.size() / entry_bytes;
}

const std::uint8_t* entry_at(std::span<const std::uint8_t> directory, std::size_t i) {
  return directory.data() + i * entry_bytes;
}

bool is_long_entry(const std::uint8_t* e) { return (e[0x0B] & 0x3F) == attribute_long_name; }
bool is_deleted(const std::uint8_t* e) { return e[0] == entry_deleted; }

bool is_normal_file(const std::uint8_t* e) {
  constexpr std::uint8_t excluded =
      attribute_hidden | attribute_system | attribute_volume | attribute_directory;
  return !is_long_entry(e) && (e[0x0B] & excluded) == 0;
}

// The entry's 11-byte name as DOS shows it: a stored 05h stands for E5h.
Name11 shown_name(const std::uint8_t* e) {
  Name11 name;
  std::memcpy(name.data(), e, name.size());
  if (name[0] == entry_kanji_e5) name[0] = entry_deleted;
  return name;
}

// "NAME.EXT" (or "NAME", "NAME.") as an 11-byte directory name; nothing when it is no 8.3 name.
std::optional<Name11> parse_short_name(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view base = text.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return std::nullopt;
  if (text.find_first_of(std::string_view("\\/?*:\0", 6)) != std::string_view::npos) {
    return std::nullopt;
  }
  if (ext.find('.') != std::string_view::npos) return std::nullopt;
  Name11 name;
  name.fill(' ');
  for (std::size_t i = 0; i < base.size(); ++i) name[i] = upper(static_cast<std::uint8_t>(base[i]));
  for (std::size_t i = 0; i < ext.size(); ++i)
    name[8 + i] = upper(static_cast<std::uint8_t>(ext[i]));
  return name;
}

// The short name as DOS writes it in a path: the name, then a dot and the extension when there
// is one, trailing blanks left out.
std::string short_form(const Name11& name) {
  auto trimmed = [&](std::size_t from, std::size_t size) {
    std::string part(reinterpret_cast<const char*>(name.data()) + from, size);
    while (!part.empty() && part.back() == ' ') part.pop_back();
    return part;
  };
  const std::string ext = trimmed(8, 3);
  return trimmed(0, 8) + (ext.empty() ? "" : "." + ext);
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(static_cast<std::uint8_t>(a[i])) != upper(static_cast<std::uint8_t>(b[i]))) {
      return false;
    }
  }
  return true;
}

// ---- long names ----

// The 13 UCS-2 characters of one long-name entry, in order.
void append_long_units(const std::uint8_t* e, std::u16string* units) {
  static constexpr std::size_t offsets[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (std::size_t at : offsets) units->push_back(static_cast<char16_t>(le16_at(e, at)));
}

void append_utf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16 as UTF-8; nothing for a surrogate without its partner.
std::optional<std::string> to_utf8(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t c = units[i];
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
        return std::nullopt;
      }
      append_utf8(0x10000 + ((c - 0xD800) << 10) + (char32_t{units[++i]} - 0xDC00), &out);
      continue;
    }
    append_utf8(c, &out);
  }
  return out;
}

// The name the units spell: up to the terminating NUL, after which only padding (FFFFh, or
// 0000h) may follow; without a terminator, trailing padding is left out. Nothing when a
// character follows the NUL: the name would hold one.
std::optional<std::u16string> terminated_name(std::u16string units) {
  const std::size_t nul = units.find(u'\0');
  if (nul == std::u16string::npos) {
    while (!units.empty() && units.back() == 0xFFFF) units.pop_back();
    return units;
  }
  for (std::size_t i = nul; i < units.size(); ++i) {
    if (units[i] != 0xFFFF && units[i] != 0) return std::nullopt;
  }
  units.resize(nul);
  return units;
}

// ---- the current directory ----

struct Listing {
  std::uint8_t index = 0;
  std::vector<std::uint8_t> bytes;
  std::string path;  // "E:", "E:\DOCS", ... (long names where they may be used)
};

// The part of a path an entry of the listing contributes: its long name or its short name.
std::string path_part(std::span<const std::uint8_t> directory, std::size_t i) {
  const std::optional<std::string> long_name = long_name_before(directory, i);
  return long_name ? *long_name : short_form(shown_name(entry_at(directory, i)));
}

// The subdirectory named `component` (short or long name): its entry's index.
std::optional<std::size_t> find_subdirectory(std::span<const std::uint8_t> directory,
                                             const std::string& component) {
  const std::optional<Name11> short_name = parse_short_name(component);
  for (std::size_t i = 0; i < entry_count(directory); ++i) {
    const std::uint8_t* e = entry_at(directory, i);
    if (e[0] == 0) break;
    if (is_deleted(e) || is_long_entry(e) || (e[0x0B] & attribute_directory) == 0) continue;
    if (e[0] == '.') continue;
    if (short_name && shown_name(e) == *short_name) return i;
    const std::optional<std::string> long_name = long_name_before(directory, i);
    if (long_name && same_ignoring_case(*long_name, component)) return i;
  }
  return std::nullopt;
}

std::uint32_t first_cluster_of(const std::uint8_t* e) {
  return static_cast<std::uint32_t>(le16_at(e, 0x14)) << 16 | le16_at(e, 0x1A);
}

// The entries of drive `index`'s current directory, walked from the root. A directory that
// cannot be read whole yields what was read; a current directory that is not on the volume is
// named on standard error and yields nothing.
std::optional<Listing> current_listing(std::uint8_t index) {
  if (drive_kind(index) != DriveKind::volume) return std::nullopt;
  const std::optional<std::vector<std::string>> parts = current_directory(index);
  if (!parts) return std::nullopt;
  Listing listing;
  listing.index = index;
  listing.path = std::string(1, static_cast<char>('A' + index)) + ":";
  read_directory(index, 0, &listing.bytes);
  for (const std::string& part : *parts) {
    const std::optional<std::size_t> found = find_subdirectory(listing.bytes, part);
    const std::uint32_t cluster = found ? first_cluster_of(entry_at(listing.bytes, *found)) : 0;
    if (cluster == 0) {
      host::tell(host::setting_line(std::string("DOSCURDIR_") + static_cast<char>('A' + index),
                                    "no directory " + part + " on the volume"));
      return std::nullopt;
    }
    listing.path += "\\" + path_part(listing.bytes, *found);
    std::vector<std::uint8_t> next;
    read_directory(index, cluster, &next);
    listing.bytes = std::move(next);
  }
  return listing;
}

// ---- the search ----

struct Search {
  bool active = false;
  std::uint8_t index = 0;
  Name11 pattern{};
  std::vector<std::uint8_t> bytes;
  std::size_t next = 0;
  std::optional<std::size_t> found_at;  // the entry the search returned last
};
Search search;

int continue_search(FoundFile* found) {
  while (search.active && search.next < entry_count(search.bytes)) {
    const std::uint8_t* e = entry_at(search.bytes, search.next++);
    if (e[0] == 0) break;
    if (is_deleted(e) || !is_normal_file(e)) continue;
    const Name11 name = shown_name(e);
    if (!fcb_name_matches(search.pattern.data(), name.data())) continue;
    found->drive = static_cast<std::uint8_t>(search.index + 1);
    std::memcpy(found->entry, e, entry_bytes);
    std::memcpy(found->entry, name.data(), name.size());
    search.found_at = search.next - 1;
    return 0;
  }
  search.active = false;
  search.found_at.reset();
  return 0xFF;
}

// ---- files on a directory drive ----

struct HostFile {
  std::uint8_t index = 0;
  std::string name;
};

// "E:NAME", "E:.\NAME" or "E:\NAME" on a directory drive: the drive and the one name.
std::optional<HostFile> host_file(std::string_view path) {
  if (path.size() < 3 || path[1] != ':') return std::nullopt;
  const std::optional<std::uint8_t> index = drive_index(path[0]);
  if (!index || drive_kind(*index) != DriveKind::directory) return std::nullopt;
  std::string_view name = path.substr(2);
  if (name.substr(0, 2) == ".\\") {
    name.remove_prefix(2);
  } else if (name.substr(0, 1) == "\\") {
    name.remove_prefix(1);
  }
  if (!is_single_host_name(name)) return std::nullopt;
  return HostFile{*index, std::string(name)};
}

struct Handle {
  int fd = -1;
  bool extended_size = false;
};
constexpr int first_handle = 5;  // 0 to 4 are the standard devices
std::vector<Handle> handles;

int new_handle(int fd, bool extended_size) {
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (handles[i].fd < 0) {
      handles[i] = {fd, extended_size};
      return first_handle + static_cast<int>(i);
    }
  }
  handles.push_back({fd, extended_size});
  return first_handle + static_cast<int>(handles.size() - 1);
}

Handle* handle_at(int handle) {
  if (handle < first_handle) return nullptr;
  const auto i = static_cast<std::size_t>(handle - first_handle);
  return i < handles.size() && handles[i].fd >= 0 ? &handles[i] : nullptr;
}

int access_flags(unsigned access) {
  switch (access & access_mode_mask) {
    case 0: return O_RDONLY;
    case 1: return O_WRONLY;
    case 2: return O_RDWR;
    default: return -1;
  }
}

// Opens the file inside the drive's host directory without following a link there; a file that
// exists is checked before it is emptied.
int open_host_file(std::string_view path, int flags, bool truncate, bool extended_size) {
  const std::optional<HostFile> file = host_file(path);
  if (!file || flags < 0) return -1;
  const int dir = ::open(directory_root(file->index).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  const int fd =
      ::openat(dir, file->name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  ::close(dir);
  if (fd < 0) return -1;
  if (!host::may_save_to(fd) || (truncate && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return new_handle(fd, extended_size);
}

}  // namespace

bool fcb_name_matches(const std::uint8_t* pattern, const std::uint8_t* name) {
  for (std::size_t i = 0; i < 11; ++i) {
    if (pattern[i] != '?' && upper(pattern[i]) != upper(name[i])) return false;
  }
  return true;
}

std::uint8_t short_name_checksum(const std::uint8_t* name) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 11; ++i) {
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  }
  return sum;
}

std::optional<std::string> long_name_before(std::span<const std::uint8_t> directory,
                                            std::size_t entry) {
  if (entry >= entry_count(directory)) return std::nullopt;
  const std::uint8_t sum = short_name_checksum(entry_at(directory, entry));
  std::u16string units;
  for (unsigned k = 1; k <= max_long_entries && k <= entry; ++k) {
    const std::uint8_t* e = entry_at(directory, entry - k);
    if (is_deleted(e) || !is_long_entry(e) || (e[0] & 0x1F) != k || e[0x0D] != sum) break;
    append_long_units(e, &units);
    if ((e[0] & 0x40) == 0) continue;
    const std::optional<std::u16string> name = terminated_name(units);
    if (!name) return std::nullopt;
    std::optional<std::string> text = to_utf8(*name);
    if (!text || !is_usable_long_name(*text)) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

bool is_single_host_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::string> utf8_from_utf16(std::u16string_view units) { return to_utf8(units); }

bool is_usable_long_name(std::string_view name) {
  return name.size() <= host_name_max && is_single_host_name(name);
}

int find_first(const FileControlBlock& fcb, FoundFile* found) {
  search = Search{};
  exfat_end_search();
  const std::optional<std::uint8_t> index =
      fcb.drive == 0 ? default_drive() : std::optional<std::uint8_t>(fcb.drive - 1);
  if (!index) return 0xFF;
  if (drive_kind(*index) == DriveKind::volume && exfat_drive_layout(*index)) {
    return exfat_find_first(*index, fcb.name, found);
  }
  std::optional<Listing> listing = current_listing(*index);
  if (!listing) return 0xFF;
  search.active = true;
  search.index = *index;
  std::memcpy(search.pattern.data(), fcb.name, search.pattern.size());
  search.bytes = std::move(listing->bytes);
  return continue_search(found);
}

int find_next(const FileControlBlock&, FoundFile* found) {
  return exfat_search_in_use() ? exfat_find_next(found) : continue_search(found);
}

int found_long_name(std::string* long_name) {
  if (exfat_search_in_use()) {
    ExfatFoundFile file;
    if (found_exfat_file(&file) != 0 || !file.name) return -1;
    *long_name = *file.name;
    return 0;
  }
  if (!search.found_at) return -1;
  const std::optional<std::string> name = long_name_before(search.bytes, *search.found_at);
  if (!name) return -1;
  *long_name = *name;
  return 0;
}

int long_path_name(std::string_view short_name, std::string* long_path) {
  const std::optional<Name11> name = parse_short_name(short_name);
  const std::optional<std::uint8_t> index = default_drive();
  if (!name || !index) return -1;
  const std::optional<Listing> listing = current_listing(*index);
  if (!listing) return -1;
  for (std::size_t i = 0; i < entry_count(listing->bytes); ++i) {
    const std::uint8_t* e = entry_at(listing->bytes, i);
    if (e[0] == 0) break;
    if (is_deleted(e) || is_long_entry(e) || (e[0x0B] & attribute_volume) != 0) continue;
    if (shown_name(e) != *name) continue;
    *long_path = listing->path + "\\" + path_part(listing->bytes, i);
    return 0;
  }
  return -1;
}

int create_file(std::string_view path, unsigned) {
  return open_host_file(path, O_RDWR | O_CREAT, true, false);
}

int extended_open(std::string_view path, unsigned access, unsigned, unsigned action) {
  const bool create = (action & action_create) != 0;
  const bool truncate = (action & action_truncate) != 0;
  const bool open_existing = (action & action_open) != 0;
  if (!create && !truncate && !open_existing) return -1;
  int flags = access_flags(access);
  if (flags < 0) return -1;
  if (create) flags |= O_CREAT;
  // Create alone: an existing file is refused.
  if (create && !truncate && !open_existing) flags |= O_EXCL;
  return open_host_file(path, flags, truncate, (access & access_extended_size) != 0);
}

long write_file(int handle, const std::uint8_t* data, std::size_t size) {
  Handle* h = handle_at(handle);
  if (h == nullptr || (::fcntl(h->fd, F_GETFL) & O_ACCMODE) == O_RDONLY) return -1;
  if (!h->extended_size) {
    const off_t at = ::lseek(h->fd, 0, SEEK_CUR);
    const std::uint64_t room =
        at < 0 || at >= off_t{dos_file_limit} ? 0 : dos_file_limit - static_cast<std::uint64_t>(at);
    if (size > room) size = static_cast<std::size_t>(room);
  }
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(h->fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

int close_file(int handle) {
  Handle* h = handle_at(handle);
  if (h == nullptr) return -1;
  const int fd = h->fd;
  h->fd = -1;
  return ::close(fd) == 0 ? 0 : -1;
}

}  // namespace dos
