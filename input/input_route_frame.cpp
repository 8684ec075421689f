// Input-route playback at each VBlank: one record from the run-length steps, then the neutral tail;
// console (disc) events at their frames through the host's executor; markers that hash the first
// 2 MiB of guest RAM and compare it with the route's checkpoints.
#include <cstring>

#include "diag/diag_services.h"
#include "input/input_route.h"
#include "input/input_route_internal.h"
#include "input/sio.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_sha256.h"

namespace {

// Two entry points share the session but keep separate positions. input_route_session_boundary
// counts frames, runs due console events and then due markers, and returns -1 to go on or a result
// that ends the run. input_route_session_release_override draws one input word from the steps;
// under capture it first reports to the observer what the pad held from the previous word. A
// failed event ends the route, while a marker mismatch is only remembered until the last marker.
InputRouteSession& S = g_input_route;

// A marker without a checkpoint for its frame prints "unrecorded" and does not count as a
// mismatch.
void check_marker(const InputRouteMarker& m) {
  const InputRouteCheckpoint* expected = nullptr;
  for (uint32_t i = 0; i < S.meta.checkpoint_count && S.checkpoints; ++i)
    if (S.checkpoints[i].frame == m.frame) expected = &S.checkpoints[i];
  // Only the first 2 MiB, also with 8 MiB of RAM; the checkpoint layout fixes it.
  static InputRouteCheckpoint now;
  input_route_checkpoint_compute(memory_get_ram_ptr(), m.frame, psx_cycle_count, &now);
  const bool match =
      expected && expected->cycle == now.cycle && std::memcmp(expected->ram_sha256, now.ram_sha256, 32) == 0;
  // One mismatch sticks: later matching markers do not restore the flag.
  if (expected && !match) S.all_matched = 0;
  char digest[65];
  psx_sha256_hex(now.ram_sha256, digest);
  std::printf("input_route_marker: frame=%u kind=%s cycle=%llu ram_sha256=%s checkpoint=%s\n", m.frame,
              m.kind == kMarkerMenu ? "menu" : "gameplay", static_cast<unsigned long long>(now.cycle), digest,
              !expected ? "unrecorded" : match ? "match" : "mismatch");
  if (expected && !match) {
    // The digest buffer is reused, which is fine only because the computed hash has already been
    // printed.
    psx_sha256_hex(expected->ram_sha256, digest);
    std::printf("input_route_marker_expected: frame=%u cycle=%llu ram_sha256=%s differing_pages=", m.frame,
                static_cast<unsigned long long>(expected->cycle), digest);
    uint32_t differing = 0;
    for (uint32_t p = 0; p < kInputRoutePages; ++p) {
      if (expected->page_hash[p] == now.page_hash[p]) continue;
      // Prints the start offsets of the first 16 differing 4096-byte pages, so page 3 shows as
      // 0x003000. The count afterwards covers all of them.
      if (differing < 16) std::printf("%s0x%06X", differing ? "," : "", p * 4096);
      ++differing;
    }
    std::printf("%s (%u)\n", differing > 16 ? ",..." : "", differing);
  }
  std::fflush(stdout);
}

// Stops events and markers and gives up the ports. The steps stay loaded.
void end_route() { S.owns_ports = S.route_armed = S.active = 0; }

// Runs one console event of frame f; 1, or 0 after printing why it failed.
int run_event(uint32_t f, const InputRouteConsoleEvent& e) {
  const char* path = nullptr;
  // Kind 4 names a disc, whose file may have changed since admission, so its digest is taken
  // again. The disc number counts from 1, hence the - 1 into disc_set. Other kinds pass a null
  // path.
  if (e.kind == 4) {
    uint32_t kind = 0;
    uint8_t digest[32];
    path = input_route_session_roster_path(e.disc);
    const InputRouteDiscEntry& want = S.meta.disc_set[e.disc - 1];
    if (input_route_roster_digest(e.disc, &kind, digest) || kind != want.kind ||
        std::memcmp(digest, want.digest, 32) != 0) {
      std::fprintf(stderr, "input route event failed: frame=%u kind=%u disc=%u reason=disc changed after admission\n",
                   f, e.kind, e.disc);
      return 0;
    }
  }
  char reason[160] = {};
  // Marks the time spent in the executor; it is cleared before the result is examined, so a
  // failure cannot leave it raised.
  S.in_event = 1;
  const int ok = S.executor ? S.executor(e.kind, e.disc, path, reason, sizeof reason) : 0;
  S.in_event = 0;
  if (!ok) {
    std::fprintf(stderr, "input route event failed: frame=%u kind=%u disc=%u%s%s\n", f, e.kind, e.disc,
                 reason[0] ? " reason=" : "", reason);
    return 0;
  }
  return 1;
}

// The next frame's input from the steps, or the neutral tail.
uint16_t release_next_word() {
  // Everything beside the button word goes neutral first, so once the steps run out no stick, mode
  // button or second pad keeps its last value.
  if (S.release_two_digital) S.release_port2 = 0xFFFF;
  if (S.release_dual) S.dual_mode_button = 0, std::memset(S.dual_axes, 0x80, 4);
  // Past the last step the word is 0xFFFF, no button pressed.
  if (S.step_index >= S.step_count) return 0xFFFF;
  uint16_t word;
  uint32_t next_count = 0;
  const uint32_t i = S.step_index;
  if (S.release_dual) {
    word = S.dual[i].buttons;
    std::memcpy(S.dual_axes, S.dual[i].sticks, 4);
    S.dual_mode_button = S.dual[i].analog;
    if (i + 1 < S.step_count) next_count = S.dual[i + 1].count;
  } else if (S.release_two_digital) {
    word = S.two_digital[i].buttons[0];
    S.release_port2 = S.two_digital[i].buttons[1];
    if (i + 1 < S.step_count) next_count = S.two_digital[i + 1].count;
  } else {
    word = S.digital[i].buttons;
    if (i + 1 < S.step_count) next_count = S.digital[i + 1].count;
  }
  // A step with count 3 is returned while the counter reads 3, 2 and 1; on the third call the
  // index moves on and the counter takes the next step's count.
  if (S.step_remaining-- == 1) {
    ++S.step_index;
    if (S.step_index < S.step_count) S.step_remaining = static_cast<int32_t>(next_count);
  }
  return word;
}

}  // namespace

// Returns -1 to go on, 2 after a failed event, and, with exit_after_markers set, 0 or 3 once the
// last marker has matched or some marker has not.
int input_route_session_boundary() {
  if (!S.active) return -1;
  const uint32_t f = S.frame++;
  // The test is for equality, so events must be sorted by frame: one whose frame has passed would
  // block those behind it. Events run before markers, so a marker on the same frame hashes RAM
  // after them.
  while (S.next_event < S.meta.console_event_count && S.meta.console_events[S.next_event].frame == f) {
    if (!run_event(f, S.meta.console_events[S.next_event])) {
      end_route();
      return 2;
    }
    ++S.next_event;
  }
  // Once the last marker is done this test fails, which keeps the completion line from printing on
  // each later frame.
  if (S.next_marker < S.meta.marker_count) {
    while (S.next_marker < S.meta.marker_count && S.markers[S.next_marker].frame == f)
      check_marker(S.markers[S.next_marker++]);
    if (S.next_marker == S.meta.marker_count) {
      std::printf("input_route_markers_complete: markers=%u result=%s\n", S.meta.marker_count,
                  S.all_matched ? "match" : "mismatch");
      std::fflush(stdout);
      if (S.exit_after_markers) return S.all_matched ? 0 : 3;
    }
  }
  return -1;
}

int input_route_session_release_override() {
  if (!S.release_loaded) return -1;
  if (!S.release_capture) return release_next_word();
  S.release_in_observer = 1;
  // On the first call no word has been delivered yet, so there is nothing to report.
  if (S.release_consumed > 0) {
    if (S.release_dual) {
      uint8_t sticks[4];
      sio_get_pad_sticks(0, sticks);
      int delivered = sio_get_multitap() ? 0 : sio_get_pad_connected(0);
      // With this setting, delivery also requires a DualShock at rest in the second port: no
      // buttons, no mode press, sticks centred.
      if (delivered && input_route_env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral")) {
        uint8_t p2[4];
        sio_get_pad_sticks(1, p2);
        delivered = sio_get_pad_config_capable(1) && (sio_get_pad_buttons_slot(1) & 0xFFFF) == 0xFFFF &&
                    !sio_get_pad_mode_button(1) && p2[0] == 0x80 && p2[1] == 0x80 && p2[2] == 0x80 && p2[3] == 0x80;
      }
      input_route_observer_dualshock_applied(static_cast<int>(sio_get_pad_buttons_slot(0) & 0xFFFF), sticks, delivered,
                                             sio_get_pad_config_capable(0), sio_get_pad_analog(0));
    } else {
      input_route_observer_applied(static_cast<int>(sio_get_pad_buttons_slot(0) & 0xFFFF), sio_get_pad_connected(0),
                                   sio_get_pad_analog(0));
    }
  }
  input_route_observer_boundary(S.release_consumed, s_frame_count);
  // At the terminal frame no further word is drawn; the pad keeps the buttons it already has.
  if (input_route_observer_terminal_frame()) {
    S.release_in_observer = 0;
    return static_cast<int>(sio_get_pad_buttons_slot(0) & 0xFFFF);
  }
  // Must come before the observer calls, because it also sets the sticks and mode button they
  // report.
  const uint16_t word = release_next_word();
  if (S.release_dual) {
    // Source frames count from 1: the first word, drawn with release_consumed at 0, is frame 1.
    input_route_observer_source_frame(uint64_t(S.release_consumed) + 1);
    input_route_observer_dualshock_input(word, S.dual_axes, S.dual_mode_button);
  } else {
    input_route_observer_input(word);
  }
  ++S.release_consumed;
  S.release_in_observer = 0;
  return word;
}

int input_route_session_armed() { return S.route_armed || S.owns_ports; }
