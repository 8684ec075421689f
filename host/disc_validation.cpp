/*
 * Judges disc images and turns the verdicts into launch decisions and player messages. The central
 * check picks the serial a path should carry, identifies the image with it and, when there is
 * none, compares the disc with the whole set. The launch check adds the original-disc test and the
 * warnings. All of it reads the global roster, serial list and program discs, which must be filled
 * before a verdict means anything. Separate helpers convert a raw dump through a Python script and
 * remember chosen paths in small files.
 */
#include "host/disc_validation.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "common/atomic_file.h"
#include "config/run_overrides.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "host/disc_roster.h"
#include "host/host_main.h"
#include "host/host_paths.h"
#include "host/start_refusal.h"

// POSIX leaves this declaration to the program; the child process inherits the environment through
// it.
extern char** environ;

namespace fs = std::filesystem;
using TessivaneV4::DiscIdentity;

std::vector<fs::path> g_disc_metadata_roster;
std::vector<std::string> g_disc_serials;
std::vector<int32_t> g_program_discs;
bool g_lnch_netplay_available = false;
std::string g_launcher_disc_path, s_wrong_disc_sentence, g_session_disc_fp;
bool g_session_netplay_disc_ok = false;

namespace {

// Takes a 1-based disc number, so callers add one to a roster index.
bool program_boots(int32_t number) {
  return std::find(g_program_discs.begin(), g_program_discs.end(), number) != g_program_discs.end();
}

DiscIdentity identify_with(const std::string& path, const std::string& serial) {
  return TessivaneV4::identify_disc(path, serial, 0, false, false, nullptr);
}

void set_error(char* buffer, size_t size, const char* text) {
  if (buffer && size) std::snprintf(buffer, size, "%s", text);
}

// Runs `program` with `args` (no shell); the exit status, or -1 when it could not start.
int run_program(const char* program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // The argument array must end with a null pointer. Its other entries point into the caller's
  // strings, which outlive the call.
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal reports 128 plus the signal number, as shells do: signal 9 gives
  // 137. It therefore counts as a failed run, not as a program that could not start.
  if (!WIFEXITED(status)) return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  // 127 is the shell convention for a program that could not be executed.
  return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
}

}  // namespace

std::string normalize_disc_path_for_launch(const std::string& path) {
  if (path.empty()) return path;
  return TessivaneV4::resolve_disc_path(path).mount_path.string();
}

// Prefers the serial found on the disc. Failing that, it identifies the image again with one set
// serial after another and returns the first one found, in upper case.
std::string serial_for_list_judgement(const std::string& path, const DiscIdentity& identity) {
  if (!identity.serial.empty()) return identity.serial;
  // The search is for a readable disc outside the roster that was identified without an expected
  // serial; in other cases the result stays empty.
  if (identity.has_expected_serial || !identity.opened || !identity.iso_header_found || g_disc_serials.empty() ||
      TessivaneV4::disc_roster_index(g_disc_metadata_roster, path) != -1)
    return {};
  for (const std::string& serial : g_disc_serials) {
    if (serial.empty()) continue;
    if (identify_with(path, serial).expected_serial_found) return uppercase_ascii(serial);
  }
  return {};
}

int disc_list_judgement(const std::string& path, const DiscIdentity& id, const std::string& expected,
                   const std::string& list_serial) {
  // The set must have at least as many serials as roster entries. With fewer, or with a blank one,
  // a mismatch proves nothing, because the disc could be the one whose serial is not known.
  if (!id.opened || !id.iso_header_found || !expected.empty() ||
      TessivaneV4::disc_roster_index(g_disc_metadata_roster, path) != -1 || g_disc_serials.empty() ||
      g_disc_serials.size() < g_disc_metadata_roster.size())
    return 0;
  for (const std::string& s : g_disc_serials)
    if (s.empty()) return 0;
  if (list_serial.empty()) return 2;
  // Both sides are compared in key form, so "abcd_123.45" matches ABCD-12345.
  const std::string key = TessivaneV4::disc_roster_serial_key(list_serial);
  for (const std::string& s : g_disc_serials)
    if (TessivaneV4::disc_roster_serial_key(s) == key) return 1;
  return 2;
}

namespace {

// The roster's own serial takes precedence; the caller's value is used only where the roster
// lookup falls back to it.
std::string expected_serial_for(const std::string& path, const std::string& fallback) {
  return TessivaneV4::disc_roster_expected_serial(g_disc_metadata_roster, g_disc_serials, g_program_discs, path,
                                                  fallback);
}

}  // namespace

// Works in two ways: with an expected serial the image must contain it; without one, the disc is
// judged against the set.
DiscValidation validate_disc_image(const std::string& path, const std::string& expected_serial) {
  const std::string e = expected_serial_for(path, expected_serial);
  const DiscIdentity id = identify_with(path, e);
  const std::string l = serial_for_list_judgement(path, id);
  const int j = disc_list_judgement(path, id, e, l);
  DiscValidation v;
  v.readable = id.opened;
  v.iso_header = id.iso_header_found;
  // An unjudged disc (0) passes; only a clear mismatch with the set (2) fails.
  v.serial_ok = e.empty() ? j != 2 : id.expected_serial_found;
  v.diagnostic = id.error;
  // An unreadable or headerless image returns without a wrong-disc message, even when its serial
  // check failed. The launch check relies on this to tell a wrong disc from a damaged one.
  if (!v.readable || !v.iso_header || v.serial_ok) return v;
  const std::string upper = uppercase_ascii(e);
  if (!e.empty() && v.diagnostic.empty())
    v.diagnostic = "The disc header is readable, but it does not contain the expected game ID " + upper +
                   " in the early disc metadata.";
  // Names the one expected serial, or the whole set when the disc was judged against it.
  const std::string wanted = TessivaneV4::disc_roster_serial_list(e.empty() ? g_disc_serials : std::vector{upper});
  if (!id.serial.empty())
    v.wrong_disc_message = wanted.empty() ? "This disc is " + id.serial + ". This build is made for another disc."
                                          : "This disc is " + id.serial + ". This build needs " + wanted + ".";
  else if (!wanted.empty())
    v.wrong_disc_message = "No serial was found on this disc. This build needs " + wanted + ".";
  return v;
}

bool validate_disc_for_launch(const std::string& path, const std::string& expected_serial) {
  // Cleared first, so a sentence from an earlier disc does not outlive a later check.
  s_wrong_disc_sentence.clear();
  std::string error;
  // Runs before the identity check; a refusal here is only logged and leaves the wrong-disc
  // sentence empty.
  if (!TessivaneV4::required_original_disc_matches(path, &error)) {
    std::fprintf(stderr, "tessivane: %s\n", error.c_str());
    return false;
  }
  const DiscValidation v = validate_disc_image(path, expected_serial);
  if (!v.readable) {
    std::fprintf(stderr, "tessivane: disc image %s cannot be read: %s\n", path.c_str(), v.diagnostic.c_str());
    return false;
  }
  if (!v.wrong_disc_message.empty()) {
    s_wrong_disc_sentence = v.wrong_disc_message;
    ++s_player_message_seq;
    s_player_message_title = "Disc verification failed";
    s_player_message_text = v.wrong_disc_message;
    std::fprintf(stderr, "Disc verification failed: %s\n", v.wrong_disc_message.c_str());
    // The dialog needs an interactive start with a display; the stored message and the log line
    // are produced either way.
    if (s_start_interactive && !g_headless)
      host_message_box_warning("Disc verification failed", v.wrong_disc_message.c_str());
    return false;
  }
  // A missing header warns but does not stop the launch.
  if (!v.iso_header)
    launcher_warning("Disc Image Warning",
                     (path + " has no PS1 disc header (ISO 9660), so it is not a PS1 disc image or it is damaged. "
                             "The game will try to start it anyway.")
                         .c_str());
  return true;
}

std::string disc_unreadable_message(const std::string& path, bool* missing) {
  std::error_code ec;
  *missing = !fs::exists(path, ec);
  if (*missing) return "The disc image was not found, so the game cannot start.\n\nSelected:\n" + path;
  // Run again only for its diagnostic, so no expected serial is passed.
  const DiscValidation v = validate_disc_image(path, std::string());
  return "The disc image cannot be read, so the game cannot start.\n\nSelected:\n" + path +
         (v.diagnostic.empty() ? std::string() : "\n\n" + v.diagnostic);
}

// With no program discs listed, this program boots the whole set and the answer is false.
bool disc_belongs_to_other_program(const std::string& path) {
  if (g_program_discs.empty() || path.empty()) return false;
  const int index = TessivaneV4::disc_roster_index(g_disc_metadata_roster, path);
  // A roster position decides by number alone, without opening the image: with program discs {1},
  // roster index 1 is disc 2 and belongs to another program.
  if (index >= 0) return !program_boots(index + 1);
  for (size_t i = 0; i < g_disc_serials.size(); ++i) {
    // For a path outside the roster, only the serials of discs this program does not boot are
    // tried.
    if (g_disc_serials[i].empty() || program_boots(static_cast<int32_t>(i + 1))) continue;
    const DiscIdentity id = identify_with(path, g_disc_serials[i]);
    if (id.opened && id.iso_header_found && id.expected_serial_found) return true;
  }
  return false;
}

// Both buffers are emptied before work starts, so a failure leaves no old text in them. The script
// is run as a separate process, and success is judged by its exit status and by the image it
// leaves behind.
int ae_prepare_disc(const char* source, char* result, size_t result_size, char* error, size_t error_size) {
  if (!source || !*source || !result || result_size == 0) return 0;
  result[0] = '\0';
  if (error && error_size) error[0] = '\0';
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) {
    set_error(error, error_size, "Source dump not found.");
    return 0;
  }
  const fs::path script = "tools/prepare_disc.py";
  // Searches from the executable's folder upwards; the folder that holds the script also becomes
  // the root for the output.
  const fs::path root = find_upward(exe_dir_from_argv(g_lnch_argv0.c_str()), script);
  if (root.empty()) {
    set_error(error, error_size, "tools/prepare_disc.py not found near the executable.");
    return 0;
  }
  // Emptied first, so a result left by an earlier run never passes for this one.
  const fs::path out = root / "build" / "prepared_disc";
  fs::remove_all(out, ec);
  fs::create_directories(out, ec);
  const std::vector<std::string> args{(root / script).string(), source, "--out-dir", out.string()};
  int status = run_program("python3", args);
  // The second name is tried only when the first could not be run. A script that ran and failed is
  // not repeated.
  if (status < 0) status = run_program("python", args);
  if (status != 0) {
    char text[128];
    std::snprintf(text, sizeof text, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.", status);
    set_error(error, error_size, text);
    return 0;
  }
  fs::path image = out / "disc.cue";
  // The cue sheet is preferred, with the bare BIN as the fallback.
  if (!fs::is_regular_file(image, ec)) image = out / "disc.bin";
  if (!fs::is_regular_file(image, ec)) {
    set_error(error, error_size, "prepare_disc finished but no .cue/.bin was written.");
    return 0;
  }
  std::snprintf(result, result_size, "%s", normalize_disc_path_for_launch(image.string()).c_str());
  return 1;
}

void write_cached_path(const char* argv0, const std::string& name, const fs::path& path) {
  const fs::path user = user_dir_from_argv(argv0);
  const std::string line = TessivaneV4::relative_to_folder(path, user, {}).string() + "\n";
  psx::atomic_write_file(sidecar_cfg_path(argv0, name).string(), line.data(), line.size());
}

// Only the first line counts.
fs::path read_cached_path(const char* argv0, const std::string& name) {
  std::ifstream in(sidecar_cfg_path(argv0, name));
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.empty()) return {};
  // Turns the stored relative path back into a full one, the counterpart of the shortening done
  // when it was written.
  return anchor_on_exe_dir(argv0, line);
}
