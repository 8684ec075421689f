// Input routes: recorded pad input (PSXRTI1 digital, PSXRTI2 DualShock, or the PSXRTI3 container)
// played from the first frame instead of host input. Admission reads and checks a whole route and
// folds its records into run-length steps; the identity part binds a route to the product and its
// discs; playback hands out one record per VBlank, runs disc events at their frames and hashes guest
// RAM at markers. Everything runs on the emulator thread and takes no locks.
//
// The records and the route description are the container's (input/input_route_v3.h):
// `InputRouteV3Info` is the description, `InputRouteDigitalStep`, `InputRouteStep` (DualShock) and
// `InputRouteTwoPadStep` the steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "disc/cdrom.h"
#include "input/input_route_v3.h"

constexpr uint32_t kInputRouteOldMaxFrames = 1000000;  // PSXRTI1 and PSXRTI2
constexpr uint32_t kInputRouteBaseSteps = 65536;       // without the capacity admission

// Runs a disc event (2 tray open, 3 tray close, 4 disc select with the image path); 1, or 0 with a
// reason in `reason`.
typedef int (*InputRouteEventExecutor)(uint8_t kind, uint8_t disc, const char* path, char* reason, size_t size);

// The playback position.
struct InputRouteSessionCheckpoint {
  uint32_t active, owns_ports, armed, frame, next_marker, next_event, all_matched, exit_after_markers;
};

// ---- Admission ----

// 1 when the route at `path` is armed; 0 after printing why it is refused.
int input_route_session_admit(const char* path);
// 0 while no route is armed, else the route's declared port count (0 without a layout).
int input_route_session_port_count();
// PSXRTI3 readers for the debug server's preload: steps (room for 131,072), step and frame counts.
// Null, or the refusal text. They fill the marker and checkpoint tables and nothing else.
const char* input_route_session_read_v3_digital(FILE* file, InputRouteDigitalStep* steps, uint32_t* step_count,
                                                uint32_t* frame_count);
const char* input_route_session_read_v3_dualshock(FILE* file, InputRouteStep* steps, uint32_t* step_count,
                                                  uint32_t* frame_count);
const char* input_route_session_read_v3_two_digital(FILE* file, InputRouteTwoPadStep* steps, uint32_t* step_count,
                                                    uint32_t* frame_count);
// The record readers of PSXRTI1 (digital) and PSXRTI2 (DualShock) bodies.
const char* input_route_read_records_capacity(FILE* file, uint32_t frames, InputRouteDigitalStep* steps,
                                              uint32_t* step_count, uint32_t capacity);
const char* input_dualshock_route_read_records_capacity(FILE* file, uint32_t frames, InputRouteStep* steps,
                                                        uint32_t* step_count, uint32_t capacity);
// Reads a whole PSXRTI1 or PSXRTI2 file (header, records, end of file) into steps of room 65,536.
const char* input_route_read_old_format(FILE* file, bool dualshock, InputRouteDigitalStep* digital,
                                        InputRouteStep* dual, uint32_t* step_count, uint32_t* frame_count);
// Exit handler of a capture admission: labels the exit when it happens inside observer work.
void release_capture_at_exit();

// ---- The observer (capture into PSX_INPUT_ROUTE_CAPTURE_DIR) ----
// It audits what a recorded-input route supplied and what the pad port applied.

int input_route_observer_init(uint32_t frames);
int input_route_observer_dualshock_init(uint32_t frames);
void input_route_observer_input(int word);
void input_route_observer_dualshock_input(int word, const uint8_t axes[4], int mode_button);
void input_route_observer_source_frame(uint64_t frame);
void input_route_observer_applied(int buttons, int connected, int analog);
void input_route_observer_dualshock_applied(int buttons, const uint8_t sticks[4], int port2_neutral, int config_capable,
                                            int analog);
void input_route_observer_boundary(uint64_t consumed, uint64_t frame);
int input_route_observer_terminal_frame();
void input_route_observer_resume(uint64_t consumed);
int input_route_observer_two_digital_init(uint32_t inputs);
void input_route_observer_port2_input(int word);
void input_route_observer_port2_applied(int buttons, int connected, int analog);
void input_route_observer_set_end(uint32_t inputs);
// A capture asked for the register streams (PSX_INPUT_ROUTE_TRACE=1): the drive's trace is dumped at its end.
bool input_route_observer_register_stream();
// A new file `name` in the observer's output folder; the program ends when it cannot be created.
FILE* input_route_observer_output(const char* name);
int input_route_observer_checkpoint_active();
int input_route_observer_checkpoint_save();
int input_route_observer_checkpoint_prepare();

// ---- Identity and disc digests ----

const char* input_route_session_set_product(const char* serial, const char* disc_path, const char* bios_path);
void input_route_session_set_disc(const char* serial, const char* disc_path);
int input_route_session_set_disc_roster(const char* const* discs, int count);
int input_route_session_prefetch_disc_digest();
// 1 when the digest of the image at `path` was computed (without the cache) into both outputs.
int input_route_session_asset_digest(const char* path, uint32_t* kind, uint8_t digest[32]);
// 1 when the admitted route may play on this product; 0 after printing the table of differences.
int input_route_session_verify_identity(int hle_calls, int hle_boot);
int input_route_session_identity(InputRouteV3Info* out, int hle_calls, int hle_boot, char* error, size_t size);
// Roster path of disc `index` (1-based), or null.
const char* input_route_session_roster_path(uint32_t index);

// ---- Playback ----

int input_route_session_boundary();          // -1 go on, 0 markers matched, 2 event failed, 3 mismatch
int input_route_session_release_override();  // the frame's port-1 word, or -1 without a route
int input_route_session_release_port2(uint16_t* word);
int input_route_session_release_dualshock(uint16_t word);
int input_route_session_owns_ports();
int input_route_session_armed();
int input_route_session_preserves_ports_on_refresh();
void input_route_session_set_event_executor(InputRouteEventExecutor executor);
int input_route_session_event_position(uint32_t* boundary, uint32_t* ordinal);
int input_route_session_event_receipt(uint8_t kind, uint8_t disc, int result, uint64_t runtime_frame, uint64_t cycle,
                                      const CdromRouteState* before, const CdromRouteState* after,
                                      const char* image_path, int source_available, const char* reason);
int input_route_session_checkpoint_get(InputRouteSessionCheckpoint* out);
int input_route_session_checkpoint_validate(const InputRouteSessionCheckpoint* record);
int input_route_session_checkpoint_restore(const InputRouteSessionCheckpoint* record, const char* receipts,
                                           size_t length);
int input_route_session_checkpoint_flush();

// Recording needs the diagnostic product: these refuse or do nothing.
int input_route_session_recording();
int input_route_session_record_begin(const char* path);
void input_route_session_record_input();
int input_route_session_request_marker();
int input_route_session_record_status(char* buffer, size_t size);
