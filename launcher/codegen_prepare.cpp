// --prepare: generate, build and record the choices without a window, for a frontend or a script.
// Progress goes to standard output as "progress <fraction> <text>" lines whose fraction never
// decreases; the reason of a failure to standard error; the exit status tells the outcome.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/bios_selection.h"
#include "launcher/codegen_bios.h"
#include "launcher/codegen_cli.h"
#include "launcher/codegen_front_door.h"
#include "launcher/codegen_jobs.h"
#include "launcher/codegen_sidecars.h"
#include "launcher/tessivane_codegen_host.h"

namespace {

// Places a step's own 0 to 1 progress inside the whole run: offset + value * scale.
struct PrepareWindow {
  float offset, scale;
};

// The generate and build windows meet at 0.45 and together cover 0 to 1. A build that is half done
// shows 0.45 + 0.5 * 0.55 = 0.725.
constexpr PrepareWindow kWhole{0.0f, 1.0f}, kGenerate{0.0f, 0.45f}, kBuild{0.45f, 0.55f};
constexpr int kMaxDiscs = 8;
constexpr const char* kNeedsDisc = "--prepare needs --disc <your disc image>";

// The highest fraction printed so far; a step that reports a lower one repeats this value.
float s_shown = 0.0f;

void host_prepare_progress(const PrepareWindow* window, const char* text, float value) {
  // Clamped before scaling, so a step that reports 1.2 still cannot run into the next step's
  // window.
  value = std::clamp(value, 0.0f, 1.0f);
  if (window) value = window->offset + value * window->scale;
  s_shown = std::max(s_shown, value);
  // Keeps at most 299 bytes and turns line breaks into spaces, because a reader takes one line as
  // one report.
  std::string line = text ? std::string(text).substr(0, 299) : std::string();
  std::replace(line.begin(), line.end(), '\r', ' ');
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::printf("progress %.2f %s\n", s_shown, line.c_str());
  // Standard output is fully buffered when it is a pipe, so without the flush a frontend would see
  // the lines late.
  std::fflush(stdout);
}

void progress_in_window(void* user, const char* text, float fraction) {
  host_prepare_progress(static_cast<const PrepareWindow*>(user), text, fraction);
}

[[noreturn]] void host_prepare_fail(int status, const std::string& reason) {
  std::fflush(stdout);
  std::fprintf(stderr, "tessivane-codegen: prepare failed: %s\n", reason.c_str());
  std::exit(status);
}

// A failed generate or build ends with the generator's own status when it gave one.
[[noreturn]] void fail_step(const char* error, const char* fallback) {
  // The caller sets the code to -1 before each step. A step that fails before any command has run
  // therefore exits with 1, while a generator status of 3 is passed on as 3.
  host_prepare_fail(g_cli_last_exit_code >= 1 ? static_cast<int>(g_cli_last_exit_code) : 1,
                    error && *error ? error : fallback);
}

// A path that realpath cannot resolve is compared as written. Trailing separators go, but a lone
// "/" is kept.
std::string trimmed_real_path(const std::string& path) {
  char resolved[PATH_MAX];
  std::string out = realpath(path.c_str(), resolved) ? resolved : path;
  while (out.size() > 1 && (out.back() == '/' || out.back() == '\\')) out.pop_back();
  return out;
}

// A prefix counts only when it ends at a separator: "/p/build" holds "/p/build/x" but not
// "/p/build2/x". The root is handled first, since the character after its slash begins a name.
bool program_inside(const std::string& program, const std::string& folder) {
  const std::string p = trimmed_real_path(program), f = trimmed_real_path(folder);
  if (f == "/") return true;
  return p.size() >= f.size() && p.compare(0, f.size(), f) == 0 &&
         (p.size() == f.size() || p[f.size()] == '/' || p[f.size()] == '\\');
}

// A BIOS named on the command line must exist and be accepted, with no fallback to a search.
// Otherwise the run goes on if HomeBIOS is allowed or a search succeeds; everything else exits
// with status 2.
void choose_bios(const std::string& bios_arg) {
  if (!bios_arg.empty()) {
    std::string resolved;
    if (!absolutize_existing_file(bios_arg.c_str(), &resolved))
      host_prepare_fail(2, "BIOS file not found: " + bios_arg);
    if (!retail_bios_file_ok_c(resolved.c_str()))
      host_prepare_fail(2, resolved + " is not the BIOS this game needs (" + psx_expected_bios_label() + ", 512 KB)");
    host_persist_setup(nullptr, nullptr, resolved.c_str());
    return;
  }
  std::string found;
  if (codegen_homebios_allowed() || resolve_bios_arg(&found)) return;
  const std::filesystem::path shared = shared_bios_folder();
  std::string folder = "(no per-user folder known)";
  if (!shared.empty()) {
    folder = shared.string();
    // The folder is created first, so that the message can point to a place the user can put the
    // dump in.
    mkdir_p(folder.c_str());
  }
  host_prepare_fail(2, std::string("no PlayStation BIOS found. Put your ") + psx_expected_bios_label() +
                           " dump (any file name) in " + folder + ", or pass --bios <file>");
}

}  // namespace

// Does not return: each path ends in std::exit. Status 2 marks a problem found before generating,
// 0 a finished or already complete setup.
void host_prepare_main(const CodegenHostConfig* cfg, int argc, char** argv) {
  if (argc == 2) host_prepare_fail(2, kNeedsDisc);
  std::vector<std::string> discs;
  // Collects up to nine discs, one above the limit, which is enough to notice too many. The
  // increment skips the value, and a final --disc without a value is ignored.
  for (int i = 1; i + 1 < argc && discs.size() < kMaxDiscs + 1; ++i)
    if (std::strcmp(argv[i], "--disc") == 0) discs.emplace_back(argv[++i]);
  std::string bios_arg;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--bios") == 0) {
      bios_arg = argv[i + 1];
      break;
    }
  if (discs.empty() || discs[0].empty()) host_prepare_fail(2, kNeedsDisc);
  if (discs.size() > kMaxDiscs) {
    char text[64];
    std::snprintf(text, sizeof text, "at most %d discs (--disc once per disc)", kMaxDiscs);
    host_prepare_fail(2, text);
  }
  tessivane_codegen_host_reset(cfg);
  for (std::string& disc : discs) {
    std::string absolute;
    if (!absolutize_existing_file(disc.c_str(), &absolute)) host_prepare_fail(2, "disc image not found: " + disc);
    // From here on the discs are absolute, so what gets recorded does not depend on the current
    // directory.
    disc = absolute;
  }

  KeshLauncherCGameInfo info{};
  tessivane_codegen_host_apply(&info, cfg);
  if (!g_ready || !info.prepare_generate)
    host_prepare_fail(2, "the game's project folder (game.toml and tessivane_cli.py) was not found next to this program");
  if (!info.rebuild_game) host_prepare_fail(2, "the build folder could not be formed");
  // Needs both the sources and the program. This exit comes before the BIOS check, so a finished
  // setup passes without one.
  if (!tessivane_codegen_host_sources_missing(cfg) && path_is_file(g_exe_path.c_str())) {
    host_prepare_progress(&kWhole, "Already set up", 1.0f);
    std::exit(0);
  }
  // The product is built inside g_build_dir, so the program doing the building must not be running
  // from there.
  std::string self;
  if (host_self_exe_path(&self) && !g_build_dir.empty() && program_inside(self, g_build_dir))
    host_prepare_fail(2, "run --prepare from the setup program, not from the build folder");
  choose_bios(bios_arg);
  // A single disc is recorded by host_prepare_generate itself; only a set has to be stored here,
  // before that call reads it.
  if (discs.size() > 1) {
    std::vector<const char*> list;
    for (const std::string& d : discs) list.push_back(d.c_str());
    host_persist_setup_discs(nullptr, list.data(), static_cast<int>(list.size()), nullptr);
  }

  char out[1300] = "", error[1024] = "";
  g_cli_last_exit_code = -1;
  // The cast only fits the callback's void pointer; progress_in_window reads the window as const
  // again.
  if (!host_prepare_generate(discs[0].c_str(), out, sizeof out, error, sizeof error, progress_in_window,
                             const_cast<PrepareWindow*>(&kGenerate)))
    fail_step(error, "generate failed");

  // Cleared so that a build failing without a message gets its own fallback and not text left by
  // the generate step.
  error[0] = '\0';
  g_cli_last_exit_code = -1;
  if (!host_rebuild_game(discs[0].c_str(), out, sizeof out, error, sizeof error, progress_in_window,
                         const_cast<PrepareWindow*>(&kBuild)))
    fail_step(error, "rebuild failed");
  persist_relaunch_sidecars(g_exe_path.c_str(), discs.size() == 1 ? discs[0].c_str() : "");
  std::fflush(stdout);
  std::fprintf(stderr, "tessivane-codegen: prepare built %s\n", g_exe_path.c_str());
  host_prepare_progress(&kWhole, "Ready to play", 1.0f);
  std::exit(0);
}
