/*
 * Answers the start-up code's calls from one shared record and logs most of them there as text. A
 * child process prints that log at its end and the parent turns the output back into lines, so a
 * test can compare the calls of a run that ended its own process.
 */
#include "host/tests/fakes/startup_fakes.h"

#include <cstdio>
#include <sstream>

#include "debug/crash_trace.h"
#include "debug/interp_report.h"
#include "diag/exit_origin.h"
#include "host/launcher_block.h"
#include "host/start_refusal.h"
#include "launcher/launcher_entry.h"
#include "launcher/start_refusal.h"

// Built on first use, so a call made during static initialisation also finds a complete record. It
// lives as long as the process and nothing here clears it.
StartupFakes& startup_fakes() {
  static StartupFakes f;
  return f;
}

namespace {
void note(const std::string& line) { startup_fakes().calls.push_back(line); }
std::string text(const char* s) { return s ? s : "(null)"; }
}  // namespace

void startup_fakes_dump() {
  std::fflush(stdout);
  for (const std::string& c : startup_fakes().calls) {
    std::string one = c;
    // The parser works line by line, so a call holding line breaks must stay on one line: "box a /
    // b\nc" is printed as "@@ box a / b|c".
    for (char& ch : one)
      if (ch == '\n') ch = '|';
    std::printf("@@ %s\n", one.c_str());
  }
  // Pushes the log out now, in case the child ends without flushing its buffers.
  std::fflush(stdout);
}

std::vector<std::string> startup_fakes_parse(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  // Searching backwards from position 0 matches only at the start of a line, so other output that
  // holds "@@ " further on is ignored.
  while (std::getline(in, line))
    if (line.rfind("@@ ", 0) == 0) lines.push_back(line.substr(3));
  return lines;
}

void psx_start_refusal_set(const char* kind, const char* title, const char* message) {
  note("refusal " + text(kind) + " / " + text(title) + " / " + text(message));
  StartupFakes& f = startup_fakes();
  // The first refusal with a non-empty kind is kept and later ones reach only the log. A null or
  // empty kind leaves the place free for the next.
  if (f.refusal_kind.empty() && kind && *kind) {
    f.refusal_kind = kind;
    f.refusal_title = text(title);
    f.refusal_message = text(message);
  }
}
void psx_disc_warning_set(const char* t) { note("disc_warning " + text(t)); }
void psx_game_codegen_forward_if_built(int, char**) { note("codegen_forward"); }
void launcher_boot_timing_mark(const char* name) { note("mark " + text(name)); }
void psx_crash_trace_install_handlers() { note("crash_handlers"); }
void psx_crash_trace_set_soft_exit_request(void (*)()) {}
void psx_crash_trace_set_report_dir(const char*) {}
void bios_phase_report_install() { note("bios_phase_report"); }
void psx_crash_trace_set_exit_origin(const char* origin) { note("exit_origin " + text(origin)); }
void host_message_box_warning(const char* title, const char* t) {
  ++startup_fakes().boxes;
  note("box " + text(title) + " / " + text(t));
}

int ae_disc_verify(const char* path, KeshLauncherCDiscVerify* out) {
  note("ae_disc_verify " + text(path));
  // Without a path or a record the answer is 0 and *out is untouched. Otherwise the scripted
  // record is copied even when verify_result stands for a failure.
  if (!path || !*path || !out) return 0;
  *out = startup_fakes().verify;
  return startup_fakes().verify_result;
}

namespace TessivaneV4::regional {
int startup(int, char**) {
  note("regional_startup");
  return startup_fakes().regional_result;
}
bool profiles_loaded() { return startup_fakes().regional_loaded; }
std::filesystem::path executable_folder() { return startup_fakes().regional_folder; }
std::string selected_disc() { return startup_fakes().regional_disc; }
}  // namespace TessivaneV4::regional
