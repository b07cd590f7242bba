#!/usr/bin/env bash
# Builds the fuzzer's seed corpus in DIR from the project's JPEG fixtures
# and a few hand-built files. Every seed is two mode bytes (see
# scan_fuzz.cpp) followed by the file's bytes.
#   usage: tests/fuzz/make_seed_corpus.sh DIR
set -euo pipefail
dir=${1:?usage: make_seed_corpus.sh DIR}
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$dir"

n=0
# seed MODE FILE [MODE2]: one corpus entry per pair of mode bytes.
seed() {
  local mode=$1 file=$2 mode2=${3:-00}
  { printf "\\x$mode\\x$mode2"; cat "$file"; } >"$dir/seed-$n"
  n=$((n + 1))
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Hand-built files: the edges of the byte classification and the image test.
printf '' >"$tmp/empty"
printf '\xff' >"$tmp/ff"
printf '\xff\xd9' >"$tmp/lone-eoi"
printf 'junk\xff\xd8\xff\xd9junk\xff\xd8\xff\xfe\x00\x04hi\xff\xd9\xff' >"$tmp/two-images"
printf '\xff\xd8\xff\xe0\x00\x00\xff\xd9' >"$tmp/length-0"
printf '\xff\xd8\xff\xe1\x00\x01\xff\xd9' >"$tmp/length-1"
printf '\xff\xd8\xff\xfe\xff\xff\xff\xd9' >"$tmp/length-65535"
printf '\xff\xd8\xff\xdd\x00\x04\x00\x10\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00\x12\xff\x00\xff\xff\xd0\x34\xff\xff\xd9' >"$tmp/entropy"
printf '\xff\xd8\xff\xc2\x00\x0b\x08\x00\x01\x00\x01\x01\x01\x11\x00\xff\xd8\xff\xd8\xff\xd9' >"$tmp/progressive-nested"
printf '\xff\xd8\xff\xdb\x00\x43\x00' >"$tmp/dqt-cut"
printf '\xff\xd8\xff\xde\x00\x0b\x08\x00\x01\x00\x01\x01\x01\x11\x00\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00\xff\x00\xff\xff\xff\xdc\x00\x04\x00\x10\x12\xff\xcc\x00\x04\x00\x10\xff\xd9' >"$tmp/hierarchical-dnl"
printf '\xff\xd8\xff\xc4\x00\x14\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x05\xff\xd9' >"$tmp/dht-cut"
for f in "$tmp"/*; do
  for mode in 00 01 06 07 08 0b 80 81; do seed "$mode" "$f"; done
  for mode in 00 8f 21; do seed "$mode" "$f" 01; done
  for mode in 01 81; do seed "$mode" "$f" 02; done  # -f
  for mode in 00 01 85; do seed "$mode" "$f" 04; done  # -o out
  seed 81 "$f" 06
  seed 85 "$f" 07
done

# Real files made by encoders, wherever the tests keep them.
while IFS= read -r -d '' f; do
  for mode in 00 07 08 80 81; do seed "$mode" "$f"; done
  for mode in 00 8b; do seed "$mode" "$f" 01; done
  seed 81 "$f" 02
  seed 01 "$f" 04
  seed 80 "$f" 06
done < <(find "$root/tests" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) -size -64k -print0 | sort -z)

echo "seed corpus: $n files in $dir"
