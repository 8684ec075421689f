/*
 * Keeps a ring of samples of where the guest was executing, stored whenever the cycle counter
 * calls the sampling hook. Installing sets the period and the hook, and the first sample allocates
 * the ring. Samples are addressed by a running sequence number, so a number whose slot has been
 * reused is refused instead of being answered with a newer sample. The CSV writer walks the same
 * window of retained samples and accumulates their weights.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/psx_env.h"
#include "debug/debug_server.h"
#include "debug/guest_cycle_profile.h"
#include "diag/diag_services.h"
#include "diag/frame_diagnostics.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_loader.h"

namespace {

GcpSample* s_ring = nullptr;
uint64_t s_total = 0;

void sample(uint64_t cycle, uint32_t periods, uint32_t, uint64_t) {
  if (!s_ring) {
    s_ring = static_cast<GcpSample*>(std::calloc(kGcpRing, sizeof(GcpSample)));
    if (!s_ring) return;
  }
  const CPUState* cpu = debug_cpu_ptr;
  // s_total is the sequence number of this sample and its low 19 bits pick the slot, which works
  // only while kGcpRing is a power of two.
  s_ring[s_total & (kGcpRing - 1)] = {cycle,
                                      static_cast<uint32_t>(s_frame_count),
                                      0,  // no block address is kept
                                      g_psx_last_fn_entry,
                                      cpu ? cpu->gpr[31] : 0,
                                      overlay_loader_native_inprogress(),
                                      g_debug_current_func_addr,
                                      periods,
                                      static_cast<uint8_t>(psx_exec_phase()),
                                      static_cast<uint8_t>(psx_get_in_exception() ? 1 : 0)};
  ++s_total;
}

}  // namespace

uint32_t guest_cycle_profile_install() {
  uint32_t period = 4096;
  // Base 0 accepts decimal, 0x hex and leading-zero octal, so 010 means 8.
  if (const char* v = psx_env_get("PSX_GCP_PERIOD"); v && *v) period = static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
  psx_cycle_sample_period = period;
  psx_cycle_sample_hook = sample;
  return period;
}

uint32_t guest_cycle_profile_ensure() {
  // The hook pointer is the test, so a running profiler keeps its period and the environment is
  // not read again.
  return psx_cycle_sample_hook == sample ? psx_cycle_sample_period : guest_cycle_profile_install();
}

uint32_t guest_cycle_profile_period() { return psx_cycle_sample_period; }
uint64_t guest_cycle_profile_total() { return s_total; }
uint32_t guest_cycle_profile_capacity() { return kGcpRing; }
// With 524,290 samples stored this is 2: samples 524,288 and 524,289 took the slots of 0 and 1.
uint64_t guest_cycle_profile_oldest() { return s_total > kGcpRing ? s_total - kGcpRing : 0; }

int guest_cycle_profile_get(uint64_t sequence, GcpSample* out) {
  if (!s_ring || sequence >= s_total || sequence < guest_cycle_profile_oldest()) return 0;
  if (out) *out = s_ring[sequence & (kGcpRing - 1)];
  return 1;
}

int guest_cycle_profile_write_csv(const char* path, uint32_t frame_lo, uint32_t frame_hi, uint64_t* rows,
                                  uint64_t* weight) {
  if (!path) return 0;
  // Built in memory and written through the debug output helper: inside the output folder, atomically.
  std::string text = "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n";
  uint64_t n = 0, w = 0;
  for (uint64_t s = guest_cycle_profile_oldest(); s_ring && s < s_total; ++s) {
    const GcpSample& e = s_ring[s & (kGcpRing - 1)];
    if (e.frame < frame_lo || e.frame > frame_hi) continue;
    char line[160];
    // The longest row is 117 characters, so the length returned always lies within the buffer.
    const int k = std::snprintf(line, sizeof line, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n",
                                static_cast<unsigned long long>(s), static_cast<unsigned long long>(e.cycle), e.frame,
                                e.weight, e.phase, e.flags, e.block, e.fn, e.ra, e.native, e.disp);
    text.append(line, static_cast<size_t>(k));
    ++n, w += e.weight;
  }
  std::string error;
  if (!debug_output_write_file(path, text.data(), text.size(), &error)) return 0;
  // The totals are handed out only after a successful write; on failure the caller's variables
  // keep their values.
  if (rows) *rows = n;
  if (weight) *weight = w;
  return 1;
}
