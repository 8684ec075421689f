#!/usr/bin/env bash
# bootstrap-deps with apt sources that name no Debian archive and an empty deps root: it must stop
# with the message that says what to configure, before downloading anything.
set -u
script=${1:?usage: bootstrap_no_mirror_test.sh PATH/TO/bootstrap-deps}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/etc/sources.list.d" "$tmp/root"
echo "Dir::Etc \"$tmp/etc/\";" >"$tmp/apt.conf"
# A proxy that refuses every connection: a download attempt would fail with another message.
out=$(APT_CONFIG="$tmp/apt.conf" TESSIVANE_DEPS_ROOT="$tmp/root" TESSIVANE_DEBIAN_MIRROR= \
      http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 "$script" 2>&1)
rc=$?
fail() { echo "FAIL: $*"; echo "$out"; exit 1; }
[[ $rc == 1 ]] || fail "status $rc, expected 1"
[[ $out == *"no Debian archive named in the apt sources ($tmp/etc/sources.list"* ]] || fail "message"
[[ $out == *"TESSIVANE_DEBIAN_MIRROR"* ]] || fail "override variable not named"
[[ $out != *"reading Debian"* && $out != *"downloading"* ]] || fail "it went on to download"
[[ -z $(find "$tmp/root" -mindepth 1 -not -name .lock) ]] || fail "it wrote into the deps root"
echo PASS
