/*
 * Picks the BIOS path for the generator and keeps a copy of a retail image in the shared folder.
 * resolve_bios_arg takes a staged or recorded path first and walks folders only when no choice is
 * on record; a hit there goes through bios_adopt, which stages it and writes bios.cfg so that a
 * later resolve ends at the recorded path. Searches and the copy rest on the content check in
 * retail_bios_file_ok_c, while staged and recorded paths only have to exist. The project root and
 * product path are globals to be set beforehand, since an empty one skips its sources.
 */
#include "launcher/codegen_bios.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/atomic_file.h"
#include "common/crc32.h"
#include "host/bios_selection.h"
#include "launcher/codegen_sidecars.h"
#include "launcher/tessivane_codegen_host.h"

namespace {


bool bios_is_part_name(const char* name) {
  const size_t n = std::strlen(name);
  return n > 5 && std::strcmp(name + n - 5, ".part") == 0;
}

// Empty when the path would not fit with its terminating zero; callers take that as having no
// shared folder.
std::string bios_shared_folder() {
  const std::string folder = shared_bios_folder().string();
  return folder.size() < kCodegenPathSize ? folder : std::string();
}

// bios.cfg's first line in `folder` ("" is the working directory), resolved to an existing file.
bool bios_remembered(const std::string& folder, bool known, std::string* out) {
  std::string cfg = "bios.cfg", line;
  // `known` tells an unknown folder from the working directory, as both arrive as "". Without it
  // an unset project root would read the working directory's bios.cfg ahead of the product's.
  if (!known || (!folder.empty() && !codegen_join(folder, "bios.cfg", kCodegenWorkPathSize, &cfg))) return false;
  return read_line_file(cfg.c_str(), &line, kCodegenPathSize) && absolutize_existing_file(line.c_str(), out);
}

// Looks at the file, not at its line, so a bios.cfg naming a deleted image still counts as a
// recorded choice.
bool bios_cfg_exists(const std::string& folder, bool known) {
  std::string cfg = "bios.cfg";
  if (!known || (!folder.empty() && !codegen_join(folder, "bios.cfg", kCodegenWorkPathSize, &cfg))) return false;
  return path_is_file(cfg.c_str());
}

// The first retail image at root and up to five of its parents, in every search folder under every
// expected name.
bool bios_search_near(const std::string& root, std::string* out) {
  std::string folder = root;
  for (int level = 0; level < 6 && !folder.empty(); ++level) {
    for (const std::string& sub : psx_retail_bios_search_subfolders()) {
      std::string dir = folder;
      // A subfolder whose joined path is too long is skipped; the others at this level are still
      // tried.
      if (sub != "." && !codegen_join(folder, sub, kCodegenWorkPathSize, &dir)) continue;
      for (const std::string& name : psx_retail_bios_file_names()) {
        std::string candidate;
        if (codegen_join(dir, name, kCodegenWorkPathSize, &candidate) && retail_bios_file_ok_c(candidate.c_str())) {
          *out = candidate;
          return true;
        }
      }
    }
    std::string parent;
    // An unchanged parent means the top is reached; going on would only check the same folders
    // again.
    if (!dirname_copy(folder.c_str(), &parent, kCodegenWorkPathSize) || parent == folder) break;
    folder = parent;
  }
  return false;
}

// Writes the places bios_remembered reads. Staging comes first and the results of the writes are
// ignored, so this run has its BIOS even where a folder is read-only.
int bios_adopt(const std::string& path, std::string* out) {
  codegen_stage_bios(path);
  if (!g_project_root.empty()) codegen_write_sidecar_in(g_project_root, "bios.cfg", path.c_str());
  codegen_write_sidecar_in("", "bios.cfg", path.c_str());
  if (!g_exe_path.empty()) write_sidecar_near_exe(g_exe_path.c_str(), "bios.cfg", path.c_str());
  std::fprintf(stderr, "tessivane-codegen: setup adopted retail BIOS %s\n", path.c_str());
  *out = path;
  return 1;
}

}  // namespace

int retail_bios_file_ok_c(const char* path) {
  struct stat st{};
  // The size first: a file of another size is never read.
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != kExpectedBiosSize) return 0;
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  std::vector<unsigned char> data(kExpectedBiosSize);
  const size_t n = std::fread(data.data(), 1, data.size(), f);
  // Catches a file that grew after the stat, whose first part alone could match the CRC.
  const bool longer = std::fgetc(f) != EOF;
  std::fclose(f);
  return n == kExpectedBiosSize && !longer && crc32_compute(data.data(), data.size()) == kExpectedBiosCrc ? 1 : 0;
}

int shared_bios_find(std::string* out) {
  const std::string folder = bios_shared_folder();
  if (folder.empty()) return 0;
  const auto take = [out](const std::string& path) {
    if (!absolutize_existing_file(path.c_str(), out)) *out = path;
    return 1;
  };
  // The expected names go first because readdir has no fixed order: with several copies present, a
  // named one wins.
  for (const std::string& name : psx_retail_bios_file_names()) {
    std::string candidate;
    if (codegen_join(folder, name, kCodegenPathSize, &candidate) && retail_bios_file_ok_c(candidate.c_str()))
      return take(candidate);
  }
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  std::string found;
  while (const dirent* e = readdir(dir)) {
    std::string candidate;
    // The dot test also drops "." and ".."; a ".part" file may be a copy still being written.
    if (e->d_name[0] == '.' || bios_is_part_name(e->d_name) ||
        !codegen_join(folder, e->d_name, kCodegenPathSize, &candidate))
      continue;
    if (retail_bios_file_ok_c(candidate.c_str())) {
      found = candidate;
      break;
    }
  }
  closedir(dir);
  return found.empty() ? 0 : take(found);
}

void shared_bios_store() {
  const std::string staged = codegen_wizard_bios();
  std::string existing;
  // An image already there under another name also stops the copy, so the folder gets no
  // duplicate.
  if (staged.empty() || !retail_bios_file_ok_c(staged.c_str()) || shared_bios_find(&existing)) return;
  const std::string folder = bios_shared_folder();
  std::string target;
  if (folder.empty() || !mkdir_p(folder.c_str()) ||
      !codegen_join(folder, psx_expected_bios_label(), kCodegenPathSize, &target))
    return;
  std::string error;
  if (psx::atomic_copy_file(staged, target, &error)) {
    std::fprintf(stderr, "tessivane-codegen: BIOS kept for every port in %s\n", target.c_str());
    return;
  }
  std::fprintf(stderr, "tessivane-codegen: could not copy the BIOS into the shared folder %s: %s\n", folder.c_str(),
               error.c_str());
}

int resolve_bios_arg(std::string* out) {
  out->clear();
  std::string resolved;
  if (absolutize_existing_file(codegen_wizard_bios().c_str(), &resolved)) {
    codegen_stage_bios(resolved);
    *out = resolved;
    return 1;
  }
  std::string product_dir;
  const bool product_known = !g_exe_path.empty() && dirname_copy(g_exe_path.c_str(), &product_dir, kCodegenPathSize);
  const bool root_known = !g_project_root.empty();
  if (bios_remembered(g_project_root, root_known, out) || bios_remembered(product_dir, product_known, out) ||
      bios_remembered("", true, out))
    return 1;
  // The failed tries wrote through `out`, so it is emptied again before a return of 0.
  out->clear();
  if (codegen_wizard_bios_explicit()) return 0;
  // A recorded choice stands even when its file is gone: the user picked, no search overrides it.
  if (bios_cfg_exists(g_project_root, root_known) || bios_cfg_exists(product_dir, product_known) ||
      bios_cfg_exists("", true))
    return 0;
  std::string found;
  if ((root_known && bios_search_near(g_project_root, &found)) || (product_known && bios_search_near(product_dir, &found)) ||
      shared_bios_find(&found))
    return bios_adopt(found, out);
  return 0;
}
