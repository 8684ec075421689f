/*
 * Writes a JSON receipt to the path in PSX_OPENXR_READY_FILE once OpenXR frames are being
 * submitted, or once a requested savestate load has failed. Each tick first follows changes of
 * execution, session and load request, then tests whether a result can be published. Every such
 * change raises the bar for submitted frames, so the receipt speaks for frames sent after it. The
 * state lives in one Receipt object without locking, so ticks must not run concurrently.
 */
#include "host/openxr_ready.h"

#include <SDL3/SDL_timer.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "common/psx_env.h"
#include "host/machine_run.h"
#include "state/savestate.h"

namespace {

// wanted says that a load was asked for, recorded that its request was seen, resolved that the
// outcome is known, and ok what it was. slot is -1 when there is none or its text was invalid.
struct LoadState {
  uint64_t execution = 0, serial = 0;
  uint32_t status_generation = 0;
  int wanted = 0, recorded = 0, resolved = 0, ok = 0, slot = -1;
  const char* error = nullptr;
};

struct Receipt {
  bool initialised = false, requested = false;
  std::string path;
  uint64_t observed_execution = 0, observed_session = 0;
  bool published_for_session = false;
  // submission_floor is the submitted count at the last restart or completed load; ready needs a
  // higher count. retry_at_ms holds back writing after a failure.
  uint64_t retry_at_ms = 0, submission_floor = 0;
  LoadState load;
};
Receipt s_receipt;

uint64_t sdl_now() { return SDL_GetTicks(); }
uint64_t (*s_clock)() = sdl_now;

void take_request(LoadState& l) {
  const OpenxrReadyLoadRequest& r = g_openxr_ready_load_request;
  l.serial = r.serial;
  // The savestate status must pass this generation before it can count as the answer to this
  // request.
  l.status_generation = r.status_generation;
  l.slot = r.slot;
  l.error = r.error;
  l.recorded = 1;
  l.ok = 0;
  // A request that already carries an error is settled at once as failed, with no completion to
  // wait for.
  l.resolved = r.error ? 1 : 0;
}

// New tracking for this execution; its load request is taken when it already came.
void reset_load(LoadState& l, uint64_t execution) {
  l.execution = execution;
  l.serial = 0;
  l.recorded = 0;
  l.ok = 0;
  l.error = nullptr;
  // With no load wanted there is nothing to wait for, so it counts as resolved.
  l.resolved = !l.wanted;
  const OpenxrReadyLoadRequest& r = g_openxr_ready_load_request;
  if (l.wanted && r.execution == execution && r.serial != 0) take_request(l);
}

void first_tick() {
  Receipt& s = s_receipt;
  // Set before any early return: the path is examined once, and a refused one leaves requested
  // false, which makes later ticks return at once.
  s.initialised = true;
  const char* path = psx_env_get("PSX_OPENXR_READY_FILE");
  if (!path || !*path) return;
  struct stat st;
  // lstat does not follow links, so even a dangling symbolic link counts as existing. Only "no
  // such file" lets the path through.
  if (::lstat(path, &st) == 0 || errno != ENOENT) {
    std::fprintf(stderr, "tessivane: refusing %s OpenXR readiness path '%s'\n",
                 ::lstat(path, &st) == 0 ? "existing" : "unreadable", path);
    return;
  }
  s.path = path;
  s.requested = true;
  const char* slot_text = psx_env_get("PSX_LOAD_SLOT");
  if (!slot_text || !*slot_text) {
    s.load.wanted = 0, s.load.resolved = 1, s.load.slot = -1;
  } else if (const int slot = machine_load_slot(slot_text); slot >= 0) {
    s.load.wanted = 1, s.load.recorded = 0, s.load.resolved = 0, s.load.slot = slot;
  } else {
    s.load.wanted = 1, s.load.slot = -1;
    // Invalid slot text is recorded as a failed request, so that it can end in a receipt with an
    // error instead of endless waiting.
    openxr_ready_record_load_request(-1, "state_load_request_invalid");
  }
  s.observed_execution = g_openxr_ready_execution_generation;
  s.load.execution = s.observed_execution;
  if (s.load.wanted && g_openxr_ready_load_request.execution == s.observed_execution &&
      g_openxr_ready_load_request.serial != 0)
    take_request(s.load);
}

}  // namespace

void openxr_ready_set_clock(uint64_t (*now_ms)()) { s_clock = now_ms ? now_ms : sdl_now; }

void openxr_ready_report_tick(uint64_t frame) {
  Receipt& s = s_receipt;
  if (!s.initialised) first_tick();
  if (!s.requested) return;
  PsxOpenXrStats xr{};
  psx_openxr_stats(&xr);
  LoadState& l = s.load;
  const OpenxrReadyLoadRequest& r = g_openxr_ready_load_request;
  // A new execution starts the tracking afresh, and frames submitted before it no longer count.
  // Within the same execution, a new serial means a newer load request replaces the tracked one.
  if (g_openxr_ready_execution_generation != s.observed_execution) {
    s.observed_execution = g_openxr_ready_execution_generation;
    reset_load(l, s.observed_execution);
    s.published_for_session = false;
    s.submission_floor = xr.submitted;
  } else if (l.wanted && r.execution == s.observed_execution && r.serial != 0 && r.serial != l.serial) {
    take_request(l);
  }
  if (xr.session_generation != 0 && xr.session_generation != s.observed_session) {
    // The first session seen is no restart, so load progress made before it is kept; a later
    // change of session resets it.
    if (s.observed_session != 0) reset_load(l, s.observed_execution);
    s.observed_session = xr.session_generation;
    s.published_for_session = false;
    s.submission_floor = xr.submitted;
  }
  SavestateStatus st{};
  savestate_get_status(&st);
  // The load is finished when nothing is pending and a newer status reports a load of this very
  // slot, so a save or another slot's load does not count.
  if (l.wanted && l.recorded && !l.resolved && st.pending == 0 && st.generation > l.status_generation &&
      st.last_load && st.last_slot == l.slot) {
    l.resolved = 1;
    l.ok = st.last_ok;
    // If 40 frames were submitted when the load completed, ready needs at least 41: a frame from
    // before the load proves nothing about the loaded state.
    s.submission_floor = xr.submitted;
  }
  const uint64_t now = s_clock();
  // Placed after the tracking, so changes are still followed while a retry waits or after a
  // receipt was published.
  if (now < s.retry_at_ms || s.published_for_session) return;
  struct stat st_path;
  if (::lstat(s.path.c_str(), &st_path) == 0) return;  // a receipt never replaces a file
  int ready;
  const char* error;
  // The last submission must belong to the current session, which must still be active and
  // running; a count above the floor alone could come from an earlier one.
  if ((!l.wanted || (l.resolved && l.ok)) && xr.session_generation != 0 &&
      xr.session_generation == xr.submitted_session_generation && xr.submitted > s.submission_floor &&
      psx_openxr_session_active() && xr.running) {
    ready = 1, error = "";
  } else if (l.wanted && l.resolved && !l.ok) {
    // A failed load is reported without waiting for an OpenXR session. Anything else undecided
    // returns and is tested again at the next tick.
    ready = 0, error = l.error ? l.error : "state_load_failed";
  } else {
    return;
  }
  char status[512];
  if (!savestate_status_json(status, sizeof status)) status[0] = 0;
  char text[2048];
  const int n = std::snprintf(
      text, sizeof text,
      "{\"schema\":2,\"ready\":%d,\"error\":\"%s\",\"frame\":%llu,\"openxr\":{\"session_generation\":%llu,"
      "\"submitted_session_generation\":%llu,\"running\":%u,\"tracking\":%u,\"submitted\":%llu,\"empty\":%llu,"
      "\"failures\":%llu},\"savestate\":{%s}}\n",
      ready, error, static_cast<unsigned long long>(frame), static_cast<unsigned long long>(xr.session_generation),
      static_cast<unsigned long long>(xr.submitted_session_generation), xr.running, xr.tracking,
      static_cast<unsigned long long>(xr.submitted), static_cast<unsigned long long>(xr.empty),
      static_cast<unsigned long long>(xr.failures), status);
  std::string why;
  // snprintf returns the length the full text would have had, so it is limited to the 2047
  // characters the buffer can hold; a negative result writes none.
  if (psx::atomic_write_file(s.path, text, n > 0 ? std::min<size_t>(size_t(n), sizeof text - 1) : 0, &why)) {
    s.published_for_session = true;
  } else {
    // A failed write is tried again after a second rather than at every tick, which also limits
    // the message below.
    s.retry_at_ms = now + 1000;
    std::fprintf(stderr, "tessivane: cannot publish OpenXR startup receipt '%s': %s\n", s.path.c_str(), why.c_str());
  }
}
