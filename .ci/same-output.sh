#!/usr/bin/env bash
# The builds for different systems must agree byte for byte: every committed
# fixture is listed by each build given, with and without -b -r -e and -a, and the
# listings, exit statuses and extracted files are compared with the first's.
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

option_sets=("" "-e" "-b -r -e" "-a -r")
for build in "$@"; do
  name=${build%%=*}
  command=""
  for word in ${build#*=}; do  # paths made absolute: each run is in a folder of its own
    [ -e "$word" ] && word=$(cd "$(dirname "$word")" && pwd)/$(basename "$word")
    command="$command $word"
  done
  for ((i = 0; i < n; i++)); do
    input=$(cd "$work/in/$i" && ls)
    for s in "${!option_sets[@]}"; do
      run="$work/$name/$i.$s"
      mkdir -p "$run"
      # shellcheck disable=SC2086  # the options and a wine prefix split into words
      (cd "$run" && set +e; $command "../../in/$i/$input" ${option_sets[$s]} >../"$i.$s.listing" 2>/dev/null
       echo $? >../"$i.$s.status")
    done
  done
done

first=${1%%=*}
status=0
if grep -qx 127 "$work/$first"/*.status; then
  echo "$first: the program could not be started" >&2
  exit 1
fi
for build in "${@:2}"; do
  name=${build%%=*}
  if diff -r -q "$work/$first" "$work/$name" >"$work/differences"; then
    echo "$name: the same as $first on $n fixtures x ${#option_sets[@]} option sets" \
      "($(find "$work/$first" -name 'QRVEX*' | wc -l) extracted files)"
  else
    echo "$name differs from $first:" >&2
    head -20 "$work/differences" >&2
    # The first few differences themselves, so that a rare one can be told
    # from the log alone.
    grep '^Files ' "$work/differences" | head -3 | while read -r _ a _ b _; do
      diff "$a" "$b" | head -10 >&2 || true
    done
    status=1
  fi
done
exit $status
