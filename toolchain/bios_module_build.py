#!/usr/bin/env python3
"""Stand-in BIOS module build: image -> C source (tessivane-bios) -> shared object -> self-check
-> published at --out. Progress lines: dump:, emit:, compile:, self-check:, PSX_BIOS_MODULE_PUBLISHED."""
import argparse, ctypes, os, shutil, subprocess, sys, tempfile


def main():
    ap = argparse.ArgumentParser()
    for opt in ("--dump", "--toolchain", "--stem", "--out", "--flavor", "--arch-abi", "--compiler"):
        ap.add_argument(opt, required=True)
    ap.add_argument("--gcc")
    ap.add_argument("--tcc")
    a = ap.parse_args()
    size = os.path.getsize(a.dump)
    print("dump: %s (%d bytes)" % (a.dump, size), flush=True)
    work = tempfile.mkdtemp(prefix="bios_module_")
    try:
        src = os.path.join(work, a.stem + ".c")
        print("emit: %s" % src, flush=True)
        subprocess.check_call([sys.executable, os.path.join(a.toolchain, "tessivane-bios"),
                               "--dump", a.dump, "--stem", a.stem, "--out", src])
        if a.compiler == "tcc":
            cc = a.tcc
        else:
            cc = a.gcc or shutil.which("gcc") or shutil.which("cc") or shutil.which("clang")
        if not cc:
            print("compile: no C compiler", flush=True)
            return 2
        so = os.path.join(work, a.stem + ".so")
        print("compile: %s" % cc, flush=True)
        subprocess.check_call([cc, "-shared", "-fPIC", "-O2", "-fvisibility=hidden",
                               "-I", os.path.join(a.toolchain, "include"), src, "-o", so])
        print("self-check: %s" % so, flush=True)
        lib = ctypes.CDLL(so)
        if lib.psx_bios_module_abi() != 3 or (lib.psx_bios_module_codegen_hash() & 0xFFFFFFFF) != 0x68AD6057:
            print("self-check: interface mismatch", flush=True)
            return 3
        out_dir = os.path.dirname(a.out) or "."
        os.makedirs(out_dir, exist_ok=True)
        # A temporary of its own, so that two builds of one module never publish each other's half.
        fd, tmp = tempfile.mkstemp(prefix=os.path.basename(a.out) + ".", suffix=".tmp", dir=out_dir)
        try:
            with os.fdopen(fd, "wb") as f, open(so, "rb") as src_so:
                shutil.copyfileobj(src_so, f)
                f.flush()
                os.fsync(f.fileno())
            os.chmod(tmp, 0o755)
            os.replace(tmp, a.out)
        except BaseException:
            if os.path.exists(tmp):
                os.unlink(tmp)
            raise
        print("PSX_BIOS_MODULE_PUBLISHED %s" % a.out, flush=True)
        return 0
    except subprocess.CalledProcessError as e:
        print("build step failed: %s" % e, flush=True)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
