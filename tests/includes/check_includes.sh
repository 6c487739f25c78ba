#!/bin/sh
# Checks every #include "..." line of the tree against the include rules of ARCHITECTURE.md:
#   check_includes.sh SOURCE_ROOT
# Prints each line that breaks a rule (file:line, the include, the rule) and exits 1 when there
# is one. tests/, fuzz/ and bench/ may include anything; build directories and .git are skipped.
set -eu
root=${1:?usage: check_includes.sh SOURCE_ROOT}
cd "$root"

list_sources() {
  for dir in */; do
    dir=${dir%/}
    case $dir in tests | fuzz | bench) continue ;; esac
    [ -f "$dir/CMakeCache.txt" ] && continue  # a build directory
    find "$dir" \( -name '*.cpp' -o -name '*.h' \) -type f
  done
}

status=0
list_sources | sort | xargs awk '
# The room a path of the tree belongs to: base, common, platform/<room>, or a program folder.
function room(path,   parts, n) {
  n = split(path, parts, "/")
  if (parts[1] == "platform") return n >= 3 ? "platform/" parts[2] : "platform"
  return parts[1]
}
function inside(header) {
  return header ~ /_internal\.h$/ || header == "platform/console/terminal.h" ||
         header == "platform/host/host_backing.h" || header == "platform/host/direct_stream.h" ||
         header == "platform/host/read_ahead.h"
}
function is_program(r) {
  return r != "base" && r != "common" && r !~ /^platform/ && r != "tests" && r != "fuzz" &&
         r != "bench"
}
# The rule `from` breaks by including `header`, or "" when the include is allowed.
function broken_rule(from, header,   to) {
  to = room(header)
  if (from == "base")
    return to == "base" ? "" : "base/ includes only base/"
  if (from == "platform")
    return "platform/ keeps its sources in its rooms (host/, bios/, dos/, ata/, console/, process/)"
  if (from ~ /^platform\//) {
    if (to == "base" || to == from || to == "platform/console" || to == "platform/process") return ""
    if (to == "platform/host" && from != "platform/console" && from != "platform/process") return ""
    if (from == "platform/console" || from == "platform/process")
      return from "/ includes base/, platform/console/ and platform/process/"
    if (from == "platform/host")
      return "platform/host/ includes base/, itself, platform/console/ and platform/process/"
    return from "/ includes base/, itself, platform/host/, platform/console/ and platform/process/"
  }
  if (from == "common") {
    if (to == "base" || to == "common") return ""
    if (to ~ /^platform\/(bios|dos|host|console|process)$/ && !inside(header)) return ""
    return "common/ includes base/, common/ and the public headers of platform/bios/, dos/, host/, console/ and process/"
  }
  if (is_program(from)) {
    if (to == "base" || to == "common" || to == from) return ""
    if (to ~ /^platform\/(dos|host|console|process)$/ && !inside(header)) return ""
    if (to == "platform/ata" && from == "ata_tools" && !inside(header)) return ""
    return "a program folder includes base/, common/, itself and the public headers of platform/dos/, host/, console/ and process/ (platform/ata/ in ata_tools/)"
  }
  return ""
}
/^[ \t]*#[ \t]*include[ \t]*"/ {
  header = $0
  sub(/^[ \t]*#[ \t]*include[ \t]*"/, "", header)
  sub(/".*/, "", header)
  if (header !~ /\//) next  # the including file'"'"'s own folder
  rule = broken_rule(room(FILENAME), header)
  if (rule != "") {
    printf "%s:%d: #include \"%s\": %s\n", FILENAME, FNR, header, rule
    failed = 1
  }
}
END { exit failed }
' || status=1
exit $status
