#!/bin/sh
# The demo on OpenGL with a per-VBlank hook asking for a local pair at yaw -20 and +20 through the
# demo's pass entry: the pair dumps exist and show two different views, and the per-VBlank CRCs of RAM
# and VRAM equal those of a run without pairs.
# check_pass_demo.sh RUNNER NM ELF GAME_TOML CUE BIOS WORKDIR
set -u
[ -n "${DISPLAY:-}" ] || { echo "no display"; exit 77; }
runner=$1 nm=$2 elf=$3 game=$4 cue=$5 bios=$6 work=$7
label() { "$nm" "$elf" | awk -v n="$1" '$3 == n { print substr($1, length($1) - 7) }'; }
entry=$(label demo_pass_entry) exit_at=$(label demo_pass_exit)
[ -n "$entry" ] && [ -n "$exit_at" ] || { echo "no pass labels in $elf"; exit 1; }
rm -rf "$work" && mkdir -p "$work/dumps" "$work/cards_a" "$work/cards_b" "$work/data_a" "$work/data_b"
# The runner ends itself after 340 VBlanks; the limit is one only a hung run reaches, since software
# OpenGL on a loaded machine takes well over the 6 s of guest time.
run() {  # log dumps cards data
  SDL_AUDIO_DRIVER=dummy timeout -s TERM 240 "$runner" "$1" "$2" "$entry" "$exit_at" --bios "$bios" --game "$game" --disc "$cue" \
    --renderer opengl --hidden-window --memcard-dir "$3" --data-dir "$4" >"$1.out" 2>&1
}
run "$work/plain.log" - "$work/cards_a" "$work/data_a"
run "$work/pairs.log" "$work/dumps" "$work/cards_b" "$work/data_b"
lines=300
for f in plain pairs; do
  n=$(wc -l <"$work/$f.log")
  [ "$n" -ge "$lines" ] || { echo "$f run logged only $n VBlanks"; tail -5 "$work/$f.log.out"; exit 1; }
done
head -n "$lines" "$work/plain.log" >"$work/plain.head"
head -n "$lines" "$work/pairs.log" >"$work/pairs.head"
cmp -s "$work/plain.head" "$work/pairs.head" || {
  echo "the pairs changed the machine:"; diff "$work/plain.head" "$work/pairs.head" | head -6; exit 1; }
left=$(ls "$work"/dumps/p*_left.png 2>/dev/null | head -1)
right=$(ls "$work"/dumps/p*_right.png 2>/dev/null | head -1)
sbs=$(ls "$work"/dumps/p*_sbs.png 2>/dev/null | head -1)
[ -n "$left" ] && [ -n "$right" ] && [ -n "$sbs" ] || {
  echo "no pair dumps"; ls "$work/dumps"; grep -i "pass\|stereo" "$work/pairs.log.out" | head; exit 1; }
cmp -s "$left" "$right" && { echo "both eyes show the same view"; exit 1; }
echo "pairs: $(ls "$work"/dumps | wc -l) files, CRCs of $lines VBlanks equal"
