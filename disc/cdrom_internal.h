// The drive's state and the operations its source files share; only disc/cdrom*.cpp include this.
#pragma once

#include <cstdint>

#include "disc/cdrom.h"
#include "disc/iso_reader_c.h"

constexpr uint32_t kCdSectorSingle = 451584;  // 75 sectors a second
constexpr uint32_t kCdSectorDouble = 225792;
constexpr uint32_t kCdFrameCycles = 564480;
constexpr uint32_t kCdMinPace = 500;
constexpr uint32_t kCdPresentDelay = 5000;
constexpr int kCdRingSlots = 8;
constexpr int kCdSectorBytes = 2340;

inline uint8_t cd_to_bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

struct CdSectorBuffer {
  uint8_t data[kCdSectorBytes];
  int32_t size, pos;
  bool unread() const { return size > 0 && pos < size; }
};

struct CdromState {
  // Registers, FIFOs and interrupt presentation.
  uint8_t index_reg, stat_reg, irq_flag, irq_enable, request_reg;
  uint8_t param_fifo[16];
  int32_t param_count;
  uint8_t response_fifo[16];
  int32_t response_count, response_read;
  uint8_t pending_vol[4], decode_vol[4];
  struct {
    uint8_t cmd, params[16];
    int32_t count, valid;
  } queued;
  struct {
    uint8_t cmd;
    int32_t active, armed;
    uint64_t due;
  } pending;
  uint64_t irq_present_due;
  int32_t intc_latched, irq_generation, intc_latched_generation;
  int (*exception_probe)();

  // Command state.
  uint8_t seek_min, seek_sec, seek_sect;
  int32_t setloc_lba, setloc_pending, setloc_seek_far;
  uint8_t mode_reg, filter_file, filter_channel, muted;
  int32_t firmware_model;
  uint64_t probe_motor_count, probe_motor_cycles, probe_stop_count, probe_stop_cycles;
  uint64_t probe_pause_count, probe_pause_cycles, probe_seek_count, probe_seek_cycles;

  // Read stream.
  int32_t reading;
  uint8_t read_cmd;
  int32_t read_min, read_sec, read_sect;
  int32_t read_delay;
  uint8_t read_has_sector;
  uint64_t timing_next_due, stream_generation;
  int64_t stream_open_seq;
  uint32_t silent_reads, silent_run, silent_run_max, stream_starts;
  uint64_t timing_stream_starts, probe_read_start_count, probe_read_start_cycles;
  int32_t accel_block_accum;
  uint64_t accel_waits, accel_wait_cycles;
  int32_t seek_paused;

  // Sector ring, data FIFO, last sector and the held-back INT1.
  CdSectorBuffer ring[kCdRingSlots];
  int32_t ring_write, ring_read;
  uint64_t ring_dropped, ring_starved;
  CdSectorBuffer fifo;
  int32_t last_sector_lba, last_sector_size;
  uint8_t last_sector_buffer[kCdSectorBytes];
  uint8_t last_sector_mode;
  uint32_t last_sector_frame;
  uint8_t last_sector_have_raw, last_sector_raw_mode;
  uint8_t last_xa_file, last_xa_channel, last_xa_submode, last_xa_coding;
  uint8_t pending_dataready, pending_dataready_stat;
  int32_t pending_dataready_slot;
  uint64_t pending_present_due;
  int64_t timing_pending_seq, timing_irq_seq;
  uint64_t int1_pended, int1_lost, dataready_fires, unreadable_sectors;
  // The 4096-byte data FIFO variant (PSX_CD_DMA_MODEL), fed from the last delivered sector.
  int32_t source_fifo_model;
  uint8_t source_fifo[4096];
  int32_t source_fifo_rd, source_fifo_end;
  uint8_t source_sector[kCdSectorBytes];
  int32_t source_sector_unloaded;
  int32_t read_error_pending;  // an unreadable sector's INT5, waiting for the acknowledge

  // CD audio and XA state the commands stop and reset (played by the audio model).
  int32_t cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end_pending;
  int32_t xa_stream_active, xa_data_end_pending, xa_hist_l, xa_hist_r;
  uint8_t xa_stream_file, xa_stream_channel, xa_stream_coding;

  // The disc and what GetID reports of it.
  IsoHandle* disc;
  char disc_path[512];
  char region_tag[4];
};

extern CdromState g_cd;

// Diagnostics (cdrom.cpp).
void cd_trace(char kind, uint32_t address, uint32_t value, uint8_t width = 0);
void cd_record_command(char kind, uint8_t command, const uint8_t* params, int count);
int64_t cd_timing_open(uint64_t due, int32_t lba);
void cd_timing_flag(int64_t seq, uint8_t flag, uint64_t presented, uint64_t raised);
uint64_t cd_timing_count();
void cd_burst_note_sector();

// Registers and interrupts (cdrom.cpp).
void cd_set_irq(uint8_t type);  // INT1 presented now, every other type 5,000 cycles later
void cd_fire_irq();
void cd_present_irq();
void cd_response_clear();
void cd_response_push(uint8_t byte);
void cd_response_single(uint8_t byte);
void cd_arm_second_response(uint8_t command, uint64_t delay);
void cd_xa_reset();
int cd_disc_ready();

// Commands (cdrom_commands.cpp).
void cd_exec_command(uint8_t command);
void cd_process_pending();

// Streams and sectors (cdrom_read.cpp).
uint32_t cd_sector_period();
int32_t cd_read_lba();
void cd_set_read_lba(int32_t lba);
void cd_start_read_stream(uint8_t command);
void cd_stop_read_stream();
int cd_read_continues_current_stream();
int cd_reject_audio_disc_data_read();
int cd_pause_complete_delay();
void cd_stream_close_bookkeeping();
// 1 delivered to the ring, 0 withheld from the data path, -1 the image could not supply it.
int cd_read_sector_at(int minute, int second, int frame);
void cd_advance_read_position();
void cd_fifo_load_from(int slot);
void cd_stream_advance(uint32_t cycles);
