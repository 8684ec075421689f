// SPU save-state blocks: the SPU block (registers, voices, reverb, clock, private voices, faithful
// extension) and the CD-audio block. Little-endian, no padding. A block is validated whole before
// anything is changed, so a refused block leaves the SPU as it was.
#include <cstdlib>
#include <cstring>

#include "common/byte_cursor.h"
#include "common/crc32.h"
#include "common/le_bytes.h"
#include "media/spu_internal.h"
#include "runtime/core/psx_cycles.h"

// Serialises the SPU and its queued CD audio into flat byte blocks and restores them. A block's
// length tells whether private voices are present, while the faithful extension is expected
// exactly when source_key_timing is on at that moment. Readers run the matching validator first
// and then consume fields in the writer's order, so writer, reader, size constants and the
// validator's fixed offsets must change together. The digest function reuses the SPU writer to
// checksum three parts of the state.
static constexpr uint32_t kVoiceBytes = 114;
// 512 bytes of registers, 24 * 114 = 2736 of guest voices, and 64 from the transfer address to the
// main volume sweeps.
static constexpr uint32_t kMainBytes = 3312;
// Each entry has eight 16-bit registers, a mode byte and a voice record: 131 bytes, 3144 for all
// 24.
static constexpr uint32_t kPrivateBytes = 24 * (16 + 1 + kVoiceBytes);
static constexpr uint32_t kExtBytes = 2101;
// Two 64-bit cycle values and the 32-bit position within the current frame.
static constexpr uint32_t kTailBytes = 20;
static constexpr uint32_t kGuestVoicesAt = 512;
// 512 + 2736 = 3248, the offset of the transfer address.
static constexpr uint32_t kRestAt = kGuestVoicesAt + 24 * kVoiceBytes;

static uint32_t spu_block_size(int faithful, int with_private) {
  return kMainBytes + (with_private ? kPrivateBytes : 0) + (faithful ? kExtBytes : 0) + kTailBytes;
}

uint32_t spu_snapshot_bytes() { return spu_block_size((int)spu.source_key_timing, (int)spu.private_enabled); }

int spu_snapshot_len_ok(uint32_t length) {
  // Without the extension the accepted lengths are 3332 and 6476, with it 5433 and 8577. A block
  // saved under the other key-timing setting is therefore refused.
  const int f = (int)spu.source_key_timing;
  return length == spu_block_size(f, 0) || length == spu_block_size(f, 1);
}

static void write_sweep(PsxByteWriter& w, const SpuSweepSide& s) {
  // Signed values go through the unsigned type of the same width, which keeps their bits; the
  // reader casts back.
  w.u16((uint16_t)s.level);
  w.u32((uint32_t)s.counter);
}
static void read_sweep(PsxByteReader& r, SpuSweepSide* s) {
  s->level = (int16_t)r.u16();
  s->counter = (int32_t)r.u32();
}

static void write_voice(PsxByteWriter& w, int index) {
  // Private voices follow the guest voices in the same arrays, so this writes either kind. The
  // field order fixes the offsets that voice_record_ok uses.
  const SpuVoice& v = spu.voices[index];
  w.u32((uint32_t)v.active);
  w.u32(v.cur_addr);
  w.u32(v.repeat_addr);
  w.u32((uint32_t)v.bank);
  w.u32((uint32_t)v.next_bank);
  for (int16_t s : v.samples) w.u16((uint16_t)s);
  for (int16_t s : v.prev_tail) w.u16((uint16_t)s);
  w.u32((uint32_t)v.sample_idx);
  w.u32(v.phase);
  w.u16((uint16_t)v.s1);
  w.u16((uint16_t)v.s2);
  w.u8(v.flags);
  w.u16((uint16_t)v.env);
  w.u32((uint32_t)v.env_counter);
  w.u8(v.env_phase);
  write_sweep(w, spu.sweep_voice_env[index].side[0]);
  write_sweep(w, spu.sweep_voice_env[index].side[1]);
}

static void read_voice(PsxByteReader& r, int index) {
  SpuVoice& v = spu.voices[index];
  v.active = (int32_t)r.u32();
  v.cur_addr = r.u32();
  v.repeat_addr = r.u32();
  v.bank = (int32_t)r.u32();
  v.next_bank = (int32_t)r.u32();
  for (int16_t& s : v.samples) s = (int16_t)r.u16();
  for (int16_t& s : v.prev_tail) s = (int16_t)r.u16();
  v.sample_idx = (int32_t)r.u32();
  v.phase = r.u32();
  v.s1 = (int16_t)r.u16();
  v.s2 = (int16_t)r.u16();
  v.flags = (uint8_t)r.u8();
  v.env = (int16_t)r.u16();
  v.env_counter = (int32_t)r.u32();
  v.env_phase = (uint8_t)r.u8();
  read_sweep(r, &spu.sweep_voice_env[index].side[0]);
  read_sweep(r, &spu.sweep_voice_env[index].side[1]);
}

// Every field that later indexes sound RAM, a sample array or a table must be in range: the
// generator trusts them. sample_idx stays within 0-31 and the pitch fraction below 0x1000 in normal
// running (pitch is limited to 0x4000, so one frame advances the index by at most 4).
// Envelope and sweep counters wrap to 0 on reaching 0x8000, so a larger one cannot come from running.
static int counter_ok(const uint8_t* p) { return psx_le_get32(p) < 0x8000; }

static int voice_record_ok(const uint8_t* p) {
  // Offsets follow write_voice: five 32-bit fields fill bytes 0-19, and the sample arrays run up
  // to 82, where sample_idx starts.
  const uint32_t cur = psx_le_get32(p + 4), rep = psx_le_get32(p + 8), bank = psx_le_get32(p + 12), next = psx_le_get32(p + 16);
  const int32_t idx = (int32_t)psx_le_get32(p + 82);
  const uint32_t phase = psx_le_get32(p + 86);
  const uint8_t env_phase = p[101];
  return bank <= 31 && next <= 31 && cur <= kSpuRamMask && rep <= kSpuRamMask && idx >= 0 && idx <= 31 &&
         phase < 0x1000 && env_phase <= 3 && counter_ok(p + 97) && counter_ok(p + 104) && counter_ok(p + 110);
}

void spu_snapshot_write(uint8_t* buffer) {
  // Catches the SPU up first, so the block describes the state at the current cycle. The buffer
  // must hold spu_snapshot_bytes().
  spu_catch_up();
  PsxByteWriter w(buffer, spu_snapshot_bytes());
  for (uint16_t r : spu.regs) w.u16(r);
  for (int v = 0; v < kSpuGuestVoices; v++) write_voice(w, v);
  w.u32(spu.transfer_addr);
  w.u32(spu.key_on_count);
  w.u32(spu.endx_latch);
  w.u32(spu.kon_latch);
  w.u32(spu.koff_latch);
  w.u8(spu.irq_flag);
  w.u16(spu.noise_lfsr);
  w.u32(spu.noise_timer);
  w.u32(spu.rev_cur);
  w.u8(spu.rev_phase);
  w.u32((uint32_t)spu.rev_in_hold_l);
  w.u32((uint32_t)spu.rev_in_hold_r);
  w.u32((uint32_t)spu.rev_out_l);
  w.u32((uint32_t)spu.rev_out_r);
  w.u32(spu.capture_pos);
  write_sweep(w, spu.sweep_main_env.side[0]);
  write_sweep(w, spu.sweep_main_env.side[1]);
  // Written only when enabled, which is what makes the length tell the two layouts apart.
  if (spu.private_enabled)
    for (int s = 0; s < kSpuGuestVoices; s++) {
      for (uint16_t r : spu.private_regs[s]) w.u16(r);
      w.u8(spu.private_modes[s]);
      write_voice(w, kSpuGuestVoices + s);
    }
  if (spu.source_key_timing) {
    w.tag("SPK3");
    w.u32(spu.source_key_on_pending);
    w.u32(spu.source_key_off_pending);
    for (uint8_t d : spu.source_play_delay) w.u8(d);
    for (const SpuSourceDecode& d : spu.source_decode) {
      // Only the ring proper is saved; the three extra entries behind it are copies that the
      // reader rebuilds.
      for (uint32_t i = 0; i < kSpuSourceRing; i++) w.u16((uint16_t)d.ring[i]);
      w.u8(d.read_pos), w.u8(d.write_pos), w.u8(d.fill), w.u8(d.shift), w.u8(d.filter), w.u8(d.repeat_written);
    }
    for (int side = 0; side < 2; side++)
      for (int16_t s : spu.src_rvb_in[side]) w.u16((uint16_t)s);
    for (int side = 0; side < 2; side++)
      for (int16_t s : spu.src_rvb_out[side]) w.u16((uint16_t)s);
    w.u8(spu.src_rvb_pos);
  }
  w.u64(spu.sample_last_cycle);
  w.u64(spu.sample_cycle_carry);
  // Stored as a distance rather than an absolute cycle, so a load can place the clock relative to
  // the counter of that time.
  w.u32((uint32_t)(psx_get_cycle_count() - spu.clock));
}

int spu_snapshot_validate(const uint8_t* buffer, uint32_t length) {
  if (!buffer || !spu_snapshot_len_ok(length)) return 0;
  const int faithful = (int)spu.source_key_timing;
  // The four possible lengths all differ, so the length settles the layout.
  const int with_private = length == spu_block_size(faithful, 1);
  // The last 4 bytes are the position within the frame and the 8 before them the cycle carry. Each
  // must be less than one frame.
  if (psx_le_get32(buffer + length - 4) >= kSpuCyclesPerFrame || psx_le_get64(buffer + length - 12) >= kSpuCyclesPerFrame) return 0;
  if (faithful) {
    const uint8_t* e = buffer + length - kTailBytes - kExtBytes;
    // e[7] and e[11] are the top bytes of the two little-endian pending masks. With 24 voices,
    // bits 24-31 must be clear.
    if (std::memcmp(e, "SPK3", 4) || e[7] || e[11]) return 0;
    for (int v = 0; v < kSpuGuestVoices; v++)
      if (e[12 + v] > 4) return 0;
    for (int v = 0; v < kSpuGuestVoices; v++) {
      // Each decode record is 70 bytes: 64 of ring samples, then read position, write position,
      // fill, shift, filter and the repeat flag.
      const uint8_t* d = e + 36 + v * 70 + 64;
      if (d[0] >= 32 || d[1] >= 32 || d[2] > 14 || d[3] > 15 || d[4] > 15 || d[5] >= 2) return 0;
    }
    if (e[2100] >= 64) return 0;
  }
  for (int v = 0; v < kSpuGuestVoices; v++)
    if (!voice_record_ok(buffer + kGuestVoicesAt + v * kVoiceBytes)) return 0;
  // Fields past the voices that address sound RAM: the transfer port and the capture position.
  if (psx_le_get32(buffer + kRestAt) > kSpuRamMask) return 0;
  // 3296 is the capture position: kRestAt plus the 48 bytes of fields before it.
  const uint32_t capture = psx_le_get32(buffer + 3296);
  // The position must be even and at most 0x3FE, so that a 16-bit sample stays within a 1 KB
  // buffer.
  if (capture > 0x3FE || (capture & 1)) return 0;
  // The counters of the left and right main volume sweeps, each behind its 16-bit level.
  if (!counter_ok(buffer + 3302) || !counter_ok(buffer + 3308)) return 0;
  if (with_private)
    for (int s = 0; s < kSpuGuestVoices; s++) {
      const uint8_t* entry = buffer + kMainBytes + s * (16 + 1 + kVoiceBytes);
      // The mode byte sits behind the 16 register bytes, and the voice record starts at 17.
      if (entry[16] > 3 || !voice_record_ok(entry + 17)) return 0;
    }
  return 1;
}

int spu_snapshot_read(const uint8_t* buffer, uint32_t length) {
  // Nothing has been changed yet when this refuses a block. From here on fields are overwritten in
  // place.
  if (!spu_snapshot_validate(buffer, length)) return 0;
  const int with_private = length == spu_block_size((int)spu.source_key_timing, 1);
  PsxByteReader r(buffer, length);
  for (uint16_t& reg : spu.regs) reg = (uint16_t)r.u16();
  for (int v = 0; v < kSpuGuestVoices; v++) read_voice(r, v);
  spu.transfer_addr = r.u32();
  spu.key_on_count = r.u32();
  spu.endx_latch = r.u32();
  spu.kon_latch = r.u32();
  spu.koff_latch = r.u32();
  spu.irq_flag = (uint8_t)r.u8();
  spu.noise_lfsr = (uint16_t)r.u16();
  spu.noise_timer = r.u32();
  spu.rev_cur = r.u32();
  spu.rev_phase = (uint8_t)r.u8();
  spu.rev_in_hold_l = (int32_t)r.u32();
  spu.rev_in_hold_r = (int32_t)r.u32();
  spu.rev_out_l = (int32_t)r.u32();
  spu.rev_out_r = (int32_t)r.u32();
  spu.capture_pos = r.u32();
  read_sweep(r, &spu.sweep_main_env.side[0]);
  read_sweep(r, &spu.sweep_main_env.side[1]);
  // The block decides whether private voices are on, whatever the setting was before the load.
  spu.private_enabled = (uint32_t)with_private;
  if (with_private) {
    for (int s = 0; s < kSpuGuestVoices; s++) {
      for (uint16_t& reg : spu.private_regs[s]) reg = (uint16_t)r.u16();
      spu.private_modes[s] = (uint8_t)r.u8();
      read_voice(r, kSpuGuestVoices + s);
    }
  } else {
    // Without a private part the second half of the voice arrays is zeroed, so no private voice
    // from before the load keeps playing.
    std::memset(spu.private_regs, 0, sizeof spu.private_regs);
    std::memset(spu.private_modes, 0, sizeof spu.private_modes);
    std::memset(&spu.voices[kSpuGuestVoices], 0, sizeof(SpuVoice) * kSpuGuestVoices);
    std::memset(&spu.sweep_voice_env[kSpuGuestVoices], 0, sizeof(SpuSweep) * kSpuGuestVoices);
  }
  if (spu.source_key_timing) {
    // The tag was already checked by the validator.
    r.skip(4);
    spu.source_key_on_pending = r.u32();
    spu.source_key_off_pending = r.u32();
    for (uint8_t& d : spu.source_play_delay) d = (uint8_t)r.u8();
    for (SpuSourceDecode& d : spu.source_decode) {
      for (uint32_t i = 0; i < kSpuSourceRing; i++) d.ring[i] = (int16_t)r.u16();
      // Slots 32-34 repeat slots 0-2, so a read that runs past slot 31 finds the same samples as a
      // wrapped one.
      for (uint32_t i = 0; i < 3; i++) d.ring[kSpuSourceRing + i] = d.ring[i];
      d.read_pos = (uint8_t)r.u8(), d.write_pos = (uint8_t)r.u8(), d.fill = (uint8_t)r.u8();
      d.shift = (uint8_t)r.u8(), d.filter = (uint8_t)r.u8(), d.repeat_written = (uint8_t)r.u8();
    }
    for (int side = 0; side < 2; side++)
      for (int16_t& s : spu.src_rvb_in[side]) s = (int16_t)r.u16();
    for (int side = 0; side < 2; side++)
      for (int16_t& s : spu.src_rvb_out[side]) s = (int16_t)r.u16();
    spu.src_rvb_pos = (uint8_t)r.u8();
  }
  spu.sample_last_cycle = r.u64();
  spu.sample_cycle_carry = r.u64();
  const uint32_t phase = r.u32() % kSpuCyclesPerFrame;
  const uint64_t now = psx_get_cycle_count();
  // With a saved position of 300 and the counter at 10000, the clock becomes 9700 and the frame
  // resumes 300 cycles in. The fallback avoids an unsigned wrap near cycle 0. The cycle counter
  // must already hold its final value, since changing it afterwards would shift the SPU's timing.
  spu.clock = now >= phase ? now - phase : now;
  spu.clock_carry = 0;
  spu.clock_valid = 1;
  // Frames still queued were generated from the state just replaced.
  spu_output_flush();
  return r.at_end();
}

// Depends on the live count, so no CD frame may be added or taken between sizing the buffer and
// writing it.
uint32_t spu_cd_snapshot_bytes() { return 4 * spu_cd.count + 4; }

void spu_cd_snapshot_write(uint8_t* buffer) {
  PsxByteWriter w(buffer, spu_cd_snapshot_bytes());
  w.u32(spu_cd.count);
  // Frames are saved from the oldest on, which unrolls the ring: its position in memory is not
  // part of the block.
  uint32_t pos = spu_cd.read_pos;
  for (uint32_t i = 0; i < spu_cd.count; i++) {
    w.u16((uint16_t)spu_cd.frames[pos][0]);
    w.u16((uint16_t)spu_cd.frames[pos][1]);
    pos = pos + 1 == kSpuCdRingFrames ? 0 : pos + 1;
  }
}

int spu_cd_snapshot_validate(const uint8_t* buffer, uint32_t length) {
  if (!buffer || length < 4) return 0;
  const uint32_t n = psx_le_get32(buffer);
  // The bound on n also keeps 4 * n + 4 from wrapping: 0x40000000 would come out as 4 and match a
  // four-byte block.
  return n <= kSpuCdRingFrames && length == 4 * n + 4;
}

int spu_cd_snapshot_read(const uint8_t* buffer, uint32_t length) {
  if (!spu_cd_snapshot_validate(buffer, length)) return 0;
  const uint32_t n = psx_le_get32(buffer);
  PsxByteReader r(buffer + 4, length - 4);
  for (uint32_t i = 0; i < n; i++) {
    spu_cd.frames[i][0] = (int16_t)r.u16();
    spu_cd.frames[i][1] = (int16_t)r.u16();
  }
  spu_cd.read_pos = 0;
  // A full ring gives 0 here, the same as the read position; count tells full from empty.
  spu_cd.write_pos = n % kSpuCdRingFrames;
  spu_cd.count = n;
  return 1;
}

void spu_snapshot_part_digests(uint32_t out[3]) {
  if (!out) return;
  // Kept between calls and only ever enlarged. Being static, it also means two calls must not run
  // at once.
  static uint8_t* s_buffer;
  static uint32_t s_capacity;
  out[0] = out[1] = out[2] = 0;
  const uint32_t size = spu_snapshot_bytes();
  if (size > s_capacity) {
    // The old pointer is replaced only on success, so a failed realloc keeps the old buffer usable
    // and the digests stay 0.
    uint8_t* grown = (uint8_t*)std::realloc(s_buffer, size);
    if (!grown) return;
    s_buffer = grown;
    s_capacity = size;
  }
  spu_snapshot_write(s_buffer);
  // Registers, guest voices and everything after them are summed apart, so a mismatch points to
  // one part. The last part includes the cycle values of the tail, so it can differ when only the
  // timing does.
  out[0] = ~crc32_update(0xFFFFFFFFu, s_buffer, kGuestVoicesAt);
  out[1] = ~crc32_update(0xFFFFFFFFu, s_buffer + kGuestVoicesAt, kRestAt - kGuestVoicesAt);
  out[2] = ~crc32_update(0xFFFFFFFFu, s_buffer + kRestAt, size - kRestAt);
}
