// Which host files a program may create or replace when it saves a file or writes a log: the one
// test every saver makes, by name before it opens and on the descriptor once it has.
#pragma once

#include <string>

namespace host {

// True when nothing exists at `path`, or a regular file that is not the medium of a drive mapped
// in the environment (HDD80-HDD87, ATA00-ATA11, DOSDRIVE_A-DOSDRIVE_Z). False for every other
// existing name: a device, a directory, a FIFO, or the image file of a drive, which a saved file
// must never overwrite (the disk under repair would be lost with it).
bool may_save_to(const std::string& path);

// The same test on an open descriptor: a regular file that is no mapped drive's medium.
bool may_save_to(int fd);

// Opens `path` with `flags` (an access mode and, for a create, O_CREAT; O_NONBLOCK and
// O_CLOEXEC are added, so a FIFO of that name is never waited on) when may_save_to allows the
// name, and keeps the descriptor only when may_save_to allows what was opened. -1 otherwise;
// nothing is emptied or written here.
int open_save_target(const std::string& path, int flags);

}  // namespace host
