#!/bin/sh
# Throughput of surfscan, dupdisk, piodup and sigscan against their peers on cached images, in
# one run.
#
#   sh bench/run.sh [BUILD_BIN_DIR]        (default build/bin; `make` first)
#
# BENCH_DIR (default /var/tmp/diskmend-bench) holds the images; BENCH_RUNS (default 5) is how
# many times each read command runs and BENCH_COPY_RUNS (default 3) each copy command; the table
# shows the median of each and the ratio ours/peer of the throughputs (above 1 = we are faster).
# BENCH_SIZE_MIB (default 4096) sets the image size. piodup copies a 256 MiB image of its own
# (BENCH_ATA_SIZE_MIB) through the simulated ATA controller, one sector per command, against dd
# with fdatasync, since its writes are made durable by one flush at the end. BENCH_ROWS=ata runs
# only that row, BENCH_ROWS=sigscan only sigscan's two rows (plain, and /d with a 16-byte pattern
# taken from the image) against dd's read. rungrab extracts a 256 MiB file (BENCH_GRAB_SIZE_MIB)
# from a cached FAT32 volume image made by mkfs.fat and mcopy, against dd bs=32768 copying the
# same byte range into the same destination directory; BENCH_ROWS=rungrab runs only that row.
#
# The copy rows start every command from the same state: the destination's dirty pages written
# and dropped from the cache (a cold destination, as a disk nobody has touched yet), the source
# cached. dupdisk's copy is on the medium before its end message and, verified, read back from
# the medium, so its peers are dd conv=notrunc (/nv: dd's copy is then still in the cache) and
# dd conv=notrunc,fdatasync followed by an O_DIRECT read-back compared with cmp. Two context rows
# measure dd with every write synchronous (oflag=dsync). The memory row shows dupdisk's largest
# resident size and the largest part of the destination seen in the page cache during its copy.
# BENCH_ROWS=copy runs only the copy rows.
#
# BENCH_ROWS=peers runs the rows against the best peers, each as alternating pairs (see
# peer_rows below): surfscan and sigscan against dd bs=1M, surfscan on a loop device with direct
# I/O against badblocks, dupdisk against ddrescue. BENCH_ROWS=baseline runs the read and copy rows
# of this build against an earlier build of ours in BENCH_BASELINE_BIN (see baseline_rows below).
set -eu

bin=$(cd "${1:-build/bin}" && pwd)
dir=${BENCH_DIR:-/var/tmp/diskmend-bench}
read_runs=${BENCH_RUNS:-5}
copy_runs=${BENCH_COPY_RUNS:-3}
size_mib=${BENCH_SIZE_MIB:-4096}
ata_size_mib=${BENCH_ATA_SIZE_MIB:-256}
grab_size_mib=${BENCH_GRAB_SIZE_MIB:-256}
rows=${BENCH_ROWS:-all}
src="$dir/source.img"
dst="$dir/target.img"
ata_src="$dir/ata_source.img"
ata_dst="$dir/ata_target.img"
sig_log="$dir/sigscan.log"
pattern="$dir/pattern.bin"
grab_file="$dir/grab_file.bin"
grab_volume="$dir/grab_volume.img"
grab_out="$dir/grab_out"
PATH="$PATH:/usr/sbin:/sbin"

mkdir -p "$dir"

# make_images SOURCE TARGET MIB: real data in every sector (no holes), made once and kept.
make_images() {
  if [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -ne $(($3 * 1048576)) ]; then
    echo "making a $3 MiB source image in $dir ..." >&2
    head -c $(($3 * 1048576)) /dev/urandom > "$1.tmp"
    mv "$1.tmp" "$1"
  fi
  if [ "$(stat -c %s "$2" 2>/dev/null || echo 0)" -ne $(($3 * 1048576)) ]; then
    cp "$1" "$2"
  fi
}
case $rows in
  ata|rungrab|failing|medium) ;;
  sigscan|peers) make_images "$src" "$src" "$size_mib" ;;  # the copy rows' target is not needed
  *) make_images "$src" "$dst" "$size_mib" ;;
esac
case $rows in
  sigscan|rungrab|peers|failing|medium|baseline) ;;
  *) make_images "$ata_src" "$ata_dst" "$ata_size_mib" ;;
esac
# The compare pattern of sigscan /d: 16 bytes of the source, so the log has a match.
case $rows in
  ata|rungrab|failing|medium) ;;
  *) dd if="$src" of="$pattern" bs=16 skip=65536 count=1 status=none ;;
esac

# rungrab's volume: one file of random data, written contiguously by mcopy into a fresh FAT32
# volume a little larger than it; made once and kept.
make_grab_volume() {
  [ -f "$grab_volume.ready" ] && [ "$(cat "$grab_volume.ready")" = "$grab_size_mib" ] && return
  echo "making a FAT32 volume with a $grab_size_mib MiB file in $dir ..." >&2
  rm -f "$grab_volume.ready"
  head -c $((grab_size_mib * 1048576)) /dev/urandom > "$grab_file"
  rm -f "$grab_volume"
  truncate -s $(((grab_size_mib + 64) * 1048576)) "$grab_volume"
  mkfs.fat -F 32 -s 8 -n BENCH "$grab_volume" > /dev/null
  MTOOLS_SKIP_CHECK=1 mcopy -i "$grab_volume" "$grab_file" ::/BIG.BIN
  echo "$grab_size_mib" > "$grab_volume.ready"
}

# Bring the images of the row into the page cache so every run starts from the same state; with
# $cold set, that file's dirty pages are written and its pages dropped instead.
cached="$src $dst"
cold=""
drop_cache() { sync "$1" && dd if="$1" iflag=nocache count=0 status=none; }
cache() {
  for f in $cold; do drop_cache "$f"; done
  for f in $cached; do cat "$f" > /dev/null; done
}

now() { date +%s.%N; }

# median SECONDS... -> the middle value
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# time_runs NAME COMMAND...: runs the command $runs times, prints the median wall time in seconds.
runs=$read_runs
time_runs() {
  name=$1; shift
  times=""
  i=0
  while [ $i -lt "$runs" ]; do
    cache
    t0=$(now)
    "$@" > /dev/null 2>&1 || { echo "$name failed" >&2; exit 1; }
    t1=$(now)
    times="$times $(awk "BEGIN { print $t1 - $t0 }")"
    i=$((i + 1))
  done
  # shellcheck disable=SC2086
  median $times
}

surfscan_run() { HDD80="$src" "$bin/surfscan" 80 < /dev/null; }
dd_read() { dd if="$src" of=/dev/null bs=64512; }
badblocks_run() { badblocks -b 512 -c 126 "$src"; }
dupdisk_nv() { printf '\n' | HDD80="$src" HDD81="$dst" "$bin/dupdisk" 80-81 /nv; }
dd_copy() { dd if="$src" of="$dst" bs=64512 conv=notrunc; }
dupdisk_verify() { printf '\n' | HDD80="$src" HDD81="$dst" "$bin/dupdisk" 80-81; }
dd_copy_sync_direct_cmp() {
  dd if="$src" of="$dst" bs=64512 conv=notrunc,fdatasync &&
    dd if="$dst" bs=64512 iflag=direct status=none | cmp - "$src"
}
dd_copy_dsync() { dd if="$src" of="$dst" bs=64512 conv=notrunc oflag=dsync; }
dd_copy_dsync_direct_cmp() {
  dd if="$src" of="$dst" bs=64512 conv=notrunc oflag=dsync &&
    dd if="$dst" bs=64512 iflag=direct status=none | cmp - "$src"
}

# A new log each run, so no overwrite question is asked.
sigscan_run() { rm -f "$sig_log"; HDD80="$src" "$bin/sigscan" 80 "$sig_log" < /dev/null; }
sigscan_compare() {
  rm -f "$sig_log"
  printf '16\n%s\n' "$pattern" | HDD80="$src" "$bin/sigscan" 80 "$sig_log" /d
}
rungrab_run() {
  DOSDRIVE_E="$grab_volume" DOSCURDRIVE=E DOSDRIVE_G="$grab_out" "$bin/rungrab" big.bin g:
}
dd_grab_range() {
  dd if="$grab_volume" of="$grab_out/DD.BIN" bs=32768 iflag=skip_bytes,count_bytes \
    skip="$grab_offset" count=$((grab_size_mib * 1048576))
}
piodup_run() { printf '\n' | ATA00="$ata_src" ATA10="$ata_dst" "$bin/piodup"; }
dd_ata_copy_sync() { dd if="$ata_src" of="$ata_dst" bs=64512 conv=notrunc,fdatasync; }

mibs() { awk "BEGIN { printf \"%.1f\", $size_mib / $1 }"; }
ratio() { awk "BEGIN { printf \"%.2f\", $2 / $1 }"; }
ata_mibs() { awk "BEGIN { printf \"%.1f\", $ata_size_mib / $1 }"; }

ata_row() {
  runs=$copy_runs
  cached="$ata_src $ata_dst"
  t_piodup=$(time_runs piodup piodup_run)
  t_dd_ata=$(time_runs dd-ata-sync dd_ata_copy_sync)
  printf '| piodup (%s MiB) | %s | dd bs=64512 conv=notrunc,fdatasync | %s | %s | >= 0.1 |\n' "$ata_size_mib" "$(ata_mibs "$t_piodup")" "$(ata_mibs "$t_dd_ata")" "$(ratio "$t_piodup" "$t_dd_ata")"
}

# rungrab's row. The file's first sector comes from rungrab's own report; both copies are
# compared with the file once before the timed runs, so both read the same byte range.
rungrab_row() {
  make_grab_volume
  rm -rf "$grab_out"
  mkdir -p "$grab_out"
  grab_sector=$(rungrab_run | LC_ALL=C sed -n 's/^.*：\([0-9A-F]*\)h$/\1/p' | tail -n 1)
  grab_offset=$(( $(printf '%d' "0x$grab_sector") * 512 ))
  dd_grab_range 2> /dev/null
  cmp "$grab_out/BIG.BIN" "$grab_file" && cmp "$grab_out/DD.BIN" "$grab_file" ||
    { echo "rungrab's copy or dd's range is not the file" >&2; exit 1; }
  runs=$copy_runs
  cached="$grab_volume"
  t_grab=$(time_runs rungrab rungrab_run)
  t_dd_grab=$(time_runs dd-grab dd_grab_range)
  grab_mibs() { awk "BEGIN { printf \"%.1f\", $grab_size_mib / $1 }"; }
  printf '| rungrab big.bin g: (%s MiB) | %s | dd bs=32768 of the same range, same directory | %s | %s | >= 0.8 |\n' "$grab_size_mib" "$(grab_mibs "$t_grab")" "$(grab_mibs "$t_dd_grab")" "$(ratio "$t_grab" "$t_dd_grab")"
}

# sigscan's rows against the dd read time $t_dd.
sigscan_rows() {
  runs=$read_runs
  cached="$src"
  t_sig=$(time_runs sigscan sigscan_run)
  t_sig_d=$(time_runs sigscan-d sigscan_compare)
  printf '| sigscan 80 LOG | %s | dd bs=64512 | %s | %s | >= 0.9 |\n' "$(mibs "$t_sig")" "$(mibs "$t_dd")" "$(ratio "$t_sig" "$t_dd")"
  printf '| sigscan 80 LOG /d, 16-byte pattern | %s | dd bs=64512 | %s | %s | >= 0.5 |\n' "$(mibs "$t_sig_d")" "$(mibs "$t_dd")" "$(ratio "$t_sig_d" "$t_dd")"
}

# peak_cached COMMAND...: runs the command once, prints the largest part of the destination seen
# in the page cache meanwhile (fincore, sampled every 20 ms), in MiB: an upper bound of its dirty
# and in-flight pages that, unlike the system's Dirty count, other work on the machine leaves
# alone.
dst_cached_bytes() { fincore -b -n -o RES "$dst" 2> /dev/null || echo 0; }
peak_cached() {
  "$@" > /dev/null 2>&1 &
  pid=$!
  peak=0
  while kill -0 "$pid" 2> /dev/null; do
    now_bytes=$(dst_cached_bytes)
    [ "$now_bytes" -gt "$peak" ] && peak=$now_bytes
    sleep 0.02
  done
  wait "$pid"
  awk "BEGIN { printf \"%.0f\", $peak / 1048576 }"
}
dupdisk_rss() { printf '\n' | HDD80="$src" HDD81="$dst" /usr/bin/time -f %M "$bin/dupdisk" "$@" 2>&1 > /dev/null | tail -n 1; }

copy_rows() {
  runs=$copy_runs
  cached="$src"
  cold="$dst"
  t_dup_nv=$(time_runs dupdisk-nv dupdisk_nv)
  t_dd_copy=$(time_runs dd-copy dd_copy)
  t_dup=$(time_runs dupdisk dupdisk_verify)
  t_dd_sync=$(time_runs dd-sync-direct-cmp dd_copy_sync_direct_cmp)
  t_dd_dsync=$(time_runs dd-dsync dd_copy_dsync)
  t_dd_dsync_direct=$(time_runs dd-dsync-direct-cmp dd_copy_dsync_direct_cmp)
  cache
  rss_nv=$(dupdisk_rss 80-81 /nv)
  cache
  rss=$(dupdisk_rss 80-81)
  cache
  dirty_nv=$(peak_cached dupdisk_nv)
  cache
  dirty=$(peak_cached dupdisk_verify)
  cold=""
  printf '| dupdisk 80-81 /nv | %s | dd bs=64512 conv=notrunc | %s | %s | >= 0.85 |\n' "$(mibs "$t_dup_nv")" "$(mibs "$t_dd_copy")" "$(ratio "$t_dup_nv" "$t_dd_copy")"
  printf '| dupdisk 80-81 | %s | dd conv=notrunc,fdatasync, then dd iflag=direct + cmp | %s | %s | >= 0.5 |\n' "$(mibs "$t_dup")" "$(mibs "$t_dd_sync")" "$(ratio "$t_dup" "$t_dd_sync")"
  printf '| dupdisk 80-81 /nv | %s | context: dd conv=notrunc oflag=dsync | %s | %s | |\n' "$(mibs "$t_dup_nv")" "$(mibs "$t_dd_dsync")" "$(ratio "$t_dup_nv" "$t_dd_dsync")"
  printf '| dupdisk 80-81 | %s | context: dd oflag=dsync, then dd iflag=direct + cmp | %s | %s | |\n' "$(mibs "$t_dup")" "$(mibs "$t_dd_dsync_direct")" "$(ratio "$t_dup" "$t_dd_dsync_direct")"
  printf '| memory: dupdisk /nv, verified | resident %s / %s MiB | destination in the page cache at most | %s / %s MiB | | < 100 MiB |\n' "$((rss_nv / 1024))" "$((rss / 1024))" "$dirty_nv" "$dirty"
}

# ---- the rows against the best peers (BENCH_ROWS=peers) ----
#
# Each row runs our command and its peer in five alternating pairs (BENCH_PAIRS), the order
# swapped every pair, every command from the same state, and shows the medians of both and the median of the pairs' ratios of
# throughput (above 1 = we are faster): on a shared, busy machine a pair sees the same load.
#
# Reads: a cached image of BENCH_SIZE_MIB against dd bs=1M. The block-device rows read a loop
# device with direct I/O over a BENCH_LOOP_MIB image, whose cached pages are dropped before every
# command, against badblocks and, as context, dd reading the medium in the same requests
# (badblocks turns O_DIRECT on only for requests of whole pages, so its 64512-byte requests go
# through the host's cache and its read-ahead). Copies: BENCH_PEER_COPY_MIB from a
# cached source onto a cold destination (its dirty pages written and dropped before every
# command), against ddrescue -f followed by a sync of the destination, and, verified, followed
# as well by a read-back of the destination with O_DIRECT in 4 MiB requests (without a compare,
# which would only slow the peer down).
pairs=${BENCH_PAIRS:-5}
loop_mib=${BENCH_LOOP_MIB:-1024}
peer_copy_mib=${BENCH_PEER_COPY_MIB:-1024}
peer_src="$dir/peer_source.img"
peer_dst="$dir/peer_target.img"
loop_img="$dir/loop.img"
loop_dev=""

# seconds COMMAND...: the wall time of one run, after the row's preparation.
seconds() {
  prepare
  t0=$(now)
  "$@" > /dev/null 2>&1 || { echo "$1 failed" >&2; exit 1; }
  t1=$(now)
  awk "BEGIN { print $t1 - $t0 }"
}

# pair_row LABEL PEER_LABEL MIB OURS PEER: runs the pairs and prints the row.
pair_row() {
  label=$1 peer_label=$2 row_mib=$3 ours=$4 peer=$5
  t_ours="" t_peer="" ratios=""
  i=0
  while [ $i -lt "$pairs" ]; do
    # Who goes first changes every pair: what the host keeps of the previous command (a disk
    # cache below the machine) favours the second.
    if [ $((i % 2)) -eq 0 ]; then
      a=$(seconds "$ours")
      b=$(seconds "$peer")
    else
      b=$(seconds "$peer")
      a=$(seconds "$ours")
    fi
    t_ours="$t_ours $a" t_peer="$t_peer $b" ratios="$ratios $(awk "BEGIN { print $b / $a }")"
    i=$((i + 1))
  done
  # shellcheck disable=SC2086
  m_ours=$(median $t_ours) m_peer=$(median $t_peer) m_ratio=$(median $ratios)
  # shellcheck disable=SC2086
  spread=$(printf '%s\n' $ratios | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }')
  printf '| %s | %s | %s | %s | %.2f (%s) |\n' "$label" \
    "$(awk "BEGIN { printf \"%.1f\", $row_mib / $m_ours }")" "$peer_label" \
    "$(awk "BEGIN { printf \"%.1f\", $row_mib / $m_peer }")" "$m_ratio" "$spread"
}

prepare_cached_source() { cat "$src" > /dev/null; }
prepare_loop() { blockdev --flushbufs "$loop_dev"; drop_cache "$loop_img"; }
prepare_copy() { drop_cache "$peer_dst"; cat "$peer_src" > /dev/null; }

surfscan_image() { HDD80="$src" "$bin/surfscan" 80 < /dev/null; }
dd_1m() { dd if="$src" of=/dev/null bs=1M; }
surfscan_loop() { HDD80="$loop_dev" "$bin/surfscan" 80 < /dev/null; }
badblocks_loop() { badblocks -b 512 -c 126 "$loop_dev"; }
dd_direct_loop() { dd if="$loop_dev" of=/dev/null bs=64512 iflag=direct; }
peer_dupdisk_nv() { printf '\n' | HDD80="$peer_src" HDD81="$peer_dst" "$bin/dupdisk" 80-81 /nv; }
peer_dupdisk() { printf '\n' | HDD80="$peer_src" HDD81="$peer_dst" "$bin/dupdisk" 80-81; }
ddrescue_sync() { ddrescue -f -q "$peer_src" "$peer_dst" && sync "$peer_dst"; }
ddrescue_sync_readback() {
  ddrescue_sync && dd if="$peer_dst" of=/dev/null bs=4M iflag=direct
}

# A loop device with direct I/O over its own image; detached on every way out.
attach_loop() {
  make_images "$loop_img" "$loop_img" "$loop_mib"
  loop_dev=$(losetup --find --show --direct-io=on "$loop_img")
  trap 'losetup -d "$loop_dev"' EXIT
  [ "$(cat "/sys/block/${loop_dev#/dev/}/loop/dio")" = 1 ] ||
    { echo "the host refused direct I/O on $loop_dev" >&2; exit 1; }
}

peer_rows() {
  make_images "$peer_src" "$peer_dst" "$peer_copy_mib"
  rm -f "$sig_log"
  echo "running $pairs alternating pairs of each row ..." >&2
  printf '| ours | MiB/s | peer | MiB/s | ratio ours/peer, median (range) |\n'
  printf '|---|---|---|---|---|\n'
  prepare() { prepare_cached_source; }
  pair_row "surfscan 80, cached image" "dd bs=1M" "$size_mib" surfscan_image dd_1m
  pair_row "sigscan 80 LOG" "dd bs=1M" "$size_mib" sigscan_run dd_1m
  pair_row "sigscan 80 LOG /d, 16-byte pattern" "dd bs=1M" "$size_mib" sigscan_compare dd_1m
  attach_loop
  prepare() { prepare_loop; }
  pair_row "surfscan 80, loop device with direct I/O" "badblocks -b 512 -c 126" "$loop_mib" \
    surfscan_loop badblocks_loop
  pair_row "surfscan 80, loop device with direct I/O" "context: dd bs=64512 iflag=direct" \
    "$loop_mib" surfscan_loop dd_direct_loop
  prepare() { prepare_copy; }
  pair_row "dupdisk 80-81 /nv" "ddrescue -f, then sync" "$peer_copy_mib" peer_dupdisk_nv ddrescue_sync
  pair_row "dupdisk 80-81 (verified)" "ddrescue -f, sync, O_DIRECT read-back in 4 MiB" \
    "$peer_copy_mib" peer_dupdisk ddrescue_sync_readback
  prepare_copy
  rss_nv=$(printf '\n' | HDD80="$peer_src" HDD81="$peer_dst" /usr/bin/time -f %M "$bin/dupdisk" 80-81 /nv 2>&1 > /dev/null | tail -n 1)
  prepare_copy
  rss=$(printf '\n' | HDD80="$peer_src" HDD81="$peer_dst" /usr/bin/time -f %M "$bin/dupdisk" 80-81 2>&1 > /dev/null | tail -n 1)
  printf '| memory: dupdisk /nv, verified | resident %s / %s MiB | | | < 100 MiB |\n' "$((rss_nv / 1024))" "$((rss / 1024))"
}

# ---- the rows on failing media (BENCH_ROWS=failing) ----
#
# A disk of BENCH_FAILING_MIB (256) of random data with 208 unreadable sectors (40 alone, 24 pairs
# within one page, 10 stretches of 12 across the boundary of two 126-sector runs), served by the
# tests' fault file (BENCH_FAULT_FILE, default the build's tests/fault_file) and by a loop device
# over it. dupdisk /nv from each onto a cold work file, against ddrescue -d onto the same file
# followed by a sync, in alternating pairs as above; then the failed reads each made of the
# medium in one run. Needs root (FUSE, the loop device) and ddrescue.
failing_mib=${BENCH_FAILING_MIB:-256}
fault_file=${BENCH_FAULT_FILE:-$bin/../tests/fault_file}
failing_img="$dir/failing.img"
failing_layout="$dir/failing.layout"
failing_mnt="$dir/failing_mnt"
failing_work="$dir/failing_work.img"
failing_map="$dir/failing_ddrescue.map"
failing_dev=""

# The layout's 208 sectors, one "bad N" line each, spread over a disk of $1 sectors.
failing_layout_lines() {
  awk -v n="$1" 'BEGIN {
    for (i = 0; i < 40; i++) print "bad " int(1005 + i * (n - 2010) / 41)
    for (i = 0; i < 24; i++) { s = int(2102 + i * (n - 4204) / 25); print "bad " s; print "bad " s + 1 }
    for (i = 0; i < 10; i++) { b = int((100 + i * (n / 126 - 200) / 10)) * 126
      for (k = 0; k < 12; k++) print "bad " b - 6 + k }
  }' | sort -u -k2n
}

# The fault file mounted over the failing image, and a loop device over it; both gone on every
# way out.
mount_failing() {
  make_images "$failing_img" "$failing_work" "$failing_mib"
  failing_layout_lines $((failing_mib * 2048)) > "$failing_layout"
  mkdir -p "$failing_mnt"
  "$fault_file" --owner $$ "$failing_img" "$failing_layout" "$failing_mnt"
  failing_dev=$(losetup --find --show "$failing_mnt/disk")
  trap 'losetup -d "$failing_dev"; fusermount3 -u "$failing_mnt"' EXIT
  trap 'exit 1' INT TERM HUP  # so a bench that is stopped still detaches and unmounts
}

failing_source=""
prepare_failing() {
  echo reset > "$failing_mnt/stats"  # the counts from 0
  drop_cache "$failing_work"
  rm -f "$failing_map"
}
dupdisk_failing() { printf '\n' | HDD80="$failing_source" HDD81="$failing_work" "$bin/dupdisk" 80-81 /nv; }
ddrescue_failing() {
  ddrescue -d -f -q "$failing_source" "$failing_work" "$failing_map" && sync "$failing_work"
}

# failed_reads COMMAND: the reads of the medium that failed during one run of it.
failed_reads() {
  prepare_failing
  "$1" > /dev/null 2>&1 || true
  awk '$1 == "failed_reads" { print $2 }' "$failing_mnt/stats"
}

failing_rows() {
  mount_failing
  echo "running $pairs alternating pairs of each row ..." >&2
  printf '| ours | MiB/s | peer | MiB/s | ratio ours/peer, median (range) |\n'
  printf '|---|---|---|---|---|\n'
  prepare() { prepare_failing; }
  for failing_source in "$failing_mnt/disk" "$failing_dev"; do
    case $failing_source in /dev/*) where="loop device over the failing file" ;; *) where="failing file" ;; esac
    pair_row "dupdisk 80-81 /nv, $where" "ddrescue -d -f, then sync" "$failing_mib" \
      dupdisk_failing ddrescue_failing
  done
  for failing_source in "$failing_mnt/disk" "$failing_dev"; do
    case $failing_source in /dev/*) where="loop device" ;; *) where="failing file" ;; esac
    printf '| failed reads of the medium, %s, 208 bad sectors | dupdisk %s | | ddrescue -d %s | |\n' \
      "$where" "$(failed_reads dupdisk_failing)" "$(failed_reads ddrescue_failing)"
  done
}

# ---- reads from the medium of a healthy block device (BENCH_ROWS=medium) ----
#
# A loop device with direct I/O over a BENCH_LOOP_MIB image, its cached pages dropped before every
# command, read by surfscan and sigscan (plain and /d) against ddrescue -d reading the same
# device into /dev/null, and copied by dupdisk onto a cold work file against ddrescue -d onto
# the same file, followed by a sync (/nv) and, verified, by an O_DIRECT read-back in 4 MiB
# requests. Every command reads the device around the host's cache; the pairs alternate as above.
medium_dst="$dir/medium_target.img"
medium_pattern="$dir/medium_pattern.bin"

prepare_medium_copy() { prepare_loop; drop_cache "$medium_dst"; }
sigscan_loop() { rm -f "$sig_log"; HDD80="$loop_dev" "$bin/sigscan" 80 "$sig_log" < /dev/null; }
sigscan_loop_compare() {
  rm -f "$sig_log"
  printf '16\n%s\n' "$medium_pattern" | HDD80="$loop_dev" "$bin/sigscan" 80 "$sig_log" /d
}
ddrescue_direct_null() { ddrescue -d -f -q "$loop_dev" /dev/null; }
dupdisk_loop_nv() { printf '\n' | HDD80="$loop_dev" HDD81="$medium_dst" "$bin/dupdisk" 80-81 /nv; }
dupdisk_loop() { printf '\n' | HDD80="$loop_dev" HDD81="$medium_dst" "$bin/dupdisk" 80-81; }
ddrescue_direct_sync() { ddrescue -d -f -q "$loop_dev" "$medium_dst" && sync "$medium_dst"; }
ddrescue_direct_sync_readback() {
  ddrescue_direct_sync && dd if="$medium_dst" of=/dev/null bs=4M iflag=direct status=none
}

medium_rows() {
  attach_loop
  make_images "$loop_img" "$medium_dst" "$loop_mib"
  dd if="$loop_img" of="$medium_pattern" bs=16 skip=65536 count=1 status=none
  rm -f "$sig_log"
  echo "running $pairs alternating pairs of each row on $loop_dev ..." >&2
  printf '| ours | MiB/s | peer | MiB/s | ratio ours/peer, median (range) |\n'
  printf '|---|---|---|---|---|\n'
  prepare() { prepare_loop; }
  pair_row "surfscan 80" "ddrescue -d into /dev/null" "$loop_mib" surfscan_loop ddrescue_direct_null
  pair_row "sigscan 80 LOG" "ddrescue -d into /dev/null" "$loop_mib" sigscan_loop \
    ddrescue_direct_null
  pair_row "sigscan 80 LOG /d, 16-byte pattern" "ddrescue -d into /dev/null" "$loop_mib" \
    sigscan_loop_compare ddrescue_direct_null
  prepare() { prepare_medium_copy; }
  pair_row "dupdisk 80-81 /nv" "ddrescue -d, then sync" "$loop_mib" dupdisk_loop_nv \
    ddrescue_direct_sync
  pair_row "dupdisk 80-81 (verified)" "ddrescue -d, sync, O_DIRECT read-back in 4 MiB" \
    "$loop_mib" dupdisk_loop ddrescue_direct_sync_readback
}

# ---- this build against an earlier build of ours (BENCH_ROWS=baseline) ----
#
# BENCH_BASELINE_BIN names the bin directory of the earlier build. The read rows (surfscan and
# sigscan, plain and /d, on the cached BENCH_SIZE_MIB image) and the copy rows (dupdisk /nv and
# verified, from that cached image onto a cold destination of the same size, as the copy rows
# above) run both builds as alternating pairs, every command from the same state; the ratio is
# the median of the pairs' ratios of throughput new/old (above 1 = this build is faster). Each row
# ends with the load average (1 minute) when it started and when it ended. Before the pairs, both
# builds' sigscan logs of the image are compared, so both do the same work.
base_bin=""
surfscan_with() { HDD80="$src" "$1/surfscan" 80 < /dev/null; }
sigscan_with() { rm -f "$sig_log"; HDD80="$src" "$1/sigscan" 80 "$sig_log" < /dev/null; }
sigscan_compare_with() {
  rm -f "$sig_log"
  printf '16\n%s\n' "$pattern" | HDD80="$src" "$1/sigscan" 80 "$sig_log" /d
}
dupdisk_nv_with() { printf '\n' | HDD80="$src" HDD81="$dst" "$1/dupdisk" 80-81 /nv; }
dupdisk_verify_with() { printf '\n' | HDD80="$src" HDD81="$dst" "$1/dupdisk" 80-81; }
new_surfscan() { surfscan_with "$bin"; }
old_surfscan() { surfscan_with "$base_bin"; }
new_sigscan() { sigscan_with "$bin"; }
old_sigscan() { sigscan_with "$base_bin"; }
new_sigscan_compare() { sigscan_compare_with "$bin"; }
old_sigscan_compare() { sigscan_compare_with "$base_bin"; }
new_dupdisk_nv() { dupdisk_nv_with "$bin"; }
old_dupdisk_nv() { dupdisk_nv_with "$base_bin"; }
new_dupdisk_verify() { dupdisk_verify_with "$bin"; }
old_dupdisk_verify() { dupdisk_verify_with "$base_bin"; }

load_now() { cut -d ' ' -f 1 /proc/loadavg; }

# baseline_row LABEL OURS OLD: the pairs of one row, with the load average around them.
baseline_row() {
  load_before=$(load_now)
  row=$(pair_row "$1" "old" "$size_mib" "$2" "$3")
  printf '%s %s-%s |\n' "$row" "$load_before" "$(load_now)"
}

# The same log from both builds, or the rows would not compare the same work.
same_sigscan_logs() {
  sigscan_with "$base_bin" > /dev/null 2>&1 && mv "$sig_log" "$sig_log.old"
  sigscan_with "$bin" > /dev/null 2>&1
  cmp -s "$sig_log" "$sig_log.old" ||
    { echo "the two builds' sigscan logs of $src differ" >&2; exit 1; }
  rm -f "$sig_log.old"
}

baseline_rows() {
  [ -n "${BENCH_BASELINE_BIN:-}" ] || { echo "BENCH_BASELINE_BIN is not set" >&2; exit 1; }
  base_bin=$(cd "$BENCH_BASELINE_BIN" && pwd)
  same_sigscan_logs
  echo "running $pairs alternating pairs of each row, $bin against $base_bin ..." >&2
  printf '| new | MiB/s | old | MiB/s | ratio new/old, median (range) | load average |\n'
  printf '|---|---|---|---|---|---|\n'
  prepare() { prepare_cached_source; }
  baseline_row "surfscan 80, cached image" new_surfscan old_surfscan
  baseline_row "sigscan 80 LOG" new_sigscan old_sigscan
  baseline_row "sigscan 80 LOG /d, 16-byte pattern" new_sigscan_compare old_sigscan_compare
  prepare() { drop_cache "$dst"; cat "$src" > /dev/null; }
  baseline_row "dupdisk 80-81 /nv" new_dupdisk_nv old_dupdisk_nv
  baseline_row "dupdisk 80-81 (verified)" new_dupdisk_verify old_dupdisk_verify
}

if [ "$rows" = baseline ]; then
  baseline_rows
  exit 0
fi

if [ "$rows" = medium ]; then
  medium_rows
  exit 0
fi

if [ "$rows" = failing ]; then
  failing_rows
  exit 0
fi

if [ "$rows" = peers ]; then
  peer_rows
  exit 0
fi

if [ "$rows" = copy ]; then
  echo "running each copy $copy_runs times on a ${size_mib} MiB image ..." >&2
  printf '| ours | MiB/s | peer | MiB/s | ratio ours/peer | target |\n'
  printf '|---|---|---|---|---|---|\n'
  copy_rows
  exit 0
fi

if [ "$rows" = sigscan ]; then
  echo "running each read $read_runs times on a ${size_mib} MiB image ..." >&2
  printf '| ours | MiB/s | peer | MiB/s | ratio ours/peer | target |\n'
  printf '|---|---|---|---|---|---|\n'
  cached="$src"
  t_dd=$(time_runs dd-read dd_read)
  sigscan_rows
  exit 0
fi

if [ "$rows" = rungrab ]; then
  echo "running each copy $copy_runs times on a ${grab_size_mib} MiB file ..." >&2
  printf '| ours | MiB/s | peer | MiB/s | ratio ours/peer | target |\n'
  printf '|---|---|---|---|---|---|\n'
  rungrab_row
  exit 0
fi

if [ "$rows" = ata ]; then
  echo "running each copy $copy_runs times on a ${ata_size_mib} MiB image ..." >&2
  printf '| ours | MiB/s | peer | MiB/s | ratio ours/peer | target |\n'
  printf '|---|---|---|---|---|---|\n'
  ata_row
  exit 0
fi

echo "running each read $read_runs times and each copy $copy_runs times on a ${size_mib} MiB image ..." >&2
t_surf=$(time_runs surfscan surfscan_run)
t_dd=$(time_runs dd-read dd_read)
t_bb=$(time_runs badblocks badblocks_run)
printf '| ours | MiB/s | peer | MiB/s | ratio ours/peer | target |\n'
printf '|---|---|---|---|---|---|\n'
printf '| surfscan 80 | %s | dd bs=64512 | %s | %s | >= 0.9 |\n' "$(mibs "$t_surf")" "$(mibs "$t_dd")" "$(ratio "$t_surf" "$t_dd")"
printf '| surfscan 80 | %s | badblocks -b 512 -c 126 | %s | %s | >= 1.0 |\n' "$(mibs "$t_surf")" "$(mibs "$t_bb")" "$(ratio "$t_surf" "$t_bb")"
copy_rows
ata_row
sigscan_rows
rungrab_row
