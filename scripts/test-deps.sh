#!/bin/sh
# Makes sure the Debian packages the build and the tests need are present (with the argument
# "demo": only those the build and the demo need). As root it installs the missing ones;
# otherwise it names them and fails.
set -eu

# clang and its runtime libraries: the second compiler of CI and the fuzz build (libFuzzer and the
# sanitizers for clang++). exfatprogs and exfat-fuse make, fill and check the exFAT fixtures;
# libfuse3-dev, fuse3 and pkg-config build and mount the tests' fault file; e2fsprogs gives a
# mountable volume where the kernel does not mount FAT; mount gives losetup, which sets up the
# loop devices over part of a sparse disk that the wide-disk volumes are formatted on.
packages="cmake g++ make libgtest-dev fdisk dosfstools mtools ntfs-3g e2fsprogs gdisk groff-base man-db clang libclang-rt-14-dev gddrescue exfatprogs exfat-fuse libfuse3-dev fuse3 pkg-config mount"

target="make check"
if [ "${1:-}" = demo ]; then
  packages="cmake g++ make fdisk dosfstools mtools ntfs-3g exfatprogs gdisk"
  target="make demo"
fi

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || true
  # shellcheck disable=SC2086
  apt-get install -y -qq $missing
else
  echo "$target needs these Debian packages:$missing" >&2
  echo "install them (apt-get install$missing) or run '$target' as root" >&2
  exit 1
fi
