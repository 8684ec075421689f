/*
 * Turns host mouse events into plug-in events through a small state machine: idle, captured and,
 * in some modes, suspended. update() stores the host state and clock that later control(),
 * motion(), wheel() and sample() calls are judged by, so it has to run before them. A left press
 * starts a capture, and release() is the common way back to idle, while suspend() keeps the
 * capture but silences it. Both move valid_from_ forward, which shuts out events stamped before
 * the last update.
 */
#include "input/local_mouse_policy.h"

#include <cmath>

namespace psx {

namespace {
constexpr uint64_t kWindowNs = 250000000;  // how stale an event or how long a frame gap may be
}

bool LocalMousePolicy::install(const VIZOveMousePolicy* p) {
  if (installed() || !p || p->struct_size != 32 || p->hold_mode > 2 || !p->allow || !p->event || !p->sample)
    return false;
  // Copied before release(), because dispatch() sends nothing until policy_.event is set.
  policy_ = *p;
  release();  // the new plug-in first hears a neutral event
  return true;
}

// The old plug-in gets its neutral event first; the rebuild then drops it along with both mode
// flags and the notice flags.
void LocalMousePolicy::clear() {
  release();
  const LocalMouseCallbacks cb = cb_;
  *this = LocalMousePolicy(cb);
}

bool LocalMousePolicy::persistent_capture(bool on) {
  if (!installed()) return false;
  release();
  persistent_ = on;
  return true;
}

bool LocalMousePolicy::capture_across_transitions(bool on) {
  if (!installed()) return false;
  release();
  across_ = on;
  return true;
}

void LocalMousePolicy::dispatch(uint32_t kind, uint64_t time, double x, double y) {
  if (!installed()) return;
  const VIZOveMouseEvent e = {32, kind, time, x, y};
  policy_.event(&e);
}

MouseControl LocalMousePolicy::hold_control() const {
  return policy_.hold_mode == 1 ? kMouseRight : policy_.hold_mode == 2 ? kMouseLeftAlt : kMouseNone;
}

// Conditions for keeping a capture at all. allowed() adds the passing ones, Start and the
// plug-in's own verdict, which may merely suspend it.
bool LocalMousePolicy::capture_allowed() const {
  return installed() && host_.live && host_.focused && host_.pad_present && host_.pad_is_analog && !host_.stick_moved;
}

bool LocalMousePolicy::allowed() const {
  return capture_allowed() && !host_.start_held && policy_.allow(host_.pad_buttons) != 0;
}

// t <= now is tested first so that now - t cannot wrap. With now at 1000 ms, a stamp of 750 ms
// still passes; equal stamps pass too.
bool LocalMousePolicy::event_time_valid(uint64_t t, uint64_t now) const {
  return t <= now && t >= valid_from_ && now - t <= kWindowNs && (!has_event_ || t >= last_event_);
}

void LocalMousePolicy::release() {
  if (captured_) cb_.capture(cb_.user, false);
  suspended_ = hold_begun_ = has_event_ = captured_ = false;
  valid_from_ = last_update_;
  // A hold control still pressed must be let go before it can begin a new hold.
  hold_latch_ = hold_down_;
  dispatch(0, 0, 0, 0);
}

void LocalMousePolicy::suspend() {
  has_event_ = hold_begun_ = false;
  valid_from_ = last_update_;
  hold_latch_ = hold_down_;
  // The neutral event goes out only on entry, though valid_from_ advances on every call.
  if (!suspended_) dispatch(0, 0, 0, 0);
  suspended_ = true;
}

void LocalMousePolicy::drop_or_suspend() {
  if (persistent_ && across_ && capture_allowed()) suspend();
  else release();
}

// Not a pure test: a refused stamp also ends the capture.
bool LocalMousePolicy::valid_time(uint64_t t, uint64_t now) {
  if (event_time_valid(t, now)) {
    last_event_ = t;
    has_event_ = true;
    return true;
  }
  release();
  return false;
}

void LocalMousePolicy::update(uint64_t now, const LocalMouseHost& host) {
  const bool continuous = !has_update_ || (now >= last_update_ && now - last_update_ <= kWindowNs);
  // Stored before the branches below, since release() and suspend() copy it into valid_from_.
  last_update_ = now;
  has_update_ = true;
  host_ = host;
  if (persistent_ && across_ && captured_) {
    if (!continuous) {
      if (capture_allowed()) suspend();
      else release();
    } else if (!capture_allowed()) {
      release();
    } else if (!host_.start_held && policy_.allow(host_.pad_buttons)) {
      if (suspended_) {
        // Resuming starts a new time window, so motion queued during the suspension is not
        // replayed.
        valid_from_ = now;
        has_event_ = false;
        suspended_ = false;
      }
    } else {
      suspend();
    }
  } else if (!(continuous && allowed())) {
    release();
  }
  if (!host_.hold_bound) {
    hold_notice_ = false;
    return;
  }
  if (!hold_notice_) {
    hold_notice_ = true;
    cb_.notice(cb_.user, "Mouse hold disabled: control is bound to P1");
  }
  if (captured_ && !hold_latch_) {
    hold_latch_ = true;
    if (hold_begun_) {
      hold_begun_ = false;
      dispatch(4, 0, 0, 0);
      has_event_ = true;
      // Keeps later events in order after a hold end that was sent without a timestamp.
      if (now > last_event_) last_event_ = now;
    }
  }
}

bool LocalMousePolicy::left_release(uint64_t t, uint64_t now) {
  left_down_ = false;
  const bool result = left_consumed_;
  left_consumed_ = false;
  if (persistent_ && captured_ && keep()) {
    // sync_left() passes 0 because it has no event time; an up from before a suspension is ignored
    // rather than ending the capture.
    if (t != 0 && (!across_ || t >= valid_from_)) valid_time(t, now);
    return result;
  }
  // Worked out before release() overwrites the state it reads. If the up is stamped 100 and
  // handled at 130, a queued press stamped 120 would fail against valid_from_ 130; restamping to
  // 100 lets it through.
  const bool restamp = captured_ && allowed() && event_time_valid(t, now) && has_update_ && now >= last_update_ &&
                       now - last_update_ <= kWindowNs;
  if (captured_) {
    release();
  } else if (result) {
    suspended_ = hold_begun_ = has_event_ = false;
    valid_from_ = last_update_;
    hold_latch_ = hold_down_;
    dispatch(0, 0, 0, 0);
  }
  if (restamp) valid_from_ = t;
  return result;
}

bool LocalMousePolicy::control(uint64_t t, uint64_t now, MouseControl c, bool down, bool repeat) {
  if (c == kMouseLeft) {
    if (!down) return left_release(t, now);
    const bool was = left_down_;
    left_down_ = true;
    if (was || repeat || captured_ || !allowed() || !valid_time(t, now)) return false;
    cb_.suppress(cb_.user, kMouseLeft);
    left_consumed_ = true;
    if (cb_.capture(cb_.user, true)) {
      captured_ = true;
      hold_latch_ = hold_down_;
      dispatch(1, t, 0, 0);
    } else {
      // captured_ is still false here, so release() would not switch the capture off itself.
      cb_.capture(cb_.user, false);
      release();
      if (!fail_notice_) {
        fail_notice_ = true;
        cb_.notice(cb_.user, "Mouse capture failed; native controls remain active");
      }
    }
    return true;
  }
  if (c == kMouseNone) return false;
  if (c == hold_control()) {
    if (down) {
      const bool fresh = !hold_down_ && !repeat;
      hold_down_ = true;
      if (captured_ && allowed() && fresh && !host_.hold_bound && !hold_latch_ && valid_time(t, now)) {
        hold_begun_ = true;
        dispatch(3, t, 0, 0);
      }
      return false;
    }
    hold_down_ = hold_latch_ = false;
    if (captured_ && hold_begun_) {
      hold_begun_ = false;
      dispatch(4, 0, 0, 0);
      // A missing or implausible stamp falls back to the last update, so the hold always ends.
      const uint64_t at = (t > now || now - t > kWindowNs) ? last_update_ : t;
      if (at > last_event_) last_event_ = at;
      has_event_ = true;
    }
    return false;
  }
  if (c == kMouseEscape && down && captured_) {
    cb_.suppress(cb_.user, kMouseEscape);
    release();
    return true;
  }
  return false;
}

void LocalMousePolicy::sync_left(uint64_t now, bool left_held_now) {
  if (left_held_now || !left_down_) return;
  left_release(0, now);
}

void LocalMousePolicy::motion(uint64_t t, uint64_t now, double dx, double dy) {
  if (!captured_) return;
  if (!allowed()) {
    drop_or_suspend();
    return;
  }
  // Leftovers from before a suspension are skipped; without this they would fail the time check
  // and end the capture.
  if (across_ && t < valid_from_) return;
  if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > 1e9 || std::fabs(dy) > 1e9 ||
      !event_time_valid(t, now)) {
    release();
    return;
  }
  last_event_ = t;
  has_event_ = true;
  if (dx != 0 || dy != 0) dispatch(2, t, dx, dy);
}

void LocalMousePolicy::sample(uint64_t now, uint8_t* x, uint8_t* y) {
  if (!captured_) return;
  if (!allowed()) {
    drop_or_suspend();
    return;
  }
  VIZOveMouseSample s = {16, 0, 128, 128};
  policy_.sample(now, &s);
  if (s.size != 16 || s.active > 1 || s.x > 255 || s.y > 255) {
    release();
    return;
  }
  // An inactive sample leaves the pad's own stick bytes untouched.
  if (s.active) {
    *x = static_cast<uint8_t>(s.x);
    *y = static_cast<uint8_t>(s.y);
  }
}

bool LocalMousePolicy::wheel(uint64_t t, uint64_t now, double x, double y) {
  if (!captured_ || !allowed() || !std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6)
    return false;
  if (x == 0 && y == 0) return true;
  if (!event_time_valid(t, now)) {
    release();
    return false;
  }
  last_event_ = t;
  has_event_ = true;
  dispatch(5, t, x, y);
  return true;
}

}  // namespace psx
