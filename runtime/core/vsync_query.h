// The VSync-query replacement: one guest routine, configured by address, returns the VBlank counter
// when entered with r4 = -1; host code produces the same registers, stack words and guest timing,
// instruction by instruction. While the CD-ROM loads and the call comes from a listed call site, it
// first fast-forwards guest time to the next interrupt the guest could observe (the event-horizon
// skip). Offered to generated guest code; the runtime itself never calls the entry points. Every
// refusal returns 0 with the CPU untouched (the guest runs the routine). Emulator thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/psx_abi.h"

// F: the routine; the four data addresses: the counter word, the words holding the GPU-status and
// root-counter-1 register addresses, the cached counter-1 value. 1 when replaced (pc = r31).
int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
// 0 without counting unless a routine is configured and pc is it.
int psx_vsync_query_hle_try(CPUState* cpu, uint32_t pc);
void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
void psx_vsync_query_hle_set_enabled(int on);
void psx_vsync_query_hle_set_horizon_enabled(int on);
void psx_vsync_query_hle_set_extra_horizon_enabled(int on);
void psx_vsync_query_hle_set_horizon_any(int on);
// Return addresses of call sites that qualify for the skip; 0, duplicates and the 49th are ignored.
void psx_vsync_query_hle_add_event_horizon_site(uint32_t return_address);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t return_address);
// The statistics as JSON members without the enclosing braces (snprintf semantics).
int psx_vsync_query_hle_stats_json(char* buffer, size_t size);
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);

// Whether the CD-ROM loads (cdrom_load_in_progress); a test points it elsewhere.
extern int (*g_vsync_query_load_in_progress)();
