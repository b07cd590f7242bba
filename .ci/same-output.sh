#!/usr/bin/env bash
# The builds for different systems must agree byte for byte: every committed
# fixture is listed by each build given, with and without -b -r -e and -a,
# with the scan check (-c) and fragment recovery (-f), extracting into a
# folder (-o), as JSON Lines (-j) too, and the listings, exit statuses and
# extracted files (the out folder's too) are compared with the first's.
# Each build's listing piped into `head -c 100` must end it with 141, the
# status of a reader that went away.
# Usage: same-output.sh NAME=COMMAND... (COMMAND may be "wine path/quorvex.exe")
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -ge 2 ] || { echo "usage: $0 NAME=COMMAND NAME=COMMAND..." >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each fixture in a folder of its own, under its own name: a name without
# an extension shows the title screen, which is compared as well.
mkdir "$work/in"
n=0
while IFS= read -r fixture; do
  mkdir "$work/in/$n"
  cp "$fixture" "$work/in/$n/"
  n=$((n + 1))
done < <(find tests -path '*fixtures*' -type f | LC_ALL=C sort)

# Each run is in a scratch folder of its own, so "-o out" makes its folder
# there and the comparison takes it in.
option_sets=("" "-e" "-b -r -e" "-a -r" "-j -a -c -r -e" "-j -b" "-c" "-c -j -b" "-f -e"
  "-o out -r")

# command_of BUILD: its command, with paths made absolute, since each run
# is in a folder of its own.
command_of() {
  local word command=""
  for word in ${1#*=}; do
    [ -e "$word" ] && word=$(cd "$(dirname "$word")" && pwd)/$(basename "$word")
    command="$command $word"
  done
  echo "$command"
}

# started_badly STATUS LISTING: the program never ran. It prints something
# on every way it ends with 1 (the file could not be opened), so status 1
# with no output at all comes from the runner: wine under load sometimes
# fails to start a program, in tens of milliseconds.
started_badly() { [ "$(cat "$1")" = 1 ] && [ ! -s "$2" ]; }

# run_case NAME COMMAND OUT I S: fixture I with option set S, results under
# OUT (a folder just below the work folder: the input is named relative to
# it). A run that did not start is logged as such and run once more.
run_case() {
  local name=$1 command=$2 out=$3 i=$4 s=$5 input start attempt
  input=$(cd "$work/in/$i" && ls)
  for attempt in 1 2; do
    rm -rf "${out:?}/$i.$s"
    mkdir -p "$out/$i.$s"
    start=$(date +%s%N)
    # shellcheck disable=SC2086  # the options and a wine prefix split into words
    (cd "$out/$i.$s" && set +e; $command "../../in/$i/$input" ${option_sets[$s]} >../"$i.$s.listing" 2>/dev/null
     echo $? >../"$i.$s.status")
    started_badly "$out/$i.$s.status" "$out/$i.$s.listing" || return 0
    echo "$name: case $i.$s: a start-up failure of the runner (status 1, no output," \
      "$(( ($(date +%s%N) - start) / 1000000 )) ms), not the program's; attempt $attempt of 2" >&2
  done
}

for build in "$@"; do
  command=$(command_of "$build")
  for ((i = 0; i < n; i++)); do
    for s in "${!option_sets[@]}"; do
      run_case "${build%%=*}" "$command" "$work/${build%%=*}" "$i" "$s"
    done
  done
done

first=${1%%=*}
status=0
if grep -qx 127 "$work/$first"/*.status; then
  echo "$first: the program could not be started" >&2
  exit 1
fi
# same_case A B I S: whether two result trees agree on one case.
same_case() {
  cmp -s "$1/$3.$4.listing" "$2/$3.$4.listing" && cmp -s "$1/$3.$4.status" "$2/$3.$4.status" &&
    diff -r -q "$1/$3.$4" "$2/$3.$4" >/dev/null
}

for build in "${@:2}"; do
  name=${build%%=*}
  if diff -r -q "$work/$first" "$work/$name" >"$work/differences"; then
    echo "$name: the same as $first on $n fixtures x ${#option_sets[@]} option sets" \
      "($(find "$work/$first" -name 'QRVEX*' | wc -l) extracted files)"
    continue
  fi
  echo "$name differs from $first:" >&2
  head -20 "$work/differences" >&2
  # The first few differences themselves, so that a rare one can be told
  # from the log alone.
  grep -m3 '^Files ' "$work/differences" | while read -r _ a _ b _; do
    diff "$a" "$b" | head -10 >&2 || true
  done
  # Each differing case runs once more: one that then agrees is reported
  # as a flake of the run (wine under load has given a few), one that
  # differs again fails the check.
  cases=$(grep -oE "$work/($first|$name)/[0-9]+\.[0-9]+" "$work/differences" | sed 's|.*/||' | sort -u)
  [ -n "$cases" ] || status=1
  command=$(command_of "$build")
  for c in $cases; do
    run_case "$name" "$command" "$work/$name-again" "${c%.*}" "${c#*.}"
    if same_case "$work/$first" "$work/$name-again" "${c%.*}" "${c#*.}"; then
      echo "$name: case $c agreed when run again: a flake, not a difference" >&2
    elif started_badly "$work/$name-again/$c.status" "$work/$name-again/$c.listing"; then
      echo "$name: case $c could not be started, so not compared" >&2
      status=1
    else
      echo "$name: case $c differs again" >&2
      status=1
    fi
  done
done

# A listing far larger than a pipe holds (the concatenated images eight
# times over), so that the program is still writing when its reader has
# gone. PIPESTATUS gives the program's own status, not head's.
for ((k = 0; k < 8; k++)); do cat tests/fixtures/real/concat.bin; done >"$work/big.bin"
for build in "$@"; do
  name=${build%%=*}
  command=$(command_of "$build")
  for attempt in 1 2; do
    # shellcheck disable=SC2086  # a wine prefix splits into words
    piped=$(set +e; $command "$work/big.bin" -a -r 2>/dev/null | head -c 100 >"$work/head"
            echo "${PIPESTATUS[0]}")
    if [ "$piped" != 1 ] || [ -s "$work/head" ]; then break; fi
    echo "$name: | head -c 100: a start-up failure of the runner (status 1, no output);" \
      "attempt $attempt of 2" >&2
  done
  if [ "$piped" = 141 ]; then
    echo "$name: | head -c 100 ends it with 141"
  else
    echo "$name: | head -c 100 ends it with $piped, not 141" >&2
    status=1
  fi
done
exit $status
