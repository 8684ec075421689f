/*
 * Models the three PlayStation root counters at 0x1F801100: their registers, counting, interrupts
 * and saved state. Elapsed guest cycles enter through timers_advance, are turned into clock ticks
 * and then counted with target and wrap handled in order; timers_cycles_to_irq tells the scheduler
 * how far it can go before the next timer event. Environment variables read in timers_init can
 * hand timer 1, or timers 1 and 2, to separate comparison records, where timer 1 follows raster
 * events and timer 2 gathers cycles up to a deadline. Register accesses settle the devices first,
 * so they see and change the state of the current cycle.
 */
#include "runtime/core/timers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/byte_cursor.h"
#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/event_ring.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"

namespace {

// Default-model record. mode also holds the status bits; fired blocks further interrupts in
// one-shot mode; toggle is the phase of toggle mode; hold counts the ticks for which timer 2 still
// stays at 0 after its target.
struct Timer {
  uint16_t counter;
  uint32_t mode;
  uint16_t target;
  uint32_t toggle;
  uint32_t fired;
  uint8_t hold;
};

struct SourceTimer1 {
  uint32_t flags, counter, target;
  int32_t run;  // 1 counting, 0 paused, -1 waiting for a first VBlank
  uint32_t vblank_level;
};

// prescale holds the 0 to 7 cycles left over from the divide-by-8 clock. The cycles not yet
// applied are kept apart, in source_timer2_elapsed.
struct SourceTimer2 {
  uint32_t counter, flags, target, prescale, fired, run;
};

constexpr uint32_t kTimerBase = 0x1F801100;
constexpr uint32_t kModeSyncEnable = 1u << 0;
constexpr uint32_t kModeResetAtTarget = 1u << 3;
constexpr uint32_t kModeIrqTarget = 1u << 4;
constexpr uint32_t kModeIrqWrap = 1u << 5;
constexpr uint32_t kModeRepeat = 1u << 6;
constexpr uint32_t kModeToggle = 1u << 7;
constexpr uint32_t kModeClock8 = 1u << 8;
constexpr uint32_t kModeClock9 = 1u << 9;
// Set while no interrupt is being requested; a request pulls it low.
constexpr uint32_t kModeIrqIdle = 1u << 10;
// This bit and the next are sticky: they stay set until the mode register is read or, in the
// default model, written.
constexpr uint32_t kModeReachedTarget = 1u << 11;
constexpr uint32_t kModeReachedWrap = 1u << 12;
// Kept in the record only (reads never show it): synchronisation mode 3 has seen its first blank.
constexpr uint32_t kModeSyncFree = 1u << 13;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr const char* kSourceModel = "source-2.2.2";

}  // namespace

uint64_t g_timer_irq_fired[3];

static Timer timers[3];
// Guest cycles already charged that do not yet make a whole tick of a divided clock; zeroed by a
// mode write.
static uint32_t timer_frac[3];
static const int timer_irq[3] = {4, 5, 6};

static SourceTimer1 source_timer1;
// The absolute cycle up to which timer 1 has been counted; it may not move backwards.
static uint64_t source_timer1_cycle;
static bool source_timer1_enabled;
static SourceTimer2 source_timer2;
// Cycles gathered since timer 2 was last brought up to date. They must not exceed the deadline
// below, which is counted from the same point.
static uint32_t source_timer2_elapsed;
static uint32_t source_timer2_deadline = 1024;
static bool source_timer2_enabled;

[[noreturn]] static void timers_refuse(const char* line) {
  std::fputs(line, stderr);
  std::fflush(stderr);
  std::exit(4);
}

static bool env_is(const char* name, const char* value) {
  const char* v = psx_env_get(name);
  return v && std::strcmp(v, value) == 0;
}

static bool env_empty(const char* name) {
  const char* v = psx_env_get(name);
  return !v || !*v;
}

// ---- Default model -------------------------------------------------------------------------------

static void timers_fire(int n) {
  Timer& t = timers[n];
  // A one-shot timer stays silent after its first interrupt until a mode write clears fired.
  if (t.fired && !(t.mode & kModeRepeat)) return;
  ++g_timer_irq_fired[n];
  t.fired = 1;
  // Toggle mode flips on each event and requests only on the falling half: starting from 0, the
  // first event clears the idle bit and raises, the second sets the bit and raises nothing.
  if (t.mode & kModeToggle) {
    const uint32_t was = t.toggle;
    t.toggle ^= 1;
    if (was) {
      t.mode |= kModeIrqIdle;
    } else {
      t.mode &= ~kModeIrqIdle;
      psx_irq_raise(timer_irq[n], n);
    }
  } else {
    // Pulse mode: the bit is low only while the interrupt is raised, so a later register read
    // finds it high again.
    t.mode &= ~kModeIrqIdle;
    psx_irq_raise(timer_irq[n], n);
    t.mode |= kModeIrqIdle;
  }
  event_ring_record_aux(10, 24 + n, t.counter);
}

static uint32_t timers_ticks_to_target(const Timer& t) {
  // A counter already on its target needs a full lap, so the result lies between 1 and 0x10000.
  // From 0xFFFE to target 3 the masked difference gives 5.
  return t.counter == t.target ? 0x10000u : (uint32_t(t.target) - t.counter) & 0xFFFFu;
}

static void timers_count_events(int n, uint64_t ticks);

// Most steps reach neither the target nor the wrap: in line, no call.
static inline __attribute__((always_inline)) void timers_count(int n, uint64_t ticks) {
  Timer& t = timers[n];
  // Both comparisons are strict, as landing exactly on the target or on the wrap is an event: from
  // 10 with target 20, 9 ticks stay here and 10 take the loop.
  if (t.hold == 0 && ticks < 0x10000u - t.counter && ticks < timers_ticks_to_target(t)) {
    t.counter = static_cast<uint16_t>(t.counter + ticks);
    return;
  }
  timers_count_events(n, ticks);
}

// Splits the ticks at each target and wrap, so a long step sets the same flags and raises the same
// interrupts as many short ones. Every pass uses at least one tick, because both distances are at
// least 1.
static void timers_count_events(int n, uint64_t ticks) {
  Timer& t = timers[n];
  while (ticks > 0) {
    // The first held tick replaces the displayed target by 0 and the second keeps it there. With
    // target 5 the counter shows 5, 0, 0, 1, a period of 7 ticks.
    if (t.hold > 0) {
      const uint64_t used = std::min<uint64_t>(t.hold, ticks);
      t.counter = 0;
      t.hold = static_cast<uint8_t>(t.hold - used);
      ticks -= used;
      continue;
    }
    const uint32_t wrap = 0x10000u - t.counter;
    const uint32_t to_target = timers_ticks_to_target(t);
    const uint64_t step = std::min<uint64_t>({ticks, wrap, to_target});
    const uint64_t reach = std::min<uint64_t>(ticks, wrap);
    // Taken before the cast below cuts the sum to 16 bits, after which a wrap would look like any
    // other 0.
    const bool wrapped = t.counter + step == 0x10000u;
    t.counter = static_cast<uint16_t>(t.counter + step);
    ticks -= step;
    // True just when this step ended on the target. With target 0 the same step also wraps, and
    // the target's interrupt is then handled before the wrap's.
    if (to_target <= reach) {
      t.mode |= kModeReachedTarget;
      if (t.mode & kModeIrqTarget) timers_fire(n);
      if (t.mode & kModeResetAtTarget) {
        // Timer 2 on the undivided clock shows the target for one tick, then 0 for two.
        if (n == 2 && !(t.mode & kModeClock9) && t.target != 0)
          t.hold = 2;
        else
          t.counter = 0;
      }
    }
    if (wrapped) {
      t.mode |= kModeReachedWrap;
      if (t.mode & kModeIrqWrap) timers_fire(n);
    }
  }
}

// ---- Synchronisation of timers 0 and 1 ---------------------------------------------------------

// The default raster as the counters see it, by cycles since the VBlank edge: VBlank lasts the
// lines below the visible picture (263 - 240 NTSC, 314 - 288 PAL); HBlank is the last quarter of
// every line (the display spans 2560 of a line's ~3410 video clocks).
struct TimersBlank {
  bool on;
  uint32_t left;  // cycles until the level changes
};

// Gives the blank level at x and the distance to its next edge. With a line of 2000 cycles HBlank
// starts at 1500, so x = 1600 gives on, 400 left. For x within the frame the distance is at least
// 1, which keeps the loop in timers_advance_synced moving.
static TimersBlank timers_blank(int n, uint32_t x) {
  const uint32_t line = g_psx_hblank_cycles ? g_psx_hblank_cycles : 1;
  if (n == 0) {
    const uint32_t p = x % line, start = line - line / 4;
    return p >= start ? TimersBlank{true, line - p} : TimersBlank{false, start - p};
  }
  const uint32_t visible = psx_video_timing_is_pal() ? 288 : 240;
  const uint32_t end = (g_psx_lines_per_frame - visible) * line;
  return x < end ? TimersBlank{true, end - x} : TimersBlank{false, g_psx_vblank_cycles - x};
}

// Where the raster stands: cycles since the VBlank edge, within the frame.
static uint32_t timers_raster_x() {
  // The remainder covers a VBlank that is overdue; the lower bound of 1 avoids dividing by zero
  // before the timing is set.
  return interrupts_get_cycles_since_vblank() % std::max(g_psx_vblank_cycles, 1u);
}

// Synchronisation mode 0 pauses during the blank, 1 resets at its start, 2 resets at its start and
// counts only within it, 3 waits for its first start and then runs free.
static bool timers_sync_runs(uint32_t mode, bool blank) {
  const uint32_t sync = (mode >> 1) & 3;
  return sync == 0 ? !blank : sync == 2 ? blank : sync == 1 || (mode & kModeSyncFree);
}

// Ticks of timer n's clock in c more guest cycles, the part of a tick kept.
static uint64_t timers_clock_ticks(int n, uint32_t c);

// Timer 0 (HBlank) or 1 (VBlank) with synchronisation on: c cycles from where the raster stands, in
// stretches between blank edges.
static void timers_advance_synced(int n, uint32_t c) {
  Timer& t = timers[n];
  const uint32_t period = std::max(g_psx_vblank_cycles, 1u);
  // The starting point of the stretch, so the raster position must not yet include the c cycles.
  uint32_t x = timers_raster_x();
  const uint32_t sync = (t.mode >> 1) & 3;
  while (c > 0) {
    const TimersBlank b = timers_blank(n, x);
    const uint32_t step = std::min(c, b.left);
    // A paused stretch skips the clock conversion as well, so its cycles do not collect in
    // timer_frac and appear as ticks later.
    if (timers_sync_runs(t.mode, b.on)) timers_count(n, timers_clock_ticks(n, step));
    c -= step;
    x = (x + step) % period;
    // Handled after the count: ticks up to the edge belong to the old period and may still reach
    // the target before the reset.
    if (step == b.left && !b.on) {  // a blank starts
      if (sync == 1 || sync == 2) t.counter = 0;
      if (sync == 3) t.mode |= kModeSyncFree;
    }
  }
}

// With synchronisation on, timer 2 stands still in modes 0 and 3; in modes 1 and 2 it counts as if
// synchronisation were off.
static bool timers_t2_stopped(uint32_t mode) {
  const uint32_t sync = (mode >> 1) & 3;
  return (mode & kModeSyncEnable) && (sync == 0 || sync == 3);
}

// In line: the timeline asks for the next interrupt at every service.
static inline __attribute__((always_inline)) uint32_t timers_cycles_per_tick(int n) {
  const uint32_t m = timers[n].mode;
  if (n == 0 && (m & kModeClock8)) return 5;
  if (n == 1 && (m & kModeClock8)) return g_psx_hblank_cycles ? g_psx_hblank_cycles : 1;
  if (n == 2 && (m & kModeClock9)) return 8;
  return 1;
}

// Divides cycles into ticks and carries the remainder. At 8 cycles per tick, 6 left over plus 11
// new ones give 17: 2 ticks, 1 kept.
static uint64_t timers_clock_ticks(int n, uint32_t c) {
  const uint32_t per = timers_cycles_per_tick(n);
  if (per == 1) return c;
  const uint64_t f = uint64_t(timer_frac[n]) + c;
  timer_frac[n] = static_cast<uint32_t>(f % per);
  return f / per;
}

// ---- Comparison profiles -------------------------------------------------------------------------

// The shared counting rule of both profiles; returns bit 0 target reached, bit 1 passed 0xFFFF.
static uint32_t timers_source_count(uint32_t* flags, uint32_t* counter, uint32_t target, uint64_t ticks) {
  // Works out the end position in one calculation instead of stepping from event to event, so
  // several laps set each result bit just once. From 10 with target 100 and reset on, 250 ticks
  // give 260 % 100 = 60, target reached.
  const uint64_t c = *counter, t = target;
  const bool reset = (*flags & kModeResetAtTarget) != 0;
  // A target of 0 would divide by zero; the counter then simply stays at 0.
  auto wrap_at_target = [&](uint64_t v) -> uint64_t { return t == 0 ? 0 : v % t; };
  uint64_t r;
  bool reached = false;
  if (c < t) {
    if (ticks < t - c) {
      r = c + ticks;
    } else {
      reached = true;
      r = reset ? wrap_at_target(c + ticks) : c + ticks;
    }
  } else if (ticks < t - c + 0x10000u) {
    r = (c == t && reset) ? wrap_at_target(c + ticks) : c + ticks;
  } else if (!reset) {
    reached = true;
    r = c + ticks;
  } else {
    r = wrap_at_target(c + ticks);
    // Starting on the target itself does not report it again here, only starting above it does.
    reached = c != t;
  }
  uint32_t result = reached ? 1u : 0u;
  if (reached) *flags |= kModeReachedTarget;
  // Reduction by the target keeps r below it, so this is reached only where the count ran on
  // without a reset.
  if (r > 0xFFFF) {
    *flags |= kModeReachedWrap;
    result |= 2u;
  }
  *counter = static_cast<uint32_t>(r & 0xFFFF);
  return result;
}

static void timers_source_t2_fire() {
  SourceTimer2& s = source_timer2;
  s.fired = 1;
  ++g_timer_irq_fired[2];
  psx_irq_raise(6, 2);
  event_ring_record_aux(10, 26, s.counter);
}

// Sets how many cycles may pass before timer 2 must be applied, between 1 and 1024. Call it with
// source_timer2_elapsed at 0, as the deadline is measured from there.
static void timers_source_t2_deadline() {
  const SourceTimer2& s = source_timer2;
  // Reset at target with the wrap interrupt but no target interrupt, and the counter on its
  // target: applied again after a single cycle.
  if ((s.flags & 0x38) == 0x28 && s.counter == s.target) {
    source_timer2_deadline = 1;
    return;
  }
  source_timer2_deadline = 1024;
  if (!s.run || (s.flags & kModeSyncEnable) || !(s.flags & (kModeIrqTarget | kModeIrqWrap))) return;
  uint32_t ticks;
  if ((s.flags & kModeIrqTarget) || (s.flags & 0x28) == 0x28)
    ticks = (s.counter < s.target ? s.target : 0x10000u) - s.counter;
  else
    ticks = 0x10000u - s.counter;
  // Cycles already in the prescaler shorten the wait: 3 ticks with 5 cycles gathered need 24 - 5 =
  // 19.
  const uint64_t cycles = (s.flags & kModeClock9) ? uint64_t(ticks) * 8 - s.prescale : ticks;
  source_timer2_deadline = static_cast<uint32_t>(std::min<uint64_t>(cycles, 1024));
}

// Timer 2 as it would stand after its elapsed cycles: prescale and counter only, nothing fires.
static SourceTimer2 timers_source_t2_view() {
  // Works on a copy, so taking a snapshot neither consumes the elapsed cycles nor raises an
  // interrupt.
  SourceTimer2 v = source_timer2;
  const uint32_t elapsed = source_timer2_elapsed;
  if ((v.flags & kModeClock8) || !v.run) return v;
  const uint32_t old_prescale = v.prescale;
  v.prescale = (v.prescale + elapsed) & 7;
  uint64_t ticks = 0;
  if (!(v.flags & kModeSyncEnable)) ticks = (v.flags & kModeClock9) ? (uint64_t(elapsed) + old_prescale) >> 3 : elapsed;
  timers_source_count(&v.flags, &v.counter, v.target, ticks);
  return v;
}

// Brings timer 2 up to the current cycle: consumes the gathered cycles, counts, fires at most once
// and sets a new deadline. It has to run before its registers are read or changed.
static void timers_source_t2_apply() {
  SourceTimer2& s = source_timer2;
  const uint32_t elapsed = source_timer2_elapsed;
  source_timer2_elapsed = 0;
  if (!(s.flags & kModeClock8) && s.run) {
    const uint32_t old_prescale = s.prescale;
    // The prescaler moves on even while synchronisation holds the counter.
    s.prescale = (s.prescale + elapsed) & 7;
    uint64_t ticks = 0;
    if (!(s.flags & kModeSyncEnable))
      ticks = (s.flags & kModeClock9) ? (uint64_t(elapsed) + old_prescale) >> 3 : elapsed;
    const bool repeat = (s.flags & kModeRepeat) != 0;
    // In repeat mode any progress re-arms the timer, except when it leaves a target it resets at.
    // The fire condition below ignores fired in this mode, but the rule applied on register writes
    // does look at it.
    if (repeat && ticks > 0 && !((s.flags & kModeResetAtTarget) && s.counter == s.target)) s.fired = 0;
    const uint32_t r = timers_source_count(&s.flags, &s.counter, s.target, ticks);
    const bool reached = r & 1, passed = (r & 2) != 0;
    if (((reached && (s.flags & kModeIrqTarget)) || (passed && (s.flags & kModeIrqWrap))) && (!s.fired || repeat))
      timers_source_t2_fire();
    if (repeat && passed && (reached || !(s.flags & kModeIrqWrap))) s.fired = 0;
  }
  timers_source_t2_deadline();
}

// After a register write, a counter equal to the target counts as having reached it at once,
// without waiting for a tick. Timer 1 needs no interrupt here because modes that enable one are
// refused.
static void timers_source_counter_target_rule(int n) {
  if (n == 1) {
    SourceTimer1& s = source_timer1;
    if (s.counter != s.target) return;
    s.flags |= kModeReachedTarget;
    if (s.flags & kModeResetAtTarget) s.counter = 0;
    return;
  }
  SourceTimer2& s = source_timer2;
  if (s.counter != s.target) return;
  s.flags |= kModeReachedTarget;
  if (s.flags & kModeResetAtTarget) s.counter = 0;
  if ((s.flags & kModeIrqTarget) && !s.fired) timers_source_t2_fire();
}

static uint32_t timers_source_read(int n, uint32_t reg) {
  uint32_t* flags = n == 1 ? &source_timer1.flags : &source_timer2.flags;
  const uint32_t counter = n == 1 ? source_timer1.counter : source_timer2.counter;
  const uint32_t target = n == 1 ? source_timer1.target : source_timer2.target;
  if (reg == 0) return counter;
  if (reg == 8) return target;
  // The read returns the flags as they were and then clears them; the target flag comes straight
  // back while the counter still stands on the target.
  const uint32_t v = *flags;
  *flags &= ~(kModeReachedTarget | kModeReachedWrap);
  if (counter == target) *flags |= kModeReachedTarget;
  return v;
}

static void timers_source_write(int n, uint32_t reg, uint32_t value) {
  if (n == 1) {
    SourceTimer1& s = source_timer1;
    if (reg == 0) {
      s.counter = value & 0xFFFF;
    } else if (reg == 8) {
      s.target = value & 0xFFFF;
    } else {
      if (value & (kModeIrqTarget | kModeIrqWrap)) {
        char line[96];
        std::snprintf(line, sizeof line, "[timer1-source-clock] IRQ-enabled mode 0x%04X unsupported\n", value);
        timers_refuse(line);
      }
      // The guest can set the low ten bits only; the two reached flags survive a mode write in
      // this model.
      s.flags = (s.flags & 0x1800) | (value & 0x3FF);
      s.counter = 0;
      if (!(s.flags & kModeSyncEnable)) {
        s.run = 1;
      } else {
        switch ((s.flags >> 1) & 3) {
          // A mode written in the middle of a frame takes its running state from the current
          // VBlank level: mode 0 counts outside VBlank and mode 2 inside it.
          case 0: s.run = 1 - int32_t(s.vblank_level); break;
          case 1: s.run = 1; break;
          case 2: s.run = int32_t(s.vblank_level); break;
          default: s.run = -1; break;
        }
      }
      // The counter was just zeroed, so it can equal the target only if that is 0 as well.
      if (s.target != 0) return;
    }
    timers_source_counter_target_rule(1);
    return;
  }
  SourceTimer2& s = source_timer2;
  if (reg == 0) {
    s.counter = value & 0xFFFF;
    s.fired = 0;
    timers_source_counter_target_rule(2);
  } else if (reg == 8) {
    s.target = value & 0xFFFF;
    timers_source_counter_target_rule(2);
  } else {
    s.flags = (s.flags & 0x1800) | (value & 0x3FF);
    s.counter = 0;
    s.fired = 0;
    s.run = 1;
    // Fired was cleared just above, so a target of 0 with its interrupt enabled fires right on the
    // mode write.
    if (s.target == 0) timers_source_counter_target_rule(2);
  }
  timers_source_t2_deadline();
}

// ---- Public interface ----------------------------------------------------------------------------

void timers_init() {
  // Time still owed is charged under the old configuration before the records are cleared.
  psx_devices_settle();
  const bool t1_set = !env_empty("PSX_TIMER1_MODEL");
  const bool t2_set = !env_empty("PSX_TIMER2_MODEL");
  source_timer1_enabled = false;
  source_timer2_enabled = false;
  if (t1_set) {
    if (!env_is("PSX_TIMER1_MODEL", kSourceModel) ||
        !env_is("PSX_INPUT_ROUTE_FIELD_MODEL", "source-2.2.2-ntsc-raster") || !psx_env_present("PSX_INPUT_ROUTE_FILE"))
      timers_refuse("[timer1-source-clock] requires named model, file route and NTSC raster clock\n");
    source_timer1_enabled = true;
    std::fputs("[timer1-source-clock] experimental source-profile timer1; IRQ-enabled modes and restore unsupported; "
               "timer2 has a separate option\n",
               stderr);
  }
  if (t2_set) {
    // Timer 2's profile builds on timer 1's, so the check depends on timer 1 having been enabled
    // above.
    if (!env_is("PSX_TIMER2_MODEL", kSourceModel) || !source_timer1_enabled)
      timers_refuse("[timer2-source-clock] requires named model and source timer1 profile\n");
    source_timer2_enabled = true;
    std::fputs("[timer2-source-clock] experimental source-profile timer2; timer0 IRQ modes and restore unsupported\n",
               stderr);
  }
  // The comparison profiles' timers keep their own deadlines: no deferred steps for them.
  g_psx_tail_defer_blocked = (g_psx_tail_defer_blocked & ~1u) | (t1_set || t2_set ? 1u : 0u);
  std::memset(timers, 0, sizeof timers);
  std::memset(timer_frac, 0, sizeof timer_frac);
  // Starts paused with the VBlank level at 1; counting begins only after a mode write.
  source_timer1 = SourceTimer1{0, 0, 0, 0, 1};
  source_timer1_cycle = 0;
  source_timer2 = SourceTimer2{};
  source_timer2_elapsed = 0;
  source_timer2_deadline = 1024;
}

// Each timer takes 16 bytes and has registers at offsets 0, 4 and 8: 0x1F801114 gives timer 1,
// register 4. Other offsets are rejected, which makes reads return 0 and writes do nothing.
static bool timers_decode(uint32_t address, int* n, uint32_t* reg) {
  if (address < kTimerBase || address >= kTimerBase + 0x30) return false;
  const uint32_t off = address - kTimerBase;
  *n = static_cast<int>(off >> 4);
  *reg = off & 0xF;
  return *reg == 0 || *reg == 4 || *reg == 8;
}

static bool timers_is_source(int n) {
  return (n == 1 && source_timer1_enabled) || (n == 2 && source_timer2_enabled);
}

uint32_t timers_read(uint32_t address) {
  psx_devices_settle();
  int n;
  uint32_t reg;
  if (!timers_decode(address, &n, &reg)) return 0;
  // Runs for a read of any timer, since it can also raise timer 2's pending interrupt.
  if (source_timer2_enabled) timers_source_t2_apply();
  if (timers_is_source(n)) return timers_source_read(n, reg);
  Timer& t = timers[n];
  if (reg == 0) return t.counter;
  if (reg == 8) return t.target;
  // Hides the internal synchronisation bit, then clears the reached flags, so each event is
  // reported to one read.
  const uint32_t v = t.mode & ~kModeSyncFree;
  t.mode &= ~(kModeReachedTarget | kModeReachedWrap);
  return v;
}

void timers_write(uint32_t address, uint32_t value) {
  psx_devices_settle();
  int n;
  uint32_t reg;
  if (!timers_decode(address, &n, &reg)) return;
  if (source_timer2_enabled) {
    // The elapsed cycles must be counted under the old registers; the two lines after it force a
    // new service, as the deadline may have moved.
    timers_source_t2_apply();
    psx_next_service_cycle = 0;
    g_psx_cycle_fast_limit = 0;
    if (n == 0 && reg == 4 && (value & (kModeIrqTarget | kModeIrqWrap)))
      timers_refuse("[timer2-source-clock] timer0 IRQ modes unsupported in combined source profile\n");
  }
  if (timers_is_source(n)) {
    timers_source_write(n, reg, value);
    return;
  }
  Timer& t = timers[n];
  if (reg == 0) {
    t.counter = static_cast<uint16_t>(value);
    t.hold = 0;
  } else if (reg == 8) {
    t.target = static_cast<uint16_t>(value);
  } else {
    // Drops the reached flags and the internal synchronisation bit too, so mode 3 waits for a
    // blank again.
    t.mode = (value & 0x3FF) | kModeIrqIdle;
    t.counter = 0;
    // Re-arms a one-shot timer and restarts toggle mode so that its next event raises an
    // interrupt.
    t.toggle = t.fired = 0;
    t.hold = 0;
    timer_frac[n] = 0;
    event_ring_record_aux(9, 24 + n, t.target);
  }
  // The sync before the write set the service cycle from the old registers; the new ones may bring
  // the interrupt before it.
  psx_cycles_service_at_next_charge();
}

// Moves the timers by c guest cycles. It does not settle the devices itself, and with timer 2's
// profile active the caller must not step beyond the distance given by timers_cycles_to_irq.
void timers_advance(uint32_t c) {
  if (c == 0) return;
  if (timers[0].mode & kModeSyncEnable) [[unlikely]] {
    timers_advance_synced(0, c);
  } else if (timers[0].mode & kModeClock8) {
    const uint64_t f = uint64_t(timer_frac[0]) + c;
    timer_frac[0] = static_cast<uint32_t>(f % 5);
    timers_count(0, f / 5);
  } else {
    timers_count(0, c);
  }
  // In the profile, timer 1 is counted by the raster functions instead; counting it here too would
  // move an unused record.
  if (!source_timer1_enabled) {
    if (timers[1].mode & kModeSyncEnable) [[unlikely]] {
      timers_advance_synced(1, c);
    } else if (timers[1].mode & kModeClock8) {
      const uint32_t hb = g_psx_hblank_cycles ? g_psx_hblank_cycles : 1;
      const uint64_t f = uint64_t(timer_frac[1]) + c;
      timer_frac[1] = static_cast<uint32_t>(f % hb);
      timers_count(1, f / hb);
    } else {
      timers_count(1, c);
    }
  }
  if (source_timer2_enabled) {
    // An interrupt inside the step would come late, so a step past the deadline ends the program;
    // one that lands on it applies the cycles.
    if (uint64_t(source_timer2_elapsed) + c > source_timer2_deadline)
      timers_refuse("[timer2-source-clock] scheduler crossed timer deadline\n");
    source_timer2_elapsed += c;
    if (source_timer2_elapsed == source_timer2_deadline) timers_source_t2_apply();
  } else if (!timers_t2_stopped(timers[2].mode)) {
    if (timers[2].mode & kModeClock9) {
      const uint64_t f = uint64_t(timer_frac[2]) + c;
      timer_frac[2] = static_cast<uint32_t>(f & 7);
      timers_count(2, f >> 3);
    } else {
      timers_count(2, c);
    }
  }
}

// Cycles until the nearest enabled timer event, or 0xFFFFFFFF if there is none. It may report an
// event that raises nothing, such as the silent half of toggle mode.
uint32_t timers_cycles_to_irq(uint32_t irq_mask) {
  psx_devices_settle();
  uint32_t best = kNone;
  for (int n = 0; n < 3; ++n) {
    const Timer& t = timers[n];
    if (!(irq_mask & (1u << timer_irq[n]))) continue;
    if (t.fired && !(t.mode & kModeRepeat)) continue;
    if (!(t.mode & (kModeIrqTarget | kModeIrqWrap))) continue;
    if (n == 1 && source_timer1_enabled) continue;
    if (n == 2 && (source_timer2_enabled || timers_t2_stopped(t.mode))) continue;
    const uint32_t to_target = timers_ticks_to_target(t);
    uint64_t h = UINT64_MAX;
    // During the hold the counter has yet to restart, so target 5 with 2 held ticks is 7 ticks
    // away.
    if (t.mode & kModeIrqTarget) h = t.hold ? uint64_t(t.target) + t.hold : to_target;
    if (t.mode & kModeIrqWrap) {
      const uint32_t wrap = 0x10000u - t.counter;
      // With reset at target the wrap comes only if the counter is past the target: at 200 with
      // target 100 the wrap is 65336 ticks off and the target 65436.
      if (!(t.mode & kModeResetAtTarget) || (!t.hold && to_target >= wrap))
        h = std::min<uint64_t>(h, wrap);
      else if (h == UINT64_MAX)
        continue;  // the reset at the target always comes before the wrap
    }
    const uint64_t cycles = h * timers_cycles_per_tick(n);
    // Cycles already kept towards the next tick shorten the wait; the test keeps the unsigned
    // difference from going below zero.
    uint64_t d = cycles > timer_frac[n] ? cycles - timer_frac[n] : 0;
    if (n < 2 && (t.mode & kModeSyncEnable)) [[unlikely]] {
      // Each blank edge may pause, resume or reset the count: the interrupt can come within the
      // stretch only while the timer runs, else the edge itself is the next event.
      const TimersBlank b = timers_blank(n, timers_raster_x());
      d = timers_sync_runs(t.mode, b.on) ? std::min<uint64_t>(d, b.left) : b.left;
    }
    best = static_cast<uint32_t>(std::min<uint64_t>(best, d));
  }
  // Taken regardless of irq_mask, because timer 2's cycles must be applied by the deadline even
  // when its interrupt is masked.
  if (source_timer2_enabled) best = std::min(best, source_timer2_deadline - source_timer2_elapsed);
  return best;
}

void timers_get_snapshot(uint16_t counters[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t fracs[3]) {
  psx_devices_settle();
  for (int n = 0; n < 3; ++n) {
    const Timer& t = timers[n];
    counters[n] = t.counter;
    // Mode uses bits 0 to 13, so fired fits in bit 16 and the hold in bits 17 and 18;
    // timers_set_snapshot takes them apart the same way.
    modes[n] = t.mode | t.fired << 16 | uint32_t(t.hold) << 17;
    targets[n] = t.target;
    toggles[n] = t.toggle;
    fracs[n] = timer_frac[n];
  }
  if (source_timer1_enabled) {
    counters[1] = static_cast<uint16_t>(source_timer1.counter);
    modes[1] = source_timer1.flags;
    targets[1] = static_cast<uint16_t>(source_timer1.target);
    toggles[1] = fracs[1] = 0;
  }
  if (source_timer2_enabled) {
    const SourceTimer2 view = timers_source_t2_view();
    counters[2] = static_cast<uint16_t>(view.counter);
    modes[2] = view.flags;
    targets[2] = static_cast<uint16_t>(view.target);
    toggles[2] = 0;
    fracs[2] = view.prescale;
  }
}

void timers_set_snapshot(const uint16_t counters[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t toggles[3], const uint32_t fracs[3]) {
  // The distance to the next event was worked out from the registers replaced below. Only the
  // default records are restored here; the profiles use timers_source_wire_read.
  psx_cycles_horizon_drop();
  for (int n = 0; n < 3; ++n) {
    Timer& t = timers[n];
    t.counter = counters[n];
    t.mode = modes[n] & 0x3FFF;
    t.fired = (modes[n] >> 16) & 1;
    t.hold = static_cast<uint8_t>((modes[n] >> 17) & 3);
    t.target = targets[n];
    t.toggle = toggles[n];
    timer_frac[n] = fracs[n];
  }
}

bool timers_source_active() { return source_timer1_enabled || source_timer2_enabled; }
bool timers_source_raster_enabled() { return source_timer1_enabled; }
uint32_t timers_source_wire_bytes() { return kTimersSourceWireBytes; }


// Field order is the format and must match timers_source_wire_read: five 32-bit values, one 64-bit
// cycle, eight 32-bit values. A run of -1 travels as 0xFFFFFFFF and is cast back on reading.
void timers_source_wire_write(uint8_t* b) {
  psx_devices_settle();
  PsxByteWriter w(b, kTimersSourceWireBytes);
  for (uint32_t v : {source_timer1.flags, source_timer1.counter, source_timer1.target,
                     static_cast<uint32_t>(source_timer1.run), source_timer1.vblank_level})
    w.u32(v);
  w.u64(source_timer1_cycle);
  for (uint32_t v : {source_timer2.counter, source_timer2.flags, source_timer2.target, source_timer2.prescale,
                     source_timer2.fired, source_timer2.run, source_timer2_elapsed, source_timer2_deadline})
    w.u32(v);
}

bool timers_source_wire_read(const uint8_t* b, uint32_t size) {
  psx_devices_settle();
  // Checked before the first assignment, so a wrong size leaves the records as they were.
  if (!b || size != kTimersSourceWireBytes) return false;
  PsxByteReader r(b, size);
  source_timer1.flags = r.u32();
  source_timer1.counter = r.u32();
  source_timer1.target = r.u32();
  source_timer1.run = static_cast<int32_t>(r.u32());
  source_timer1.vblank_level = r.u32();
  source_timer1_cycle = r.u64();
  for (uint32_t* v : {&source_timer2.counter, &source_timer2.flags, &source_timer2.target, &source_timer2.prescale,
                      &source_timer2.fired, &source_timer2.run, &source_timer2_elapsed, &source_timer2_deadline})
    *v = r.u32();
  return true;
}

// Counts timer 1 up to the given cycle. Calls must come in cycle order, and an interval beyond 32
// bits ends the program.
void timers_source_raster_finish(uint64_t cycle) {
  if (!source_timer1_enabled) return;
  if (cycle < source_timer1_cycle || cycle - source_timer1_cycle > 0xFFFFFFFFu)
    timers_refuse("[timer1-source-clock] invalid ordered clock interval\n");
  SourceTimer1& s = source_timer1;
  if (!(s.flags & kModeClock8) && s.run > 0)
    timers_source_count(&s.flags, &s.counter, s.target, cycle - source_timer1_cycle);
  // Moves on even while the timer is paused or counts lines, so that this time is not counted
  // after it resumes.
  source_timer1_cycle = cycle;
}

void timers_source_raster_event(uint64_t cycle, int type, uint32_t level) {
  if (!source_timer1_enabled) return;
  // The time before the event is counted under the old running state, before the event changes it.
  timers_source_raster_finish(cycle);
  SourceTimer1& s = source_timer1;
  if (type == 1) {
    // On the line clock a type 1 event is one tick; cycles are not counted in that case.
    if ((s.flags & kModeClock8) && s.run > 0) timers_source_count(&s.flags, &s.counter, s.target, 1);
    return;
  }
  if (type != 2) return;
  const uint32_t before = s.vblank_level;
  s.vblank_level = level;
  if (!(s.flags & kModeSyncEnable)) return;
  const uint32_t sync = (s.flags >> 1) & 3;
  // Mode 3 waits for a full VBlank: the rising level takes run from -1 to 0, the falling one from
  // 0 to 1, and from then on it counts freely.
  if (sync == 3) {
    if (s.run == -1 && level == 1 && before == 0) s.run = 0;
    else if (s.run == 0 && level == 0 && before == 1) s.run = 1;
  } else if (sync == 0) {
    s.run = 1 - int32_t(level);
  } else {
    // Modes 1 and 2 restart when the level falls. The counter is then 0, so a target of 0 counts
    // as reached.
    if (before == 1 && level == 0) {
      s.counter = 0;
      if (s.target == 0) s.flags |= kModeReachedTarget;
    }
    s.run = sync == 2 ? int32_t(level) : 1;
  }
}

// Returns 1 if the address lies in timer 1's counter register and that timer counts lines,
// otherwise 0.
uint32_t timers_source_hblank_counter_read(uint32_t address) {
  psx_devices_settle();
  if (!source_timer1_enabled || address < 0x1F801110 || address > 0x1F801113) return 0;
  return (source_timer1.flags >> 8) & 1;
}

bool timers_source_perturb(const char* name) {
  psx_devices_settle();
  if (!name || std::strcmp(name, "timer2_counter") != 0) return false;
  // Flips the lowest counter bit only, leaving flags and deadline as they were.
  source_timer2.counter ^= 1;
  return true;
}

void timers_tick(uint32_t count) {
  psx_devices_settle();
  // On the line clock a call stands for a whole frame of lines, whatever count is; the loop then
  // leaves timer 1 out so that it is not counted twice.
  if (timers[1].mode & kModeClock8) timers_count(1, g_psx_lines_per_frame);
  for (int n = 0; n < 3; ++n) {
    if (n == 1 && (timers[1].mode & kModeClock8)) continue;
    if (n == 2) {
      if (timers_t2_stopped(timers[2].mode)) continue;
      timers_count(2, (timers[2].mode & kModeClock9) ? count / 8 : count);
      continue;
    }
    timers_count(n, count);
  }
}

// Reads the default records. Null pointers are skipped, and a timer number outside 0 to 2 leaves
// the outputs unwritten.
void timers_get_debug(int n, uint32_t* counter, uint32_t* target, uint32_t* mode, uint32_t* fired) {
  psx_devices_settle();
  if (n < 0 || n > 2) return;
  if (counter) *counter = timers[n].counter;
  if (target) *target = timers[n].target;
  if (mode) *mode = timers[n].mode;
  if (fired) *fired = timers[n].fired;
}
