// The drive's byte registers (0x1F801800-0x1F80180F, four mirrored) as the bus's load and store entry
// points reach them: the frame every I/O access takes and the register itself, with no second decode.
// A CD driver polls the drive a byte at a time, so this is the one I/O path worth taking in line.
// Shared by mmio.cpp and the bus; addresses are physical.
#pragma once

#include <cstdint>

#include "diag/diag_services.h"
#include "diag/guest_trace.h"
#include "disc/cdrom.h"
#include "runtime/core/mmio.h"
#include "runtime/core/mmio_held.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/render_pass_guard.h"
#include "runtime/core/store_record.h"

inline bool mmio_drive_byte(uint32_t p) { return p - 0x1F801800u < 0x10u; }

// The status register read or written (the index) and the interrupt flag read change no device's next
// event (the drive marks its tray notices itself).
inline bool mmio_drive_keeps_horizon(uint32_t p, bool store) {
  return p == 0x1F801800u || (!store && p == 0x1F801803u);
}

// The register a byte address reaches: the drive decodes two address lines.
inline uint32_t mmio_drive_port(uint32_t p) { return (p & 3) | 0x1F801800u; }

// Every I/O access first: the devices caught up to now (only the drive's count while the access keeps
// the horizon and nothing is due), then counted.
[[gnu::always_inline]] inline void mmio_access_sync(bool keeps_horizon) {
  if (keeps_horizon) {
    psx_devices_mmio_sync_drive();
  } else {
    psx_devices_mmio_sync();
    g_psx_horizon_stale = 1;
  }
  ++g_mmio_access_count;
  ++g_psx_mmio_gen;
  g_shadow_mmio_hits += g_shadow_mmio_watch;
}

// An I/O store for the store recorder and the I/O write trace, both off in a plain run: one test.
[[gnu::always_inline]] inline void mmio_note_store(uint32_t p, uint32_t v, uint32_t width) {
  if ((static_cast<uint32_t>(g_psx_store_record_on) | g_guest_trace_on) != 0) [[unlikely]] {
    if (g_psx_store_record_on) psx_io_record_note(p, width, true, v);
    if (g_guest_trace_on & kGuestTraceIoWrites) guest_trace_io(p, v, width, 1);
  }
}

// An I/O load's value for the I/O read trace.
[[gnu::always_inline]] inline uint32_t mmio_note_load(uint32_t p, uint32_t v, uint32_t width) {
  if (g_guest_trace_on & kGuestTraceIoReads) [[unlikely]]
    guest_trace_io(p, v, width, 0);
  return v;
}

[[gnu::always_inline]] inline uint32_t mmio_drive_read8(uint32_t p) {
  uint32_t held;
  if (psx_mmio_held_load(p, 1, &held)) return held;
  if (g_psx_render_pass_active && !g_psx_render_pass_guard->device_read(p, 1)) return 0;
  mmio_access_sync(mmio_drive_keeps_horizon(p, false));
  if (g_psx_store_record_on) [[unlikely]]
    psx_io_record_note(p, 1, false, 0);
  const uint32_t v = mmio_note_load(p, cdrom_read(mmio_drive_port(p)) & 0xFF, 1);
  if (mmio_drive_keeps_horizon(p, false) && cdrom_access_repeats(p, 0, 0)) psx_mmio_held_keep(p, 1, v);
  return v;
}

// v: the byte, already masked. The index it holds already changes nothing: under held answers that
// store only commits the batch.
[[gnu::always_inline]] inline void mmio_drive_write8(uint32_t p, uint32_t v) {
  const bool repeats = mmio_drive_keeps_horizon(p, true) && cdrom_access_repeats(p, 1, v);
  if (repeats && g_psx_mmio_held.before != 0 && psx_mmio_held_stand(psx_cycle_count + g_psx_cyc_batch)) {
    psx_mmio_held_access();
    return;
  }
  mmio_access_sync(mmio_drive_keeps_horizon(p, true));
  mmio_note_store(p, v, 1);
  cdrom_write(mmio_drive_port(p), v, 1);
  if (repeats) psx_mmio_held_keep_store();
}
