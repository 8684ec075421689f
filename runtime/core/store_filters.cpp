/*
 * Decides from the storing instruction's address, the target offset and surrounding RAM whether a
 * word store is dropped, and logs stores to one watched word. The PC comes from
 * g_debug_last_store_pc, so that must name the current store before either operation runs. Rows
 * tied to a ROM offset apply only while the code in RAM still equals the BIOS image, so other code
 * loaded at the same address is left alone.
 */
#include "runtime/core/store_filters.h"

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "gpu/source_gpu_runtime.h"
#include "runtime/core/dma.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_loader.h"

PsxWatchedWordEntry g_d44_ring[kPsxWatchedWordRing];
uint64_t g_d44_seq = 0;

namespace {

constexpr uint32_t kNoRomCheck = 0xFFFFFFFF;

// One low-RAM filter row: stores into [lo, hi] from pc are dropped, when rom_off is set only while
// the code at pc is still the SCPH1001 BIOS's own copy of that ROM word.
struct FilterRow {
  uint32_t lo, hi, pc, rom_off;
};
// The first row covers bytes 0-15, the others word 0 only. The RAM and ROM columns differ by a
// fixed amount per copied region: 0x80056EB4 - 0x3EEB4 and 0x800585E4 - 0x405E4 both give
// 0x80018000.
constexpr FilterRow kLowRamRows[] = {
    {0, 15, 0x00000F00, 0x10A00},       {0, 0, 0x80012434, kNoRomCheck}, {0, 0, 0x800125AC, kNoRomCheck},
    {0, 0, 0xBFC04E90, kNoRomCheck},   {0, 0, 0xBFC04EF0, kNoRomCheck}, {0, 0, 0xBFC05164, kNoRomCheck},
    {0, 0, 0xBFC0D634, kNoRomCheck},   {0, 0, 0x80056EB4, 0x3EEB4},     {0, 0, 0x800585E4, 0x405E4},
    {0, 0, 0x80058788, 0x40788},       {0, 0, 0x80059C50, 0x41C50},
};
constexpr uint32_t kCardEventWriterPc = 0x00001CE4;
constexpr uint32_t kCardEventWriterRomOff = 0x117E4;

uint32_t ram_word(uint32_t physical) {
  uint32_t w = 0;
  psx_peek_word(physical & g_psx_ram_mask, &w);
  return w;
}

// The image is SCPH1001 and the word at pc is still the ROM word at rom_off.
bool scph1001_code_at(uint32_t pc, uint32_t rom_off) {
  if (psx_bios_image.crc32 != kPsxScph1001Crc) return false;
  uint32_t code = 0, rom = 0;
  if (!psx_peek_word(pc, &code) || !memory_peek_instruction_word(0xBFC00000u + rom_off, &rom)) return false;
  return code == rom;
}

bool low_ram_filter_drops(uint32_t p, uint32_t pc) {
  for (const FilterRow& row : kLowRamRows) {
    if (pc != row.pc || p < row.lo || p > row.hi) continue;
    if (row.rom_off == kNoRomCheck || scph1001_code_at(pc, row.rom_off)) return true;
  }
  return false;
}

// The kernel resetting a delivered memory-card event's status (class, status, kind, mode around p).
bool card_event_filter_drops(uint32_t p, uint32_t value, uint32_t pc) {
  // p is the status word, with the class at p - 4, the kind at p + 4 (the local named mode) and
  // the mode at p + 8. The bounds keep p - 4 from wrapping below zero and p + 8 inside 8 MB.
  if (pc != kCardEventWriterPc || value != 0x2000 || p <= 3 || p + 8 > 0x7FFFFF) return false;
  if (!scph1001_code_at(pc, kCardEventWriterRomOff)) return false;
  if (ram_word(p) != 0x4000 || ram_word(p - 4) != 0xF0000011u || ram_word(p + 8) != 0x2000) return false;
  const uint32_t mode = ram_word(p + 4);
  return mode == 0x4 || mode == 0x8000 || mode == 0x100 || mode == 0x200 || mode == 0x2000;
}

}  // namespace

int memory_store_filter_drops(uint32_t p, uint32_t value) {
  if (!fntrace_is_game_started()) return 0;
  const uint32_t pc = g_debug_last_store_pc;
  if (!source_gpu_runtime_active() && low_ram_filter_drops(p, pc)) return 1;
  // Read once, at the first store to get this far; later changes to the variable have no effect.
  static const bool card_protect = psx_env_leading_one("PSX_ORVEN_CARD_EVCB_PROTECT");
  return card_protect && card_event_filter_drops(p, value, pc) ? 1 : 0;
}

void memory_watched_word_note(uint32_t p, uint32_t value) {
  PsxWatchedWordEntry& e = g_d44_ring[g_d44_seq % kPsxWatchedWordRing];
  e.seq = g_d44_seq;
  e.value = value;
  // Reads RAM, so the note must precede the store's own bytes.
  e.before = ram_word(p);
  e.pc = g_debug_last_store_pc;
  e.dma_depth = static_cast<uint32_t>(g_dma_exec_depth);
  e.dma_channel = static_cast<uint32_t>(g_dma_cur_ch);
  e.dma_madr = g_dma_cur_madr;
  e.dma_bcr = g_dma_cur_bcr;
  e.frame = static_cast<uint32_t>(s_frame_count);
  ++g_d44_seq;
}

void memory_clear_low_boot_scratch() {
  memory_zero_low_ram();
  uint32_t rows = 0;
  psx_kernel_bless_table_fits(&rows, nullptr);
  // Resync only for a non-empty window that starts inside the zeroed bytes and has a usable row
  // count.
  if (psx_kernel_bless_state() == 1 && psx_bios_image.kbless_ram_lo < 16 &&
      psx_bios_image.kbless_ram_hi > psx_bios_image.kbless_ram_lo && rows >= 1 && rows <= kPsxKblessMaxEntries)
    psx_kernel_bless_resync_after_restore();
}
