// After a successful rebuild: the choices recorded for the product, then the rebuilt program in place
// of this one, started with --launcher.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/self_relaunch.h"
#include "launcher/codegen_front_door.h"
#include "launcher/codegen_sidecars.h"
#include "launcher/launcher_entry.h"
#include "launcher/tessivane_codegen_host.h"

// Does not return: either the new program takes over the process or this one exits with status 1.
void tessivane_codegen_host_relaunch_or_exit(const char* disc_text) {
  char program[512] = "";
  if (!kesh_launcher_relaunch_exe(program, sizeof program) || !program[0]) {
    std::fprintf(stderr, "tessivane-codegen: relaunch requested but no path\n");
    std::exit(1);
  }
  // The choices are stored beside the built product when its path is known, even if the program to
  // start is a different path.
  persist_relaunch_sidecars(g_exe_path.empty() ? program : g_exe_path.c_str(), disc_text ? disc_text : "");
  // A failed change of folder is only logged; the relaunch is still tried.
  if (!g_project_root.empty() && chdir(g_project_root.c_str()) != 0)
    std::fprintf(stderr, "tessivane-codegen: chdir(%s) failed: %s\n", g_project_root.c_str(), std::strerror(errno));
  std::fprintf(stderr, "tessivane-codegen: relaunching %s\n", program);
  char launcher[] = "--launcher";
  char* argv[] = {program, launcher, nullptr};
  psx_exec_prepare();
  // A successful execv discards unwritten stdio buffers, so they are flushed first.
  std::fflush(nullptr);
  execv(program, argv);
  // Reached only when execv failed, since on success it does not return.
  std::fprintf(stderr, "tessivane-codegen: execv failed: %s\n", std::strerror(errno));
  std::exit(1);
}

void psx_game_codegen_relaunch_or_exit(const char* disc_text) { tessivane_codegen_host_relaunch_or_exit(disc_text); }
