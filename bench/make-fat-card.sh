#!/usr/bin/env bash
# Benchmark helper: a FAT32 card image on which the FAT allocator itself
# fragmented some of the JPEGs, and its manifest.
#
#   bench/make-fat-card.sh CARD.img MANIFEST JPEG...
#   CARD_SIZE=320M SEED=1 ...     size of the card, seed of the filler
#
# As a used camera card: the card is filled with other files (random
# bytes, text, the bodies of JPEGs without their start), every other one
# is deleted, the JPEGs are copied into the holes (the allocator hint is
# reset so that allocation starts again at the first free cluster, and a
# JPEG larger than its hole goes on in the next one), and the card is then
# quick-formatted: the file system is made again, the data stay.
# The manifest (the format of DiskBuilder::manifest()) is read from the
# FAT before the format: each JPEG's source, size, and its cluster runs as
# byte offsets in the card image.
# Needs mkfs.vfat (dosfstools), mcopy, mdel, mdir and mshowfat (mtools).
set -euo pipefail
[[ $# -ge 3 ]] || { echo "usage: $0 CARD.img MANIFEST JPEG..." >&2; exit 2; }
CARD=$1 MANIFEST=$2
shift 2
CARD_SIZE=${CARD_SIZE:-320M}
SEED=${SEED:-1}
for tool in mkfs.vfat mcopy mdel mdir mshowfat od; do
  command -v "$tool" >/dev/null || { echo "make-fat-card: $tool is needed" >&2; exit 2; }
done
TMP=$(mktemp -d "${TMPDIR:-/tmp}/fat-card.XXXXXX")
trap 'rm -rf "$TMP"' EXIT
export MTOOLS_SKIP_CHECK=1

format() { mkfs.vfat -F 32 -s 8 -S 512 -i 51AB0001 -n QRVCARD "$CARD" >/dev/null; }
rm -f "$CARD"
truncate -s "$CARD_SIZE" "$CARD"
format

# Little-endian unsigned field of the boot sector: offset, size.
field() { od -An -t "u$2" -j "$1" -N "$2" "$CARD" | tr -d ' '; }
bytes_per_sector=$(field 11 2)
sectors_per_cluster=$(field 13 1)
reserved=$(field 14 2)
fats=$(field 16 1)
fat_sectors=$(field 36 4)
fsinfo=$(field 48 2)
cluster=$((bytes_per_sector * sectors_per_cluster))
data_start=$(((reserved + fats * fat_sectors) * bytes_per_sector))
card_bytes=$(stat -c %s "$CARD")

# Filler files up to the card's size; mcopy stops when the card is full.
RANDOM=$SEED
mkdir "$TMP/fill"
sources=("$@")
total=0 n=0
set +o pipefail  # head ends the pipes early
while ((total < card_bytes)); do
  n=$((n + 1))
  # Holes about as large as a few photos: a JPEG that does not fit the
  # rest of one goes on in the next.
  size=$(( (RANDOM * 32768 + RANDOM) % (2 * 1024 * 1024) + 65536 ))
  name=$(printf '%s/fill/F%07d.DAT' "$TMP" "$n")
  case $((RANDOM % 4)) in
    0 | 1) head -c "$size" /dev/urandom >"$name" ;;
    2) head -c $((size * 3 / 4)) /dev/urandom | base64 | head -c "$size" >"$name" ;;
    3) tail -c +4097 "${sources[RANDOM % ${#sources[@]}]}" | head -c "$size" >"$name" ;;
  esac
  total=$((total + size))
done
set -o pipefail
(cd "$TMP/fill" && mcopy -i "$CARD" -D o ./*.DAT ::/ 2>/dev/null) || true
# Every other file that made it onto the card is deleted.
mdir -i "$CARD" -b ::/ | sed 's|^::/||' | sort >"$TMP/on-card"
awk 'NR % 2 == 1 { print "::/" $0 }' "$TMP/on-card" | xargs -r mdel -i "$CARD"

# FSInfo's next-free hint to "unknown": allocation restarts at cluster 2.
printf '\377\377\377\377' | dd of="$CARD" bs=1 seek=$((fsinfo * bytes_per_sector + 492)) \
  conv=notrunc status=none
mkdir "$TMP/jpegs"
i=0
for f in "${sources[@]}"; do
  i=$((i + 1))
  name=$(printf 'IMG%05d.JPG' "$i")
  cp "$f" "$TMP/jpegs/$name"
  printf '%s\t%s\n' "$name" "$f" >>"$TMP/names"
done
(cd "$TMP/jpegs" && mcopy -i "$CARD" -D o ./*.JPG ::/)

# The manifest, from the FAT's cluster runs ("::/IMG00001.JPG <3-14> <47-66>").
{
  printf '# name\tsize\tfragmented\tpieces (offset:length, in order)\n'
  while IFS=$'\t' read -r name source; do
    size=$(stat -c %s "$source")
    runs=$(mshowfat -i "$CARD" "::/$name" | tr '\n' ' ' | sed 's/^[^<]*//')
    left=$size pieces="" count=0
    for run in $runs; do
      run=${run//[<>]/}
      first=${run%-*} last=${run#*-}  # a run of one cluster is "<117>"
      length=$(((last - first + 1) * cluster))
      ((length > left)) && length=$left
      pieces+="${pieces:+,}$((data_start + (first - 2) * cluster)):$length"
      left=$((left - length))
      count=$((count + 1))
    done
    ((left == 0)) || { echo "make-fat-card: $name: its clusters do not hold it" >&2; exit 1; }
    printf '%s\t%s\t%s\t%s\n' "$source" "$size" "$([[ $count -gt 1 ]] && echo yes || echo no)" "$pieces"
  done <"$TMP/names"
} >"$MANIFEST"

# The quick format: a new file system over the old data.
format
fragmented=$(awk -F'\t' '$3 == "yes"' "$MANIFEST" | wc -l)
echo "$(grep -vc '^#' "$MANIFEST") images, $fragmented fragmented, $card_bytes bytes"
