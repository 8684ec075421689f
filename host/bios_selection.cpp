/*
 * Finds a BIOS image from what the user typed, recognises it by size and CRC-32, and picks the
 * backend that runs it. A path is resolved first, then bios_file_crc reads the file and the
 * registry is searched for the same size and checksum; where none matches, a known model can be
 * built into a module if the program's folder supports that. The launch check activates the
 * backend, while the launcher's entry points only report on an image or prepare its module. The
 * last checksum and image are shared under one lock, so repeated checks of an unchanged file need
 * not read it again.
 */
#include "host/bios_selection.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include "common/atomic_file.h"
#include "common/crc32.h"
#include "common/file_stamp.h"
#include "common/psx_env.h"
#include "config/config_paths.h"
#include "host/host_main.h"
#include "host/host_paths.h"
#include "host/start_refusal.h"
#include "launcher/start_refusal.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_module.h"
#include "runtime/core/psx_bios_registry.h"
#include "state/launcher_interface.h"

namespace fs = std::filesystem;

// Lets the launcher's check offer a rebuild for an image that has no backend and cannot be built
// as a module.
bool g_lnch_can_regen = false;
bool s_homebios_allowed = true;
// While this is empty module_building says no, so the launch check builds no module and the
// accepted list leaves out the models built on first use.
fs::path s_bios_exe_dir;

namespace {

// The error code form keeps a path that cannot be examined from throwing; it counts as absent.
bool bios_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

fs::path absolute_or_same(const fs::path& p) {
  std::error_code ec;
  const fs::path a = fs::absolute(p, ec);
  return ec ? p : a;
}

bool module_building(const fs::path& dir) {
  return !dir.empty() && psx_bios_module_supported(dir.c_str()) != 0;
}

// The CRC-32 of the last BIOS file read whole, known by its stamp: a start checks the same image
// several times (its choice, the boot's own check, the replay identity) and reads it once.
std::mutex s_known_crc_lock;
// The stamp, checksum and image describe the same file and change together under the lock.
psx::FileStamp s_known_stamp;
uint32_t s_known_crc = 0;
std::unique_ptr<uint8_t[]> s_known_image;  // an image of the ROM's size, until the machine takes it

}  // namespace

// Returns false for a file that is missing, empty or cut short. The size is stored before the
// contents are read, so a caller can have a size even when the result is false; the checksum is
// stored only on success.
bool bios_file_crc(const fs::path& path, uint32_t* crc, uint64_t* size) {
  // Taken before the file is opened, so a change made during the read leaves a stamp that no
  // longer fits the file, rather than tying the new stamp to old contents.
  const psx::FileStamp stamp = psx::settled_file_stamp(path.c_str());
  if (stamp.size > 0) {
    const std::lock_guard<std::mutex> lock(s_known_crc_lock);
    if (stamp.same(s_known_stamp)) {
      if (size) *size = static_cast<uint64_t>(stamp.size);
      if (crc) *crc = s_known_crc;
      return true;
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::error_code ec;
  const uintmax_t n = fs::file_size(path, ec);
  if (ec) return false;
  if (size) *size = n;
  if (n == 0) return false;
  // The running sum starts with all bits set and is inverted at the end, as CRC-32 requires; the
  // value between pieces is not yet a checksum.
  uint32_t sum = 0xFFFFFFFFu;
  // An image of the ROM's size is kept for the machine's memory (bios_take_known_image).
  std::unique_ptr<uint8_t[]> image;
  if (n == kPsxBiosBytes) {
    image.reset(new uint8_t[kPsxBiosBytes]);
    if (!in.read(reinterpret_cast<char*>(image.get()), kPsxBiosBytes)) return false;
    sum = crc32_update(sum, image.get(), kPsxBiosBytes);
  } else {
    // In pieces through one small buffer: the whole file is never held (nor zero-filled) at once.
    constexpr size_t kPiece = 64 * 1024;
    const std::unique_ptr<char[]> piece(new char[kPiece]);
    // The last piece is only as long as what remains: 150,000 bytes are read as 65,536, 65,536 and
    // 18,928. A short read fails the whole call, so no partial checksum gets out.
    for (uintmax_t left = n; left > 0;) {
      const size_t want = static_cast<size_t>(std::min<uintmax_t>(left, kPiece));
      if (!in.read(piece.get(), static_cast<std::streamsize>(want))) return false;
      sum = crc32_update(sum, reinterpret_cast<const uint8_t*>(piece.get()), want);
      left -= want;
    }
  }
  if (crc) *crc = ~sum;
  // The result is remembered only if the stamp and the size agree. For a file of another size the
  // image is null, so this also drops an image kept earlier.
  if (stamp.size == static_cast<int64_t>(n)) {
    const std::lock_guard<std::mutex> lock(s_known_crc_lock);
    s_known_stamp = stamp;
    s_known_crc = ~sum;
    s_known_image = std::move(image);
  }
  return true;
}

// Hands the image over once. The checksum stays known afterwards, so a later bios_file_crc on the
// same file succeeds without reading and does not fill the image again; callers must be ready for
// an empty result and load the file themselves.
std::unique_ptr<uint8_t[]> bios_take_known_image(const fs::path& path) {
  const psx::FileStamp stamp = psx::settled_file_stamp(path.c_str());
  const std::lock_guard<std::mutex> lock(s_known_crc_lock);
  if (!s_known_image || !stamp.same(s_known_stamp)) return {};
  return std::move(s_known_image);
}

const char* psx_expected_bios_label() {
  static char label[40];
  if (label[0] == '\0') std::snprintf(label, sizeof label, "%s", "SCPH5552.BIN");
  return label;
}

// The spellings differ in case and hyphen because file names are case-sensitive on many systems.
const std::vector<std::string>& psx_retail_bios_file_names() {
  static const std::vector<std::string> names{"SCPH5552.BIN", "scph5552.bin", "SCPH-5552.BIN",
                                              "scph-5552.bin", "SCPH5552.bin", "SCPH-5552.bin"};
  return names;
}

const std::vector<std::string>& psx_retail_bios_search_subfolders() {
  static const std::vector<std::string> folders{"bios", ".", "system", "firmware", "tessivane/bios", "tessivane-v4/bios"};
  return folders;
}

// The first variable that is set and not empty decides; the others are not tried after it, even if
// its folder does not exist. An empty path means there is no shared folder.
fs::path shared_bios_folder() {
  char buf[4096];
  int n = -1;
  const char* dir = psx_env_string("TESSIVANE_BIOS_DIR", nullptr);
  const char* xdg = psx_env_string("XDG_DATA_HOME", nullptr);
  const char* home = psx_env_string("HOME", nullptr);
  if (dir && *dir)
    n = std::snprintf(buf, sizeof buf, "%s", dir);
  else if (xdg && *xdg)
    n = std::snprintf(buf, sizeof buf, "%s/tessivane/bios", xdg);
  else if (home && *home)
    n = std::snprintf(buf, sizeof buf, "%s/.local/share/tessivane/bios", home);
  // snprintf returns the length it needed, so a result of 4096 or more means the path was cut; it
  // is refused rather than used shortened. With no variable set, n is still -1.
  if (n <= 0 || n >= static_cast<int>(sizeof buf)) return {};
  return buf;
}


// Tries the path as given, then a ROM that resolve_bios_rom finds for it, then the folders above
// the executable. Absolute paths skip the upward search. If nothing is found the text comes back
// unchanged, so a non-empty result does not prove that the file exists.
fs::path resolve_bios_path(const char* text, const char* argv0) {
  if (!text || !*text) return {};
  const fs::path arg(text);
  if (bios_exists(arg)) return absolute_or_same(arg);
  if (const fs::path sib = TessivaneV4::resolve_bios_rom(arg); sib != arg) return absolute_or_same(sib);
  if (arg.is_absolute()) return arg;
  const fs::path exe_dir = exe_dir_from_argv(argv0);
  if (const fs::path d = find_upward(exe_dir, arg); !d.empty()) return d / arg;
  // Climbs from the executable's folder to the root, which is its own parent; the test comes after
  // the lookup so that the root is tried too.
  for (fs::path h = absolute_or_same(exe_dir);; h = h.parent_path()) {
    const fs::path sib = TessivaneV4::resolve_bios_rom(h / arg);
    if (sib != h / arg && bios_exists(sib)) return sib;
    if (h == h.parent_path() || h.empty()) break;
  }
  if (const fs::path d = find_upward(exe_dir, fs::path("tessivane-v4") / arg); !d.empty())
    return d / "tessivane-v4" / arg;
  return arg;
}

// Both size and checksum must match. A null result can mean an unreadable file or an unknown
// image; size_out is filled in either case if a size was found, which validate_bios_for_launch
// needs for its messages.
const PsxBiosBackend* bios_backend_for_file(const fs::path& path, uint32_t* crc_out, uint64_t* size_out) {
  uint32_t crc = 0;
  uint64_t size = 0;
  const bool read = bios_file_crc(path, &crc, &size);
  if (size_out && size) *size_out = size;
  if (!read) return nullptr;
  if (crc_out) *crc_out = crc;
  for (uint32_t i = 0; const PsxBiosBackend* b = psx_bios_registry_at(i); ++i)
    if (b->identity && b->identity->size == size && b->identity->crc32 == crc) return b;
  return nullptr;
}

// Keeps one copy for each backend. Bundled images and files without a backend are not copied, and
// a failed copy is only logged, so the start goes on.
void store_shared_retail_bios(const fs::path& path) {
  const PsxBiosBackend* backend = bios_backend_for_file(path);
  if (!backend || !backend->identity || backend->identity->bundled) return;
  const fs::path folder = shared_bios_folder();
  if (folder.empty()) return;
  std::error_code ec;
  // Compares by content, so a copy under another name counts. If the folder does not exist yet,
  // the error ends the loop and the folder is created below.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && bios_backend_for_file(it->path()) == backend) return;
  fs::create_directories(folder, ec);
  std::string error;
  if (!psx::atomic_copy_file(path.string(), (folder / psx_expected_bios_label()).string(), &error))
    std::fprintf(stderr, "tessivane: could not keep the BIOS in %s: %s\n", folder.c_str(), error.c_str());
}

std::string bios_accepted_images() {
  std::string text;
  for (uint32_t i = 0; const PsxBiosBackend* b = psx_bios_registry_at(i); ++i) {
    if (!b->identity || b->identity->bundled) continue;
    if (!text.empty()) text += ", ";
    text += std::string(b->identity->image_id ? b->identity->image_id : "") + " (" +
            std::to_string(b->identity->size / 1024) + " KB)";
  }
  if (module_building(s_bios_exe_dir))
    for (const PsxKnownBiosImage& k : psx_known_bios_images) {
      // A model already listed from the registry is skipped, found by searching the text built so
      // far for its name.
      if (text.find(k.model) != std::string::npos) continue;
      if (!text.empty()) text += ", ";
      text += std::string(k.model) + " (" + std::to_string(k.size / 1024) + " KB, built on first use)";
    }
  return text.empty() ? "(this build ships its own BIOS)" : text;
}

// Returns true only once a backend is active. A registered backend is used directly; otherwise a
// known model of the right size is built or loaded as a module, and what remains gets a warning
// that names the reason.
bool validate_bios_for_launch(const fs::path& path, const char* instead) {
  uint32_t crc = 0;
  uint64_t size = 0;
  if (const PsxBiosBackend* b = bios_backend_for_file(path, &crc, &size)) return psx_bios_activate(b) != 0;
  // The lookup takes a 32-bit size, so the full size is compared again below before a module is
  // built.
  const char* model = psx_bios_module_known_id(crc, static_cast<uint32_t>(size));
  if (module_building(s_bios_exe_dir) && model && size == kPsxBiosModuleImageSize) {
    if (!psx_bios_module_is_cached(path.c_str(), s_bios_exe_dir.c_str())) {
      const std::string text = std::string(model) +
                               " is not part of this build, so it will be compiled from your own image now. This "
                               "happens once and can take a minute; the game starts when it finishes.";
      std::fprintf(stderr, "%s: %s\n", "Preparing your BIOS", text.c_str());
      // The box is left out when there is no visible window to show it with; the log line is
      // printed either way.
      if (!g_headless && !g_hidden_window) host_message_box_info("Preparing your BIOS", text.c_str());
    }
    char error[256] = "";
    if (const PsxBiosBackend* b =
            psx_bios_module_acquire(path.c_str(), s_bios_exe_dir.c_str(), 1, error, sizeof error))
      return psx_bios_activate(b) != 0;
    launcher_warning("BIOS Not Prepared",
                     ("Could not build a backend for this BIOS: " + std::string(error) +
                      "\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled HomeBIOS.")
                         .c_str());
    return false;
  }
  std::error_code ec;
  const char* title = "BIOS Not Supported";
  std::string text;
  // The order matters: a missing file also has the wrong size, so it must be caught first to get
  // the right message.
  if (!fs::is_regular_file(path, ec)) {
    title = "BIOS Not Found";
    text = path.string() + " was not found.";
  } else if (size != kExpectedBiosSize) {
    title = "Not a BIOS Image";
    text = path.string() + " is not a PlayStation BIOS image: a BIOS image is exactly 512 KiB (524,288 bytes), and "
                           "this file has " + std::to_string(size) + " bytes.";
  } else {
    text = path.string() + " is a BIOS this build cannot run. It runs: " + bios_accepted_images() + ".";
  }
  if (instead) text += std::string("\n\n") + instead;
  launcher_warning(title, text.c_str());
  return false;
}

namespace {

// Expects out to be zeroed by the caller: the early returns for a missing, wrongly sized or
// unreadable file set only the message and leave usable at 0.
void bios_verify_fill(const char* path, KeshLauncherCBiosVerify* out) {
  // Each call replaces the whole message, so a later verdict overrides the one written before it.
  const auto say = [out](const char* format, auto... args) {
    std::snprintf(out->message, sizeof out->message, format, args...);
  };
  const char* label = psx_expected_bios_label();
  const bool registry_empty = psx_bios_registry_at(0) == nullptr;
  if (!path || !*path) {
    out->needs_regeneration = 0;
    if (s_homebios_allowed && psx_bios_bundled()) {
      out->usable = 1;
      say("%s", "Using bundled HomeBIOS.");
    } else if (s_homebios_allowed && registry_empty) {
      out->usable = 1;
      say("HomeBIOS will be emitted on Generate & rebuild (optional: pick %s). Play uses build-release/ after "
          "rebuild.",
          label);
    } else {
      out->usable = 0;
      say("PlayStation BIOS required (%s).", label);
    }
    return;
  }
  const bool m = module_building(exe_dir_from_argv(g_lnch_argv0.c_str()));
  if (!g_lnch_can_regen && !m && !registry_empty && !psx_bios_has_selectable()) {
    say("%s",
        "This build runs its bundled HomeBIOS only; a retail BIOS cannot be selected. Clear the BIOS field to play.");
    return;
  }
  fs::path resolved = resolve_bios_path(path, g_lnch_argv0.c_str());
  if (resolved.empty()) resolved = path;
  std::ifstream in(resolved, std::ios::binary);
  std::error_code ec;
  // Opening a directory as a stream can succeed on Linux, so directories are ruled out separately.
  if (!in || fs::is_directory(resolved, ec)) {
    say("%s", "BIOS file not found.");
    return;
  }
  const uintmax_t size = fs::file_size(resolved, ec);
  if (ec || size != kExpectedBiosSize) {
    say("BIOS must be exactly %lld bytes (got %lld). Use %s.", static_cast<long long>(kExpectedBiosSize),
        static_cast<long long>(ec ? 0 : size), label);
    return;
  }
  std::vector<char> data(kExpectedBiosSize);
  if (!in.read(data.data(), kExpectedBiosSize)) {
    say("%s", "Failed to read BIOS file.");
    return;
  }
  const uint32_t crc = crc32_compute(data.data(), data.size());
  const PsxBiosBackend* runs = bios_backend_for_file(resolved);
  if (crc == kExpectedBiosCrc) {
    say("%s (CRC OK).", label);
  } else if (runs && runs->identity && runs->identity->image_id) {
    // An image the build runs (HomeBIOS given as a file, or another accepted model) is no mismatch.
    say("%s (ready).", runs->identity->image_id);
  } else {
    out->crc_mismatch = 1;
    say("CRC32 %08X (this build expects %s, CRC32 %08X).", crc, kExpectedBiosModel, kExpectedBiosCrc);
  }
  // With an empty registry an image of the right size is accepted even if its checksum differs;
  // crc_mismatch then stays set beside usable.
  if (registry_empty || runs) {
    out->usable = 1;
    return;
  }
  out->usable = 0;
  if (const char* model = psx_bios_module_known_id(crc, kExpectedBiosSize); m && model) {
    // The checksum belongs to a known model that can be built here, so the mismatch noted above is
    // withdrawn.
    out->crc_mismatch = 0;
    if (psx_bios_module_is_cached(resolved.c_str(), exe_dir_from_argv(g_lnch_argv0.c_str()).c_str())) {
      out->usable = 1;
      out->needs_regeneration = 0;
      say("%s (CRC OK, ready).", model);
    } else {
      // The image stays unusable until ae_bios_prepare has built its module; the next check then
      // finds it cached.
      out->needs_regeneration = 1;
      say("%s (CRC OK). Prepare it once for this build (about a minute); then it is ready every launch.", model);
    }
  } else if (g_lnch_can_regen) {
    out->needs_regeneration = 1;
    say("%s", "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use HomeBIOS).");
  } else {
    out->needs_regeneration = 0;
    say("%s",
        "This BIOS is not compiled into this build and cannot be added to it. Use one this build accepts, or clear "
        "the field for HomeBIOS.");
  }
}

void bios_prepare_relay(void* context, const char* text, float fraction) {
  ae_bios_prepare_progress(static_cast<const AeBiosProgressRelay*>(context), text, fraction);
}

}  // namespace

// The return value says only that out was filled; the verdict is in its fields. Exceptions are
// turned into a message here so that none crosses into the launcher.
int ae_bios_verify(const char* path, KeshLauncherCBiosVerify* out) {
  if (!out) return 0;
  *out = KeshLauncherCBiosVerify{};
  try {
    bios_verify_fill(path, out);
  } catch (const std::exception& e) {
    std::snprintf(out->message, sizeof out->message, "BIOS check failed: %s", e.what());
  } catch (...) {
    std::snprintf(out->message, sizeof out->message, "%s", "BIOS check failed.");
  }
  psx_start_note_launcher("bios", out->message);
  return 1;
}

void ae_bios_prepare_progress(const AeBiosProgressRelay* relay, const char* text, float fraction) {
  if (relay && relay->fn) relay->fn(relay->user, text, fraction);
}

// Gets the module ready without activating it, which is left to the launch check. On failure the
// reason is copied to error if the caller gave a buffer.
int ae_bios_prepare(const char* path, char* error, size_t error_size, AeBiosProgressFn progress, void* user) {
  if (error && error_size) error[0] = '\0';
  if (!path || !*path) {
    if (error && error_size) std::snprintf(error, error_size, "%s", "No BIOS selected.");
    return 0;
  }
  fs::path resolved = resolve_bios_path(path, g_lnch_argv0.c_str());
  if (resolved.empty()) resolved = path;
  // The relay lives on this stack frame and the module builder holds its address, so the callback
  // is cleared right after the build, before either return.
  AeBiosProgressRelay relay{progress, user};
  psx_bios_module_set_progress(bios_prepare_relay, &relay);
  char why[256] = "";
  const PsxBiosBackend* b = psx_bios_module_acquire(resolved.c_str(), exe_dir_from_argv(g_lnch_argv0.c_str()).c_str(),
                                                    1, why, sizeof why);
  psx_bios_module_set_progress(nullptr, nullptr);
  if (!b) {
    if (error && error_size) std::snprintf(error, error_size, "%s", why);
    return 0;
  }
  // Sent after each success, so the caller sees a finished bar even if the builder reported no
  // progress.
  ae_bios_prepare_progress(&relay, "BIOS ready.", 1.0f);
  return 1;
}
