#!/bin/sh
# Runs every fuzz target built in BUILD_DIR/fuzz for a bounded time, FUZZ_SECONDS in all (default
# 60) shared out evenly, each from its seed corpus in fuzz/corpus/NAME. A crash, a leak, a
# sanitizer report or a time-out fails the run; the input is left in BUILD_DIR/fuzz-artifacts
# and belongs, once the fault is mended, in fuzz/regressions/NAME, where the suite replays it.
set -eu
build=${1:-build-fuzz}
total=${FUZZ_SECONDS:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
targets=$(find "$build/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort)
[ -n "$targets" ] || { echo "no fuzz targets in $build/fuzz" >&2; exit 1; }
count=$(echo "$targets" | wc -l)
each=$(( total / count ))
[ "$each" -ge 1 ] || each=1
mkdir -p "$build/fuzz-artifacts"
status=0
for target in $targets; do
  name=$(basename "$target")
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work" "$root/fuzz/corpus/$name"
  echo "== $name: ${each}s"
  if ! "$target" -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$name-" "$work" "$root/fuzz/corpus/$name" \
      > "$build/fuzz-artifacts/$name.log" 2>&1; then
    echo "$name FAILED; the input and the report are in $build/fuzz-artifacts/" >&2
    tail -40 "$build/fuzz-artifacts/$name.log" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' \
      "$build/fuzz-artifacts/$name.log" || true
  fi
done
exit $status
