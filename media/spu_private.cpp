// Mod sample banks and the 24 private voices (slots 24-47) that play them beside the console's voices.
#include <cstdlib>
#include <cstring>

#include "media/spu_internal.h"

// Like the register file, these act at once: frames already due are not generated first.
SpuBank sample_banks[32];
static uint32_t s_bank_epoch;

void spu_banks_reset() {
  // The wrap skips 0, so 0 can only mean that no reset has happened yet.
  s_bank_epoch = s_bank_epoch == 0xFFFFFFFFu ? 1 : s_bank_epoch + 1;
  for (SpuBank& b : sample_banks) {
    std::free(b.data);
    b = SpuBank{};
  }
}

uint32_t spu_sample_bank_epoch() { return s_bank_epoch; }

int spu_register_sample_bank(uint32_t bank, const uint8_t* data, uint32_t length) {
  // Bank 0 is refused, and the data must be whole 16-byte blocks, at most 512 KiB.
  if (bank < 1 || bank > 31 || !data || length < 1 || length > kSpuRamBytes || length % 16) return 0;
  SpuBank& b = sample_banks[bank];
  // A filled bank keeps its data until the reset: registering the same bytes again succeeds,
  // different bytes fail.
  if (b.data) return b.length == length && !std::memcmp(b.data, data, length);
  uint8_t* copy = (uint8_t*)std::malloc(length);
  if (!copy) return 0;
  std::memcpy(copy, data, length);
  b.data = copy;
  b.length = length;
  return 1;
}

int spu_bind_next_voice_bank(uint32_t voice, uint32_t bank) {
  if (voice >= (uint32_t)kSpuGuestVoices || bank > 31) return 0;
  // Bank 0 needs no registered data, so it passes here.
  if (bank && !sample_banks[bank].data) return 0;
  spu.voices[voice].next_bank = (int32_t)bank;
  return 1;
}

// A fixed volume takes effect at once as twice the register (0x3FFF gives level 0x7FFE). With bit
// 15 set the level stays, so a sweep continues from it.
static void spu_private_volume_set(uint32_t slot, uint16_t left, uint16_t right) {
  spu.private_regs[slot][0] = left;
  spu.private_regs[slot][1] = right;
  SpuSweep& s = spu.sweep_voice_env[kSpuGuestVoices + slot];
  const uint16_t vol[2] = {left, right};
  for (int i = 0; i < 2; i++) {
    s.side[i].counter = 0;
    if (!(vol[i] & 0x8000)) s.side[i].level = (int16_t)(uint16_t)(vol[i] << 1);
  }
}

int spu_private_voice_play(uint32_t slot, uint32_t bank, const uint16_t regs[8], uint32_t mode) {
  if (bank < 1 || bank > 31 || !sample_banks[bank].data || slot > 23 || !regs || mode > 3) return 0;
  spu.private_enabled = 1;
  // Copied before the restart because spu_voice_regs reads voices 24-47 from this set.
  std::memcpy(spu.private_regs[slot], regs, sizeof spu.private_regs[slot]);
  spu.private_modes[slot] = (uint8_t)mode;
  spu_voice_restart(kSpuGuestVoices + (int)slot, regs[kVRegStart], regs[kVRegRepeat], (int32_t)bank);
  spu_private_volume_set(slot, regs[0], regs[1]);
  return 1;
}

// Mask 0x5 releases voices 24 and 26. They stay active while the envelope falls; idle voices are
// skipped and record no event.
void spu_private_voice_stop(uint32_t slot_mask) {
  for (uint32_t i = 0; i < (uint32_t)kSpuGuestVoices; i++) {
    SpuVoice& v = spu.voices[kSpuGuestVoices + i];
    if (!((slot_mask >> i) & 1) || !v.active) continue;
    v.env_phase = kEnvRelease;
    v.env_counter = 0;
    spu_event_record(kSpuEventKeyOff, kSpuGuestVoices + i, v.cur_addr);
  }
}

int spu_private_voice_volume(uint32_t slot, int left, int right) {
  if (slot > 23) return 0;
  // Only the low 16 bits count: -1 becomes 0xFFFF, which selects sweep mode.
  spu_private_volume_set(slot, (uint16_t)left, (uint16_t)right);
  return 1;
}

// Bit i stands for voice 24 + i; a voice still in release counts as active.
uint32_t spu_private_voice_active() {
  uint32_t mask = 0;
  for (int i = 0; i < kSpuGuestVoices; i++)
    if (spu.voices[kSpuGuestVoices + i].active) mask |= 1u << i;
  return mask;
}
