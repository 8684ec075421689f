/*
 * Asks the user for a file, folder or save path by running zenity or kdialog as a child process
 * and reading the path it prints. A public call fills a Request, run() chooses the order of the
 * two programs, an argv builder words the request for one of them, and spawn_capture runs it and
 * waits. The answer is 1 for a path, 0 for a cancelled dialog and -1 when no dialog could do the
 * job, which lets the caller show its built-in browser. The launcher_pick_ forms fold -1 into 0.
 * Calls block until the dialog closes.
 */
#include "launcher/launcher_pickers.h"

#include <SDL3/SDL_messagebox.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/psx_env.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

// Environment entries a dialog does not inherit: the loader's, toolkit plug-in and data paths,
// interpreters' library paths and what an application bundle says about itself.
const char* const kLinuxSpawnDropPrefixes[] = {
    "LD_LIBRARY_PATH=",     "LD_PRELOAD=",          "LD_AUDIT=",
    "GTK_PATH=",            "GTK_EXE_PREFIX=",      "GTK_DATA_PREFIX=",
    "GTK_IM_MODULE_FILE=",  "GDK_PIXBUF_MODULE_FILE=", "GDK_PIXBUF_MODULEDIR=",
    "GIO_MODULE_DIR=",      "GSETTINGS_SCHEMA_DIR=", "GST_PLUGIN_SYSTEM_PATH=",
    "GST_PLUGIN_SYSTEM_PATH_1_0=", "GST_PLUGIN_PATH=", "QT_PLUGIN_PATH=",
    "QML2_IMPORT_PATH=",    "QML_IMPORT_PATH=",     "FONTCONFIG_FILE=",
    "FONTCONFIG_PATH=",     "PYTHONHOME=",          "PYTHONPATH=",
    "PERLLIB=",             "PERL5LIB=",            "APPDIR=",
    "APPIMAGE=",            "ARGV0=",               "OWD=",
    "KESH_HOST_LD_LIBRARY_PATH="};

std::string cut(const std::string& text, size_t capacity) { return text.size() > capacity ? text.substr(0, capacity) : text; }

// Walks PATH by hand and skips empty entries: "/usr/bin::/bin" tests two folders, not the current
// one as well.
bool have_cmd(const char* name) {
  const char* path = psx_env_get("PATH");
  if (!path || !name || !*name) return false;
  const std::string dirs = cut(path, 4095);
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start) {
      const std::string candidate = dirs.substr(start, end - start) + "/" + name;
      if (candidate.size() < 512 && ::access(candidate.c_str(), X_OK) == 0) return true;
    }
    // After the last entry, end equals the string's size, so start passes it by one and the loop
    // ends.
    start = end + 1;
  }
  return false;
}

// Joins with spaces, as both dialogs expect: "*.cue" and "*.chd" give "*.cue *.chd". Null and
// empty patterns are skipped, and an empty result becomes "*", which matches everything.
std::string join_patterns(const char* const* patterns, int count) {
  std::string out;
  for (int i = 0; patterns && i < count; ++i) {
    if (!patterns[i] || !*patterns[i]) continue;
    const size_t add = std::strlen(patterns[i]) + (out.empty() ? 0 : 1);
    // Stops before a pattern that would exceed 255 characters, so the list never ends in half a
    // pattern.
    if (out.size() + add > 255) break;
    if (!out.empty()) out += ' ';
    out += patterns[i];
  }
  return out.empty() ? "*" : out;
}

void copy_out(char* out, size_t capacity, const std::string& text) {
  if (out && capacity) std::snprintf(out, capacity, "%s", text.c_str());
}

std::string trim_tail(std::string s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.pop_back();
  return s;
}

// Always returns -1, so a caller can log and report the failure in one return statement.
int fail(const std::vector<std::string>& argv, const std::string& reason, const std::string& detail) {
  std::fprintf(stderr, "[launcher] file picker: %s %s; falling back to the built-in browser%s%s\n",
               argv.empty() ? "(picker)" : argv[0].c_str(), reason.c_str(), detail.empty() ? "" : " \xE2\x80\x94 ",
               detail.c_str());
  std::fflush(stderr);
  return -1;
}

}  // namespace

std::vector<std::string> launcher_child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    bool drop = false;
    // The prefixes include the "=", so only the exact variable is dropped: "GTK_PATH=/x" goes,
    // "GTK_PATH_X=/x" stays.
    for (const char* prefix : kLinuxSpawnDropPrefixes) drop |= std::strncmp(*e, prefix, std::strlen(prefix)) == 0;
    if (!drop) env.emplace_back(*e);
  }
  // A bundle keeps the host's own libraries here; outside a bundle the variable means nothing and
  // must not steer the dialog's loader.
  const char* appimage = psx_env_get("APPIMAGE");
  const char* host_libs = psx_env_get("KESH_HOST_LD_LIBRARY_PATH");
  // The loop has already removed the launcher's own LD_LIBRARY_PATH, so this adds the single entry
  // of that name.
  if (appimage && *appimage && host_libs && *host_libs) env.push_back(std::string("LD_LIBRARY_PATH=") + host_libs);
  return env;
}

namespace {

// Runs one dialog to its end. The output is emptied first and filled only on success; standard
// error is kept for the log line of a failure.
int spawn_capture(const std::vector<std::string>& argv, char* out, size_t capacity) {
  copy_out(out, capacity, "");
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0) return fail(argv, "could not be piped", std::strerror(errno));
  if (::pipe(err_pipe) != 0) {
    // Saved because the close calls below may overwrite errno.
    const int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return fail(argv, "could not be piped", std::strerror(e));
  }
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    return fail(argv, "could not be prepared", "");
  }
  // File actions run in the order added: the write ends must be copied onto 1 and 2 before the
  // close actions remove the pipe descriptors.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  const std::vector<std::string> env = launcher_child_environment();
  std::vector<char*> envp, args;
  // The arrays point into the strings of env and argv, which must stay alive and unchanged until
  // the spawn call returns.
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return fail(argv, "could not be started", std::strerror(rc));
  }
  std::string captured, errors;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  bool open[2] = {true, true};
  // Both pipes are drained together, since a child that fills one while the parent waits on the
  // other would hang. End of file can arrive because the parent has closed its own write ends by
  // now.
  while (open[0] || open[1]) {
    // poll ignores a negative descriptor, so a finished stream no longer wakes the loop.
    for (int i = 0; i < 2; ++i) fds[i].fd = open[i] ? (i ? err_pipe[0] : out_pipe[0]) : -1;
    // No timeout: the user may leave the dialog open for as long as they like.
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up also leads to a read, because data can still be waiting in the pipe; the read
      // that returns 0 closes the stream.
      if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[1024];
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        std::string& keep = i ? errors : captured;
        const size_t limit = i ? 511 : 4095;
        // Past the limit, data is still read but thrown away, so the child can finish writing.
        // With 4000 bytes kept and 1024 read, 95 more are added.
        if (keep.size() < limit) keep.append(buf, std::min(static_cast<size_t>(got), limit - keep.size()));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        open[i] = false;
      }
    }
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  pid_t waited;
  // A signal can interrupt the wait, so it is repeated until the child is reaped and its status
  // known.
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited < 0) return fail(argv, "could not be waited on", std::strerror(errno));
  const std::string detail = trim_tail(errors);
  if (WIFSIGNALED(status)) return fail(argv, "was killed by signal " + std::to_string(WTERMSIG(status)), detail);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Both programs exit with 1 when the user cancels, which is an answer and not a failure, so
  // nothing is logged.
  if (code == 1) return 0;
  if (code != 0) return fail(argv, "exited " + std::to_string(code), detail);
  // Only the first line counts: "/games/a.cue\n" yields "/games/a.cue".
  const std::string first = captured.substr(0, captured.find_first_of("\r\n"));
  if (first.empty()) return fail(argv, "exited 0 without printing a path", detail);
  copy_out(out, capacity, first);
  return 1;
}

enum class Kind { kOpen, kFolder, kSave };

struct Request {
  Kind kind;
  std::string title;
  std::string patterns;  // joined
  // Kept apart because the joined text is already "*" when the caller gave no patterns.
  bool no_patterns;
  std::string filter_name;
  std::string folder;
};

std::vector<std::string> zenity_argv(const Request& r) {
  std::vector<std::string> a = {"zenity", "--file-selection"};
  if (r.kind == Kind::kFolder) {
    a.push_back("--directory");
    a.push_back(cut("--title=" + r.title, 639));
    // The trailing slash makes zenity open inside the folder instead of selecting it in its
    // parent.
    a.push_back(cut("--filename=" + r.folder + "/", 4199));
    return a;
  }
  if (r.kind == Kind::kSave) {
    a.push_back("--save");
    a.push_back("--confirm-overwrite");
  }
  a.push_back(cut("--title=" + r.title, 639));
  // zenity wants the name before the patterns, as in "Discs | *.cue *.chd".
  a.push_back(cut(r.filter_name.empty() ? "--file-filter=" + r.patterns
                                        : "--file-filter=" + r.filter_name + " | " + r.patterns,
                  767));
  if (r.no_patterns) a.push_back("--file-filter=All files | *");
  return a;
}

// kdialog takes the filter the other way round from zenity, patterns first and name after. The
// request's folder is used for folder dialogs alone; open and save dialogs start in ".".
std::vector<std::string> kdialog_argv(const Request& r) {
  if (r.kind == Kind::kFolder) return {"kdialog", "--getexistingdirectory", cut(r.folder, 4095), "--title", cut(r.title, 511)};
  const std::string filter =
      cut(r.filter_name.empty() ? r.patterns : r.patterns + " | " + r.filter_name, 767);
  return {"kdialog", r.kind == Kind::kSave ? "--getsavefilename" : "--getopenfilename", ".", filter, "--title",
          cut(r.title, 511)};
}

// Tries kdialog first on the desktops that prefer it and zenity first elsewhere, with the other
// program as second choice.
int run(const Request& r, char* out, size_t capacity) {
  if (!out || capacity == 0) return -1;
  out[0] = '\0';
  const bool kdialog = have_cmd("kdialog"), zenity = have_cmd("zenity");
  if (launcher_picker_prefers_kdialog() && kdialog) {
    const int a = spawn_capture(kdialog_argv(r), out, capacity);
    // Only -1 moves on to the other program. A cancel returns at once, or the user would face a
    // second dialog after dismissing the first.
    if (a >= 0) return a;
    return zenity ? spawn_capture(zenity_argv(r), out, capacity) : -1;
  }
  if (zenity) {
    const int a = spawn_capture(zenity_argv(r), out, capacity);
    if (a >= 0) return a;
  }
  if (kdialog) return spawn_capture(kdialog_argv(r), out, capacity);
  return -1;
}

Request request(Kind kind, const char* title, const char* fallback, const char* const* patterns, int count,
                const char* filter_name) {
  Request r{kind, title && *title ? title : fallback, join_patterns(patterns, count), !patterns || count <= 0,
            filter_name ? filter_name : "", "."};
  return r;
}

// For callers that need only "got a path or not": a cancel and a missing dialog both become 0.
int two_way(int answer) { return answer == 1 ? 1 : 0; }

}  // namespace

bool launcher_picker_prefers_kdialog() {
  const char* desktop = psx_env_get("XDG_SESSION_DESKTOP");
  // The second variable is read only when the first is unset or empty.
  if (!desktop || !*desktop) desktop = psx_env_get("XDG_CURRENT_DESKTOP");
  if (!desktop || !*desktop) return false;
  for (const char* word : {"KDE", "plasma", "LXQt"})
    for (const char* p = desktop; *p; ++p)
      if (strncasecmp(p, word, std::strlen(word)) == 0) return true;
  return false;
}

// Understands "*", "*.*" and "*.ext"; a pattern of another shape matches nothing. Without patterns
// any path passes, even an empty one.
bool launcher_picker_accepts(const char* path, const char* const* patterns, int count) {
  if (!patterns || count <= 0) return true;
  if (!path || !*path) return false;
  // The folder part is removed first, so a dot in a folder name is not taken for an extension.
  const char* name = std::strrchr(path, '/');
  name = name ? name + 1 : path;
  const char* ext = std::strrchr(name, '.');
  for (int i = 0; i < count; ++i) {
    const char* p = patterns[i];
    if (!p || !*p) continue;
    if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0) return true;
    // Skipping the star leaves ".cue" to compare with the name's last extension, so "GAME.CUE"
    // passes "*.cue".
    if (p[0] == '*' && p[1] == '.' && p[2] && ext && strcasecmp(p + 1, ext) == 0) return true;
  }
  return false;
}

int launcher_native_file_picker_available() { return have_cmd("zenity") || have_cmd("kdialog") ? 1 : 0; }

int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* filter_name,
                           char* out, size_t capacity) {
  if (!out || capacity == 0) return -1;
  const Request r = request(Kind::kOpen, title, "Select file", patterns, count, filter_name);
  const int answer = run(r, out, capacity);
  // The dialog's filter does not bind the user, who can still name another file, so the returned
  // path is tested again here.
  if (answer != 1 || launcher_picker_accepts(out, patterns, count)) return answer;
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, r.title.c_str(),
                           "That file type is not allowed for this picker.\nPlease choose a file matching the filter "
                           "(for PlayStation discs, select the .cue sheet).",
                           nullptr);
  // A refused file counts as a cancel, not as -1, so it does not set off the fallback to the
  // built-in browser.
  out[0] = '\0';
  return 0;
}

int launcher_pick_file(const char* title, const char* const* patterns, int count, const char* filter_name, char* out,
                       size_t capacity) {
  return two_way(launcher_try_pick_file(title, patterns, count, filter_name, out, capacity));
}

int launcher_pick_rom(char* out, size_t capacity) {
  return launcher_pick_file("Select game file", nullptr, 0, nullptr, out, capacity);
}

int launcher_try_pick_folder_in(const char* title, const char* start_folder, char* out, size_t capacity) {
  Request r = request(Kind::kFolder, title, "Select folder", nullptr, 0, nullptr);
  // A null or empty start folder leaves the request's default of ".".
  if (start_folder && *start_folder) r.folder = start_folder;
  return run(r, out, capacity);
}

int launcher_try_pick_folder(const char* title, char* out, size_t capacity) {
  return launcher_try_pick_folder_in(title, ".", out, capacity);
}

int launcher_pick_folder(const char* title, char* out, size_t capacity) {
  return two_way(launcher_try_pick_folder(title, out, capacity));
}

// The chosen name is returned as the dialog gave it, with no pattern test as for opened files.
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_name,
                                char* out, size_t capacity) {
  return run(request(Kind::kSave, title, "Save file", patterns, count, filter_name), out, capacity);
}

int launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_name,
                            char* out, size_t capacity) {
  return two_way(launcher_try_pick_save_file(title, patterns, count, filter_name, out, capacity));
}

// Returns 0 without opening anything when the variable is unset, empty, "0" or "false". Any other
// value opens a real dialog, prints the outcome and returns 1, whatever the answer was.
int launcher_file_picker_selftest() {
  const char* v = psx_env_get("KESH_PICKER_SELFTEST");
  if (!v || !*v || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0) return 0;
  const int available = launcher_native_file_picker_available();
  std::printf("[picker-selftest] native_available=%d\n", available);
  char path[4096] = {};
  // Without either program the answer is set to -1, the same value a failed dialog gives, so the
  // last line reports the fallback.
  const int answer = available ? launcher_try_pick_file("Select game file", nullptr, 0, nullptr, path, sizeof path) : -1;
  std::printf("[picker-selftest] result=%d path=[%s]\n", answer, path);
  std::printf("[picker-selftest] builtin_fallback=%s\n", answer == -1 ? "yes" : "no");
  std::fflush(stdout);
  return 1;
}
