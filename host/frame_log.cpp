/*
 * Appends the guest's cycle count, pc and memory checksums to a text file at each VBlank, once
 * both a file and a CPU record are set.
 */
#include "host/frame_log.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "common/crc32.h"
#include "gpu/gpu_render.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"

namespace {
FILE* s_log = nullptr;
const CPUState* s_cpu = nullptr;
}  // namespace

bool host_frame_log_open(const char* path) {
  // Closing first keeps a reopen from leaking the old file; a null path therefore just closes the
  // log.
  host_frame_log_close();
  s_log = path ? std::fopen(path, "w") : nullptr;
  if (s_log) std::setvbuf(s_log, nullptr, _IOLBF, 0);
  return s_log != nullptr;
}

void host_frame_log_set_cpu(const CPUState* cpu) { s_cpu = cpu; }

void host_frame_log_vblank() {
  if (!s_log || !s_cpu) return;
  // Read through the renderer: a hardware back-end keeps its CPU copy of VRAM current only on demand.
  static std::vector<uint16_t> vram(1024 * 512);
  gr_vram_transfer_out(0, 0, 1024, 512, vram.data());
  std::fprintf(s_log, "cycle=%" PRIu64 " pc=%08X ram=%08X vram=%08X\n", psx_cycle_count, s_cpu->pc,
               crc32_compute(memory_get_ram_ptr(), memory_get_ram_bytes()),
               crc32_compute(vram.data(), vram.size() * 2));
}

void host_frame_log_close() {
  if (s_log) std::fclose(s_log);
  // Clearing the pointer makes a second close, or a later VBlank, do nothing.
  s_log = nullptr;
}
