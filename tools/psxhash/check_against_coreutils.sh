#!/usr/bin/env bash
# Hashes a few random files of awkward sizes with psxhash and with sha256sum/gzip's CRC, and compares.
set -euo pipefail
psxhash=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for size in 0 1 55 64 4097 1048576 3000001; do
  f=$dir/f$size
  head -c "$size" /dev/urandom >"$f"
  want=$(sha256sum "$f" | cut -d' ' -f1)
  got=$("$psxhash" sha256 "$f" | cut -d' ' -f1)
  [ "$want" = "$got" ] || { echo "sha256 mismatch at size $size: $got vs $want"; exit 1; }
  # gzip's trailer holds the standard CRC-32 of the input, little-endian, 8 bytes from the end.
  want=$(gzip -c "$f" | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' \n')
  got=$("$psxhash" crc32 "$f" | cut -d' ' -f1)
  [ "$want" = "$got" ] || { echo "crc32 mismatch at size $size: $got vs $want"; exit 1; }
done
if "$psxhash" sha256 "$dir" 2>/dev/null; then echo "a folder must not hash"; exit 1; fi
echo "psxhash agrees with coreutils"
