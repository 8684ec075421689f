#!/usr/bin/env python3
"""Stand-in code generator of a tessivane project.

generate: reads the disc's SYSTEM.CNF, checks its boot file against game.toml and writes the game's
dispatch file under generated/ (it carries no translated game code: every guest address runs in the
runtime's interpreter); given --bios, it also writes the BIOS back-end sources under
tessivane/generated/ through tessivane-bios.

diagnostics: prints what a support request needs to know of the project (the generated sources, the
build folders and the tools found) as one JSON object.

rebuild: configures and builds the stand-in product project (product/) with CMake and Ninja into
--build-dir: the runtime program named --exe-basename, its companions, and each generated BIOS
back-end compiled as the module the runtime loads from its cache beside the program.

With --json-progress every report is one compact JSON object a line: {"event":"phase","phase":...,
"message":...,"pct":0.5}, {"event":"log",...}, {"event":"error","message":...[,"refused_given_disc":
true]} and {"event":"result",...}. Exit status 0 on success, 3 when the disc is not the one
game.toml names, 2 for bad input, 1 when a build step fails."""
import argparse, json, os, re, shutil, struct, subprocess, sys, tempfile, zlib

try:
    import tomllib
except ImportError:  # Python before 3.11
    tomllib = None

SDK = os.path.dirname(os.path.abspath(__file__))
SECTOR_RAW = 2352
SECTOR_DATA = 2048
# Where the runtime looks for a BIOS module: cache/bios/<arch>/bm<abi>_<codegen hash>_f<flavor>/.
MODULE_ARCH = "linux-x64"


class Reporter:
    def __init__(self, json_lines):
        self.json_lines = json_lines

    def _emit(self, obj, text):
        if self.json_lines:
            line = json.dumps(obj, separators=(",", ":"), ensure_ascii=False)
        else:
            line = text
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    def phase(self, phase, message, pct):
        self._emit({"event": "phase", "phase": phase, "message": message, "pct": round(pct, 3)},
                   "%s: %s (%d%%)" % (phase, message, int(pct * 100)))

    def log(self, message):
        self._emit({"event": "log", "message": message}, message)

    def error(self, message, refused=False):
        obj = {"event": "error", "message": message}
        if refused:
            obj["refused_given_disc"] = True
        self._emit(obj, "error: " + message)

    def result(self, message, **fields):
        obj = {"event": "result", "message": message}
        obj.update(fields)
        self._emit(obj, message)


class Failure(Exception):
    def __init__(self, message, status=2, refused=False):
        Exception.__init__(self, message)
        self.status = status
        self.refused = refused


def write_atomic(path, data):
    folder = os.path.dirname(path) or "."
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=os.path.basename(path) + ".", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def read_game_toml(path):
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        raise Failure("cannot read %s: %s" % (path, e.strerror))
    if tomllib is None:
        raise Failure("reading game.toml needs Python 3.11 or later")
    try:
        doc = tomllib.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, tomllib.TOMLDecodeError) as e:
        raise Failure("%s is not valid TOML: %s" % (path, e))
    game = doc.get("game") or doc.get("program")
    if not isinstance(game, dict):
        raise Failure("%s has no [game] table" % path)
    exe = game.get("exe")
    if not isinstance(exe, str) or not exe:
        raise Failure("%s: [game] names no exe (the disc's boot file)" % path)
    return game, re.split(r"[\\/]", exe)[-1]


# ---- Disc images ----

class DiscImage:
    """Reads 2048-byte user data by sector number from a cue/BIN, raw BIN/IMG or ISO image."""

    def __init__(self, path):
        self.path = path
        lower = path.lower()
        if lower.endswith(".chd"):
            raise Failure("the stand-in generator reads cue/BIN, BIN/IMG and ISO images, not CHD: %s" %
                          os.path.basename(path))
        self.data_file, self.raw = path, True
        if lower.endswith(".cue"):
            self.data_file = self._first_track_file(path)
        elif lower.endswith(".iso"):
            self.raw = False
        try:
            self.f = open(self.data_file, "rb")
        except OSError as e:
            raise Failure("cannot open the disc image %s: %s" % (os.path.basename(self.data_file), e.strerror))

    @staticmethod
    def _first_track_file(cue):
        try:
            with open(cue, "r", encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError as e:
            raise Failure("cannot read the cue sheet %s: %s" % (os.path.basename(cue), e.strerror))
        m = re.search(r'^\s*FILE\s+"([^"]+)"|^\s*FILE\s+(\S+)', text, re.M | re.I)
        if not m:
            raise Failure("the cue sheet %s names no FILE" % os.path.basename(cue))
        name = m.group(1) or m.group(2)
        return name if os.path.isabs(name) else os.path.join(os.path.dirname(cue), name)

    def sector(self, lba):
        if not self.raw:
            self.f.seek(lba * SECTOR_DATA)
            data = self.f.read(SECTOR_DATA)
        else:
            self.f.seek(lba * SECTOR_RAW)
            raw = self.f.read(SECTOR_RAW)
            if len(raw) < SECTOR_RAW:
                data = b""
            else:
                offset = 24 if raw[15] == 2 else 16
                data = raw[offset:offset + SECTOR_DATA]
        if len(data) < SECTOR_DATA:
            raise Failure("the disc image %s ends early (sector %d)" % (os.path.basename(self.path), lba))
        return data

    def read(self, lba, size):
        out = bytearray()
        while len(out) < size:
            out += self.sector(lba)
            lba += 1
        return bytes(out[:size])


def read_root_file(disc, wanted):
    """The bytes of a file in the root folder of the disc's ISO 9660 volume, or None."""
    pvd = disc.sector(16)
    if pvd[0] != 1 or pvd[1:6] != b"CD001":
        raise Failure("%s has no ISO 9660 volume" % os.path.basename(disc.path))
    root = pvd[156:156 + 34]
    extent, size = struct.unpack_from("<I", root, 2)[0], struct.unpack_from("<I", root, 10)[0]
    listing = disc.read(extent, min(size, 64 * SECTOR_DATA))
    pos = 0
    while pos < len(listing):
        length = listing[pos]
        if length == 0:
            pos = (pos // SECTOR_DATA + 1) * SECTOR_DATA
            continue
        name = listing[pos + 33:pos + 33 + listing[pos + 32]].decode("ascii", "replace").split(";")[0]
        if name.upper() == wanted:
            lba, n = struct.unpack_from("<I", listing, pos + 2)[0], struct.unpack_from("<I", listing, pos + 10)[0]
            return disc.read(lba, n)
        pos += length
    return None


def disc_boot_file(path):
    disc = DiscImage(path)
    cnf = read_root_file(disc, "SYSTEM.CNF")
    if cnf is None:
        if read_root_file(disc, "PSX.EXE") is not None:
            return "PSX.EXE"
        raise Failure("%s has neither SYSTEM.CNF nor PSX.EXE" % os.path.basename(path))
    for line in cnf.decode("ascii", "replace").splitlines():
        key, _, value = line.partition("=")
        if key.strip().upper() == "BOOT":
            name = re.split(r"[\\/:]", value.strip())[-1].split(";")[0].strip()
            if name:
                return name
    raise Failure("SYSTEM.CNF on %s names no BOOT file" % os.path.basename(path))


# ---- generate ----

DISPATCH = """/* Generated by the stand-in tessivane generator for %(boot)s (disc %(disc)s).
 * It translates no game code: every guest address of %(boot)s runs in the runtime's interpreter. */
const char tessivane_game_boot_file[] = "%(boot)s";
"""

BIOS_DISPATCH = """/* Generated by the stand-in tessivane generator: the entry of the %(stem)s back-end. */
#include "runtime/core/psx_bios_backend.h"

const PsxBiosBackend* psx_bios_module_backend(void);
const PsxBiosBackend* %(stem)s_psx_bios_backend(void) { return psx_bios_module_backend(); }
"""


def cmd_generate(a, out):
    root = os.path.abspath(a.project_root)
    out.phase("config", "Reading game.toml", 0.05)
    _, expected = read_game_toml(a.config)
    out.phase("disc", "Reading the disc's boot file", 0.15)
    boot = disc_boot_file(a.disc)
    if boot.upper() != expected.upper():
        raise Failure("This disc boots %s; this game needs the disc that boots %s." % (boot, expected), 3, True)
    out.phase("game", "Writing the game's dispatch source", 0.4)
    dispatch_name = boot + "_dispatch.c"
    write_atomic(os.path.join(root, "generated", dispatch_name),
                 (DISPATCH % {"boot": boot, "disc": os.path.basename(a.disc)}).encode())
    if a.gen_marker and a.gen_marker != dispatch_name:
        out.log("The launcher looks for generated/%s, but this disc's boot file gives generated/%s." %
                (a.gen_marker, dispatch_name))
    if a.bios:
        out.phase("bios", "Writing the %s back-end sources" % a.bios_stem, 0.6)
        generate_bios(root, a.bios, a.bios_stem)
    else:
        out.log("No retail BIOS given: the product runs HomeBIOS.")
    out.phase("done", "Sources generated", 1.0)
    out.result("Generate complete", dispatch="generated/" + dispatch_name)
    return 0


def generate_bios(root, bios, stem):
    try:
        with open(bios, "rb") as f:
            data = f.read()
    except OSError as e:
        raise Failure("cannot read the BIOS %s: %s" % (os.path.basename(bios), e.strerror))
    if len(data) != 512 * 1024:
        raise Failure("the BIOS %s has %d bytes, not 524288" % (os.path.basename(bios), len(data)))
    if not re.fullmatch(r"[A-Za-z0-9_]+", stem):
        raise Failure("--bios-stem must be letters, digits and underscores: %r" % stem)
    gen = os.path.join(root, "tessivane", "generated")
    os.makedirs(gen, exist_ok=True)
    full = os.path.join(gen, stem + "_full.c")
    r = subprocess.run([sys.executable, os.path.join(SDK, "tessivane-bios"), "--dump", bios, "--stem", stem,
                        "--out", full], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        raise Failure("tessivane-bios failed: %s" % (r.stdout.strip().splitlines() or ["no output"])[-1], 1)
    write_atomic(os.path.join(gen, stem + "_dispatch.c"), (BIOS_DISPATCH % {"stem": stem}).encode())
    record = {"stem": stem, "crc32": "%08X" % (zlib.crc32(data) & 0xFFFFFFFF)}
    write_atomic(os.path.join(gen, stem + "_backend.json"), (json.dumps(record) + "\n").encode())


# ---- rebuild ----

def find_tools(out):
    """(cmake, ninja, the toolchain bin used or None)."""
    for var in ("OSTREVO_TOOLCHAIN_DIR", "TESSIVANE_TOOLCHAIN_DIR"):
        base = os.environ.get(var, "")
        cmake = os.path.join(base, "bin", "cmake")
        if base and os.path.isfile(cmake):
            ninja = os.path.join(base, "bin", "ninja")
            return cmake, ninja if os.path.isfile(ninja) else shutil.which("ninja"), os.path.join(base, "bin")
    cmake, ninja = shutil.which("cmake"), shutil.which("ninja")
    if not cmake or not ninja:
        raise Failure("CMake and Ninja are needed to build (install cmake and ninja-build)", 1)
    return cmake, ninja, None


def module_subdir():
    """The runtime's BIOS module cache folder, from the binary-interface header the SDK ships."""
    with open(os.path.join(SDK, "include", "runtime", "core", "psx_abi.h"), encoding="utf-8") as f:
        text = f.read()
    abi = int(re.search(r"#define PSX_BIOS_MODULE_ABI (\d+)u", text).group(1))
    codegen = int(re.search(r"#define PSX_BIOS_MODULE_CODEGEN_HASH 0x([0-9A-Fa-f]+)u", text).group(1), 16)
    return "cache/bios/%s/bm%d_%08x_f0" % (MODULE_ARCH, abi, codegen)


def backends(root):
    gen = os.path.join(root, "tessivane", "generated")
    found = []
    if os.path.isdir(gen):
        for name in sorted(os.listdir(gen)):
            if not name.endswith("_backend.json"):
                continue
            try:
                with open(os.path.join(gen, name), encoding="utf-8") as f:
                    rec = json.load(f)
                stem, crc = rec["stem"], rec["crc32"]
            except (OSError, ValueError, KeyError, TypeError):
                continue
            if all(os.path.isfile(os.path.join(gen, stem + s)) for s in ("_full.c", "_dispatch.c")):
                found.append("%s:%s" % (stem, crc))
    return found


def stream(cmd, out, lo, hi, phase, message):
    """Runs cmd, forwarding its lines as log events and Ninja's [n/m] counters as phase progress."""
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    for line in p.stdout:
        line = line.rstrip("\r\n")
        m = re.match(r"\[(\d+)/(\d+)\]", line)
        if m and int(m.group(2)) > 0:
            out.phase(phase, message, lo + (hi - lo) * int(m.group(1)) / int(m.group(2)))
        elif line:
            out.log(line)
    return p.wait()


def cmd_rebuild(a, out):
    root = os.path.abspath(a.project_root)
    read_game_toml(a.config)
    gen = os.path.join(root, "generated")
    if not os.path.isdir(gen) or not any(n.endswith("_dispatch.c") for n in os.listdir(gen)):
        raise Failure("Generated game C is missing under %s: run generate first." % gen)
    if a.force_pgo:
        out.log("FMV profile-guided optimisation is not available in this stand-in; building without it.")
    build = os.path.abspath(a.diagnostic_dir if a.diagnostic_only else a.build_dir)
    cmake, ninja, toolchain_bin = find_tools(out)
    with open(os.path.join(SDK, "sdk.json"), encoding="utf-8") as f:
        sdk = json.load(f)
    runtime = sdk["runtime"]
    if not os.path.isfile(runtime):
        raise Failure("the runtime this SDK builds on is missing: %s" % runtime, 1)
    out.phase("configure", "Configuring the product build", 0.1)
    configure = [cmake, "-G", "Ninja", "-S", os.path.join(SDK, "product"), "-B", build,
                 "-DCMAKE_MAKE_PROGRAM=" + ninja, "-DCMAKE_BUILD_TYPE=Release",
                 "-DTV_RUNTIME=" + runtime, "-DTV_PRODUCT_NAME=" + a.exe_basename,
                 "-DTV_PRODUCT_TARGET=" + a.target, "-DTV_GENERATED_DIR=" + os.path.join(root, "tessivane", "generated"),
                 "-DTV_SDK_INCLUDE=" + os.path.join(SDK, "include"), "-DTV_BIOS_MODULE_DIR=" + module_subdir(),
                 "-DTV_BIOS_BACKENDS=" + ";".join(backends(root))]
    if stream(configure, out, 0.1, 0.2, "configure", "Configuring the product build") != 0:
        raise Failure("cmake could not configure the product build in %s" % build, 1)
    out.phase("build", "Building %s" % a.exe_basename, 0.2)
    if stream([cmake, "--build", build, "--target", a.target], out, 0.2, 0.9, "build",
              "Building %s" % a.exe_basename) != 0:
        raise Failure("the product build failed", 1)
    product = os.path.join(build, a.exe_basename)
    if not os.path.isfile(product):
        raise Failure("the build finished without %s" % product, 1)
    if a.prune_after == "build-intermediates":
        out.phase("prune", "Removing build intermediates", 0.95)
        for folder, _, files in os.walk(os.path.join(build, "CMakeFiles")):
            for name in files:
                if name.endswith(".o"):
                    os.unlink(os.path.join(folder, name))
    out.phase("done", "Build complete", 1.0)
    fields = {"product": product}
    if toolchain_bin:
        fields["toolchain_bin"] = toolchain_bin
    out.result("Build complete", **fields)
    return 0


# ---- diagnostics ----

def cmd_diagnostics(a):
    root = os.path.abspath(a.project_root)

    def listing(rel, suffix):
        folder = os.path.join(root, rel)
        return sorted(n for n in os.listdir(folder) if n.endswith(suffix)) if os.path.isdir(folder) else []

    report = {
        "project_root": root,
        "python": sys.version.split()[0],
        "generated": listing("generated", "_dispatch.c"),
        "bios_backends": listing(os.path.join("tessivane", "generated"), "_backend.json"),
        "build_folders": [n for n in ("build-release", "build", "build-ci", "build-diagnostic")
                          if os.path.isdir(os.path.join(root, n))],
        "tools": {t: shutil.which(t) for t in ("cmake", "ninja", "cc", "c++")},
    }
    sys.stdout.write(json.dumps(report, indent=2, sort_keys=True) + "\n")
    return 0


def main(argv):
    ap = argparse.ArgumentParser(prog="tessivane_cli.py")
    sub = ap.add_subparsers(dest="command", required=True)
    g = sub.add_parser("generate")
    g.add_argument("--project-root", required=True)
    g.add_argument("--config", required=True)
    g.add_argument("--disc", required=True)
    g.add_argument("--bios")
    g.add_argument("--bios-stem", default="SCPH5552")
    g.add_argument("--gen-marker")
    g.add_argument("--json-progress", action="store_true")
    r = sub.add_parser("rebuild")
    for opt in ("--project-root", "--config", "--build-dir", "--target", "--exe-basename"):
        r.add_argument(opt, required=True)
    r.add_argument("--disc")
    r.add_argument("--no-pgo", action="store_true")
    r.add_argument("--force-pgo", action="store_true")
    r.add_argument("--pgo-video", action="store_true")
    r.add_argument("--prune-after")
    r.add_argument("--diagnostic-only", action="store_true")
    r.add_argument("--diagnostic-dir")
    r.add_argument("--json-progress", action="store_true")
    d = sub.add_parser("diagnostics")
    d.add_argument("--project-root", required=True)
    a = ap.parse_args(argv)
    if a.command == "diagnostics":
        return cmd_diagnostics(a)
    out = Reporter(a.json_progress)
    if a.command == "rebuild" and a.diagnostic_only and not a.diagnostic_dir:
        ap.error("--diagnostic-only needs --diagnostic-dir")
    try:
        return cmd_generate(a, out) if a.command == "generate" else cmd_rebuild(a, out)
    except Failure as e:
        out.error(str(e), refused=e.refused)
        return e.status
    except OSError as e:
        out.error("%s: %s" % (e.filename or "file", e.strerror))
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
