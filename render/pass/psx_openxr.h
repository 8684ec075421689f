// The host's boundary to an OpenXR headset runtime. This program carries no runtime: every call that
// would reach one answers as if no session existed, enabling is refused and the statistics say
// "not_compiled". What is live: the record formats and their checks, the input, hand and pose
// overrides that debug tools and plug-ins inject, and the surface copies handed to the OpenGL side.
// Records carry their own size in the first word and are refused when it differs. No locks: plain
// global state read and written by whole-record copies, on the thread that owns the GL context.
#pragma once
#include <cstddef>
#include <cstdint>

struct PsxOpenXrHandPose {
  uint32_t active;  // 0/1
  uint32_t flags;   // 0..15; bits 0 and 1: the orientation is valid
  float position_m[3];
  float orientation_xyzw[4];
};
static_assert(sizeof(PsxOpenXrHandPose) == 36);

struct PsxOpenXrHands {
  uint32_t size;  // 240
  uint32_t focused, synthetic, origin_valid;
  uint64_t sequence, predicted_time;
  uint32_t age_ms;  // 0xFFFFFFFF: no data
  uint32_t reserved;
  double origin_position_m[3];
  double origin_orientation_xyzw[4];
  PsxOpenXrHandPose pose[2][2];  // by hand, then by pose kind
};
static_assert(sizeof(PsxOpenXrHands) == 240);
static_assert(offsetof(PsxOpenXrHands, origin_position_m) == 40 && offsetof(PsxOpenXrHands, pose) == 96);

struct PsxOpenXrInput {
  uint32_t size;  // 96
  uint32_t focused;
  uint32_t active[2];
  uint32_t synthetic;
  float stick[2][2];  // x, y per hand
  uint32_t reserved;
  uint64_t sequence;
  float trigger[2], squeeze[2];
  uint32_t trigger_active[2], squeeze_active[2];
  uint32_t buttons[2], buttons_active[2];  // masks below 16
};
static_assert(sizeof(PsxOpenXrInput) == 96);
static_assert(offsetof(PsxOpenXrInput, stick) == 20 && offsetof(PsxOpenXrInput, sequence) == 40 &&
              offsetof(PsxOpenXrInput, trigger) == 48 && offsetof(PsxOpenXrInput, buttons_active) == 88);

// A flat image a plug-in shows in the headset, width x height 32-bit RGBA pixels (row 0 at the
// bottom edge). flags bit 0: turn to face the viewer instead of using the orientation.
struct PsxOpenXrSurface {
  uint32_t size;  // 64
  uint32_t eye;   // 0/1
  uint32_t width, height;  // 1..1024
  uint32_t flags;          // 0/1
  float position[3];       // metres
  float orientation_xyzw[4];
  float width_m, height_m;  // 0.001..2
  const uint32_t* pixels;
};
static_assert(sizeof(PsxOpenXrSurface) == 64 && offsetof(PsxOpenXrSurface, pixels) == 56);

// One eye's view as the runtime located it, and the GTE record made from it.
struct PsxOpenXrEyeView {
  float position_m[3];
  float orientation_xyzw[4];
  float fov_lrud[4];  // radians: left, right, up, down
  int32_t rotation_q12[9], translation[3], projection_q16[4];
};
static_assert(sizeof(PsxOpenXrEyeView) == 108);

// Copied whole (864 bytes). The session flags come first and the surface counters last; between them
// the failure texts, the session and submission counters, the graphics binding and the eye views.
struct PsxOpenXrStats {
  uint32_t compiled, enabled, initialized, running, state, tracking, frame_open;
  int32_t result;
  int32_t last_failure_result;
  uint32_t origin_inversion_streak, origin_ambiguous;
  uint32_t submitted_layer, submitted_source, submitted_surfaces;
  const char* stage;  // null until an enable attempt (shown as "off")
  char last_failure[240];
  char runtime[128];  // the runtime's name, empty without one
  uint64_t view_flags, waits, submitted, empty, failures, session_generation, submitted_session_generation,
      predicted_time;
  uint64_t gl_version, min_gl_version, max_gl_version;
  int64_t swapchain_format;  // the headset image's GL internal format
  uint64_t quad_submitted, native_submitted, submitted_native_frame, losses;
  uint64_t submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
  double ipd_m, origin_up_dot, units_per_meter;
  double quad_distance_m, quad_width_m, quad_height_m;
  PsxOpenXrEyeView eyes[2];
  uint64_t surface_uploads, surface_failures;
};
static_assert(sizeof(PsxOpenXrStats) == 864);
static_assert(offsetof(PsxOpenXrStats, result) == 28 && offsetof(PsxOpenXrStats, eyes) == 632 &&
              offsetof(PsxOpenXrStats, surface_uploads) == 848);

// The copy callbacks a frame end hands over: an eye into a headset image, or the native picture.
using PsxOpenXrEyeCopy = int (*)(int eye, unsigned texture, int width, int height);
using PsxOpenXrNativeCopy = int (*)(void* context, unsigned texture, int width, int height);

// Resets surfaces, input, hands, both overrides, the quad distance and the statistics (stage
// "not_compiled"); 1 for a disable, 0 (refused) for an enable.
int psx_openxr_enable(int on);
// As a disable, but only `enabled` of the statistics is cleared; frees the surface copies.
void psx_openxr_shutdown();
int psx_openxr_session_active();  // compiled, enabled, initialized and running: never here
void psx_openxr_stats(PsxOpenXrStats* out);  // null ignored
int psx_openxr_interp_gate(int a, int b, int c, int d);  // 1 when all four are non-zero

// The runtime's frame: answered as without a session (0, nothing done).
int psx_openxr_view(int index);
int psx_openxr_begin(int width, int height, double units_per_meter);
int psx_openxr_quad();
int psx_openxr_end(int submit, PsxOpenXrEyeCopy copy_eye, PsxOpenXrNativeCopy copy_native, void* context);
void psx_openxr_pair_metadata(uint64_t pair_id, uint64_t guest_cycle);
void psx_openxr_native_metadata(uint64_t frame);

void psx_openxr_recenter();  // forgets the live hand snapshot
// Polls input into out (size 96; else 0): the injected record when overridden, else nothing.
int psx_openxr_input(PsxOpenXrInput* out);
void psx_openxr_input_snapshot(PsxOpenXrInput* out);  // the last polled record; null ignored
// null switches the override off; 0 for an invalid record (nothing changed).
int psx_openxr_input_override(const PsxOpenXrInput* record);
// out->size must be 240; the injected hands when overridden, else the live snapshot (age 0xFFFFFFFF).
int psx_openxr_hands(PsxOpenXrHands* out);
int psx_openxr_hands_override(const PsxOpenXrHands* record);

// Pose offset applied to both eyes: metres (each at most 10) and a pitch about X (at most 90 degrees).
int psx_openxr_pose_override(double x, double y, double z);
int psx_openxr_pose_pitch_override(double degrees);
void psx_openxr_pose_clear();
// When armed: adds the offset to both positions and pre-multiplies both orientations by the pitch.
void psx_openxr_pose_bob(double orientations_xyzw[2][4], double positions_m[2][3]);

int psx_openxr_surface_valid(const PsxOpenXrSurface* surface);
// Stores a copy of the surface for its eye while a headset frame is open and tracked; 0 otherwise.
int psx_openxr_surface(const PsxOpenXrSurface* surface);
// The stored surface of an eye, its pixels pointing at the stored copy; 0 when none or no frame open.
int psx_openxr_surface_get(int eye, PsxOpenXrSurface* out);

// Test seam: the statistics as a runtime would leave them (e.g. a running session with an open,
// tracked frame), so that surfaces store and the OpenGL copies run without a headset.
void psx_openxr_stats_set_for_test(const PsxOpenXrStats& stats);
