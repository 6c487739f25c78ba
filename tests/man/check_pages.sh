#!/bin/sh
# Checks the manual pages: each renders without a single groff or man warning and has the
# sections a reader looks for, each program in bin/ has its page in section 8, every page of the
# toolkit that a page refers to exists, and an install puts the pages under share/man/man7 and
# share/man/man8 where man finds them.
# Usage: check_pages.sh MAN_DIR BUILD_DIR
set -u
man_dir=$1
build_dir=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }

prefix=$(mktemp -d "${TMPDIR:-/tmp}/diskmend-man-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

for page in "$man_dir"/*.[78]; do
  warnings=$(groff -k -man -ww -z -Tutf8 "$page" 2>&1)
  [ -z "$warnings" ] || fail "$page: groff warns: $warnings"
  if command -v man >/dev/null 2>&1; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: man warns: $warnings"
  fi
  # A page names itself in its header and its NAME line.
  name=$(basename "$page" | sed 's/\.[78]$//')
  head -n 1 "$page" | grep -q "^\.TH $(echo "$name" | tr a-z A-Z) [78] " ||
    fail "$page: header does not name $name"
  grep -q "^$name \\\\- " "$page" || fail "$page: NAME line does not start with '$name \\-'"
  # The sections a reader looks for on every page, and on a program's page.
  sections="NAME:DESCRIPTION:EXIT STATUS:SEE ALSO"
  case "$page" in *.8) sections="$sections:SYNOPSIS:ENVIRONMENT:EXAMPLE" ;; esac
  echo "$sections" | tr ':' '\n' | while read -r section; do
    grep -qx "\.SH $section" "$page" || echo "FAIL: $page: no section $section"
  done > "$prefix/sections"
  [ -s "$prefix/sections" ] && { cat "$prefix/sections"; failed=1; }
  # Cross-references to the toolkit's own pages resolve.
  for ref in $(grep -o '^\.BR [a-z0-9]* ([78])' "$page" | sed 's/^\.BR \([a-z0-9]*\) (\([78]\))/\1.\2/'); do
    case "$ref" in
      sfdisk.8 | fsck.fat.8 | ntfsinfo.8 | sgdisk.8 | gdisk.8) ;;
      *) [ -f "$man_dir/$ref" ] || fail "$page: refers to $ref, which does not exist" ;;
    esac
  done
done

for program in "$build_dir"/bin/*; do
  [ -x "$program" ] || continue
  name=$(basename "$program")
  [ -f "$man_dir/$name.8" ] || fail "program $name has no page $name.8"
done
[ -f "$man_dir/diskmend.7" ] || fail "diskmend.7 is missing"

if cmake --install "$build_dir" --prefix "$prefix" >/dev/null; then
  for page in "$man_dir"/*.[78]; do
    section=$(echo "$page" | sed 's/.*\.\([78]\)$/\1/')
    installed="$prefix/share/man/man$section/$(basename "$page")"
    cmp -s "$page" "$installed" || fail "install did not put $(basename "$page") in man$section"
  done
  MANPATH="$prefix/share/man" man -w 7 diskmend >/dev/null 2>&1 ||
    fail "man does not find diskmend(7) under the install prefix"
else
  fail "cmake --install failed"
fi

[ "$failed" -eq 0 ] && echo "manual pages: all checks passed"
exit "$failed"
