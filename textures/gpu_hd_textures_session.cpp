// The texture-replacement session: configure, reload, shutdown, the dump switch and diagnostics.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "textures/gpu_hd_textures_internal.h"
#include "textures/xxh_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

// 536870912 bytes are 512 MiB, one allowance that both packs of a session share.
constexpr uint64_t kPreloadCapBytes = 536870912;
constexpr int kPreloadThreads = 4;

void put_text(char* buf, size_t size, const char* text) {
  if (buf && size) std::snprintf(buf, size, "%s", text);
}

int texture_mode(const HdTextureSession* s) { return s->replacements_enabled || s->dump_enabled ? 1 : 0; }

// Any kind of entry counts, a directory as well as a file, and a path that cannot be queried
// counts as absent.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

// Hashes.ini beside or above the folder, or a folder named "...-texture-replacements".
bool must_be_hash_named(const std::string& root) {
  const fs::path p(root);
  if (entry_exists(p / "Hashes.ini")) return true;
  if (entry_exists(p.parent_path() / "Hashes.ini")) return true;
  const std::string last = p.filename().string();
  const std::string suffix = "-texture-replacements";
  return last.size() >= suffix.size() && last.compare(last.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void preload(HdTextureSession* s) {
  const auto start = std::chrono::steady_clock::now();
  TexturePreloadStats a{}, b{};
  const int ra = xxh_texture_pack_preload(s->xxh_pack, kPreloadCapBytes, kPreloadThreads, &a);
  // With no hash-named pack this stays 1, so the "complete" wording depends on the first preload
  // alone.
  int rb = 1;
  if (s->hd_pack) {
    // The hash-named pack gets what the first pack left over: 200 MiB used leaves 312 MiB. The
    // comparison comes first because the subtraction is unsigned and would wrap to a huge
    // allowance.
    const uint64_t left = a.bytes >= kPreloadCapBytes ? 0 : kPreloadCapBytes - a.bytes;
    rb = hd_texture_pack_preload(s->hd_pack, left, kPreloadThreads, &b);
  }
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  // A pack with no images prints nothing unless one of the preloads reported an error.
  if (a.total + b.total <= 0 && ra >= 0 && rb >= 0) return;
  const char* suffix = ra < 0 || rb < 0 ? " (preload error)" : ra == 1 && rb == 1 ? " (complete)" : " (partial)";
  std::printf(
      "tessivane: texture pack: preloaded %d/%d images (%.1f MiB) in %lld ms%s; %d over the %u MiB preload cap, %d "
      "failed (%d worker errors); the rest decode on demand\n",
      a.loaded + b.loaded, a.total + b.total, double(a.bytes + b.bytes) / 1048576.0,
      (long long)(ns.count() / 1000000), suffix, a.over_cap + b.over_cap, 512u, a.failed + b.failed,
      a.worker_errors + b.worker_errors);
}

// Carries the upload tracking of a reloaded folder into the new session; false with err written.
bool carry_tracking(HdTextureSession* old_s, HdTextureSession* s, char* err, size_t err_size) {
  if (!xxh_texture_pack_copy_tracking(s->xxh_pack, old_s->xxh_pack)) {
    put_text(err, err_size, "Could not preserve texture-upload tracking during reload.");
    return false;
  }
  // The first pack's tracking is enough when either session lacks a hash-named pack; the staged
  // rectangles below are then not carried.
  if (!old_s->hd_pack || !s->hd_pack) return true;
  void* block = nullptr;
  uint64_t size = 0;
  if (!hd_texture_pack_tracking_state_save(old_s->hd_pack, &block, &size)) {
    put_text(err, err_size, "Could not save hash-named texture-upload tracking during reload.");
    return false;
  }
  // The block belongs to this function and is freed straight after the load, before the result is
  // looked at, so neither outcome leaks it.
  const int loaded = hd_texture_pack_tracking_state_load(s->hd_pack, block, size);
  std::free(block);
  if (!loaded) {
    put_text(err, err_size, "Could not restore hash-named texture-upload tracking during reload.");
    return false;
  }
  // The rectangles go along with the tracking so that gpu_hd_textures_restage can still hash the
  // same areas of VRAM in the new session.
  s->staged_uploads = old_s->staged_uploads;
  return true;
}

void report(HdTextureSession* s) {
  XxhTexturePackInfo xi{};
  xxh_texture_pack_get_info(s->xxh_pack, &xi);
  size_t replacements = size_t(xi.replacement_count), ambiguous = size_t(xi.ambiguous);
  if (s->hd_pack) {
    HdTexturePackInfo hi{};
    hd_texture_pack_get_info(s->hd_pack, &hi);
    // When there is a hash-named pack its counts replace those of the other pack; the ignored
    // count still comes from the other one.
    replacements = size_t(hi.replacement_count), ambiguous = size_t(hi.ambiguous_count);
  }
  std::printf("tessivane: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n", s->root.c_str(),
              replacements, ambiguous, size_t(xi.ignored));
  // Flushing stdout here puts the summary out before the diagnostic goes to stderr.
  std::fflush(stdout);
  if (xi.diagnostic && *xi.diagnostic) std::fprintf(stderr, "tessivane: texture pack: %s\n", xi.diagnostic);
  // Most games draw some 15-bit textures, which a dump leaves out unless the pack asks for them.
  if (s->dump_enabled && !s->xxh_pack->config.DumpC16Textures)
    std::printf("tessivane: texture dump: 15-bit (C16) textures are left out; set DumpC16Textures: true in %s\n",
                (fs::path(s->xxh_pack->root) / "config.yaml").c_str());
}

int configure(const char* root, int replacements, int dump, char* err, size_t err_size) {
  // The new session is built completely before it replaces the current one. Each early return, and
  // each exception on the way, destroys the new session through this pointer and leaves
  // g_hd_session pointing at the old one.
  std::unique_ptr<HdTextureSession> s(new HdTextureSession);
  s->root = root;
  s->replacements_enabled = replacements ? 1 : 0;
  s->dump_enabled = dump ? 1 : 0;
  if (must_be_hash_named(s->root)) {
    // The folder has the marks of a hash-named pack, so a failure here is the user's error and its
    // text goes to err. In the other branch creation is only a probe: its text lands in scratch
    // and is dropped, and the session goes on without hd_pack.
    if (!hd_texture_pack_create(root, &s->hd_pack, err, err_size)) return 0;
  } else {
    char scratch[256] = {};
    if (!hd_texture_pack_create(root, &s->hd_pack, scratch, sizeof scratch)) s->hd_pack = nullptr;
  }
  if (!s->hd_pack) {
    // A folder named "replacements" in any case is the pack's replacements folder itself; on a
    // case-sensitive file system a second, lower-case one beside it would split the pack.
    const fs::path folder(s->root);
    const bool is_replacements = xxh_texture_is_replacements_name(folder.filename());
    const fs::path base = is_replacements ? folder.parent_path() : folder;
    // For a root "Foo" this makes Foo/replacements and Foo/dumps; for "Foo/Replacements" it makes
    // that folder as spelled and Foo/dumps. These overloads throw, and gpu_hd_textures_configure
    // turns the exception into the error text.
    fs::create_directories(is_replacements ? folder : base / "replacements");
    fs::create_directories(base / "dumps");
  }
  // This pack is created for a hash-named folder too, and the rest of the file uses xxh_pack
  // without a null check, so a session must not go live without it.
  if (!xxh_texture_pack_create(root, &s->xxh_pack, err, err_size)) return 0;
  if (s->replacements_enabled) preload(s.get());
  if (HdTextureSession* old_s = g_hd_session) {
    gl_renderer_clear_hd_texture_cache();
    char text[256] = {};
    // The old session's dumps are flushed while its pack still exists. If that fails the switch is
    // called off, and the text is kept for the old session's diagnostics as well as given to the
    // caller.
    if (xxh_texture_pack_flush_dumps(old_s->xxh_pack, text, sizeof text) < 0) {
      old_s->dump_error = text;
      put_text(err, err_size, text);
      return 0;
    }
    // Tracking moves over only when the old session had a switch on and the root text is
    // identical; "pack" and "./pack" count as different folders.
    if ((old_s->replacements_enabled || old_s->dump_enabled) && old_s->root == s->root &&
        !carry_tracking(old_s, s.get(), err, err_size))
      return 0;
  }
  gl_renderer_set_hd_texture_mode(texture_mode(s.get()));
  gl_renderer_clear_hd_texture_cache();
  HdTextureSession* old_s = g_hd_session;
  // The global is redirected before the old session is deleted, so it does not point at freed
  // memory in between.
  g_hd_session = s.release();
  hd_textures_note_active();
  delete old_s;
  // The number changes at each session swap, here and in shutdown, so a value remembered from
  // before no longer matches.
  ++g_hd_generation;
  report(g_hd_session);
  return 1;
}

}  // namespace

int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* err, size_t err_size) {
  if (err && err_size) err[0] = 0;
  // An empty root with both switches off is the way to turn the feature off and succeeds even with
  // no session; with either switch on it is an error.
  if (!root || !*root) {
    if (replacements || dump) return put_text(err, err_size, "Select an external texture-pack directory."), 0;
    gpu_hd_textures_shutdown();
    return 1;
  }
  try {
    return configure(root, replacements, dump, err, err_size);
  } catch (const std::bad_alloc&) {
    put_text(err, err_size, "texture pack allocation failed");
  } catch (const std::exception& e) {
    put_text(err, err_size, e.what());
  }
  return 0;
}

int gpu_hd_textures_reload(char* err, size_t err_size) {
  if (!g_hd_session) return put_text(err, err_size, "No texture-pack session is active."), 0;
  // The root is copied because configure deletes the session that owns the original string when it
  // succeeds.
  const std::string root = g_hd_session->root;
  return gpu_hd_textures_configure(root.c_str(), g_hd_session->replacements_enabled, g_hd_session->dump_enabled, err,
                                   err_size);
}

void gpu_hd_textures_shutdown() {
  // The renderer is switched off and its cache cleared before the session goes away. With no
  // session the same steps run, the delete of null does nothing and the generation still advances.
  gl_renderer_set_hd_texture_mode(0);
  gl_renderer_clear_hd_texture_cache();
  HdTextureSession* s = g_hd_session;
  g_hd_session = nullptr;
  hd_textures_note_active();
  delete s;
  ++g_hd_generation;
}

void gpu_hd_textures_set_dump_enabled(int enabled) {
  HdTextureSession* s = g_hd_session;
  const uint8_t want = enabled ? 1 : 0;
  if (!s || s->dump_enabled == want) return;
  // The sync with the render thread comes before the session's packs and flags are changed below.
  gl_renderer_render_thread_sync("hd_set_dump");
  int mode;
  if (want) {
    // With replacements off as well, the session had both switches off until now, so tracking
    // starts empty; with replacements on, it is in use and must be kept.
    if (!s->replacements_enabled) hd_textures_reset_tracking(s);
    // A dump error ends when dumping is switched on again: fresh names, files on disk kept.
    xxh_texture_pack_reset_dump(s->xxh_pack);
    mode = 1;
  } else {
    char text[256] = {};
    if (xxh_texture_pack_flush_dumps(s->xxh_pack, text, sizeof text) < 0) {
      s->dump_error = text;
      // After a failed flush dump_enabled stays 1, so another call to switch off tries the flush
      // again, while dump_failed makes gpu_hd_textures_observe_draw ignore draws and the
      // diagnostics report dumping as off.
      s->dump_failed = 1;
      return;
    }
    // Switching dumps off leaves the texture mode on when replacements still need it.
    mode = s->replacements_enabled ? 1 : 0;
  }
  gl_renderer_set_hd_texture_mode(mode);
  s->dump_enabled = want;
  s->dump_failed = 0;
  hd_textures_note_active();
}

void gpu_hd_textures_get_diag(GpuHdTextureDiag* out) {
  if (!out) return;
  *out = {};
  // Without a session the caller gets empty strings, not null pointers.
  out->root = out->diagnostic = "";
  HdTextureSession* s = g_hd_session;
  if (!s) return;
  gl_renderer_render_thread_sync("hd_diag");
  *out = s->diag;
  // This comes after the copy of s->diag, which overwrites the whole struct. The root and
  // diagnostic strings belong to the session and must not be used once it is gone.
  out->root = s->root.c_str();
  out->replacements = s->replacements_enabled;
  out->active = s->replacements_enabled ? 1 : s->dump_enabled;
  out->dump = s->dump_enabled && !s->dump_failed;
  // The format is 1 for a hash-named pack and 2 for the other kind.
  out->format = s->hd_pack ? 1 : 2;
  XxhTexturePackInfo xi{};
  xxh_texture_pack_get_info(s->xxh_pack, &xi);
  out->dumped_textures = xi.dumped_textures;
  out->pending_dump_sources = xi.pending_dump_sources;
  out->decoded_images = xi.decoded_images;
  out->decode_evictions = xi.decode_evictions;
  out->decoded_bytes = xi.decoded_bytes;
  out->replacement_count = xi.replacement_count;
  if (s->hd_pack) {
    HdTexturePackInfo hi{};
    hd_texture_pack_get_info(s->hd_pack, &hi);
    out->replacement_count = hi.replacement_count;
  }
  std::string text = xi.diagnostic ? xi.diagnostic : "";
  if (!s->dump_error.empty()) text += (text.empty() ? "" : "; ") + s->dump_error;
  // The text is added only when it differs from the last one, so repeated polling with an
  // unchanged message does not grow the list.
  if (s->diagnostics.empty() || s->diagnostics.back() != text) s->diagnostics.push_back(std::move(text));
  out->diagnostic = s->diagnostics.back().c_str();
}

