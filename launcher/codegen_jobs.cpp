/*
 * Assembles argument lists for the generator's command line from the shared g_ globals, runs them
 * through run_cli_posix, and turns the outcome into 1, or 0 with a line of error text. Generate
 * settles the interpreter, disc set and BIOS first; on success it stamps the time in the project
 * root, and host_loop_breaker_note later reads that stamp to recognise a finished generate that
 * left sources missing. A generate that ends in a refusal of its disc leaves the path in
 * s_refused_disc, which host_disc_verify uses to override the inner verdict. The plain and PGO
 * builds share host_rebuild_game_ex.
 */
#include "launcher/codegen_jobs.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/atomic_file.h"
#include "host/bios_selection.h"
#include "launcher/codegen_bios.h"
#include "launcher/codegen_cli.h"
#include "launcher/codegen_sidecars.h"
#include "launcher/codegen_toolchain.h"
#include "launcher/start_refusal.h"

namespace {

constexpr const char *kStampName = ".tessivane_last_generate";
// Six hours: 6 * 3600 = 21600. A stamp exactly this old still counts, because the test below is
// "greater than".
constexpr long kLoopWindowSeconds = 21600;
constexpr size_t kMarkerSize = 1024;
constexpr const char *kNoPython =
    "No usable Python. Install the portable toolchain step (includes CPython "
    "under python/), or set OSTREVO_PYTHON.";

std::string s_refused_disc;                   // under codegen_host_lock()
CodegenDiscVerifyFn s_inner_verify = nullptr; // under codegen_host_lock()
// Owns the text behind the pointer host_loop_breaker_note() returns, so the next note that is
// built replaces it.
std::string s_loop_note;

// Returns 0 so that a caller can write "return fail(...)". A null or zero-sized buffer loses only
// the text; a long text is cut to fit and stays terminated.
int fail(char *error, size_t error_size, const char *text) {
  if (error && error_size)
    std::snprintf(error, error_size, "%s", text);
  return 0;
}

void report(CodegenProgressFn progress, void *user, const char *text,
            float fraction) {
  if (progress)
    progress(user, text, fraction);
}

void copy_out(char *out, size_t out_size, const std::string &text) {
  if (out && out_size)
    std::snprintf(out, out_size, "%s", text.c_str());
}

// The file-name part of the dispatch path: what the generator writes last, so
// its presence means a finished generate.
std::string generate_marker() {
  // Cuts after the last separator of either kind: "a/b_dispatch.c" gives "b_dispatch.c". A path
  // without a separator is used whole.
  const std::string rel = codegen_dispatch_relpath();
  const size_t cut = rel.find_last_of("/\\");
  return cut == std::string::npos ? rel : rel.substr(cut + 1);
}

// The writer, the remover and the reader of the stamp all get its path here, so they must agree on
// the file.
bool stamp_path(std::string *out) {
  return codegen_join(g_project_root, kStampName, kCodegenWorkPathSize, out);
}

// Best effort: without a project root or a path nothing is written and nothing is reported. The
// generate still counts as successful; only the later loop note is lost.
void write_generate_stamp() {
  std::string path;
  if (g_project_root.empty() || !stamp_path(&path))
    return;
  // Large enough: a 64-bit decimal takes at most 20 characters, plus the newline and the
  // terminator.
  char line[32];
  std::snprintf(line, sizeof line, "%lld\n",
                static_cast<long long>(std::time(nullptr)));
  psx::atomic_write_file(path, line, std::strlen(line));
}

// Walks both paths in step and lets any slash match any backslash, so "d\x.cue" equals "d/x.cue".
// Everything else must match byte for byte, including case, and a trailing separator makes the
// paths differ.
bool same_disc_path(const char *a, const char *b) {
  for (;; ++a, ++b) {
    const bool sep_a = *a == '/' || *a == '\\';
    const bool sep_b = *b == '/' || *b == '\\';
    if (sep_a != sep_b || (!sep_a && *a != *b))
      return false;
    // Getting past the test above with *a at its end means *b is at its end too, so neither string
    // is read beyond its terminator.
    if (!*a)
      return true;
  }
}

// Empties g_toolchain_bin before the search, so that nothing an earlier lookup left there carries
// over. This matters when the search is repeated after the toolchain step has installed something.
int find_python_fresh() {
  g_toolchain_bin.clear();
  return find_python(&g_python);
}

// Runs the recorder for a staged disc set; the generate goes on whatever it
// answers.
void record_disc_set(CodegenProgressFn progress, void *user) {
  const std::vector<std::string> discs = codegen_wizard_discs();
  // A single disc needs no set, and the recorder cannot be started without an interpreter, the CLI
  // path and the game's toml.
  if (discs.size() < 2 || g_python.empty() || g_cli_path.empty() ||
      g_game_toml.empty())
    return;
  for (size_t i = 0; i + 1 < discs.size(); ++i)
    if (discs[i].empty())
      return;
  std::string script_dir, recorder;
  // The recorder is looked for relative to the folder of the CLI script. If it is not there, the
  // step is skipped without a message.
  if (!dirname_copy(g_cli_path.c_str(), &script_dir, kCodegenPathSize) ||
      !codegen_join(script_dir, "tools/new_project_layout/update_disc_set.py",
                    kCodegenWorkPathSize, &recorder) ||
      !path_is_file(recorder.c_str()))
    return;
  // The list holds bare pointers into the globals, recorder and discs; those strings must stay
  // unchanged until the run returns.
  std::vector<const char *> argv = {g_python.c_str(), recorder.c_str(),
                                    "--game-toml", g_game_toml.c_str()};
  for (const std::string &d : discs)
    argv.push_back(d.c_str());
  argv.push_back(nullptr);
  report(progress, user, "Recording the disc set\xE2\x80\xA6", 0.03f);
  // A failing recorder changes only the progress text; the caller never learns of it.
  if (codegen_run_quiet(argv.data()) != 0)
    report(progress, user,
           "Could not record every disc \xE2\x80\x94 continuing with the boot "
           "disc.",
           0.03f);
}

} // namespace

int host_prepare_generate(const char *disc, char *out, size_t out_size,
                          char *error, size_t error_size,
                          CodegenProgressFn progress, void *user) {
  if (!g_ready)
    return fail(error, error_size, "Local codegen tools are not available.");
  if (!disc || !*disc)
    return fail(error, error_size, "No disc selected.");
  if (!host_preflight_project_root(error, error_size))
    return 0;
  // The toolchain step runs only when no interpreter is found. The search is then repeated,
  // because a successful step does not by itself fill g_python.
  if (!find_python_fresh()) {
    if (!host_ensure_toolchain_with_progress(0, nullptr, error, error_size,
                                             progress, user))
      return 0;
    if (!find_python_fresh())
      return fail(error, error_size, kNoPython);
  }
  report(progress, user, "Starting tessivane generate\xE2\x80\xA6", 0.02f);
  record_disc_set(progress, user);

  const std::string staged = codegen_wizard_bios();
  // Three cases: a staged BIOS must exist or the job stops here; with nothing staged and no
  // explicit choice a search is made; an explicit choice of none stays empty, and the generator
  // then runs without a BIOS file.
  if (!staged.empty()) {
    std::string resolved;
    if (!absolutize_existing_file(staged.c_str(), &resolved)) {
      if (error && error_size)
        std::snprintf(error, error_size, "Staged BIOS not found: %s",
                      staged.c_str());
      return 0;
    }
    codegen_stage_bios(resolved);
  } else if (!codegen_wizard_bios_explicit()) {
    std::string found;
    resolve_bios_arg(&found);
  }
  // Handed over before the generator runs, so the choices do not depend on the generate
  // succeeding. The staged BIOS is read again here because the branches above may have changed it.
  host_persist_setup(nullptr, disc, codegen_wizard_bios().c_str());

  std::string bios;
  absolutize_existing_file(codegen_wizard_bios().c_str(), &bios);
  std::fprintf(stderr, "tessivane-codegen: generate disc=%s bios=%s\n", disc,
               bios.empty() ? "(HomeBIOS)" : bios.c_str());

  // argv stores only pointers, so disc_text, marker and bios have to outlive run_cli_posix; none
  // of them may be modified once the list is built.
  const std::string disc_text = disc;
  const std::string marker = generate_marker();
  std::vector<const char *> argv = {g_python.c_str(),
                                    g_cli_path.c_str(),
                                    "generate",
                                    "--project-root",
                                    g_project_root.c_str(),
                                    "--config",
                                    g_game_toml.c_str(),
                                    "--disc",
                                    disc_text.c_str()};
  // The BIOS path and its stem go together: without a BIOS both options are left out.
  if (!bios.empty()) {
    argv.insert(argv.end(),
                {"--bios", bios.c_str(), "--bios-stem", kExpectedBiosStem});
  }
  // The null pointer ends the argument list and must stay last, so further options have to be
  // inserted before this point.
  argv.insert(argv.end(),
              {"--gen-marker", marker.c_str(), "--json-progress", nullptr});
  if (!run_cli_posix(argv.data(), progress, user, error, error_size,
                     "tessivane generate")) {
    // Both conditions are needed: exit code 3 alone does not blame the disc passed in, and only
    // that disc may be marked as refused.
    if (g_cli_last_exit_code == 3 && g_cli_refused_given_disc) {
      std::lock_guard<std::mutex> lock(codegen_host_lock());
      // Keeps at most 1023 bytes of the path.
      s_refused_disc = disc_text.substr(0, kMarkerSize - 1);
    }
    return 0;
  }
  {
    // A successful generate cancels any earlier refusal. The scope ends the lock before the stamp
    // file is written, so other threads do not wait on the disk.
    std::lock_guard<std::mutex> lock(codegen_host_lock());
    s_refused_disc.clear();
  }
  write_generate_stamp();
  copy_out(out, out_size, disc_text);
  report(progress, user, "Generate complete", 1.0f);
  return 1;
}

// Checks the mode's preconditions, makes sure of the toolchain, runs the "rebuild" command and
// confirms the product exists. pgo is tested first throughout, so diagnostic has no effect when
// both are set. g_ready and g_build_dir are not checked here; the two wrappers below do that.
int host_rebuild_game_ex(const char *disc, int pgo, int diagnostic, char *out,
                         size_t out_size, char *error, size_t error_size,
                         CodegenProgressFn progress, void *user) {
  if (pgo) {
    const CodegenHostConfig *cfg = g_cfg;
    // The missing-sources test runs only with a complete config and a known root. The order
    // matters: discover_project_root() is called only when the root is still empty.
    if (cfg && cfg->cmake_target && *cfg->cmake_target && cfg->exe_basename &&
        *cfg->exe_basename &&
        (!g_project_root.empty() || discover_project_root()) &&
        tessivane_codegen_host_sources_missing(cfg))
      return fail(error, error_size,
                  "Generated game C is missing \xE2\x80\x94 finish Generate & "
                  "rebuild in the setup wizard first.");
    if (!disc || !*disc || !path_is_file(disc))
      return fail(error, error_size,
                  "Select a playable disc image before optimizing FMV.");
  }
  // Unlike generate, a build goes through the toolchain step every time, even when Python is
  // already there, since it needs more than the interpreter.
  if (!host_ensure_toolchain_with_progress(0, nullptr, error, error_size,
                                           progress, user))
    return 0;
  if (!find_python_fresh())
    return fail(error, error_size, kNoPython);

  const char *start = pgo ? "Starting FMV PGO optimize\xE2\x80\xA6"
                          : "Starting rebuild (cmake)\xE2\x80\xA6";
  report(progress, user, start, 0.05f);
  // A missing disc becomes an empty string, and --disc is then left off. A longer path is cut to
  // 1099 bytes.
  const std::string disc_text =
      disc && *disc ? std::string(disc).substr(0, 1099) : std::string();
  std::string diag_dir;
  codegen_join(g_project_root, "build-diagnostic", kCodegenWorkPathSize,
               &diag_dir);
  std::vector<const char *> argv = {g_python.c_str(),
                                    g_cli_path.c_str(),
                                    "rebuild",
                                    "--project-root",
                                    g_project_root.c_str(),
                                    "--config",
                                    g_game_toml.c_str(),
                                    "--build-dir",
                                    g_build_dir.c_str(),
                                    "--target",
                                    g_cmake_target.c_str(),
                                    "--exe-basename",
                                    g_exe_basename.c_str()};
  if (!disc_text.empty())
    argv.insert(argv.end(), {"--disc", disc_text.c_str()});
  // Exactly one of the three option sets is added. Only the plain build asks for its intermediates
  // to be pruned.
  if (pgo)
    argv.insert(argv.end(), {"--force-pgo", "--pgo-video"});
  else if (diagnostic)
    argv.insert(argv.end(),
                {"--diagnostic-only", "--diagnostic-dir", diag_dir.c_str()});
  else
    argv.insert(argv.end(),
                {"--no-pgo", "--prune-after", "build-intermediates"});
  argv.insert(argv.end(), {"--json-progress", nullptr});
  if (!run_cli_posix(argv.data(), progress, user, error, error_size,
                     pgo ? "tessivane PGO optimize" : "tessivane rebuild"))
    return 0;
  // The command's success is not taken as proof: a job that leaves no file at g_exe_path is
  // reported as failed.
  if (!path_is_file(g_exe_path.c_str())) {
    if (error && error_size)
      std::snprintf(error, error_size, "Build succeeded but binary missing: %s",
                    g_exe_path.c_str());
    return 0;
  }
  copy_out(out, out_size, g_exe_path);
  report(progress, user, pgo ? "FMV optimize complete" : "Build complete",
         1.0f);
  return 1;
}

int host_rebuild_game(const char *disc, char *out, size_t out_size, char *error,
                      size_t error_size, CodegenProgressFn progress,
                      void *user) {
  if (!g_ready || g_build_dir.empty())
    return fail(error, error_size, "CMake build environment is not available.");
  return host_rebuild_game_ex(disc, 0, 0, out, out_size, error, error_size,
                              progress, user);
}

// Same guard as the plain build, but with pgo set, so the disc must name an existing file and the
// game sources must be present.
int host_pgo_optimize(const char *disc, char *out, size_t out_size, char *error,
                      size_t error_size, CodegenProgressFn progress,
                      void *user) {
  if (!g_ready || g_build_dir.empty())
    return fail(error, error_size, "CMake build environment is not available.");
  return host_rebuild_game_ex(disc, 1, 0, out, out_size, error, error_size,
                              progress, user);
}

void codegen_set_inner_disc_verify(CodegenDiscVerifyFn fn) {
  std::lock_guard<std::mutex> lock(codegen_host_lock());
  s_inner_verify = fn;
}

// Hands out a copy of the pointer, so the verifier can be called after the lock is released.
CodegenDiscVerifyFn codegen_inner_disc_verify() {
  std::lock_guard<std::mutex> lock(codegen_host_lock());
  return s_inner_verify;
}

std::string codegen_refused_disc() {
  std::lock_guard<std::mutex> lock(codegen_host_lock());
  return s_refused_disc;
}

// The inner verifier runs without the lock held; the lock covers only the look at the refusal
// marker. Holding it across codegen_inner_disc_verify() would deadlock, because that function
// takes the same std::mutex.
int host_disc_verify(const char *path, KeshLauncherCDiscVerify *out) {
  const CodegenDiscVerifyFn inner = codegen_inner_disc_verify();
  if (!inner)
    return 0;
  const int result = inner(path, out);
  // With a zero result, no output struct or no path, the answer passes through unchanged and the
  // refusal marker is kept.
  if (!result || !out || !path || !*path)
    return result;
  bool refused = false;
  {
    std::lock_guard<std::mutex> lock(codegen_host_lock());
    if (s_refused_disc.empty())
      return result;
    // Verifying any other disc clears the marker. After a refusal of A, checking B and then A
    // again gives A the inner verifier's own verdict.
    refused = same_disc_path(path, s_refused_disc.c_str());
    if (!refused)
      s_refused_disc.clear();
  }
  if (refused) {
    // Only the verdict field changes; the return value remains the inner verifier's.
    out->verdict = 3;
    char note[320];
    // The precision given to %.*s is the field's size, so a serial that fills its field without a
    // terminator is not read past its end.
    std::snprintf(note, sizeof note,
                  "verdict=refused serial=%.*s expected=%.*s tracks=%d; setup "
                  "refused the selected disc",
                  static_cast<int>(sizeof out->serial), out->serial,
                  static_cast<int>(sizeof out->accepted_serials),
                  out->accepted_serials, out->track_count);
    psx_start_note_launcher("disc", note);
  }
  return result;
}

void host_clear_generate_stamp() {
  std::string path;
  // The result of unlink is ignored: a stamp that is already gone is the wanted state.
  if (!g_project_root.empty() && stamp_path(&path))
    unlink(path.c_str());
}

const char *host_loop_breaker_note() {
  std::string path, line;
  if (g_project_root.empty() || !stamp_path(&path) ||
      !read_line_file(path.c_str(), &line, 64))
    return nullptr;
  char *end = nullptr;
  errno = 0;
  const long long stamp = std::strtoll(line.c_str(), &end, 10);
  const long long now = static_cast<long long>(std::time(nullptr));
  // Rejects an overflowing number, a line without digits, a zero or negative time, and a stamp
  // from the future, as after the clock was set back. With now = 100000, a stamp of 78400 is
  // exactly 21600 old and passes; 78399 does not.
  if (errno || end == line.c_str() || stamp <= 0 || stamp > now ||
      now - stamp > kLoopWindowSeconds)
    return nullptr;

  const std::string dispatch_rel = codegen_dispatch_relpath();
  std::string dispatch, bios_dir, gen_dir;
  const bool dispatch_ok = codegen_join(g_project_root, dispatch_rel,
                                        kCodegenWorkPathSize, &dispatch) &&
                           path_is_file(dispatch.c_str());
  const bool backend_ok =
      codegen_join(g_project_root, "tessivane/generated", kCodegenWorkPathSize,
                   &bios_dir) &&
      generated_bios_backend_linkable(bios_dir.c_str(), kExpectedBiosStem);
  // Having both the dispatch file and a linkable BIOS backend means there is no loop, however
  // recent the stamp is.
  if (dispatch_ok && backend_ok)
    return nullptr;

  std::string listing;
  if (codegen_join(g_project_root, "generated", kCodegenWorkPathSize,
                   &gen_dir)) {
    if (DIR *d = opendir(gen_dir.c_str())) {
      while (const dirent *e = readdir(d)) {
        const size_t n = std::strlen(e->d_name);
        // The suffix "_dispatch.c" has 11 characters, so requiring 12 demands at least one
        // character before it and keeps the subtraction from going below zero.
        if (n < 12 || std::strcmp(e->d_name + n - 11, "_dispatch.c") != 0)
          continue;
        // Counts the ", " separator (2 bytes) before anything is appended, so the list never
        // passes 511 bytes: 500 + 2 + 20 = 522 ends the scan. Names come in readdir order, and
        // later, shorter ones are not tried.
        const size_t grown = listing.size() + (listing.empty() ? 0 : 2) + n;
        if (grown > 511)
          break;
        if (!listing.empty())
          listing += ", ";
        listing += e->d_name;
      }
      closedir(d);
    }
  }
  // Also covers a generated/ folder that cannot be opened.
  if (listing.empty())
    listing = "no *_dispatch.c at all";

  const char *report_it = "please report this to the port maintainer: the "
                          "project's boot-EXE names disagree";
  const char *backends = "the BIOS backends under tessivane/generated/";
  // a, b and c fill "%s%s%s" in the note: the dispatch path alone, the dispatch path " and " the
  // backends, or the backends alone. Only the last case swaps the closing advice, since there the
  // game code did arrive.
  const char *a = "", *b = "", *c = "", *tail = report_it;
  if (!dispatch_ok && backend_ok) {
    a = dispatch_rel.c_str();
  } else if (!dispatch_ok) {
    a = dispatch_rel.c_str();
    b = " and ";
    c = backends;
  } else {
    c = backends;
    tail = "Generate produced the game code but no BIOS backend, which "
           "normally means it had no retail BIOS to work "
           "from. Select the PlayStation BIOS dump this port requires (named "
           "in the README; it must be exactly 512 KB) "
           "in the launcher, then run Generate again";
  }
  char note[1024];
  std::snprintf(
      note, sizeof note,
      "A Generate completed here recently, yet the launcher still cannot find "
      "%s%s%s. generated/ contains: "
      "%s. Running Generate again will very likely loop \xE2\x80\x94 %s.",
      a, b, c, listing.c_str(), tail);
  // Has to follow snprintf: cutting the note at 1023 bytes can split a multi-byte character, for
  // instance in a file name from the listing.
  psx_text_drop_cut_character(note);
  s_loop_note = note;
  std::fprintf(stderr, "tessivane-codegen: %s\n", note);
  return s_loop_note.c_str();
}
