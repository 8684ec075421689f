#include "tools/psxrun/psxrun_state.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "runtime/core/crc32.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "state/savestate.h"
#include "state/savestate_slots.h"

namespace {

CPUState* s_cpu = nullptr;
PsxrunSlotRequest s_save, s_load;
FILE* s_frame_log = nullptr;

}  // namespace

// One line per VBlank edge: the guest cycle, the CPU's pc and CRC-32s of RAM and VRAM.
void psxrun_state_vblank() {
  const uint64_t n = g_vblank_raise_count;
  if (s_frame_log) {
    const uint16_t* vram = gpu_get_vram();
    std::fprintf(s_frame_log, "cycle=%" PRIu64 " pc=%08X ram=%08X vram=%08X\n", psx_cycle_count, s_cpu->pc,
                 crc32_compute(memory_get_ram_ptr(), g_psx_ram_size),
                 vram ? crc32_compute(vram, 1024 * 512 * 2) : 0u);
  }
  if (s_save.slot >= 0 && n == s_save.vblank) savestate_request_save(s_save.slot);
  if (s_load.slot >= 0 && n == s_load.vblank) savestate_request_load(s_load.slot);
}

bool psxrun_parse_slot_request(const char* text, PsxrunSlotRequest* out) {
  if (!text) return false;
  char* end = nullptr;
  const long slot = std::strtol(text, &end, 10);
  if (end == text || *end != '@' || slot < 0 || slot > kSavestateQuickSlot) return false;
  const char* v = end + 1;
  const unsigned long long vblank = std::strtoull(v, &end, 10);
  if (end == v || *end != '\0' || vblank == 0) return false;
  out->slot = static_cast<int>(slot);
  out->vblank = vblank;
  return true;
}

bool psxrun_state_begin(CPUState* cpu, uint32_t entry_pc, const char* state_dir, const PsxrunSlotRequest& save,
                        const PsxrunSlotRequest& load, const char* frame_log) {
  s_cpu = cpu;
  s_save = save;
  s_load = load;
  if (frame_log) {
    s_frame_log = std::fopen(frame_log, "w");
    if (!s_frame_log) {
      std::fprintf(stderr, "psxrun: cannot write %s\n", frame_log);
      return false;
    }
  }
  if (state_dir || save.slot >= 0 || load.slot >= 0)
    savestate_configure(state_dir ? state_dir : "", memory_get_bios_checksum(), entry_pc, nullptr, 0);
  return true;
}

void psxrun_state_end() {
  if (s_frame_log) std::fclose(s_frame_log);
  s_frame_log = nullptr;
}
