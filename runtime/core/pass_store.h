// Where a guest store made during a render pass goes: RAM and the scratchpad of the pass's copy, the
// devices' registers a pass may write through `mmio_write`, the rest dropped by class. The bus
// builds the target of every such store (mod_arenas.cpp); the render pass reads the classes.
#pragma once

#include <cstdint>

struct PsxRenderPassStoreContext {
  uint8_t* ram;
  uint32_t ram_size;
  uint8_t* scratchpad;
  uint32_t scratchpad_size;
  uint32_t cache_isolated;
  void (*mmio_write)(uint32_t address, uint32_t value, uint32_t width);
};

// Write classes (index into g_render_pass_dropped_writes): 0 SPU, 1 CD-ROM, 2 timers, 3 DMA, 4 GPU,
// 5 other; -1 handled (stored or forwarded).
int render_pass_store_to(const PsxRenderPassStoreContext* ctx, uint32_t address, uint32_t value, uint32_t width);
int render_pass_mmio_class(uint32_t address, uint32_t value, uint32_t width);
