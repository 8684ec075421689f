// Input-route admission: the three formats read whole, refused at the first fault, folded into
// run-length steps and installed for playback. The PSXRTI3 container is read by the container's own
// reader (input/input_route_v3.cpp); this file adds the route's own checks and the pad port set-up.
#include <cstdlib>
#include <cstring>

#include "common/le_bytes.h"
#include "common/psx_env.h"
#include "diag/dispatch_rings.h"
#include "diag/exit_origin.h"
#include "diag/parity_trace.h"
#include "input/input_route.h"
#include "input/input_route_internal.h"
#include "input/sio.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/psx_abi.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

// Turns a route file into playback state in the shared session. The magic picks a reader, which
// fills one of three scratch step arrays; the route's own checks and the capture decision follow,
// and the session takes over the steps only when all of them have passed. A refusal prints its
// reason and frees the scratch arrays. The container preload readers at the end reuse the
// session's marker and checkpoint tables, so they need an earlier container admission. While
// capture is armed, an exit handler labels exits that happen inside the observer.
InputRouteSession g_input_route;

namespace {

InputRouteSession& S = g_input_route;

enum Format { kOldDigital, kOldDualShock, kContainer };

// Scratch buffers for all three step layouts, since a container's layout is known only once it has
// been read. There is no destructor, so each path through admission has to reach free_all.
struct StepArrays {
  InputRouteDigitalStep* digital = nullptr;
  InputRouteStep* dual = nullptr;
  InputRouteTwoPadStep* two = nullptr;
  // A partial failure may leave some pointers set; free_all still copes, because free accepts
  // null.
  bool allocate() {
    digital = static_cast<InputRouteDigitalStep*>(std::calloc(kInputRouteRouteSteps, sizeof *digital));
    dual = static_cast<InputRouteStep*>(std::calloc(kInputRouteRouteSteps, sizeof *dual));
    two = static_cast<InputRouteTwoPadStep*>(std::calloc(kInputRouteRouteSteps, sizeof *two));
    return digital && dual && two;
  }
  // An array handed to the session is nulled here first, so this call frees only the ones not
  // kept.
  void free_all() {
    std::free(digital), std::free(dual), std::free(two);
    digital = nullptr, dual = nullptr, two = nullptr;
  }
};

// The table is allocated once and then reused. It survives a refused route, and preload takes its
// presence as the sign that a container was admitted.
bool checkpoint_table() {
  if (!S.checkpoints)
    S.checkpoints = static_cast<InputRouteCheckpoint*>(std::calloc(kInputRouteMaxCheckpoints, sizeof *S.checkpoints));
  return S.checkpoints != nullptr;
}

// Returns 0, the failure result of admission, so a caller can print and leave in one statement.
int refuse(const char* reason, const char* path) {
  std::fprintf(stderr, "input route rejected: %s (%s)\n", reason, path);
  return 0;
}

// With zero_allowed the value "0" counts as unset; without it any value at all refuses the
// capture.
struct DiagnosticSwitch {
  const char* name;
  bool zero_allowed;
};
constexpr DiagnosticSwitch kDiagnosticOnly[] = {
    {"PSX_INPUT_ROUTE_WATCH_U16", false},  {"PSX_INPUT_ROUTE_CARD1_SHA256", false},
    {"PSX_INPUT_ROUTE_NEUTRAL_TAIL", true}, {"PSX_INPUT_ROUTE_CPU_STATE", true},
    {"PSX_INPUT_ROUTE_VIDEO_STATE", true},  {"PSX_INPUT_ROUTE_TRACE", true},
};

// The container reader with the route's own arrays; the 131,072-step capacity needs the admission.
const char* read_container(FILE* f, InputRouteV3Info* info, const StepArrays& a) {
  // The initialiser is positional, and its order (dual, digital, two) differs from the member
  // order of StepArrays.
  InputRouteStepArrays arrays = {a.dual, a.digital, a.two, kInputRouteRouteSteps, kInputRouteBaseSteps};
  return input_route_v3_read_impl_capacity(f, info, &arrays, S.markers, S.checkpoints, nullptr);
}

// The checks a route makes beyond the container's own: executor, reset events, disc roster.
const char* check_events_and_discs(const InputRouteV3Info& in) {
  // The executor must be set before admission, otherwise a route with console events is refused
  // here instead of failing in the middle of playback.
  if (in.console_event_count) {
    if (!S.executor) return "console event executor not configured";
    for (uint32_t i = 0; i < in.console_event_count; ++i)
      if (in.console_events[i].kind == 1) return "console reset event not supported";
  }
  if (!in.disc_set_count) return nullptr;
  // The roster must also be in place by now, with exactly as many discs as the route lists.
  if (in.disc_set_count != input_route_roster_count()) return "console event disc roster count";
  for (uint32_t i = 0; i < in.disc_set_count; ++i) {
    uint32_t kind = 0;
    uint8_t digest[32];
    // The roster counts from 1 and the route's table from 0, so entry i is compared with roster
    // disc i + 1. Order matters, because events name a disc by that number.
    if (input_route_roster_digest(i + 1, &kind, digest)) return "console event disc roster unreadable";
    if (kind != in.disc_set[i].kind || std::memcmp(digest, in.disc_set[i].digest, 32) != 0)
      return "console event disc roster digest";
  }
  return nullptr;
}

// Capture decision: null when armed (with or without capture), else the refusal already printed
// (returns the empty text) or a reason to print.
const char* capture_decision(const char* path, bool two_port, bool dualshock, uint32_t frames) {
  const char* dir = psx_env_get("PSX_INPUT_ROUTE_CAPTURE_DIR");
  if (!dir) return nullptr;
  if (two_port) return "two-port release capture is not supported";
  for (const DiagnosticSwitch& d : kDiagnosticOnly) {
    const char* v = psx_env_get(d.name);
    // For example, PSX_INPUT_ROUTE_TRACE=0 passes, while PSX_INPUT_ROUTE_WATCH_U16=0 still
    // refuses.
    if (!v || (d.zero_allowed && std::strcmp(v, "0") == 0)) continue;
    std::fprintf(stderr,
                 "input route rejected: %s needs the diagnostic product; a release product honours "
                 "PSX_INPUT_ROUTE_CAPTURE_DIR and PSX_INPUT_ROUTE_CAPTURE_EVERY only (%s)\n",
                 d.name, path);
    // Empty but not null: admission still refuses, yet prints no second message.
    return "";
  }
  const int n = std::snprintf(S.release_complete_path, sizeof S.release_complete_path, "%s/complete.json", dir);
  // snprintf returns the length it wanted to write, so a result of 4096 or more means the name was
  // cut. The suffix takes 14 characters, which leaves at most 4081 for the directory. The cut path
  // is cleared so that nothing opens it later.
  if (n < 0 || static_cast<size_t>(n) >= sizeof S.release_complete_path) {
    S.release_complete_path[0] = 0;
    return "the capture directory name is too long";
  }
  if (*dir) {
    // Opening for reading is only an existence test; a finished capture is never mixed with a new
    // one.
    if (FILE* done = std::fopen(S.release_complete_path, "rb")) {
      std::fclose(done);
      return "the capture directory already holds a finished capture";
    }
  }
  static bool s_registered = false;
  // atexit returns 0 on success. The static flag keeps repeated admissions from registering the
  // handler twice, while a failed registration is tried again next time.
  if (!s_registered) s_registered = std::atexit(release_capture_at_exit) == 0;
  // The flag is raised around the observer call so that an exit from inside it is recognised by
  // release_capture_at_exit.
  S.release_in_observer = 1;
  const int ok = dualshock ? input_route_observer_dualshock_init(frames) : input_route_observer_init(frames);
  S.release_in_observer = 0;
  if (!ok) return "the capture directory or interval is not valid";
  // Set only after the observer has accepted the directory and interval; from then on
  // input_route_session_release_override takes its capture path.
  S.release_capture = 1;
  S.release_consumed = 0;
  std::printf("input_route_capture: product=release frames=%u\n", frames);
  return nullptr;
}

// Puts one pad in slot 0 at rest: multitap off, sticks centred at 0x80, and 0xFFFF for the
// buttons, where a set bit means not pressed.
void first_slot_neutral(int config_capable) {
  sio_set_multitap(0);
  sio_set_pad_connected(0, 1);
  sio_set_pad_config_capable(0, config_capable);
  sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
  sio_set_pad_state_slot(0, 0xFFFF);
}

}  // namespace

// Wraps one digital array in the three-array form the record reader takes, leaving the other
// layouts null. The result is null on success, else the reason.
const char* input_route_read_records_capacity(FILE* file, uint32_t frames, InputRouteDigitalStep* steps,
                                              uint32_t* step_count, uint32_t capacity) {
  const InputRouteStepArrays arrays = {nullptr, steps, nullptr, capacity, 0};
  return input_route_read_step_records(file, kInputRouteDigital, frames, &arrays, capacity, step_count);
}

const char* input_dualshock_route_read_records_capacity(FILE* file, uint32_t frames, InputRouteStep* steps,
                                                        uint32_t* step_count, uint32_t capacity) {
  const InputRouteStepArrays arrays = {steps, nullptr, nullptr, capacity, 0};
  return input_route_read_step_records(file, kInputRouteDualShock, frames, &arrays, capacity, step_count);
}

// Reads a 24-byte header, then the records. Both counts stay 0 unless the whole file is accepted,
// so a caller never sees counts from a refused file.
const char* input_route_read_old_format(FILE* f, bool dualshock, InputRouteDigitalStep* digital, InputRouteStep* dual,
                                        uint32_t* step_count, uint32_t* frame_count) {
  *step_count = 0, *frame_count = 0;
  uint8_t h[24];
  if (std::fread(h, 1, 24, f) != 24) return "short header";
  const uint32_t version = dualshock ? 2 : 1, record = dualshock ? 12 : 8;
  // The magic is seven characters; comparing eight bytes also checks the zero after them.
  if (std::memcmp(h, dualshock ? "PSXRTI2" : "PSXRTI1", 8) != 0 || psx_le_get32(h + 8) != version ||
      psx_le_get32(h + 12) != record)
    return "header identity";
  const uint32_t frames = psx_le_get32(h + 16);
  if (psx_le_get32(h + 20) != 0 || frames < 1 || frames > kInputRouteOldMaxFrames)
    return dualshock ? "frame count/reserved" : "frame count";
  uint32_t steps = 0;
  const char* e = dualshock ? input_dualshock_route_read_records_capacity(f, frames, dual, &steps, kInputRouteBaseSteps)
                            : input_route_read_records_capacity(f, frames, digital, &steps, kInputRouteBaseSteps);
  if (e) return e;
  // The file must end right after the last record. fgetc returns EOF for a read error too, so
  // ferror tells the two apart.
  if (std::fgetc(f) != EOF || std::ferror(f)) return "trailing bytes/read error";
  *step_count = steps, *frame_count = frames;
  return nullptr;
}

// Returns 1 once the route is installed, or 0 after the reason has been printed. Later checks run
// only while reason is still null, so the first fault is the one reported.
int input_route_session_admit(const char* path) {
  if (!path) path = "";
  // end_route leaves release_loaded set, so a route that stopped early still blocks a second
  // admission.
  if (S.active || S.release_loaded) return refuse("a route is already armed", path);
  FILE* f = std::fopen(path, "rb");
  if (!f) return refuse("cannot open", path);
  char magic[8];
  // The rewind is needed because each reader parses the header again from the first byte.
  if (std::fread(magic, 1, 8, f) != 8 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return refuse("short header", path);
  }
  Format format;
  if (std::memcmp(magic, "PSXRTI1", 8) == 0) format = kOldDigital;
  else if (std::memcmp(magic, "PSXRTI2", 8) == 0) format = kOldDualShock;
  else if (std::memcmp(magic, "PSXRTI3", 8) == 0) format = kContainer;
  else {
    std::fclose(f);
    return refuse("unsupported route format", path);
  }
  StepArrays a;
  InputRouteV3Info in{};
  const char* reason = nullptr;
  if (!a.allocate()) {
    reason = "out of memory";
  } else if (format == kContainer) {
    // The checkpoint table must exist before the read, since the reader is handed it to fill.
    reason = !checkpoint_table() ? "out of memory" : read_container(f, &in, a);
    if (!reason) reason = check_events_and_discs(in);
  } else {
    in.record_size = format == kOldDualShock ? 12 : 8;
    // The counts go into the same info record the container reader fills, so the steps below treat
    // all formats alike.
    reason = input_route_read_old_format(f, format == kOldDualShock, a.digital, a.dual, &in.step_count, &in.frame_count);
  }
  // A close error is reported only when no earlier fault was found.
  if (std::fclose(f) != 0 && !reason) reason = "close error";
  const bool two_port = format == kContainer && in.port_count == 2;
  // A container is DualShock when its single port has device 2, or when it lists no ports and its
  // records are 12 bytes. With no ports and 8-byte records it is digital.
  const bool dualshock = format == kOldDualShock ||
                         (format == kContainer && (in.port_count == 1 ? in.port_device[0] == 2
                                                                      : in.port_count == 0 && in.record_size == 12));
  if (!reason && dualshock) {
    for (uint32_t i = 0; i < in.step_count; ++i) {
      // Only the first step with an Analog press matters: the answer depends on the environment,
      // not on the step, so the loop stops there.
      if (!a.dual[i].analog) continue;
      if (!input_route_env_is("PSX_INPUT_ROUTE_MODE_MODEL", "source-2.4.2") &&
          !input_route_env_is("PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0"))
        reason = "physical Analog press is not qualified";
      break;
    }
  }
  // This comes last because it changes session state and starts the observer, which must not
  // happen for a route that another check refuses.
  if (!reason) reason = capture_decision(path, two_port, dualshock, in.frame_count);
  if (reason) {
    a.free_all();
    // Markers were read straight into the session, unlike the steps, so a refusal has to wipe
    // them.
    std::memset(S.markers, 0, sizeof S.markers);
    return *reason ? refuse(reason, path) : 0;
  }
  // Installation: keep the one array the route uses.
  S.route_armed = 1;
  S.release_dual = dualshock, S.release_two_digital = two_port;
  // Nulling the local pointer hands ownership to the session; otherwise free_all below would free
  // the steps in use.
  if (dualshock) S.dual = a.dual, a.dual = nullptr;
  else if (two_port) S.two_digital = a.two, a.two = nullptr;
  else S.digital = a.digital, a.digital = nullptr;
  a.free_all();
  S.step_count = in.step_count;
  S.step_index = 0;
  // Playback counts this down, so it starts at the run length of step 0.
  S.step_remaining = static_cast<int32_t>(dualshock ? S.dual[0].count : two_port ? S.two_digital[0].count
                                                                                 : S.digital[0].count);
  S.release_loaded = 1;
  if (dualshock) first_slot_neutral(1);
  const char* name = format == kContainer ? "PSXRTI3" : dualshock ? "PSXRTI2" : "PSXRTI1";
  std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u format=%s product=release\n", in.frame_count,
              in.step_count, name);
  // The old formats stop here: meta stays empty and active stays 0. An old digital route also
  // leaves the pad ports as they were.
  if (format != kContainer) return 1;
  S.meta = in;
  S.next_marker = S.next_event = S.frame = 0;
  // Active covers markers and console events only; the steps play through release_loaded even when
  // it is 0.
  S.active = in.marker_count || in.console_event_count ? 1 : 0;
  if (!dualshock) {
    S.owns_ports = 1;
    first_slot_neutral(0);
    if (two_port) sio_set_pad_connected(1, 1), sio_set_pad_config_capable(1, 0);
  }
  // Without markers there is no completion point to exit at, so the setting is then ignored.
  S.exit_after_markers = input_route_env_is("PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS", "1") && in.marker_count ? 1 : 0;
  std::printf("input_route_extension: identity=%s markers=%u checkpoints=%u\n",
              in.identity_present ? "present" : "absent", in.marker_count, in.checkpoint_count);
  return 1;
}

// Gives 0 for the old formats too, as they never fill meta.
int input_route_session_port_count() { return S.route_armed ? S.meta.port_count : 0; }

namespace {

// One preload reader: the container checks up to the checkpoints, then the records of one kind.
const char* preload(FILE* file, const InputRouteStepArrays& arrays, uint32_t* step_count, uint32_t* frame_count) {
  *step_count = 0, *frame_count = 0;
  if (!S.checkpoints) return "PSXRTI3 route was not admitted";
  if (!file) return "unseekable route";
  InputRouteV3Info info;
  // This reads into the session's own marker and checkpoint tables, so the file should be the
  // admitted route; another one would replace what playback compares against.
  if (const char* e = input_route_v3_read_impl_capacity(file, &info, &arrays, S.markers, S.checkpoints, nullptr))
    return e;
  *step_count = info.step_count, *frame_count = info.frame_count;
  return nullptr;
}

}  // namespace

// The steps array must have room for kInputRouteRouteSteps entries, because that is the capacity
// given to the reader. The two functions below have the same requirement.
const char* input_route_session_read_v3_digital(FILE* file, InputRouteDigitalStep* steps, uint32_t* step_count,
                                                uint32_t* frame_count) {
  const InputRouteStepArrays arrays = {nullptr, steps, nullptr, kInputRouteRouteSteps, kInputRouteBaseSteps};
  return preload(file, arrays, step_count, frame_count);
}

const char* input_route_session_read_v3_dualshock(FILE* file, InputRouteStep* steps, uint32_t* step_count,
                                                  uint32_t* frame_count) {
  const InputRouteStepArrays arrays = {steps, nullptr, nullptr, kInputRouteRouteSteps, kInputRouteBaseSteps};
  return preload(file, arrays, step_count, frame_count);
}

const char* input_route_session_read_v3_two_digital(FILE* file, InputRouteTwoPadStep* steps, uint32_t* step_count,
                                                    uint32_t* frame_count) {
  const InputRouteStepArrays arrays = {nullptr, nullptr, steps, kInputRouteRouteSteps, kInputRouteBaseSteps};
  return preload(file, arrays, step_count, frame_count);
}

// Acts only when the process exits inside an observer call. Whether complete.json can be opened
// then decides between a complete and a failed capture.
void release_capture_at_exit() {
  if (!S.release_in_observer) return;
  FILE* done = std::fopen(S.release_complete_path, "rb");
  psx_crash_trace_set_exit_origin(done ? "input_route_capture_complete" : "input_route_capture_failed");
  if (done) std::fclose(done);
}
