/*
 * Keeps the wizard's BIOS and disc choices in memory and on disk, and passes them to the product
 * before it starts. Both persist callbacks share sidecar_record_bios and send their disc text
 * through sidecar_write_everywhere; each sidecar write ends in sidecar_write, which either
 * replaces or removes the file. persist_relaunch_sidecars later reads the staged BIOS back and
 * falls back to a remembered bios.cfg. The static variables are touched only with
 * codegen_host_lock() held, and the file work shown here happens outside it. The game.toml roster
 * is separate state, rebuilt whole by load_game_toml_disc_roster.
 */
#include "launcher/codegen_sidecars.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/atomic_file.h"
#include "launcher/codegen_bios.h"
#include "launcher/tessivane_codegen_host.h"

namespace {

constexpr size_t kSidecarFolderSize = 1100;
constexpr size_t kSidecarPathSize = 1200;
// Longest disc text written. The sync reads one byte more, which leaves room for the line feed
// that sidecar_write appends.
constexpr size_t kDiscTextMax = 8238;

// Under codegen_host_lock().
std::string s_wizard_bios;
// An empty s_wizard_bios cannot tell "no BIOS wanted" from "nothing chosen yet"; this flag can,
// and nothing here clears it again.
int s_wizard_bios_explicit = 0;
std::string s_wizard_discs[kCodegenMaxDiscs];
int s_wizard_disc_count = 0;
// The records in s_disc_roster point into these rows, so the rows must stay at fixed addresses for
// callers that read them after the lock is released.
char s_disc_paths[kCodegenMaxDiscs][kCodegenDiscPathSize];
KeshLauncherCDisc s_disc_roster[kCodegenMaxDiscs];
int s_num_discs = 0;

void sidecar_write(const std::string& path, const char* text) {
  if (path.empty()) return;
  if (!text || !*text) {
    unlink(path.c_str());
    return;
  }
  const std::string line = std::string(text) + "\n";
  psx::atomic_write_file(path, line.data(), line.size());
}

void sidecar_write_in(const std::string& folder, const char* name, const char* text) {
  std::string path;
  // An empty folder is skipped, not taken as the working directory, so an unset project root or
  // build folder causes no write.
  if (!folder.empty() && codegen_join(folder, name, kSidecarPathSize, &path)) sidecar_write(path, text);
}

// The four places a choice is recorded: the project root, the working directory, beside the
// product and in the build folder.
void sidecar_write_everywhere(const char* name, const char* text) {
  sidecar_write_in(g_project_root, name, text);
  sidecar_write(name, text);
  if (!g_exe_path.empty()) write_sidecar_near_exe(g_exe_path.c_str(), name, text);
  sidecar_write_in(g_build_dir, name, text);
}

// The BIOS half of host_persist_setup.
void sidecar_record_bios(const char* bios) {
  std::string staged;
  // The result is not checked: whenever staged stays empty, the steps below clear the BIOS and
  // remove bios.cfg, just as for an empty text.
  if (*bios) absolutize_existing_file(bios, &staged);
  {
    // The scope ends before the file work. The lock is a plain std::mutex, so a callee that took
    // it again on this thread would deadlock.
    std::lock_guard<std::mutex> hold(codegen_host_lock());
    s_wizard_bios_explicit = 1;
    s_wizard_bios = staged;
  }
  sidecar_write_everywhere("bios.cfg", staged.c_str());
  if (!staged.empty()) shared_bios_store();
}

std::string sidecar_product_folder(const char* product_path) {
  std::string folder;
  if (!product_path || !*product_path || !dirname_copy(product_path, &folder, kSidecarFolderSize)) return {};
  return folder;
}

// Drive-letter and backslash forms count as absolute too: "discs/a.cue" is relative, "/iso/a.cue"
// and "D:a.cue" are not.
bool sidecar_is_relative(const std::string& path) {
  if (path.empty()) return true;
  if (path[0] == '/' || path[0] == '\\') return false;
  return !(path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':');
}

}  // namespace

std::string codegen_wizard_bios() {
  std::lock_guard<std::mutex> hold(codegen_host_lock());
  return s_wizard_bios;
}

int codegen_wizard_bios_explicit() {
  std::lock_guard<std::mutex> hold(codegen_host_lock());
  return s_wizard_bios_explicit;
}

void codegen_stage_bios(const std::string& path) {
  std::lock_guard<std::mutex> hold(codegen_host_lock());
  // A path that is too long is dropped, not cut, since a cut path would name a different file.
  s_wizard_bios = path.size() < kCodegenPathSize ? path : std::string();
}

std::vector<std::string> codegen_wizard_discs() {
  std::lock_guard<std::mutex> hold(codegen_host_lock());
  return std::vector<std::string>(s_wizard_discs, s_wizard_discs + s_wizard_disc_count);
}

void codegen_write_sidecar_in(const std::string& folder, const char* file_name, const char* text) {
  if (!file_name || !*file_name) return;
  if (folder.empty()) sidecar_write(file_name, text);
  else sidecar_write_in(folder, file_name, text);
}

void write_sidecar_near_exe(const char* program_path, const char* file_name, const char* text) {
  if (!file_name || !*file_name) return;
  const std::string folder = sidecar_product_folder(program_path);
  if (!folder.empty()) sidecar_write_in(folder, file_name, text);
}

// Writes the disc text to files only; the staged discs keep what host_persist_setup_discs last put
// there.
int host_persist_setup(const void*, const char* disc, const char* bios) {
  if (bios) sidecar_record_bios(bios);
  if (disc && *disc) sidecar_write_everywhere("disc.cfg", disc);
  return 0;
}

int host_persist_setup_discs(const void*, const char* const* discs, int count, const char* bios) {
  if (bios) sidecar_record_bios(bios);
  if (!discs || count <= 0) return 0;
  const int n = count < kCodegenMaxDiscs ? count : kCodegenMaxDiscs;
  std::string text;
  bool any = false;
  {
    std::lock_guard<std::mutex> hold(codegen_host_lock());
    s_wizard_disc_count = 0;
    // Runs over all 8 slots so that entries of an earlier, longer set are cleared. The count ends
    // after the last non-empty entry: {"a", "", "c"} gives 3, {"a", ""} gives 1.
    for (int i = 0; i < kCodegenMaxDiscs; ++i) {
      const char* d = i < n && discs[i] ? discs[i] : "";
      s_wizard_discs[i] = std::string(d).substr(0, kCodegenDiscPathSize - 1);
      if (i < n && *d) s_wizard_disc_count = i + 1;
    }
  }
  for (int i = 0; i < n; ++i) {
    const char* d = discs[i] ? discs[i] : "";
    if (i) text += '\n';
    text += d;
    any |= *d != '\0';
  }
  // When the text is not written, an earlier disc.cfg stays as it was; it is not removed.
  if (any && text.size() <= kDiscTextMax) sidecar_write_everywhere("disc.cfg", text.c_str());
  return 0;
}

void persist_relaunch_sidecars(const char* product_path, const char* disc_text) {
  if (disc_text && *disc_text) {
    write_sidecar_near_exe(product_path, "disc.cfg", disc_text);
    sidecar_write("disc.cfg", disc_text);
    sidecar_write_in(g_project_root, "disc.cfg", disc_text);
  } else {
    sync_project_disc_cfg_to_product(product_path);
  }
  // Comes before the BIOS part, which can return early.
  sync_project_settings_to_product(product_path);
  std::string bios;
  // Resolved again because the staged file may have gone since it was chosen. With an explicit
  // choice, that case also removes bios.cfg, so the product cannot pick up an older path.
  if (!absolutize_existing_file(codegen_wizard_bios().c_str(), &bios)) {
    if (codegen_wizard_bios_explicit()) {
      write_sidecar_near_exe(product_path, "bios.cfg", nullptr);
      sidecar_write("bios.cfg", nullptr);
      sidecar_write_in(g_project_root, "bios.cfg", nullptr);
      sidecar_write_in(g_build_dir, "bios.cfg", nullptr);
      return;
    }
    std::string line, root_cfg;
    // The working directory's bios.cfg is preferred to the project root's. If neither leads to an
    // existing file, nothing is written or removed.
    bool remembered = read_line_file("bios.cfg", &line, kCodegenPathSize);
    if (!remembered && !g_project_root.empty() && codegen_join(g_project_root, "bios.cfg", kSidecarPathSize, &root_cfg))
      remembered = read_line_file(root_cfg.c_str(), &line, kCodegenPathSize);
    if (!remembered || !absolutize_existing_file(line.c_str(), &bios)) return;
  }
  codegen_stage_bios(bios);
  write_sidecar_near_exe(product_path, "bios.cfg", bios.c_str());
  sidecar_write("bios.cfg", bios.c_str());
  sidecar_write_in(g_project_root, "bios.cfg", bios.c_str());
}

void sync_project_disc_cfg_to_product(const char* product_path) {
  const std::string folder = sidecar_product_folder(product_path);
  std::string product_cfg, project_cfg;
  if (folder.empty() || g_project_root.empty() || !codegen_join(folder, "disc.cfg", kSidecarPathSize, &product_cfg) ||
      !codegen_join(g_project_root, "disc.cfg", kSidecarPathSize, &project_cfg))
    return;
  if (host_paths_same_file(product_cfg.c_str(), project_cfg.c_str())) return;
  if (FILE* f = std::fopen(product_cfg.c_str(), "rb")) {
    // One byte decides: a file that is empty or starts with a line break counts as having no
    // choice and is replaced.
    const int first = std::fgetc(f);
    std::fclose(f);
    if (first != EOF && first != '\n' && first != '\r') return;  // the product's own choice stays
  }
  FILE* in = std::fopen(project_cfg.c_str(), "rb");
  if (!in) return;
  char text[kDiscTextMax + 2];
  const size_t n = std::fread(text, 1, kDiscTextMax + 1, in);
  std::fclose(in);
  // Trailing blanks and line breaks are trimmed, and NUL bytes too, because strchr also matches
  // the terminator. Inner line breaks stay, so a set keeps its empty middle entries.
  std::string value(text, n);
  while (!value.empty() && std::strchr(" \t\r\n", value.back())) value.pop_back();
  if (!value.empty()) sidecar_write(product_cfg, value.c_str());
}

void sync_project_settings_to_product(const char* product_path) {
  const std::string folder = sidecar_product_folder(product_path);
  std::string source, target;
  if (folder.empty() || g_project_root.empty() ||
      !codegen_join(g_project_root, "settings.toml", kSidecarPathSize, &source) ||
      !codegen_join(folder, "settings.toml", kSidecarPathSize, &target))
    return;
  if (host_paths_same_file(source.c_str(), target.c_str())) return;
  struct stat st{};
  // lstat makes even a dangling link at the target count as present, while stat follows a link at
  // the source.
  if (lstat(target.c_str(), &st) == 0 || stat(source.c_str(), &st) != 0) return;
  // Never replaces: a settings.toml that appeared meanwhile stays.
  std::string error;
  if (!psx::atomic_create_copy(source, target, &error) && errno != EEXIST)
    std::fprintf(stderr, "tessivane: warning: settings.toml not copied beside the product: %s\n", error.c_str());
}

int load_game_toml_disc_roster() {
  std::string paths[kCodegenMaxDiscs];
  int taken = 0;
  std::string toml = g_game_toml;
  if (toml.empty() && !g_project_root.empty()) codegen_join(g_project_root, codegen_config_relpath(), kCodegenPathSize, &toml);
  if (FILE* f = toml.empty() ? nullptr : std::fopen(toml.c_str(), "rb")) {
    char line[1600];
    // in_array outlives a line, so the list may span several. With `discs = ["a.cue", # one` and
    // then `"b.cue"]`, the first line yields a.cue and stops at the #, the second yields b.cue and
    // sets done.
    bool in_game = false, in_array = false, done = false;
    while (!done && std::fgets(line, sizeof line, f)) {
      const char* p = line;
      while (*p == ' ' || *p == '\t') ++p;
      if (!in_array) {
        if (*p == '\0' || *p == '\n' || *p == '\r' || *p == '#') continue;
        if (*p == '[') {
          in_game = std::strncmp(p, "[game]", 6) == 0;
          continue;
        }
        // Only a prefix test; a longer key such as "discs_x" is turned away below, where '=' must
        // follow.
        if (!in_game || std::strncmp(p, "discs", 5) != 0) continue;
        p += 5;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p != '=') continue;
        ++p;
        in_array = true;
      }
      for (; *p && !done; ++p) {
        if (*p == ']') {
          done = true;
        } else if (*p == '#') {
          break;
        } else if (*p == '"') {
          const char* close = std::strchr(p + 1, '"');
          if (!close) break;  // left open at the end of the line: dropped
          const size_t n = static_cast<size_t>(close - p - 1);
          // An overlong path or a ninth one is left out and the scan goes on. Jumping to the
          // closing quote keeps a # or ] inside a path from being read as syntax.
          if (n < kCodegenDiscPathSize && taken < kCodegenMaxDiscs) paths[taken++].assign(p + 1, n);
          p = close;
        }
      }
    }
    std::fclose(f);
  }
  for (int i = 0; i < taken; ++i) {
    std::string joined;
    if (sidecar_is_relative(paths[i]) && !g_project_root.empty() &&
        codegen_join(g_project_root, paths[i], kCodegenDiscPathSize, &joined))
      paths[i] = joined;
  }
  std::lock_guard<std::mutex> hold(codegen_host_lock());
  // A single listed disc gives 0 and an empty roster. A missing file ends here as well, so a
  // failed load clears the previous roster.
  s_num_discs = taken >= 2 ? taken : 0;
  for (int i = 0; i < kCodegenMaxDiscs; ++i) {
    std::snprintf(s_disc_paths[i], sizeof s_disc_paths[i], "%s", i < s_num_discs ? paths[i].c_str() : "");
    s_disc_roster[i] = KeshLauncherCDisc{i + 1, nullptr, s_disc_paths[i]};
  }
  return s_num_discs;
}

const KeshLauncherCDisc* codegen_disc_roster(int* count) {
  std::lock_guard<std::mutex> hold(codegen_host_lock());
  if (count) *count = s_num_discs;
  return s_num_discs ? s_disc_roster : nullptr;
}
