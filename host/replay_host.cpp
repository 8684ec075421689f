/*
 * Connects the replay session to the running emulator: it holds the product facts (disc serial,
 * program digest, BIOS CRC), hashes them on one worker thread, and fills the table of callbacks
 * the session calls. replay_host_start sets the paths and starts or defers the worker; a disc
 * change joins that worker, swaps the disc and starts a new one. The worker keeps the identity
 * mutex for its whole run, so code that needs the identity either waits for the hashing or cancels
 * it first through replay_digest_thread_join. Anchor requests and power-on replays also take an
 * overlay tier hold, which stays until replay_overlay_unpin_if_idle.
 */
#include "host/replay_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "common/atomic_file.h"
#include "common/psx_env.h"
#include "disc/disc_digest_cache.h"
#include "disc/disc_identity.h"
#include "host/bios_selection.h"
#include "host/disc_roster.h"
#include "host/frame_pacing.h"
#include "host/host_main.h"
#include "host/host_video_globals.h"
#include "host/startup_options.h"
#include "input/input_route.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "overlay/host_osd.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "state/netplay_state_digest.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"
#include "state/replay_host.h"
#include "state/replay_session.h"
#include "state/savestate.h"
#include "state/savestate_slots.h"

extern bool g_gl_active;
extern bool g_vk_active;

ReplayFrameHost s_replay_frame_host;
int g_replay_scripted_record = 0;
// Active-low, so all ones means no button is pressed; 0x80 below is a centred stick.
uint16_t g_replay_p1_buttons = 0xFFFF;
uint8_t g_replay_p1_sticks[4] = {0x80, 0x80, 0x80, 0x80};
uint8_t g_replay_p1_analog = 0;
bool g_replay_p1_neutral = false;
std::string g_replay_record_boot_file;
ReplayToolOptions g_replay_tool_options;
bool g_launcher_record_replay = false;

namespace {

std::mutex s_replay_identity_mutex;  // the identity and the product digests, shared with the worker
std::thread s_replay_digest_thread;
pid_t s_replay_digest_pid = 0;  // the process that started it

// In a forked child the thread never ran and its handle may name one of the child's own threads
// (the parent's stacks are reused there), so a join would wait on the wrong thread: forget it, and the
// identity lock with it, which the parent's worker may have held at the fork and nobody here releases.
void replay_digest_thread_forget_if_forked() {
  if (!s_replay_digest_thread.joinable() || getpid() == s_replay_digest_pid) return;
  // Placement new, since assigning over a joinable std::thread would call std::terminate.
  new (&s_replay_digest_thread) std::thread();
  new (&s_replay_identity_mutex) std::mutex();
}

CPUState* s_replay_cpu = nullptr;
std::string s_replay_disc_serial;
char s_replay_export_dir[1024];
uint64_t s_replay_vblank = UINT64_MAX;
// True while this code has its one tier hold; each release below is guarded by it, so holds and
// releases stay paired.
bool s_replay_overlay_pinned = false;
std::atomic<bool> s_hash_cancel{false};  // a join stops the worker's program and BIOS hashing too
bool s_prefetch_deferred = false;

// Product digests, under the identity mutex.
std::string s_replay_exe_file = "/proc/self/exe";
std::string s_replay_bios_file;
// Says the hashing was tried, not that it worked: a missing file leaves its digest empty or its ok
// flag false and is not tried again until a path changes.
bool s_replay_product_hashed = false;
std::string s_replay_exe_sha256;
uint32_t s_replay_bios_crc32 = 0;
bool s_replay_bios_crc_ok = false;

std::string s_replay_frame_times_path;
std::vector<uint64_t> s_replay_frame_times;   // us << 8 | replay state
std::vector<uint64_t> s_replay_frame_cycles;  // cycles << 1 | PAL

// Cuts text that does not fit and always terminates it; a null or zero-sized buffer is left alone.
void copy(char* out, size_t size, const char* s) {
  if (out && size) std::snprintf(out, size, "%s", s);
}

// Read once and kept, so changing the variable later in the run has no effect.
bool no_pin() {
  static const bool v = psx_env_leading_one("PSX_REPLAY_NO_OVERLAY_PIN");
  return v;
}

// Safe to repeat: a second call keeps the one hold. A refused hold is not reported, and the flag
// stays false so that a later call tries again.
void replay_overlay_pin() {
  if (s_replay_overlay_pinned || no_pin()) return;
  s_replay_overlay_pinned = overlay_loader_tier_hold(0) != 0;
}

// Takes the hold when needed, then asks; a refused request gives back a hold this call took.
template <class Request>
int pinned_request(Request request) {
  const bool was_pinned = s_replay_overlay_pinned;
  if (!s_replay_overlay_pinned && !no_pin()) {
    // Without the hold the request is not made at all, and the caller gets the same 0 as for a
    // refused request.
    if (!overlay_loader_tier_hold(0)) return 0;
    s_replay_overlay_pinned = true;
  }
  // The hold stays after an accepted request, because the anchor's save or load finishes later and
  // its result is collected separately.
  if (request()) return 1;
  if (!was_pinned && s_replay_overlay_pinned) {
    s_replay_overlay_pinned = false;
    overlay_loader_tier_release(0);
  }
  return 0;
}

// Only a regular file is hashed: a device such as /dev/zero standing in for a BIOS never ends.
bool regular_file(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The caller must own s_replay_identity_mutex. Runs on the worker, or on the thread that asks for
// the product text when the worker did not do it.
void replay_product_hash_locked() {
  if (s_replay_product_hashed) return;
  s_replay_product_hashed = true;
  // The program is tens of MB and the same from one start to the next: its digest is kept in the
  // digest cache under its resolved path (not /proc/self/exe, which every program shares).
  if (regular_file(s_replay_exe_file)) {
    char real[PATH_MAX];
    // An unresolvable path is used as given, so the digest can still be found.
    const char* path = ::realpath(s_replay_exe_file.c_str(), real) ? real : s_replay_exe_file.c_str();
    uint8_t d[32];
    // Checked before starting, so a join that arrives during the disc's hash does not have to wait
    // for the program's as well.
    if (!s_hash_cancel && disc_digest_cache_sha256(path, d)) s_replay_exe_sha256 = TessivaneV4::sha256_hex(d);
  }
  // The BIOS's CRC-32 as the start's own check found it, unless the file changed since.
  if (regular_file(s_replay_bios_file))
    s_replay_bios_crc_ok = bios_file_crc(s_replay_bios_file, &s_replay_bios_crc32, nullptr);
  if (s_hash_cancel) s_replay_product_hashed = false;  // cut short: hashed again when next asked
}

}  // namespace

// ---- Identity, prefetch and disc changes ----

const char* replay_asked_play_path() {
  // The returned pointer may aim into g_replay_cli_path, so it must not be kept across a change of
  // that string. An empty variable counts as unset.
  if (!g_replay_cli_path.empty()) return g_replay_cli_path.c_str();
  const char* v = psx_env_get("PSX_REPLAY_FILE");
  return v && *v ? v : nullptr;
}

bool replay_asked_boot_recording() {
  const char* v = psx_env_get("PSX_REPLAY_RECORD_BOOT");
  // Only the exact text "1" asks for it; "true" or "10" does not.
  return g_replay_tool_options.record_boot || (v && std::strcmp(v, "1") == 0);
}

bool replay_run_asks_product() {
  return replay_asked_play_path() || g_launcher_record_replay || replay_asked_boot_recording();
}

void replay_host_start(const ReplayHostSetup& setup) {
  replay_digest_thread_join();
  // The join leaves the digest cache cancelled, and replay_digest_prefetch_start does not lift
  // that; it has to be cleared here before new hashing can run.
  disc_digest_cache_cancel(0);
  s_replay_cpu = setup.cpu;
  s_replay_disc_serial.clear();
  if (setup.disc_path)
    s_replay_disc_serial = TessivaneV4::identify_disc(setup.disc_path, "", 0, false, false, nullptr).serial;
  replay_host_set_bios_file(setup.bios_path);
  {
    // Taken only after replay_host_set_bios_file has returned: that call locks the same mutex,
    // which is not recursive.
    std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
    replay_identity_set_product(s_replay_disc_serial.c_str(), setup.disc_path, setup.bios_path);
    disc_digest_cache_set_path(setup.cache_dir ? (std::string(setup.cache_dir) + "/disc_digests.tsv").c_str() : nullptr);
  }
  if (setup.defer_prefetch) s_prefetch_deferred = true;
  else replay_digest_prefetch_start();
}

// Forgets the digest even when the path is the same. Null becomes an empty path, which
// regular_file rejects, so the product text then has no exe_sha256 line. Waits if the worker is
// hashing.
void replay_host_set_exe_file(const char* path) {
  std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
  s_replay_exe_file = path ? path : "";
  s_replay_exe_sha256.clear();
  s_replay_product_hashed = false;
}

void replay_host_set_bios_file(const char* path) {
  std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
  const std::string p = path ? path : "";
  // The same path keeps its CRC. A real change clears the shared flag, so the program's digest is
  // looked up again too.
  if (p == s_replay_bios_file) return;
  s_replay_bios_file = p;
  s_replay_bios_crc_ok = false;
  s_replay_product_hashed = false;
}

void replay_digest_prefetch_start() {
  s_prefetch_deferred = false;
  replay_digest_thread_forget_if_forked();
  // The old worker must be joined before the handle is assigned a new thread. This waits for its
  // hashing to finish; callers that want it cut short call replay_digest_thread_join first.
  if (s_replay_digest_thread.joinable()) s_replay_digest_thread.join();
  // Destroying a joinable std::thread at exit would call std::terminate, so the join is
  // registered, once, on the first start.
  static const bool join_registered = [] { return std::atexit([] { replay_digest_thread_join(); }) == 0; }();
  (void)join_registered;
  s_replay_digest_pid = getpid();
  // Any recording names the disc by its digest, and a new disc takes seconds to hash: ahead, always
  // (a known one is a look-up in the digest cache). This program's digest (tens of MB, hashed again
  // for each new build) only a playback or a power-on recording carries, so it is hashed ahead only
  // when the run asks for one, otherwise when one asks (replay_host_product).
  const bool product = replay_run_asks_product();
  // The answer is captured by value on the starting thread, so the worker never reads the options
  // itself.
  s_replay_digest_thread = std::thread([product] {
    std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
    replay_identity_prefetch_disc_digest();
    if (product) replay_product_hash_locked();
  });
}

void replay_digest_prefetch_release() {
  if (s_prefetch_deferred) replay_digest_prefetch_start();
}

// Both cancels come before the join, or it would wait out a full hash. s_hash_cancel is cleared
// again so that later hashing works; the digest cache's cancel stays set, and callers that go on
// hashing clear it with disc_digest_cache_cancel(0).
void replay_digest_thread_join() {
  disc_digest_cache_cancel(1);
  s_hash_cancel = true;
  replay_digest_thread_forget_if_forked();
  if (s_replay_digest_thread.joinable()) s_replay_digest_thread.join();
  s_hash_cancel = false;
}

void replay_identity_follow_disc(const char* serial, const char* disc_path) {
  // Joined before the lock is asked for: the worker holds that lock while hashing, so locking
  // first would wait for the old disc's whole digest.
  replay_digest_thread_join();
  disc_digest_cache_cancel(0);
  {
    std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
    replay_identity_set_disc(serial, disc_path);
    input_route_session_set_disc(serial, disc_path);
  }
  s_replay_disc_serial = serial ? serial : "";
  replay_digest_prefetch_start();
}

// ---- Run-control state ----

void replay_host_set_vblank(uint64_t vblank) { s_replay_vblank = vblank; }
uint64_t replay_host_vblank() { return s_replay_vblank; }
bool replay_overlay_pinned() { return s_replay_overlay_pinned; }

void replay_overlay_unpin_if_idle() {
  if (!s_replay_overlay_pinned) return;
  s_replay_overlay_pinned = false;
  overlay_loader_tier_release(0);
}

void replay_host_session_reset() {
  replay_session_shutdown();
  // Asked after the shutdown, since the hold may only go once the session has really become idle.
  if (replay_session_state() == kReplayIdle) replay_overlay_unpin_if_idle();
  // Must precede the reset below, which puts saved_turbo back to -1 and would lose the user's
  // latch.
  if (s_replay_frame_host.saved_turbo >= 0) g_manual_turbo_latched = s_replay_frame_host.saved_turbo;
  s_replay_frame_host.reset();
  g_replay_p1_neutral = false;
  s_replay_vblank = UINT64_MAX;
  host_osd_set_rec(0);
  replay_digest_thread_join();
  disc_digest_cache_cancel(0);
}

int replay_p1_supplied() { return replay_session_owns_p1() || g_replay_p1_neutral; }

void apply_replay_p1_to_sio() {
  // The second slot is fed released buttons and centred sticks each time, so only player 1 comes
  // from the replay.
  sio_set_pad_state_slot(1, 0xFFFF);
  sio_set_pad_sticks(1, 0x80, 0x80, 0x80, 0x80);
  sio_set_pad_state_slot(0, g_replay_p1_buttons);
  sio_set_pad_sticks(0, g_replay_p1_sticks[0], g_replay_p1_sticks[1], g_replay_p1_sticks[2], g_replay_p1_sticks[3]);
  sio_set_pad_mode_button(0, g_replay_p1_analog);
}

// ---- Product text ----

static void host_replay_product(char* buffer, size_t size) {
  std::string text;
  char line[128];
  {
    std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
    // May hash here, on the caller's thread, when the worker was not asked for the product or was
    // cut short. A value that could not be found leaves its line out.
    replay_product_hash_locked();
    if (!s_replay_exe_sha256.empty()) text += "exe_sha256=" + s_replay_exe_sha256 + "\n";
    std::snprintf(line, sizeof line, "codegen=%08x\n", overlay_loader_codegen_hash());
    text += line;
    if (s_replay_bios_crc_ok) {
      std::snprintf(line, sizeof line, "bios_crc32=%08x\n", s_replay_bios_crc32);
      text += line;
    }
  }
  // Vulkan is named when both flags are set.
  text += g_vk_active ? "renderer=vulkan\n" : g_gl_active ? "renderer=opengl\n" : "renderer=software\n";
  text += "platform=linux-x64\n";
  const char* seed = psx_env_get("PSX_REPLAY_TEST_INPUT_SEED");
  if (seed && *seed && g_replay_scripted_record) {
    // Text that is not a number parses as 0, so a seed of "abc" is recorded as input_seed=0.
    std::snprintf(line, sizeof line, "input_seed=%lu\n", std::strtoul(seed, nullptr, 10));
    text += line;
  }
  copy(buffer, size, text.c_str());
}

// ---- Replay timing file ----

void replay_frame_times_arm(const char* path) {
  s_replay_frame_times_path = path ? path : "";
  // Room for 65536 VBlanks, about 18 minutes at 60 a second, before the vectors have to grow.
  s_replay_frame_times.reserve(65536);
  s_replay_frame_cycles.reserve(65536);
  // Registered once however often this is armed; arming again only changes the path, and a null
  // path makes the writer do nothing.
  static const bool registered = std::atexit(replay_frame_times_write) == 0;
  (void)registered;
}

void replay_frame_times_append(uint64_t us, int state, uint64_t cycles, int pal) {
  // 16683 us in state 2 is stored as 16683 * 256 + 2 = 4270850; the writer's t >> 8 and t & 0xFF
  // give both back. Only the low 8 bits of the state are kept.
  s_replay_frame_times.push_back(us << 8 | (uint64_t(state) & 0xFF));
  s_replay_frame_cycles.push_back(cycles << 1 | (pal ? 1 : 0));
}

void replay_frame_times_write() {
  if (s_replay_frame_times_path.empty()) return;
  std::string text = "vblank,us,state,cycles,pal\n";
  char line[96];
  for (size_t i = 0; i < s_replay_frame_times.size(); ++i) {
    const uint64_t t = s_replay_frame_times[i];
    const uint64_t c = i < s_replay_frame_cycles.size() ? s_replay_frame_cycles[i] : 0;
    std::snprintf(line, sizeof line, "%zu,%llu,%u,%llu,%u\n", i, static_cast<unsigned long long>(t >> 8),
                  unsigned(t & 0xFF), static_cast<unsigned long long>(c >> 1), unsigned(c & 1));
    text += line;
  }
  psx::atomic_write_file(s_replay_frame_times_path, text.data(), text.size());
}

// ---- The services the replay session calls ----

static int host_replay_at_power_on() { return s_replay_vblank == 0 && !psx_env_present("PSX_LOAD_SLOT"); }

// The first condition that matches supplies the only reason reported. On success the reason buffer
// is not written. A route that owns the ports is let through for a scripted recording.
static int host_replay_can_record(char* reason, size_t size) {
  char path[600];
  char port[64];
  const char* why = nullptr;
  if (psx_netplay_active()) why = "netplay is active";
  else if (input_route_session_recording()) why = "a route is recording";
  else if (input_route_session_owns_ports() && !g_replay_scripted_record) why = "an input route is playing";
  else if (sio_get_multitap() || g_offline_pad_count > 2) why = "a multitap is attached";
  else if (psx_selfcheck_input_locked()) why = "a deterministic self-check owns input";
  else if (!memcard_replay_supported()) why = "extended memory cards are not supported by this replay format";
  else if (!savestate_slot_path(0, path, sizeof path)) why = "save states are not available for this game";
  else if (psx_rewind_is_open()) why = "rewind is open";
  else if (sio_get_port_device(0) != 0 || sio_get_port_device(1) != 0) {
    // Both ports need device value 0; when neither has it, port 1 is the one named.
    std::snprintf(port, sizeof port, "port %d needs a pad or the keyboard", sio_get_port_device(0) != 0 ? 1 : 2);
    why = port;
  }
  if (!why) return 1;
  copy(reason, size, why);
  return 0;
}

static int host_replay_cards_capture(uint8_t* two_cards, uint32_t* mask) {
  *mask = 0;
  // Cards a playback could not swap in (an extension codec, a trailer) are not captured.
  if (!memcard_replay_supported()) return 0;
  // Slot 0 sets bit 0 and slot 1 bit 1, so two captured cards give a mask of 3. An absent card or
  // a failed export leaves its bit clear and the call still succeeds, so the bytes count only
  // where the mask says so.
  for (int slot = 0; slot < 2; ++slot)
    if (memcard_is_present(slot) && memcard_export_raw(slot, two_cards + size_t(slot) * kReplayCardBytes) == 0)
      *mask |= 1u << slot;
  return 1;
}

static int host_replay_cards_install(const uint8_t* two_cards, uint32_t mask) {
  // memcard_replay_begin reports success as 0, the session expects 1.
  return memcard_replay_begin(two_cards, mask) == 0;
}

static void host_replay_cards_restore() { memcard_replay_end(); }

static uint64_t host_replay_cycle() { return psx_get_cycle_count(); }

const char* host_replay_disc_serial() {
  return s_replay_disc_serial.empty() ? "replay" : s_replay_disc_serial.c_str();
}

// Returns a shared buffer that the next call rewrites. Falls back from the save-state root to the
// save-state folder, then to the current one, giving "./replays". The folder is not created here.
const char* host_replay_export_dir() {
  const char* base = savestate_root_dir();
  if (!base || !*base) base = savestate_dir();
  if (!base || !*base) base = ".";
  std::snprintf(s_replay_export_dir, sizeof s_replay_export_dir, "%s/replays", base);
  return s_replay_export_dir;
}

static int host_replay_frame_rate() { return psx_video_timing_is_pal() ? 50 : 60; }

static const char* host_replay_game_title() { return s_picker_game_name.c_str(); }

static int host_replay_identity(InputRouteV3Info* info, char* reason, size_t size) {
  // Waits while the worker is still hashing.
  std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
  return replay_identity_identity(info, psx_bios_hle_enabled(), psx_bios_hle_boot_skip_enabled(), reason,
                                  static_cast<uint32_t>(size));
}

static int host_replay_request_anchor() {
  // A 1 means only that the request was accepted; the anchor itself is fetched through
  // host_replay_take_anchor.
  return pinned_request([] { return savestate_request_anchor() != 0; });
}

static int host_replay_load_anchor(const uint8_t* data, uint64_t size) {
  return pinned_request([&] { return savestate_request_load_blob_quiet(data, size) != 0; });
}

static void host_replay_osd(const char* text, int ms) {
  std::printf("replay_osd: %s\n", text);
  // Flushed so that a program reading this output through a pipe sees each message at once.
  std::fflush(stdout);
  host_osd_push(text, ms);
}

static void host_replay_power_on_begin() { replay_overlay_pin(); }

// Returns either live RAM or a static copy that the next call overwrites, so callers should use
// the pointer at once and not write through it.
static const uint8_t* host_replay_ram() {
  static std::vector<uint8_t> view;
  uint8_t* ram = memory_get_ram_ptr();
  const uint8_t* low = memory_low_ram_view();
  if (!ram || low == ram) return ram;
  view.resize(g_psx_ram_size);
  std::memcpy(view.data(), ram, g_psx_ram_size);
  // The low view differs from main RAM here, so its first 16 bytes replace those in the copy; live
  // RAM stays as it is.
  std::memcpy(view.data(), low, 16);
  return view.data();
}

// Derives the replay's folder and base name from slot 0's path: for "saves/state_ABC_slot0.sav"
// the name's "_slot" is at 9, so dir is "saves" and base is "replay_ABC".
static int host_replay_slot_base(char* dir, size_t dir_size, char* base, size_t base_size) {
  char path[600];
  if (!savestate_slot_path(0, path, sizeof path)) return 0;
  const std::string p = path;
  const size_t slash = p.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  // Searches from the end, so a "_slot" inside the middle part stays in the base name.
  const size_t pos = name.rfind("_slot");
  // The pos < 6 test catches "state_slot0", where "_slot" starts at 5 and shares the prefix's
  // underscore; pos - 6 would wrap to a huge length.
  if (pos == std::string::npos || name.rfind("state_", 0) != 0 || pos < 6) return 0;
  copy(dir, dir_size, slash == std::string::npos ? "." : p.substr(0, slash).c_str());
  copy(base, base_size, ("replay_" + name.substr(6, pos - 6)).c_str());
  return 1;
}

static int host_replay_state_digest(ReplayStateDigests* out) {
  static const bool off = psx_env_leading_one("PSX_REPLAY_NO_DIGESTS");
  static const bool parts = psx_env_leading_one("PSX_REPLAY_DIGEST_PARTS");
  // Returns 0 with the output untouched, so the caller must check the result before reading the
  // digests.
  if (off || !s_replay_cpu) return 0;
  using Clock = std::chrono::steady_clock;
  auto us = [](Clock::time_point a) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - a).count());
  };
  auto t = Clock::now();
  out->core = netplay_core_digest(s_replay_cpu);
  // Taken before the optional parts pass, and the clock restarts after it, so the printed times
  // leave that extra work out.
  const long long core_us = us(t);
  if (parts) {
    NetplayCoreDigestParts p;
    netplay_core_digest_parts(s_replay_cpu, &p);
    std::printf("replay_digest_parts: cpu=%08x clock_irq=%08x timers=%08x ram=%08x dirty=%08x pc=%08x\n", p.cpu,
                p.clock_irq, p.timers, p.ram, p.dirty, s_replay_cpu->pc);
  }
  t = Clock::now();
  out->av = netplay_av_digest();
  const long long av_us = us(t);
  t = Clock::now();
  out->aux = netplay_aux_digest();
  const long long aux_us = us(t);
  t = Clock::now();
  out->ext = netplay_baseline_ext_digest();
  const long long ext_us = us(t);
  if (parts) std::printf("replay_digest_us: core=%lld av=%lld aux=%lld ext=%lld\n", core_us, av_us, aux_us, ext_us);
  return 1;
}

static int host_replay_take_anchor(uint8_t** data, uint64_t* size) { return savestate_take_anchor(data, size); }

// 1 for a finished load, -1 for a failed one, 0 while there is no result yet.
static int host_replay_take_load_result() {
  if (savestate_take_load_completed()) return 1;
  if (savestate_take_load_failed()) return -1;
  return 0;
}

static int host_replay_thumb(uint32_t* pixels) {
  savestate_render_thumb(pixels);
  return 1;
}

const ReplayHost *host_replay_services() {
  // Filled by position, so the order must match ReplayHost's fields. Several services share the
  // signature int(), and swapping two of those would still compile. Being static, the table stays
  // valid for the session to keep.
  static const ReplayHost kHost = {
      sizeof(ReplayHost), host_replay_at_power_on, host_replay_can_record, host_replay_cards_capture,
      host_replay_cards_install, host_replay_cards_restore, host_replay_cycle, host_replay_disc_serial,
      host_replay_export_dir, host_replay_frame_rate, host_replay_game_title, host_replay_identity,
      host_replay_load_anchor, host_replay_osd, host_replay_power_on_begin, host_replay_product, host_replay_ram,
      host_replay_request_anchor, host_replay_settings_apply, host_replay_settings_capture,
      host_replay_settings_restore, host_replay_slot_base, host_replay_state_digest, host_replay_take_anchor,
      host_replay_take_load_result, host_replay_thumb};
  return &kHost;
}
