#!/bin/sh
# pfx_lint end to end: a good preset with a shader beside it, a broken one, a missing one.
set -eu
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'void main() { o = texture(u_tex, v_uv); }\n' > "$dir/copy.glsl"
printf 'pfx 1\npass a\nshader copy.glsl\ninput u_tex source\npass b\nshader builtin:fxaa\ninput u_tex previous\n' > "$dir/good.pfx"
[ "$("$tool" "$dir/good.pfx")" = "ok: 2 passes" ]
printf 'pfx 1\npass a\nscale 9\n' > "$dir/bad.pfx"
if out=$("$tool" "$dir/bad.pfx"); then echo "broken preset accepted"; exit 1; fi
[ "$out" = "line 3: scale must be in (0, 4]" ]
printf 'pfx 1\npass a\nshader ../copy.glsl\n' > "$dir/esc.pfx"
if out=$("$tool" "$dir/esc.pfx"); then echo "escaping shader accepted"; exit 1; fi
[ "$out" = "line 3: shader path outside the preset folder: '../copy.glsl'" ]
if out=$("$tool" "$dir/missing.pfx"); then echo "missing preset accepted"; exit 1; fi
[ "$out" = "cannot open '$dir/missing.pfx'" ]
