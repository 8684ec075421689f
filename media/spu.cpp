// SPU register file, transfers, the IRQ address test, initialisation and generation on guest time.
#include "media/spu.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/psx_env.h"
#include "media/audio_trace.h"
#include "media/spu_internal.h"
#include "media/spu_shadow.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"

// Runs the sound unit on guest time. Register reads, register writes and DMA words first call
// spu_catch_up, which turns the cycles elapsed since spu.clock into whole frames, so those frames
// are generated under the register values held before the access. Each block then goes through a
// silent path, a voice-run path or a frame-at-a-time loop, and ends in the shadow pass, overlay,
// trace and output. The model flag chosen at initialisation, source_key_timing, changes what reads
// return, when key writes act and how volumes step. All of it shares spu, spu_ram and the static
// block buffers, so generation must not be re-entered.
SpuState spu;
uint8_t spu_ram[kSpuRamBytes];
SpuShadowTapFrame* spu_tap_current;

// Generation buffers: static so the sample loop never allocates.
static int16_t s_block[kSpuBlockFrames][2];
static int16_t s_dry[kSpuBlockFrames][2];
// The silent path traces these zeros as its dry mix and leaves s_dry alone.
static const int16_t s_zero_block[kSpuBlockFrames][2] = {};

static constexpr uint32_t kWindowBase = 0x1F801C00;
// Shorter runs cost more to prove safe than they save.
static constexpr uint32_t kSpuMinRunFrames = 32;

// The flag latches: after one hit, further matches return early and raise nothing until a control
// write with bit 6 clear resets it. The matched value is a byte address.
void spu_irq_hit(uint32_t matched) {
  if (spu.irq_flag) return;
  spu.irq_flag = 1;
  psx_irq_raise(9, (int)matched);
  spu_event_record(kSpuEventIrq, 0xFF, matched);
}

// Compares in 8-byte units, the granularity of the IRQ address register. Four bytes at 0x1006
// touch units 0x200 and 0x201, so either register value hits. The test does not look at the enable
// bit; the callers here do that first. Only the start address is masked, so the range does not
// wrap round to the start of RAM.
void spu_irq_check(uint32_t addr, uint32_t bytes) {
  addr &= kSpuRamMask;
  const uint32_t first = addr >> 3, last = (addr + bytes - 1) >> 3;
  const uint32_t unit = spu.regs[kRegIrqAddr];
  if (unit >= first && unit <= last) spu_irq_hit(unit * 8);
}

// Tests where the next transfer would land. It runs on data writes, and also when the IRQ address,
// the transfer address or the enable changes, so a match can fire with no data moved.
static void spu_irq_at_transfer() {
  if (spu_irq_enabled()) spu_irq_check(spu.transfer_addr, 2);
}

int spu_faithful_model() { return (int)spu.source_key_timing; }

// ---- register reads ----

uint32_t spu_read(uint32_t address) {
  // Envelopes, sweep levels, the end flags and the capture position move with generated frames, so
  // they must be brought up to the current cycle before being read.
  spu_catch_up();
  const int faithful = (int)spu.source_key_timing;
  address &= ~1u;
  // These current-volume registers start where the 0x200-byte window ends, so they have to be
  // tested before the window check rejects them. Each voice takes four bytes: 0x1F801E06 gives
  // voice 1, side 1.
  if (address >= 0x1F801E00 && address < 0x1F801E60) {
    const uint32_t v = (address - 0x1F801E00) >> 2, side = (address >> 1) & 1;
    const int16_t level = spu.sweep_voice_env[v].side[side].level;
    if (faithful) return (uint16_t)level;
    return (uint16_t)spu_current_volume(spu_voice_reg((int)v, side), level);
  }
  if (address < kWindowBase || address >= kWindowBase + 0x200) return 0;
  const uint32_t r = (address - kWindowBase) >> 1;
  // The first 0x180 bytes hold 24 voices of eight halfwords each. Address 0x1F801C1A is halfword
  // 13, which is voice 1, slot 5.
  if (r < 0x180 / 2) {
    const uint32_t slot = r & 7;
    const int v = (int)(r >> 3);
    if (slot <= kVRegVolR) {
      const uint16_t reg = spu.regs[r];
      // In the default model a volume in sweep mode (bit 15 set) reads back its moving level; the
      // faithful model returns the register as written.
      if (!faithful && (reg & 0x8000)) return (uint16_t)spu.sweep_voice_env[v].side[slot].level;
      return reg;
    }
    // Returns the live envelope, not the last value written to the register.
    if (slot == kVRegEnv) return (uint16_t)spu.voices[v].env;
    return spu.regs[r];
  }
  switch (r) {
    case kRegMainVolL:
    case kRegMainVolR: {
      const uint16_t reg = spu.regs[r];
      if (!faithful && (reg & 0x8000)) return (uint16_t)spu.sweep_main_env.side[r - kRegMainVolL].level;
      return reg;
    }
    case kRegEndxLo: return spu.endx_latch & 0xFFFF;
    case kRegEndxHi: return (spu.endx_latch >> 16) & 0xFF;
    case kRegSpustat: {
      const uint16_t stored = spu.regs[kRegSpustat];
      // The low six bits are the control bits copied in by the last generated block; bit 6 is the
      // latched IRQ flag.
      uint32_t v = (stored & 0x3F) | ((uint32_t)spu.irq_flag << 6);
      if (faithful) {
        // Here bit 7 needs transfer mode 2 exactly, while the default model copies bit 5 and so
        // sets it for modes 2 and 3.
        if (((stored >> 4) & 3) == 2) v |= 0x80;
        // Bit 11 tells which half of the capture areas is being written, judged by the position
        // before its last advance. At 0x200 this still gives 0 where the default model gives 1,
        // and at 0 the subtraction wraps and gives 1.
        v |= (((spu.capture_pos - 2) >> 9) & 1) << 11;
      } else {
        v |= ((stored >> 5) & 1) << 7;
        v |= ((spu.capture_pos >> 9) & 1) << 11;
      }
      return v;
    }
    case kRegCurMainL:
    case kRegCurMainR: {
      const uint32_t side = r - kRegCurMainL;
      const int16_t level = spu.sweep_main_env.side[side].level;
      if (faithful) return (uint16_t)level;
      return (uint16_t)spu_current_volume(spu.regs[kRegMainVolL + side], level);
    }
    default: return spu.regs[r];
  }
}

// ---- register writes ----

static void spu_fixed_volume_write(SpuSweepSide* side, uint16_t value) {
  // A fixed volume takes effect at once, doubled into the signed 16-bit range: 0x3FFF becomes
  // 32,766 and 0x4000 becomes -32,768. A sweep value leaves the level alone, so the sweep starts
  // from wherever the volume stands.
  if (!(value & 0x8000)) side->level = (int16_t)(uint16_t)(value << 1);
  side->counter = 0;
}

void spu_write(uint32_t address, uint32_t value) {
  // Frames already due must be generated with the old register value, so this comes before the
  // store.
  spu_catch_up();
  address &= ~1u;
  if (address < kWindowBase || address >= kWindowBase + 0x200) return;
  const uint16_t v = (uint16_t)value;
  audio_trace_event(kAudioEvReg, address, v);
  const uint32_t r = (address - kWindowBase) >> 1;
  // Kept so that the control register case can tell a newly set IRQ enable from one that was
  // already on.
  const uint16_t old = spu.regs[r];
  spu.regs[r] = v;
  const int faithful = (int)spu.source_key_timing;
  if (r < 0x180 / 2) {
    const uint32_t slot = r & 7;
    const int voice = (int)(r >> 3);
    if (slot <= kVRegVolR) {
      if (!faithful) spu_fixed_volume_write(&spu.sweep_voice_env[voice].side[slot], v);
    } else if (slot == kVRegEnv) {
      // The default model ignores envelope writes beyond storing the register, and reads still
      // return the running envelope.
      if (faithful) spu.voices[voice].env = (int16_t)v;
    } else if (slot == kVRegRepeat) {
      // The register counts 8-byte units, but the mask rounds down to 16 bytes: 0x1001 gives
      // 0x8008 and then 0x8000. The transfer address below keeps its 8-byte step.
      spu.voices[voice].repeat_addr = ((uint32_t)v * 8) & 0x7FFF0;
      if (faithful) spu.source_decode[voice].repeat_written = 1;
    }
    return;
  }
  switch (r) {
    case kRegMainVolL:
    case kRegMainVolR:
      if (!faithful) spu_fixed_volume_write(&spu.sweep_main_env.side[r - kRegMainVolL], v);
      break;
    case kRegKonLo:
    case kRegKonHi: {
      const uint32_t shift = r == kRegKonHi ? 16 : 0;
      // Each write replaces just its own half of the latch.
      spu.kon_latch = (spu.kon_latch & ~(0xFFFFu << shift)) | ((uint32_t)v << shift);
      // Faithful key-ons wait for the end of a generated frame. They are ORed together, so several
      // writes before that frame all count, and the high half keeps only the bits of voices 16 to
      // 23. The default model keys the voices immediately.
      if (faithful) spu.source_key_on_pending |= r == kRegKonHi ? (uint32_t)(v & 0xFF) << 16 : v;
      else key_on((uint32_t)v << shift);
      break;
    }
    case kRegKoffLo:
    case kRegKoffHi: {
      const uint32_t shift = r == kRegKoffHi ? 16 : 0;
      spu.koff_latch = (spu.koff_latch & ~(0xFFFFu << shift)) | ((uint32_t)v << shift);
      // Gathered like the pending key-ons, and applied before them at the end of the frame.
      if (faithful) spu.source_key_off_pending |= r == kRegKoffHi ? (uint32_t)(v & 0xFF) << 16 : v;
      else key_off((uint32_t)v << shift);
      break;
    }
    // Writing the base also restarts the running reverb position there.
    case kRegRevBase: spu.rev_cur = (uint32_t)v * 8; break;
    case kRegIrqAddr: spu_irq_at_transfer(); break;
    case kRegTransferAddr:
      spu.transfer_addr = ((uint32_t)v * 8) & 0x7FFF8;
      spu_irq_at_transfer();
      break;
    case kRegFifo:
      // The test uses the address this halfword goes to, so it must precede the advance below.
      spu_irq_at_transfer();
      if (spu.transfer_addr + 1 <= kSpuRamMask) {
        spu_ram[spu.transfer_addr] = (uint8_t)v;
        spu_ram[spu.transfer_addr + 1] = (uint8_t)(v >> 8);
      }
      spu.transfer_addr = (spu.transfer_addr + 2) & kSpuRamMask;
      break;
    case kRegSpucnt:
      // Writing bit 6 clear acknowledges the interrupt and lets the next match raise again.
      // Writing it set tests the current transfer address straight away, even if it was already
      // set.
      if (v & 0x40) spu_irq_at_transfer();
      else spu.irq_flag = 0;
      // The sample events that check the interrupt address start with the enable.
      if ((v & ~old) & 0x40) psx_cycles_service_at_next_charge();
      break;
    default: break;
  }
}

// Returns the register as last written, without catching up.
uint32_t spu_ctrl_read() { return spu.regs[kRegSpucnt]; }

// ---- DMA channel 4 ----

void spu_dma_write(uint32_t word) {
  // Catching up first lets the frames already due play from the old RAM contents.
  spu_catch_up();
  if (spu_irq_enabled()) spu_irq_check(spu.transfer_addr, 4);
  const uint32_t a = spu.transfer_addr;
  // A word that would run past the end of RAM is dropped whole, yet the address still advances and
  // wraps.
  if (a + 3 <= kSpuRamMask) {
    spu_ram[a] = (uint8_t)word;
    spu_ram[a + 1] = (uint8_t)(word >> 8);
    spu_ram[a + 2] = (uint8_t)(word >> 16);
    spu_ram[a + 3] = (uint8_t)(word >> 24);
  }
  spu.transfer_addr = (a + 4) & kSpuRamMask;
}

// Mirrors spu_dma_write: the same four-byte IRQ test and the same advance. A word that would cross
// the end of RAM reads as zero.
uint32_t spu_dma_read() {
  spu_catch_up();
  if (spu_irq_enabled()) spu_irq_check(spu.transfer_addr, 4);
  const uint32_t a = spu.transfer_addr;
  uint32_t word = 0;
  if (a + 3 <= kSpuRamMask)
    word = spu_ram[a] | (spu_ram[a + 1] << 8) | (spu_ram[a + 2] << 16) | ((uint32_t)spu_ram[a + 3] << 24);
  spu.transfer_addr = (a + 4) & kSpuRamMask;
  return word;
}

// Each word moves to or from sound RAM within its own call, so the channel has nothing to wait
// for.
int spu_dma_ready() { return 1; }

// Access through this pointer skips both the catch-up and the IRQ address test.
uint8_t* spu_get_ram() { return spu_ram; }
uint8_t* spu_get_ram_ptr() { return spu_ram; }
uint32_t spu_get_ram_bytes() { return kSpuRamBytes; }

// ---- initialisation ----

void spu_init_model(int faithful, int keyoff_1119) {
  spu_banks_reset();
  // Clears both model flags, the clock and all pending keys, so whatever must be nonzero has to be
  // set after this line.
  std::memset(&spu, 0, sizeof spu);
  // Sound RAM in static storage is zero until the first power-on writes it: the first clear would
  // only fault in every page.
  static bool s_ram_written = false;
  if (s_ram_written) std::memset(spu_ram, 0, sizeof spu_ram);
  s_ram_written = true;
  spu.source_key_timing = faithful ? 1 : 0;
  spu.source_keyoff_1119 = keyoff_1119 ? 1 : 0;
  // The zeroed state is not enough for the faithful model, whose guest voices start out in the
  // release phase.
  if (faithful)
    for (int v = 0; v < kSpuGuestVoices; v++) spu.voices[v].env_phase = kEnvRelease;
  spu_event_reset();
  spu_rings_clear();
  spu_shadow_tap_set_count(0);
  spu_shadow_reset();
  // Starting from the present cycle keeps the time before initialisation from being generated as
  // frames.
  spu.clock = psx_get_cycle_count();
  spu.clock_valid = 1;
  spu.clock_carry = 0;
}

// The faithful model is chosen by either of two exact DMA model names; an unset variable or any
// other text gives the default model. The key-off choice is read independently of it.
void spu_init() {
  const char* keyoff = psx_env_get("PSX_SPU_KEYOFF_MODEL");
  const char* dma = psx_env_get("PSX_GPU_DMA_MODEL");
  const int faithful = dma && (!std::strcmp(dma, "source-2.2.2-bounded-linked-list") ||
                               !std::strcmp(dma, "source-2.2.2-bounded-quad"));
  spu_init_model(faithful, keyoff && !std::strcmp(keyoff, "source-1.11.9"));
}

// ---- generation ----

static inline int16_t spu_main_volume(int side) {
  return spu_current_volume(spu.regs[kRegMainVolL + side], spu.sweep_main_env.side[side].level);
}

// Fixed volumes, the common case, stay in line: the faithful rule copies the register, the default
// one leaves the level alone.
static inline void spu_main_sweeps() {
  const int faithful = (int)spu.source_key_timing;
  for (int s = 0; s < 2; s++) {
    const uint16_t reg = spu.regs[kRegMainVolL + s];
    SpuSweepSide* side = &spu.sweep_main_env.side[s];
    if (!(reg & 0x8000)) {
      if (faithful) side->level = (int16_t)(uint16_t)(reg << 1);
    } else if (faithful) {
      sweep_env_step_faithful(side, reg);
    } else {
      sweep_env_step(side, reg);
    }
  }
}

// Takes one CD frame when the ring holds one; counts an underflow when CD audio wanted one.
static inline void spu_cd_take(uint16_t spucnt, int16_t out[2]) {
  if (spu_cd.count) {
    out[0] = spu_cd.frames[spu_cd.read_pos][0];
    out[1] = spu_cd.frames[spu_cd.read_pos][1];
    // The ring length need not be a power of two, so the position wraps by comparison and not by a
    // mask.
    spu_cd.read_pos = spu_cd.read_pos + 1 == kSpuCdRingFrames ? 0 : spu_cd.read_pos + 1;
    spu_cd.count--;
    return;
  }
  out[0] = out[1] = 0;
  // Nothing counts as an underflow until CD frames have been pushed at least once.
  if ((spucnt & 1) && spu_cd.push_frames) spu_cd.underflow_frames++;
}

// One clamp after the multiply is enough: -32,768 times -32,768 shifts down to 32,768, one too
// many, while the lowest result is -32,767. A volume of 16,384 halves the sample.
static inline int16_t spu_final_sample(int32_t mix, int16_t main_vol) {
  const int32_t v = ((int32_t)spu_clamp16(mix) * main_vol) >> 15;
  return v > 32767 ? (int16_t)32767 : (int16_t)v;
}

static inline void spu_frame_out(uint32_t f, int16_t l, int16_t r, int32_t* peak) {
  s_block[f][0] = l;
  s_block[f][1] = r;
  if (l || r) spu.nonzero_frames++;
  // Taken in 32 bits because the magnitude of -32,768 does not fit in 16.
  const int32_t al = l < 0 ? -l : l, ar = r < 0 ? -r : r;
  if (al > *peak) *peak = al;
  if (ar > *peak) *peak = ar;
}

// Idle lets the callers skip mixing the voices, so it must fail for anything that would still
// move. An inactive guest voice with a nonzero pitch, or with its sample index at 28 or more,
// therefore also counts as busy.
static int spu_block_idle(int voice_count) {
  for (int v = 0; v < voice_count; v++) {
    const SpuVoice& vc = spu.voices[v];
    if (vc.active) return 0;
    if (v < kSpuGuestVoices && (spu_voice_reg(v, kVRegPitch) != 0 || vc.sample_idx >= 28)) return 0;
  }
  return 1;
}

static void spu_shadow_trailer(uint32_t f, int16_t main_l, int16_t main_r, uint16_t spucnt, int shadow_on) {
  if (!shadow_on) return;
  SpuShadowTapFrame& t = spu_shadow_tap_buffer()[f];
  // Division rounds toward zero where a shift would round down: -3 becomes -1.
  t.main_l = (int16_t)(main_l / 2);
  t.main_r = (int16_t)(main_r / 2);
  t.spu_enabled = (spucnt >> 15) & 1;
  spu_shadow_tap_set_count(f + 1);
}

// Takes this frame's CD input and adds it to the dry mix and, when enabled, to the reverb send.
static inline void spu_cd_input(uint16_t spucnt, int16_t cd[2], int32_t* dry_l, int32_t* dry_r, int32_t* send_l,
                                int32_t* send_r) {
  // The frame is taken even with CD audio disabled, so the ring keeps draining in step with guest
  // time.
  spu_cd_take(spucnt, cd);
  if (!(spucnt & 1)) return;
  // The volume register is signed: 0x4000 turns a sample of 1,000 into 500, and a value with bit
  // 15 set inverts the phase.
  const int32_t cl = (cd[0] * (int16_t)spu.regs[kRegCdVolL]) >> 15;
  const int32_t cr = (cd[1] * (int16_t)spu.regs[kRegCdVolR]) >> 15;
  *dry_l += cl;
  *dry_r += cr;
  if (spucnt & 4) {
    *send_l += cl;
    *send_r += cr;
  }
}

// Without voices to mix, CD input, sweeps, captures, noise and reverb must still advance every
// frame, or reverb tails would be cut and the state would drift from the other paths.
static void spu_generate_silent(uint32_t frames, uint16_t spucnt, int32_t* peak) {
  audio_trace_pcm(3, &s_zero_block[0][0], (int32_t)frames);
  // The default model's fixed voice volumes leave their levels alone: with no voice sweeping, skip them.
  const int voice_count = spu.private_enabled ? kSpuVoices : kSpuGuestVoices;
  uint16_t swept = 0;
  // Register writes catch up before they store, so one look at the volumes holds for the whole
  // block. ORing them leaves bit 15 set if any voice sweeps on either side.
  for (int v = 0; v < voice_count; v++) swept |= spu_voice_regs(v)[0] | spu_voice_regs(v)[1];
  for (uint32_t f = 0; f < frames; f++) {
    // Read before the sweep step, so a frame is scaled by the level in force when it began.
    const int16_t main_l = spu_main_volume(0), main_r = spu_main_volume(1);
    spu_main_sweeps();
    if (swept & 0x8000) spu_voice_sweeps(voice_count);
    int16_t cd[2];
    int32_t dry_l = 0, dry_r = 0, send_l = 0, send_r = 0;
    spu_cd_input(spucnt, cd, &dry_l, &dry_r, &send_l, &send_r);
    spu_capture_write(0x000, cd[0]);
    spu_capture_write(0x400, cd[1]);
    // These two areas take mix.out1 and mix.out3 in the full path; with all voices idle they get
    // zeros.
    spu_capture_write(0x800, 0);
    spu_capture_write(0xC00, 0);
    // Each capture area is 0x400 bytes, so the position wraps every 512 frames.
    spu.capture_pos = (spu.capture_pos + 2) & 0x3FF;
    noise_clock(spucnt);
    int32_t rl, rr;
    spu_reverb_frame(send_l, send_r, &rl, &rr);
    spu_frame_out(f, spu_final_sample(dry_l + rl, main_l), spu_final_sample(dry_r + rr, main_r), peak);
  }
}

// A run's frames, kept for its reverb and output passes.
static struct {
  // Indexed by frame within the block, so a run that starts at frame 1 leaves entry 0 unused. The
  // plain path never fills send, because it passes run.wet to the reverb directly.
  int32_t send[kSpuBlockFrames][2], dry[kSpuBlockFrames][2], rev[kSpuBlockFrames][2];
  int16_t main[kSpuBlockFrames][2];
  int16_t cd[kSpuBlockFrames][2];
} s_run_frames;

// The frames [first, frames) of a voice run when nothing in them can count an IRQ hit and there are
// no private voices: the frame-at-a-time rules below, with what stays fixed across the run taken once.
static void spu_generate_run_frames(uint32_t first, uint32_t frames, uint16_t spucnt, int32_t* peak) {
  const SpuRunMix run = spu_voice_run_mix();
  // Control bit 14 clear mutes the voices in the faithful model alone.
  const int muted = spu.source_key_timing && !(spucnt & 0x4000);
  // Fixed main volumes: one sweep step sets what every later one would.
  const int fixed_main = !((spu.regs[kRegMainVolL] | spu.regs[kRegMainVolR]) & 0x8000);
  if (fixed_main) spu_main_sweeps();
  const int16_t fixed_l = spu_main_volume(0), fixed_r = spu_main_volume(1);
  uint32_t next_event = spu_voice_run_events(~0u);
  // With its taps apart from the capture areas, the reverb reads nothing else these frames write.
  const int apart = spu_reverb_apart();
  // Nothing muted or sweeping, and no CD frame for the reverb: the sends are the wet sums as they are,
  // and the frames' other work goes in passes.
  const int plain = apart && fixed_main && !muted && (spu_cd.count == 0 || (spucnt & 5) != 5);
  // The CD frames the run takes, zeros once the ring runs dry.
  uint32_t cd_frames = 0;
  if (plain) {
    // With 100 frames to fill and 40 in the ring, 40 are copied, 60 are zeroed and, if CD audio is
    // on and was ever fed, 60 underflows are counted, matching spu_cd_take frame by frame.
    cd_frames = std::min(spu_cd.count, frames - first);
    for (uint32_t f = first; f < first + cd_frames; f++) {
      s_run_frames.cd[f][0] = spu_cd.frames[spu_cd.read_pos][0];
      s_run_frames.cd[f][1] = spu_cd.frames[spu_cd.read_pos][1];
      spu_cd.read_pos = spu_cd.read_pos + 1 == kSpuCdRingFrames ? 0 : spu_cd.read_pos + 1;
    }
    spu_cd.count -= cd_frames;
    std::memset(&s_run_frames.cd[first + cd_frames], 0, sizeof s_run_frames.cd[0] * (frames - first - cd_frames));
    if ((spucnt & 1) && spu_cd.push_frames) spu_cd.underflow_frames += frames - first - cd_frames;
  }
  // The events, captures and noise read nothing of each other: each goes in a pass of its own, the
  // captures up to each wrap of the areas (from an even position, as they always are but for a loaded one).
  if (plain && first < frames && !(spu.capture_pos & 1)) {
    spu_voice_run_events(frames - 1);
    uint32_t pos = spu.capture_pos;
    for (uint32_t f = first; f < frames;) {
      // Frames left before the areas wrap: from 0x3F0 that is 8, then the position returns to 0.
      // An odd position of 0x3FF would give 0 here and the loop would never end, which is why the
      // branch demands an even one.
      const uint32_t n = std::min(frames - f, (0x400 - pos) / 2);
      for (uint32_t i = 0; i < n; i++) {
        spu_ram_write16_at(0x000 + pos + 2 * i, (uint16_t)s_run_frames.cd[f + i][0]);
        spu_ram_write16_at(0x400 + pos + 2 * i, (uint16_t)s_run_frames.cd[f + i][1]);
        spu_ram_write16_at(0x800 + pos + 2 * i, (uint16_t)run.out1[f + i]);
        spu_ram_write16_at(0xC00 + pos + 2 * i, (uint16_t)run.out3[f + i]);
      }
      pos = (pos + 2 * n) & 0x3FF;
      f += n;
    }
    spu.capture_pos = pos;
    noise_clock_frames(spucnt, frames - first);
  } else {
    // Reached with plain set only when the capture position is odd; then the captures go one frame
    // at a time.
    for (uint32_t f = first; plain && f < frames; f++) {
      // The key holds the frame above five bits and the last guest voice below, so frame 3 gives
      // 119 and an event value up to 119 is due now.
      if ((f << 5 | (kSpuGuestVoices - 1)) >= next_event) next_event = spu_voice_run_events(f);
      const uint32_t pos = spu.capture_pos;
      spu_ram_write16(0x000 + pos, (uint16_t)s_run_frames.cd[f][0]);
      spu_ram_write16(0x400 + pos, (uint16_t)s_run_frames.cd[f][1]);
      spu_ram_write16(0x800 + pos, (uint16_t)run.out1[f]);
      spu_ram_write16(0xC00 + pos, (uint16_t)run.out3[f]);
      spu.capture_pos = (pos + 2) & 0x3FF;
      noise_clock(spucnt);
    }
  }
  if (plain) {
    uint32_t f = first;
#if defined(__SSE2__)
    const __m128i vols = _mm_setr_epi16(fixed_l, fixed_r, fixed_l, fixed_r, fixed_l, fixed_r, fixed_l, fixed_r);
    for (; f + 4 <= frames; f += 4) {
      const __m128i d0 = _mm_add_epi32(_mm_loadu_si128((const __m128i*)&run.wet[f][0]),
                                       _mm_loadu_si128((const __m128i*)&run.dry[f][0]));
      const __m128i d1 = _mm_add_epi32(_mm_loadu_si128((const __m128i*)&run.wet[f + 2][0]),
                                       _mm_loadu_si128((const __m128i*)&run.dry[f + 2][0]));
      _mm_storeu_si128((__m128i*)&s_run_frames.dry[f][0], d0);
      _mm_storeu_si128((__m128i*)&s_run_frames.dry[f + 2][0], d1);
      // The saturating pack does the work of spu_clamp16 on eight samples. It must happen before
      // CD input is added below, since s_dry holds the voices alone.
      _mm_storeu_si128((__m128i*)&s_dry[f][0], _mm_packs_epi32(d0, d1));
      _mm_storeu_si128((__m128i*)&s_run_frames.main[f][0], vols);
    }
#endif
    // Finishes the up to three frames left by the vector loop, or all of them without SSE2.
    for (; f < frames; f++) {
      for (int side = 0; side < 2; side++) {
        s_run_frames.dry[f][side] = run.wet[f][side] + run.dry[f][side];
        s_dry[f][side] = spu_clamp16(s_run_frames.dry[f][side]);
      }
      s_run_frames.main[f][0] = fixed_l;
      s_run_frames.main[f][1] = fixed_r;
    }
    // CD input joins the dry mix after the dry trace takes it, as in a frame at a time.
    if (spucnt & 1)
      for (uint32_t g = first; g < first + cd_frames; g++)
        for (int side = 0; side < 2; side++)
          s_run_frames.dry[g][side] += (s_run_frames.cd[g][side] * (int16_t)spu.regs[kRegCdVolL + side]) >> 15;
    spu_reverb_run(run.wet, s_run_frames.rev, first, frames);
  }
  for (uint32_t f = first; !plain && f < frames; f++) {
    int16_t main_l = fixed_l, main_r = fixed_r;
    if (!fixed_main) {
      main_l = spu_main_volume(0);
      main_r = spu_main_volume(1);
      spu_main_sweeps();
    }
    if ((f << 5 | (kSpuGuestVoices - 1)) >= next_event) next_event = spu_voice_run_events(f);
    // The wet sum counts twice: it is the reverb send and also part of the direct mix. With wet
    // 300 and dry 200 the send is 300 and the mix 500.
    int32_t send_l = run.wet[f][0], send_r = run.wet[f][1];
    int32_t dry_l = send_l + run.dry[f][0], dry_r = send_r + run.dry[f][1];
    // Muting comes before the CD input is added, so CD audio stays audible.
    if (muted) dry_l = dry_r = send_l = send_r = 0;
    s_dry[f][0] = spu_clamp16(dry_l);
    s_dry[f][1] = spu_clamp16(dry_r);
    int16_t cd[2];
    spu_cd_input(spucnt, cd, &dry_l, &dry_r, &send_l, &send_r);
    const uint32_t pos = spu.capture_pos;
    spu_ram_write16(0x000 + pos, (uint16_t)cd[0]);
    spu_ram_write16(0x400 + pos, (uint16_t)cd[1]);
    spu_ram_write16(0x800 + pos, (uint16_t)run.out1[f]);
    spu_ram_write16(0xC00 + pos, (uint16_t)run.out3[f]);
    spu.capture_pos = (pos + 2) & 0x3FF;
    noise_clock(spucnt);
    s_run_frames.send[f][0] = send_l;
    s_run_frames.send[f][1] = send_r;
    s_run_frames.dry[f][0] = dry_l;
    s_run_frames.dry[f][1] = dry_r;
    s_run_frames.main[f][0] = main_l;
    s_run_frames.main[f][1] = main_r;
    // When the reverb taps may overlap the capture areas, each reverb frame must follow this
    // frame's capture writes and precede the next one's, so it cannot wait for a pass of its own.
    if (!apart) spu_reverb_frame(send_l, send_r, &s_run_frames.rev[f][0], &s_run_frames.rev[f][1]);
  }
  if (apart && !plain) spu_reverb_run(s_run_frames.send, s_run_frames.rev, first, frames);
  uint32_t f = first;
#if defined(__SSE2__)
  // Four frames at a time: the pack's saturation is each clamp (a product above 32,767 is only ever
  // 32,768; none falls below -32,768), and the peak comes from the extremes at the end.
  __m128i top = _mm_setzero_si128(), bottom = _mm_setzero_si128();
  uint32_t zero_frames = 0;
  for (; f + 4 <= frames; f += 4) {
    const __m128i m0 = _mm_add_epi32(_mm_loadu_si128((const __m128i*)&s_run_frames.dry[f][0]),
                                     _mm_loadu_si128((const __m128i*)&s_run_frames.rev[f][0]));
    const __m128i m1 = _mm_add_epi32(_mm_loadu_si128((const __m128i*)&s_run_frames.dry[f + 2][0]),
                                     _mm_loadu_si128((const __m128i*)&s_run_frames.rev[f + 2][0]));
    const __m128i mix = _mm_packs_epi32(m0, m1);
    const __m128i vol = _mm_loadu_si128((const __m128i*)&s_run_frames.main[f][0]);
    // The low and high halves of each product are interleaved below into full 32-bit values before
    // the shift.
    const __m128i lo = _mm_mullo_epi16(mix, vol), hi = _mm_mulhi_epi16(mix, vol);
    const __m128i v = _mm_packs_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 15),
                                      _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 15));
    _mm_storeu_si128((__m128i*)&s_block[f][0], v);
    top = _mm_max_epi16(top, v);
    bottom = _mm_min_epi16(bottom, v);
    // The set bits of a 4-bit mask, looked up in one word (no popcount instruction in the base set).
    const int silent = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, _mm_setzero_si128())));
    // Each 32-bit lane holds both sides of one frame, so a frame counts as silent only when left
    // and right are both zero. Digit n of the constant, from the low end, is the bit count of n:
    // mask 5 picks digit 5, which is 2.
    zero_frames += (uint32_t)(0x4332322132212110ull >> (4 * silent)) & 15;
  }
  spu.nonzero_frames += (f - first) - zero_frames;
  alignas(16) int16_t t[8], b[8];
  _mm_store_si128((__m128i*)t, top);
  _mm_store_si128((__m128i*)b, bottom);
  for (int i = 0; i < 8; i++) {
    if (t[i] > *peak) *peak = t[i];
    // Widened before negating, since 32,768 does not fit in 16 bits.
    if (-(int32_t)b[i] > *peak) *peak = -(int32_t)b[i];
  }
#endif
  for (; f < frames; f++)
    spu_frame_out(f, spu_final_sample(s_run_frames.dry[f][0] + s_run_frames.rev[f][0], s_run_frames.main[f][0]),
                  spu_final_sample(s_run_frames.dry[f][1] + s_run_frames.rev[f][1], s_run_frames.main[f][1]), peak);
}

// Default model with the SPU off and no shadow taps: silence out, and the capture areas take zeros
// (an odd position writes the halfword below it).
static void spu_generate_off(uint32_t frames) {
  uint32_t pos = spu.capture_pos & ~1u;
  // 0x200 frames cover all 0x400 bytes of each area, so a longer block would clear the same bytes
  // again.
  for (uint32_t left = std::min(frames, 0x200u); left;) {
    const uint32_t n = std::min(left, (0x400 - pos) / 2);
    for (uint32_t area = 0; area < 0x1000; area += 0x400) std::memset(&spu_ram[area + pos], 0, 2 * n);
    pos = (pos + 2 * n) & 0x3FF;
    left -= n;
  }
  // Advances by the full frame count, not the capped one, and keeps an odd position odd.
  spu.capture_pos = (spu.capture_pos + 2 * frames) & 0x3FF;
  std::memset(s_block, 0, sizeof s_block[0] * frames);
}

static void spu_generate_full(uint32_t frames, uint16_t spucnt, int voice_count, int idle, int shadow_on,
                              int32_t* peak) {
  const int faithful = (int)spu.source_key_timing;
  const int enabled = (spucnt >> 15) & 1;
  // While off, the main sweeps, noise, CD ring and reverb stand still here, just as in the off
  // branch of the loop below.
  if (!enabled && !faithful && !shadow_on) return spu_generate_off(frames);
  SpuShadowTapFrame* taps = spu_shadow_tap_buffer();
  // Guest voices run voice by voice across the block when nothing they read changes inside it; in the
  // faithful model pending keys act after the first frame, so the run starts after it then.
  uint32_t run_start = frames;
  int runs = 0;
  if (spu_voice_runs_enabled && !shadow_on && enabled && (faithful || !idle)) {
    run_start = faithful && (spu.source_key_on_pending | spu.source_key_off_pending) ? 1 : 0;
    // Setting the start to frames means it is never reached, so no run is tried. With 32 frames
    // and a key pending, 31 would remain, which is too few.
    if (frames - run_start < kSpuMinRunFrames) run_start = frames;
  }
  for (uint32_t f = 0; f < frames; f++) {
    if (f == run_start) {
      runs = spu_voice_runs(f, frames);
      // With the IRQ enabled and not yet latched, a hit must come in its proper frame order, so
      // the loop stays frame by frame. Once the flag is set further hits change nothing and the
      // passes may be used.
      if (runs && voice_count == kSpuGuestVoices && !(spu_irq_enabled() && !spu.irq_flag)) {
        spu_generate_run_frames(f, frames, spucnt, peak);
        break;
      }
    }
    spu_tap_current = shadow_on ? &taps[f] : nullptr;
    const int16_t main_l = spu_main_volume(0), main_r = spu_main_volume(1);
    if (!enabled && !faithful) {
      // Default model with the SPU off: only the capture areas advance.
      for (uint32_t area = 0; area < 0x1000; area += 0x400) spu_capture_write(area, 0);
      spu.capture_pos = (spu.capture_pos + 2) & 0x3FF;
      spu_frame_out(f, 0, 0, peak);
      spu_shadow_trailer(f, main_l, main_r, spucnt, shadow_on);
      continue;
    }
    spu_main_sweeps();
    SpuVoiceMix mix{};
    if (runs) spu_voice_run_frame(f, voice_count, &mix);
    else if (faithful || !idle) spu_voices_mix(voice_count, spu_tap_current, &mix);
    else spu_voice_sweeps(voice_count);
    int32_t dry_l = mix.dry_l, dry_r = mix.dry_r, send_l = mix.send_l, send_r = mix.send_r;
    if (faithful && !(spucnt & 0x4000)) dry_l = dry_r = send_l = send_r = 0;
    s_dry[f][0] = spu_clamp16(dry_l);
    s_dry[f][1] = spu_clamp16(dry_r);
    int16_t cd[2];
    spu_cd_input(spucnt, cd, &dry_l, &dry_r, &send_l, &send_r);
    spu_capture_write(0x000, cd[0]);
    spu_capture_write(0x400, cd[1]);
    // The faithful model leaves the two voice capture areas unwritten in this loop.
    if (!faithful) {
      spu_capture_write(0x800, (int16_t)mix.out1);
      spu_capture_write(0xC00, (int16_t)mix.out3);
    }
    spu.capture_pos = (spu.capture_pos + 2) & 0x3FF;
    noise_clock(spucnt);
    int32_t rl, rr;
    spu_reverb_frame(send_l, send_r, &rl, &rr);
    if (faithful) {
      // The keys act after this frame's voices are mixed and so are first heard in the next frame.
      // Offs go before ons, so a voice with both pending gets its key-on last.
      if (spu.source_key_off_pending) key_off(spu.source_key_off_pending);
      if (spu.source_key_on_pending) key_on(spu.source_key_on_pending);
      spu.source_key_off_pending = spu.source_key_on_pending = 0;
      // Runs after the keys, so a voice keyed on while the SPU is off is put back to release at
      // zero level within the same frame.
      if (!enabled)
        for (int v = 0; v < kSpuGuestVoices; v++) {
          spu.voices[v].env_phase = kEnvRelease;
          spu.voices[v].env = 0;
        }
    }
    spu_frame_out(f, spu_final_sample(dry_l + rl, main_l), spu_final_sample(dry_r + rr, main_r), peak);
    spu_shadow_trailer(f, main_l, main_r, spucnt, shadow_on);
  }
  // The tap pointer refers to a frame of this block and must not outlive the loop.
  spu_tap_current = nullptr;
  // The trace takes at most 256 frames at a time: 300 frames go out as 256 and 44.
  if (enabled)
    for (uint32_t f = 0; f < frames; f += 256) audio_trace_pcm(3, &s_dry[f][0], (int32_t)(frames - f < 256 ? frames - f : 256));
}

static void spu_generate_block(uint32_t frames, int push) {
  const uint16_t spucnt = spu.regs[kRegSpucnt];
  // The status register picks up the control bits only when a block is generated, so a guest that
  // writes the control register sees them after at least one more frame has passed.
  spu.regs[kRegSpustat] = (uint16_t)((spu.regs[kRegSpustat] & ~0x3Fu) | (spucnt & 0x3F));
  const int voice_count = spu.private_enabled ? kSpuVoices : kSpuGuestVoices;
  const int enabled = (spucnt >> 15) & 1;
  const int idle = enabled ? spu_block_idle(voice_count) : 0;
  const int shadow_on = spu_shadow_enabled();
  spu_shadow_tap_set_count(0);
  if (shadow_on) std::memset(spu_shadow_tap_buffer(), 0, sizeof(SpuShadowTapFrame) * frames);
  std::memset(s_dry, 0, sizeof(s_dry[0]) * frames);
  int32_t peak = 0;
  // The silent path handles neither the faithful key timing nor shadow taps, and it assumes an
  // enabled SPU.
  if (!spu.source_key_timing && !shadow_on && enabled && idle) spu_generate_silent(frames, spucnt, &peak);
  else spu_generate_full(frames, spucnt, voice_count, idle, shadow_on, &peak);

  spu.render_frames += frames;
  spu.last_peak = peak;
  if (peak > spu.peak) spu.peak = peak;
  // The shadow pass sees the block before the overlay callback; the trace and the output receive
  // it afterwards, with anything the callback wrote into it.
  spu_shadow_process(&s_block[0][0], (int32_t)frames);
  if (spu_pcm_overlay) spu_pcm_overlay(&s_block[0][0], frames);
  audio_trace_pcm(0, &s_block[0][0], (int32_t)frames);
  // With the gate closed the frames are still generated, so guest-visible state keeps moving; they
  // are just not queued for output.
  if (push) spu_output_append(&s_block[0][0], frames);
}

void spu_catch_up() {
  const uint64_t now = psx_get_cycle_count();
  if (!spu.clock_valid) {
    // Restarting an invalid clock counts the carried cycles as already elapsed, unless the carry
    // exceeds the counter, which would wrap below zero.
    spu.clock = now >= spu.clock_carry ? now - spu.clock_carry : now;
    spu.clock_valid = 1;
  }
  // If the cycle counter has gone backwards, the clock follows it and nothing is generated; the
  // unsigned subtraction below would otherwise yield an enormous frame count.
  if (now < spu.clock) {
    spu.clock = now;
    return;
  }
  // The guard makes an access from within generation, such as from the overlay callback, return
  // without generating over the shared buffers.
  if (now - spu.clock < kSpuCyclesPerFrame || spu.catching_up) return;
  spu.catching_up = 1;
  uint64_t n = (now - spu.clock) / kSpuCyclesPerFrame;
  // Advances by whole frames only: after 2.5 frames' worth of cycles two frames are generated and
  // the remaining half stays due, so no time is lost to rounding.
  spu.clock += n * kSpuCyclesPerFrame;
  // Asked once, so all blocks of one catch-up are queued or none are.
  const int push = !(spu_output_gate && spu_output_gate());
  while (n > 0) {
    const uint32_t frames = n < kSpuBlockFrames ? (uint32_t)n : kSpuBlockFrames;
    spu_generate_block(frames, push);
    n -= frames;
  }
  spu.catching_up = 0;
}
