#!/usr/bin/env bash
# Peak resident memory of quorvex must not grow with the input: a 1 MiB vs
# a 1 GiB input, and extracting a small vs a 100 MiB image. Not part of
# CTest (it writes 1.1 GB of temporary data); run it by hand:
#   tests/robustness/peak_rss.sh [path/to/quorvex]
# Fails when a large case peaks more than 4 MiB above its small one.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
quorvex=$(realpath "${1:-$root/build/quorvex}")
jpeg=$root/tests/robustness/fixtures/sweep.jpg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# peak_kib ARGS...: the run's maximum resident set size in KiB.
peak_kib() {
  /usr/bin/time -f '%M' -o rss.txt "$quorvex" "$@" >/dev/null
  cat rss.txt
}

# Zeros with the sample image at the end, so the scan does real work too.
head -c $((1 << 20)) /dev/zero >small.bin
cat "$jpeg" >>small.bin
truncate -s $((1 << 30)) large.bin
cat "$jpeg" >>large.bin
# A 100 MiB image: the sample's headers, 100 MiB of entropy-coded zeros,
# and its end-of-image marker.
head -c 646 "$jpeg" >bigimage.jpg
head -c $((100 << 20)) /dev/zero >>bigimage.jpg
printf '\377\331' >>bigimage.jpg

fail=0
compare() {  # compare WHAT SMALL_KIB LARGE_KIB
  local what=$1 small=$2 large=$3
  printf '%-34s small %7s KiB   large %7s KiB   growth %6s KiB\n' "$what" "$small" "$large" $((large - small))
  if ((large - small > 4096)); then
    echo "  peak memory grows with the input" >&2
    fail=1
  fi
}

compare "scan, 1 MiB vs 1 GiB input" "$(peak_kib -b small.bin)" "$(peak_kib -b large.bin)"
compare "full listing, 1 MiB vs 1 GiB" "$(peak_kib small.bin)" "$(peak_kib large.bin)"
small=$(peak_kib -b -e "$jpeg")
cmp -s QRVEX0.JPG "$jpeg" || { echo "small image not extracted whole" >&2; fail=1; }
rm -f QRVEX0.JPG
large=$(peak_kib -b -e bigimage.jpg)
cmp -s QRVEX0.JPG bigimage.jpg || { echo "100 MiB image not extracted whole" >&2; fail=1; }
compare "extract, 716 B vs 100 MiB image" "$small" "$large"
exit $fail
