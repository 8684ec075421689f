// The emulated CD-ROM drive: the controller's four byte registers, its command set, read streams,
// sector delivery through the data FIFO and DMA channel 3, and its diagnostic rings.
//
// One module with file-scope state, driven from the bus (cdrom_read / cdrom_write), the cycle timeline
// (cdrom_advance / cdrom_cycles_to_irq) and DMA channel 3 (runtime/core/device_timing_neighbours.h). It
// reads the disc only through the handle functions of disc/iso_reader_c.h. Emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/bus_neighbours.h"
#include "runtime/core/device_timing_neighbours.h"

// Power-on state, model switches from PSX_CD_* and the disc (null keeps the mounted one). A rejected
// switch value prints its "[CDROM] " line and ends the program with status 2.
void cdrom_init(const char* image_path);
int cdrom_has_disc();
// A nonzero probe result holds a due interrupt back one 60 Hz frame (the guest is in a handler).
void cdrom_set_exception_probe(int (*probe)());
void cdrom_tick();  // cdrom_advance with one millisecond of guest time

// Load speed: divisor 1 real pace, N faster, 0 instant at g_instant_max_per_frame sectors a frame.
extern int g_disc_speed_divisor;
extern int g_instant_max_per_frame;

// Read streams.
uint64_t cdrom_get_stream_generation();
int cdrom_get_stream_start_lba();
// Sector delivery queries.
int cdrom_get_delivered_lba();
int cdrom_load_in_progress();
int cdrom_data_load_read_now();
int cdrom_xa_mode_enabled();
int cdrom_data_read_active();
int cdrom_xa_stream_active();
int cdrom_fmv_stream_pending();
uint64_t cdrom_get_dataready_fires();
// Sectors the image could not supply: the stream stopped with INT5 instead of delivering zeros.
uint64_t cdrom_get_unreadable_sectors();

// ---- Diagnostic rings ----------------------------------------------------------------------------

struct CdromTraceRecord {
  uint64_t seq, cycle;
  uint32_t guest_ra, address, value, func, store_pc, frame, i_stat;
  uint8_t kind, width, index, status, irq_enable, irq_flag;
  uint8_t param_count, response_read, response_count, data_available, request, mode;
  uint8_t pending_cmd, pending_active, reading, read_cmd;
  uint32_t fifo_pos, fifo_size, cycles_to_pending, read_delay;
};
constexpr uint32_t kCdromTraceEntries = 65536;

struct CdromCommandRecord {
  uint64_t seq, cycle;
  uint32_t frame, func, store_pc, i_stat;
  uint8_t kind, command, param_count, params[16];
  uint8_t status, request, irq_enable, irq_flag, mode;
  uint8_t seek_min, seek_sec, seek_sect, read_min, read_sec, read_sect;
  uint8_t read_cmd, reading, pending_cmd, pending_active, queued_cmd, queued_valid, tape_on;
  uint32_t tape_pos, clock_draws;
  uint8_t play_debug[32];  // the source CD-audio model's play record; zero without that model
  uint8_t response_count, response[16];
};
constexpr uint32_t kCdromCommandHistoryEntries = 8192;

struct CdromSectorHistoryRecord {
  uint64_t seq;
  int32_t lba, length;
  uint32_t frame;
  uint8_t mode, raw, info[8];
  uint16_t sample_length;
  uint8_t sample[128];
};
constexpr uint32_t kCdromSectorHistoryEntries = 8192;

struct CdromTimingRecord {
  uint64_t seq, due, delivered, presented, raised;
  int32_t frame, lba;
  uint8_t flags;
};
constexpr uint32_t kCdromTimingEntries = 4096;

uint64_t cdrom_debug_get_trace(const CdromTraceRecord** ring);
void cdrom_debug_clear_trace();
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** ring);
void cdrom_debug_clear_command_history();
uint64_t cdrom_debug_get_sector_history(const CdromSectorHistoryRecord** ring);
void cdrom_debug_clear_sector_history();
uint64_t cdrom_timing_total();
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out);
