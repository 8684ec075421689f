// SPU event ring and the read-only views of SPU state for the debug server.
#include <cstring>

#include "common/prefault.h"
#include "diag/diag_services.h"
#include "media/spu_internal.h"

static constexpr uint32_t kEventCapacity = 1u << 20;
// An event as kept: its sequence number is its place in the ring, given back when it is read. 20 bytes
// instead of the 32 of SpuEvent: the ring is written into fresh memory for its first million events,
// and touching fresh memory is slow on a virtual machine.
struct SpuEventSlot {
  uint32_t frame;
  uint8_t kind, voice;
  uint16_t pitch;
  uint32_t addr;
  uint16_t adsr_lo, adsr_hi, vol_l, vol_r;
};
static_assert(sizeof(SpuEventSlot) == 20);
// Kept only while a reader can come (diag_trace_rings_on); the sequence counts every event, and
// s_event_from is the sequence after the last one dropped.
static SpuEventSlot s_events[kEventCapacity];
static uint64_t s_event_seq, s_event_from;

void spu_event_record(uint8_t kind, uint32_t voice, uint32_t value) {
  if (!diag_trace_rings_on()) {
    s_event_from = ++s_event_seq;
    return;
  }
  SpuEventSlot& e = s_events[s_event_seq & (kEventCapacity - 1)];
  e = SpuEventSlot{};
  e.frame = (uint32_t)s_frame_count;
  e.kind = kind;
  e.voice = (uint8_t)(voice > 0xFF ? 0xFF : voice);
  e.addr = value;
  if (kind != kSpuEventIrq && voice < (uint32_t)kSpuVoices) {
    const uint16_t* regs = spu_voice_regs((int)voice);
    e.pitch = regs[kVRegPitch];
    e.adsr_lo = regs[kVRegAdsrLo];
    e.adsr_hi = regs[kVRegAdsrHi];
    e.vol_l = regs[kVRegVolL];
    e.vol_r = regs[kVRegVolR];
  }
  s_event_seq++;
}

uint64_t spu_event_total() { return s_event_seq; }

uint32_t spu_event_get(SpuEvent* out, uint32_t n) {
  const uint64_t kept = diag_ring_kept<uint64_t>(s_event_seq, s_event_from, kEventCapacity);
  if (!out || !n || !kept) return 0;
  const uint32_t count = (uint32_t)(n < kept ? n : kept);
  for (uint32_t i = 0; i < count; i++) {
    const uint64_t seq = s_event_seq - count + i;
    const SpuEventSlot& e = s_events[seq & (kEventCapacity - 1)];
    out[i] = SpuEvent{};
    out[i].seq = seq;
    out[i].frame = e.frame;
    out[i].kind = e.kind;
    out[i].voice = e.voice;
    out[i].pitch = e.pitch;
    out[i].addr = e.addr;
    out[i].adsr_lo = e.adsr_lo;
    out[i].adsr_hi = e.adsr_hi;
    out[i].vol_l = e.vol_l;
    out[i].vol_r = e.vol_r;
  }
  return count;
}

void spu_event_reset() {
  // The ring fills over minutes of play; faulted in a small page at a time, the faults were a
  // twentieth of generation time on a virtual machine.
  static bool s_advised = false;
  if (!s_advised) psx::advise_huge_pages(s_events, sizeof s_events);
  s_advised = true;
  // Entries never written are still zero; only the kept part needs clearing (the sequence also
  // counts the events not kept, whose slots were never touched).
  const uint64_t kept = diag_ring_kept<uint64_t>(s_event_seq, s_event_from, kEventCapacity);
  for (uint64_t i = 0; i < kept; ++i) s_events[(s_event_seq - 1 - i) & (kEventCapacity - 1)] = SpuEventSlot{};
  s_event_seq = s_event_from = 0;
}

const char* spu_event_kind_name(uint32_t kind) {
  static const char* const kNames[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
  return kind < 6 ? kNames[kind] : "?";
}

static uint32_t spu_reg_pair(uint32_t lo) { return spu.regs[lo] | ((uint32_t)spu.regs[lo + 1] << 16); }

static uint32_t spu_active_mask() {
  uint32_t mask = 0;
  for (int v = 0; v < kSpuGuestVoices; v++)
    if (spu.voices[v].active) mask |= 1u << v;
  return mask;
}

void spu_get_voice_state(uint32_t voice, SpuVoiceState* out) {
  if (!out) return;
  *out = SpuVoiceState{};
  if (voice >= (uint32_t)kSpuGuestVoices) return;
  const SpuVoice& v = spu.voices[voice];
  const uint16_t* r = &spu.regs[voice * 8];
  out->active = v.active;
  out->vol_l = r[kVRegVolL];
  out->vol_r = r[kVRegVolR];
  out->pitch = r[kVRegPitch];
  out->start = r[kVRegStart];
  out->adsr_lo = r[kVRegAdsrLo];
  out->adsr_hi = r[kVRegAdsrHi];
  out->repeat = r[kVRegRepeat];
  out->cur_addr = v.cur_addr;
  out->repeat_addr = v.repeat_addr;
  out->flags = v.flags;
  out->sample_idx = (uint8_t)v.sample_idx;
  out->phase = (uint16_t)v.phase;
  out->env = (uint16_t)v.env;
  out->env_phase = v.env_phase;
  out->cur_vol_l = spu_current_volume(r[kVRegVolL], spu.sweep_voice_env[voice].side[0].level);
  out->cur_vol_r = spu_current_volume(r[kVRegVolR], spu.sweep_voice_env[voice].side[1].level);
}

void spu_get_global_state(SpuGlobalState* out) {
  if (!out) return;
  *out = SpuGlobalState{};
  out->spucnt = spu.regs[kRegSpucnt];
  out->main_vol_l = spu.regs[kRegMainVolL];
  out->main_vol_r = spu.regs[kRegMainVolR];
  out->kon_latch = spu.kon_latch & 0xFFFFFF;
  out->koff_latch = spu.koff_latch & 0xFFFFFF;
  out->pmon = spu_reg_pair(kRegPmonLo);
  out->noise_on = spu_reg_pair(kRegNoiseLo);
  out->reverb_on = spu_reg_pair(kRegReverbLo);
  out->endx = spu.endx_latch & 0xFFFFFF;
  out->active_mask = spu_active_mask();
  out->irq_flag = spu.irq_flag;
  out->reverb_writes = (spu.regs[kRegSpucnt] >> 7) & 1;
  out->irq_addr = (uint32_t)spu.regs[kRegIrqAddr] * 8;
  out->reverb_base = (uint32_t)spu.regs[kRegRevBase] * 8;
  out->rev_cur = spu.rev_cur;
  out->capture_pos = spu.capture_pos;
  out->noise_lfsr = spu.noise_lfsr;
  for (int v = 0; v < kSpuGuestVoices; v++) {
    if (spu.regs[v * 8 + kVRegVolL] & 0x8000) out->sweep_mask_l |= 1u << v;
    if (spu.regs[v * 8 + kVRegVolR] & 0x8000) out->sweep_mask_r |= 1u << v;
  }
  out->main_sweep = (spu.regs[kRegMainVolL] >> 15) | ((spu.regs[kRegMainVolR] >> 15) << 1);
}

static int16_t spu_debug_main_volume(int side) {
  const uint16_t reg = spu.regs[kRegMainVolL + side];
  if (reg & 0x8000) return (int16_t)(spu.sweep_main_env.side[side].level / 2);
  return (int16_t)((int32_t)(reg << 17) >> 17);
}

void spu_debug_info(SpuDebugInfo* out) {
  if (!out) return;
  *out = SpuDebugInfo{};
  out->spucnt = spu.regs[kRegSpucnt];
  out->active_mask = spu_active_mask();
  out->main_vol_l = spu_debug_main_volume(0);
  out->main_vol_r = spu_debug_main_volume(1);
  out->cd_vol_l = (int16_t)spu.regs[kRegCdVolL];
  out->cd_vol_r = (int16_t)spu.regs[kRegCdVolR];
  out->key_on_count = spu.key_on_count;
  out->render_frames = spu.render_frames;
  out->nonzero_frames = spu.nonzero_frames;
  out->last_peak = spu.last_peak;
  out->peak = spu.peak;
  out->cd_frame_count = spu_cd.count;
  out->cd_push_frames = spu_cd.push_frames;
  out->cd_overflow_frames = spu_cd.overflow_frames;
  out->cd_underflow_frames = spu_cd.underflow_frames;
}

uint32_t spu_ram_peek(uint32_t address, uint8_t* dst, uint32_t length) {
  if (!dst || address > kSpuRamMask) return 0;
  if (length > kSpuRamBytes - address) length = kSpuRamBytes - address;
  std::memcpy(dst, spu_ram + address, length);
  return length;
}
