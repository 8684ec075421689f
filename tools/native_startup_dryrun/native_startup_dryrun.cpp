// native_startup_dryrun: prints what native execution start-up would decide for a program folder
// and project folder, from the current environment, without creating or configuring anything.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "host/native_startup.h"
#include "runtime/exec/overlay_backend.h"

// Turns the command line into a NativeStartupInputs, hands it to native_startup_run together with
// the process environment, and prints the returned report. Options overwrite the defaults set
// before the loop, so a repeated option keeps its last value, except --block, which appends. The
// exit status is 2 for a bad argument, 1 for an exception and 0 once a report is printed, even one
// that says "not usable".
int main(int argc, char** argv) {
  NativeStartupInputs in;
  in.argv0 = argv[0];
  in.project_dir = ".";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    // An option given last has a null v, fails its test and falls through to the usage branch. DIR
    // becomes a program path, so "--program /opt/x" sets argv0 to "/opt/x/tessivane".
    if (a == "--program" && v) in.argv0 = std::string(v) + "/tessivane", ++i;
    else if (a == "--project" && v) in.project_dir = v, ++i;
    else if (a == "--game-key" && v) in.game_key = v, ++i;
    else if (a == "--backend" && v) in.backend_name = v, ++i;
    else if (a == "--block" && v) in.blocklist.push_back(static_cast<uint32_t>(std::strtoul(v, nullptr, 0))), ++i;
    else if (a == "--gcc-cmd" && v) in.custom_gcc = true, in.gcc_cmd = v, ++i;
    else if (a == "--tcc-cmd" && v) in.custom_tcc = true, in.tcc_cmd = v, ++i;
    else if (a == "--history" && v) in.history_enabled = true, in.history_name = v, ++i;
    else {
      std::fprintf(stderr,
                   "usage: native_startup_dryrun [--program DIR] [--project DIR] [--game-key K] [--backend NAME]\n"
                   "       [--block ADDR]... [--gcc-cmd CMD] [--tcc-cmd CMD] [--history NAME]\n");
      return 2;
    }
  }
  // Reading the environment happens inside the try too, so an exception from it is reported like
  // one from the run.
  try {
    const NativeStartupReport r = native_startup_run(in, native_startup_env_from_process(), 0);
    std::printf("store: %s\nhistory: %s\ncache: %s\ntoolchain: %s (%s)\ncompiler: %s\ncompiler_available: %d\n"
                "backend: %s\ncommand: %s\ncwd: %s\nautocompile: %s\n",
                r.store.c_str(), r.history_dir.empty() ? "(none)" : r.history_dir.c_str(), r.cache_dir.c_str(),
                r.toolchain.c_str(), r.toolchain_usable ? "usable" : "not usable",
                r.compiler.empty() ? "(none)" : r.compiler.c_str(), r.compiler_available ? 1 : 0,
                overlay_backend_name(r.backend), r.command.empty() ? "(none)" : r.command.c_str(), r.cwd.c_str(),
                r.autocompile_configured ? "on" : "off");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessivane: %s\n", e.what());
    return 1;
  }
  return 0;
}
