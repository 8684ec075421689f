// Guest services for plug-ins: thin, checked doors to the interpreter's call entry, the cycle
// timeline's uncharged spans, the CD-ROM drive's resident reads, the DMA engine, the SPU and the GPU.
#include "mods/mod_guest_services.h"

#include <cstddef>
#include <cstring>

#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_debug.h"
#include "media/spu.h"
#include "mods/mod_hooks.h"
#include "mods/mod_services.h"
#include "runtime/core/dma_media_jobs.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_cycles.h"

namespace {

// Gives plug-ins entry points that test the host-output scope and their arguments before handing
// work to a device. Guest calls meet in call_guest, which lends the CPU state to the callee and
// puts the registers back; the uncharged form wraps that in a cycle span and also restores
// pipeline timing when the span is rolled back. RAM transfers use the emulator's bus, DMA or
// host-store functions. No state is kept here between calls.
bool host_output() { return psx_mod_host_output_scope() != 0; }

// The pipeline timing fields: from the multiply/divide ready cycle through the in-flight load's stall.
constexpr size_t kTimingBegin = offsetof(CPUState, muldiv_ready_cycle);
// An exclusive end: delay_reg itself is not copied. The span depends on the field order in
// CPUState, so a field moved into or out of it changes what a rollback restores.
constexpr size_t kTimingEnd = offsetof(CPUState, delay_reg);
struct TimingFields {
  unsigned char bytes[kTimingEnd - kTimingBegin];
};
void timing_save(const CPUState* cpu, TimingFields* out) {
  std::memcpy(out->bytes, reinterpret_cast<const unsigned char*>(cpu) + kTimingBegin, sizeof out->bytes);
}
void timing_restore(CPUState* cpu, const TimingFields& in) {
  std::memcpy(reinterpret_cast<unsigned char*>(cpu) + kTimingBegin, in.bytes, sizeof in.bytes);
}

// The callee works on the caller's own CPUState, so registers, pc, hi and lo are copied out first.
// Arguments go in gpr 4 to 7 and the return address in 31, as the MIPS calling convention expects.
// Memory written by the callee stays.
uint32_t call_guest(CPUState* cpu, uint32_t target, uint32_t ret, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
  uint32_t gpr[32];
  std::memcpy(gpr, cpu->gpr, sizeof gpr);
  const uint32_t pc = cpu->pc, hi = cpu->hi, lo = cpu->lo;
  cpu->gpr[4] = a0;
  cpu->gpr[5] = a1;
  cpu->gpr[6] = a2;
  cpu->gpr[7] = a3;
  cpu->gpr[31] = ret;
  psx_snapshot_host_call_begin();
  psx_dispatch_call(cpu, target, ret);
  // Without a back-end nothing ran and v0 still holds the caller's value.
  const uint32_t v0 = cpu->gpr[2];
  // Overwrites gpr[2] as well, so v0 has to be read before this.
  std::memcpy(cpu->gpr, gpr, sizeof gpr);
  cpu->pc = pc;
  cpu->hi = hi;
  cpu->lo = lo;
  psx_snapshot_host_call_end();
  return v0;
}

// A guest range of `length` bytes from `address` inside RAM (any segment below 0xC0000000).
bool guest_range_in_ram(uint32_t address, uint32_t length) {
  if (address > 0xBFFFFFFFu) return false;
  const uint32_t offset = address & 0x1FFFFFFFu;
  // The mask strips the segment, so 0x80010000 becomes offset 0x10000. Subtracting the offset from
  // the RAM size avoids the wrap that offset + length could have.
  return offset < g_psx_ram_size && length <= g_psx_ram_size - offset;
}

// Arguments for resident_cd_copy. The object lives on the stack of psx_mod_resident_cd_read, so
// the pointer is valid only during that call.
struct ResidentCopy {
  uint32_t address;
  const uint8_t* data;
  uint32_t bytes;
  uint32_t lba;
};

int resident_cd_copy(void* context) {
  if (host_output()) return 0;
  const auto* c = static_cast<const ResidentCopy*>(context);
  // The sector number doubles as the tag of the DMA write.
  return dma_host_cdrom_write(c->address, c->data, c->bytes, int32_t(c->lba));
}

}  // namespace

uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3) {
  if (!cpu || host_output()) return 0;
  return call_guest(cpu, target, return_address, a0, a1, a2, a3);
}

uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint32_t freeze_limit,
                                              int* charged, uint64_t* cycles) {
  // Cleared before any refusal, so the caller reads zeros whenever nothing ran or an outer span is
  // in charge.
  if (charged) *charged = 0;
  if (cycles) *cycles = 0;
  if (!cpu || host_output()) return 0;
  TimingFields timing;
  // Taken before the call, because the callee moves the ready cycles and stalls that a rollback
  // must bring back.
  timing_save(cpu, &timing);
  PsxCycleFreeze span{};
  const bool started = psx_cycle_uncharged_begin(&span, freeze_limit) != 0;
  const uint32_t v0 = call_guest(cpu, target, return_address, a0, a1, a2, a3);
  // No span of our own was opened, so none may be closed here; the call itself has still run.
  if (!started) return v0;
  // Read while the span is still open, before psx_cycle_uncharged_end closes it.
  const uint64_t used = psx_cycle_uncharged_counted();
  const bool rolled_back = psx_cycle_uncharged_end(&span) != 0;
  if (cycles) *cycles = used;
  // The timing fields go back only together with guest time. If the cycles stay charged, the
  // values left by the callee already fit the advanced clock.
  if (rolled_back)
    timing_restore(cpu, timing);
  else if (charged)
    *charged = 1;
  return v0;
}

uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint32_t freeze_limit, int* charged) {
  return psx_mod_call_guest_uncharged_counted(cpu, target, return_address, a0, a1, a2, a3, freeze_limit, charged,
                                              nullptr);
}

int psx_mod_resident_cd_read(uint32_t guest_address, const uint8_t* data, uint32_t lba, uint32_t count) {
  // 0x1FFFFF sectors are the most whose byte count fits in 32 bits; one more would make count *
  // 2048 wrap to 0.
  if (count == 0 || count > 0x1FFFFFu || !data || (guest_address & 3u) || host_output()) return 0;
  ResidentCopy copy{guest_address, data, count * 2048u, lba};
  // The third argument points at the last sector: for a count of 3 it is data + 4096. The copy
  // itself is left to the callback.
  return cdrom_resident_complete_read(int32_t(lba), int32_t(count), data + size_t(count - 1) * 2048u,
                                      &resident_cd_copy, &copy);
}

int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t* data) {
  if (!data || host_output()) return 0;
  return cdrom_resident_feed_sector(int32_t(lba), data);
}

int psx_mod_dma_write_ram(uint32_t guest_address, const uint8_t* data, uint32_t length, int tag) {
  if (host_output()) return 0;
  return dma_host_cdrom_write(guest_address, data, length, tag);
}

int psx_mod_host_write_ram(uint32_t guest_address, const uint8_t* data, uint32_t length) {
  if (host_output() || (!data && length)) return 0;
  // Answered before the range check, so an empty write succeeds at any address, even with null
  // data.
  if (length == 0) return 1;
  if (!guest_range_in_ram(guest_address, length)) return 0;
  uint32_t at = guest_address, i = 0;
  // Single bytes until the address is word-aligned: 7 bytes at 0x80010002 go out as two bytes, one
  // word and one byte. Words are assembled low byte first, so neither host byte order nor the
  // alignment of data matters.
  for (; i < length && (at & 3u); ++i, ++at) psx_host_write_byte(at, data[i]);
  for (; length - i >= 4; i += 4, at += 4)
    psx_host_write_word(at, uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                                uint32_t(data[i + 3]) << 24);
  for (; i < length; ++i, ++at) psx_host_write_byte(at, data[i]);
  return 1;
}

int psx_mod_spu_sample_bank(uint32_t bank, const uint8_t* data, uint32_t length) {
  if (host_output()) return 0;
  return spu_register_sample_bank(bank, data, length);
}
// Only reads, so it needs no host-output test; the active-voice mask below is the same.
uint32_t psx_mod_spu_sample_bank_epoch() { return spu_sample_bank_epoch(); }
int psx_mod_spu_bind_voice_bank(uint32_t voice, uint32_t bank) {
  if (host_output()) return 0;
  return spu_bind_next_voice_bank(voice, bank);
}
int psx_mod_spu_private_voice_play(uint32_t voice, uint32_t bank, const uint16_t regs[8], uint32_t mode) {
  if (host_output() || !regs) return 0;
  return spu_private_voice_play(voice, bank, regs, mode);
}
void psx_mod_spu_private_voice_stop(uint32_t mask) {
  if (!host_output()) spu_private_voice_stop(mask);
}
int psx_mod_spu_private_voice_volume(uint32_t voice, int left, int right) {
  if (host_output()) return 0;
  return spu_private_voice_volume(voice, left, right);
}
uint32_t psx_mod_spu_private_voice_active() { return spu_private_voice_active(); }

// The address and length limits are tested before any SPU register is written, so a refusal leaves
// a running transfer setup alone.
int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t length, int stop) {
  if ((spu_address & 7u) || spu_address > 0x7FFFFu || (guest_address & 3u) || (length & 3u) || length > 0x80000u ||
      host_output() || !guest_range_in_ram(guest_address, length))
    return 0;
  constexpr uint32_t kTransferAddress = 0x1F801DA6, kControl = 0x1F801DAA;
  // The register counts in units of 8 bytes: address 0x1010 is written as 0x202. It is set before
  // the transfer mode is switched on.
  spu_write(kTransferAddress, spu_address / 8);
  const uint32_t control = spu_ctrl_read();
  // Bits 4 and 5 select the transfer mode, and 0x20 is DMA write. The other control bits keep the
  // values just read.
  spu_write(kControl, (control & ~0x30u) | 0x20u);
  for (uint32_t i = 0; i < length; i += 4) spu_dma_write(psx_mod_read_word(guest_address + i));
  if (stop) spu_write(kControl, control & ~0x30u);
  return 1;
}

int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address) {
  // Two 16-bit pixels share a word and an odd count rounds up: 3 x 3 pixels need 5 words.
  // Oversized dimensions may wrap here, but the size tests below refuse them before words is used.
  const uint32_t words = (width * height + 1) / 2;
  if (width < 1 || width > 1024 || height < 1 || height > 512 || x > 1023 || y > 511 || (guest_address & 3u) ||
      host_output() || !guest_range_in_ram(guest_address, words * 4))
    return 0;
  // Mid-command (a plug-in's VBlank may fall inside the game's own upload) the words would split the
  // game's command and leave its GPU waiting for ever: refused, the plug-in tries again later.
  if (!gpu_gp0_between_commands()) return 0;
  gpu_set_gp0_source(guest_address);
  // Turns the DMA direction off, then clears the GPU cache, then opens a CPU-to-VRAM copy whose
  // next two words are position and size. The GPU takes the following words as pixels, so exactly
  // the computed number must follow.
  gpu_write_gp1(0x04000000);
  gpu_write_gp0(0x01000000);
  gpu_write_gp0(0xA0000000);
  gpu_write_gp0(y << 16 | x);
  gpu_write_gp0(height << 16 | width);
  for (uint32_t i = 0; i < words; ++i) {
    const uint32_t at = guest_address + 4 * i;
    gpu_set_gp0_source(at);
    gpu_write_gp0(psx_mod_read_word(at));
  }
  // A DMA upload (32 pixels or more) leaves the direction at CPU to GP0, as the SDK's LoadImage does.
  if (width * height + 1 >= 32) gpu_write_gp1(0x04000002);
  return 1;
}
