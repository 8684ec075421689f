#!/usr/bin/env python3
"""Records a game's disc set: rewrites the discs array of game.toml's [game] table with the given
image paths, in disc order (the first is the boot disc). The file is replaced atomically; a path that
the array cannot hold as written (a double quote, a backslash or a control character) is refused and
game.toml stays as it was. Exit status 0 when recorded, 1 otherwise."""
import argparse, os, re, sys, tempfile


def discs_line(paths):
    return "discs = [" + ", ".join('"%s"' % p for p in paths) + "]\n"


def rewrite(text, paths):
    lines = text.splitlines(keepends=True)
    out, in_game, seen_game, replaced, skipping = [], False, False, False, False
    for line in lines:
        stripped = line.lstrip(" \t")
        if skipping:
            # The old array may span lines: drop them up to its closing bracket.
            if "]" in stripped.split("#", 1)[0]:
                skipping = False
            continue
        if stripped.startswith("["):
            if in_game and not replaced:
                out.append(discs_line(paths))
                replaced = True
            in_game = stripped.startswith("[game]")
            seen_game |= in_game
        elif in_game and not replaced and re.match(r"discs[ \t]*=", stripped):
            out.append(discs_line(paths))
            replaced = True
            rest = stripped.split("=", 1)[1]
            skipping = "]" not in rest.split("#", 1)[0]
            continue
        out.append(line)
    if not seen_game:
        return None
    if in_game and not replaced:
        if out and not out[-1].endswith("\n"):
            out[-1] += "\n"
        out.append(discs_line(paths))
    return "".join(out)


def main(argv):
    ap = argparse.ArgumentParser(prog="update_disc_set.py")
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("discs", nargs="+")
    a = ap.parse_args(argv)
    for d in a.discs:
        if not d or any(c in d for c in '"\\') or any(ord(c) < 32 for c in d):
            print("update_disc_set: cannot record %r in game.toml" % d, file=sys.stderr)
            return 1
    try:
        with open(a.game_toml, encoding="utf-8") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        print("update_disc_set: cannot read %s: %s" % (a.game_toml, e), file=sys.stderr)
        return 1
    new = rewrite(text, a.discs)
    if new is None:
        print("update_disc_set: %s has no [game] table" % a.game_toml, file=sys.stderr)
        return 1
    folder = os.path.dirname(os.path.abspath(a.game_toml))
    mode = os.stat(a.game_toml).st_mode & 0o777
    fd, tmp = tempfile.mkstemp(prefix="game.toml.", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(new)
        os.chmod(tmp, mode)
        os.replace(tmp, a.game_toml)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise
    print("update_disc_set: recorded %d disc(s) in %s" % (len(a.discs), a.game_toml))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
