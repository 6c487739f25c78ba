#!/bin/sh
# The include check on a small tree of its own: every breaking include is reported, with its file
# and line, and nothing that the rules allow.
#   check_includes_test.sh CHECK_SCRIPT
set -eu
check=${1:?usage: check_includes_test.sh CHECK_SCRIPT}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

# add_source FILE HEADER: a file of the tree whose third line includes HEADER.
add_source() {
  mkdir -p "$tree/$(dirname "$1")"
  printf '// %s\n#include <cstdint>\n#include "%s"\n' "$1" "$2" >"$tree/$1"
}

# Breaks, one a file.
add_source base/up.h platform/console/console.h
add_source platform/flat.cpp base/bytes.h
add_source platform/dos/above.cpp common/disk.h
add_source platform/dos/world.cpp platform/ata/ata_controller.h
add_source platform/host/world.cpp platform/bios/bios_disk.h
add_source platform/console/host.cpp platform/host/host_backing.h
add_source platform/process/dos.cpp platform/dos/dos_paths.h
add_source common/inside.cpp platform/console/console_internal.h
add_source common/ata.cpp platform/ata/ata_controller.h
add_source common/program.cpp image_copy/copy.h
add_source sector_tools/other.cpp image_copy/copy.h
add_source sector_tools/bios.cpp platform/bios/bios_disk.h
add_source sector_tools/ata.cpp platform/ata/ata_controller.h
add_source sector_tools/terminal.cpp platform/console/terminal.h
# Allowed.
add_source base/own.cpp base/bytes.h
add_source platform/bios/below.cpp platform/host/host_backing.h
add_source platform/bios/console.cpp platform/console/console_internal.h
add_source platform/console/process.cpp platform/process/process_internal.h
add_source platform/process/console.cpp platform/console/console.h
add_source platform/host/process.cpp platform/process/process.h
add_source common/bios.cpp platform/bios/bios_disk.h
add_source common/own.cpp common/disk.h
add_source image_copy/copy.h common/disk_steps.h
add_source image_copy/own.cpp image_copy/copy.h
add_source sector_tools/dos.cpp platform/dos/dos_paths.h
add_source ata_tools/ata.cpp platform/ata/ata_controller.h
add_source tests/unit/anything.cpp platform/console/console_internal.h
add_source fuzz/anything.cpp image_copy/copy.h
add_source bench/anything.cpp platform/host/host_backing.h
add_source build/CMakeFiles/generated.cpp platform/host/host_backing.h
: >"$tree/build/CMakeCache.txt"

status=0
sh "$check" "$tree" >"$tree/report" || status=$?
if [ "$status" -ne 1 ]; then
  echo "the check ended with status $status on a tree with breaking includes"
  exit 1
fi
sed 's/: #include.*//' "$tree/report" | sort >"$tree/reported"
cat >"$tree/expected" <<'LIST'
base/up.h:3
common/ata.cpp:3
common/inside.cpp:3
common/program.cpp:3
platform/console/host.cpp:3
platform/dos/above.cpp:3
platform/dos/world.cpp:3
platform/flat.cpp:3
platform/host/world.cpp:3
platform/process/dos.cpp:3
sector_tools/ata.cpp:3
sector_tools/bios.cpp:3
sector_tools/other.cpp:3
sector_tools/terminal.cpp:3
LIST
if ! cmp -s "$tree/expected" "$tree/reported"; then
  echo "reported lines differ from the breaking ones (- expected, + reported):"
  diff "$tree/expected" "$tree/reported" || true
  exit 1
fi
