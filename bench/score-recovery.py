#!/usr/bin/env python3
"""Scores a recovery against a disk image's manifest.

  bench/score-recovery.py MANIFEST DISK DIR [LABEL]

The originals are the manifest's pieces read from DISK and joined (and
checked against the source file when it can be read). Every regular file
under DIR (recursively: photorec writes recup_dir.N/) counts as exact when
it equals an original, as partial when its name says PARTIAL and it is a
true prefix of an original followed by FF D9, and as corrupt otherwise.
An image is what its file holds from the start of image to the end of
image that ends its marker structure: a file with bytes after that end
(cluster padding, a camera's trailer) counts as exact, too, when the file
written equals it without them (an inspector writes an image from its start
to its end marker), and the last figure says how many were so counted.
Prints one line:

  LABEL whole W/NW fragmented F/NF corrupt C partial P files N trailer-dropped T

and exits 1 when the manifest does not match the disk.
"""
import hashlib
import os
import sys


def read_manifest(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, size, fragmented, pieces = line.split("\t")
            runs = [tuple(int(v) for v in p.split(":")) for p in pieces.split(",")]
            entries.append((name, int(size), fragmented == "yes", runs))
    return entries


def image_end(data):
    """Where the image's marker structure ends (just past FF D9), or None."""
    if data[:2] != b"\xff\xd8":
        return None
    i = 2
    while i + 1 < len(data):
        if data[i] != 0xFF:
            return None
        code = data[i + 1]
        if code == 0xFF:
            i += 1
            continue
        if code == 0xD9:
            return i + 2
        if code == 0x01 or 0xD0 <= code <= 0xD7:
            i += 2
            continue
        if i + 3 >= len(data):
            return None
        i += 2 + (data[i + 2] << 8 | data[i + 3])
        if code != 0xDA:
            continue
        # Entropy-coded data run to the next marker that is no stuffing,
        # restart or fill.
        while True:
            j = data.find(b"\xff", i)
            if j < 0 or j + 1 >= len(data):
                return None
            n = data[j + 1]
            if n == 0x00 or 0xD0 <= n <= 0xD7:
                i = j + 2
            elif n == 0xFF:
                i = j + 1
            else:
                i = j
                break
    return None


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    manifest, disk, folder = sys.argv[1:4]
    label = sys.argv[4] if len(sys.argv) > 4 else folder
    originals = {}  # sha256 -> (index, fragmented)
    trimmed = {}  # the same, of the originals without their bytes after the image
    prefixes = []  # (bytes, index) for the partial test
    whole_total = fragmented_total = 0
    with open(disk, "rb") as d:
        for index, (name, size, fragmented, runs) in enumerate(read_manifest(manifest)):
            data = bytearray()
            for offset, length in runs:
                d.seek(offset)
                data += d.read(length)
            if len(data) != size:
                sys.exit(f"score: {name}: the pieces hold {len(data)} bytes, not {size}")
            if os.path.isfile(name):
                with open(name, "rb") as s:
                    if s.read() != data:
                        sys.exit(f"score: {name}: the disk's pieces differ from the file")
            originals.setdefault(hashlib.sha256(data).digest(), (index, fragmented))
            end = image_end(bytes(data))
            if end is not None and end < len(data):
                trimmed.setdefault(hashlib.sha256(data[:end]).digest(), (index, fragmented))
            prefixes.append((bytes(data), index))
            if fragmented:
                fragmented_total += 1
            else:
                whole_total += 1

    found = set()
    dropped = set()
    corrupt = partial = files = 0
    for root, _, names in os.walk(folder):
        for n in names:
            path = os.path.join(root, n)
            if not os.path.isfile(path) or os.path.islink(path):
                continue
            if n.endswith(".log") or n == "report.xml":  # photorec's own
                continue
            files += 1
            with open(path, "rb") as f:
                data = f.read()
            hit = originals.get(hashlib.sha256(data).digest())
            if hit is not None:
                found.add(hit)
                continue
            hit = trimmed.get(hashlib.sha256(data).digest())
            if hit is not None:
                found.add(hit)
                dropped.add(hit)
                continue
            if "PARTIAL" in n.upper() and data.endswith(b"\xff\xd9") and any(
                o.startswith(data[:-2]) for o, _ in prefixes
            ):
                partial += 1
                continue
            corrupt += 1
    whole = sum(1 for _, frag in found if not frag)
    frag = sum(1 for _, frag in found if frag)
    print(
        f"{label} whole {whole}/{whole_total} fragmented {frag}/{fragmented_total} "
        f"corrupt {corrupt} partial {partial} files {files} trailer-dropped {len(dropped)}"
    )


if __name__ == "__main__":
    main()
