#include "launcher/codegen_setup.h"

// The dispatch file is named after the boot executable of the disc this build expects (DEMO.EXE).
const CodegenHostConfig kCodegenConfig = {
    "Varnock II",
    "VARNOCK_II_PROJECT_ROOT",
    "VARNOCK_II_BUILD_DIR",
    "VARNOCK_II_FORCE_SETUP",
    "tessivane/tessivane_cli.py",
    "game.toml",
    "game.toml",
    "generated/DEMO.EXE_dispatch.c",
    "build-release",
    "psx-runtime",
    "varnock_ii",
    "Uses your legal disc with the local tessivane SDK to generate BIOS + game C, then cmake --build. The product "
    "lives under build-release/; reopening this setup exe forwards there.",
    "Uses your legal disc with the local tessivane SDK to generate BIOS + game C, then quits and rebuilds via a "
    "helper. Afterward, this setup exe forwards to build-release/ (bios, mods, settings).",
    "Uses your legal disc with the local tessivane SDK to generate BIOS + game C. Rebuild into build-release/, then "
    "relaunch this setup exe (it forwards to the product build).",
};
