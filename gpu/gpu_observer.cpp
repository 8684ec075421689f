/*
 * Holds the table through which the GPU reports VRAM events and textured draws, starting with one
 * whose functions do nothing or return 0. Callers can therefore call its slots without a null test
 * before the host installs its own table.
 */
#include "gpu/gpu_observer.h"

#include "common/port_table.h"

uint8_t g_hd_textures_active = 0;
int32_t g_gpu_bank_arenas = 0;

namespace {

void no_vram(uint16_t*) {}
void no_rect(int, int, int, int) {}
void no_copy(int, int, int, int, int, int) {}
void no_end() {}
void no_draw(uint16_t, uint16_t, uint16_t, const int*, uint32_t, int) {}
int no_dump() { return 0; }
uint32_t no_bank(uint32_t, const uint32_t*, uint32_t) { return 0; }
int no_precision(uint32_t, float*, float*) { return 0; }

constexpr GpuObserver kIdle = {sizeof(GpuObserver), no_vram, no_rect, no_rect, no_rect, no_copy, no_end,
                               no_draw, no_dump, no_rect, no_bank, no_precision};

}  // namespace

const GpuObserver* g_gpu_observer = &kIdle;

int gpu_observer_install(const GpuObserver* observer) { return port_install(g_gpu_observer, observer, &kIdle); }

const GpuObserver& gpu_observer_idle() { return kIdle; }
