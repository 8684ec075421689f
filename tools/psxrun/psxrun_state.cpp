/*
 * Queues save, load and rewind requests at chosen VBlanks and sets up what they need. The begin
 * calls store the requests in file-level state, the VBlank hook compares them with the raise
 * count, and the end calls report the rewind history and close the frame log. Parsed requests
 * share one "N@V" form.
 */
#include "tools/psxrun/psxrun_state.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/frame_log.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"
#include "tools/psxrun/psxrun_output.h"
#include "state/savestate_slots.h"

namespace {

CPUState* s_cpu = nullptr;
PsxrunSlotRequest s_save, s_load;
bool s_rewind = false;
// Here slot holds a rewind tick, not a save slot.
PsxrunSlotRequest s_rewind_to;

}  // namespace

void psxrun_state_vblank() {
  const uint64_t n = g_vblank_raise_count;
  // Equality makes a request fire at its one edge only; the default slot of -1 keeps it off.
  if (s_save.slot >= 0 && n == s_save.vblank) savestate_request_save(s_save.slot);
  if (s_load.slot >= 0 && n == s_load.vblank) savestate_request_load(s_load.slot);
  if (s_rewind) {
    // The host frame loop's part: each VBlank edge is a presented frame, 1000/60 ms apart.
    psx_rewind_note_frame();
    // Multiplying before dividing keeps the rounding from adding up: edge 1 gives 16 ms, edge 3
    // gives 50.
    psx_rewind_present_tick(uint32_t(n * 1000 / 60));
    if (s_rewind_to.slot >= 0 && n == s_rewind_to.vblank) psx_rewind_request_restore(uint32_t(s_rewind_to.slot));
  }
}

// "N@V": N from 0 to max at VBlank V (1 or more).
static bool parse_at_vblank(const char* text, long max, PsxrunSlotRequest* out) {
  if (!text) return false;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  // end == text catches a missing number, as in "@5".
  if (end == text || *end != '@' || n < 0 || n > max) return false;
  const char* v = end + 1;
  const unsigned long long vblank = std::strtoull(v, &end, 10);
  if (end == v || *end != '\0' || vblank == 0) return false;
  // out is written only after every check, so a refused text leaves it unchanged. "12@300" gives
  // slot 12 at VBlank 300.
  out->slot = static_cast<int>(n);
  out->vblank = vblank;
  return true;
}

bool psxrun_parse_slot_request(const char* text, PsxrunSlotRequest* out) {
  return parse_at_vblank(text, kSavestateQuickSlot, out);
}

bool psxrun_state_begin(CPUState* cpu, uint32_t entry_pc, const char* state_dir, const PsxrunSlotRequest& save,
                        const PsxrunSlotRequest& load, const char* frame_log) {
  s_cpu = cpu;
  s_save = save;
  s_load = load;
  if (frame_log) {
    if (!host_frame_log_open(frame_log)) {
      std::fprintf(stderr, "psxrun: cannot write %s\n", frame_log);
      return false;
    }
    host_frame_log_set_cpu(cpu);
  }
  // Slots are configured only when a directory or a request asks for them.
  if (state_dir || save.slot >= 0 || load.slot >= 0)
    savestate_configure(state_dir ? state_dir : "", memory_get_bios_checksum(), entry_pc, nullptr, 0);
  return true;
}

bool psxrun_parse_rewind_request(const char* text, PsxrunSlotRequest* out) {
  // The limit is the largest 32-bit int, so the tick fits the int slot field.
  return parse_at_vblank(text, 0x7FFFFFFFl, out);
}

void psxrun_rewind_begin(uint32_t entry_pc, const PsxrunSlotRequest& restore) {
  s_rewind_to = restore;
  // If configuring returns 0, rewind stays off and the VBlank hook skips it, restore request
  // included.
  s_rewind = psx_rewind_configure(memory_get_bios_checksum(), entry_pc) != 0;
}

bool psxrun_rewind_end(const char* panel_png) {
  // Without rewind this succeeds only if no panel was asked for.
  if (!s_rewind) return panel_png == nullptr;
  const int n = psx_rewind_snap_count();
  std::printf("rewind: frame=%u snaps=%d oldest=%u newest=%u\n", psx_rewind_frame(), n, psx_rewind_tick_at(0),
              psx_rewind_tick_at(n - 1));
  if (!panel_png) return true;
  // Toggling an open browser would close it, hence the test.
  if (!psx_rewind_is_open()) psx_rewind_toggle();
  psx_rewind_present_tick(1);
  psx_rewind_present_tick(1000);
  const uint32_t* pixels = nullptr;
  int w = 0, h = 0;
  std::string error;
  // When no overlay image is available the writer is not called and error stays empty, which
  // selects the "no rewind panel" text below.
  if (!psx_rewind_overlay_image(&pixels, &w, &h) || !psxrun_write_argb_png(panel_png, pixels, w, h, &error)) {
    std::fprintf(stderr, "psxrun: %s: %s\n", panel_png, error.empty() ? "no rewind panel" : error.c_str());
    return false;
  }
  return true;
}

void psxrun_state_end() {
  host_frame_log_close();
}
