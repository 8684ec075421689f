// Shared state of the SPU's files (spu, spu_voice, spu_reverb, spu_ring, spu_snapshot, spu_private,
// spu_debug). Not part of the device's contract: only media/spu*.cpp and the SPU's own tests use it.
#pragma once

#include <cstdint>
#include <cstring>

#include "media/spu.h"

constexpr int kSpuGuestVoices = 24;
constexpr int kSpuVoices = 48;
constexpr uint32_t kSpuRamMask = 0x7FFFF;
constexpr uint32_t kSpuBlockFrames = 2048;

// Register indices (halfword offsets into the window).
enum : uint32_t {
  kRegMainVolL = 0x180 / 2,
  kRegMainVolR = 0x182 / 2,
  kRegRevVolL = 0x184 / 2,
  kRegRevVolR = 0x186 / 2,
  kRegKonLo = 0x188 / 2,
  kRegKonHi = 0x18A / 2,
  kRegKoffLo = 0x18C / 2,
  kRegKoffHi = 0x18E / 2,
  kRegPmonLo = 0x190 / 2,
  kRegPmonHi = 0x192 / 2,
  kRegNoiseLo = 0x194 / 2,
  kRegNoiseHi = 0x196 / 2,
  kRegReverbLo = 0x198 / 2,
  kRegReverbHi = 0x19A / 2,
  kRegEndxLo = 0x19C / 2,
  kRegEndxHi = 0x19E / 2,
  kRegRevBase = 0x1A2 / 2,
  kRegIrqAddr = 0x1A4 / 2,
  kRegTransferAddr = 0x1A6 / 2,
  kRegFifo = 0x1A8 / 2,
  kRegSpucnt = 0x1AA / 2,
  kRegTransferCtrl = 0x1AC / 2,
  kRegSpustat = 0x1AE / 2,
  kRegCdVolL = 0x1B0 / 2,
  kRegCdVolR = 0x1B2 / 2,
  kRegCurMainL = 0x1B8 / 2,
  kRegCurMainR = 0x1BA / 2,
  kRegReverbParams = 0x1C0 / 2,  // 32 registers, dAPF1 first
};
// Per-voice register slots (8 per voice).
enum : uint32_t { kVRegVolL, kVRegVolR, kVRegPitch, kVRegStart, kVRegAdsrLo, kVRegAdsrHi, kVRegEnv, kVRegRepeat };

enum : uint8_t { kEnvAttack, kEnvDecay, kEnvSustain, kEnvRelease };

struct SpuVoice {
  int32_t active;
  uint32_t cur_addr;
  uint32_t repeat_addr;
  int32_t bank;
  int32_t next_bank;
  int16_t samples[28];
  int16_t prev_tail[3];
  int32_t sample_idx;
  uint32_t phase;  // 12-bit pitch counter fraction
  int16_t s1, s2;
  uint8_t flags;
  int16_t env;
  int32_t env_counter;
  uint8_t env_phase;
};

struct SpuSweepSide {
  int16_t level;
  int32_t counter;
};
struct SpuSweep {
  SpuSweepSide side[2];  // left, right
};

// Faithful decoder: a 32-sample ring; entries 32-34 repeat entries 0-2 so the four interpolation taps
// read without wrapping. The repeat is not saved: a load rebuilds it.
constexpr uint32_t kSpuSourceRing = 32;
struct SpuSourceDecode {
  int16_t ring[kSpuSourceRing + 3];
  uint8_t read_pos, write_pos, fill, shift, filter, repeat_written;
};

struct SpuState {
  uint16_t regs[256];
  uint32_t transfer_addr;
  uint8_t irq_flag;
  uint32_t endx_latch, kon_latch, koff_latch;
  uint32_t source_key_on_pending, source_key_off_pending;
  uint32_t source_key_timing;   // 1 = faithful model
  uint32_t source_keyoff_1119;  // faithful key off ignores the play delay

  SpuVoice voices[kSpuVoices];
  SpuSweep sweep_voice_env[kSpuVoices];
  SpuSweep sweep_main_env;
  SpuSourceDecode source_decode[kSpuGuestVoices];
  uint8_t source_play_delay[kSpuGuestVoices];
  int32_t source_prev_out;

  uint16_t noise_lfsr;
  uint32_t noise_timer;

  uint32_t rev_cur;
  uint8_t rev_phase;
  int32_t rev_in_hold_l, rev_in_hold_r, rev_out_l, rev_out_r;
  // Aligned: the resampling filters read them 16 bytes at a time (spu_reverb.cpp).
  alignas(16) int16_t src_rvb_in[2][64];
  alignas(16) int16_t src_rvb_out[2][32];
  uint8_t src_rvb_pos;

  uint32_t capture_pos;

  uint64_t clock;  // guest cycle up to which frames exist
  uint32_t clock_valid, clock_carry, catching_up;
  uint64_t sample_last_cycle, sample_cycle_carry;

  uint32_t key_on_count;
  uint64_t render_frames, nonzero_frames;
  int32_t last_peak, peak;

  uint16_t private_regs[kSpuGuestVoices][8];
  uint8_t private_modes[kSpuGuestVoices];
  uint32_t private_enabled;
};

struct SpuCdRing {
  int16_t frames[kSpuCdRingFrames][2];
  uint32_t read_pos, write_pos, count;
  uint64_t push_frames, overflow_frames, underflow_frames;
};

struct SpuBank {
  uint8_t* data;  // owned
  uint32_t length;
};

extern SpuState spu;
extern uint8_t spu_ram[kSpuRamBytes];
extern SpuCdRing spu_cd;
extern SpuBank sample_banks[32];
extern const int16_t spu_gauss_table[512];
extern const uint8_t spu_silent_block[16];
// The shadow tap frame being generated; null while the shadow is off.
struct SpuShadowTapFrame;
extern SpuShadowTapFrame* spu_tap_current;

inline int16_t spu_clamp16(int32_t v) { return (int16_t)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }
// The same for values that nearly never leave the range (the decoders' and the reverb's): a branch
// that is nearly never taken costs less than the conditional moves and keeps the clamp off a chain of
// dependent steps, which a conditional move would lengthen.
[[gnu::always_inline]] inline int32_t spu_clamp16_rare(int32_t x) {
  if (__builtin_expect((uint32_t)(x + 0x8000) > 0xFFFF, 0)) return x < 0 ? -32768 : 32767;
  return x;
}
inline uint16_t spu_voice_reg(int voice, uint32_t slot) { return spu.regs[voice * 8 + slot]; }
inline int spu_irq_enabled() { return (spu.regs[kRegSpucnt] & 0x8040) == 0x8040; }
// A voice's current volume: the sweep level in sweep mode, else the register x 2 kept to 16 bits.
inline int16_t spu_current_volume(uint16_t reg, int16_t level) {
  return (reg & 0x8000) ? level : (int16_t)(uint16_t)(reg << 1);
}
// Sound RAM is little-endian; on such a host one 16-bit access does it. The _at forms take an even
// address below the end (the reverb's in-area taps); the others mask it.
inline uint16_t spu_ram_read16_at(uint32_t addr) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint16_t v;
  std::memcpy(&v, &spu_ram[addr], 2);
  return v;
#else
  return (uint16_t)(spu_ram[addr] | (spu_ram[addr + 1] << 8));
#endif
}
inline void spu_ram_write16_at(uint32_t addr, uint16_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(&spu_ram[addr], &v, 2);
#else
  spu_ram[addr] = (uint8_t)v;
  spu_ram[addr + 1] = (uint8_t)(v >> 8);
#endif
}
inline uint16_t spu_ram_read16(uint32_t addr) { return spu_ram_read16_at(addr & 0x7FFFE); }
inline void spu_ram_write16(uint32_t addr, uint16_t v) { spu_ram_write16_at(addr & 0x7FFFE, v); }

// IRQ address test over [addr, addr + bytes); callers check spu_irq_enabled first.
void spu_irq_check(uint32_t addr, uint32_t bytes);
// Raises the SPU interrupt for a matched byte address unless the flag is already set.
void spu_irq_hit(uint32_t matched);
// One halfword into a capture area (0x000, 0x400, 0x800 or 0xC00) at the current capture position.
inline void spu_capture_write(uint32_t area, int16_t value) {
  const uint32_t addr = area + spu.capture_pos;
  if (spu_irq_enabled()) spu_irq_check(addr, 2);
  spu_ram_write16(addr, (uint16_t)value);
}

// Once per frame, so in line.
inline void noise_clock(uint16_t spucnt) {
  const uint32_t shift = (spucnt >> 10) & 15;
  const uint32_t step = shift == 15 ? 4 : ((spucnt >> 8) & 3) + 4;
  const uint32_t a = ((spu.noise_timer & 0x3FFF) & ~((1u << shift) - 1)) + (1u << shift);
  const uint32_t count = ((spu.noise_timer >> 14) & 7) + (a >> 14) * step;
  spu.noise_timer = (a & 0x3FFF) | ((count & 7) << 14);
  if (count > 7) {
    const uint16_t old = spu.noise_lfsr;
    const uint32_t fb = ~((old >> 15) ^ (old >> 12) ^ (old >> 11) ^ (old >> 10)) & 1;
    spu.noise_lfsr = (uint16_t)((old << 1) | fb);
  }
}
// n frames of noise_clock. After the first, the timer's low 14 bits step by one unit (1 << shift) each
// frame, and only the frame on which they pass 0x3FFF does more: the frames in between go in one add.
// Shifts 14 and 15 pass it every frame.
inline void noise_clock_frames(uint16_t spucnt, uint32_t n) {
  const uint32_t shift = (spucnt >> 10) & 15;
  if (shift > 13 || n == 0) {
    for (; n; n--) noise_clock(spucnt);
    return;
  }
  noise_clock(spucnt);  // leaves the low bits a whole number of units
  n--;
  while (n) {
    const uint32_t low = spu.noise_timer & 0x3FFF, to_wrap = (0x4000 - low) >> shift;
    if (n < to_wrap) {
      spu.noise_timer += n << shift;
      return;
    }
    spu.noise_timer += (to_wrap - 1) << shift;
    noise_clock(spucnt);
    n -= to_wrap;
  }
}

// Voice engine (spu_voice.cpp).
void key_on(uint32_t mask);
void key_off(uint32_t mask);
void adsr_run(int voice, SpuVoice* v);
void sweep_env_step(SpuSweepSide* side, uint16_t reg);
void sweep_env_step_faithful(SpuSweepSide* side, uint16_t reg);
// Every voice's volume sweeps for one frame (spu_voices_mix runs them itself).
void spu_voice_sweeps(int voice_count);
// One frame of a voice: its output before volume. `prev` is the previous voice's output (pitch
// modulation). *ran is set to 0 when the voice was idle.
int32_t spu_voice_step_default(int voice, int32_t prev, int* ran);
int32_t spu_voice_step_faithful(int voice);
// One frame of every voice, volume sweeps included: the dry and reverb-send sums before clamping, and
// the outputs of voices 1 and 3 for the capture areas (the faithful model writes those itself,
// between voices).
struct SpuVoiceMix {
  int32_t dry_l, dry_r, send_l, send_r;
  int32_t out1, out3;
};
// `tap` is the frame's shadow tap, null while the shadow is off.
void spu_voices_mix(int voice_count, SpuShadowTapFrame* tap, SpuVoiceMix* mix);
// Voice runs: every guest voice steps across the frames [first, end) of a block before the next voice
// does, which is exact only while nothing a voice reads changes inside the run. spu_voice_runs first
// proves that (no block a voice may read is written by a capture or the reverb inside the run, nor
// holds a live IRQ address) and returns 0, changing nothing, when it cannot; otherwise it runs them and
// spu_voice_run_frame then gives each frame's mix in order, recording the voices' events and the
// faithful captures where the frame-at-a-time path would, and running the private voices.
int spu_voice_runs(uint32_t first, uint32_t end);
void spu_voice_run_frame(uint32_t frame, int voice_count, SpuVoiceMix* mix);
// The run's frames for a caller that does the rest of each frame itself (no private voices, and no
// IRQ hit can count, so captures record nothing and their order is free): each frame's sums of the
// voices with reverb and without, and the outputs of voices 1 and 3.
struct SpuRunMix {
  const int32_t (*wet)[2];
  const int32_t (*dry)[2];
  const int32_t* out1;
  const int32_t* out3;
};
SpuRunMix spu_voice_run_mix();
// Records the run's events up to frame `frame` (all its voices); returns the key (frame << 5 | voice)
// of the next event waiting, ~0 when none. Frame ~0 records none.
uint32_t spu_voice_run_events(uint32_t frame);
// One bit per 16-byte block of sound RAM written inside the run being proved.
extern uint8_t spu_run_written_blocks[kSpuRamBytes / 16 / 8];
inline void spu_run_mark_written(uint32_t addr) {
  const uint32_t b = (addr & kSpuRamMask) >> 4;
  spu_run_written_blocks[b >> 3] |= (uint8_t)(1u << (b & 7));
}
// Every block holding a byte of [from, to), byte addresses with from < to <= the end of sound RAM: eight
// blocks to a store where whole bytes of the map are covered.
inline void spu_run_mark_written_range(uint32_t from, uint32_t to) {
  uint32_t b = from >> 4;
  const uint32_t e = (to + 15) >> 4;
  for (; b < e && (b & 7); b++) spu_run_written_blocks[b >> 3] |= (uint8_t)(1u << (b & 7));
  for (; b + 8 <= e; b += 8) spu_run_written_blocks[b >> 3] = 0xFF;
  for (; b < e; b++) spu_run_written_blocks[b >> 3] |= (uint8_t)(1u << (b & 7));
}
// 0 keeps generation frame by frame (tests compare the two).
extern int spu_voice_runs_enabled;
// 0 decodes and interpolates held stretches, and runs the faithful reverb's batches, with 128-bit
// vectors even on hosts with AVX2 (tests compare the two).
extern int spu_held_wide;
// 1 on hosts with AVX2: held stretches and the faithful reverb's batches take 256-bit paths there. The
// choice is made once.
extern const bool spu_host_avx2;
// A voice's register set: guest voices from the register file, voices 24-47 from the private set.
const uint16_t* spu_voice_regs(int voice);
void spu_voice_restart(int voice, uint16_t start, uint16_t repeat, int32_t bank);

// Reverb (spu_reverb.cpp): one frame's send in, the reverb to add to the dry mix out.
void spu_reverb_frame(int32_t send_l, int32_t send_r, int32_t* out_l, int32_t* out_r);
// 1 while no reverb tap can reach the capture areas (sound RAM below 0x1000), or nothing the taps read
// can matter, as long as the registers stay: the reverb of many frames may then run after their
// capture writes.
int spu_reverb_apart();
// spu_reverb_frame over frames [first, end) where no IRQ can count and spu_reverb_apart holds: out[f]
// from send[f].
void spu_reverb_run(const int32_t (*send)[2], int32_t (*out)[2], uint32_t first, uint32_t end);
// Marks (spu_run_mark_written) every sound RAM address the reverb writes in the next `frames` frames.
void spu_reverb_mark_writes(uint32_t frames);

// Rings (spu_ring.cpp).
void spu_output_append(const int16_t* frames, uint32_t count);
void spu_rings_clear();
extern SpuOutputGate spu_output_gate;
extern SpuPcmOverlay spu_pcm_overlay;

// Banks (spu_private.cpp).
void spu_banks_reset();

// Diagnostics (spu_debug.cpp).
void spu_event_record(uint8_t kind, uint32_t voice, uint32_t value);

// spu_init with the model given instead of read from the environment.
void spu_init_model(int faithful, int keyoff_1119);
