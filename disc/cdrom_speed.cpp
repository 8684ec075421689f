// Load speed: the boot and game divisors, the instant rate, warm CD routes (a known sequence of Setloc
// targets streamed at a configured rate) and the boost that cuts the drive's delays after a state load.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/psx_env.h"
#include "disc/cdrom_internal.h"
#include "runtime/core/psx_cycles.h"

// Takes effect when cdrom_notify_game_started copies it to g_disc_speed_divisor; setting it
// earlier does not change the current speed.
int g_game_divisor = 1;

namespace {

constexpr int kRoutesMax = 16;
constexpr int kRouteLbasMax = 64;
constexpr uint64_t kBoostCap = 4096;
constexpr int kBoostVblanks = 180;

// Setloc to arm_lba arms the route, and the targets in lbas must then follow in order. count is 1
// to kRouteLbasMax and rate 1 to 4096, both enforced at registration.
struct WarmRoute {
  int32_t arm_lba;
  int32_t lbas[kRouteLbasMax];
  int32_t count, rate;
};

// The matcher goes from idle to armed to active. armed_lba, active_index and last_lba hold -1 when
// unset, because 0 is a valid sector and a valid index.
struct WarmRoutes {
  WarmRoute routes[kRoutesMax];
  int count, configured, enabled;
  int armed, armed_lba, active, active_index, next, last_lba;
  uint64_t matches, mismatches, sectors, consumer_waits, consumer_wait_cycles;
};

WarmRoutes s_warm;
int s_boost_vblanks;

// Returns the matcher to idle but keeps the registered routes and the counters.
void matcher_reset() {
  psx_cycles_front_changed();
  s_warm.armed = 0;
  s_warm.armed_lba = -1;
  s_warm.active = 0;
  s_warm.active_index = -1;
  s_warm.next = 0;
  s_warm.last_lba = -1;
}

void mismatch() {
  s_warm.mismatches++;
  matcher_reset();
}

bool active_index_valid() { return s_warm.active && s_warm.active_index >= 0 && s_warm.active_index < s_warm.count; }

// Pulls the drive's pending delays in to the boost cap; report names each clamp on stderr.
void boost_clamps(bool report) {
  psx_cycles_front_changed();
  const uint64_t now = psx_cycle_count;
  const uint64_t cap = now + kBoostCap;
  // Delays are only shortened: one due 100000 cycles ahead moves to 4096, one due in 500 stays.
  if (g_cd.pending.active && g_cd.pending.due > cap) {
    if (report)
      std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", g_cd.pending.cmd,
                   static_cast<int>(std::min<uint64_t>(g_cd.pending.due - now, 2147483647)), static_cast<int>(kBoostCap));
    g_cd.pending.due = cap;
  }
  // XA streams keep their own pace. For other reads timing_next_due has to move along with
  // read_delay, or the two would name different cycles for the next sector.
  if (g_cd.reading && !g_cd.xa_stream_active && g_cd.read_delay > static_cast<int32_t>(kBoostCap)) {
    if (report)
      std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", g_cd.read_delay, static_cast<int>(kBoostCap));
    g_cd.read_delay = static_cast<int32_t>(kBoostCap);
    g_cd.timing_next_due = cap;
  }
  if (g_cd.irq_present_due > cap) g_cd.irq_present_due = cap;
}

}  // namespace

int cdrom_get_speed() { return g_disc_speed_divisor; }
void cdrom_set_speed(int divisor) {
  psx_cycles_front_changed();
  g_disc_speed_divisor = divisor;
}
int cdrom_get_game_speed() { return g_game_divisor; }
void cdrom_set_game_speed(int divisor) { g_game_divisor = divisor; }
int cdrom_get_instant_rate() { return g_instant_max_per_frame; }
void cdrom_set_instant_rate(int rate) { g_instant_max_per_frame = std::clamp(rate, 1, 4096); }
void cdrom_notify_game_started() {
  psx_cycles_front_changed();
  g_disc_speed_divisor = g_game_divisor;
}

// Ignores a bad or surplus route without a report. The targets are copied, so the caller's array
// need not outlive the call.
void cdrom_register_warm_route(int arm_lba, const int* lbas, int count, int rate) {
  if (count < 1 || count > kRouteLbasMax || !lbas || arm_lba < 0 || s_warm.count >= kRoutesMax) return;
  WarmRoute& r = s_warm.routes[s_warm.count++];
  r.arm_lba = arm_lba;
  std::copy(lbas, lbas + count, r.lbas);
  r.count = count;
  r.rate = std::clamp(rate, 1, 4096);
  // Registering switches matching back on even if it had been disabled, and drops any match in
  // progress.
  s_warm.configured = s_warm.enabled = 1;
  matcher_reset();
}

void cdrom_warm_route_set_enabled(int enabled) {
  s_warm.enabled = enabled ? 1 : 0;
  if (!enabled) matcher_reset();
}

// Writes the members without enclosing braces, for the caller to place inside an object. With no
// active route it describes the first registered one and gives active_route as -1. A short buffer
// cuts the text off.
void cdrom_warm_route_stats_json(char* buffer, int size) {
  if (!buffer || size <= 0) return;
  const bool valid = active_index_valid();
  const WarmRoute* r = valid ? &s_warm.routes[s_warm.active_index] : s_warm.count ? &s_warm.routes[0] : nullptr;
  std::snprintf(buffer, static_cast<size_t>(size),
                "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
                "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,"
                "\"mismatches\":%llu,\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
                s_warm.configured, s_warm.enabled, s_warm.armed, s_warm.active, s_warm.count,
                valid ? s_warm.active_index : -1, r ? r->arm_lba : -1, r ? r->count : 0, s_warm.next,
                r ? r->rate : 0, static_cast<unsigned long long>(s_warm.matches),
                static_cast<unsigned long long>(s_warm.mismatches), static_cast<unsigned long long>(s_warm.sectors),
                static_cast<unsigned long long>(s_warm.consumer_waits),
                static_cast<unsigned long long>(s_warm.consumer_wait_cycles));
}

void cd_warm_routes_clear() {
  s_warm = WarmRoutes{};
  // Needed after the zeroing, which leaves 0 where the matcher expects -1.
  matcher_reset();
}

void cd_warm_route_disarm() { matcher_reset(); }

// Follows the Setloc targets. For a route armed at 100 with targets 200 and 300, 100 arms it, 200
// makes it active with next at 1, and 300 moves next to 2. Any new target after that counts as a
// mismatch.
void cd_warm_route_setloc(int32_t target) {
  if (!s_warm.configured || !s_warm.enabled) return;
  // Arm addresses are looked up first, so one of them restarts matching even in the middle of a
  // route. A route whose own list holds an arm address would re-arm there instead of advancing.
  for (int i = 0; i < s_warm.count; ++i) {
    if (s_warm.routes[i].arm_lba != target) continue;
    matcher_reset();
    s_warm.armed = 1;
    s_warm.armed_lba = target;
    s_warm.last_lba = target;
    return;
  }
  if (s_warm.active) {
    // A repeated Setloc to the same sector neither advances the route nor breaks it.
    if (target == s_warm.last_lba) return;
    if (active_index_valid()) {
      const WarmRoute& r = s_warm.routes[s_warm.active_index];
      if (s_warm.next < r.count && r.lbas[s_warm.next] == target) {
        s_warm.last_lba = target;
        s_warm.next++;
        return;
      }
    }
    return mismatch();
  }
  if (!s_warm.armed) return;
  for (int i = 0; i < s_warm.count; ++i) {
    const WarmRoute& r = s_warm.routes[i];
    // Routes may share an arm address; the first registered one whose first target fits is chosen.
    if (r.arm_lba != s_warm.armed_lba || r.lbas[0] != target) continue;
    s_warm.matches++;
    s_warm.armed = 0;
    s_warm.armed_lba = -1;
    s_warm.active = 1;
    s_warm.active_index = i;
    s_warm.next = 1;
    s_warm.last_lba = target;
    return;
  }
  s_warm.mismatches++;
  s_warm.armed = 0;
  s_warm.armed_lba = -1;
}

int cd_warm_route_active() { return s_warm.active; }
int cd_warm_route_rate() {
  // Without a valid active route the general instant rate applies.
  return active_index_valid() ? s_warm.routes[s_warm.active_index].rate : g_instant_max_per_frame;
}
void cd_warm_route_note_sector() { s_warm.sectors++; }
void cd_warm_route_note_wait(uint32_t cycles) {
  s_warm.consumer_waits++;
  s_warm.consumer_wait_cycles += cycles;
}

// Shortens the delays held in the loaded state at once, then leaves the next 180 vblanks to
// cdrom_savestate_boost_vblank.
void cdrom_accelerate_after_savestate() {
  s_boost_vblanks = kBoostVblanks;
  const bool report = psx_env_leading_one("PSX_POST_LOAD_PROBE");
  boost_clamps(report);
  if (report)
    std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostVblanks,
                 static_cast<int>(kBoostCap));
}

void cdrom_savestate_boost_vblank() {
  if (s_boost_vblanks <= 0) return;
  // Repeated at each vblank because commands issued after the load bring new delays that the first
  // pass could not see.
  boost_clamps(false);
  s_boost_vblanks--;
}

int cdrom_savestate_cd_wait_active() {
  // True during the boost while a response is still ahead or a read other than XA runs, the same
  // kinds of wait that boost_clamps shortens.
  return s_boost_vblanks >= 1 && ((g_cd.pending.active && g_cd.pending.due > psx_cycle_count) ||
                                  (g_cd.reading && !g_cd.xa_stream_active));
}

int cdrom_savestate_boost_vblanks_remaining() { return s_boost_vblanks; }
