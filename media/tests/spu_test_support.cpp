/*
 * Drives the global SPU for the tests by writing its registers and moving psx_cycle_count, then
 * letting spu_catch_up do the work. A case calls spu_test_reset first, uploads blocks, sets up
 * voices, keys them on itself, runs frames and drains the output. Saved states pair the snapshot
 * blocks with sound RAM and the cycle count.
 */
#include "media/tests/spu_test_support.h"

#include <cstddef>
#include <cstring>

#include "diag/diag_services.h"
#include "diag/parity_trace.h"
#include "media/spu_shadow.h"

namespace {
std::vector<SpuTestIrq> s_irqs;
uint64_t s_irqs_seen = 0;  // device trace entries already in s_irqs
}  // namespace

std::vector<SpuTestIrq>& spu_test_irqs() {
  const uint64_t total = device_trace_total();
  // Fetches just the entries not seen yet, 2 when 5 are traced and 3 seen, so those a case dropped
  // from s_irqs do not come back.
  std::vector<DeviceTraceEntry> fresh(total - s_irqs_seen);
  if (!fresh.empty()) fresh.resize(device_trace_get(fresh.data(), static_cast<int>(fresh.size())));
  for (const DeviceTraceEntry& e : fresh) s_irqs.push_back({static_cast<int>(e.source), static_cast<int>(e.detail)});
  s_irqs_seen = total;
  return s_irqs;
}

void spu_test_reset(int faithful, int keyoff_1119) {
  diag_trace_rings_keep(true);  // the cases read the event rings as a debug client does
  psx_cycle_count = 0;
  device_trace_reset();
  device_trace_arm(1);  // every interrupt request is noted with its line and detail
  s_irqs.clear();
  // Goes back to 0 together with the trace, since a stale count above the new total would wrap the
  // unsigned subtraction in spu_test_irqs.
  s_irqs_seen = 0;
  spu_shadow_set_enabled(0);
  spu_init_model(faithful, keyoff_1119);
  spu_set_output_gate(nullptr);
  spu_set_pcm_overlay(nullptr);
  spu_write(kSpuCnt, 0xC000);
  spu_write(0x1F801D80, 0x3FFF);
  spu_write(0x1F801D82, 0x3FFF);
}

void spu_test_frames(uint32_t frames) {
  psx_cycle_count += (uint64_t)frames * kSpuCyclesPerFrame;
  spu_catch_up();
}

std::vector<int16_t> spu_test_drain() {
  std::vector<int16_t> out(2 * (size_t)spu_output_available());
  spu_output_pop(out.data(), spu_output_available());
  return out;
}

void spu_test_upload(uint32_t byte_addr, const std::vector<uint8_t>& bytes) {
  // The address register counts in units of 8 bytes, so 0x1000 is written as 0x200 and an address
  // off that grid is rounded down.
  spu_write(0x1F801DA6, byte_addr / 8);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) spu_write(0x1F801DA8, bytes[i] | (bytes[i + 1] << 8));
}

std::vector<uint8_t> spu_test_block(uint8_t header, uint8_t flags, const std::vector<int>& nibbles) {
  std::vector<uint8_t> b(16, 0);
  b[0] = header;
  b[1] = flags;
  // The earlier nibble takes the low half: 3 then -3 packs to 0xD3. Missing nibbles stay 0 and
  // those past 28 are ignored.
  for (size_t i = 0; i < nibbles.size() && i < 28; i++) b[2 + i / 2] |= (uint8_t)((nibbles[i] & 15) << ((i & 1) * 4));
  return b;
}

void spu_test_voice(int voice, uint32_t addr, uint16_t pitch, uint16_t adsr_lo, uint16_t adsr_hi) {
  spu_write(spu_voice_addr(voice, kVRegVolL), 0x3FFF);
  spu_write(spu_voice_addr(voice, kVRegVolR), 0x3FFF);
  spu_write(spu_voice_addr(voice, kVRegPitch), pitch);
  spu_write(spu_voice_addr(voice, kVRegStart), (uint16_t)(addr / 8));
  spu_write(spu_voice_addr(voice, kVRegAdsrLo), adsr_lo);
  spu_write(spu_voice_addr(voice, kVRegAdsrHi), adsr_hi);
}

SpuTestSaved spu_test_save() {
  SpuTestSaved s;
  s.block.resize(spu_snapshot_bytes());
  spu_snapshot_write(s.block.data());
  s.cd.resize(spu_cd_snapshot_bytes());
  spu_cd_snapshot_write(s.cd.data());
  s.ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
  s.cycles = psx_cycle_count;
  return s;
}

bool spu_test_restore(const SpuTestSaved& s) {
  psx_cycle_count = s.cycles;
  std::memcpy(spu_get_ram_ptr(), s.ram.data(), s.ram.size());
  // If the SPU block is refused, the CD block is not tried, but the cycle count and sound RAM have
  // already been replaced.
  return spu_snapshot_read(s.block.data(), (uint32_t)s.block.size()) == 1 &&
         spu_cd_snapshot_read(s.cd.data(), (uint32_t)s.cd.size()) == 1;
}

void spu_test_push_random_cd(SpuTestRng& r, uint32_t max_frames) {
  // Gives 1 to max_frames frames; max_frames must not be 0, as below() divides by it.
  std::vector<int16_t> cd(2 * (1 + r.below(max_frames)));
  for (int16_t& s : cd) s = (int16_t)r.next();
  spu_cd_audio_push(cd.data(), (int32_t)(cd.size() / 2));
}
