/*
 * Holds injected input, hand and pose data and copies of surfaces, while session calls answer that
 * no headset is present. An override is checked as a whole record before it is stored, and later
 * reads return it in place of the empty live data. Surfaces pass in and out only while the
 * statistics report an open frame. Enable and shutdown both drop the input and hand overrides, but
 * the pose offset lasts until psx_openxr_pose_clear.
 */
#include "render/pass/psx_openxr.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kNoAge = 0xFFFFFFFFu;

PsxOpenXrStats s_stats;
PsxOpenXrHands s_hands;           // the live snapshot
PsxOpenXrInput s_input;           // the last polled record
PsxOpenXrHands s_hands_injected;
PsxOpenXrInput s_input_injected;
int s_hands_override = 0, s_input_override = 0;
// Shared by live and injected hands, so switching between them also gives readers a new number.
uint64_t s_hands_sequence = 0;  // only grows
double s_bob[3] = {};
double s_pitch_deg = 0;
int s_pose_armed = 0;
PsxOpenXrSurface s_surface[2];
uint8_t* s_surface_pixels[2] = {};
size_t s_surface_capacity[2] = {};
// Bit n is set while eye n has a stored surface; a kept pixel buffer alone does not count as one.
uint32_t s_surface_mask = 0;
double s_quad_distance = 0;

// Takes a new sequence number on each call, even if the snapshot was already empty. The injected
// record is not touched.
void hands_clear_live() {
  s_hands = PsxOpenXrHands{};
  s_hands.size = sizeof(PsxOpenXrHands);
  s_hands.age_ms = kNoAge;
  s_hands.sequence = ++s_hands_sequence;
}

bool is_flag(uint32_t v) { return v <= 1; }
// The limit itself passes; NaN and infinities fail.
bool within(double v, double limit) { return std::isfinite(v) && std::fabs(v) <= limit; }
bool in_range(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// lo and hi bound the squared length, so 0.5 to 1.5 accepts lengths from about 0.71 to 1.22.
// Without the length check the components must still be finite, and all zeros pass.
template <typename T>
bool quaternion_ok(const T q[4], bool check_length, double lo, double hi) {
  double n = 0;
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(double(q[i]))) return false;
    n += double(q[i]) * double(q[i]);
  }
  return !check_length || (n >= lo && n <= hi);
}

// The length matters only when flag bit 0 or 1 marks the orientation valid, so a zeroed, inactive
// pose is accepted.
bool hand_pose_ok(const PsxOpenXrHandPose& p) {
  if (!is_flag(p.active) || p.flags > 15) return false;
  for (float c : p.position_m)
    if (!within(c, 100)) return false;
  return quaternion_ok(p.orientation_xyzw, (p.flags & 3) != 0, 0.5, 1.5);
}

// Inactive poses are checked as well. The synthetic and sequence fields are not, because the
// override replaces them.
bool hands_ok(const PsxOpenXrHands& h) {
  if (h.size != sizeof(PsxOpenXrHands) || !is_flag(h.focused) || !is_flag(h.origin_valid)) return false;
  for (double c : h.origin_position_m)
    if (!within(c, 100)) return false;
  if (!quaternion_ok(h.origin_orientation_xyzw, h.origin_valid != 0, 0.5, 1.5)) return false;
  for (const auto& hand : h.pose)
    for (const PsxOpenXrHandPose& p : hand)
      if (!hand_pose_ok(p)) return false;
  return true;
}

// Values of inactive controls must be in range too, although the poll zeroes them afterwards.
bool input_ok(const PsxOpenXrInput& in) {
  if (in.size != sizeof(PsxOpenXrInput) || !is_flag(in.focused)) return false;
  for (int hand = 0; hand < 2; ++hand) {
    if (!is_flag(in.active[hand]) || !is_flag(in.trigger_active[hand]) || !is_flag(in.squeeze_active[hand]))
      return false;
    if (!within(in.stick[hand][0], 1) || !within(in.stick[hand][1], 1)) return false;
    if (!in_range(in.trigger[hand], 0, 1) || !in_range(in.squeeze[hand], 0, 1)) return false;
    if (in.buttons[hand] >= 16 || in.buttons_active[hand] >= 16) return false;
  }
  return true;
}

// Without release the buffers and their capacities stay for reuse, while the cleared mask makes
// the surfaces unavailable.
void surfaces_clear(bool release) {
  for (int eye = 0; eye < 2; ++eye) {
    s_surface[eye] = PsxOpenXrSurface{};
    if (release) {
      std::free(s_surface_pixels[eye]);
      s_surface_pixels[eye] = nullptr;
      s_surface_capacity[eye] = 0;
    }
  }
  s_surface_mask = 0;
}

// Everything enable and shutdown reset but the statistics.
void reset_session_state(bool release_surfaces) {
  surfaces_clear(release_surfaces);
  s_input = PsxOpenXrInput{};
  s_input_injected = PsxOpenXrInput{};
  // Used instead of plain zeroing so that the hand sequence continues across a reset.
  hands_clear_live();
  s_hands_injected = PsxOpenXrHands{};
  s_hands_override = s_input_override = 0;
  s_quad_distance = 0;
}

}  // namespace

int psx_openxr_enable(int on) {
  reset_session_state(false);
  s_stats = PsxOpenXrStats{};
  s_stats.stage = "not_compiled";
  return on ? 0 : 1;
}

void psx_openxr_shutdown() {
  reset_session_state(true);
  s_stats.enabled = 0;
}

void psx_openxr_stats(PsxOpenXrStats* out) {
  if (out) *out = s_stats;
}

int psx_openxr_interp_gate(int a, int b, int c, int d) { return a && b && c && d ? 1 : 0; }

int psx_openxr_view(int) { return 0; }
int psx_openxr_begin(int, int, double) { return 0; }
int psx_openxr_quad() { return 0; }
int psx_openxr_end(int, PsxOpenXrEyeCopy, PsxOpenXrNativeCopy, void*) { return 0; }
void psx_openxr_pair_metadata(uint64_t, uint64_t) {}
void psx_openxr_native_metadata(uint64_t) {}

// An active hand override stays in force, since only the live snapshot is replaced.
void psx_openxr_recenter() { hands_clear_live(); }

int psx_openxr_input(PsxOpenXrInput* out) {
  if (!out || out->size != sizeof(PsxOpenXrInput)) return 0;
  // Read before the record is cleared, so polls count on: after 41 comes 42, whatever sequence an
  // injected record carries.
  const uint64_t sequence = s_input.sequence + 1;
  s_input = PsxOpenXrInput{};
  if (s_input_override) {
    s_input = s_input_injected;
    s_input.synthetic = 1;
    // Masks the polled copy only. The injected record stays whole, so each poll starts again from
    // the values given.
    PsxOpenXrInput& in = s_input;
    for (int hand = 0; hand < 2; ++hand) {
      const bool focused = in.focused != 0;
      if (!focused || !in.active[hand]) in.stick[hand][0] = in.stick[hand][1] = 0;
      if (!focused || !in.trigger_active[hand]) in.trigger[hand] = 0;
      if (!focused || !in.squeeze_active[hand]) in.squeeze[hand] = 0;
      // Buttons 11 with active mask 3 report 3; without focus they report 0.
      in.buttons[hand] = focused ? in.buttons[hand] & in.buttons_active[hand] : 0;
    }
    if (!in.focused) hands_clear_live();
  } else {
    hands_clear_live();
  }
  s_input.size = sizeof(PsxOpenXrInput);
  s_input.sequence = sequence;
  *out = s_input;
  return 1;
}

// Unlike the poll, this ignores out->size. Between a reset and the next poll the record is all
// zero, its size included.
void psx_openxr_input_snapshot(PsxOpenXrInput* out) {
  if (out) *out = s_input;
}

// Takes effect at the next poll; until then the snapshot keeps the last polled record.
int psx_openxr_input_override(const PsxOpenXrInput* record) {
  if (!record) {
    s_input_override = 0;
    s_input_injected = PsxOpenXrInput{};
    return 1;
  }
  if (!input_ok(*record)) return 0;
  s_input_injected = *record;
  s_input_override = 1;
  return 1;
}

int psx_openxr_hands(PsxOpenXrHands* out) {
  if (!out || out->size != sizeof(PsxOpenXrHands)) return 0;
  if (s_hands_override) {
    *out = s_hands_injected;
  } else {
    *out = s_hands;
    // Set on the copy because the live snapshot is all zero until it is first cleared, and an age
    // of 0 would read as fresh data.
    out->size = sizeof(PsxOpenXrHands);
    out->age_ms = kNoAge;
  }
  return 1;
}

int psx_openxr_hands_override(const PsxOpenXrHands* record) {
  if (!record) {
    s_hands_override = 0;
    // Renews the live sequence, so readers notice that the injected hands are gone.
    hands_clear_live();
    return 1;
  }
  if (!hands_ok(*record)) return 0;
  PsxOpenXrHands h = *record;
  h.synthetic = 1;
  h.sequence = ++s_hands_sequence;
  // Without focus or a valid origin all four poses are zeroed; otherwise only the inactive ones
  // are.
  const bool usable = h.focused && h.origin_valid;
  for (auto& hand : h.pose)
    for (PsxOpenXrHandPose& p : hand)
      if (!p.active || !usable) p = PsxOpenXrHandPose{};
  s_hands_injected = h;
  s_hands_override = 1;
  return 1;
}

// All three values are checked before any is stored, so a refusal leaves the old offset whole. A
// zero offset still arms the override.
int psx_openxr_pose_override(double x, double y, double z) {
  if (!within(x, 10) || !within(y, 10) || !within(z, 10)) return 0;
  s_bob[0] = x, s_bob[1] = y, s_bob[2] = z;
  s_pose_armed = 1;
  return 1;
}

int psx_openxr_pose_pitch_override(double degrees) {
  if (!within(degrees, 90)) return 0;
  s_pitch_deg = degrees;
  s_pose_armed = 1;
  return 1;
}

void psx_openxr_pose_clear() {
  s_bob[0] = s_bob[1] = s_bob[2] = 0;
  s_pitch_deg = 0;
  s_pose_armed = 0;
}

// Either array may be null. The offset is added in place, so a second call on the same arrays
// applies it twice.
void psx_openxr_pose_bob(double orientations_xyzw[2][4], double positions_m[2][3]) {
  if (!s_pose_armed) return;
  if (positions_m)
    for (int eye = 0; eye < 2; ++eye)
      for (int i = 0; i < 3; ++i) positions_m[eye][i] += s_bob[i];
  if (!orientations_xyzw || s_pitch_deg == 0) return;
  // Half the pitch in radians, as a quaternion needs: 90 degrees gives pi/4, so rx and rw are both
  // about 0.707.
  const double h = s_pitch_deg * M_PI / 360.0;
  const double rx = std::sin(h), rw = std::cos(h);
  for (int eye = 0; eye < 2; ++eye) {
    double* q = orientations_xyzw[eye];
    // Copied first, because each output below needs the old components.
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    q[0] = rw * x + rx * w;
    q[1] = rw * y - rx * z;
    q[2] = rw * z + rx * y;
    q[3] = rw * w - rx * x;
  }
}

int psx_openxr_surface_valid(const PsxOpenXrSurface* s) {
  if (!s || s->size != sizeof(PsxOpenXrSurface) || s->eye > 1 || !is_flag(s->flags) || !s->pixels) return 0;
  if (s->width < 1 || s->width > 1024 || s->height < 1 || s->height > 1024) return 0;
  for (float c : s->position)
    if (!within(c, 100)) return 0;
  double n = 0;
  for (float c : s->orientation_xyzw) {
    if (!std::isfinite(c)) return 0;
    n += double(c) * double(c);
  }
  // Tighter than the check for hands: the squared length must lie within 0.01 of 1, even when the
  // flag makes the surface face the viewer.
  if (std::fabs(n - 1.0) > 0.01) return 0;
  return in_range(s->width_m, 0.001, 2) && in_range(s->height_m, 0.001, 2) ? 1 : 0;
}

int psx_openxr_surface(const PsxOpenXrSurface* surface) {
  if (!psx_openxr_surface_valid(surface)) return 0;
  if (!s_stats.frame_open || !s_stats.tracking || s_quad_distance > 0) return 0;
  const int eye = int(surface->eye);
  // Validation has limited both sides to 1024, so this is at most 4 MiB.
  const size_t bytes = size_t(surface->width) * surface->height * 4;
  // Buffers only grow: after a 64 x 64 image (16384 bytes), a 32 x 32 one (4096) reuses the block.
  if (bytes > s_surface_capacity[eye]) {
    void* grown = std::realloc(s_surface_pixels[eye], bytes);
    // A failed realloc leaves the old block valid, so the eye's earlier surface remains usable.
    if (!grown) {
      ++s_stats.surface_failures;
      return 0;
    }
    s_surface_pixels[eye] = static_cast<uint8_t*>(grown);
    s_surface_capacity[eye] = bytes;
  }
  std::memcpy(s_surface_pixels[eye], surface->pixels, bytes);
  s_surface[eye] = *surface;
  // The copied record still points at the caller's pixels; redirecting it lets the caller free
  // them after the call.
  s_surface[eye].pixels = reinterpret_cast<const uint32_t*>(s_surface_pixels[eye]);
  ++s_stats.surface_uploads;
  s_surface_mask |= 1u << eye;
  return 1;
}

// The returned pixels belong to this module: a later store for the same eye may overwrite or move
// them, and shutdown frees them.
int psx_openxr_surface_get(int eye, PsxOpenXrSurface* out) {
  if (!out || eye < 0 || eye > 1 || !(s_surface_mask & (1u << eye)) || !s_stats.frame_open ||
      s_quad_distance > 0)
    return 0;
  *out = s_surface[eye];
  return 1;
}

void psx_openxr_stats_set_for_test(const PsxOpenXrStats& stats) { s_stats = stats; }

