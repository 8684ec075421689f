#!/usr/bin/env bash
# mkdisc builds a disc from a folder in every form; disctool reads the same files, boot executable
# and identity back from each. Usage: check_disc_tools.sh MKDISC DISCTOOL [PS-X EXE]
set -euo pipefail
mkdisc=$1
disctool=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/src/DATA" "$dir/out"
exe=${3:-}
if [ -z "$exe" ]; then
  exe=$dir/game.exe
  { printf 'PS-X EXE'; head -c 2040 /dev/zero; head -c 6000 /dev/urandom; } >"$exe"
fi
head -c 5000 /dev/urandom >"$dir/src/DATA/LEVEL1.DAT"
printf 'hello disc\n' >"$dir/src/README.TXT"
head -c 44100 /dev/urandom >"$dir/tone.pcm"

"$mkdisc" build --from "$dir/src" --volume "VARNOCK II" --exe "$exe" --boot SLUS_123.45 --audio "$dir/tone.pcm" \
  --cue "$dir/out/game.cue" --bin "$dir/out/game.bin" --iso "$dir/out/game.iso" --chd "$dir/out/game.chd" \
  --chd-zlib "$dir/out/gamez.chd"
"$mkdisc" chd "$dir/out/game.cue" "$dir/out/conv.chd" --zlib

tail -c +2049 "$exe" >"$dir/body.want"
for image in game.cue game.bin game.iso game.chd gamez.chd conv.chd; do
  img=$dir/out/$image
  "$disctool" cat "$img" DATA/LEVEL1.DAT | cmp - "$dir/src/DATA/LEVEL1.DAT" || { echo "$image: LEVEL1.DAT differs"; exit 1; }
  "$disctool" bootexe "$img" -o "$dir/body.got" | grep -q '"name":"SLUS_123.45"' || { echo "$image: bootexe"; exit 1; }
  cmp "$dir/body.got" "$dir/body.want" || { echo "$image: boot body differs"; exit 1; }
  "$disctool" identify "$img" | grep -q '"serial":"SLUS-12345","region":"NTSC-U"' || { echo "$image: identify"; exit 1; }
  "$disctool" ls "$img" | grep -q '"name":"DATA","lba":[0-9]*,"size":2048,"directory":true' || { echo "$image: ls"; exit 1; }
done
for image in game.cue game.chd gamez.chd conv.chd; do
  "$disctool" info "$dir/out/$image" | grep -q '"number":2,"audio":true' || { echo "$image: audio track missing"; exit 1; }
done
if "$disctool" info "$dir/out/missing.cue" 2>/dev/null; then echo "a missing image must fail"; exit 1; fi
echo "mkdisc and disctool agree on every form"
