#!/bin/sh
# check_frames.sh PSXRUN BIOS DEMO.EXE PNG: runs the demo to two VBlank counts and checks that the
# picture is drawn and changes between them.
psxrun=$1 bios=$2 exe=$3 png=$4
blank=30e14955ebf1352266dc2ff8067e68104607e750abb9d3b36582b8af909fcb58  # VRAM as it is at power-on
frame() {
  out=$("$psxrun" --bios "$bios" --hashes --vblanks "$1" --display-png "$png" "$exe" 2>&1) || { echo "$out"; exit 1; }
  printf '%s\n' "$out" | grep -q '^tty: demo: title$' || { echo "$out"; echo "no title line"; exit 1; }
  printf '%s\n' "$out" | grep -q '^tty: demo: running$' || { echo "$out"; echo "no demo start line"; exit 1; }
  printf '%s\n' "$out" | sed -n 's/^vram_sha256: //p'
}
a=$(frame 80) || exit 1
b=$(frame 92) || exit 1
[ -n "$a" ] && [ "$a" != "$blank" ] || { echo "check_frames: nothing drawn"; exit 1; }
[ "$a" != "$b" ] || { echo "check_frames: the picture did not change"; exit 1; }
echo "check_frames: $a -> $b"
