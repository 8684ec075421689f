/*
 * Answers a few BIOS event calls in host code and can cut the boot shell short. bios_hle_dispatch
 * routes a vector to the shell check, to an event service or back to the BIOS. The services keep
 * no event state of their own: they read and write the guest's event blocks, so host and BIOS code
 * can take turns on the same table. The host-side state is the two switches, the one-shot skip
 * flag and the call ring. psx_bios_hle_configure needs psx_bios_image filled in first, because
 * both switches depend on its addresses.
 */
#include "runtime/core/bios_hle.h"

#include <cstring>
#include <initializer_list>

#include "diag/dispatch_rings.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_loader.h"

PsxBiosHleHook g_psx_bios_hle_hook = nullptr;

namespace {

constexpr uint32_t kEvcbArrayWord = 0xA0000120u;
constexpr uint32_t kEvcbSizeWord = 0xA0000124u;
// Holds a pointer to a pointer: hle_record follows it twice to reach the thread block it logs.
constexpr uint32_t kCurrentTcbWord = 0xA0000108u;
constexpr uint32_t kEvcbBytes = 28;
constexpr uint32_t kEvcbMaxBlocks = 4096;
// Works as a modulo only while kHleRingEntries is a power of two.
constexpr uint32_t kRingMask = kHleRingEntries - 1;
constexpr uint32_t kRepeatWindow = 8;

// Compared as whole values, not as flags: a block is in exactly one of these states.
enum : uint32_t { kEvFree = 0, kEvDisabled = 0x1000, kEvEnabled = 0x2000, kEvReady = 0x4000 };
enum : uint32_t { kModeCall = 0x1000, kModeReady = 0x2000 };
enum : uint32_t { kEvClass = 0, kEvStatus = 4, kEvSpec = 8, kEvMode = 12, kEvHandler = 16 };

struct ShellExitGpu {
  const char* image_id;
  uint32_t gp1[3];
};

// An image with no row here is still skipped, just without the GPU writes.
constexpr ShellExitGpu k_shell_exit_gpu[] = {
    {"SCPH-1001", {0x08000027u, 0x06C60260u, 0x0703FC10u}},
    {"SCPH-5500", {0x08000027u, 0x06C60260u, 0x0703FC10u}},
    {"SCPH-5552", {0x0800002Fu, 0x06C7E27Eu, 0x0704682Bu}},
};

constexpr uint32_t kGp0 = 0x1F801810u, kGp1 = 0x1F801814u;

int s_call_hle_on = 0;
int s_boot_skip_on = 0;
int s_shell_skipped = 0;
PsxHleRingEntry s_ring[kHleRingEntries];
// Entries ever created, which is also the next entry's number; its slot is the number masked with
// kRingMask.
uint64_t s_ring_seq = 0;

// Folds a call into one of the last eight entries when all but the cycle matches, so polling does
// not flush the ring: A, B, A, B leaves two entries with repeat 2 each.
void hle_record(CPUState* cpu, uint32_t vector, uint32_t function, uint32_t result, uint8_t outcome) {
  const uint64_t now = psx_get_cycle_count();
  uint32_t tcb = 0;
  const uint32_t tcb_ptr = cpu->read_word(kCurrentTcbWord);
  // The pointer is followed only if it lands in RAM once the segment bits are stripped; otherwise
  // the entry carries 0.
  if ((tcb_ptr & 0x1FFFFFFFu) < g_psx_ram_size) tcb = cpu->read_word(tcb_ptr);
  const uint8_t in_exc = psx_get_in_exception() ? 1 : 0;
  const uint32_t a0 = cpu->gpr[4], a1 = cpu->gpr[5], a2 = cpu->gpr[6], a3 = cpu->gpr[7], ra = cpu->gpr[31];
  // With three entries so far it looks back three, so the subtraction below cannot pass zero.
  const uint64_t back = s_ring_seq < kRepeatWindow ? s_ring_seq : kRepeatWindow;
  for (uint64_t i = 1; i <= back; ++i) {
    PsxHleRingEntry& e = s_ring[(s_ring_seq - i) & kRingMask];
    if (e.vector == vector && e.function == function && e.a[0] == a0 && e.a[1] == a1 && e.a[2] == a2 &&
        e.a[3] == a3 && e.ra == ra && e.result == result && e.tcb == tcb && e.outcome == outcome &&
        e.in_exception == in_exc) {
      ++e.repeat;
      e.last_cycle = now;
      return;
    }
  }
  PsxHleRingEntry& e = s_ring[s_ring_seq & kRingMask];
  e = PsxHleRingEntry{s_ring_seq, now, now, vector, function, {a0, a1, a2, a3}, ra, result, 1, tcb, outcome, in_exc};
  ++s_ring_seq;
}

// The result is logged as 0 because the BIOS has yet to run the call.
int hle_pass(CPUState* cpu, uint32_t vector, uint32_t function) {
  hle_record(cpu, vector, function, 0, kHlePassed);
  return 0;
}

uint32_t ev_read(CPUState* cpu, uint32_t base, uint32_t index, uint32_t field) {
  return cpu->read_word(base + index * kEvcbBytes + field);
}

void ev_write(CPUState* cpu, uint32_t base, uint32_t index, uint32_t field, uint32_t value) {
  cpu->write_word(base + index * kEvcbBytes + field, value);
}

void hle_deliver_event(CPUState* cpu, uint32_t base, uint32_t count) {
  // Copied before the scan, since a handler run from the loop can overwrite the argument
  // registers.
  const uint32_t ev_class = cpu->gpr[4], ev_spec = cpu->gpr[5];
  const uint32_t ret = psx_bios_image.deliver_event_ret;
  for (uint32_t i = 0; i < count; ++i) {
    // Read afresh for each block, so a handler that enables or closes a later block affects this
    // same scan.
    if (ev_read(cpu, base, i, kEvStatus) != kEvEnabled) continue;
    if (ev_read(cpu, base, i, kEvClass) != ev_class || ev_read(cpu, base, i, kEvSpec) != ev_spec) continue;
    const uint32_t mode = ev_read(cpu, base, i, kEvMode);
    if (mode == kModeReady) {
      ev_write(cpu, base, i, kEvStatus, kEvReady);
    } else if (mode == kModeCall) {
      const uint32_t handler = ev_read(cpu, base, i, kEvHandler);
      if (handler == 0 || ret == 0) continue;
      // The handler runs nested inside the kernel call: ra must point at the image's return
      // address for it to come back here, and the caller's ra and phase are put back afterwards.
      const uint32_t saved_ra = cpu->gpr[31];
      const int saved_phase = g_exec_phase;
      cpu->gpr[31] = ret;
      g_exec_phase = 3;
      psx_dispatch_call(cpu, handler, ret);
      g_exec_phase = saved_phase;
      cpu->gpr[31] = saved_ra;
    }
  }
  cpu->gpr[2] = 0;
}

// 1 with v0 set and the cost in *cost; 0 for a function that is not replaced.
int hle_event_service(CPUState* cpu, uint32_t function, uint32_t base, uint32_t count, uint32_t* cost) {
  // Only the low half of a handle counts: 0xF1000002 selects block 2.
  const uint32_t index = cpu->gpr[4] & 0xFFFFu;
  // A handle past the array would touch guest RAM beyond it: the BIOS's own code answers those.
  const bool by_handle = function == 0x09 || (function >= 0x0B && function <= 0x0D);
  if (by_handle && index >= count) return 0;
  switch (function) {
    case 0x07:
      hle_deliver_event(cpu, base, count);
      *cost = 12 * count + 36;
      return 1;
    case 0x08:
      // Takes the first free block and leaves it disabled: delivery passes it over until function
      // 0x0C enables it.
      for (uint32_t i = 0; i < count; ++i) {
        if (ev_read(cpu, base, i, kEvStatus) != kEvFree) continue;
        ev_write(cpu, base, i, kEvClass, cpu->gpr[4]);
        ev_write(cpu, base, i, kEvSpec, cpu->gpr[5]);
        ev_write(cpu, base, i, kEvMode, cpu->gpr[6]);
        ev_write(cpu, base, i, kEvHandler, cpu->gpr[7]);
        ev_write(cpu, base, i, kEvStatus, kEvDisabled);
        cpu->gpr[2] = i | 0xF1000000u;
        *cost = 6 * i + 46;
        return 1;
      }
      // A full table is still a handled call, with -1 as its answer.
      cpu->gpr[2] = 0xFFFFFFFFu;
      *cost = 6 * count + 40;
      return 1;
    case 0x09:
      ev_write(cpu, base, index, kEvStatus, kEvFree);
      cpu->gpr[2] = 1;
      *cost = 36;
      return 1;
    case 0x0B:
      // A successful test uses up the ready mark, so the next one answers 0 until another
      // delivery.
      if (ev_read(cpu, base, index, kEvStatus) == kEvReady) {
        ev_write(cpu, base, index, kEvStatus, kEvEnabled);
        cpu->gpr[2] = 1;
      } else {
        cpu->gpr[2] = 0;
      }
      *cost = 40;
      return 1;
    case 0x0C:
    case 0x0D:
      // A free block stays free, or it would go live with its old contents; v0 is 1 either way.
      if (ev_read(cpu, base, index, kEvStatus) != 0)
        ev_write(cpu, base, index, kEvStatus, function == 0x0C ? kEvEnabled : kEvDisabled);
      cpu->gpr[2] = 1;
      *cost = 40;
      return 1;
    default:
      return 0;
  }
}

int hle_shell_entry(CPUState* cpu, uint32_t vector) {
  const uint32_t entry = psx_bios_image.shell_entry_phys;
  if (entry == 0 || vector != entry || !s_boot_skip_on || s_shell_skipped || fntrace_is_game_started()) return 0;
  // One skip per configuration: a later arrival at the shell entry runs the BIOS's own code.
  s_shell_skipped = 1;
  const char* id = psx_bios_image.image_id;
  for (const ShellExitGpu& row : k_shell_exit_gpu) {
    if (!id || std::strcmp(id, row.image_id) != 0) continue;
    const uint32_t gp1_first[] = {row.gp1[0], 0x05000800u, row.gp1[1], row.gp1[2]};
    for (uint32_t w : gp1_first) cpu->write_word(kGp1, w);
    for (uint32_t w : {0xE100060Bu, 0xE3000800u, 0xE4077E7Fu, 0xE5001000u}) cpu->write_word(kGp0, w);
    cpu->write_word(kGp1, 0x03000000u);
    break;
  }
  cpu->gpr[2] = 0;
  hle_record(cpu, entry, 0, 0, kHleShellSkipped);
  return 1;
}

}  // namespace

int bios_hle_dispatch(CPUState* cpu, uint32_t vector) {
  if (vector == 0xA0 || vector == 0xC0) return hle_pass(cpu, vector, cpu->gpr[9]);
  if (vector != 0xB0) return hle_shell_entry(cpu, vector);
  const uint32_t function = cpu->gpr[9];
  const uint32_t base = cpu->read_word(kEvcbArrayWord);
  const uint32_t count = cpu->read_word(kEvcbSizeWord) / kEvcbBytes;
  // A missing table or an implausible size, such as before the kernel has set these words up,
  // leaves the call to the BIOS.
  if (!s_call_hle_on || base == 0 || count < 1 || count > kEvcbMaxBlocks) return hle_pass(cpu, vector, function);
  uint32_t cost = 0;
  if (!hle_event_service(cpu, function, base, count, &cost)) return hle_pass(cpu, vector, function);
  // Charged before logging, so the entry's cycle includes the cost.
  if (cost) psx_timing_charge_scaled(cost);
  hle_record(cpu, vector, function, cpu->gpr[2], kHleHandled);
  return 1;
}

// Each switch needs its address in the BIOS image. With both off the hook is null, and calls are
// then not logged either.
void psx_bios_hle_configure(int calls, int boot_skip) {
  s_call_hle_on = (calls && psx_bios_image.deliver_event_ret != 0) ? 1 : 0;
  s_boot_skip_on = (boot_skip && psx_bios_image.shell_entry_phys != 0) ? 1 : 0;
  s_shell_skipped = 0;
  g_psx_bios_hle_hook = (s_call_hle_on || s_boot_skip_on) ? bios_hle_dispatch : nullptr;
}

int psx_bios_hle_enabled() { return s_call_hle_on; }
int psx_bios_hle_boot_skip_enabled() { return s_boot_skip_on; }
int psx_bios_hle_boot_turbo_active() { return (s_boot_skip_on && !fntrace_is_game_started()) ? 1 : 0; }
const char* psx_bios_hle_backend_name() { return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)"; }
uint64_t psx_hle_ring_seq() { return s_ring_seq; }

// After 20000 entries, numbers 3616 to 19999 can be read; older ones have been overwritten.
const PsxHleRingEntry* psx_hle_ring_entry(uint64_t seq) {
  if (seq >= s_ring_seq || s_ring_seq - seq > kHleRingEntries) return nullptr;
  return &s_ring[seq & kRingMask];
}
