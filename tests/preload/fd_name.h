// What the preload libraries ask of a descriptor: whether the file open on it has `name` as its
// last path component (read through /proc/self/fd; false when that cannot be read).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>

inline bool fd_has_name(int fd, const char* name) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path, name) == 0;
}
