// Which host files a program may create or replace when it saves a file or writes a log.
#pragma once

#include <string>

namespace dos {

// True when nothing exists at `path`, or a regular file that is not the medium of a drive mapped
// in the environment (HDD80-HDD87, ATA00-ATA11, DOSDRIVE_A-DOSDRIVE_Z). False for every other
// existing name: a device, a directory, a FIFO, or the image file of a drive, which a saved file
// must never overwrite (the disk under repair would be lost with it). The save dialogue's
// create_or_confirm_overwrite makes this test itself.
bool may_save_to(const std::string& path);

}  // namespace dos
