#!/bin/sh
# A repair story on a generated sample disk. fdisk, mkfs.fat, mtools and mkntfs build a disk with
# a FAT32 primary partition, an extended partition holding two FAT16 logical drives, and an NTFS
# primary partition; the disk is then damaged the ways the toolkit repairs. A technician reads
# the disk, copies it, logs its landmarks and repairs the copy step by step, typing the answers
# shown. Two more jobs follow: an SD card formatted exFAT (sfdisk, mkfs.exfat) whose boot sector
# is lost, and a 3 TiB disk, a sparse file with a GPT by sgdisk, whose FAT32 volume beyond 2 TiB
# lost its boot sector. After each step a tool of its own (sfdisk, fsck.fat, fsck.exfat, mtools,
# ntfsinfo, cmp) checks the result; a closing table lists damage, repair, check and result. The
# exit status is 1 when a check fails, so the story is also an end-to-end test. A step whose
# program is not built yet says so and does not fail: the state it would have repaired is put
# back from the original; so is the 3 TiB disk where TMPDIR holds no sparse file that long.
set -u

bin=$(cd "${1:-build/bin}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/diskmend-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 TZ=UTC SOURCE_DATE_EPOCH=1057017600

for tool in fdisk sfdisk sgdisk mkfs.fat fsck.fat mkfs.exfat fsck.exfat mkntfs ntfsinfo \
  mcopy mmd mdir mtype iconv cmp od truncate stat; do
  command -v "$tool" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin"
  command -v "$tool" >/dev/null 2>&1 || { echo "demo needs $tool (make demo installs it when run as root)" >&2; exit 1; }
done

original="$work/original.img"   # the disk as it was before the damage
sick="$work/sick.img"           # the damaged disk the technician receives
disk="$work/work.img"           # the copy the repairs are made on
files="$work/files"             # the files put on the volumes, to compare with
session="$work/session"         # the technician's current directory
table="$work/table"
failures=0
mkdir -p "$files" "$session"
: > "$table"

# ---- Layout (255 heads, 63 sectors per track; a cylinder is 16065 sectors) ----
cyl=16065
fat32_start=63;      fat32_size=$((5 * cyl - 63))     # 1: FAT32, cylinders 0-4
ext_start=$((5 * cyl)); ext_size=$((10 * cyl))        # 2: extended, cylinders 5-14
fat16a_start=$((5 * cyl + 63));  fat16a_size=$((5 * cyl - 63))   # 5: FAT16, cylinders 5-9
fat16b_start=$((10 * cyl + 63)); fat16b_size=$((5 * cyl - 63))   # 6: FAT16, cylinders 10-14
ntfs_start=$((15 * cyl)); ntfs_size=$((2 * cyl))      # 3: NTFS, cylinders 15-16
disk_sectors=$((22 * cyl))   # five spare cylinders at the end: the partition search stops there
bad_first=50000              # a simulated unreadable area in the unused space (hexadecimal)
bad_last=50003

# ---- Output helpers ----

heading() {
  if [ -t 1 ]; then printf '\n\033[1m== %s ==\033[0m\n' "$*"; else printf '\n== %s ==\n' "$*"; fi
}
note() { printf '%s\n' "$*"; }
shown_command() { printf '\n$ %s\n' "$*"; }
hex() { printf '%X' "$1"; }
lhex() { printf '%x' "$1"; }

# record DAMAGE REPAIR CHECK RESULT: one row of the closing table.
record() { printf '%s|%s|%s|%s\n' "$1" "$2" "$3" "$4" >> "$table"; }

# check DESCRIPTION COMMAND...: runs a check quietly and prints its verdict.
check() {
  what=$1; shift
  if "$@" > "$work/check.out" 2>&1; then
    printf '  check: %s ... ok\n' "$what"
    return 0
  fi
  printf '  check: %s ... FAILED\n' "$what"
  sed 's/^/    | /' "$work/check.out" | head -n 20
  failures=$((failures + 1))
  return 1
}

# verdict OK: "ok" when every check of a step passed.
verdict() { if [ "$1" -eq 0 ]; then echo ok; else echo FAILED; fi; }

built() { [ -x "$bin/$1" ]; }

# ended_well NAME STATUS: a check that the program the step ran ended with status 0, so a step
# whose results look right is not counted good when the program itself said it failed.
ended_well() { check "$1 ends with status 0" [ "$2" -eq 0 ]; }

not_built() {
  printf '  %s is not built yet: this step is skipped. %s\n' "$1" "$2"
}

# ---- Running a program with answers typed as a technician would ----

# converse NAME COMMAND...: runs COMMAND with its standard input fed from $work/NAME.answers,
# one line per answer: "prompt|answer|shown". Each answer (printf %b escapes: \n is Enter) is
# typed only once its prompt has appeared, as a key waiting during a scan would be taken by the
# Escape check. The screen is then shown with "shown" after each prompt (empty for keys the
# program echoes itself), without the progress lines. Gives the program's exit status.
converse() {
  name=$1; shift
  out="$work/$name.out"
  fifo="$work/$name.fifo"
  rm -f "$fifo" "$work/$name.marks"
  mkfifo "$fifo"
  : > "$out"
  : > "$work/$name.marks"
  (cd "$session" && exec "$@") < "$fifo" > "$out" 2> "$work/$name.err" &
  pid=$!
  exec 9> "$fifo"
  from=0
  [ -f "$work/$name.answers" ] || : > "$work/$name.answers"
  while IFS='|' read -r prompt answer shown; do
    wait_for_prompt "$out" "$from" "$prompt" "$pid" || break
    from=$(wc -c < "$out")
    printf '%s|%s\n' "$from" "$shown" >> "$work/$name.marks"
    printf '%b' "$answer" >&9
  done < "$work/$name.answers"
  exec 9>&-
  wait "$pid"
  status=$?
  show_screen "$name"
  return "$status"
}

# wait_for_prompt FILE OFFSET TEXT PID: waits (at most 30 s) until TEXT appears in FILE after
# OFFSET while the program runs, then a moment more so that the program waits for its answer.
wait_for_prompt() {
  tries=0
  until tail -c +$(($2 + 1)) "$1" | grep -qaF -- "$3"; do
    kill -0 "$4" 2>/dev/null || return 1
    [ "$tries" -lt 300 ] || return 1
    sleep 0.1
    tries=$((tries + 1))
  done
  sleep 0.2
}

# show_screen NAME: the console output with the typed answers spliced in after their prompts.
show_screen() {
  prev=0
  {
    while IFS='|' read -r at shown; do
      tail -c +$((prev + 1)) "$work/$1.out" | head -c $((at - prev))
      printf '%s' "$shown"
      prev=$at
    done < "$work/$1.marks"
    tail -c +$((prev + 1)) "$work/$1.out"
  } | tr '\r' '\n' |
    grep -av -e '^Search Address：' -e '^読み取り中セクター：' -e '^コピー中セクター：' |
    cat -s | sed 's/^/  /'
  if [ -s "$work/$1.err" ]; then sed 's/^/  (stderr) /' "$work/$1.err"; fi
}

# ---- Disk helpers ----

le16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
zero_sectors() { dd if=/dev/zero of="$1" bs=512 seek="$2" count="$3" conv=notrunc status=none; }
copy_sectors() {  # copy_sectors FROM TO FIRST COUNT
  dd if="$1" of="$2" bs=512 skip="$3" seek="$3" count="$4" conv=notrunc status=none
}
extract() { dd if="$1" of="$2" bs=512 skip="$3" count="$4" status=none; }
same_range() {  # same_range A B FIRST COUNT: the sectors are byte-identical
  extract "$1" "$work/range.a" "$3" "$4" && extract "$2" "$work/range.b" "$3" "$4" &&
    cmp "$work/range.a" "$work/range.b"
}
mtarget() { echo "$1@@$(($2 * 512))"; }
fsck_volume() {  # fsck_volume IMAGE START COUNT: fsck.fat -n finds nothing to mend
  extract "$1" "$work/fsck.img" "$2" "$3" && fsck.fat -n "$work/fsck.img"
}
# The FAT16 root directory region of a volume: "first count", volume-relative.
fat16_root() {
  base=$(($2 * 512))
  reserved=$(le16 "$1" $((base + 14)))
  fat=$(le16 "$1" $((base + 22)))
  entries=$(le16 "$1" $((base + 17)))
  echo "$((reserved + 2 * fat)) $((entries * 32 / 512))"
}
fat16_fats() {
  base=$(($2 * 512))
  echo "$(le16 "$1" $((base + 14))) $((2 * $(le16 "$1" $((base + 22)))))"
}
make_text() {  # make_text FILE BYTES NAME: numbered lines naming the file
  awk -v n="$3" 'BEGIN { for (i = 1; i <= 100000; i++) printf "%s line %d\r\n", n, i }' |
    head -c "$2" > "$1"
}

# ---- The sample disk ----

build_disk() {
  heading "The sample disk: fdisk, mkfs.fat, mtools and mkntfs"
  truncate -s $((disk_sectors * 512)) "$original"
  printf 'o\nx\ni\n0x20261221\nr\nn\np\n1\n%s\n%s\nn\ne\n2\n%s\n%s\nn\np\n3\n%s\n%s\nn\nl\n%s\n%s\nn\nl\n%s\n%s\nw\n' \
    $fat32_start $((fat32_start + fat32_size - 1)) $ext_start $((ext_start + ext_size - 1)) \
    $ntfs_start $((ntfs_start + ntfs_size - 1)) $fat16a_start $((fat16a_start + fat16a_size - 1)) \
    $fat16b_start $((fat16b_start + fat16b_size - 1)) |
    fdisk -c=dos -u=sectors -H 255 -S 63 "$original" > "$work/fdisk.log" 2>&1 ||
    { cat "$work/fdisk.log"; exit 1; }
  for type in 1:c 3:7 5:6 6:6; do
    sfdisk --quiet --part-type "$original" "${type%:*}" "${type#*:}" > /dev/null 2>&1
  done
  printf '$ sfdisk --dump original.img\n'
  sfdisk --dump "$original" | grep 'start=' | sed "s|$work/||; s/^/  /"
  make_fat "$fat32_start" "$fat32_size" 32 1 "$fat32_start" SAMPLE32
  make_fat "$fat16a_start" "$fat16a_size" 16 2 63 ""   # a logical drive counts from its EBR
  make_fat "$fat16b_start" "$fat16b_size" 16 2 63 ARCHIVE
  fill_volumes
  truncate -s $((ntfs_size * 512)) "$work/ntfs.img"
  mkntfs -F -Q -T -q -s 512 -p $ntfs_start -H 255 -S 63 -L SAMPLENT "$work/ntfs.img" \
    > /dev/null 2>&1 || { echo "mkntfs failed" >&2; exit 1; }
  dd if="$work/ntfs.img" of="$original" bs=512 seek=$ntfs_start conv=notrunc status=none
  rm -f "$work/ntfs.img"
  note "  volumes: FAT32 at $(hex $fat32_start)h, FAT16 at $(hex $fat16a_start)h and" \
    "$(hex $fat16b_start)h (logical drives), NTFS at $(hex $ntfs_start)h"
}

# make_fat START SECTORS BITS SECTORS_PER_CLUSTER HIDDEN LABEL
make_fat() {
  label=""
  [ -n "$6" ] && label="-n $6"
  # shellcheck disable=SC2086
  mkfs.fat --invariant -i "2026$(hex "$1" | tail -c 4)" -F "$3" -S 512 -s "$4" -h "$5" -g 255/63 \
    $label --offset "$1" "$original" $(($2 / 2)) > "$work/mkfs.log" 2>&1 ||
    { cat "$work/mkfs.log" >&2; exit 1; }
}

# put VOLUME_START DOS_PATH BYTES: a file on a volume, kept in $files for the checks.
put() {
  local_copy="$files/$(echo "$1/$2" | tr '/ ' '__')"
  make_text "$local_copy" "$3" "$(basename "$2")"
  mcopy -i "$(mtarget "$original" "$1")" "$local_copy" "::/$2"
}
original_of() { echo "$files/$(echo "$1/$2" | tr '/ ' '__')"; }

fill_volumes() {
  t32=$(mtarget "$original" $fat32_start)
  mmd -i "$t32" ::/DOCS ::/PHOTOS
  put $fat32_start README.TXT 300
  put $fat32_start DOCS/LETTER.TXT 5000
  put $fat32_start PHOTOS/ALBUM.TXT 3000
  ta=$(mtarget "$original" $fat16a_start)
  mmd -i "$ta" ::/DOCS ::/DOCS/2003 ::/PHOTOS
  put $fat16a_start DOCS/LETTER.TXT 5000
  put $fat16a_start DOCS/2003/REPORT.TXT 20000
  put $fat16a_start PHOTOS/ALBUM.TXT 3000
  tb=$(mtarget "$original" $fat16b_start)
  mmd -i "$tb" ::/DOCS
  put $fat16b_start "Quarterly report 2003.txt" 70000
  put $fat16b_start NOTES.TXT 1000
  put $fat16b_start DATA.BIN 32768
  put $fat16b_start DOCS/LETTER.TXT 5000
  for v in "FAT32 $fat32_start" "FAT16 $fat16a_start" "FAT16 $fat16b_start"; do
    set -- $v
    printf '$ mdir -/ -b (the %s volume at sector %sh)\n' "$1" "$(hex "$2")"
    mdir -/ -b -i "$(mtarget "$original" "$2")" :: | sed "s|^::/|  |"
  done
}

# The start or size of partition N as sfdisk reports it for IMAGE.
sfdisk_field() {
  sfdisk --dump "$1" | sed -n "s/^[^ ]*$2 : .*$3= *\([0-9a-f]*\).*/\1/p"
}

# ---- The damage ----

damage_disk() {
  heading "The damage"
  cp --sparse=always "$original" "$sick"
  zero_sectors "$sick" 0 1
  note "  sector 0 zeroed: the partition table and its signature are gone"
  set -- $(fat16_root "$sick" $fat16a_start)
  zero_sectors "$sick" $((fat16a_start + $1)) "$2"
  note "  FAT16 volume at $(hex $fat16a_start)h: its root directory ($2 sectors from" \
    "$(hex $((fat16a_start + $1)))h) zeroed"
  set -- $(fat16_fats "$sick" $fat16b_start)
  zero_sectors "$sick" $((fat16b_start + $1)) "$2"
  note "  FAT16 volume at $(hex $fat16b_start)h: both FATs ($2 sectors from" \
    "$(hex $((fat16b_start + $1)))h) zeroed"
  note "  and sectors $bad_first-${bad_last}h of the disk cannot be read (simulated)"
  printf '\n$ sfdisk --dump sick.img\n'
  sfdisk --dump "$sick" 2>&1 | grep -v '^$' | sed "s|$work/||; s/^/  /"
}

# ---- 1. The surface test and the copy ----

step_surface() {
  heading "1. surfscan: where can the disk not be read?"
  shown_command "HDD80=sick.img HDD80_FAULTS=bad=$bad_first-$bad_last surfscan 80 /S /L:surface.log"
  HDD80="$sick" HDD80_FAULTS="bad=$bad_first-$bad_last" DOSDRIVE_A="$session" \
    converse surfscan "$bin/surfscan" 80 /S /L:surface.log
  status=$?
  printf '\n$ iconv -f CP932 -t UTF-8 SURFACE.LOG | tr -d \047\\r\047   (the log is Shift-JIS, CR-LF)\n'
  iconv -f CP932 -t UTF-8 "$session/SURFACE.LOG" | tr -d '\r' | grep -v '^$' | sed 's/^/  /'
  iconv -f CP932 -t UTF-8 "$session/SURFACE.LOG" | tr -d '\r' | grep 'エラー発生' > "$work/bad.lines"
  i=$((0x$bad_first))
  : > "$work/bad.expected"
  while [ $i -le $((0x$bad_last)) ]; do
    echo "エラー発生セクター：$(hex $i)h ステータス：10h" >> "$work/bad.expected"
    i=$((i + 1))
  done
  ok=0
  ended_well surfscan $status || ok=1
  check "the surface log (iconv) names exactly sectors $bad_first-${bad_last}h" \
    cmp "$work/bad.lines" "$work/bad.expected" || ok=1
  record "sectors $bad_first-${bad_last}h unreadable" "surfscan /S /L" \
    "log names exactly those 4" "$(verdict $ok)"
}

step_copy() {
  heading "2. dupdisk: copy the disk before anything else touches it"
  truncate -s $((disk_sectors * 512)) "$disk"
  shown_command "HDD80=sick.img HDD80_FAULTS=bad=$bad_first-$bad_last HDD81=work.img dupdisk 80-81 /z"
  printf '準備ができたら|\\n|[Enter]\n' > "$work/dupdisk.answers"
  HDD80="$sick" HDD80_FAULTS="bad=$bad_first-$bad_last" HDD81="$disk" \
    converse dupdisk "$bin/dupdisk" 80-81 /z > "$work/dupdisk.screen"
  status=$?
  grep -v '^  $' "$work/dupdisk.screen" | tail -n 14
  ok=0
  ended_well dupdisk $status || ok=1
  check "cmp: the copy equals the disk (the bad sectors lay in unused, zero space)" \
    cmp "$sick" "$disk" || ok=1
  record "(a disk to keep)" "dupdisk 80-81 /z" "cmp sick.img work.img" "$(verdict $ok)"
  note "  From here on every repair works on work.img."
}

# ---- 3. The signature log ----

step_sigscan() {
  heading "3. sigscan: what is left on the disk?"
  if ! built sigscan; then
    not_built sigscan "The landmarks are known from the layout."
    record "partition table lost" "sigscan log" "-" "not built"
    return
  fi
  shown_command "HDD80=work.img sigscan 80 disk.log"
  HDD80="$disk" converse sigscan "$bin/sigscan" 80 disk.log > "$work/sigscan.screen"
  sigscan_status=$?
  grep -v '^  $' "$work/sigscan.screen" | tail -n 4
  log="$session/disk.log"
  note "  the log's boot records, extended records and first directory lines:"
  tr -d '\r' < "$log" | grep -e '---BPB' -e '---EX_PT' | sed 's/^/    /'
  tr -d '\r' < "$log" | grep -E '^[0-9A-F]{8}---[0-9A-F]{8}---[0-9A-F]{8}$' | head -n 3 | sed 's/^/    /'
  expected_landmarks > "$work/landmarks.expected"
  tr -d '\r' < "$log" | grep -e '---BPB' -e '---EX_PT' | sort > "$work/landmarks.found"
  ok=0
  ended_well sigscan $sigscan_status || ok=1
  check "BPB and EX_PT lines are those of the layout sfdisk reported before the damage" \
    cmp "$work/landmarks.found" "$work/landmarks.expected" || ok=1
  check "the log ends with **END**" sh -c "tail -n 1 '$log' | grep -qx '\*\*END\*\*'" || ok=1
  record "partition table lost" "sigscan 80 disk.log" "landmarks = sfdisk layout" "$(verdict $ok)"
}

# The landmark lines the log must hold, from the original disk's own table (sfdisk --dump):
# each FAT boot record with its size, the FAT32 backup at start + 6, the NTFS boot record and its
# backup in the partition's last sector, and the extended records one track before each logical.
expected_landmarks() {
  o=$original
  for n in 1 5 6 3; do
    start=$(sfdisk_field "$o" $n start)
    size=$(sfdisk_field "$o" $n size)
    case $n in
      1) printf '%08X---BPB(FAT32):%08X\n%08X---BPB(FAT32):%08X\n' $start $size $((start + 6)) $size ;;
      5 | 6) printf '%08X---BPB(FAT16):%08X\n%08X---EX_PT\n' $start $size $((start - 63)) ;;
      3) printf '%08X---BPB(NTFS ):%08X\n%08X---BPB(NTFS ):%08X\n' $start $size \
           $((start + size - 1)) $size ;;
    esac
  done | sort
}

# ---- 4. The partition table ----

step_tblrebld() {
  heading "4. tblrebld: a new partition table from the boot records"
  if ! built tblrebld; then
    not_built tblrebld "Sector 0 is put back from the original so the story can go on."
    copy_sectors "$original" "$disk" 0 1
    record "partition table lost" "tblrebld" "-" "not built"
    return
  fi
  shown_command "HDD80=work.img tblrebld 80"
  printf '%s|y|\n' '修正されたパーティーション情報をPatchしますか？( Y,y / etc):' > "$work/tblrebld.answers"
  HDD80="$disk" converse tblrebld "$bin/tblrebld" 80 > "$work/tblrebld.screen"
  status=$?
  grep -v '^  $' "$work/tblrebld.screen" | sed -n '/旧INT 13h/,$p'
  printf '\n$ sfdisk --dump work.img\n'
  sfdisk --dump "$disk" | grep 'start=' | sed "s|$work/||; s/^/  /"
  ok=0
  ended_well tblrebld $status || ok=1
  expected_table > "$work/table.expected"
  sfdisk --dump "$disk" | grep 'start=' | sed 's/^[^:]*: //; s/ *//g' > "$work/table.found"
  check "sfdisk: four primaries at the volumes' starts and sizes, types c, 6, 6, 7" \
    cmp "$work/table.found" "$work/table.expected" || ok=1
  check "MBR_IMG.80 holds the old sector 0 (512 zero bytes)" \
    sh -c "head -c 512 /dev/zero | cmp - '$session/MBR_IMG.80'" || ok=1
  extract "$disk" "$work/ntfs.img" "$(sfdisk_field "$disk" 4 start)" "$(sfdisk_field "$disk" 4 size)"
  check "ntfsinfo reads the NTFS volume at the new entry 4" ntfsinfo -m "$work/ntfs.img" || ok=1
  record "partition table lost" "tblrebld 80" "sfdisk, ntfsinfo" "$(verdict $ok)"
}

# The table tblrebld must write: the volumes in disk order, logical drives as primaries, the
# first entry active (drive 80h), starts and sizes as sfdisk reported them before the damage.
expected_table() {
  o=$original
  printf 'start=%s,size=%s,type=c,bootable\n' "$(sfdisk_field "$o" 1 start)" "$(sfdisk_field "$o" 1 size)"
  printf 'start=%s,size=%s,type=6\n' "$(sfdisk_field "$o" 5 start)" "$(sfdisk_field "$o" 5 size)"
  printf 'start=%s,size=%s,type=6\n' "$(sfdisk_field "$o" 6 start)" "$(sfdisk_field "$o" 6 size)"
  printf 'start=%s,size=%s,type=7\n' "$(sfdisk_field "$o" 3 start)" "$(sfdisk_field "$o" 3 size)"
}

# ---- 5. The FAT32 boot record ----

step_bootfx32() {
  heading "5. partmend and bootfx32: the FAT32 boot sector"
  note "  A partition is found by its boot record, so this loss is shown once the table is back:"
  zero_sectors "$disk" $fat32_start 1
  note "  the FAT32 volume's boot sector at $(hex $fat32_start)h is now zeroed as well."
  printf '\n$ fsck.fat -n (the FAT32 volume)\n'
  fsck_volume "$disk" $fat32_start $fat32_size 2>&1 | head -n 3 | sed 's/^/  /'
  if ! built partmend || ! built bootfx32; then
    not_built "partmend or bootfx32" "The boot sector is put back from the original."
    copy_sectors "$original" "$disk" $fat32_start 1
    record "FAT32 boot sector zeroed" "partmend -> bootfx32" "-" "not built"
    return
  fi
  shown_command "HDD80=work.img partmend 80"
  {
    printf '%s|\\n|[Enter]\n' '-----more-----'
    printf '%s|1\\n|1\n' '復旧するパーティーション番号を入力(0:ｷｬﾝｾﾙ)：'
    printf '%s|bpb32.bin\\n|bpb32.bin\n' 'セクター情報を保存するﾌｧｲﾙ名を入力して下さい:'
    printf '%s|3|\n' '0...処理を中断する。'
  } > "$work/partmend.answers"
  HDD80="$disk" converse partmend "$bin/partmend" 80 > "$work/partmend.screen"
  status=$?
  grep -v '^  $' "$work/partmend.screen" | sed -n '/-----more-----/,$p'
  ok=0
  ended_well "partmend (and bootfx32)" $status || ok=1
  check "the FAT32 volume is byte-identical to the original" \
    same_range "$original" "$disk" $fat32_start $fat32_size || ok=1
  check "fsck.fat -n finds nothing to mend" fsck_volume "$disk" $fat32_start $fat32_size || ok=1
  check "mtype reads DOCS/LETTER.TXT as it was" \
    sh -c "mtype -i '$(mtarget "$disk" $fat32_start)' ::/DOCS/LETTER.TXT |
           cmp - '$(original_of $fat32_start DOCS/LETTER.TXT)'" || ok=1
  check "bpb32.bin holds the damaged sector (512 zero bytes)" \
    sh -c "head -c 512 /dev/zero | cmp - '$session/bpb32.bin'" || ok=1
  record "FAT32 boot sector zeroed" "partmend -> bootfx32, 3 (mirror)" \
    "cmp, fsck.fat -n, mtype" "$(verdict $ok)"
}

# ---- 6. The FAT16 root directory ----

step_dirfx16() {
  heading "6. dirfx16: the lost FAT16 root directory"
  start=$fat16a_start
  if ! built dirfx16; then
    not_built dirfx16 "The volume keeps its damage."
    record "FAT16 root directory zeroed" "dirfx16" "-" "not built"
    return
  fi
  shown_command "DOSDRIVE_E=work.img DOSDRIVE_E_START=$(hex $start) dirfx16 e:"
  {
    printf '%s|root16.bin\\n|root16.bin\n' 'ﾙｰﾄﾃﾞｨﾚｸﾄﾘｰを保存するﾌｧｲﾙ名を入力して下さい:'
    printf '%s|y|\n' 'この情報をPatchしますか？( Y,y / etc):'
    printf '%s|y|\n' 'Lock コマンドをかける必要がありますか( Y,y / etc):'
  } > "$work/dirfx16.answers"
  DOSDRIVE_E="$disk" DOSDRIVE_E_START="$(hex $start)" converse dirfx16 "$bin/dirfx16" e: \
    > "$work/dirfx16.screen"
  status=$?
  grep -v '^  $' "$work/dirfx16.screen"
  printf '\n$ mdir -/ -b (the FAT16 volume)\n'
  mdir -/ -b -i "$(mtarget "$disk" $start)" :: 2>&1 | sed 's/^/  /'
  ok=0
  ended_well dirfx16 $status || ok=1
  set -- $(fat16_root "$disk" $start)
  check "root16.bin holds the root directory as it was ($2 zeroed sectors)" \
    sh -c "head -c $(($2 * 512)) /dev/zero | cmp - '$session/root16.bin'" || ok=1
  check "fsck.fat -n finds nothing to mend" fsck_volume "$disk" $start $fat16a_size || ok=1
  # The first-level directories come back in the order of their first sectors: DOCS, PHOTOS.
  for pair in DOCS/LETTER.TXT:A0001/LETTER.TXT DOCS/2003/REPORT.TXT:A0001/2003/REPORT.TXT \
              PHOTOS/ALBUM.TXT:A0002/ALBUM.TXT; do
    check "mtype ${pair#*:} equals the original ${pair%%:*}" \
      sh -c "mtype -i '$(mtarget "$disk" $start)' '::/${pair#*:}' |
             cmp - '$(original_of $start "${pair%%:*}")'" || ok=1
  done
  record "FAT16 root directory zeroed" "dirfx16 e:" "fsck.fat -n, mtype" "$(verdict $ok)"
}

# ---- 7. Files off a volume without FATs ----

step_rungrab() {
  heading "7. rungrab: files off the FAT16 volume whose FATs are gone"
  start=$fat16b_start
  printf '\n$ fsck.fat -n (the FAT16 volume)\n'
  fsck_volume "$disk" $start $fat16b_size 2>&1 | head -n 3 | sed 's/^/  /'
  if ! built rungrab; then
    not_built rungrab "The files stay where they are."
    record "both FATs of a FAT16 zeroed" "rungrab" "-" "not built"
    return
  fi
  mkdir -p "$work/rescued/DOCS"
  shown_command "DOSDRIVE_F=work.img DOSDRIVE_F_START=$(hex $start) DOSCURDRIVE=F DOSDRIVE_G=rescued rungrab '*.*' g:"
  DOSDRIVE_F="$disk" DOSDRIVE_F_START="$(hex $start)" DOSCURDRIVE=F DOSDRIVE_G="$work/rescued" \
    converse rungrab "$bin/rungrab" '*.*' g: > "$work/rungrab.screen"
  status=$?
  grep -v '^  $' "$work/rungrab.screen"
  shown_command "DOSDRIVE_F=work.img DOSDRIVE_F_START=$(hex $start) DOSCURDRIVE=F DOSCURDIR_F='\\DOCS' DOSDRIVE_G=rescued/DOCS rungrab '*.*' g:"
  DOSDRIVE_F="$disk" DOSDRIVE_F_START="$(hex $start)" DOSCURDRIVE=F DOSCURDIR_F='\DOCS' \
    DOSDRIVE_G="$work/rescued/DOCS" converse rungrab-docs "$bin/rungrab" '*.*' g: \
    > "$work/rungrab-docs.screen"
  docs_status=$?
  grep -v '^  $' "$work/rungrab-docs.screen"
  printf '\n$ find rescued -type f -printf "%%s  %%p\\n"\n'
  (cd "$work" && find rescued -type f -printf '%s  %p\n' | sort -k2 | sed 's/^/  /')
  ok=0
  ended_well rungrab $status || ok=1
  ended_well "rungrab (in \\DOCS)" $docs_status || ok=1
  for f in "Quarterly report 2003.txt" NOTES.TXT DATA.BIN DOCS/LETTER.TXT; do
    check "cmp rescued/$f with the original" cmp "$work/rescued/$f" "$(original_of $start "$f")" || ok=1
  done
  record "both FATs of a FAT16 zeroed" "rungrab '*.*' g:" "cmp 4 files" "$(verdict $ok)"
}

# ---- 8. An SD card formatted exFAT ----

# A 64 MiB card with one partition of type 07h at 1 MiB, as cards come formatted.
card_sectors=131072
card_start=2048
card_volume_sectors=$((card_sectors - card_start))

step_exfat_card() {
  heading "8. partmend: an SD card formatted exFAT"
  card_original="$work/sd-original.img"
  card="$work/sd-card.img"
  note "  The next job is an SD card that a camera no longer reads. The card as it was:"
  build_card "$card_original"
  cp --sparse=always "$card_original" "$card"
  zero_sectors "$card" $card_start 1
  note "  The damage: the exFAT boot sector at $(hex $card_start)h zeroed, so the boot region's" \
    "checksum fails."
  printf '\n$ fsck.exfat -n (the card'\''s volume)\n'
  extract "$card" "$work/exfat.img" $card_start $card_volume_sectors
  fsck.exfat -n "$work/exfat.img" 2>&1 | grep -v -e '^$' -e '^exfatprogs version' | head -n 3 |
    sed 's/^/  /'
  if ! built partmend; then
    not_built partmend "The card keeps its damage."
    record "exFAT boot sector zeroed (card)" "partmend" "-" "not built"
    return
  fi
  shown_command "HDD80=sd-card.img partmend 80"
  {
    printf '%s|\\n|[Enter]\n' '-----more-----'
    printf '%s|1\\n|1\n' '復旧するパーティーション番号を入力(0:ｷｬﾝｾﾙ)：'
    printf '%s|exfat.bin\\n|exfat.bin\n' 'Patchするｾｸﾀｰ情報を保存するﾌｧｲﾙ名を入力して下さい:'
  } > "$work/partmend-card.answers"
  HDD80="$card" converse partmend-card "$bin/partmend" 80 > "$work/partmend-card.screen"
  status=$?
  grep -v '^  $' "$work/partmend-card.screen" | sed -n '/-----more-----/,$p'
  ok=0
  check "partmend lists the partition as exFAT at 800h and ends with status 0" \
    sh -c "[ $status -eq 0 ] &&
           grep -q '#01 07h(exFAT)  Start Adr=00000800h' '$work/partmend-card.screen'" || ok=1
  check "cmp: the 12-sector main boot region equals the original's" \
    same_range "$card_original" "$card" $card_start 12 || ok=1
  check "cmp: nothing else on the card was written" cmp "$card_original" "$card" || ok=1
  check "fsck.exfat -n finds the volume clean" \
    sh -c "dd if='$card' of='$work/exfat.img' bs=512 skip=$card_start status=none &&
           fsck.exfat -n '$work/exfat.img'" || ok=1
  check "exfat.bin holds the main region as it was damaged (a zero sector, then 11 sectors)" \
    sh -c "{ head -c 512 /dev/zero;
             dd if='$card_original' bs=512 skip=$((card_start + 1)) count=11 status=none; } |
           cmp - '$session/exfat.bin'" || ok=1
  rm -f "$work/exfat.img" "$card" "$card_original"
  record "exFAT boot sector zeroed (card)" "partmend 80, 1 (backup region)" \
    "fsck.exfat -n, cmp region" "$(verdict $ok)"
}

# build_card IMAGE: the table by sfdisk; the volume by mkfs.exfat in a file of its own, which
# holds the main boot region in its sectors 0-11 and the backup region in 12-23, copied in at
# the partition's start.
build_card() {
  truncate -s $((card_sectors * 512)) "$1"
  printf 'label: dos\nlabel-id: 0x2027C4D0\nunit: sectors\nstart=%s, type=7\n' $card_start |
    sfdisk -q "$1" > "$work/sfdisk.log" 2>&1 || { cat "$work/sfdisk.log" >&2; exit 1; }
  truncate -s $((card_volume_sectors * 512)) "$work/exfat.img"
  mkfs.exfat -L SDCARD "$work/exfat.img" > "$work/mkfs.log" 2>&1 ||
    { cat "$work/mkfs.log" >&2; exit 1; }
  dd if="$work/exfat.img" of="$1" bs=512 seek=$card_start conv=notrunc,sparse status=none
  rm -f "$work/exfat.img"
  printf '\n$ sfdisk --dump sd-card.img   (the volume made by mkfs.exfat -L SDCARD)\n'
  sfdisk --dump "$1" | grep 'start=' | sed "s|$work/sd-original|sd-card|; s/^/  /"
}

# ---- 9. A disk beyond 2 TiB ----

# A 3 TiB disk as a sparse file: its GPT by sgdisk, one FAT32 partition starting 1 MiB past
# sector FFFFFFFFh. Only the GPT, the volume's 40 MiB and the sectors read back are ever touched.
wide_sectors=6442450944
wide_start=$(((1 << 32) + 2048))
wide_count=81920

step_wide_disk() {
  heading "9. partmend and bootfx32: a 3 TiB disk, the volume beyond 2 TiB"
  wide="$work/wide.img"
  wide_volume="$work/wide-volume.img"   # the volume as mkfs.fat and mtools made it
  note "  The last job is a 3 TiB disk; here it is a sparse file, of which a few MiB are ever used."
  if ! make_sparse_disk "$wide" $wide_sectors; then
    note "  The file system of TMPDIR ($(dirname "$work")) cannot hold a sparse file of 3 TiB:"
    note "  this chapter is skipped."
    rm -f "$wide"
    record "boot sector lost beyond 2 TiB" "partmend -> bootfx32" "-" "no sparse 3 TiB file"
    return
  fi
  build_wide_disk
  zero_sectors "$wide" $wide_start 1
  note "  The damage: the boot sector at $(hex $wide_start)h zeroed."
  printf '\n$ fsck.fat -n (the volume)\n'
  fsck_volume "$wide" $wide_start $wide_count 2>&1 | head -n 3 | sed 's/^/  /'
  if ! built partmend || ! built bootfx32; then
    not_built "partmend or bootfx32" "The disk keeps its damage."
    rm -f "$wide" "$wide_volume"
    record "boot sector lost beyond 2 TiB" "partmend -> bootfx32" "-" "not built"
    return
  fi
  shown_command "HDD80=wide.img partmend 80"
  {
    printf '%s|\\n|[Enter]\n' '-----more-----'
    printf '%s|1\\n|1\n' '復旧するパーティーション番号を入力(0:ｷｬﾝｾﾙ)：'
    printf '%s|bpbwide.bin\\n|bpbwide.bin\n' 'セクター情報を保存するﾌｧｲﾙ名を入力して下さい:'
    printf '%s|3|\n' '0...処理を中断する。'
  } > "$work/partmend-wide.answers"
  HDD80="$wide" converse partmend-wide "$bin/partmend" 80 > "$work/partmend-wide.screen"
  status=$?
  grep -v '^  $' "$work/partmend-wide.screen" | sed -n '/-----more-----/,$p'
  ok=0
  check "partmend lists it at $(hex $wide_start)h, hands it on whole, ends with status 0" \
    sh -c "[ $status -eq 0 ] &&
           grep -q '#01 0Ch(FAT32)  Start Adr=$(hex $wide_start)h' '$work/partmend-wide.screen' &&
           grep -q '>BOOTFX32 80 $(lhex $wide_start) $(lhex $wide_count)\$' \
             '$work/partmend-wide.screen'" || ok=1
  check "cmp: the boot sector equals the one mkfs.fat wrote" \
    sh -c "dd if='$wide' bs=512 skip=$wide_start count=1 status=none |
           cmp -n 512 - '$wide_volume'" || ok=1
  check "fsck.fat -n finds nothing to mend (the volume copied out with dd)" \
    fsck_volume "$wide" $wide_start $wide_count || ok=1
  # That copy of the volume (fsck.img) is compared whole and read by mtools.
  check "cmp: the volume equals the one mkfs.fat and mtools made" \
    cmp "$work/fsck.img" "$wide_volume" || ok=1
  for f in README.TXT DOCS/LEDGER.TXT PHOTOS/ALBUM.TXT; do
    check "mtype $f equals the original" \
      sh -c "mtype -i '$work/fsck.img' '::/$f' | cmp - '$(original_of wide "$f")'" || ok=1
  done
  check "bpbwide.bin holds the damaged sector (512 zero bytes)" \
    sh -c "head -c 512 /dev/zero | cmp - '$session/bpbwide.bin'" || ok=1
  allocated=$(($(stat -c '%b * %B' "$wide")))
  check "the 3 TiB file still holds less than 64 MiB of data ($((allocated >> 10)) KiB)" \
    test "$allocated" -lt $((64 << 20)) || ok=1
  rm -f "$wide" "$wide_volume" "$work/fsck.img"
  record "boot sector lost beyond 2 TiB" "partmend -> bootfx32, 3 (mirror)" \
    "fsck.fat -n, mtype, cmp" "$(verdict $ok)"
}

# make_sparse_disk FILE SECTORS: FILE as one hole of SECTORS sectors; false where the file
# system cannot hold a file of that length or fills the hole.
make_sparse_disk() {
  truncate -s $(($2 * 512)) "$1" 2> /dev/null || return 1
  [ "$(stat -c %s "$1")" = $(($2 * 512)) ] || return 1
  [ $(($(stat -c '%b * %B' "$1"))) -le $((1 << 30)) ]
}

# The GPT by sgdisk (fixed GUIDs, so the listing is the same every run); the volume by mkfs.fat
# in a file of its own, filled by mtools and copied in at the partition's start.
build_wide_disk() {
  sgdisk -U 2027C4D0-0000-4000-8000-000000000003 -a 1 \
    -n 1:$wide_start:$((wide_start + wide_count - 1)) -t 1:0700 \
    -u 1:2027C4D0-0001-4000-8000-000000000003 -c 1:ARCHIVE "$wide" > "$work/sgdisk.log" 2>&1 ||
    { cat "$work/sgdisk.log" >&2; exit 1; }
  printf '\n$ sgdisk -p wide.img\n'
  sgdisk -p "$wide" | sed -n -e 's|^Disk .*wide.img|Disk wide.img|p' -e '/^Number/,$p' |
    sed 's/^/  /'
  truncate -s $((wide_count * 512)) "$wide_volume"
  mkfs.fat --invariant -i 20270003 -F 32 -S 512 -s 1 -g 255/63 -n WIDE32 "$wide_volume" \
    > "$work/mkfs.log" 2>&1 || { cat "$work/mkfs.log" >&2; exit 1; }
  mmd -i "$wide_volume" ::/DOCS ::/PHOTOS   # bootfx32 measures the clusters by two directories
  for f in README.TXT:300 DOCS/LEDGER.TXT:20000 PHOTOS/ALBUM.TXT:3000; do
    make_text "$(original_of wide "${f%:*}")" "${f#*:}" "$(basename "${f%:*}")"
    mcopy -i "$wide_volume" "$(original_of wide "${f%:*}")" "::/${f%:*}"
  done
  printf '\n$ mdir -/ -b (the FAT32 volume, made by mkfs.fat and mtools)\n'
  mdir -/ -b -i "$wide_volume" :: | sed "s|^::/|  |"
  dd if="$wide_volume" of="$wide" bs=512 seek=$wide_start conv=notrunc,sparse status=none
  note "  copied into wide.img at sector $(hex $wide_start)h with dd"
}

# ---- The closing table ----

summary() {
  heading "Summary"
  awk -F'|' 'BEGIN { printf "  %-32s %-34s %-28s %s\n", "damage", "repair", "check", "result" }
             { printf "  %-32s %-34s %-28s %s\n", $1, $2, $3, $4 }' "$table"
  if [ "$failures" -ne 0 ]; then
    printf '\n%s check(s) failed.\n' "$failures"
    exit 1
  fi
  printf '\nEvery check passed.\n'
}

note "A technician receives a disk that no longer boots. The story builds it, damages it,"
note "then reads, copies and repairs it with the toolkit, checking every step with other tools."
build_disk
damage_disk
step_surface
step_copy
step_sigscan
step_tblrebld
step_bootfx32
step_dirfx16
step_rungrab
step_exfat_card
step_wide_disk
summary
