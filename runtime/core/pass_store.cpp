// Where a guest store made during a render pass goes.
#include "runtime/core/pass_store.h"

// Returns -1 for a register the pass may write, else the class to drop it under. The order
// matters: the DMA ranges 0xA0-0xAF and 0xE0-0xF7 pass before the wider DMA test claims them.
int render_pass_mmio_class(uint32_t address, uint32_t value, uint32_t width) {
  const uint32_t a = address & 0x1FFFFFFFu;
  if (a == 0x1F801810u) return width == 4 ? -1 : 4;
  if (a == 0x1F801814u) {
    // The GPU command is the top byte: the word 0x04000002 passes, 0x05000000 is dropped as class
    // 4.
    const uint32_t command = value >> 24;
    return width == 4 && (command == 0x04 || command == 0x10) ? -1 : 4;
  }
  if (a >= 0x1F801070u && a <= 0x1F801077u) return -1;
  if (a >= 0x1F8010A0u && a <= 0x1F8010AFu) return -1;
  if (a >= 0x1F8010E0u && a <= 0x1F8010F7u) return -1;
  if (a >= 0x1F801080u && a <= 0x1F8010FFu) return 3;
  if (a >= 0x1F801C00u && a <= 0x1F801FFFu) return 0;
  if (a >= 0x1F801800u && a <= 0x1F801803u) return 1;
  if (a >= 0x1F801100u && a <= 0x1F80112Fu) return 2;
  return 5;
}

int render_pass_store_to(const PsxRenderPassStoreContext* t, uint32_t address, uint32_t value, uint32_t width) {
  if (address > 0xBFFFFFFFu) return 5;
  if (!t) return 5;
  if (t->cache_isolated) return -1;
  uint32_t physical = address & 0x1FFFFFFFu;
  // Folds RAM mirrors, which needs a power-of-two size: with 2 MiB, 0x200010 becomes 0x10.
  if ((address & 0x1F800000u) == 0) physical &= t->ram_size - 1;
  auto put = [&](uint8_t* base, uint32_t offset, uint32_t size) {
    // Bytes past the buffer's end are left out rather than wrapped.
    for (uint32_t i = 0; i < width && offset + i < size; ++i) base[offset + i] = uint8_t(value >> (8 * i));
  };
  if (physical < t->ram_size) {
    if (t->ram) put(t->ram, physical, t->ram_size);
    return -1;
  }
  if (physical >= 0x1F800000u && physical - 0x1F800000u < t->scratchpad_size) {
    if (t->scratchpad) put(t->scratchpad, physical - 0x1F800000u, t->scratchpad_size);
    return -1;
  }
  if (physical < 0x1F801000u || physical > 0x1F803FFFu) return 5;
  const int cls = render_pass_mmio_class(physical, value, width);
  // Only registers classed -1 reach the callback.
  if (cls >= 0) return cls;
  if (t->mmio_write) t->mmio_write(physical, value, width);
  return -1;
}
