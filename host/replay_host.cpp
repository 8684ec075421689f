#include "host/replay_host.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "common/psx_env.h"
#include "disc/disc_identity.h"
#include "host/host_input_neighbours.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "state/disc_digest_cache.h"
#include "state/netplay_state_digest.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/replay_host.h"
#include "state/savestate.h"
#include "state/savestate_slots.h"

namespace {

std::mutex s_identity_mutex;
std::thread s_worker;
CPUState* s_cpu = nullptr;
std::string s_serial;
std::string s_exe_sha256;  // this program's SHA-256, hashed by the worker
std::string s_settings_saved;
uint8_t s_ram_view[kInputRouteRamBytes];

void hash_program() {
  if (!s_exe_sha256.empty()) return;
  uint8_t d[32];
  if (!sha256_file("/proc/self/exe", d)) return;
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  s_exe_sha256 = hex;
}

void copy(char* out, size_t size, const std::string& s) {
  if (out && size) std::snprintf(out, size, "%s", s.c_str());
}

}  // namespace

void replay_host_start(const ReplayHostSetup& setup) {
  replay_digest_thread_join();
  disc_digest_cache_cancel(0);
  s_cpu = setup.cpu;
  s_serial.clear();
  if (setup.disc_path) s_serial = TessivaneV4::identify_disc(setup.disc_path, "", 0, false, false, nullptr).serial;
  {
    std::lock_guard<std::mutex> lock(s_identity_mutex);
    replay_identity_set_product(s_serial.c_str(), setup.disc_path, setup.bios_path);
    disc_digest_cache_set_path(setup.cache_dir ? (std::string(setup.cache_dir) + "/disc_digests.tsv").c_str() : nullptr);
  }
  replay_digest_prefetch_start();
}

void replay_digest_prefetch_start() {
  if (s_worker.joinable()) s_worker.join();
  static const bool s_registered = [] { return std::atexit([] { replay_digest_thread_join(); }) == 0; }();
  (void)s_registered;
  s_worker = std::thread([] {
    std::lock_guard<std::mutex> lock(s_identity_mutex);
    replay_identity_prefetch_disc_digest();
    hash_program();
  });
}

void replay_digest_thread_join() {
  if (!s_worker.joinable()) return;
  disc_digest_cache_cancel(1);
  s_worker.join();
}

void replay_identity_follow_disc(const char* serial, const char* disc_path) {
  replay_digest_thread_join();
  disc_digest_cache_cancel(0);
  {
    std::lock_guard<std::mutex> lock(s_identity_mutex);
    replay_identity_set_disc(serial, disc_path);
  }
  s_serial = serial ? serial : "";
  replay_digest_prefetch_start();
}

// ---- The services the replay session calls ----

int replay_host_at_power_on() { return g_vblank_raise_count <= 1 && !psx_env_present("PSX_LOAD_SLOT"); }

int replay_host_can_record(char* reason, size_t size) {
  const char* why = nullptr;
  if (psx_netplay_active()) why = "netplay is active";
  else if (input_route_session_recording()) why = "a route is recording";
  else if (input_route_session_owns_ports()) why = "an input route is playing";
  else if (sio_get_multitap()) why = "a multitap is attached";
  else if (psx_selfcheck_input_locked()) why = "a deterministic self-check owns input";
  else if (!savestate_configured()) why = "save states are not available for this game";
  else if (psx_rewind_is_open()) why = "rewind is open";
  if (!why) return 1;
  copy(reason, size, why);
  return 0;
}

int replay_host_cards_capture(uint8_t* two_cards, uint32_t* mask) {
  *mask = 0;
  for (int slot = 0; slot < 2; ++slot)
    if (memcard_is_present(slot) && memcard_export_raw(slot, two_cards + size_t(slot) * kReplayCardBytes))
      *mask |= 1u << slot;
  return 1;
}

int replay_host_cards_install(const uint8_t* two_cards, uint32_t mask) {
  return memcard_replay_begin(two_cards, mask) == 0;
}

void replay_host_cards_restore() { memcard_replay_end(); }

uint64_t replay_host_cycle() { return psx_get_cycle_count(); }

const char* replay_host_disc_serial() { return s_serial.empty() ? "replay" : s_serial.c_str(); }

const char* replay_host_export_dir() {
  static std::string dir;
  const char* root = savestate_configured() ? savestate_dir() : "";
  dir = std::string(root && *root ? root : ".") + "/replays";
  return dir.c_str();
}

int replay_host_frame_rate() { return psx_video_timing_is_pal() ? 50 : 60; }

const char* replay_host_game_title() { return nullptr; }

int replay_host_identity(InputRouteV3Info* info, char* reason, size_t size) {
  std::lock_guard<std::mutex> lock(s_identity_mutex);
  return replay_identity_identity(info, psx_bios_hle_enabled(), psx_bios_hle_boot_skip_enabled(), reason,
                                  static_cast<uint32_t>(size));
}

int replay_host_load_anchor(const uint8_t* data, uint64_t size) { return savestate_request_load_blob_quiet(data, size); }

void replay_host_osd(const char* text, int ms) {
  std::printf("replay_osd: %s\n", text);
  std::fflush(stdout);
  host_osd_push(text, ms);
}

void replay_host_power_on_begin() {}

void replay_host_product(char* buffer, size_t size) {
  std::lock_guard<std::mutex> lock(s_identity_mutex);
  hash_program();
  const PsxBiosIdentity* bios = psx_bios_active ? psx_bios_active->identity : nullptr;
  char text[512];
  std::snprintf(text, sizeof text, "exe_sha256=%s\nbios_crc32=%08x\nplatform=linux-x86_64\ncodegen=none\n",
                s_exe_sha256.c_str(), bios ? bios->crc32 : memory_get_bios_checksum());
  copy(buffer, size, text);
}

const uint8_t* replay_host_ram() {
  const uint8_t* ram = memory_get_ram_ptr();
  const uint8_t* low = memory_low_ram_store_copy();
  if (!ram) return nullptr;
  if (!low || std::memcmp(ram, low, 16) == 0) return ram;
  std::memcpy(s_ram_view, ram, kInputRouteRamBytes);
  std::memcpy(s_ram_view, low, 16);
  return s_ram_view;
}

int replay_host_request_anchor() { return savestate_request_anchor(); }

// This run's settings that a replay depends on; only the pad ports are known here yet.
void replay_host_settings_capture(char* buffer, size_t size) {
  char text[512];
  std::snprintf(text, sizeof text, "p1_connected=%d\np2_connected=%d\ngame_entry_low_ram=kept\nlow_ram_stores=all\n",
                sio_get_pad_connected(0), sio_get_pad_connected(1));
  copy(buffer, size, text);
}

// Reports the recorded settings that differ from this run's; it changes none of them yet.
void replay_host_settings_apply(const char* text, char* differed, size_t size) {
  char mine[512];
  replay_host_settings_capture(mine, sizeof mine);
  s_settings_saved = mine;
  std::string list;
  for (const char* line = text; line && *line;) {
    const char* end = std::strchr(line, '\n');
    const std::string entry(line, end ? end : line + std::strlen(line));
    const size_t eq = entry.find('=');
    if (eq != std::string::npos && std::strstr(mine, (entry + "\n").c_str()) == nullptr) {
      const std::string key = entry.substr(0, eq) + "=";
      if (std::strncmp(mine, key.c_str(), key.size()) == 0 || std::strstr(mine, ("\n" + key).c_str()))
        list += (list.empty() ? "" : ", ") + entry.substr(0, eq);
    }
    line = end ? end + 1 : nullptr;
  }
  copy(differed, size, list);
}

void replay_host_settings_restore() { s_settings_saved.clear(); }

int replay_host_slot_base(char* dir, size_t dir_size, char* base, size_t base_size) {
  char path[1024];
  if (!savestate_configured() || !savestate_slot_path(0, path, sizeof path)) return 0;
  std::string p = path;
  const size_t slash = p.find_last_of('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  const size_t slot = name.rfind("_slot");
  if (slot == std::string::npos) return 0;
  name.resize(slot);
  if (name.rfind("state_", 0) == 0) name = "replay_" + name.substr(6);
  copy(dir, dir_size, slash == std::string::npos ? "." : p.substr(0, slash));
  copy(base, base_size, name);
  return 1;
}

int replay_host_state_digest(ReplayStateDigests* out) {
  const char* off = psx_env_get("PSX_REPLAY_NO_DIGESTS");
  if (!s_cpu || (off && std::strcmp(off, "1") == 0)) return 0;
  *out = {netplay_core_digest(s_cpu), netplay_av_digest(), netplay_aux_digest(), netplay_baseline_ext_digest()};
  const char* parts = psx_env_get("PSX_REPLAY_DIGEST_PARTS");
  if (parts && std::strcmp(parts, "1") == 0) {
    NetplayCoreDigestParts p;
    netplay_core_digest_parts(s_cpu, &p);
    std::printf("replay_digest_parts: cpu=%08x clock_irq=%08x timers=%08x ram=%08x dirty=%08x pc=%08x\n", p.cpu,
                p.clock_irq, p.timers, p.ram, p.dirty, s_cpu->pc);
  }
  return 1;
}

int replay_host_take_anchor(uint8_t** data, uint64_t* size) { return savestate_take_anchor(data, size); }

int replay_host_take_load_result() {
  if (savestate_take_load_completed()) return 1;
  if (savestate_take_load_failed()) return -1;
  return 0;
}

int replay_host_thumb(uint32_t* pixels) {
  savestate_render_thumb(pixels);
  return 1;
}
