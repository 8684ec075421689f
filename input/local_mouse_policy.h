// The local mouse policy: a plug-in lets the host mouse steer the game. While the policy allows it,
// a left click captures the mouse, motion and wheel reach the plug-in as events, and the plug-in's
// stick values replace one stick of player 1's pad. Every step is guarded by the host state and by
// event timestamps, so stale or out-of-order input never reaches the plug-in. Platform-neutral: all
// times are injected (nanoseconds on SDL's tick clock).
#pragma once

#include <cstdint>

extern "C" {

struct VIZOveMouseEvent {
  uint32_t size;  // 32
  uint32_t kind;  // 0 neutral, 1 capture begins, 2 motion, 3 hold begins, 4 hold ends, 5 wheel
  uint64_t time;
  double x, y;
};
static_assert(sizeof(VIZOveMouseEvent) == 32, "mouse event is 32 bytes");

struct VIZOveMouseSample {
  uint32_t size;    // 16
  uint32_t active;  // 0 or 1
  uint32_t x, y;    // 0..255
};
static_assert(sizeof(VIZOveMouseSample) == 16, "mouse sample is 16 bytes");

struct VIZOveMousePolicy {
  uint32_t struct_size;  // 32
  uint32_t hold_mode;    // 0 none, 1 right button, 2 Left Alt
  int (*allow)(uint16_t pad_buttons);
  void (*event)(const VIZOveMouseEvent* event);
  void (*sample)(uint64_t time, VIZOveMouseSample* sample);
};
static_assert(sizeof(VIZOveMousePolicy) == 32, "mouse policy is 32 bytes");

// 1 when installed; otherwise a line on stderr and 0.
int psx_mod_set_local_mouse_policy(const VIZOveMousePolicy* policy);
int psx_mod_set_local_mouse_persistent_capture(int on);
int psx_mod_set_local_mouse_capture_across_transitions(int on);
}

namespace psx {

enum MouseControl : uint32_t { kMouseNone, kMouseLeft, kMouseMiddle, kMouseRight, kMouseX1, kMouseX2, kMouseEscape, kMouseLeftAlt };

struct LocalMouseHost {
  uint16_t pad_buttons = 0xFFFF;
  bool live = false, focused = false, pad_present = false, pad_is_analog = false, stick_moved = false,
       start_held = false, hold_bound = false;
};

struct LocalMouseCallbacks {
  void* user;
  bool (*capture)(void* user, bool on);
  void (*suppress)(void* user, MouseControl control);
  void (*notice)(void* user, const char* text);
};

class LocalMousePolicy {
 public:
  explicit LocalMousePolicy(const LocalMouseCallbacks& callbacks) : cb_(callbacks) {}
  bool install(const VIZOveMousePolicy* policy);
  void clear();
  bool persistent_capture(bool on);
  bool capture_across_transitions(bool on);
  void dispatch(uint32_t kind, uint64_t time, double x, double y);
  void reset() { release(); }
  MouseControl hold_control() const;
  bool allowed() const;
  bool capture_allowed() const;
  void suspend();
  void update(uint64_t now, const LocalMouseHost& host);
  bool valid_time(uint64_t event_time, uint64_t now);
  bool control(uint64_t event_time, uint64_t now, MouseControl control, bool down, bool repeat);
  void sync_left(uint64_t now, bool left_held_now);
  void motion(uint64_t event_time, uint64_t now, double dx, double dy);
  void sample(uint64_t now, uint8_t* x, uint8_t* y);
  bool wheel(uint64_t event_time, uint64_t now, double x, double y);

  bool installed() const { return policy_.event != nullptr; }
  bool captured() const { return captured_; }
  bool suspended() const { return suspended_; }
  const LocalMouseHost& host() const { return host_; }

 private:
  void release();
  bool keep() const { return allowed() || (across_ && capture_allowed()); }
  bool event_time_valid(uint64_t t, uint64_t now) const;
  bool left_release(uint64_t event_time, uint64_t now);
  void drop_or_suspend();

  LocalMouseCallbacks cb_;
  VIZOveMousePolicy policy_{};
  LocalMouseHost host_{};
  uint64_t last_update_ = 0, last_event_ = 0, valid_from_ = 0;
  bool has_update_ = false, has_event_ = false, captured_ = false, hold_down_ = false, hold_latch_ = false,
       left_down_ = false, left_consumed_ = false, hold_begun_ = false, hold_notice_ = false, fail_notice_ = false,
       persistent_ = false, across_ = false, suspended_ = false;
};

}  // namespace psx
