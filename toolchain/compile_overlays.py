#!/usr/bin/env python3
"""Stand-in shard compile script. It has no game code generator behind it: it reads the capture
store, compiles nothing, and answers with the result line the runtime expects."""
import argparse, os, sys


def main():
    ap = argparse.ArgumentParser()
    for opt in ("--captures", "--game-toml", "--recompiler", "--runtime-include", "--project-root", "--out-dir",
                "--compiler"):
        ap.add_argument(opt, required=True)
    ap.add_argument("--cps", action="store_true")
    ap.add_argument("--gcc")
    ap.add_argument("--tcc")
    a = ap.parse_args()
    units = 0
    if os.path.isfile(a.captures):
        print("captures: %s" % a.captures)
    else:
        print("captures: none at %s" % a.captures)
    print("PSX_SHARD_RESULT ok=0 failed=0 skipped=%d" % units, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
