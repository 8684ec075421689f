// The emulated CD-ROM drive: the controller's four byte registers, its command set, read streams,
// sector delivery through the data FIFO and DMA channel 3, and its diagnostic rings.
//
// One module with file-scope state, driven from the bus (cdrom_read / cdrom_write), the cycle timeline
// (cdrom_advance / cdrom_cycles_to_irq) and DMA channel 3 (cdrom_dma_read ...), all declared here. It
// reads the disc only through the handle functions of disc/iso_reader_c.h. Emulator thread only.
#pragma once

#include <cstddef>
#include <cstdint>


// Power-on state, model switches from PSX_CD_* and the disc (null keeps the mounted one). A rejected
// switch value prints its "[CDROM] " line and ends the program with status 2.
// The drive's registers on the bus: addresses are already folded onto 0x1F801800-0x1F801803.
uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value, uint32_t width_bytes);
void cdrom_advance(uint32_t cycles);
uint32_t cdrom_cycles_to_irq(uint32_t irq_mask);
// Whether a byte access to `address` gives the same answer and leaves the drive as it was every time
// until its next event: a read of the status or flag/enable register, or a write of the index it
// holds already, with no tray model, tray notice or register trace to see it.
int cdrom_access_repeats(uint32_t address, int store, uint32_t value);
// The index whose store repeats so (0-3), or -1 while none does.
int cdrom_index_repeats();
// Whether every advance ending before `horizon` would only count toward the next sector while nothing
// else touches the drive, and that counting advance itself.
int cdrom_counts_only_before(uint64_t horizon);
void cdrom_advance_counting(uint32_t cycles);

void cdrom_init(const char* image_path);
// Empties the drive without a lid event, for a set-up without a disc (cdrom_init follows).
void cdrom_unmount();
int cdrom_has_disc();
// A nonzero probe result holds a due interrupt back one 60 Hz frame (the guest is in a handler).
void cdrom_set_exception_probe(int (*probe)());
void cdrom_tick();  // cdrom_advance with one millisecond of guest time

// Load speed: divisor 1 real pace, N faster, 0 instant at g_instant_max_per_frame sectors a frame.
extern int g_disc_speed_divisor;
extern int g_instant_max_per_frame;
extern int g_game_divisor;  // the divisor in force once the game has started

int cdrom_get_speed();
void cdrom_set_speed(int divisor);  // stored unchanged
int cdrom_get_game_speed();
void cdrom_set_game_speed(int divisor);
int cdrom_get_instant_rate();
void cdrom_set_instant_rate(int rate);  // clamped to 1..4096
void cdrom_notify_game_started();       // the game divisor takes over from the boot pace
// Warm CD routes: a Setloc to arm_lba arms the route, its first LBA starts streaming it at rate
// sectors a frame, and every following Setloc must name the next LBA of the list. Out-of-range
// registrations are ignored.
void cdrom_register_warm_route(int arm_lba, const int* lbas, int count, int rate);
void cdrom_warm_route_set_enabled(int enabled);
void cdrom_warm_route_stats_json(char* buffer, int size);  // JSON members, no braces
// Post-load boost: for 180 VBlanks the drive's pending delays are cut to 4,096 cycles.
void cdrom_savestate_boost_vblank();
int cdrom_savestate_cd_wait_active();
int cdrom_savestate_boost_vblanks_remaining();
void cdrom_resync_deadlines_after_restore();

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

// ---- DMA channel 3 and the debug record ----------------------------------------------------------

struct CdromDebugSnapshot {
  uint64_t trace_seq;
  uint8_t index, status, request, irq_enable, irq_flag, mode;
  uint8_t seek_min, seek_sec, seek_sect, pending_cmd, queued_cmd, queued_valid, queued_count;
  int32_t disc_ready, param_count, response_read, response_count, fifo_pos, data_available, fifo_size;
  int32_t reading, read_min, read_sec, read_sect;
  uint8_t read_cmd, filter_file, filter_channel, muted;
  int32_t read_delay, irq_present_in, pending_active, pending_in, pending_armed, speed_divisor;
  uint32_t i_stat;
  int32_t last_lba, last_size, last_frame;
  uint8_t last_mode, last_have_raw;
  uint64_t reserved[2];  // always 0
  uint64_t int1_pended, int1_lost, ring_starved, ring_dropped, consumer_waits, consumer_wait_cycles;
  uint8_t pending_dataready;
};
int cdrom_dma_ready();
uint32_t cdrom_dma_read();
uint32_t cdrom_dma_read_padded();
uint32_t cdrom_dma_sector_word_count();
void cdrom_debug_snapshot(CdromDebugSnapshot* out);
int cdrom_get_setloc_lba();

// ---- Resident reads ------------------------------------------------------------------------------
// Shortcuts for data the mod runtime already holds, taken only in the exact state after a
// double-speed ReadN and only when the image holds the same bytes; 0 changes nothing.
// A whole read of count sectors from first_lba: copy (called once, after every check) moves the
// extent into guest memory, and the drive is left as if the game had read it and stopped.
int cdrom_resident_complete_read(int32_t first_lba, int32_t count, const uint8_t* expected_last,
                                 int (*copy)(void* context), void* context);
// The running read's next sector, delivered now with its INT1.
int cdrom_resident_feed_sector(int32_t lba, const uint8_t* expected);

// ---- Lid, tray and disc roster -------------------------------------------------------------------
// Operations answer 1 done, 0 refused or failed (nothing changed). A disc change opens the lid for two
// seconds of guest time (INT5 [0x11, 0x08] once no other interrupt is pending) and lets it close.

struct IsoHandle;
int cdrom_replace_disc(const char* path);
// Up to eight paths in order; a missing or too long one is an empty entry that selection refuses.
void cdrom_disc_roster_set(const char* const* paths, int count, int selected);
int cdrom_disc_roster_count();
const char* cdrom_disc_roster_path(int entry);  // 1-based; null for none or an empty entry
int cdrom_disc_selected();
void cdrom_disc_scope_tokens_set(const int* tokens, int count);
int cdrom_disc_select(int entry);
void debug_force_cd_reinsert();

struct CdromRouteState {
  int32_t tray_open, media_ready, sector_count, track_count;
};
void cdrom_route_observe(CdromRouteState* out);
IsoHandle* cdrom_route_media_handle();
int cdrom_route_tray_open();
int cdrom_route_tray_close();
int cdrom_route_disc_select(const char* path);
// Types 2 tray open, 3 tray close, 4 disc select; a failure's message goes into error.
int cdrom_route_apply_event(uint8_t type, const char* path, char* error, size_t error_size);
// A temporary mount while a save state is restored; end keeps it or puts the previous image back.
int cdrom_restore_mount_begin(const char* path);
void cdrom_restore_mount_end(int keep);
int cdrom_mounted_sector_count();
int cdrom_mounted_track_count();

// ---- Save states ---------------------------------------------------------------------------------
// The controller's section: its size, written whole, checked without a change, then read (1 done).
uint32_t cdrom_snapshot_bytes();
void cdrom_snapshot_write(uint8_t* out);
int cdrom_snapshot_validate(const uint8_t* payload, uint32_t length);
int cdrom_snapshot_read(const uint8_t* payload, uint32_t length);
// After a load the drive runs faster for a few VBlanks, so the game's pending reads catch up.
void cdrom_accelerate_after_savestate();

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

// The register trace writes a record on every drive register access, so it records only where something
// can read it (a debug server, a route capture's register stream); off, the ring stays untouched.
void cdrom_debug_set_trace(bool on);
bool cdrom_debug_trace_on();
uint64_t cdrom_debug_get_trace(const CdromTraceRecord** ring);
void cdrom_debug_clear_trace();
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** ring);
void cdrom_debug_clear_command_history();
uint64_t cdrom_debug_get_sector_history(const CdromSectorHistoryRecord** ring);
void cdrom_debug_clear_sector_history();
uint64_t cdrom_timing_total();
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out);
// Starts a new statistics window (records, stream starts and the command probes).
void cdrom_timing_reset();
// The window's statistics as JSON members without braces; snprintf's answer (1 for size <= 0).
int cdrom_timing_stats_json(char* buffer, int size);

// Read bursts: delivered data sectors grouped while no more than 30 frames pass between them.
struct CdromBurst {
  uint32_t first_frame, last_frame;
  uint64_t first_ms, last_ms;  // monotonic host clock
  uint32_t sectors;
  int32_t rate, divisor;  // the warm route's rate and divisor 0 while one drives the burst
};
int cdrom_get_bursts(CdromBurst* out, int capacity);  // newest first
uint32_t cdrom_get_burst_total();
// Interrupt results that replaced one the game had not acknowledged yet: how many, and the first and
// last pair with their host frames. The drive keeps no such path today, so they stay 0.
extern uint32_t g_cd_overwrite_count;
extern uint8_t g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_last_prev, g_cd_overwrite_last_new;
extern uint32_t g_cd_overwrite_first_frame, g_cd_overwrite_last_frame;
void cdrom_silent_read_stats(int32_t* stream_starts, int32_t* silent_reads, int32_t* longest_run);

struct CdromLastSectorInfo {
  int32_t data_available, fifo_pos, fifo_size, lba, size, frame;
  uint8_t mode, have_raw;
};
// Copies up to size bytes of the last delivered sector from offset; answers the bytes copied.
int cdrom_debug_copy_last_sector(int offset, int size, uint8_t* destination, CdromLastSectorInfo* info);
