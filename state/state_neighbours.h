// What the save-state modules ask of subsystems that own no header for it yet: the interpreter
// checkpoint, the CD-ROM and serial-port sections, plug-in state, the faithful GPU's wires, HD-texture
// residency, the on-screen display and key map. Direct calls: the real modules define them;
// the state tests stand in recording fakes (state/tests/fakes/).
#pragma once

#include <cstdint>

// Interpreter checkpoint and pending load delay (36 bytes).
void dirty_ram_checkpoint_write(uint8_t* out);
int dirty_ram_checkpoint_validate(const uint8_t* payload, uint32_t length);
int dirty_ram_checkpoint_read(const uint8_t* payload, uint32_t length);
uint32_t dirty_ram_checkpoint_pc(uint32_t pc);

// CD-ROM controller.
#include "disc/cdrom.h"

// Serial port, pads and cards.
uint32_t sio_snapshot_bytes();
void sio_snapshot_write(uint8_t* out);
int sio_snapshot_validate(const uint8_t* payload, uint32_t length);
int sio_snapshot_read(const uint8_t* payload, uint32_t length);
int sio_snapshot_shape_ok(uint32_t length);

// Plug-ins: owned guest memory, snapshot participants, netplay profile.
#include "runtime/core/mod_arenas.h"
// The plug-ins' snapshot records (readiness, layout cookie, the record blob): mods/mod_services.h.
#include "mods/mod_services.h"

// Faithful GPU timing wires (two 80-byte raster records; the 384-byte service record).
void source_gpu_raster_wire_write(uint8_t* out160);
int source_gpu_raster_wire_read(const uint8_t* payload, uint32_t length);
void source_gpu_service_wire_write(uint8_t* out384);
int source_gpu_service_wire_read(const uint8_t* payload, uint32_t length);
void source_gpu_runtime_rederive_returns();

// Guest cycle scale: 1 while guest cycles are unscaled.
int psx_guest_cycle_scale_config();

// Game-started flag of the function tracer, restored from a state.
void fntrace_restore_game_started(int started);

// Precision geometry history, dropped when the CPU state is replaced.
void gte_precision_timeline_invalidate();

// On-screen display and the host key map.
void host_osd_push(const char* text, int ms);  // 2,000 ms when 0 or less; empty text ignored
int host_keymap_label(int action, char* buf, uint32_t size);  // action 5: rewind; empty when unbound

// Plug-ins' title netplay profile (save states allowed, rollback, state digest).
#include "mods/netplay_profile.h"
