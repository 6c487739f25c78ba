#!/bin/sh
# A short session on a generated sample disk: partition it with sfdisk, format a FAT32 volume
# with mkfs.fat, put files on it with mtools; then save its partition sector with sectget, show
# the saved file in hexadecimal, read the whole disk with surfscan (with a surface log), and
# copy it onto a second disk with dupdisk, which fsck.fat and cmp then check.
set -eu

bin=$(cd "${1:-build/bin}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/diskmend-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT
disk="$work/sample.img"

for tool in sfdisk mkfs.fat fsck.fat mcopy mmd od iconv cmp; do
  command -v "$tool" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin"
  command -v "$tool" >/dev/null 2>&1 || { echo "demo needs $tool (make check installs it)" >&2; exit 1; }
done

echo "== a 64 MiB sample disk, partitioned by sfdisk =="
truncate -s 64M "$disk"
printf 'label: dos\nlabel-id: 0x20261220\nunit: sectors\nstart=63, type=c\n' |
  sfdisk --quiet --no-reread --no-tell-kernel "$disk"
sfdisk --dump "$disk"

echo
echo "== a FAT32 volume on it, with a few files =="
size=$(( $(stat -c %s "$disk") / 512 - 63 ))
mkfs.fat -F 32 -S 512 -h 63 --offset 63 --invariant -i 20261220 -n SAMPLE "$disk" "$((size / 2))" >/dev/null
export MTOOLS_SKIP_CHECK=1 TZ=UTC SOURCE_DATE_EPOCH=1766188800
mmd -i "$disk@@32256" ::DOCS
echo "diskmend sample" > "$work/readme.txt"
mcopy -i "$disk@@32256" "$work/readme.txt" ::DOCS/README.TXT
mdir -i "$disk@@32256" -/ ::

echo
echo "== sectget 80: save sector 0 (answers 0, 1, mbr.bin) =="
cd "$work"
printf '0\n1\nmbr.bin\n' | HDD80="$disk" "$bin/sectget" 80
echo
echo "== the saved sector =="
od -A x -t x1z -v mbr.bin | sed -n '28,33p'

echo
echo "== surfscan 80 /L:surface.log: read the whole disk, with a bad area simulated =="
HDD80="$disk" HDD80_FAULTS="bad=1F80-1F83" "$bin/surfscan" 80 /S /L:surface.log < /dev/null |
  tr '\r' '\n' | grep -v '^読み取り中' | grep -v '^$'
echo "-- the surface log (Shift-JIS, CR-LF), read through iconv:"
iconv -f CP932 -t UTF-8 SURFACE.LOG | tr -d '\r'

echo "== dupdisk 80-81: copy the disk onto a blank one, with verification =="
truncate -s 64M "$work/copy.img"
printf '\n' | HDD80="$disk" HDD81="$work/copy.img" "$bin/dupdisk" 80-81 |
  tr '\r' '\n' | grep -v '^コピー中' | grep -v '^$'
cmp "$disk" "$work/copy.img" && echo "cmp: the copy is identical"
dd if="$work/copy.img" of="$work/volume.img" bs=512 skip=63 status=none
fsck.fat -n "$work/volume.img"
