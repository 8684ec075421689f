// SPU voice engine: ADPCM decoding, Gaussian interpolation, ADSR envelopes, volume sweeps, noise and
// key on/off, for the default and the faithful model.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// clang ignores GCC's target pragma (the fuzz preset): the plain forms, same results.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define SPU_HAVE_AVX2 1
#else
#define SPU_HAVE_AVX2 0
#endif

#include "media/spu_internal.h"
#include "media/spu_shadow.h"

#if !SPU_HAVE_AVX2
const bool spu_host_avx2 = false;
#endif

// The console's four-tap interpolation weights; the values are part of the sound.
constexpr int16_t spu_gauss_table[512] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3,
    3, 4, 4, 5, 5, 6, 7, 7, 8, 9, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 21, 22, 24, 25, 27, 28, 30, 32, 33, 35, 37,
    39, 41, 44, 46, 48, 51, 53, 56, 58, 61, 64, 67, 70, 73, 77, 80,
    84, 87, 91, 95, 99, 103, 107, 111, 116, 120, 125, 130, 135, 140, 145, 150,
    156, 161, 167, 173, 179, 186, 192, 199, 205, 212, 219, 227, 234, 242, 250, 257,
    266, 274, 283, 291, 300, 309, 319, 328, 338, 348, 358, 369, 379, 390, 401, 412,
    424, 436, 448, 460, 473, 485, 498, 512, 525, 539, 553, 567, 582, 597, 612, 627,
    643, 659, 675, 692, 708, 726, 743, 761, 779, 797, 816, 835, 854, 874, 894, 914,
    935, 956, 977, 999, 1020, 1043, 1066, 1089, 1112, 1136, 1160, 1184, 1209, 1234, 1260, 1286,
    1312, 1339, 1366, 1394, 1422, 1450, 1479, 1508, 1537, 1567, 1598, 1628, 1660, 1691, 1723, 1756,
    1789, 1822, 1856, 1890, 1924, 1959, 1995, 2031, 2067, 2104, 2141, 2179, 2217, 2256, 2295, 2334,
    2374, 2415, 2456, 2497, 2539, 2582, 2624, 2668, 2712, 2756, 2801, 2846, 2892, 2938, 2985, 3032,
    3079, 3128, 3176, 3225, 3275, 3325, 3376, 3427, 3479, 3531, 3584, 3637, 3691, 3745, 3799, 3855,
    3910, 3967, 4023, 4081, 4138, 4197, 4255, 4315, 4374, 4435, 4495, 4557, 4619, 4681, 4744, 4807,
    4871, 4935, 5000, 5065, 5131, 5197, 5264, 5332, 5399, 5468, 5536, 5606, 5676, 5746, 5817, 5888,
    5959, 6032, 6104, 6177, 6251, 6325, 6400, 6475, 6550, 6626, 6702, 6779, 6856, 6934, 7012, 7091,
    7170, 7249, 7329, 7409, 7490, 7571, 7653, 7735, 7817, 7900, 7983, 8066, 8150, 8234, 8319, 8404,
    8489, 8575, 8661, 8748, 8834, 8922, 9009, 9097, 9185, 9273, 9362, 9451, 9541, 9630, 9720, 9811,
    9901, 9992, 10083, 10174, 10266, 10358, 10450, 10542, 10635, 10727, 10820, 10913, 11007, 11100, 11194, 11288,
    11382, 11476, 11571, 11665, 11760, 11855, 11950, 12045, 12140, 12236, 12331, 12427, 12522, 12618, 12714, 12809,
    12905, 13001, 13097, 13193, 13289, 13385, 13481, 13577, 13673, 13769, 13865, 13961, 14056, 14152, 14248, 14343,
    14439, 14534, 14630, 14725, 14820, 14915, 15010, 15104, 15199, 15293, 15387, 15481, 15575, 15669, 15762, 15855,
    15948, 16041, 16133, 16226, 16317, 16409, 16500, 16592, 16682, 16773, 16863, 16953, 17042, 17131, 17220, 17308,
    17396, 17484, 17571, 17658, 17744, 17830, 17916, 18001, 18086, 18170, 18254, 18337, 18420, 18502, 18584, 18665,
    18746, 18826, 18905, 18985, 19063, 19141, 19219, 19295, 19372, 19447, 19522, 19597, 19671, 19744, 19816, 19888,
    19959, 20030, 20100, 20169, 20238, 20306, 20373, 20439, 20505, 20570, 20634, 20698, 20760, 20822, 20884, 20944,
    21004, 21063, 21121, 21178, 21235, 21290, 21345, 21399, 21452, 21505, 21556, 21607, 21657, 21706, 21754, 21801,
    21848, 21893, 21938, 21982, 22025, 22066, 22107, 22148, 22187, 22225, 22262, 22299, 22334, 22369, 22402, 22435,
    22467, 22498, 22527, 22556, 22584, 22611, 22637, 22662, 22686, 22709, 22731, 22752, 22772, 22791, 22809, 22826,
    22842, 22857, 22872, 22885, 22897, 22908, 22918, 22927, 22935, 22942, 22948, 22953, 22957, 22960, 22962, 22963,
};

// Loop end without repeat: a voice that reads it stops at its next block.
const uint8_t spu_silent_block[16] = {0x00, 0x01};

static constexpr int32_t kAdpcmPos[16] = {0, 60, 115, 98, 122};
static constexpr int32_t kAdpcmNeg[16] = {0, 0, -52, -55, -60};
// Both weights of each filter, the first in the low and the second in the high 16 bits.
struct SpuAdpcmPairs {
  uint32_t c[16];
};
static constexpr SpuAdpcmPairs spu_adpcm_pairs() {
  SpuAdpcmPairs t{};
  for (int i = 0; i < 16; i++) t.c[i] = (uint16_t)kAdpcmPos[i] | (uint32_t)(uint16_t)kAdpcmNeg[i] << 16;
  return t;
}
static constexpr SpuAdpcmPairs kAdpcmPairs = spu_adpcm_pairs();

const uint16_t* spu_voice_regs(int voice) {
  return voice < kSpuGuestVoices ? &spu.regs[voice * 8] : spu.private_regs[voice - kSpuGuestVoices];
}

// The helpers marked always_inline run once per voice per frame; at -O2 the compiler kept them as
// calls, which cost about a tenth of the generation time.

// ---- envelope rule shared by ADSR phases and volume sweeps ----

// Step multiplier and counter increment per rate shift, without and with the exponential-increase
// slow-down: the rule's branches on the shift, folded into two small tables.
struct SpuEnvRate {
  int32_t mult;
  int32_t inc;
};
static constexpr SpuEnvRate spu_env_rate(int shift, int exp_inc) {
  SpuEnvRate r{1, 0x8000};
  if (shift <= 10) r.mult = 1 << (11 - shift);
  else r.inc = 0x8000 >> (shift - 11);
  if (exp_inc) {
    if (shift <= 9) {
      r.mult >>= 2;
    } else if (shift == 10) {
      r.mult >>= 1;
      r.inc = 0x4000;
    } else {
      r.inc >>= 2;
    }
  }
  return r;
}
struct SpuEnvRates {
  SpuEnvRate rate[2][32];
};
static constexpr SpuEnvRates spu_env_rates() {
  SpuEnvRates t{};
  for (int e = 0; e < 2; e++)
    for (int shift = 0; shift < 32; shift++) t.rate[e][shift] = spu_env_rate(shift, e);
  return t;
}
static constexpr SpuEnvRates kEnvRates = spu_env_rates();

// One step on level L with counter C; returns the new level, unclamped. `frozen` marks the rates
// that never advance once their increment is 0 (rate 0x7F, release with shift 31). The multiplier
// is a power of two at least 4 wherever the slow-down divides the step, so scaling by it is exact.
[[gnu::always_inline]]
static inline int32_t spu_env_advance(int32_t level, int32_t* counter, int shift, int32_t step, int exp_inc,
                                      int exp_dec, int frozen) {
  const SpuEnvRate& r = kEnvRates.rate[exp_inc ? 1 : 0][shift];
  step *= r.mult;
  int32_t inc = r.inc;
  if (exp_dec) step = (step * level) >> 15;
  if (inc == 0) {
    if (frozen) return level;
    inc = 1;
  }
  *counter += inc;
  if (*counter >= 0x8000) {
    *counter = 0;
    return level + step;
  }
  return level;
}

static inline int16_t spu_env_clamp(int32_t v) { return (int16_t)(v < 0 ? 0 : (v > 0x7FFF ? 0x7FFF : v)); }

[[gnu::always_inline]]
static inline void spu_adsr_step(SpuVoice* v, uint16_t lo, uint16_t hi, int faithful) {
  if (!faithful && v->env_phase == kEnvAttack && v->env == 0x7FFF) v->env_phase = kEnvDecay;
  int32_t level = v->env;
  switch (v->env_phase) {
    case kEnvAttack: {
      // Rate 0x7F never moves the level; busy scenes hold voices there, so skip the rule.
      if ((lo & 0x7F00) == 0x7F00) {
        v->env = spu_env_clamp(level);
        if (faithful && v->env > 0x7FFE) v->env_phase = kEnvDecay;
        break;
      }
      const int shift = (lo >> 10) & 31, t = (lo >> 8) & 3;
      level = spu_env_advance(level, &v->env_counter, shift, 7 - t, (lo >> 15) && level > 0x5FFF, 0,
                              shift == 31 && t == 3);
      v->env = spu_env_clamp(level);
      if (faithful && v->env > 0x7FFE) v->env_phase = kEnvDecay;
      break;
    }
    case kEnvDecay: {
      const int shift = (lo >> 4) & 15;
      level = spu_env_advance(level, &v->env_counter, shift, -8, 0, 1, 0);
      v->env = spu_env_clamp(level);
      if (v->env < (int32_t)(((lo & 15) + 1) * 0x800)) v->env_phase = kEnvSustain;
      break;
    }
    case kEnvSustain: {
      if ((hi & 0x1FC0) == 0x1FC0) {  // rate 0x7F: frozen, as above
        v->env = spu_env_clamp(level);
        break;
      }
      const int shift = (hi >> 8) & 31, t = (hi >> 6) & 3, dec = (hi >> 14) & 1, exp = hi >> 15;
      level = spu_env_advance(level, &v->env_counter, shift, dec ? t - 8 : 7 - t, exp && !dec && level > 0x5FFF,
                              exp && dec, shift == 31 && t == 3);
      v->env = spu_env_clamp(level);
      break;
    }
    default: {
      const int shift = hi & 31;
      if (shift == 31) {  // frozen, as above
        v->env = spu_env_clamp(level);
        break;
      }
      level = spu_env_advance(level, &v->env_counter, shift, -8, 0, (hi >> 5) & 1, shift == 31);
      v->env = spu_env_clamp(level);
      break;
    }
  }
}

void adsr_run(int voice, SpuVoice* v) {
  const uint16_t* regs = spu_voice_regs(voice);
  spu_adsr_step(v, regs[kVRegAdsrLo], regs[kVRegAdsrHi], spu.source_key_timing && voice < kSpuGuestVoices);
}

void sweep_env_step(SpuSweepSide* side, uint16_t reg) {
  if (!(reg & 0x8000)) return;
  const int exp = (reg >> 14) & 1, dec = (reg >> 13) & 1, neg = (reg >> 12) & 1;
  const int shift = (reg >> 2) & 31, t = reg & 3;
  int32_t m;
  if (!neg) m = side->level > 0 ? side->level : 0;
  else m = side->level > 0 ? 0 : (side->level == -32768 ? 32767 : -side->level);
  m = spu_env_advance(m, &side->counter, shift, dec ? t - 8 : 7 - t, exp && !dec && m > 0x5FFF, exp && dec,
                      shift == 31 && t == 3);
  const int16_t r = spu_env_clamp(m);
  side->level = neg ? (int16_t)-r : r;
}

void sweep_env_step_faithful(SpuSweepSide* side, uint16_t reg) {
  if (!(reg & 0x8000)) {
    side->level = (int16_t)(uint16_t)(reg << 1);
    return;
  }
  const int exp = (reg >> 14) & 1, dec = (reg >> 13) & 1, neg = (reg >> 12) & 1;
  const int shift = (reg >> 2) & 31, t = reg & 3;
  const int32_t level = side->level;
  int32_t r = spu_env_advance(level, &side->counter, shift, dec == neg ? 7 - t : t - 8,
                              !dec && exp && level > 0x5FFF, exp && dec, shift == 31 && t == 3);
  int32_t lo = -32768, hi = 32767;
  if (dec) {
    if (neg) hi = 0;
    else lo = 0;
  }
  side->level = (int16_t)(r < lo ? lo : (r > hi ? hi : r));
}

// Fixed volumes are the common case: the faithful rule copies the register, the default one leaves
// the level alone.
[[gnu::always_inline]]
static inline void spu_voice_sweep(SpuSweepSide* side, uint16_t reg, int faithful) {
  if (reg & 0x8000) {
    if (faithful) sweep_env_step_faithful(side, reg);
    else sweep_env_step(side, reg);
  } else if (faithful) {
    side->level = (int16_t)(uint16_t)(reg << 1);
  }
}

void spu_voice_sweeps(int voice_count) {
  const int faithful = (int)spu.source_key_timing;
  for (int v = 0; v < voice_count; v++) {
    const uint16_t* regs = spu_voice_regs(v);
    for (int s = 0; s < 2; s++)
      spu_voice_sweep(&spu.sweep_voice_env[v].side[s], regs[s], faithful && v < kSpuGuestVoices);
  }
}


// ---- key on / key off ----

void spu_voice_restart(int voice, uint16_t start, uint16_t repeat, int32_t bank) {
  SpuVoice* v = &spu.voices[voice];
  std::memset(v, 0, sizeof *v);
  v->bank = bank;
  v->active = 1;
  v->cur_addr = ((uint32_t)start * 8) & 0x7FFF0;
  v->repeat_addr = ((uint32_t)repeat * 8) & 0x7FFF0;
  v->sample_idx = 28;
  v->env_phase = kEnvAttack;
  spu.key_on_count++;
  spu_event_record(kSpuEventKeyOn, (uint32_t)voice, v->cur_addr);
}

void key_on(uint32_t mask) {
  for (int i = 0; i < kSpuGuestVoices; i++) {
    if (!((mask >> i) & 1)) continue;
    const int32_t bank = spu.voices[i].next_bank;
    if (spu.source_key_timing) {
      SpuSourceDecode& d = spu.source_decode[i];
      d.read_pos = d.write_pos = d.fill = d.repeat_written = 0;
      spu.source_play_delay[i] = 4;
    }
    spu.endx_latch &= ~(1u << i);
    spu_voice_restart(i, spu_voice_reg(i, kVRegStart), spu_voice_reg(i, kVRegRepeat), bank);
  }
}

void key_off(uint32_t mask) {
  for (int i = 0; i < kSpuGuestVoices; i++) {
    if (!((mask >> i) & 1)) continue;
    SpuVoice* v = &spu.voices[i];
    if (spu.source_key_timing) {
      if (v->env_phase == kEnvRelease || (spu.source_play_delay[i] > 2 && !spu.source_keyoff_1119)) continue;
    } else if (!v->active) {
      continue;
    }
    v->env_phase = kEnvRelease;
    v->env_counter = 0;
    spu_event_record(kSpuEventKeyOff, (uint32_t)i, v->cur_addr);
  }
}

// ---- events of voice steps ----

// Events of a voice run wait here, keyed by frame then voice, until the frame pass records them in
// the order the frame-at-a-time path would. A voice decodes at most one block per frame, so one slot
// per voice and frame is enough.
struct SpuRunEvent {
  uint32_t key;  // frame << 5 | voice
  uint32_t addr;
  uint8_t kind;
};
static SpuRunEvent s_run_events[kSpuGuestVoices * kSpuBlockFrames];
static uint32_t s_run_event_count, s_run_event_next;

// `frame` is the frame within a voice run, or -1 outside runs (record at once).
static inline void spu_step_event(uint8_t kind, int voice, uint32_t addr, int32_t frame) {
  if (frame < 0) {
    spu_event_record(kind, (uint32_t)voice, addr);
    return;
  }
  s_run_events[s_run_event_count++] = SpuRunEvent{(uint32_t)frame << 5 | (uint32_t)voice, addr, kind};
}

// ---- default-model voice step ----

static inline const uint8_t* spu_block_source(const SpuVoice* v, uint32_t addr) {
  if (v->bank == 0) {
    if (spu_irq_enabled()) spu_irq_check(addr, 16);
    return &spu_ram[addr];
  }
  const SpuBank& b = sample_banks[v->bank & 31];
  if (b.data && b.length >= 16 && addr <= b.length - 16) return b.data + addr;
  return spu_silent_block;
}

#if defined(__SSE2__)
// Filter inputs of 16 packed bytes: each byte's low nibble then its high nibble, moved to the top of a
// 16-bit lane and shifted right by `shift` (12 at most: the signed nibble times 2^(12 - shift)), in
// byte order across the four vectors.
[[gnu::always_inline]]
static inline void spu_adpcm_inputs(__m128i bytes, int shift, __m128i out[4]) {
  const __m128i nib = _mm_set1_epi8(0x0F), zero = _mm_setzero_si128(), count = _mm_cvtsi32_si128(shift);
  const __m128i lo = _mm_and_si128(bytes, nib), hi = _mm_and_si128(_mm_srli_epi16(bytes, 4), nib);
  const __m128i n0 = _mm_slli_epi16(_mm_unpacklo_epi8(lo, hi), 4), n1 = _mm_slli_epi16(_mm_unpackhi_epi8(lo, hi), 4);
  out[0] = _mm_sra_epi16(_mm_unpacklo_epi8(zero, n0), count);
  out[1] = _mm_sra_epi16(_mm_unpackhi_epi8(zero, n0), count);
  out[2] = _mm_sra_epi16(_mm_unpacklo_epi8(zero, n1), count);
  out[3] = _mm_sra_epi16(_mm_unpackhi_epi8(zero, n1), count);
}
#endif

static void spu_decode_block(int voice, SpuVoice* v, int32_t frame) {
  uint32_t block;
  if (v->flags & 1) {
    block = v->repeat_addr & kSpuRamMask;
    v->cur_addr = block;
    if (!(v->flags & 2)) {
      v->env_phase = kEnvRelease;
      v->env_counter = 0;
      v->env = 0;
      if (v->active) spu_step_event(kSpuEventEndStop, voice, block, frame);
    } else if (v->active) {
      spu_step_event(kSpuEventEndLoop, voice, block, frame);
    }
  } else {
    block = v->cur_addr & kSpuRamMask;
  }
  uint32_t next = (block + 16) & kSpuRamMask;
  uint32_t read = block;
  if (block + 16 > kSpuRamBytes) {
    read = 0;
    next = 16;
  }
  const uint8_t* src = spu_block_source(v, read);
  int shift = src[0] & 15;
  if (shift > 12) shift = 12;
  const int filter = src[0] >> 4;
  const int32_t c1 = src[0] >= 0x50 ? 0 : kAdpcmPos[filter], c2 = src[0] >= 0x50 ? 0 : kAdpcmNeg[filter];
  v->prev_tail[0] = v->samples[25];
  v->prev_tail[1] = v->samples[26];
  v->prev_tail[2] = v->samples[27];
  int32_t s1 = v->s1, s2 = v->s2;
  // Two samples per byte, low nibble first; a nibble moved to the top of a 16-bit value is the
  // signed nibble times 4096. The shifted nibbles are worked out first, off the filter's chain:
  // sample j's at t[4 + j].
  alignas(16) int16_t t[32];
#if defined(__SSE2__)
  __m128i in[4];
  spu_adpcm_inputs(_mm_loadu_si128((const __m128i*)src), shift, in);
  for (int k = 0; k < 4; k++) _mm_store_si128((__m128i*)&t[8 * k], in[k]);
#else
  for (int i = 0; i < 16; i++) {
    t[2 * i] = (int16_t)((int32_t)(int16_t)(uint16_t)(src[i] << 12) >> shift);
    t[2 * i + 1] = (int16_t)((int32_t)(int16_t)(uint16_t)((src[i] & 0xF0) << 8) >> shift);
  }
#endif
#pragma GCC unroll 14
  for (int i = 0; i < 14; i++) {
    const int32_t x0 = spu_clamp16_rare(t[4 + 2 * i] + ((s1 * c1 + (s2 * c2 + 32)) >> 6));
    const int32_t x1 = spu_clamp16_rare(t[5 + 2 * i] + ((x0 * c1 + (s1 * c2 + 32)) >> 6));
    s2 = x0;
    s1 = x1;
    v->samples[2 * i] = (int16_t)x0;
    v->samples[2 * i + 1] = (int16_t)x1;
  }
  v->s1 = (int16_t)s1;
  v->s2 = (int16_t)s2;
  const uint8_t flags = src[1];
  if (flags & 4) {
    v->repeat_addr = read;
    if (voice < kSpuGuestVoices) spu.regs[voice * 8 + kVRegRepeat] = (uint16_t)(read / 8);
  }
  v->flags = flags;
  v->cur_addr = next;
  if ((flags & 1) && voice < kSpuGuestVoices) spu.endx_latch |= 1u << voice;
  v->sample_idx -= 28;
}

// The four weights of each fraction side by side, oldest sample first.
struct SpuGaussRows {
  int16_t w[256][4];
};
static constexpr SpuGaussRows spu_gauss_rows() {
  SpuGaussRows t{};
  for (int f = 0; f < 256; f++) {
    t.w[f][0] = spu_gauss_table[255 - f];
    t.w[f][1] = spu_gauss_table[511 - f];
    t.w[f][2] = spu_gauss_table[256 + f];
    t.w[f][3] = spu_gauss_table[f];
  }
  return t;
}
alignas(8) static constexpr SpuGaussRows kGaussRows = spu_gauss_rows();

// The weights of a row sum to at most 32,641, so the sum cannot overflow.
[[gnu::always_inline]]
static inline int32_t spu_gauss(int32_t f, int32_t x0, int32_t x1, int32_t x2, int32_t x3) {
  const int16_t* w = kGaussRows.w[f];
  return (int16_t)((w[0] * x0 + w[1] * x1 + w[2] * x2 + w[3] * x3) >> 15);
}

// The same on four consecutive samples, oldest first: one multiply-add instruction where available.
// No product pair reaches the one case that instruction wraps (both -32768 times -32768).
[[gnu::always_inline]]
static inline int32_t spu_gauss4(int32_t f, const int16_t* x) {
#if defined(__SSE2__)
  const __m128i w = _mm_loadl_epi64((const __m128i*)kGaussRows.w[f]);
  const __m128i p = _mm_madd_epi16(w, _mm_loadl_epi64((const __m128i*)x));
  return (int16_t)(_mm_cvtsi128_si32(_mm_add_epi32(p, _mm_srli_epi64(p, 32))) >> 15);
#else
  return spu_gauss(f, x[0], x[1], x[2], x[3]);
#endif
}

// Fixed volumes of a voice whose held stretch is mixed as it is made, into `sum` (the run's sums with
// or without reverb); `sum` is null where the volumes sweep. The first voice into a sum stores its share
// (`store`), so that the sums need no clearing.
struct SpuHeldMix {
  int32_t (*sum)[2];
  int32_t vol_l, vol_r;
  int store;
};

int spu_held_wide = 1;
#if SPU_HAVE_AVX2
const bool spu_host_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

#pragma GCC push_options
#pragma GCC target("avx2")
// Two weight rows or sample windows of 64 bits each in one register, the first in the low half.
[[gnu::always_inline]]
static inline __m128i spu_held_pair(const void* a, const void* b) {
  return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)a)), (const __m64*)b));
}

// spu_held_frames' four-frame step twice over: frames k..k+3 in the low and k+4..k+7 in the high
// halves, so that the pairs' in-lane shuffles leave the eight outputs in order. Takes whole steps of
// eight while the counter stays below 2^28; returns the counter and leaves k after the last frame.
// kNear (pitch at most 0x1555): four frames' windows start at most four samples after the first's, so
// each half's samples come from one 8-sample load, picked out by byte shuffles, instead of a load per
// frame; the loads bound the step. The samples past a window that the load reads are inside `lin`.
template <int kMix, int kNear>
[[gnu::noinline]]
static uint64_t spu_held_frames_avx2(const int16_t* __restrict x, uint64_t acc, uint32_t p, int32_t env,
                                     int32_t* __restrict out, uint32_t& k_io, uint32_t stop,
                                     int32_t (*__restrict sum)[2], int32_t vol_l, int32_t vol_r) {
  // A 64-bit frame index: k + 4 cannot wrap, so &sum[k + 4] is an offset from &sum[k], not a new index.
  const uint64_t k0 = k_io;
  uint64_t k = k0;
  const __m256i level = _mm256_set1_epi32(env);
  __m256i a = _mm256_setr_epi32((int32_t)acc, (int32_t)(acc + p), (int32_t)(acc + 2 * (uint64_t)p),
                                (int32_t)(acc + 3 * (uint64_t)p), (int32_t)(acc + 4 * (uint64_t)p),
                                (int32_t)(acc + 5 * (uint64_t)p), (int32_t)(acc + 6 * (uint64_t)p),
                                (int32_t)(acc + 7 * (uint64_t)p));
  const __m256i step = _mm256_set1_epi32((int32_t)(8 * p)), low8 = _mm256_set1_epi32(0xFF);
  const __m256i vol = _mm256_setr_epi32(vol_l & 0xFFFF, vol_r & 0xFFFF, vol_l & 0xFFFF, vol_r & 0xFFFF,
                                        vol_l & 0xFFFF, vol_r & 0xFFFF, vol_l & 0xFFFF, vol_r & 0xFFFF);
  const __m256i bytes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1,
                                         2, 3, 4, 5, 6, 7);
  const __m256i spread01 = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 4,
                                            4, 4, 4, 4, 4, 4, 4);
  const __m256i spread23 = _mm256_setr_epi8(8, 8, 8, 8, 8, 8, 8, 8, 12, 12, 12, 12, 12, 12, 12, 12, 8, 8, 8, 8, 8, 8,
                                            8, 8, 12, 12, 12, 12, 12, 12, 12, 12);
  for (; k + 8 <= stop; k += 8) {
    // Frames 0-3's fractions and indices, then frames 4-7's.
    alignas(32) uint16_t ix[16];
    _mm256_store_si256((__m256i*)ix,
                       _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(a, 4), low8), _mm256_srli_epi32(a, 12)));
    __asm__("" : "+m"(ix));
    const __m256i at = a;
    a = _mm256_add_epi32(a, step);
    const __m256i w0 = _mm256_inserti128_si256(
        _mm256_castsi128_si256(spu_held_pair(kGaussRows.w[ix[0]], kGaussRows.w[ix[1]])),
        spu_held_pair(kGaussRows.w[ix[8]], kGaussRows.w[ix[9]]), 1);
    const __m256i w1 = _mm256_inserti128_si256(
        _mm256_castsi128_si256(spu_held_pair(kGaussRows.w[ix[2]], kGaussRows.w[ix[3]])),
        spu_held_pair(kGaussRows.w[ix[10]], kGaussRows.w[ix[11]]), 1);
    __m256i x0, x1;
    if (kNear) {
      // Each frame's window start from its half's first, doubled into byte offsets and spread over the
      // frame's eight bytes.
      const __m256i i = _mm256_srli_epi32(at, 12);
      const __m256i d = _mm256_sub_epi32(i, _mm256_shuffle_epi32(i, 0));
      const __m256i d2 = _mm256_add_epi32(d, d);
      const __m256i win = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)&x[ix[4]])),
                                                  _mm_loadu_si128((const __m128i*)&x[ix[12]]), 1);
      x0 = _mm256_shuffle_epi8(win, _mm256_add_epi8(_mm256_shuffle_epi8(d2, spread01), bytes));
      x1 = _mm256_shuffle_epi8(win, _mm256_add_epi8(_mm256_shuffle_epi8(d2, spread23), bytes));
    } else {
      x0 = _mm256_inserti128_si256(_mm256_castsi128_si256(spu_held_pair(&x[ix[4]], &x[ix[5]])),
                                   spu_held_pair(&x[ix[12]], &x[ix[13]]), 1);
      x1 = _mm256_inserti128_si256(_mm256_castsi128_si256(spu_held_pair(&x[ix[6]], &x[ix[7]])),
                                   spu_held_pair(&x[ix[14]], &x[ix[15]]), 1);
    }
    const __m256 p0 = _mm256_castsi256_ps(_mm256_madd_epi16(w0, x0));
    const __m256 p1 = _mm256_castsi256_ps(_mm256_madd_epi16(w1, x1));
    const __m256i lo = _mm256_castps_si256(_mm256_shuffle_ps(p0, p1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i hi = _mm256_castps_si256(_mm256_shuffle_ps(p0, p1, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256i value = _mm256_srai_epi32(_mm256_add_epi32(lo, hi), 15);
    const __m256i o = _mm256_srai_epi32(_mm256_madd_epi16(value, level), 15);
    _mm256_storeu_si256((__m256i*)&out[k], o);
    if (kMix) {
      // Frames 0, 1, 4, 5 in the low half and 2, 3, 6, 7 in the high, so that each half's pairs
      // spread to frames 0-3 and 4-7 side by side.
      const __m256i q = _mm256_permute4x64_epi64(o, _MM_SHUFFLE(3, 1, 2, 0));
      const __m256i f03 = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi32(q, q), vol), 15);
      const __m256i f47 = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi32(q, q), vol), 15);
      __m256i* s03 = (__m256i*)&sum[k][0];
      __m256i* s47 = (__m256i*)&sum[k + 4][0];
      if (kMix == 2) {
        _mm256_storeu_si256(s03, f03);
        _mm256_storeu_si256(s47, f47);
      } else {
        _mm256_storeu_si256(s03, _mm256_add_epi32(_mm256_loadu_si256(s03), f03));
        _mm256_storeu_si256(s47, _mm256_add_epi32(_mm256_loadu_si256(s47), f47));
      }
    }
  }
  k_io = (uint32_t)k;
  return acc + (k - k0) * p;
}
#pragma GCC pop_options
#endif

// Frames [k, stop) of a held stretch at level `env` (0-0x7FFF): frame by frame the pitch counter `acc`
// steps by p, and each output interpolates x[acc >> 12 ..] at fraction (acc >> 4) & 0xFF. With kMix each
// output also goes to the mix as spu_run_voice_mix puts it, while still in a register: added, or
// stored with kMix 2. Returns the counter after the last frame.
template <int kMix = 0>
[[gnu::always_inline]]
static inline uint64_t spu_held_frames(const int16_t* __restrict x, uint64_t acc, uint32_t p, int32_t env,
                                       int32_t* __restrict out, uint32_t k, uint32_t stop, const SpuHeldMix& m = {}) {
  int32_t (*__restrict sum)[2] = m.sum;
#if defined(__SSE2__)
  // Four frames at a time: two per multiply-add, the pair sums gathered lane by lane; the level
  // multiplies the low 16 bits of each sum as the scalar path's int16 cast does. The four counters
  // step side by side, and their fractions and sample indices go through memory as the loads'
  // indices, which costs fewer instructions than working out each in turn. They fit 16 bits while
  // the counter stays below 2^28, as a run's always does (the frame-at-a-time loop below takes the rest).
#if SPU_HAVE_AVX2
  if (spu_host_avx2 && spu_held_wide && stop - k >= 8 && acc + (uint64_t)(stop - k) * p < (1u << 28))
    acc = p <= 0x1555 ? spu_held_frames_avx2<kMix, 1>(x, acc, p, env, out, k, stop, sum, m.vol_l, m.vol_r)
                      : spu_held_frames_avx2<kMix, 0>(x, acc, p, env, out, k, stop, sum, m.vol_l, m.vol_r);
#endif
  const __m128i level = _mm_set1_epi32(env);
  if (stop - k >= 4 && acc + (uint64_t)(stop - k) * p < (1u << 28)) {
    __m128i a = _mm_setr_epi32((int32_t)acc, (int32_t)(acc + p), (int32_t)(acc + 2 * (uint64_t)p),
                               (int32_t)(acc + 3 * (uint64_t)p));
    const __m128i step = _mm_set1_epi32((int32_t)(4 * p)), low8 = _mm_set1_epi32(0xFF);
    const __m128i vol = _mm_setr_epi32(m.vol_l & 0xFFFF, m.vol_r & 0xFFFF, m.vol_l & 0xFFFF, m.vol_r & 0xFFFF);
    for (; k + 4 <= stop; k += 4, acc += 4 * (uint64_t)p) {
      alignas(16) uint16_t ix[8];  // four fractions, then four sample indices
      _mm_store_si128((__m128i*)ix, _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 4), low8), _mm_srli_epi32(a, 12)));
      // Loaded back from memory: extracting them from the register costs a shuffle each.
      __asm__("" : "+m"(ix));
      a = _mm_add_epi32(a, step);
      const __m128i w01 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)kGaussRows.w[ix[0]]),
                                             _mm_loadl_epi64((const __m128i*)kGaussRows.w[ix[1]]));
      const __m128i w23 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)kGaussRows.w[ix[2]]),
                                             _mm_loadl_epi64((const __m128i*)kGaussRows.w[ix[3]]));
      const __m128i x01 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)&x[ix[4]]),
                                             _mm_loadl_epi64((const __m128i*)&x[ix[5]]));
      const __m128i x23 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)&x[ix[6]]),
                                             _mm_loadl_epi64((const __m128i*)&x[ix[7]]));
      const __m128 p01 = _mm_castsi128_ps(_mm_madd_epi16(w01, x01)), p23 = _mm_castsi128_ps(_mm_madd_epi16(w23, x23));
      const __m128i lo = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)));
      const __m128i hi = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)));
      const __m128i value = _mm_srai_epi32(_mm_add_epi32(lo, hi), 15);
      const __m128i o = _mm_srai_epi32(_mm_madd_epi16(value, level), 15);
      _mm_storeu_si128((__m128i*)&out[k], o);
      if (kMix) {
        // Outputs fit 16 bits: see spu_run_voice_mix.
        const __m128i a = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi32(o, o), vol), 15);
        const __m128i b = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi32(o, o), vol), 15);
        __m128i* s01 = (__m128i*)&sum[k][0];
        __m128i* s23 = (__m128i*)&sum[k + 2][0];
        if (kMix == 2) {
          _mm_storeu_si128(s01, a);
          _mm_storeu_si128(s23, b);
        } else {
          _mm_storeu_si128(s01, _mm_add_epi32(_mm_loadu_si128(s01), a));
          _mm_storeu_si128(s23, _mm_add_epi32(_mm_loadu_si128(s23), b));
        }
      }
    }
  }
#endif
  for (; k < stop; k++, acc += p) {
    out[k] = (spu_gauss4((int32_t)((acc >> 4) & 0xFF), &x[acc >> 12]) * env) >> 15;
    if (kMix == 2) {
      sum[k][0] = (m.vol_l * out[k]) >> 15;
      sum[k][1] = (m.vol_r * out[k]) >> 15;
    } else if (kMix) {
      sum[k][0] += (m.vol_l * out[k]) >> 15;
      sum[k][1] += (m.vol_r * out[k]) >> 15;
    }
  }
  return acc;
}

// Registers the voice steps read, gathered once per frame: no voice step writes them.
struct SpuVoiceFrame {
  uint32_t noise_on;
  uint32_t pmon_on;
  uint32_t irq_target;  // byte address the faithful decoder tests; ~0 (never a RAM address) while IRQs are off
  int16_t noise;
};

static inline SpuVoiceFrame spu_voice_frame() {
  SpuVoiceFrame fr;
  fr.noise_on = spu.regs[kRegNoiseLo] | ((uint32_t)spu.regs[kRegNoiseHi] << 16);
  fr.pmon_on = spu.regs[kRegPmonLo] | ((uint32_t)spu.regs[kRegPmonHi] << 16);
  fr.irq_target = spu_irq_enabled() ? (uint32_t)spu.regs[kRegIrqAddr] * 8 : ~0u;
  fr.noise = (int16_t)spu.noise_lfsr;
  return fr;
}

// `noise` and `pmon` are this voice's bits (pmon already 0 for voice 0 and private voices);
// `faithful_env` selects the faithful envelope rule.
[[gnu::always_inline]]
static inline int32_t spu_default_step(int voice, SpuVoice* v, const uint16_t* regs, int guest, int noise, int pmon,
                                       int32_t prev, int16_t noise_value, int faithful_env, SpuShadowTapFrame* tap,
                                       int* ran, int32_t frame = -1) {
  if (!v->active && (!guest || (regs[kVRegPitch] == 0 && v->sample_idx < 28))) {
    *ran = 0;
    return 0;
  }
  if (v->sample_idx >= 28) spu_decode_block(voice, v, frame);
  int32_t out = 0;
  if (v->active) {
    const int32_t f = (v->phase >> 4) & 0xFF, i = v->sample_idx;
    int32_t value = noise_value;
    if (!noise) {
      // One test for the common case, all four taps inside the block.
      if (i >= 3) {
        value = spu_gauss4(f, &v->samples[i - 3]);
      } else {
        const int32_t x0 = v->prev_tail[i];
        const int32_t x1 = i >= 2 ? v->samples[i - 2] : v->prev_tail[i + 1];
        const int32_t x2 = i >= 1 ? v->samples[i - 1] : v->prev_tail[2];
        value = spu_gauss(f, x0, x1, x2, v->samples[i]);
      }
    }
    if (tap) {
      SpuShadowVoiceTap& t = tap->voice[voice];
      t.x[0] = v->samples[i > 0 ? i - 1 : 0];
      t.x[1] = v->samples[i];
      t.x[2] = v->samples[i + 1 > 27 ? 27 : i + 1];
      t.x[3] = v->samples[i + 2 > 27 ? 27 : i + 2];
      t.fraction = (float)v->phase / 4096.0f;
      t.env = (uint16_t)v->env;
      t.filled = 1;
    }
    out = spu_clamp16((v->env * value) >> 15);
    spu_adsr_step(v, regs[kVRegAdsrLo], regs[kVRegAdsrHi], faithful_env);
    if (v->env_phase == kEnvRelease && v->env == 0) v->active = 0;
  }
  uint32_t p = regs[kVRegPitch];
  if (pmon) p = (uint16_t)(((prev + 0x8000) * (int32_t)(int16_t)p) >> 15);
  if (p > 0x4000) p = 0x4000;
  v->phase += p;
  v->sample_idx += (int32_t)(v->phase >> 12);
  v->phase &= 0xFFF;
  return out;
}

int32_t spu_voice_step_default(int voice, int32_t prev, int* ran) {
  const int guest = voice < kSpuGuestVoices;
  const SpuVoiceFrame fr = spu_voice_frame();
  const int noise = guest ? (int)((fr.noise_on >> voice) & 1) : (spu.private_modes[voice - kSpuGuestVoices] & 1);
  const int pmon = guest && voice > 0 && ((fr.pmon_on >> voice) & 1);
  return spu_default_step(voice, &spu.voices[voice], spu_voice_regs(voice), guest, noise, pmon, prev, fr.noise,
                          spu.source_key_timing && guest, spu_tap_current, ran);
}

// ---- faithful-model voice step ----

static inline uint8_t spu_source_byte(const SpuVoice* v, uint32_t addr) {
  if (v->bank == 0) return spu_ram[addr & kSpuRamMask];
  const SpuBank& b = sample_banks[v->bank & 31];
  if (b.data && addr < b.length) return b.data[addr];
  return (addr & 0xF) == 1 ? 1 : 0;
}

static inline uint32_t spu_source_half(const SpuVoice* v, uint32_t addr) {
  if (v->bank == 0) return spu_ram[addr & kSpuRamMask] | (spu_ram[(addr + 1) & kSpuRamMask] << 8);
  return spu_source_byte(v, addr) | (spu_source_byte(v, addr + 1) << 8);
}

// Reads from banks never match; a target of ~0 never matches a RAM address.
static inline void spu_source_irq(const SpuVoice* v, uint32_t addr, uint32_t target) {
  if ((addr == target || (addr & ~0xFu) == target) && v->bank == 0) spu_irq_hit(target);
}

// Feeds the next halfword (four samples) into the voice's ring, reading the block header first at
// a block boundary. Voice runs inline it; the frame path calls it.
[[gnu::always_inline]]
static inline void spu_source_fetch_body(int voice, SpuVoice* v, SpuSourceDecode* d, int noise, uint32_t irq_target,
                                         int32_t frame) {
  if ((v->cur_addr & 0xF) == 0) {
    if (v->flags & 1) {
      spu.endx_latch |= 1u << voice;
      v->cur_addr = v->repeat_addr & kSpuRamMask;
      if (!(v->flags & 2) && !noise) {
        v->env_phase = kEnvRelease;
        v->env = 0;
      }
      spu_step_event((v->flags & 2) ? kSpuEventEndLoop : kSpuEventEndStop, voice, v->cur_addr, frame);
    }
    spu_source_irq(v, v->cur_addr, irq_target);
    const uint8_t b0 = spu_source_byte(v, v->cur_addr);
    d->shift = b0 & 15;
    d->filter = b0 >> 4;
    v->flags = spu_source_byte(v, v->cur_addr + 1);
    if ((v->flags & 4) && !d->repeat_written) {
      v->repeat_addr = v->cur_addr;
      spu.regs[voice * 8 + kVRegRepeat] = (uint16_t)(v->cur_addr / 8);
    }
    v->cur_addr = (v->cur_addr + 2) & kSpuRamMask;
  }
  spu_source_irq(v, v->cur_addr, irq_target);
  const uint32_t hw = spu_source_half(v, v->cur_addr);
  const int32_t c1 = d->filter <= 4 ? kAdpcmPos[d->filter] : 0, c2 = d->filter <= 4 ? kAdpcmNeg[d->filter] : 0;
  const int shift = d->shift;
  // Each nibble at the top of a 16-bit value is the signed nibble times 4096; shifts above 12 keep
  // only the sign, as -128 or 0.
  int32_t t[4];
#pragma GCC unroll 4
  for (int n = 0; n < 4; n++) t[n] = (int16_t)(uint16_t)((hw << (12 - 4 * n)) & 0xF000);
  if (shift <= 12) {
#pragma GCC unroll 4
    for (int n = 0; n < 4; n++) t[n] >>= shift;
  } else {
#pragma GCC unroll 4
    for (int n = 0; n < 4; n++) t[n] = t[n] < 0 ? -128 : 0;
  }
  int32_t s1 = v->s1, s2 = v->s2;
  const uint32_t w = d->write_pos;
  int16_t out[4];
#pragma GCC unroll 4
  for (int n = 0; n < 4; n++) {
    const int32_t x = spu_clamp16_rare((t[n] + ((s2 * c2) >> 6)) + ((s1 * c1) >> 6));
    s2 = s1;
    s1 = x;
    out[n] = (int16_t)x;
  }
  if (w <= 28) {
    // Stored sample by sample: copying `out` whole would read it back right after its four separate
    // stores, which stalls.
#pragma GCC unroll 4
    for (int n = 0; n < 4; n++) d->ring[w + n] = out[n];
  } else {
    for (int n = 0; n < 4; n++) d->ring[(w + n) & 31] = out[n];
  }
  // Entries 0-2 are repeated past the end.
  if (w < 3 || w > 28)
    for (int n = 0; n < 4; n++)
      if (((w + n) & 31) < 3) d->ring[kSpuSourceRing + ((w + n) & 31)] = out[n];
  v->s1 = (int16_t)s1;
  v->s2 = (int16_t)s2;
  d->write_pos = (uint8_t)((w + 4) & 31);
  d->fill += 4;
  v->cur_addr = (v->cur_addr + 2) & kSpuRamMask;
}

static void spu_source_fetch(int voice, SpuVoice* v, SpuSourceDecode* d, int noise, uint32_t irq_target,
                             int32_t frame) {
  spu_source_fetch_body(voice, v, d, noise, irq_target, frame);
}

// `prev_out` is the previous voice's output this frame (pitch modulation); `pmon` is already 0 for voice 0.
// The part of a faithful step after its fetch: output, envelope and pitch.
[[gnu::always_inline]]
static inline int32_t spu_faithful_play(SpuVoice* v, SpuSourceDecode* d, const uint16_t* regs, int noise, int pmon,
                                        int32_t prev_out, int16_t noise_value, uint8_t& delay) {
  const int32_t f = (v->phase >> 4) & 0xFF;
  const uint32_t r = d->read_pos;
  const int32_t value = noise ? noise_value : spu_gauss4(f, &d->ring[r]);
  const int32_t out = (value * v->env) >> 15;
  if (delay == 0) {
    spu_adsr_step(v, regs[kVRegAdsrLo], regs[kVRegAdsrHi], 1);
    int32_t p = regs[kVRegPitch];
    if (pmon) p += ((int32_t)(int16_t)p * prev_out) >> 15;
    if (p > 0x3FFF) p = 0x3FFF;
    if (p < 0) p = 0;
    const uint32_t t = v->phase + (uint32_t)p;
    d->fill = (uint8_t)(d->fill - (t >> 12));
    d->read_pos = (uint8_t)((r + (t >> 12)) & 31);
    v->phase = t & 0xFFF;
  } else {
    delay--;
  }
  v->sample_idx = d->read_pos;
  return out;
}

// kRun: inside a voice run, where the IRQ address cannot match and the fetch is inlined.
template <int kRun = 0>
[[gnu::always_inline]]
static inline int32_t spu_faithful_step(int voice, SpuVoice* v, SpuSourceDecode* d, const uint16_t* regs, int noise,
                                        int pmon, int32_t prev_out, int16_t noise_value, uint32_t irq_target,
                                        uint8_t& delay, int32_t frame = -1) {
  if (kRun) {
    if (d->fill < 11) spu_source_fetch_body(voice, v, d, noise, ~0u, frame);
  } else if (d->fill < 11) spu_source_fetch(voice, v, d, noise, irq_target, frame);
  else if (irq_target != ~0u) spu_source_irq(v, (v->cur_addr - 2) & kSpuRamMask, irq_target);
  return spu_faithful_play(v, d, regs, noise, pmon, prev_out, noise_value, delay);
}

int32_t spu_voice_step_faithful(int voice) {
  const SpuVoiceFrame fr = spu_voice_frame();
  const int noise = (fr.noise_on >> voice) & 1;
  const int pmon = voice > 0 && ((fr.pmon_on >> voice) & 1);
  const int32_t out = spu_faithful_step(voice, &spu.voices[voice], &spu.source_decode[voice], &spu.regs[voice * 8],
                                        noise, pmon, spu.source_prev_out, fr.noise, fr.irq_target,
                                        spu.source_play_delay[voice]);
  spu.source_prev_out = out;
  return out;
}

// ---- one frame of all voices ----

// Volume, shadow tap and the voice's share of the dry mix and the reverb send.
[[gnu::always_inline]]
static inline void spu_voice_mix_add(int voice, int32_t o, const uint16_t* regs, int rev, SpuShadowTapFrame* tap,
                                     SpuVoiceMix* mix) {
  if (!o && !tap) return;
  const SpuSweep& sw = spu.sweep_voice_env[voice];
  const int16_t vol_l = spu_current_volume(regs[kVRegVolL], sw.side[0].level);
  const int16_t vol_r = spu_current_volume(regs[kVRegVolR], sw.side[1].level);
  if (tap) {
    tap->voice[voice].vol_l = (int16_t)(vol_l / 2);
    tap->voice[voice].vol_r = (int16_t)(vol_r / 2);
  }
  if (o) {
    const int32_t l = (vol_l * o) >> 15, r = (vol_r * o) >> 15;
    mix->dry_l += l;
    mix->dry_r += r;
    if (rev) {
      mix->send_l += l;
      mix->send_r += r;
    }
  }
}

// The faithful model's sweep for one side and frame, then its current volume, testing the mode once.
[[gnu::always_inline]]
static inline int16_t spu_voice_sweep_volume(SpuSweepSide* side, uint16_t reg) {
  if (reg & 0x8000) {
    sweep_env_step_faithful(side, reg);
    return side->level;
  }
  side->level = (int16_t)(uint16_t)(reg << 1);
  return side->level;
}

typedef int32_t V4 __attribute__((vector_size(16)));
// All-ones lanes for the set bits of a 4-bit mask, lowest bit first.
struct SpuLaneMasks {
  alignas(16) int32_t m[16][4];
};
static constexpr SpuLaneMasks spu_lane_masks() {
  SpuLaneMasks t{};
  for (int b = 0; b < 16; b++)
    for (int k = 0; k < 4; k++) t.m[b][k] = ((b >> k) & 1) ? -1 : 0;
  return t;
}
alignas(16) static constexpr SpuLaneMasks kLaneMasks = spu_lane_masks();

// Two passes: the voice steps in order (pitch modulation and the faithful captures chain them), then
// volume sweeps and the mix, which no step reads, as straight loops over arrays.
template <int kFaithful>
static inline void spu_guest_voices_mix(const SpuVoiceFrame& fr, uint32_t reverb_on, SpuShadowTapFrame* tap,
                                        SpuVoiceMix* mix) {
  alignas(16) int32_t outs[kSpuGuestVoices];
  int32_t prev = kFaithful ? spu.source_prev_out : 0;
  uint32_t noise_on = fr.noise_on, pmon_on = fr.pmon_on & ~1u;
  for (int voice = 0; voice < kSpuGuestVoices; voice++, noise_on >>= 1, pmon_on >>= 1) {
    SpuVoice* v = &spu.voices[voice];
    const uint16_t* regs = &spu.regs[voice * 8];
    const int noise = noise_on & 1, pmon = pmon_on & 1;
    int32_t o;
    if (kFaithful) {
      o = spu_faithful_step(voice, v, &spu.source_decode[voice], regs, noise, pmon, prev, fr.noise, fr.irq_target,
                            spu.source_play_delay[voice]);
      // The faithful model captures these outputs between voices, where later voices' reads can see them.
      if (voice == 1 || voice == 3) spu_capture_write(voice == 1 ? 0x800 : 0xC00, (int16_t)o);
    } else {
      int ran = 1;
      o = spu_default_step(voice, v, regs, 1, noise, pmon, prev, fr.noise, 0, tap, &ran);
    }
    prev = o;
    outs[voice] = o;
  }
  if (kFaithful) spu.source_prev_out = prev;
  mix->out1 = outs[1];
  mix->out3 = outs[3];
  alignas(16) int32_t vol_l[kSpuGuestVoices], vol_r[kSpuGuestVoices];
  for (int voice = 0; voice < kSpuGuestVoices; voice++) {
    const uint16_t* regs = &spu.regs[voice * 8];
    SpuSweep& sw = spu.sweep_voice_env[voice];
    if (kFaithful) {
      vol_l[voice] = spu_voice_sweep_volume(&sw.side[0], regs[kVRegVolL]);
      vol_r[voice] = spu_voice_sweep_volume(&sw.side[1], regs[kVRegVolR]);
    } else {
      spu_voice_sweep(&sw.side[0], regs[kVRegVolL], 0);
      spu_voice_sweep(&sw.side[1], regs[kVRegVolR], 0);
      vol_l[voice] = spu_current_volume(regs[kVRegVolL], sw.side[0].level);
      vol_r[voice] = spu_current_volume(regs[kVRegVolR], sw.side[1].level);
    }
  }
  if (tap)
    for (int voice = 0; voice < kSpuGuestVoices; voice++) {
      tap->voice[voice].vol_l = (int16_t)(vol_l[voice] / 2);
      tap->voice[voice].vol_r = (int16_t)(vol_r[voice] / 2);
    }
  // Four voices at a time; integer sums, so the order does not change them.
  V4 dl = {}, dr = {}, sl = {}, sr = {};
  for (int voice = 0; voice < kSpuGuestVoices; voice += 4) {
    V4 o, vl, vr;
    std::memcpy(&o, &outs[voice], sizeof o);
    std::memcpy(&vl, &vol_l[voice], sizeof vl);
    std::memcpy(&vr, &vol_r[voice], sizeof vr);
    V4 rev;
    std::memcpy(&rev, kLaneMasks.m[(reverb_on >> voice) & 15], sizeof rev);
    const V4 l = (vl * o) >> 15, r = (vr * o) >> 15;
    dl += l;
    dr += r;
    sl += l & rev;
    sr += r & rev;
  }
  const int32_t dry_l = dl[0] + dl[1] + dl[2] + dl[3], dry_r = dr[0] + dr[1] + dr[2] + dr[3];
  const int32_t send_l = sl[0] + sl[1] + sl[2] + sl[3], send_r = sr[0] + sr[1] + sr[2] + sr[3];
  mix->dry_l += dry_l;
  mix->dry_r += dry_r;
  mix->send_l += send_l;
  mix->send_r += send_r;
}

static void spu_private_voices_mix(int voice_count, int16_t noise, SpuShadowTapFrame* tap, SpuVoiceMix* mix) {
  for (int voice = kSpuGuestVoices; voice < voice_count; voice++) {
    const uint16_t* regs = spu.private_regs[voice - kSpuGuestVoices];
    const uint8_t mode = spu.private_modes[voice - kSpuGuestVoices];
    spu_voice_sweep(&spu.sweep_voice_env[voice].side[0], regs[kVRegVolL], 0);
    spu_voice_sweep(&spu.sweep_voice_env[voice].side[1], regs[kVRegVolR], 0);
    int ran = 1;
    const int32_t o = spu_default_step(voice, &spu.voices[voice], regs, 0, mode & 1, 0, 0, noise, 0, tap, &ran);
    spu_voice_mix_add(voice, o, regs, (mode >> 1) & 1, tap, mix);
  }
}

void spu_voices_mix(int voice_count, SpuShadowTapFrame* tap, SpuVoiceMix* mix) {
  const SpuVoiceFrame fr = spu_voice_frame();
  const uint32_t reverb_on = spu.regs[kRegReverbLo] | ((uint32_t)spu.regs[kRegReverbHi] << 16);
  *mix = SpuVoiceMix{};
  if (spu.source_key_timing) spu_guest_voices_mix<1>(fr, reverb_on, tap, mix);
  else spu_guest_voices_mix<0>(fr, reverb_on, tap, mix);
  spu_private_voices_mix(voice_count, fr.noise, tap, mix);
}

// ---- voice runs: one guest voice across many frames ----

int spu_voice_runs_enabled = 1;

// Held stretches that wait decode together, one per lane of the group decoder.
constexpr int kSpuHeldLanes = 8;

struct SpuRunBuffers {
  int32_t wet[kSpuBlockFrames][2], dry[kSpuBlockFrames][2];  // voices with and without reverb
  int32_t out1[kSpuBlockFrames], out3[kSpuBlockFrames];
  // Voices' outputs: the pending voices', the previous voice's (pitch modulation) and the current one's.
  int32_t out[kSpuHeldLanes + 2][kSpuBlockFrames];
  int16_t noise[kSpuBlockFrames];
};
static SpuRunBuffers s_run;
// The run's sums as the mix reads them: a sum no voice went into is this silence, never cleared.
static const int32_t s_run_silence[kSpuBlockFrames][2] = {};
static const int32_t (*s_run_wet)[2] = s_run.wet;
static const int32_t (*s_run_dry)[2] = s_run.dry;
uint8_t spu_run_written_blocks[kSpuRamBytes / 16 / 8];

static inline int spu_run_written(uint32_t addr) {
  const uint32_t b = (addr & kSpuRamMask) >> 4;
  return (spu_run_written_blocks[b >> 3] >> (b & 7)) & 1;
}

// Walks the blocks a default-model voice can decode in `frames` frames (at most one per frame, and no
// more than its top speed reaches) exactly as the decoder chains them. None may be written inside the
// run or, while a hit would count, hold the IRQ address (`irq_unit`, ~0 when no hit counts). Banks are
// never written and never hit.
static int spu_run_default_safe(const SpuVoice* v, uint16_t pitch, int pmon, uint32_t frames, uint32_t irq_unit) {
  if (v->bank != 0 || (!v->active && pitch == 0 && v->sample_idx < 28)) return 1;
  const uint64_t p = pmon ? 0x4000 : (pitch > 0x4000 ? 0x4000 : pitch);
  const uint64_t idx = v->sample_idx > 0 ? (uint64_t)v->sample_idx : 0;
  uint64_t blocks = (idx + (((uint64_t)v->phase + frames * p) >> 12)) / 28 + 1;
  if (blocks > frames) blocks = frames;
  uint32_t cur = v->cur_addr, repeat = v->repeat_addr;
  uint8_t flags = v->flags;
  // What the walk does after a jump depends only on the loop address it lands on, so a jump to the
  // address the one before landed on starts what was walked already.
  uint32_t landed = ~0u;
  for (uint64_t k = 0; k < blocks; k++) {
    if (flags & 1) {
      if (repeat == landed) return 1;
      landed = repeat;
    }
    const uint32_t block = (flags & 1) ? repeat & kSpuRamMask : cur & kSpuRamMask;
    uint32_t read = block, next = (block + 16) & kSpuRamMask;
    if (block + 16 > kSpuRamBytes) {
      read = 0;
      next = 16;
    }
    if (spu_run_written(read) || spu_run_written(read + 15)) return 0;
    if (irq_unit <= 0xFFFF && irq_unit >= read >> 3 && irq_unit <= (read + 15) >> 3) return 0;
    flags = spu_ram[read + 1];
    if (flags & 4) repeat = read;
    cur = next;
  }
  return 1;
}

// The same for the faithful decoder, one halfword per fetch and at most one fetch per frame; it also
// re-tests the halfword it read last. `irq_block` is the IRQ address's 16-byte block, ~0 when no hit counts.
static int spu_run_faithful_safe(const SpuVoice* v, const SpuSourceDecode* d, uint16_t pitch, int pmon,
                                 uint32_t frames, uint32_t irq_block) {
  if (v->bank != 0) return 1;
  const uint64_t p = pmon ? 0x3FFF : (pitch > 0x3FFF ? 0x3FFF : pitch);
  uint64_t fetches = ((((uint64_t)v->phase + frames * p) >> 12) + 11) / 4 + 3;
  if (fetches > frames) fetches = frames;
  // Halfwords of one block share its test: only a new block is looked up.
  uint32_t tested = ~0u;
  auto bad = [irq_block, &tested](uint32_t a) {
    const uint32_t b = (a + 1) & kSpuRamMask;
    if ((a >> 4) == tested && (b >> 4) == tested) return false;
    tested = a >> 4;
    return spu_run_written(a) || spu_run_written(b) || (a >> 4) == irq_block || (b >> 4) == irq_block;
  };
  uint32_t a = v->cur_addr & kSpuRamMask, repeat = v->repeat_addr;
  uint8_t flags = v->flags;
  if ((((a - 2) & kSpuRamMask) >> 4) == irq_block) return 0;
  // The walk's next steps depend only on where it is and the loop address. A jump lands on the loop
  // address, so a second jump to the address the one before landed on starts what was walked already.
  uint32_t landed = ~0u;
  for (uint64_t k = 0; k < fetches;) {
    if ((a & 0xF) == 0) {
      if (flags & 1) {
        if (repeat == landed) return 1;
        landed = repeat;
        a = repeat & kSpuRamMask;
      }
      if (bad(a)) return 0;
      flags = spu_ram[(a + 1) & kSpuRamMask];
      if ((flags & 4) && !d->repeat_written) repeat = a;
      a = (a + 2) & kSpuRamMask;
    }
    if (bad(a)) return 0;
    // The fetches of the block's later halfwords test nothing new: skip to its end.
    uint64_t n = (a & 1) ? 1 : (16 - (a & 0xF)) / 2;
    if (n > fetches - k) n = fetches - k;
    k += n;
    a = (a + 2 * (uint32_t)n) & kSpuRamMask;
  }
  return 1;
}

// A voice's volumes across the run and its share of every frame's mix: the sums of the voices with
// reverb (the send, and part of the dry mix) and of those without, left and right side by side. With
// kStore the share is stored: the first voice into a sum.
template <int kFaithful, int kStore>
static void spu_run_voice_mix(int voice, uint32_t first, uint32_t end, const int32_t* out, int rev, int narrow) {
  const uint16_t* regs = &spu.regs[voice * 8];
  SpuSweep& sw = spu.sweep_voice_env[voice];
  const uint16_t reg_l = regs[kVRegVolL], reg_r = regs[kVRegVolR];
  int32_t (*const sum)[2] = rev ? s_run.wet : s_run.dry;
  if (!((reg_l | reg_r) & 0x8000)) {
    const int32_t vol_l = (int16_t)(uint16_t)(reg_l << 1), vol_r = (int16_t)(uint16_t)(reg_r << 1);
    if (kFaithful) {
      sw.side[0].level = (int16_t)vol_l;
      sw.side[1].level = (int16_t)vol_r;
    }
    uint32_t f = first;
#if defined(__SSE2__)
    // With outputs that fit 16 bits in their 32-bit lanes, one multiply-add against (volume, 0) pairs
    // gives each exact 32-bit product: two frames' left and right at a time.
    const __m128i vol = _mm_setr_epi32(vol_l & 0xFFFF, vol_r & 0xFFFF, vol_l & 0xFFFF, vol_r & 0xFFFF);
    for (; narrow && f + 4 <= end; f += 4) {
      const __m128i o = _mm_loadu_si128((const __m128i*)&out[f]);
      const __m128i a = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi32(o, o), vol), 15);
      const __m128i b = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi32(o, o), vol), 15);
      __m128i* s01 = (__m128i*)&sum[f][0];
      __m128i* s23 = (__m128i*)&sum[f + 2][0];
      _mm_storeu_si128(s01, kStore ? a : _mm_add_epi32(_mm_loadu_si128(s01), a));
      _mm_storeu_si128(s23, kStore ? b : _mm_add_epi32(_mm_loadu_si128(s23), b));
    }
#endif
    for (; f < end; f++) {
      sum[f][0] = (kStore ? 0 : sum[f][0]) + ((vol_l * out[f]) >> 15);
      sum[f][1] = (kStore ? 0 : sum[f][1]) + ((vol_r * out[f]) >> 15);
    }
    return;
  }
  for (uint32_t f = first; f < end; f++) {
    int32_t vol_l, vol_r;
    if (kFaithful) {
      vol_l = spu_voice_sweep_volume(&sw.side[0], reg_l);
      vol_r = spu_voice_sweep_volume(&sw.side[1], reg_r);
    } else {
      spu_voice_sweep(&sw.side[0], reg_l, 0);
      spu_voice_sweep(&sw.side[1], reg_r, 0);
      vol_l = spu_current_volume(reg_l, sw.side[0].level);
      vol_r = spu_current_volume(reg_r, sw.side[1].level);
    }
    sum[f][0] = (kStore ? 0 : sum[f][0]) + ((vol_l * out[f]) >> 15);
    sum[f][1] = (kStore ? 0 : sum[f][1]) + ((vol_r * out[f]) >> 15);
  }
}

// A held stretch, planned before it is decoded: runs of halfwords inside one block that decode with
// one shift and filter, in fetch order (whole blocks in the default model).
struct SpuHeldSegment {
  const uint8_t* src;
  uint32_t halfwords;
  int32_t shift, c1, c2;
};

// A held stretch whose decoding and interpolation wait: several voices' stretches decode together
// (spu_held_decode_group), where one voice's decoder is a chain of dependent multiplies that leaves
// the processor idle.
// `lin` holds the samples the stretch reads, oldest first: in the faithful model the ring from its read
// position, then every fetch's four; in the default model the previous block's last three, the
// current block, then every block decoded after it.
constexpr uint32_t kSpuHeldLin = kSpuSourceRing + 4 * kSpuBlockFrames + 160;
struct SpuHeldJob {
  // Faithful: up to 32 + 4 per frame; default: 31 + 28 per block, a block per 7 frames at most.
  int16_t lin[kSpuHeldLin];
  SpuHeldSegment seg[kSpuBlockFrames + 4];  // default model
  // Default model: segments planned; faithful: halfwords planned, their filter inputs already in `lin`
  // and their filters in column `lane` of s_held_coef.
  uint32_t nseg;
  uint32_t lane;
  uint32_t pending_at;  // `lin` index of the first pending segment's samples
  int32_t s1, s2;       // decoder history before the first pending segment
  uint32_t fill0, w0, avail;  // samples in `lin` before the stretch, the ring's write position then, now
  uint32_t last_block_at;     // default model: `lin` index of the last block's first sample
  uint64_t phase0;
  uint32_t p, f, stop;
  int32_t env;
  int32_t* out;
  SpuVoice* v;  // where the decoder history and the ring go once decoded
  SpuSourceDecode* d;
};
static SpuHeldJob s_held_jobs[kSpuHeldLanes];

// Held stretches' filters, step-major: step n's eight lanes side by side in one row, so that the group
// decoder loads them as one vector. Each is c1 in the low and c2 in the high 16 bits.
constexpr uint32_t kSpuHeldSteps = kSpuHeldLin / 4 + 8;
static uint32_t s_held_coef[kSpuHeldSteps][kSpuHeldLanes];

// A filter in eight rows of a lane's column from `col` on: a segment's most, where those past its end
// are the next segment's to overwrite.
[[gnu::always_inline]]
static inline void spu_held_coef_put(uint32_t* col, uint32_t c) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; i++) col[i * kSpuHeldLanes] = c;
}

// One decoder: its history, the segment's filter and where its samples go.
struct SpuHeldDecoder {
  int16_t* dst;
  int32_t s1, s2, c1, c2;
};

// The filter inputs of `halfwords` halfwords from `src`, each nibble shifted, at dst: off the decoder's
// chain. Right after a header (nearly always) the block's 28 go four at a time, writing up to 4 entries
// past them, which later samples overwrite. A nibble at the top of a 16-bit value shifted right by 12 or
// less is what spu_source_fetch_body computes.
[[gnu::always_inline]]
static inline void spu_held_inputs(int16_t* dst, const uint8_t* src, uint32_t halfwords, int shift) {
#if defined(__SSE2__)
  if (((uintptr_t)(src - spu_ram) & 15) == 2) {
    __m128i in[4];
    spu_adpcm_inputs(_mm_srli_si128(_mm_loadu_si128((const __m128i*)(src - 2)), 2), shift, in);
    for (int i = 0; i < 4; i++) _mm_storeu_si128((__m128i*)&dst[8 * i], in[i]);
    return;
  }
#endif
  for (uint32_t h = 0; h < halfwords; h++) {
    const uint32_t hw = src[2 * h] | (src[2 * h + 1] << 8);
    for (int n = 0; n < 4; n++) dst[4 * h + n] = (int16_t)((int32_t)(int16_t)(uint16_t)((hw << (12 - 4 * n)) & 0xF000) >> shift);
  }
}

// The next four samples, filtered in place, as spu_source_fetch_body decodes them.
[[gnu::always_inline]]
static inline void spu_held_decode_halfword(SpuHeldDecoder& k) {
#pragma GCC unroll 4
  for (int n = 0; n < 4; n++) {
    const int32_t x = spu_clamp16_rare((k.dst[n] + ((k.s2 * k.c2) >> 6)) + ((k.s1 * k.c1) >> 6));
    k.s2 = k.s1;
    k.s1 = x;
    k.dst[n] = (int16_t)x;
  }
  k.dst += 4;
}

static inline SpuHeldDecoder spu_held_decoder(SpuHeldJob& j) {
  SpuHeldDecoder k{};
  k.dst = &j.lin[j.pending_at];
  k.s1 = j.s1;
  k.s2 = j.s2;
  return k;
}

static inline void spu_held_decoder_end(SpuHeldJob& j, const SpuHeldDecoder& k) {
  j.s1 = k.s1;
  j.s2 = k.s2;
  j.nseg = 0;
  j.pending_at = (uint32_t)(k.dst - j.lin);
}

// A faithful job's pending halfwords on their own, their inputs filtered in place.
static void spu_held_decode(SpuHeldJob& j) {
  if (!j.nseg) return;
  SpuHeldDecoder k = spu_held_decoder(j);
  for (uint32_t h = 0; h < j.nseg; h++) {
    const uint32_t c = s_held_coef[h][j.lane];
    k.c1 = (int16_t)(uint16_t)c;
    k.c2 = (int16_t)(uint16_t)(c >> 16);
    spu_held_decode_halfword(k);
  }
  spu_held_decoder_end(j, k);
}

// After decoding: the decoder history and the ring as the fetches leave them (the last 32 samples
// written, from write position w0 on), then the stretch's outputs.
static void spu_held_finish(SpuHeldJob& j, const SpuHeldMix& m = {}) {
  j.v->s1 = (int16_t)j.s1;
  j.v->s2 = (int16_t)j.s2;
  const uint32_t written = j.avail - j.fill0, n = written > kSpuSourceRing ? kSpuSourceRing : written;
  // Samples [written - n, written) go to the ring from its position then on: two copies around its end.
  const uint32_t at = (j.w0 + written - n) & 31, head = n < kSpuSourceRing - at ? n : kSpuSourceRing - at;
  const int16_t* src = &j.lin[j.fill0 + written - n];
  std::memcpy(&j.d->ring[at], src, sizeof(int16_t) * head);
  std::memcpy(&j.d->ring[0], src + head, sizeof(int16_t) * (n - head));
  // Entries 0-2 are repeated past the end.
  j.d->ring[kSpuSourceRing] = j.d->ring[0];
  j.d->ring[kSpuSourceRing + 1] = j.d->ring[1];
  j.d->ring[kSpuSourceRing + 2] = j.d->ring[2];
  if (m.sum && m.store) spu_held_frames<2>(j.lin, j.phase0, j.p, j.env, j.out, j.f, j.stop, m);
  else if (m.sum) spu_held_frames<1>(j.lin, j.phase0, j.p, j.env, j.out, j.f, j.stop, m);
  else spu_held_frames(j.lin, j.phase0, j.p, j.env, j.out, j.f, j.stop);
}

// The held plans divide by the pitch only for the frames of events, and the plan waits for each quotient.
// For a divisor d above 1, m = 2^64 / d rounded up gives every 32-bit n's quotient as the high half of
// m * n, in a few cycles; their frame counts fit 32 bits, and the rest divide.
struct SpuHeldDivisor {
  uint64_t m;  // 0 for a divisor of 1
  uint32_t d;
};
static inline SpuHeldDivisor spu_held_divisor(uint32_t d) { return SpuHeldDivisor{d > 1 ? ~0ull / d + 1 : 0, d}; }
static inline uint64_t spu_held_div(uint64_t n, const SpuHeldDivisor& q) {
  if (n <= 0xFFFFFFFFu && q.m) return (uint64_t)(((unsigned __int128)q.m * n) >> 64);
  return n / q.d;
}

// A faithful held stretch from frame f: the level and pitch stay, so the frames on which fetches fall
// depend only on the pitch, never on the samples. The fetches are planned in order (headers, loop
// jumps and their events on their frames) and decoded afterwards into the job's flat buffer; a fetch
// the plan cannot take (a bank, an odd address, a shift above 12) decodes what is pending first and
// goes through spu_source_fetch. A header that changes the envelope (a block end without repeat) ends
// the stretch: its frame is finished by the ordinary rules. When the stretch reaches `end` and `defer`
// is set, the job is left for the caller to decode and finish (job.v and job.d still to be set);
// otherwise it is finished here. Returns the first frame not generated.
[[gnu::noinline]]
static uint32_t spu_faithful_held(int voice, SpuVoice* __restrict vp, SpuSourceDecode* __restrict dp,
                                  const uint16_t* regs, uint8_t& delay, uint32_t p, int32_t* __restrict out,
                                  uint32_t f, uint32_t end, SpuHeldJob& job, int defer, int* deferred) {
  SpuVoice& v = *vp;
  SpuSourceDecode& d = *dp;
  int16_t* const ring = d.ring;
  int16_t* const lin = job.lin;
  const int32_t env = v.env;
  const uint8_t env_phase = v.env_phase;
  const int in_ram = v.bank == 0;
  const uint32_t r0 = d.read_pos & 31, phase0 = v.phase;
  std::memcpy(lin, &ring[r0], sizeof(int16_t) * (kSpuSourceRing - r0));
  std::memcpy(lin + (kSpuSourceRing - r0), ring, sizeof(int16_t) * r0);
  job.nseg = 0;
  job.lane = (uint32_t)(&job - s_held_jobs);
  job.fill0 = job.pending_at = d.fill;
  job.w0 = d.write_pos;
  job.s1 = v.s1;
  job.s2 = v.s2;
  uint32_t avail = d.fill;  // samples in `lin`, counted from the read position
  uint32_t cur = v.cur_addr, w = d.write_pos;
  // The decoder's settings and the block's flags, kept here while planning: the fetch off the plan and
  // the stretch's end write them back.
  int shift = d.shift, filter = d.filter;
  uint32_t weights = filter < 16 ? kAdpcmPairs.c[filter] : 0;  // zero past filter 4, as the decoder's
  uint8_t flags = v.flags;
  uint32_t stop = end, released = 0;
  // Frame f + j starts with avail - ((phase0 + j * p) >> 12) samples; a fetch comes on the first frame
  // with fewer than 11, so the next one falls on frame f + ceil(need / p) (need is at least 1, as the
  // stretch starts with 11). Each fetch adds 16384 to need and p is below that, so no two fetches share
  // a frame, and the stretch takes every fetch whose need is at most (end - f - 1) * p: counted once,
  // instead of a division per fetch. Only events and fetches off the plan need their frame.
  const SpuHeldDivisor div = spu_held_divisor(p);
  auto fetch_frame = [&]() {
    const uint64_t need = ((uint64_t)(avail - 10) << 12) - phase0;
    return f + (uint32_t)spu_held_div(need + p - 1, div);
  };
  const uint64_t need0 = ((uint64_t)(avail - 10) << 12) - phase0, reach = (uint64_t)(end - f - 1) * p;
  uint64_t fetches = reach >= need0 ? (reach - need0) / 16384 + 1 : 0;
  // Halfwords planned since job.pending_at, kept out of job.nseg while planning. Each run of them goes
  // straight to its filter inputs in `lin` and its filters in the job's column.
  uint32_t pending = 0;
  uint32_t* const coef = &s_held_coef[0][job.lane];
  // Planned fetches keep an even address and a write position on a four-sample boundary.
  int aligned = in_ram && (cur & 1) == 0 && (w & 3) == 0;
  while (fetches) {
    // A loop end with repeat jumps to the loop start and records its event; a header that is no block
    // end changes nothing but the decoder's settings and the loop address.
    const int at_header = (cur & 0xF) == 0;
    const int loop_jump = at_header && (flags & 3) == 3 && (v.repeat_addr & 0xF) == 0;
    const uint32_t header = loop_jump ? v.repeat_addr & kSpuRamMask : cur & kSpuRamMask;
    const int plain_header = at_header && (!(flags & 1) || loop_jump) && (spu_ram[header] & 15) <= 12;
    if (aligned && (plain_header || (!at_header && shift <= 12))) {
      if (plain_header) {
        if (loop_jump) {
          spu.endx_latch |= 1u << voice;
          cur = header;
          spu_step_event(kSpuEventEndLoop, voice, cur, (int32_t)fetch_frame());
        }
        const uint8_t b0 = spu_ram[cur];
        shift = b0 & 15;
        filter = b0 >> 4;
        weights = kAdpcmPairs.c[filter];
        flags = spu_ram[(cur + 1) & kSpuRamMask];
        if ((flags & 4) && !d.repeat_written) {
          v.repeat_addr = cur;
          spu.regs[voice * 8 + kVRegRepeat] = (uint16_t)(cur / 8);
        }
        cur = (cur + 2) & kSpuRamMask;
      }
      // The rest of the block from sound RAM, up to its next header or the stretch's last fetch.
      uint32_t m = (16 - (cur & 0xF)) / 2;
      if (m > fetches) m = (uint32_t)fetches;
      fetches -= m;
      // Inside one block: the halfwords neither wrap sound RAM nor reach the next header.
      spu_held_inputs(&lin[avail], &spu_ram[cur], m, shift);
      spu_held_coef_put(coef + pending * kSpuHeldLanes, weights);
      pending += m;
      w = (w + 4 * m) & 31;
      cur = (cur + 2 * m) & kSpuRamMask;
      avail += 4 * m;
      continue;
    }
    const uint32_t at = fetch_frame();
    fetches--;
    job.nseg = pending;
    pending = 0;
    spu_held_decode(job);
    v.cur_addr = cur;
    v.s1 = (int16_t)job.s1;
    v.s2 = (int16_t)job.s2;
    d.write_pos = (uint8_t)w;
    d.shift = (uint8_t)shift;
    d.filter = (uint8_t)filter;
    v.flags = flags;
    spu_source_fetch(voice, &v, &d, 0, ~0u, (int32_t)at);
    for (uint32_t n = 0; n < 4; n++) lin[avail + n] = ring[(w + n) & 31];
    cur = v.cur_addr;
    job.s1 = v.s1;
    job.s2 = v.s2;
    w = d.write_pos;
    shift = d.shift;
    filter = d.filter;
    weights = filter < 16 ? kAdpcmPairs.c[filter] : 0;
    flags = v.flags;
    aligned = in_ram && (cur & 1) == 0 && (w & 3) == 0;
    avail += 4;
    job.pending_at = avail;
    if (v.env != env || v.env_phase != env_phase) {
      stop = at;
      released = 1;
      break;
    }
  }
  job.nseg = pending;
  d.shift = (uint8_t)shift;
  d.filter = (uint8_t)filter;
  v.flags = flags;
  const uint64_t acc = phase0 + (uint64_t)(stop - f) * p;
  const uint32_t used = (uint32_t)(acc >> 12);
  v.phase = (uint32_t)acc & 0xFFF;
  v.sample_idx = (int32_t)((r0 + used) & 31);
  d.read_pos = (uint8_t)((r0 + used) & 31);
  d.fill = (uint8_t)(avail - used);
  v.cur_addr = cur;
  d.write_pos = (uint8_t)w;
  job.avail = avail;
  job.phase0 = phase0;
  job.p = p;
  job.f = f;
  job.stop = stop;
  job.env = env;
  job.out = out;
  if (!released && defer) {
    *deferred = 1;
    return end;
  }
  spu_held_decode(job);
  job.v = &v;
  job.d = &d;
  spu_held_finish(job);
  if (!released) return end;
  // The fetch of frame `stop` released the voice: the frame plays by the ordinary rules.
  out[stop] = spu_faithful_play(&v, &d, regs, 0, 0, 0, 0, delay);
  return stop + 1;
}

// The same for a faithful-model guest voice: held stretches go to spu_faithful_held. With `job`, a
// stretch that reaches `end` may be left in it undecoded (returns 1; the caller finishes it).
static int spu_faithful_voice_run(int voice, const uint16_t* regs, int noise, int pmon,
                                  const int32_t* __restrict prev, const int16_t* __restrict noise_values,
                                  int32_t* __restrict out, uint32_t first, uint32_t end, SpuHeldJob& job,
                                  int defer) {
  SpuVoice v = spu.voices[voice];
  SpuSourceDecode d = spu.source_decode[voice];
  uint8_t delay = spu.source_play_delay[voice];
  const uint16_t lo = regs[kVRegAdsrLo], hi = regs[kVRegAdsrHi], pitch = regs[kVRegPitch];
  const uint32_t p = pitch > 0x3FFF ? 0x3FFF : pitch;
  const int held_attack = (lo & 0x7F00) == 0x7F00, held_sustain = (hi & 0x1FC0) == 0x1FC0;
  const int plain = !noise && !pmon;
  int deferred = 0;
  uint32_t f = first;
  while (f < end) {
    // The ring and the counter must be as the steps leave them (restored states are not checked for that).
    if (plain && delay == 0 && d.fill >= 11 && d.fill <= kSpuSourceRing && d.read_pos < kSpuSourceRing &&
        ((d.read_pos + d.fill) & 31) == d.write_pos && v.phase < 0x1000 && v.env >= 0 &&
        ((v.env_phase == kEnvSustain && held_sustain) || (v.env_phase == kEnvAttack && held_attack && v.env < 0x7FFF))) {
      // As above, the held level stays; the faithful attack ends only above 0x7FFE.
      f = spu_faithful_held(voice, &v, &d, regs, delay, p, out, f, end, job, defer, &deferred);
      continue;
    }
    out[f] = spu_faithful_step<1>(voice, &v, &d, regs, noise, pmon, prev[f], noise ? noise_values[f] : 0, ~0u, delay,
                                  (int32_t)f);
    f++;
  }
  spu.voices[voice] = v;
  spu.source_decode[voice] = d;
  spu.source_play_delay[voice] = delay;
  job.v = &spu.voices[voice];
  job.d = &spu.source_decode[voice];
  return deferred;
}

// ---- default-model held stretches: the same plan, one whole block per decode ----

// A block's 28 filter inputs where its samples go (and 4 entries past them, which later samples
// overwrite), then its samples filtered in place two at a time, as spu_decode_block decodes them.
[[gnu::always_inline]]
static inline void spu_default_block_start(SpuHeldDecoder& k, const SpuHeldSegment& s) {
  k.c1 = s.c1;
  k.c2 = s.c2;
#if defined(__SSE2__)
  __m128i in[4];
  spu_adpcm_inputs(_mm_srli_si128(_mm_loadu_si128((const __m128i*)s.src), 2), s.shift, in);
  for (int i = 0; i < 4; i++) _mm_storeu_si128((__m128i*)&k.dst[8 * i], in[i]);
#else
  for (int i = 0; i < 14; i++) {
    k.dst[2 * i] = (int16_t)((int32_t)(int16_t)(uint16_t)(s.src[2 + i] << 12) >> s.shift);
    k.dst[2 * i + 1] = (int16_t)((int32_t)(int16_t)(uint16_t)((s.src[2 + i] & 0xF0) << 8) >> s.shift);
  }
#endif
}

[[gnu::always_inline]]
static inline void spu_default_decode_two(SpuHeldDecoder& k) {
  const int32_t x0 = spu_clamp16_rare(k.dst[0] + ((k.s1 * k.c1 + (k.s2 * k.c2 + 32)) >> 6));
  const int32_t x1 = spu_clamp16_rare(k.dst[1] + ((x0 * k.c1 + (k.s1 * k.c2 + 32)) >> 6));
  k.s2 = x0;
  k.s1 = x1;
  k.dst[0] = (int16_t)x0;
  k.dst[1] = (int16_t)x1;
  k.dst += 2;
}

static void spu_default_decode_from(SpuHeldJob& j, SpuHeldDecoder k, uint32_t i) {
  for (; i < j.nseg; i++) {
    spu_default_block_start(k, j.seg[i]);
#pragma GCC unroll 14
    for (int n = 0; n < 14; n++) spu_default_decode_two(k);
  }
  spu_held_decoder_end(j, k);
}

static void spu_default_decode(SpuHeldJob& j) {
  if (j.nseg) spu_default_decode_from(j, spu_held_decoder(j), 0);
}

// After decoding: the voice's decoder history, its last block and the three samples before it, then
// the stretch's outputs.
static void spu_default_held_finish(SpuHeldJob& j, const SpuHeldMix& m = {}) {
  j.v->s1 = (int16_t)j.s1;
  j.v->s2 = (int16_t)j.s2;
  std::memcpy(j.v->prev_tail, &j.lin[j.last_block_at - 3], sizeof j.v->prev_tail);
  std::memcpy(j.v->samples, &j.lin[j.last_block_at], sizeof j.v->samples);
  if (m.sum && m.store) spu_held_frames<2>(j.lin, j.phase0, j.p, j.env, j.out, j.f, j.stop, m);
  else if (m.sum) spu_held_frames<1>(j.lin, j.phase0, j.p, j.env, j.out, j.f, j.stop, m);
  else spu_held_frames(j.lin, j.phase0, j.p, j.env, j.out, j.f, j.stop);
}

// ---- group decoding: the pending stretches of up to kSpuHeldLanes voices side by side ----

// One voice's decoder is a chain of dependent multiplies; decoding many voices at once, four to a
// vector and two vectors in turn, keeps the processor busy. Every job's filter inputs are laid out
// first (all of them: later segments overwrite what an earlier one writes past its end, as in order),
// with each halfword's filter; the lanes then step four samples at a time, each from its own job.
// Lanes whose job is done run on a scratch job until the longest job ends; what they decode, with
// whatever filters their table column holds, is never read.
// A default job's filter inputs and filters, laid out from its segments; a faithful job's are already.
// Returns the job's pending halfwords.
static int spu_held_group_inputs(SpuHeldJob& j, int faithful, int lane) {
  if (faithful) return (int)j.nseg;
  SpuHeldDecoder k{};
  k.dst = &j.lin[j.pending_at];
  uint32_t h = 0;
  for (uint32_t i = 0; i < j.nseg; i++) {
    const SpuHeldSegment& s = j.seg[i];
    spu_default_block_start(k, s);
    spu_held_coef_put(&s_held_coef[h][lane], (uint16_t)s.c1 | (uint32_t)(uint16_t)s.c2 << 16);
    h += 7;
    k.dst += 28;
  }
  return (int)h;
}

#if defined(__SSE2__)
// Step n of a stretch of steps reads each lane's x + 4 n and row n of the filters: one index for all
// the pointers instead of moving each on.
struct SpuHeldLanes {
  int16_t* x[4];     // each lane's samples at the stretch's start, filter inputs until decoded
  __m128i hist, s1;  // (s1, s2) pairs, and s1 alone in the low four 16-bit lanes
};

// Four samples of four lanes: the default filter rounds its sum once, the faithful one each product.
// The filter's weights are at most 122 in size, so no multiply-add reaches its one wrapping case, and
// the pack's saturation is the decoders' clamp.
template <int kFaithful>
[[gnu::always_inline]]
static inline void spu_held_lanes_step(SpuHeldLanes& g, const uint32_t* c4, int n) {
  int16_t* const x0 = g.x[0] + 4 * n;
  int16_t* const x1 = g.x[1] + 4 * n;
  int16_t* const x2 = g.x[2] + 4 * n;
  int16_t* const x3 = g.x[3] + 4 * n;
  const __m128i a = _mm_unpacklo_epi16(_mm_loadl_epi64((const __m128i*)x0), _mm_loadl_epi64((const __m128i*)x1));
  const __m128i b = _mm_unpacklo_epi16(_mm_loadl_epi64((const __m128i*)x2), _mm_loadl_epi64((const __m128i*)x3));
  const __m128i t01 = _mm_unpacklo_epi32(a, b), t23 = _mm_unpackhi_epi32(a, b);  // sample-major, lane-minor
  __m128i t[4];
  t[0] = _mm_srai_epi32(_mm_unpacklo_epi16(t01, t01), 16);
  t[1] = _mm_srai_epi32(_mm_unpackhi_epi16(t01, t01), 16);
  t[2] = _mm_srai_epi32(_mm_unpacklo_epi16(t23, t23), 16);
  t[3] = _mm_srai_epi32(_mm_unpackhi_epi16(t23, t23), 16);
  const __m128i c = _mm_loadu_si128((const __m128i*)&c4[kSpuHeldLanes * n]);
  const __m128i c1 = _mm_and_si128(c, _mm_set1_epi32(0xFFFF)), c2 = _mm_andnot_si128(_mm_set1_epi32(0xFFFF), c);
  __m128i hist = g.hist, s1 = g.s1, x[4];
#pragma GCC unroll 4
  for (int n = 0; n < 4; n++) {
    __m128i sum;
    if (kFaithful) {
      sum = _mm_add_epi32(_mm_add_epi32(t[n], _mm_srai_epi32(_mm_madd_epi16(hist, c2), 6)),
                          _mm_srai_epi32(_mm_madd_epi16(hist, c1), 6));
    } else {
      sum = _mm_add_epi32(t[n], _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(hist, c), _mm_set1_epi32(32)), 6));
    }
    x[n] = _mm_packs_epi32(sum, sum);  // the clamp to 16 bits
    hist = _mm_unpacklo_epi16(x[n], s1);
    s1 = x[n];
  }
  g.hist = hist;
  g.s1 = s1;
  const __m128i u = _mm_unpacklo_epi16(x[0], x[1]), w = _mm_unpacklo_epi16(x[2], x[3]);
  const __m128i lo = _mm_unpacklo_epi32(u, w), hi = _mm_unpackhi_epi32(u, w);  // lane-major
  _mm_storel_epi64((__m128i*)x0, lo);
  _mm_storel_epi64((__m128i*)x1, _mm_unpackhi_epi64(lo, lo));
  _mm_storel_epi64((__m128i*)x2, hi);
  _mm_storel_epi64((__m128i*)x3, _mm_unpackhi_epi64(hi, hi));
}

#if SPU_HAVE_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")
// Steps [0, run) of both groups at once, g[0]'s lanes in the low and g[1]'s in the high half: every
// operation of spu_held_lanes_step stays within its half. Each lane's samples are loaded 16 bytes
// wide; only the low 8 are used, and the rest lie inside its job's `lin`. The eight sample pointers
// stay in registers, each step one index away.
template <int kFaithful>
[[gnu::noinline]]
static void spu_held_lanes_run_avx2(SpuHeldLanes* g, const uint32_t* coef, int run) {
  __m256i hist = _mm256_setr_m128i(g[0].hist, g[1].hist), s1 = _mm256_setr_m128i(g[0].s1, g[1].s1);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  int16_t* const x0 = g[0].x[0];
  int16_t* const x1 = g[0].x[1];
  int16_t* const x2 = g[0].x[2];
  int16_t* const x3 = g[0].x[3];
  int16_t* const x4 = g[1].x[0];
  int16_t* const x5 = g[1].x[1];
  int16_t* const x6 = g[1].x[2];
  int16_t* const x7 = g[1].x[3];
  for (int n = 0; n < run; n++) {
    const int o = 4 * n;
    auto pair = [o](const int16_t* lo, const int16_t* hi) {
      return _mm256_loadu2_m128i((const __m128i*)&hi[o], (const __m128i*)&lo[o]);
    };
    const __m256i a = _mm256_unpacklo_epi16(pair(x0, x4), pair(x1, x5));
    const __m256i b = _mm256_unpacklo_epi16(pair(x2, x6), pair(x3, x7));
    const __m256i t01 = _mm256_unpacklo_epi32(a, b), t23 = _mm256_unpackhi_epi32(a, b);
    __m256i t[4];
    t[0] = _mm256_srai_epi32(_mm256_unpacklo_epi16(t01, t01), 16);
    t[1] = _mm256_srai_epi32(_mm256_unpackhi_epi16(t01, t01), 16);
    t[2] = _mm256_srai_epi32(_mm256_unpacklo_epi16(t23, t23), 16);
    t[3] = _mm256_srai_epi32(_mm256_unpackhi_epi16(t23, t23), 16);
    const __m256i c = _mm256_loadu_si256((const __m256i*)&coef[kSpuHeldLanes * n]);
    const __m256i c1 = _mm256_and_si256(c, low16), c2 = _mm256_andnot_si256(low16, c);
    __m256i y[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
      __m256i sum;
      if (kFaithful) {
        sum = _mm256_add_epi32(_mm256_add_epi32(t[i], _mm256_srai_epi32(_mm256_madd_epi16(hist, c2), 6)),
                               _mm256_srai_epi32(_mm256_madd_epi16(hist, c1), 6));
      } else {
        sum = _mm256_add_epi32(t[i], _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(hist, c), _mm256_set1_epi32(32)), 6));
      }
      y[i] = _mm256_packs_epi32(sum, sum);
      hist = _mm256_unpacklo_epi16(y[i], s1);
      s1 = y[i];
    }
    const __m256i u = _mm256_unpacklo_epi16(y[0], y[1]), w = _mm256_unpacklo_epi16(y[2], y[3]);
    const __m256i lo = _mm256_unpacklo_epi32(u, w), hi = _mm256_unpackhi_epi32(u, w);
    const __m128i lo0 = _mm256_castsi256_si128(lo), lo1 = _mm256_extracti128_si256(lo, 1);
    const __m128i hi0 = _mm256_castsi256_si128(hi), hi1 = _mm256_extracti128_si256(hi, 1);
    _mm_storel_epi64((__m128i*)&x0[o], lo0);
    _mm_storeh_pi((__m64*)&x1[o], _mm_castsi128_ps(lo0));
    _mm_storel_epi64((__m128i*)&x2[o], hi0);
    _mm_storeh_pi((__m64*)&x3[o], _mm_castsi128_ps(hi0));
    _mm_storel_epi64((__m128i*)&x4[o], lo1);
    _mm_storeh_pi((__m64*)&x5[o], _mm_castsi128_ps(lo1));
    _mm_storel_epi64((__m128i*)&x6[o], hi1);
    _mm_storeh_pi((__m64*)&x7[o], _mm_castsi128_ps(hi1));
  }
  g[0].hist = _mm256_castsi256_si128(hist);
  g[1].hist = _mm256_extracti128_si256(hist, 1);
  g[0].s1 = _mm256_castsi256_si128(s1);
  g[1].s1 = _mm256_extracti128_si256(s1, 1);
}
#pragma GCC pop_options
#endif

template <int kFaithful>
static void spu_held_decode_group(SpuHeldJob* const* jobs, int count) {
  static SpuHeldJob s_scratch;  // idle lanes decode here
  SpuHeldJob* lane_job[kSpuHeldLanes];
  int left[kSpuHeldLanes];
  int16_t* x[kSpuHeldLanes];
  int16_t s1[kSpuHeldLanes], s2[kSpuHeldLanes];
  int longest = 0;
  for (int l = 0; l < kSpuHeldLanes; l++) {
    SpuHeldJob* j = l < count && jobs[l]->nseg ? jobs[l] : nullptr;
    lane_job[l] = j;
    left[l] = j ? spu_held_group_inputs(*j, kFaithful, l) : 0;
    if (left[l] > longest) longest = left[l];
    x[l] = j ? &j->lin[j->pending_at] : s_scratch.lin;
    s1[l] = j ? (int16_t)j->s1 : 0;
    s2[l] = j ? (int16_t)j->s2 : 0;
  }
  int done = 0;
  while (done < longest) {
    // Up to the next lane that runs out.
    int run = longest - done;
    for (int l = 0; l < kSpuHeldLanes; l++)
      if (lane_job[l] && left[l] - done < run) run = left[l] - done;
    SpuHeldLanes g[2];
    for (int v = 0; v < 2; v++) {
      for (int l = 0; l < 4; l++) g[v].x[l] = x[4 * v + l];
      const int16_t* a = &s1[4 * v];
      const int16_t* b = &s2[4 * v];
      g[v].s1 = _mm_setr_epi16(a[0], a[1], a[2], a[3], 0, 0, 0, 0);
      g[v].hist = _mm_setr_epi16(a[0], b[0], a[1], b[1], a[2], b[2], a[3], b[3]);
    }
#if SPU_HAVE_AVX2
    if (spu_host_avx2 && spu_held_wide) {
      spu_held_lanes_run_avx2<kFaithful>(g, s_held_coef[done], run);
    } else
#endif
    {
      for (int n = 0; n < run; n++) {
        spu_held_lanes_step<kFaithful>(g[0], s_held_coef[done], n);
        spu_held_lanes_step<kFaithful>(g[1], s_held_coef[done] + 4, n);
      }
    }
    done += run;
    for (int v = 0; v < 2; v++) {
      alignas(16) int16_t h[8];
      _mm_store_si128((__m128i*)h, g[v].hist);
      for (int l = 0; l < 4; l++) {
        const int i = 4 * v + l;
        x[i] = g[v].x[l] + 4 * run;
        s1[i] = h[2 * l];
        s2[i] = h[2 * l + 1];
        if (lane_job[i] && left[i] == done) {
          SpuHeldJob& j = *lane_job[i];
          j.s1 = s1[i];
          j.s2 = s2[i];
          j.nseg = 0;
          j.pending_at = (uint32_t)(x[i] - j.lin);
          lane_job[i] = nullptr;
          x[i] = s_scratch.lin;
          s1[i] = s2[i] = 0;
        }
      }
    }
  }
}
#endif

// Every pending stretch of `jobs`, decoded.
template <int kFaithful>
static void spu_held_decode_all(SpuHeldJob* const* jobs, int count) {
#if defined(__SSE2__)
  if (count > 1) {
    spu_held_decode_group<kFaithful>(jobs, count);
    return;
  }
#endif
  for (int i = 0; i < count; i++) {
    if (kFaithful) spu_held_decode(*jobs[i]);
    else spu_default_decode(*jobs[i]);
  }
}

// A default-model held stretch from frame f (sample index 0-27, phase below 0x1000): every frame reads
// four samples in a row of `lin` (the previous block's last three, the current block, then each block
// decoded after it), and the frames on which blocks are decoded depend only on the pitch. The decodes
// are planned in order (loop jumps, loop addresses and their events on their frames) and done
// afterwards. A block end without repeat, which releases the voice, ends the stretch before its frame:
// that frame's ordinary step decodes it. Blocks decoded inside a run can hold no live IRQ address (the
// run's proof), so they are not tested. Deferred as spu_faithful_held; returns the first frame not
// generated.
[[gnu::noinline]]
static uint32_t spu_default_held(int voice, SpuVoice& v, uint32_t p, int32_t* __restrict out, uint32_t f,
                                 uint32_t end, SpuHeldJob& job, int defer, int* deferred) {
  int16_t* const lin = job.lin;
  std::memcpy(lin, v.prev_tail, sizeof v.prev_tail);
  std::memcpy(lin + 3, v.samples, sizeof v.samples);
  job.nseg = 0;
  job.pending_at = 3 + 28;
  job.s1 = v.s1;
  job.s2 = v.s2;
  const uint64_t a0 = (uint64_t)v.sample_idx << 12 | v.phase;
  uint32_t blocks = 1, stop = end;
  // Block b's decode falls on the first frame f + j with a0 + j * p >= 28 * 4096 * b. Blocks are
  // 28 * 4096 apart and the pitch is at most 0x4000, so no two share a frame, and the stretch takes
  // every block with 28 * 4096 * b <= a0 + (end - f - 1) * p: counted once, instead of a division per
  // block. Only a loop event or a release needs its frame.
  const SpuHeldDivisor div = spu_held_divisor(p);
  auto decode_frame = [&]() {
    return f + (uint32_t)spu_held_div((((uint64_t)28 * blocks) << 12) - a0 + p - 1, div);
  };
  for (uint64_t n = (a0 + (uint64_t)(end - f - 1) * p) / (28 << 12); n; n--) {
    if ((v.flags & 1) && !(v.flags & 2)) {
      stop = decode_frame();
      break;
    }
    uint32_t block = v.cur_addr & kSpuRamMask;
    if (v.flags & 1) {
      block = v.repeat_addr & kSpuRamMask;
      spu_step_event(kSpuEventEndLoop, voice, block, (int32_t)decode_frame());
    }
    uint32_t read = block, next = (block + 16) & kSpuRamMask;
    if (block + 16 > kSpuRamBytes) {
      read = 0;
      next = 16;
    }
    const uint8_t* src = &spu_ram[read];
    if (v.bank != 0) {
      const SpuBank& b = sample_banks[v.bank & 31];
      src = b.data && b.length >= 16 && read <= b.length - 16 ? b.data + read : spu_silent_block;
    }
    const int shift = (src[0] & 15) > 12 ? 12 : src[0] & 15;
    const int filter = src[0] >> 4;
    job.seg[job.nseg++] = SpuHeldSegment{src, 14, shift, src[0] >= 0x50 ? 0 : kAdpcmPos[filter],
                                         src[0] >= 0x50 ? 0 : kAdpcmNeg[filter]};
    const uint8_t flags = src[1];
    if (flags & 4) {
      v.repeat_addr = read;
      spu.regs[voice * 8 + kVRegRepeat] = (uint16_t)(read / 8);
    }
    v.flags = flags;
    v.cur_addr = next;
    if (flags & 1) spu.endx_latch |= 1u << voice;
    blocks++;
  }
  const uint64_t acc = a0 + (uint64_t)(stop - f) * p;
  v.phase = (uint32_t)acc & 0xFFF;
  v.sample_idx = (int32_t)(acc >> 12) - 28 * (int32_t)(blocks - 1);
  job.last_block_at = 3 + 28 * (blocks - 1);
  job.phase0 = a0;
  job.p = p;
  job.f = f;
  job.stop = stop;
  job.env = v.env;
  job.out = out;
  if (stop == end && defer) {
    *deferred = 1;
    return end;
  }
  spu_default_decode(job);
  job.v = &v;
  spu_default_held_finish(job);
  return stop;
}

// A default-model guest voice across frames [first, end). Held stretches (attack or sustain at rate
// 0x7F, a fixed pitch, no noise) go to spu_default_held; every other frame is the ordinary step. With
// `defer`, a stretch that reaches `end` may be left in `job` undecoded (returns 1; the caller finishes it).
static int spu_default_voice_run(int voice, SpuVoice* vp, const uint16_t* regs, int noise, int pmon,
                                 const int32_t* __restrict prev, const int16_t* __restrict noise_values,
                                 int32_t* __restrict out, uint32_t first, uint32_t end, SpuHeldJob& job, int defer) {
  SpuVoice v = *vp;
  const uint16_t lo = regs[kVRegAdsrLo], hi = regs[kVRegAdsrHi], pitch = regs[kVRegPitch];
  const uint32_t p = pitch > 0x4000 ? 0x4000 : pitch;
  const int held_attack = (lo & 0x7F00) == 0x7F00, held_sustain = (hi & 0x1FC0) == 0x1FC0;
  const int plain = !noise && !pmon;
  int deferred = 0;
  uint32_t f = first;
  while (f < end) {
    if (plain && v.active && v.sample_idx < 28 && v.env >= 0 &&
        ((v.env_phase == kEnvSustain && held_sustain) || (v.env_phase == kEnvAttack && held_attack && v.env != 0x7FFF))) {
      // A held level in 0-0x7FFF stays as it is (its clamp keeps it), and an attack level below 0x7FFF
      // never ends the attack. Such a level times a 16-bit value fits 16 bits after the shift.
      uint32_t phase = v.phase;
      const int32_t env = v.env;
      int32_t idx = v.sample_idx;
      if (idx >= 0 && phase < 0x1000) {
        // Its first decode comes a frame after f at the earliest, so it always moves on.
        f = spu_default_held(voice, v, p, out, f, end, job, defer, &deferred);
        continue;
      }
      for (; f < end && idx < 28; f++) {
        const int32_t fr = (int32_t)((phase >> 4) & 0xFF);
        int32_t value;
        if (idx >= 3) {
          value = spu_gauss4(fr, &v.samples[idx - 3]);
        } else {
          const int32_t x0 = v.prev_tail[idx];
          const int32_t x1 = idx >= 2 ? v.samples[idx - 2] : v.prev_tail[idx + 1];
          const int32_t x2 = idx >= 1 ? v.samples[idx - 1] : v.prev_tail[2];
          value = spu_gauss(fr, x0, x1, x2, v.samples[idx]);
        }
        out[f] = (env * value) >> 15;
        phase += p;
        idx += (int32_t)(phase >> 12);
        phase &= 0xFFF;
      }
      v.phase = phase;
      v.sample_idx = idx;
      continue;
    }
    if (!v.active && pitch == 0 && v.sample_idx < 28) {
      // Stays idle: pitch 0 never brings it to a block end.
      std::memset(&out[f], 0, sizeof(int32_t) * (end - f));
      break;
    }
    int ran = 1;
    out[f] = spu_default_step(voice, &v, regs, 1, noise, pmon, prev[f], noise ? noise_values[f] : 0, 0, nullptr, &ran,
                              (int32_t)f);
    f++;
  }
  *vp = v;
  job.v = vp;
  return deferred;
}

template <int kFaithful>
static void spu_guest_voice_runs(uint32_t first, uint32_t end, const SpuVoiceFrame& fr) {
  const uint32_t reverb_on = spu.regs[kRegReverbLo] | ((uint32_t)spu.regs[kRegReverbHi] << 16);
  const uint32_t pmon_on = fr.pmon_on & ~1u;
  // The sums no voice has gone into yet (bit 0 dry, bit 1 wet): the next one stores its share.
  uint32_t unmixed = 3;
  // Frames from `mixed` on are in the mix already.
  auto mix = [&](int voice, const int32_t* out, int narrow, uint32_t mixed, int store) {
    if (voice == 1) std::memcpy(&s_run.out1[first], &out[first], sizeof(int32_t) * (end - first));
    if (voice == 3) std::memcpy(&s_run.out3[first], &out[first], sizeof(int32_t) * (end - first));
    const int rev = (reverb_on >> voice) & 1;
    if (store) spu_run_voice_mix<kFaithful, 1>(voice, first, mixed, out, rev, narrow);
    else spu_run_voice_mix<kFaithful, 0>(voice, first, mixed, out, rev, narrow);
    unmixed &= ~(1u << rev);
  };
  auto held_mix = [&](int voice) {
    const uint16_t reg_l = spu.regs[voice * 8 + kVRegVolL], reg_r = spu.regs[voice * 8 + kVRegVolR];
    const int rev = (reverb_on >> voice) & 1, store = (unmixed >> rev) & 1;
    if ((reg_l | reg_r) & 0x8000) return SpuHeldMix{nullptr, 0, 0, store};
    return SpuHeldMix{rev ? s_run.wet : s_run.dry, (int16_t)(uint16_t)(reg_l << 1), (int16_t)(uint16_t)(reg_r << 1),
                      store};
  };
  // Voices whose held stretches wait in s_held_jobs[0, count) to decode together, and the output
  // buffers they hold.
  struct Pending {
    int voice, narrow, buf;
  };
  Pending pending[kSpuHeldLanes];
  int count = 0;
  uint32_t busy = 0;
  auto flush = [&]() {
    SpuHeldJob* jobs[kSpuHeldLanes];
    for (int i = 0; i < count; i++) jobs[i] = &s_held_jobs[i];
    spu_held_decode_all<kFaithful>(jobs, count);
    for (int i = 0; i < count; i++) {
      const SpuHeldMix m = held_mix(pending[i].voice);
      if (kFaithful) spu_held_finish(s_held_jobs[i], m);
      else spu_default_held_finish(s_held_jobs[i], m);
      mix(pending[i].voice, s_run.out[pending[i].buf], pending[i].narrow, m.sum ? s_held_jobs[i].f : end, m.store);
    }
    count = 0;
    busy = 0;
  };
  int prev_buf = kSpuHeldLanes + 1;
  for (int voice = 0; voice < kSpuGuestVoices; voice++) {
    const uint16_t* regs = &spu.regs[voice * 8];
    const int noise = (fr.noise_on >> voice) & 1, pmon = (pmon_on >> voice) & 1;
    // Default outputs are clamped to 16 bits; a faithful one leaves them only through a negative level
    // (a register write), which every envelope step clears and none sets again inside a run.
    const int narrow = !kFaithful || spu.voices[voice].env >= 0;
    // Pitch modulation reads the previous voice's outputs.
    if (count && pmon) flush();
    int buf = 0;
    while (((busy >> buf) & 1) || buf == prev_buf) buf++;
    int32_t* __restrict out = s_run.out[buf];
    const int32_t* __restrict prev = s_run.out[prev_buf];
    const int16_t* __restrict noise_values = s_run.noise;
    SpuHeldJob& job = s_held_jobs[count];
    const int deferred =
        kFaithful ? spu_faithful_voice_run(voice, regs, noise, pmon, prev, noise_values, out, first, end, job, 1)
                  : spu_default_voice_run(voice, &spu.voices[voice], regs, noise, pmon, prev, noise_values, out,
                                          first, end, job, 1);
    if (deferred) {
      pending[count++] = Pending{voice, narrow, buf};
      busy |= 1u << buf;
      if (count == kSpuHeldLanes) flush();
    } else {
      mix(voice, out, narrow, end, (unmixed >> ((reverb_on >> voice) & 1)) & 1);
    }
    prev_buf = buf;
  }
  flush();
  s_run_dry = unmixed & 1 ? s_run_silence : s_run.dry;
  s_run_wet = unmixed & 2 ? s_run_silence : s_run.wet;
  if (kFaithful) spu.source_prev_out = s_run.out[prev_buf][end - 1];
}

int spu_voice_runs(uint32_t first, uint32_t end) {
  const int faithful = (int)spu.source_key_timing;
  const uint32_t frames = end - first;
  const uint16_t spucnt = spu.regs[kRegSpucnt];
  const SpuVoiceFrame fr = spu_voice_frame();
  // Sound RAM written inside the run: the four capture areas every frame, and the reverb's writes.
  std::memset(spu_run_written_blocks, 0, sizeof spu_run_written_blocks);
  std::memset(spu_run_written_blocks, 0xFF, 0x1000 / 16 / 8);
  spu_reverb_mark_writes(frames);
  // An IRQ hit changes nothing once the flag is set, and the flag stays set through the run.
  const int irq_live = spu_irq_enabled() && !spu.irq_flag;
  const uint32_t irq_unit = irq_live ? spu.regs[kRegIrqAddr] : ~0u;
  const uint32_t irq_block = irq_live ? spu.regs[kRegIrqAddr] >> 1 : ~0u;
  const uint32_t pmon_on = fr.pmon_on & ~1u;
  for (int voice = 0; voice < kSpuGuestVoices; voice++) {
    const uint16_t pitch = spu.regs[voice * 8 + kVRegPitch];
    const int pmon = (pmon_on >> voice) & 1;
    const int safe = faithful ? spu_run_faithful_safe(&spu.voices[voice], &spu.source_decode[voice], pitch, pmon,
                                                      frames, irq_block)
                              : spu_run_default_safe(&spu.voices[voice], pitch, pmon, frames, irq_unit);
    if (!safe) return 0;
  }
  // The noise level each frame's voices see: the noise steps after the voices of its frame.
  if (fr.noise_on & 0xFFFFFF) {
    const uint16_t lfsr = spu.noise_lfsr;
    const uint32_t timer = spu.noise_timer;
    for (uint32_t f = first; f < end; f++) {
      s_run.noise[f] = (int16_t)spu.noise_lfsr;
      noise_clock(spucnt);
    }
    spu.noise_lfsr = lfsr;
    spu.noise_timer = timer;
  }
  s_run_event_count = s_run_event_next = 0;
  if (faithful) spu_guest_voice_runs<1>(first, end, fr);
  else spu_guest_voice_runs<0>(first, end, fr);
  // Keys are unique: one event per voice and frame at most.
  std::sort(s_run_events, s_run_events + s_run_event_count,
            [](const SpuRunEvent& a, const SpuRunEvent& b) { return a.key < b.key; });
  return 1;
}

// Records the run's events of frame `frame` up to voice `last`.
static inline void spu_run_events_until(uint32_t frame, uint32_t last) {
  const uint32_t limit = frame << 5 | last;
  while (s_run_event_next < s_run_event_count && s_run_events[s_run_event_next].key <= limit) {
    const SpuRunEvent& e = s_run_events[s_run_event_next++];
    spu_event_record(e.kind, e.key & 31, e.addr);
  }
}

SpuRunMix spu_voice_run_mix() { return SpuRunMix{s_run_wet, s_run_dry, s_run.out1, s_run.out3}; }

uint32_t spu_voice_run_events(uint32_t frame) {
  if (frame != ~0u) spu_run_events_until(frame, kSpuGuestVoices - 1);
  return s_run_event_next < s_run_event_count ? s_run_events[s_run_event_next].key : ~0u;
}

void spu_voice_run_frame(uint32_t f, int voice_count, SpuVoiceMix* mix) {
  mix->send_l = s_run_wet[f][0];
  mix->send_r = s_run_wet[f][1];
  mix->dry_l = s_run_wet[f][0] + s_run_dry[f][0];
  mix->dry_r = s_run_wet[f][1] + s_run_dry[f][1];
  mix->out1 = s_run.out1[f];
  mix->out3 = s_run.out3[f];
  if (spu.source_key_timing) {
    // Where the frame-at-a-time path writes these captures: right after voices 1 and 3.
    spu_run_events_until(f, 1);
    spu_capture_write(0x800, (int16_t)mix->out1);
    spu_run_events_until(f, 3);
    spu_capture_write(0xC00, (int16_t)mix->out3);
  }
  spu_run_events_until(f, kSpuGuestVoices - 1);
  if (voice_count > kSpuGuestVoices) spu_private_voices_mix(voice_count, (int16_t)spu.noise_lfsr, nullptr, mix);
}
