/*
 * Works out start-up values from the game's configuration and the environment, where a usable
 * environment value wins, and checks numeric settings against their allowed ranges. Results are
 * returned to the caller, except that the overlay step writes the runtime's globals directly.
 */
#include "host/config_apply.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/psx_env.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"

uint32_t gcs_gate_read_ram(uint32_t address, uint32_t count) {
  const uint8_t* ram = memory_get_ram_ptr();
  const uint32_t size = memory_get_ram_bytes();
  if (!ram || size == 0 || count == 0) return 0;
  if (count > 4) count = 4;
  // The mask needs a RAM size that is a power of two. With 0x200000 bytes, 0x801FFFFE becomes
  // 0x1FFFFE, and a four-byte read takes the last two bytes and then bytes 0 and 1, lowest byte
  // first.
  const uint32_t at = address & (size - 1);
  uint32_t value = 0;
  // Wrapping keeps a read that starts in the last bytes inside RAM.
  for (uint32_t i = 0; i < count; ++i) value |= static_cast<uint32_t>(ram[(at + i) % size]) << (8 * i);
  return value;
}

// Once the variable is present the game's value no longer counts, so it can switch the feature off
// as well as on.
int startup_idle_skip(bool game_value) {
  if (psx_env_present("PSX_IDLE_SKIP")) return psx_env_leading_one("PSX_IDLE_SKIP") ? 1 : 0;
  return game_value ? 1 : 0;
}

int startup_idle_skip_ext(bool game_value) {
  if (psx_env_present("PSX_IDLE_SKIP_EXT")) return psx_env_leading_one("PSX_IDLE_SKIP_EXT") ? 1 : 0;
  return game_value ? 1 : 0;
}

void startup_idle_skip_report(int enabled, int ext, int wait_family, size_t counter_sites) {
  std::printf("tessivane: idle_skip %s%s\n", enabled > 0 ? "enabled" : "disabled",
              wait_family >= 0                      ? " (build-selected wait family)"
              : psx_env_present("PSX_IDLE_SKIP") ? " (environment override)"
                                                  : "");
  if (enabled <= 0 || ext <= 0) return;
  // A build-selected wait family, where 0 is also a valid value, replaces the counted sites in the
  // report.
  const size_t n = wait_family >= 0 ? static_cast<size_t>(wait_family) : counter_sites;
  std::printf("tessivane: idle_skip store-counter loops on%s, %zu audited site(s)%s\n",
              psx_env_present("PSX_IDLE_SKIP_EXT") ? " (environment override)" : "", n,
              n == 0 ? " -- none listed, so nothing is skipped" : "");
}

uint32_t startup_guest_cycle_scale(uint32_t game_scale) {
  if (const char* v = psx_env_string("PSX_GUEST_CYCLE_SCALE", nullptr)) {
    const long n = std::strtol(v, nullptr, 10);
    // Text that is not a number parses as 0, so it falls back to the game's scale like zero and
    // negatives do.
    if (n > 0) return static_cast<uint32_t>(n);
  }
  return game_scale;
}

// The order sets the priority: text end, then the game's floor, then the environment. Loading
// 0x98000 bytes at 0x80010000 gives a floor of 0xA8000.
void startup_overlay_region_floor(uint32_t load_address, uint32_t text_size, bool has_floor, uint32_t floor) {
  const auto apply = [](uint32_t value) {
    // Values whose physical address lies below 0x10000 are ignored, leaving the earlier floor.
    if (value & 0x1FFF0000u) g_overlay_region_floor = value & 0x1FFFFFFFu;
  };
  const uint32_t end = (load_address + text_size) & 0x1FFFFFFFu;
  if (end > 0x10000) g_overlay_region_floor = end;
  const uint32_t start = load_address & 0x1FFFFFFFu;
  if (start > 0x10000 && start < g_overlay_region_floor) g_text_image_lo = start;
  if (has_floor) apply(floor);
  if (const char* v = psx_env_string("PSX_OVERLAY_REGION_FLOOR", nullptr); v && *v)
    apply(static_cast<uint32_t>(std::strtoul(v, nullptr, 0)));
  std::printf("tessivane: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
              g_overlay_region_floor, g_text_image_lo);
}

// Zero is kept as a value of its own; numbers in the gaps, such as 50 or 500, and negatives give
// the default `d`.
int32_t pad_hotkey_value(int64_t v, int32_t d) {
  if (v == 0) return 0;
  if ((v >= 1 && v <= 26) || (v >= 100 && v <= 111) || (v >= 1001 && v <= INT32_MAX)) return static_cast<int32_t>(v);
  return d;
}

bool fov_scale_valid(double scale) { return std::isfinite(scale) && scale > 0 && scale <= 8; }

// -1 means no override: 60 gives -1, while 120 is returned as it is.
int startup_frame_interpolation_fps() {
  const char* v = psx_env_string("PSX_FRAME_INTERPOLATION_FPS", nullptr);
  if (!v) return -1;
  const long n = std::strtol(v, nullptr, 10);
  return n == 0 || n >= 90 ? static_cast<int>(n) : -1;
}
