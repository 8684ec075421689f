/*
 * Runs each check window as a state machine on g_sc.phase. psx_selfcheck_finish_frame drives it
 * once per frame: it opens a window, records pads and digests, asks for a load, and then passes
 * each re-run frame to rerun_frame. psx_selfcheck_poll takes the snapshot between frames' ends,
 * and sc_do_load, reached through the after-present hook, restores it and resumes the guest.
 * Optional priming passes come first, then three counted ones. The third compared with the second
 * decides PASS or FAIL; the other comparisons are reported beside it.
 */
#include "state/psx_selfcheck.h"

#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "gpu/gpu.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_video_timing.h"
#include "media/spu.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"
#include "state/boot_state.h"
#include "state/netplay_state_digest.h"
#include "state/psx_net_pad.h"
#include "state/psx_netplay.h"
#include "state/psx_selfcheck_internal.h"
#include "state/savestate.h"
#include "state/savestate_host.h"

SelfcheckState g_sc;

namespace {

// Size of the frame arrays. The upper bound that psx_selfcheck_init gives for the span must not
// exceed it, since frame indices run up to span - 1.
constexpr uint32_t kMaxSpan = 120;

// Hashes of the machine state after one frame. core.core goes to the log but is not among the
// words that diff compares.
struct Digests {
  NetplayCoreDigestParts core;
  uint32_t av, aux, cd, spad, dma;
  uint32_t sio[5];
};

// Recording fills pads, valid and d; a re-run fills d and the registers. A mismatch between frames
// is judged on d, while gpr, cycle, csv and pc help to explain it in the log.
struct Frame {
  PsxNetPad pads[8];
  uint8_t valid[8];
  Digests d;
  uint32_t gpr[32];
  uint64_t cycle;
  uint32_t csv;
  uint32_t pc;
};

// s_first keeps the recorded run and supplies the pads of each pass. s_compare holds the previous
// counted pass, so pass 2 is set against pass 1 and pass 3 against pass 2. s_post_load is the
// state right after the first counted load.
Frame s_first[kMaxSpan], s_compare[kMaxSpan], s_post_load;
uint64_t s_post_host_frame = 0;
// Pads noted during the current frame, moved into s_first when that frame finishes.
PsxNetPad s_staged[8];
uint8_t s_staged_valid[8];
CPUState* s_cpu = nullptr;
uint32_t s_bios = 0, s_entry = 0;
// The window's snapshot, owned here. The cycles since vblank and the host frame number are kept
// beside it, and sc_do_load puts them back itself.
uint8_t* s_snap = nullptr;
uint64_t s_snap_len = 0, s_snap_host_frame = 0;
uint32_t s_snap_boundary = 0, s_snap_csv = 0;
uint32_t s_window = 0, s_next_window = 900, s_deadline = 0;
// s_pass goes up at each counted load and stays 0 while priming; s_rerun is the index of the next
// frame to re-run.
uint32_t s_pass = 0, s_warm_left = 0, s_rerun = 0;
int s_warming = 0, s_load_after_present = 0;
// Number of mismatching frames and the first such index. Drift is pass 1 against the recording,
// cold is pass 2 against pass 1, warm is pass 3 against pass 2.
uint32_t s_drift = 0, s_drift_idx = 0, s_cold = 0, s_cold_idx = 0, s_warm = 0, s_warm_idx = 0;
uint32_t s_passed = 0, s_failed = 0;
char s_drift_parts[128] = "";
void (*s_resume)(uint32_t pc) = psx_scheduler_resume_at;

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::fputs("tessivane: selfcheck ", stderr);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fflush(stderr);
}

// Hashes a copy of the CPU with pc set to 0, so a different raw pc alone doesn't count as a
// mismatch. keep_registers stores the real pc for the log.
void take_digests(Digests* d) {
  CPUState copy = *s_cpu;
  copy.pc = 0;
  netplay_core_digest_parts(&copy, &d->core);
  d->av = netplay_av_digest();
  d->aux = netplay_aux_digest();
  d->cd = netplay_cdrom_digest();
  d->spad = netplay_spad_digest();
  d->dma = netplay_dma_digest();
  netplay_sio_digest_parts(d->sio);
}

void keep_registers(Frame* f) {
  for (int i = 0; i < 32; ++i) f->gpr[i] = s_cpu->gpr[i];
  f->cycle = psx_get_cycle_count();
  f->csv = interrupts_get_cycles_since_vblank();
  f->pc = s_cpu->pc;
}

void clear_staged() {
  std::memset(s_staged, 0, sizeof s_staged);
  std::memset(s_staged_valid, 0, sizeof s_staged_valid);
}

// Leaves s_snap null, so calling it again, or with no snapshot taken, does no harm.
void drop_snapshot() {
  std::free(s_snap);
  s_snap = nullptr;
  s_snap_len = 0;
}

// Shared exit of finished and aborted windows. It lifts the overlay load freeze set at opening,
// and the next window falls due one interval later: ending at frame 1000 with interval 600 gives
// 1600.
void end_window() {
  drop_snapshot();
  overlay_loader_set_load_freeze(0);
  s_load_after_present = 0;
  s_warming = 0;
  g_sc.phase = 1;
  s_next_window = g_sc.frame + g_sc.interval;
}

// An aborted window adds to neither the pass nor the fail count.
void abort_window(const char* why) {
  say("win#%u aborted (%s)\n", s_window, why);
  end_window();
}

// Leaves the load to psx_selfcheck_load_after_present. If it is asked for at frame 100, the
// deadline is 110 and the window is given up once the counter reaches 111.
void request_load() {
  g_sc.phase = 4;
  s_load_after_present = 1;
  s_deadline = g_sc.frame + 10;
}

// Lists differing registers as reference/current and stops at twelve. An entry takes at most 22
// characters with its space, so twelve need 264 of the 512 bytes.
void gpr_diff(const uint32_t* ref, const uint32_t* cur, const char* label) {
  char list[512] = "";
  int n = 0;
  for (int r = 0; r < 32; ++r) {
    if (ref[r] == cur[r]) continue;
    ++n;
    const size_t used = std::strlen(list);
    std::snprintf(list + used, sizeof list - used, "%sr%d=%08x/%08x", used ? " " : "", r, ref[r], cur[r]);
    if (n == 12) {
      say("%s gpr_diff n=%d %s ...\n", label, n, list);
      return;
    }
  }
  say("%s gpr_diff n=%d %s%s\n", label, n, n ? list : "(none)", "");
}

// Ports with no recorded pad are left alone. The pad is copied because the call takes a writable
// pointer and the recording must serve the later passes unchanged.
void apply_entry(const Frame& f) {
  for (int port = 0; port < 8; ++port) {
    if (!f.valid[port]) continue;
    PsxNetPad pad = f.pads[port];
    if (pad.type > 3) pad.type = 0;
    psx_pad_apply_to_sio(port, &pad);
  }
}

// Compares digests in the reporting order; the names of the differing parts, or "" when equal.
bool diff(const Digests& a, const Digests& b, char* out) {
  // Both arrays must follow the order of kNames in psx_selfcheck_diff_names, which labels words by
  // position.
  const uint32_t x[14] = {a.core.cpu, a.core.clock_irq, a.core.timers, a.core.ram, a.core.dirty, a.av, a.aux,
                          a.cd, a.spad, a.dma, a.sio[0], a.sio[1], a.sio[2], a.sio[3]};
  const uint32_t y[14] = {b.core.cpu, b.core.clock_irq, b.core.timers, b.core.ram, b.core.dirty, b.av, b.aux,
                          b.cd, b.spad, b.dma, b.sio[0], b.sio[1], b.sio[2], b.sio[3]};
  out[0] = 0;
  // out must hold 128 bytes. All fourteen names with their commas come to 60 characters, so the
  // list is not cut.
  psx_selfcheck_diff_names(x, y, out, 128);
  return out[0] != 0;
}

// Finds an address the guest can be resumed at, trying the caller's pc first and falling back to
// other known ones. Returns 0 when none fits, and the window then stays armed for the next poll.
uint32_t pick_pc(CPUState* cpu, uint32_t pc) {
  const uint32_t candidates[5] = {pc, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->gpr[31], cpu->pc};
  for (uint32_t c : candidates) {
    const uint32_t phys = c & 0x1FFFFFFFu;
    // The mask drops the segment bits, so 0x80010000 is tested as 0x00010000. BIOS ROM and RAM
    // from 0x1000 up are accepted; the exception vector 0xBFC00180 lies within the ROM range and
    // therefore needs its own test below.
    const bool region = (phys >= 0x1FC00000u && phys < 0x1FD00000u) || (phys >= 0x1000u && phys < 0x800000u);
    if ((c & 3) == 0 && c != 0x80000000u && c != 0x80000080u && c != 0xBFC00180u && region && psx_is_dispatchable(c))
      return c;
  }
  return 0;
}

// Restores the snapshot and starts one pass. With the real scheduler the last call does not
// return, so all bookkeeping for the pass has to be complete before it.
void sc_do_load(CPUState* cpu, const char* via) {
  s_load_after_present = 0;
  say("win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x irq_chk_pc=%08x irq_chk_cyc=%llu "
      "tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d "
      "txt_div=%u kb_clean=%llu kb_mism=%llu\n",
      s_window, s_warming ? 0 : int(s_pass + 1), via, 0u, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
      static_cast<unsigned long long>(psx_last_irq_check_cycle()), 0ull, 0u, 0u, 0ull,
      static_cast<unsigned long long>(g_irqctx_seq), 0, 0, g_idle_skip_enabled, overlay_loader_load_frozen(), 0u, 0ull,
      0ull);
  if (!boot_state_load_buffer_quiet(s_snap, s_snap_len, s_bios, s_entry, cpu)) return abort_window("snap load failed");
  // The resyncs follow the restore because they work from the restored state; the saved vblank
  // cycle count is set after them so that it is the value that stays.
  psx_cycles_resync_after_restore();
  interrupts_resync_after_restore();
  interrupts_set_cycles_since_vblank(s_snap_csv);
  s_frame_count = s_snap_host_frame;
  overlay_loader_clear_lazy_miss();
  spu_cd_audio_reset();
  savestate_host_rb_snap_loaded();
  gpu_vblank_release_present_flush_guard();
  gpu_vblank_clear_deferred_present();
  // Set before the jump: the next finished frame must be handled as index 0 of a re-run.
  s_rerun = 0;
  g_sc.phase = 5;
  if (s_warming) {
    say("win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window, cpu->pc, g_sc.span, via);
  } else {
    ++s_pass;
    // Counters are cleared at the first counted load, so they cover one window.
    if (s_pass == 1) s_drift = s_cold = s_warm = 0, s_drift_parts[0] = 0;
    Frame now{};
    take_digests(&now.d);
    keep_registers(&now);
    const uint64_t host_frame = s_frame_count;
    // The first counted load becomes the reference for the later ones. A MISMATCH here means the
    // restore itself came out differently, before any frame was re-run.
    if (s_pass == 1) {
      s_post_load = now;
      s_post_host_frame = host_frame;
      say("win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x cpu=%08x clk=%08x cyc=%llu "
          "host_f=%llu ovl=%d freeze=%d\n",
          s_window, cpu->pc, g_sc.span, now.d.core.core, now.d.core.ram, now.d.core.cpu, now.d.core.clock_irq,
          static_cast<unsigned long long>(now.cycle), static_cast<unsigned long long>(host_frame), 0,
          overlay_loader_load_frozen());
    } else {
      char parts[128];
      const bool differs = diff(s_post_load.d, now.d, parts);
      say("win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s core=%08x/%08x ram=%08x/%08x "
          "cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d freeze=%d\n",
          s_window, int(s_pass), cpu->pc, g_sc.span, differs ? "MISMATCH" : "MATCH", differs ? parts : "-",
          s_post_load.d.core.core, now.d.core.core, s_post_load.d.core.ram, now.d.core.ram, s_post_load.d.core.cpu,
          now.d.core.cpu, s_post_load.d.core.clock_irq, now.d.core.clock_irq,
          static_cast<unsigned long long>(s_post_load.cycle), static_cast<unsigned long long>(now.cycle),
          static_cast<unsigned long long>(s_post_host_frame), static_cast<unsigned long long>(host_frame), 0,
          overlay_loader_load_frozen());
      char label[64];
      if (differs) {
        std::snprintf(label, sizeof label, "win#%u post_load", s_window);
        gpr_diff(s_post_load.gpr, now.gpr, label);
      } else if (std::memcmp(s_post_load.gpr, now.gpr, sizeof now.gpr) != 0) {
        std::snprintf(label, sizeof label, "win#%u post_load_gpr", s_window);
        gpr_diff(s_post_load.gpr, now.gpr, label);
      }
      if (s_post_load.pc != now.pc) say("win#%u post_load PC 0x%08x vs 0x%08x\n", s_window, s_post_load.pc, now.pc);
    }
  }
  s_resume(cpu->pc);
}

// Only the warm count decides the verdict; cold mismatches and drift are printed for information
// and a window with them can still pass.
void report_window() {
  const uint32_t span = g_sc.span;
  char drift[192];
  if (s_drift) std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drift, span, s_drift_idx, s_drift_parts);
  else std::snprintf(drift, sizeof drift, "restore-drift 0/%u", span);
  char mash[32] = "";
  if (g_sc.mash) std::snprintf(mash, sizeof mash, " mash_edges=%u", g_sc.mash_edges);
  if (!s_warm) {
    ++s_passed;
    say("win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s (pass=%u fail=%u)%s\n", s_window,
        span, span, s_cold, span, drift, s_passed, s_failed, mash);
  } else {
    ++s_failed;
    say("win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; cold(#1vs#2) mismatched=%u/%u first_idx=%u; "
        "%s (pass=%u fail=%u)%s\n",
        s_window, s_warm, span, s_warm_idx, s_cold, span, s_cold_idx, drift, s_passed, s_failed, mash);
  }
  end_window();
}

// Handles one finished frame of a pass: applies the recorded pads, takes digests, compares them as
// the pass number requires, and after the last frame either asks for the next load or reports.
void rerun_frame() {
  const uint32_t k = s_rerun;
  const uint32_t span = g_sc.span;
  if (k >= span) return;
  // Applied before the digests are taken, so that the SIO words are hashed with this frame's
  // recorded input in place.
  apply_entry(s_first[k]);
  Frame now{};
  take_digests(&now.d);
  keep_registers(&now);
  char parts[128], label[64];
  if (s_pass == 1 && !s_warming) {
    // The post-increment lets the first mismatch alone store its index and parts, while every
    // mismatch is counted.
    if (diff(s_first[k].d, now.d, parts) && s_drift++ == 0) {
      s_drift_idx = k;
      std::snprintf(s_drift_parts, sizeof s_drift_parts, "%s", parts);
    }
    s_compare[k] = now;
  } else if (s_pass == 2 && !s_warming) {
    if (diff(s_compare[k].d, now.d, parts) && s_cold++ == 0) {
      s_cold_idx = k;
      say("win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s_window, k, parts, s_compare[k].pc, now.pc);
      std::snprintf(label, sizeof label, "win#%u cold idx=%u", s_window, k);
      gpr_diff(s_compare[k].gpr, now.gpr, label);
      interrupts_log_last_vblank_irqctx(label);
    }
    // Overwrites pass 1, which makes pass 2 the reference for pass 3.
    s_compare[k] = now;
  } else if (s_pass == 3 && !s_warming) {
    const Frame& ref = s_compare[k];
    if (diff(ref.d, now.d, parts)) {
      // Each diverging frame gets a log line, but the register list is printed for the first one
      // alone. d_cyc is signed: 990 now against 1000 before prints -10.
      if (s_warm++ == 0) s_warm_idx = k;
      say("win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x av=%08x/%08x "
          "cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u host_f=%llu raw_pc=%08x/%08x\n",
          s_window, k, parts, ref.d.core.core, now.d.core.core, ref.d.core.ram, now.d.core.ram, ref.d.core.cpu,
          now.d.core.cpu, ref.d.core.clock_irq, now.d.core.clock_irq, ref.d.av, now.d.av, ref.d.cd, now.d.cd,
          ref.d.sio[3], now.d.sio[3], static_cast<unsigned long long>(ref.cycle),
          static_cast<unsigned long long>(now.cycle), static_cast<long long>(now.cycle - ref.cycle), ref.csv, now.csv,
          static_cast<unsigned long long>(s_frame_count), ref.pc, now.pc);
      if (s_warm == 1) {
        std::snprintf(label, sizeof label, "win#%u idx=%u", s_window, k);
        gpr_diff(ref.gpr, now.gpr, label);
        interrupts_log_last_vblank_irqctx(label);
      }
    }
  }
  s_rerun = k + 1;
  if (s_rerun < span) return;
  if (s_warming) {
    // With prime 2 the first pass leaves 1 and the second leaves 0, which ends priming. Another
    // load is requested in both cases, since the counted passes also start from the snapshot.
    if (--s_warm_left > 0) {
      say("win#%u ambient-prime pass done (%u left)\n", s_window, s_warm_left);
    } else {
      say("win#%u ambient-prime done \xE2\x80\x94 starting counted resims\n", s_window);
      s_warming = 0;
      s_pass = 0;
    }
    return request_load();
  }
  if (s_pass == 1) {
    // Flips one bit of a stored digest to exercise the comparison: with span 32, an otherwise
    // identical pass 2 reports a cold mismatch at idx 16.
    if (g_sc.fault) {
      s_compare[span / 2].d.core.ram ^= 1;
      say("win#%u fault injected idx=%u\n", s_window, span / 2);
    }
    return request_load();
  }
  if (s_pass == 2) return request_load();
  report_window();
}

}  // namespace

// Appends the name of each unequal word, so differences in clk and ram give "clk,ram". A full
// buffer cuts the list but keeps it terminated.
void psx_selfcheck_diff_names(const uint32_t* a, const uint32_t* b, char* out, size_t size) {
  static const char* kNames[14] = {"cpu", "clk", "tim", "ram", "dirty", "av", "aux", "cd", "spad", "dma",
                                   "sioR", "sioP", "sioM", "sioT"};
  out[0] = 0;
  for (int i = 0; i < 14; ++i) {
    if (a[i] == b[i]) continue;
    const size_t used = std::strlen(out);
    std::snprintf(out + used, size - used, "%s%s", used ? "," : "", kNames[i]);
  }
}

// Leaves phase at 0, and with it the whole check off, unless the environment enables it and the
// HLE scheduler is present to resume the guest after a load.
void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
  if (!psx_env_enabled("PSX_RB_SELFCHECK")) return;
  if (!psx_hle_scheduler_enabled()) {
    std::fputs("tessivane: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n", stderr);
    std::fflush(stderr);
    return;
  }
  s_cpu = cpu;
  s_bios = bios_checksum;
  s_entry = entry_pc;
  g_sc.interval = static_cast<uint32_t>(psx_env_int("PSX_RB_SELFCHECK_INTERVAL", 600, 120, 1000000));
  g_sc.span = static_cast<uint32_t>(psx_env_int("PSX_RB_SELFCHECK_SPAN", 32, 4, 120));
  g_sc.fault = psx_env_int("PSX_RB_SELFCHECK_FAULT", 0, INT32_MIN, INT32_MAX) != 0;
  g_sc.prime = static_cast<uint32_t>(psx_env_int("PSX_RB_SELFCHECK_PRIME", 1, 0, 4));
  g_sc.mash = psx_env_int("PSX_RB_SELFCHECK_MASH", 0, INT32_MIN, INT32_MAX) != 0;
  g_sc.rate = static_cast<uint32_t>(psx_env_int("PSX_RB_SELFCHECK_MASH_RATE", 75, 0, 100));
  // A rate of 0 is raised to 1, so mash mode still presses something now and then.
  if (g_sc.rate == 0) g_sc.rate = 1;
  const char* seed = psx_env_get("PSX_RB_SELFCHECK_MASH_SEED");
  unsigned long long s = seed && *seed ? std::strtoull(seed, nullptr, 10) : 12648430ull;
  // Zero becomes 1 because xorshift never leaves a zero state; text that is not a number also
  // parses to 0. Larger values are capped at 32 bits.
  g_sc.seed = s == 0 ? 1u : s > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(s);
  g_sc.mash_state = g_sc.seed;
  g_sc.phase = 1;
  s_next_window = 900;
  // A negative setting is still undecided, so it is asked for here. Idle skip ends up 0 on every
  // path, with a message if it would have been on.
  if (g_idle_skip_enabled > 0 || (g_idle_skip_enabled < 0 && psx_idle_skip_is_enabled())) {
    g_idle_skip_enabled = 0;
    std::fputs("tessivane: selfcheck \xE2\x80\x94 idle_skip forced off\n", stderr);
  }
  if (g_idle_skip_enabled < 0) g_idle_skip_enabled = 0;
  say("enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n", g_sc.interval, g_sc.span,
      g_sc.fault ? 1 : 0, g_sc.prime, g_sc.mash ? 1 : 0, g_sc.rate, g_sc.seed);
}

int psx_selfcheck_enabled() { return g_sc.phase != 0; }
// True for the whole open window, from armed to re-running.
int psx_selfcheck_defer_present() { return g_sc.phase >= 2 && g_sc.phase <= 5; }
// Phase 4 is included, so host input stays out between the last frame of a pass and the load.
// Recording is not, as it needs live pads.
int psx_selfcheck_replay_input() { return g_sc.phase == 4 || g_sc.phase == 5; }

// Accepts pads while armed as well: the snapshot may be taken later in the same frame, which then
// becomes index 0 of the recording. A second call for a port in one frame replaces the first.
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3, int type) {
  if ((g_sc.phase != 2 && g_sc.phase != 3) || port < 0 || port > 7) return;
  s_staged[port] = PsxNetPad{buttons, a0, a1, a2, a3, static_cast<uint8_t>(type), 0};
  s_staged_valid[port] = 1;
}

void psx_selfcheck_finish_frame(int hold) {
  if (g_sc.phase == 0) return;
  // Netplay switches the check off until the next init, giving up the snapshot and the load
  // freeze.
  if (psx_netplay_active()) {
    std::fputs("tessivane: selfcheck off (netplay active)\n", stderr);
    drop_snapshot();
    overlay_loader_set_load_freeze(0);
    g_sc.phase = 0;
    return;
  }
  if (g_sc.phase == 5) psx_scheduler_top_level_resume_clear();
  // b is the number of the frame that just finished; g_sc.frame already names the next.
  const uint32_t b = g_sc.frame++;
  const bool pending = savestate_pending() != 0;
  if (g_sc.phase == 1) {
    // A due window that meets an obstacle isn't skipped; the test is repeated at each following
    // frame.
    if (g_sc.frame >= s_next_window && !hold && fntrace_is_game_started() && !gpu_display_is_depth24() && !pending) {
      ++s_window;
      clear_staged();
      overlay_loader_set_load_freeze(1);
      g_sc.phase = 2;
      s_deadline = b + 11;
    }
    return;
  }
  if (g_sc.phase == 2) {
    // Input of a frame that ended without a snapshot must not reach the recording.
    clear_staged();
    if (g_sc.frame > s_deadline) abort_window("no BB-edge save opportunity");
    return;
  }
  if (g_sc.phase == 3) {
    if (pending) return abort_window("user savestate during record");
    // With the snapshot at frame 1000 and span 32, frames 1000 to 1031 fill indices 0 to 31. At
    // 1031 the test below sees 32 and asks for the first load.
    const uint32_t i = b - s_snap_boundary;
    if (i < g_sc.span) {
      Frame& f = s_first[i];
      std::memcpy(f.pads, s_staged, sizeof s_staged);
      std::memcpy(f.valid, s_staged_valid, sizeof s_staged_valid);
      take_digests(&f.d);
    }
    clear_staged();
    if (b + 1 - s_snap_boundary >= g_sc.span) {
      s_pass = 0;
      s_warm_left = g_sc.prime;
      s_warming = s_warm_left != 0;
      request_load();
    }
    return;
  }
  if (g_sc.phase == 4) {
    if (g_sc.frame > s_deadline) abort_window("no BB-edge load opportunity");
    return;
  }
  if (pending) return abort_window("user savestate during replay");
  rerun_frame();
}

// In the armed phase, saves the machine at the first poll that offers a resumable address and
// starts recording.
void psx_selfcheck_poll(CPUState* cpu, uint32_t pc) {
  if (!cpu) return;
  if (g_sc.phase == 2) {
    const uint32_t chosen = pick_pc(cpu, pc);
    if (!chosen) return;
    // The chosen address goes into a copy, so the running CPU keeps its own pc.
    CPUState copy = *cpu;
    copy.pc = chosen;
    drop_snapshot();
    if (!boot_state_save_buffer_raw(&copy, s_bios, s_entry, &s_snap, &s_snap_len)) {
      // Cleared first, so that the abort doesn't free a pointer left by the failed save.
      s_snap = nullptr;
      return abort_window("snap save failed");
    }
    // These three belong to the instant of the snapshot: the first anchors the recording indices,
    // the others are restored at each load.
    s_snap_boundary = g_sc.frame;
    s_snap_csv = interrupts_get_cycles_since_vblank();
    s_snap_host_frame = s_frame_count;
    g_sc.phase = 3;
    say("win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n", s_window, s_snap_boundary,
        chosen, static_cast<size_t>(s_snap_len), g_sc.span, s_snap_csv,
        static_cast<unsigned long long>(s_snap_host_frame), chosen != pc ? " (picked)" : "");
  } else if (g_sc.phase == 4 && !s_load_after_present) {
    sc_do_load(cpu, "poll");
  }
}

// Does nothing unless a load was requested. Running after the present lets the finished frame be
// shown before the machine goes back.
void psx_selfcheck_load_after_present() {
  if (g_sc.phase != 4 || !s_load_after_present) return;
  if (!s_cpu) return abort_window("load with null cpu");
  if (!s_snap) return abort_window("no snap blob");
  sc_do_load(s_cpu, "present");
}

// Null brings back the scheduler's own resume.
void psx_selfcheck_set_resume(void (*fn)(uint32_t pc)) { s_resume = fn ? fn : psx_scheduler_resume_at; }

// A nonzero state stays nonzero. From 1 the steps give 0x2001, 0x2001 and 0x42021.
uint32_t psx_selfcheck_xorshift(uint32_t* state) {
  uint32_t x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return *state = x;
}
