#!/usr/bin/env python3
"""Validates quorvex -j output against doc/quorvex-jsonl.schema.json with a
real validator (python3-jsonschema) and parses it with Python's json and jq,
on every committed fixture under several option sets.
Usage: json_schema_check.py QUORVEX SOURCE_DIR. Exit 77 (skip) without jsonschema."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed: skipped")
    sys.exit(77)

quorvex, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
with open(os.path.join(source, "doc", "quorvex-jsonl.schema.json"), encoding="utf-8") as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
jq = shutil.which("jq")

fixtures = [os.path.join(source, "samples", "sample.jpg")]
for root, _, files in os.walk(os.path.join(source, "tests")):
    if "fixtures" in root:
        fixtures += [os.path.join(root, n) for n in files if os.path.splitext(n)[1].lower() in (".jpg", ".bin", ".pdf", ".tif")]
fixtures.sort()

def segment(code, payload):
    return bytes([0xFF, code, (len(payload) + 2) >> 8, (len(payload) + 2) & 0xFF]) + payload

# Fill bytes before a restart marker, a comment of every byte value, and an
# image that never closes.
built = (b"abc\xff\xd8" + segment(0xFE, bytes(range(256))) + segment(0xDB, bytes(range(65))) +
         segment(0xDD, b"\x00\x01") + segment(0xC0, bytes([8, 0, 8, 0, 8, 1, 1, 0x11, 0])) +
         segment(0xDA, bytes([1, 1, 0, 0, 63, 0])) + b"\x12\x34\xff\xff\xff\xd0\x56\xff\xd9" +
         b"zz\xff\xd8" + segment(0xFE, b"x") + segment(0xDB, bytes(65)))
builder = tempfile.TemporaryDirectory()
fixtures.append(os.path.join(builder.name, "built.jpg"))
with open(fixtures[-1], "wb") as f:
    f.write(built)

# A disk of 4 KiB clusters: an image in two pieces with text between, then
# one whose rest is lost.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "check",
                       "200x150.jpg"), "rb") as f:
    photo = f.read()
cluster = 4096
def padded(b):
    return b + bytes(-len(b) % cluster)
disk = (photo[:2 * cluster] + padded(b"some text between the pieces\n" * 140) +
        padded(photo[2 * cluster:]) + photo[:2 * cluster] + bytes(3 * cluster))
fixtures.append(os.path.join(builder.name, "disk.img"))
with open(fixtures[-1], "wb") as f:
    f.write(disk)

option_sets = [[], ["-a", "-c", "-r", "-e"], ["-b", "-r"], ["-f", "-c", "-e"]]
records = 0
types = set()
with tempfile.TemporaryDirectory() as work:
    for fixture in fixtures:
        for options in option_sets:
            run = subprocess.run([quorvex, "-j", *options, fixture], cwd=work, capture_output=True)
            lines = run.stdout.split(b"\n")
            if lines[-1] != b"":
                sys.exit(f"{fixture} {options}: output does not end with a line end")
            parsed = []
            for line in lines[:-1]:
                record = json.loads(line.decode("utf-8"))
                errors = sorted(validator.iter_errors(record), key=str)
                if errors:
                    sys.exit(f"{fixture} {options}: {line[:200]!r}: {errors[0].message}")
                parsed.append(record)
            if parsed[0]["type"] != "file" or parsed[-1]["type"] != "end":
                sys.exit(f"{fixture} {options}: not framed by the file and end records")
            if parsed[-1]["status"] != run.returncode:
                sys.exit(f"{fixture} {options}: end status {parsed[-1]['status']}, exit {run.returncode}")
            if jq:
                again = subprocess.run([jq, "-c", "."], input=run.stdout, capture_output=True, check=True)
                if [json.loads(l) for l in again.stdout.decode("utf-8").split("\n")[:-1]] != parsed:
                    sys.exit(f"{fixture} {options}: jq reads it otherwise")
            records += len(parsed)
            types.update(r["type"] for r in parsed)
            for name in os.listdir(work):
                os.remove(os.path.join(work, name))

expected = {"file", "marker", "junk", "fill", "frame", "scan", "data", "dqt", "dht", "dri", "jfif",
            "app", "comment", "summary", "quality", "check", "image", "end", "fragments",
            "fragment"}
if not expected <= types:
    sys.exit(f"record types never produced by the fixtures: {sorted(expected - types)}")
print(f"{records} records of {len(fixtures)} fixtures x {len(option_sets)} option sets valid"
      f"{' (jq agrees)' if jq else ''}")
