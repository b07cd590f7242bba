#!/usr/bin/env bash
# Benchmark: times quorvex against two floors on generated inputs and
# checks that the fast paths change no output byte.
#
#   bench/run.sh            all inputs (up to 1.3 GB at a time in a temporary directory)
#   RUNS=7 bench/run.sh     runs per figure (median; default 5)
#   ONLY=W2 bench/run.sh    one group: W1, W2, W3, RSS, CHECK, JSON or FRAG
#   FRAG_QV_OPTS="-b -e;..."  quorvex's option sets for FRAG
#   PHOTOS=DIR ...          camera JPEGs to add to FRAG's disks
#   FFD8_SIZE=256M ...      size of the 0xFF 0xD8 file (default 8M: its
#                           listing is ~130 times the input)
#   KEEP=1 ...              keep the inputs (the directory is printed)
#
# Floors: (a) a memchr pass over the file in 64 KiB reads, (b) cat > /dev/null.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
RUNS=${RUNS:-5}
ONLY=${ONLY:-}
FFD8_SIZE=${FFD8_SIZE:-8M}
BUILD=${BUILD:-$ROOT/build-release}
JOBS=${JOBS:-4}

for tool in cmake g++ cjpeg exiftool md5sum bc; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 2; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-bench.XXXXXX")
cleanup() { if [[ -z "${KEEP:-}" ]]; then rm -rf "$WORK"; else echo "inputs kept in $WORK"; fi; }
trap cleanup EXIT

echo "== build (Release) =="
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" --target quorvex -j"$JOBS" >/dev/null
QV=$BUILD/quorvex
g++ -O2 -std=c++20 -o "$WORK/gen" bench/gen.cpp
g++ -O2 -std=c++20 -o "$WORK/memchr_floor" bench/memchr_floor.cpp
g++ -O2 -std=c++20 -I src -o "$WORK/reference" bench/reference_main.cpp "$BUILD/libquorvex_core.a"
GEN=$WORK/gen
REF=$WORK/reference
FAILED=0

want() { [[ -z "$ONLY" || "$ONLY" == "$1" ]]; }

# time_cmd CWD OUT CMD... -> "median_seconds max_rss_kib"
time_cmd() { local cwd=$1 out=$2; shift 2; "$GEN" time "$RUNS" "$cwd" "$out" -- "$@"; }

# Warms the page cache and measures both floors for a file.
declare -A FLOOR_A FLOOR_B
floors() {
  local f=$1
  cat "$f" >/dev/null
  read -r FLOOR_A[$f] _ < <(time_cmd "" /dev/null "$WORK/memchr_floor" "$f")
  read -r FLOOR_B[$f] _ < <(time_cmd "" /dev/null cat "$f")
}

printf '\n%-34s %9s %9s %9s %8s %8s %9s %s\n' figure quorvex_s floor_a_s floor_b_s x_a x_b rss_kib note
row() {  # name file seconds rss note
  local a=${FLOOR_A[$2]} b=${FLOOR_B[$2]}
  printf '%-34s %9.4f %9.4f %9.4f %8.2f %8.2f %9s %s\n' "$1" "$3" "$a" "$b" \
    "$(echo "$3 / $a" | bc -l)" "$(echo "$3 / $b" | bc -l)" "$4" "${5:-}"
}

# The listing with fast paths on and off must match; so must the files
# that -e writes.
differential() {  # file args...
  local f=$1; shift
  local dir_fast=$WORK/diff-fast dir_ref=$WORK/diff-ref
  rm -rf "$dir_fast" "$dir_ref"; mkdir -p "$dir_fast" "$dir_ref"
  local h1 h2
  h1=$(cd "$dir_fast" && "$QV" "$@" "$f" | md5sum)
  h2=$(cd "$dir_ref" && "$REF" "$@" "$f" | md5sum)
  if [[ "$h1" != "$h2" ]] || ! diff -rq "$dir_fast" "$dir_ref" >/dev/null; then
    echo "DIFFERENTIAL FAILED: $* $f"; FAILED=1
  fi
  rm -rf "$dir_fast" "$dir_ref"
}

# bench_case NAME FILE NOTE ARGS...: time, print the row, compare with the reference.
bench_case() {
  local name=$1 f=$2 note=$3; shift 3
  local dir=$WORK/out; rm -rf "$dir"; mkdir -p "$dir"
  local s rss
  read -r s rss < <(time_cmd "$dir" /dev/null "$QV" "$@" "$f")
  row "$name" "$f" "$s" "$rss" "$note"
  LAST_S=$s; LAST_RSS=$rss
  differential "$f" "$@"
}

make_jpegs() {  # makes $WORK/jpegs/*.jpg of varied kinds
  mkdir -p "$WORK/jpegs"
  local i w h q kind exif=()
  "$GEN" photo 160 120 99 "$WORK/thumb.ppm" && cjpeg -quality 70 "$WORK/thumb.ppm" >"$WORK/thumb.jpg"
  for i in $(seq 0 499); do
    w=$(( 96 + (i * 7919) % 900 )); h=$(( 64 + (i * 104729) % 700 )); q=$(( 60 + i % 36 ))
    "$GEN" photo "$w" "$h" "$i" "$WORK/p.ppm"
    case $(( i % 5 )) in
      0) cjpeg -quality "$q" "$WORK/p.ppm" >"$WORK/jpegs/$i.jpg" ;;
      1) cjpeg -quality "$q" -progressive "$WORK/p.ppm" >"$WORK/jpegs/$i.jpg" ;;
      2) cjpeg -quality "$q" -restart $(( 1 + i % 3 )) "$WORK/p.ppm" >"$WORK/jpegs/$i.jpg" ;;
      3) cjpeg -quality "$q" "$WORK/p.ppm" >"$WORK/jpegs/$i.jpg"; exif+=("$WORK/jpegs/$i.jpg") ;;
      4) cjpeg -quality "$q" "$WORK/p.ppm" >"$WORK/a.jpg"; "$GEN" strip-app0 "$WORK/a.jpg" "$WORK/jpegs/$i.jpg" ;;
    esac
  done
  exiftool -q -overwrite_original -Make=Bench -Model=W2 -DateTimeOriginal="2024:01:02 03:04:05" \
    "-ThumbnailImage<=$WORK/thumb.jpg" "${exif[@]}" >/dev/null
}

if want W1; then
  echo; echo "== W1: 6000x4000 photo, quality 95 =="
  "$GEN" photo 6000 4000 1 "$WORK/w1.ppm"
  cjpeg -quality 95 "$WORK/w1.ppm" >"$WORK/w1.jpg"
  cjpeg -quality 95 -progressive "$WORK/w1.ppm" >"$WORK/w1p.jpg"
  cjpeg -quality 95 -restart 1 "$WORK/w1.ppm" >"$WORK/w1r.jpg"
  rm -f "$WORK/w1.ppm"
  sync
  for f in w1 w1p w1r; do
    floors "$WORK/$f.jpg"
    bench_case "W1 $f full" "$WORK/$f.jpg" "$(stat -c %s "$WORK/$f.jpg") B"
    bench_case "W1 $f -b" "$WORK/$f.jpg" "" -b
    bench_case "W1 $f -r" "$WORK/$f.jpg" "" -r
    bench_case "W1 $f -a" "$WORK/$f.jpg" "" -a
  done
fi

if want W2; then
  echo; echo "== W2: 1 GiB random bytes, 500 JPEGs at 512-byte-aligned offsets =="
  make_jpegs
  "$GEN" embed 1G 5 "$WORK/w2.bin" "$WORK/w2.manifest" "$WORK"/jpegs/*.jpg
  sync
  floors "$WORK/w2.bin"
  bench_case "W2 -b -e" "$WORK/w2.bin" "" -b -e
  # The extraction check runs on the files of one timed run's directory.
  rm -rf "$WORK/out"; mkdir -p "$WORK/out"
  (cd "$WORK/out" && "$QV" -b -e "$WORK/w2.bin" >/dev/null)
  "$GEN" check "$WORK/w2.manifest" "$WORK/w2.bin" "$WORK/out" || FAILED=1
  bench_case "W2 full" "$WORK/w2.bin" ""
  bench_case "W2 -a" "$WORK/w2.bin" "" -a
  [[ -n "${KEEP:-}" ]] || { rm -f "$WORK/w2.bin"; rm -rf "$WORK/jpegs"; }
fi

if want W3; then
  echo; echo "== W3: 256 MiB pathological inputs =="
  "$GEN" fill ff 256M 0 "$WORK/ff.bin"
  "$GEN" fill ff00 256M 0 "$WORK/ff00.bin"
  "$GEN" fill stray 256M 3 "$WORK/stray.bin"
  "$GEN" fill ffd8 "$FFD8_SIZE" 0 "$WORK/ffd8.bin"
  "$GEN" photo 640 480 7 "$WORK/h.ppm"; cjpeg -quality 90 -restart 1 "$WORK/h.ppm" >"$WORK/h.jpg"
  "$GEN" entropy 256M 4 "$WORK/h.jpg" "$WORK/entropy.bin"
  "$GEN" photo 8 8 8 "$WORK/t.ppm"; cjpeg -quality 75 "$WORK/t.ppm" >"$WORK/tiny.jpg"
  "$GEN" repeat 20000 "$WORK/tiny.jpg" "$WORK/tiny.bin"
  sync  # the write-back of the new inputs would run during the timings
  for f in ff ff00; do
    floors "$WORK/$f.bin"; bench_case "W3 $f" "$WORK/$f.bin" "target x_b <= 5"
    bench_case "W3 $f -a" "$WORK/$f.bin" "target x_b <= 5" -a
    rm -f "$WORK/$f.bin"
  done
  floors "$WORK/entropy.bin"
  bench_case "W3 entropy full" "$WORK/entropy.bin" "target x_a <= 1.5"
  bench_case "W3 entropy -r" "$WORK/entropy.bin" "target x_a <= 1.5" -r
  bench_case "W3 entropy -a" "$WORK/entropy.bin" "target x_a <= 1.5" -a
  rm -f "$WORK/entropy.bin"
  floors "$WORK/stray.bin"
  bench_case "W3 stray pairs" "$WORK/stray.bin" "target x_a <= 1.5"
  bench_case "W3 stray pairs -a" "$WORK/stray.bin" "target x_a <= 1.5" -a
  rm -f "$WORK/stray.bin"
  floors "$WORK/ffd8.bin"
  listing=$("$QV" "$WORK/ffd8.bin" | wc -c)
  bench_case "W3 ffd8 full ($FFD8_SIZE)" "$WORK/ffd8.bin" "listing $listing B"
  echo "  -> $(echo "$listing / $LAST_S / 1000000" | bc) MB/s of listing (target >= 200)"
  floors "$WORK/tiny.bin"
  bench_case "W3 tiny -b" "$WORK/tiny.bin" "$(stat -c %s "$WORK/tiny.jpg") B each" -b
  echo "  -> $(echo "$LAST_S * 1000000 / 20000" | bc -l | cut -c1-6) us per image (target <= 20)"
  bench_case "W3 tiny -b -e" "$WORK/tiny.bin" "" -b -e
  echo "  -> $(echo "$LAST_S * 1000000 / 20000" | bc -l | cut -c1-6) us per image"
  [[ -n "${KEEP:-}" ]] || rm -f "$WORK"/*.bin
fi

if want RSS; then
  echo; echo "== RSS: 1 MiB against 1 GiB input, 1 MiB against 200 MiB image extracted =="
  "$GEN" fill random 1M 11 "$WORK/r1m.bin"
  "$GEN" fill random 1G 12 "$WORK/r1g.bin"
  "$GEN" photo 320 240 9 "$WORK/h.ppm"; cjpeg -quality 90 "$WORK/h.ppm" >"$WORK/h.jpg"
  "$GEN" entropy 1M 13 "$WORK/h.jpg" "$WORK/i1m.bin"
  "$GEN" entropy 200M 14 "$WORK/h.jpg" "$WORK/i200m.bin"
  sync
  for f in r1m r1g i1m i200m; do
    floors "$WORK/$f.bin"
    bench_case "RSS $f -b -e" "$WORK/$f.bin" "" -b -e
  done
fi

if want JSON; then
  echo; echo "== JSON: -j against the text listing of the same run =="
  if [[ ! -f "$WORK/w2.bin" ]]; then
    make_jpegs
    "$GEN" embed 1G 5 "$WORK/w2.bin" "$WORK/w2.manifest" "$WORK"/jpegs/*.jpg
  fi
  "$GEN" fill ffd8 "$FFD8_SIZE" 0 "$WORK/ffd8.bin"
  sync
  printf '%-34s %9s %9s %7s %s\n' figure json_s text_s x_text note
  # json_case NAME FILE TARGET ARGS...: -j and the text with the same options.
  json_case() {
    local name=$1 f=$2 target=$3; shift 3
    local s_j s_t
    read -r s_t _ < <(time_cmd "" /dev/null "$QV" "$@" "$f")
    read -r s_j _ < <(time_cmd "" /dev/null "$QV" -j "$@" "$f")
    printf '%-34s %9.4f %9.4f %7.2f %s\n' "$name" "$s_j" "$s_t" "$(echo "$s_j / $s_t" | bc -l)" "$target"
    differential "$f" -j "$@"
  }
  cat "$WORK/w2.bin" >/dev/null
  json_case "JSON W2 -b" "$WORK/w2.bin" "target x_text <= 1.2" -b
  json_case "JSON W2 full" "$WORK/w2.bin" ""
  json_case "JSON W3 ffd8 -b -r ($FFD8_SIZE)" "$WORK/ffd8.bin" "target x_text <= 1.5" -b -r
  json_case "JSON W3 ffd8 full ($FFD8_SIZE)" "$WORK/ffd8.bin" ""
  [[ -n "${KEEP:-}" ]] || rm -f "$WORK/w2.bin" "$WORK/ffd8.bin"
fi

if want CHECK; then
  echo; echo "== CHECK: -c on W1 (6000x4000, q95) and W1 saved progressive, against libjpeg-turbo =="
  for tool in djpeg jpeginfo; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is needed for CHECK" >&2; exit 2; }
  done
  if [[ ! -f "$WORK/w1.jpg" || ! -f "$WORK/w1p.jpg" ]]; then
    "$GEN" photo 6000 4000 1 "$WORK/w1.ppm"
    cjpeg -quality 95 "$WORK/w1.ppm" >"$WORK/w1.jpg"
    cjpeg -quality 95 -progressive "$WORK/w1.ppm" >"$WORK/w1p.jpg"
    rm -f "$WORK/w1.ppm"
  fi
  # A 65535 x 65535 progressive 4:2:0 header (its history would be 768 MiB)
  # with Annex K tables and a few bytes of each of two scans.
  printf '\377\330\377\302\000\021\010\377\377\377\377\003\001\042\000\002\021\000\003\021\000' >"$WORK/huge.jpg"
  printf '\377\332\000\014\003\001\000\002\000\003\000\000\000\000\000\000\000\000' >>"$WORK/huge.jpg"
  printf '\377\332\000\010\001\001\000\001\077\000\252\252\252\252\252\252\377\331' >>"$WORK/huge.jpg"
  sync
  printf '%-34s %9s %9s %7s %9s %9s %9s %s\n' figure quorvex_s djpeg_s x_djpeg jpeginfo_s plain_s rss_kib note
  for f in w1 w1p; do
    cat "$WORK/$f.jpg" >/dev/null
    read -r s_c rss_c < <(time_cmd "" /dev/null "$QV" -c "$WORK/$f.jpg")
    read -r s_d _ < <(time_cmd "" /dev/null djpeg -scale 1/8 -outfile /dev/null "$WORK/$f.jpg")
    read -r s_j _ < <(time_cmd "" /dev/null jpeginfo -c "$WORK/$f.jpg")
    read -r s_p _ < <(time_cmd "" /dev/null "$QV" "$WORK/$f.jpg")
    printf '%-34s %9.4f %9.4f %7.2f %9.4f %9.4f %9s %s\n' "CHECK $f full -c" "$s_c" "$s_d" \
      "$(echo "$s_c / $s_d" | bc -l)" "$s_j" "$s_p" "$rss_c" "target x_djpeg <= 0.4"
    differential "$WORK/$f.jpg" -c
  done
  read -r s_h rss_h < <(time_cmd "" /dev/null "$QV" -c "$WORK/huge.jpg")
  printf '%-34s %9.4f %9s %7s %9s %9s %9s %s\n' "CHECK 65535x65535 header -c" "$s_h" - - - - \
    "$rss_h" "memory follows the data, not the header"
  # Exit status 3 (a damaged image) is this input's expected verdict.
  { "$QV" -c -b "$WORK/huge.jpg" || [[ $? -eq 3 ]]; } | grep -E '^(Scan|Image) ' | sed 's/^/  /'
fi

if want FRAG; then
  echo; echo "== FRAG: recovery from a fragmented disk image and a FAT32 card, against photorec =="
  for tool in photorec mkfs.vfat mcopy mshowfat python3; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is needed for FRAG" >&2; exit 2; }
  done
  [[ -d "$WORK/jpegs" ]] || make_jpegs
  g++ -O2 -std=c++20 -I tests -o "$WORK/fragdisk" bench/fragdisk.cpp tests/support/disk_builder.cpp
  # Real photos (PHOTOS, a folder of camera JPEGs) join the cjpeg images;
  # those over 2 MiB would lie in more pieces than a card's holes make.
  photos=()
  if [[ -n "${PHOTOS:-}" ]]; then
    while IFS= read -r f; do photos+=("$f"); done < <(find "$PHOTOS" -maxdepth 1 -iname '*.jpg' \
      -size -2048k -size +4k | sort)
  fi
  made=("$WORK"/jpegs/*.jpg)
  "$WORK/fragdisk" "$WORK/frag.img" "$WORK/frag.manifest" -seed 7 -fraction 0.36 \
    "${made[@]:0:$((500 - ${#photos[@]}))}" "${photos[@]}" | sed 's/^/  disk: /'
  SEED=3 bench/make-fat-card.sh "$WORK/card.img" "$WORK/card.manifest" \
    "${made[@]:240:$((260 - ${#photos[@]}))}" "${photos[@]}" | sed 's/^/  card: /'
  # A third disk made as the first without the photos that are fuzzing
  # samples: no image on it is damaged in its own file.
  sound=()
  for f in "${photos[@]}"; do [[ $(basename "$f") == fuzz_* ]] || sound+=("$f"); done
  "$WORK/fragdisk" "$WORK/frag3.img" "$WORK/frag3.manifest" -seed 7 -fraction 0.36 \
    "${made[@]:0:$((500 - ${#sound[@]}))}" "${sound[@]}" | sed 's/^/  third disk: /'
  # A fourth without the photo that photorec 7.1's brute force crashes on
  # (a call through a null pointer, on htc_desire.jpg of the public
  # corpus): the one disk where its whole run can be timed.
  whole_run=()
  for f in "${sound[@]}"; do [[ $(basename "$f") == htc_desire.jpg ]] || whole_run+=("$f"); done
  "$WORK/fragdisk" "$WORK/frag4.img" "$WORK/frag4.manifest" -seed 7 -fraction 0.36 \
    "${made[@]:0:$((500 - ${#whole_run[@]}))}" "${whole_run[@]}" | sed 's/^/  fourth disk: /'
  sync
  printf '%-34s %9s %9s  %s\n' figure seconds rss_kib score
  for disk in frag card frag3 frag4; do
    img=$WORK/$disk.img
    cat "$img" >/dev/null
    # photorec is slow: one run, stopped after PHOTOREC_TIMEOUT seconds (it
    # ran for most of an hour on the card on one machine). It needs a
    # terminal type even in batch mode, and may end by a crash (7.1 does on
    # some disks): what it wrote by then is scored, and the status is told.
    out=$WORK/recovered-photorec; rm -rf "$out"; mkdir -p "$out"
    read -r s rss < <("$GEN" time 1 "$out" /dev/null -- sh -c \
      'TERM=xterm timeout "${PHOTOREC_TIMEOUT:-900}" photorec "$@" >/dev/null 2>&1 ||
        echo "  photorec ended with status $? (124: stopped by the time limit)" >&2' sh \
      /log /d "$out/recup" /cmd "$img" \
      partition_none,blocksize,4096,options,paranoid_bf,fileopt,everything,disable,jpg,enable,search)
    printf '%-34s %9.2f %9s  %s\n' "FRAG $disk photorec" "$s" "$rss" \
      "$(python3 bench/score-recovery.py "$WORK/$disk.manifest" "$img" "$out" photorec | cut -d' ' -f2-)"
    # FRAG_QV_OPTS: quorvex's option sets, separated by ';' (e.g. "-b -e;-f -b -e").
    IFS=';' read -ra option_sets <<<"${FRAG_QV_OPTS:--b -e}"
    for options in "${option_sets[@]}"; do
      read -ra opts <<<"$options"
      out=$WORK/recovered-quorvex; rm -rf "$out"; mkdir -p "$out"
      read -r s rss < <(time_cmd "$out" /dev/null "$QV" "${opts[@]}" "$img")
      rm -rf "$out"; mkdir -p "$out"
      (cd "$out" && "$QV" "${opts[@]}" "$img" >/dev/null) || true
      printf '%-34s %9.4f %9s  %s\n' "FRAG $disk quorvex $options" "$s" "$rss" \
        "$(python3 bench/score-recovery.py "$WORK/$disk.manifest" "$img" "$out" quorvex | cut -d' ' -f2-)"
    done
  done
fi

echo
if [[ $FAILED -ne 0 ]]; then echo "bench: a check FAILED"; exit 1; fi
echo "bench: every differential check and the W2 extraction check passed"
