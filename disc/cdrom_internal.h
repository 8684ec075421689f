// The drive's state and the operations its source files share; only disc/cdrom*.cpp include this.
#pragma once

#include <cstdint>
#include <vector>

#include "disc/cdrom.h"
#include "disc/iso_reader_c.h"

constexpr uint32_t kCdSectorSingle = 451584;  // 75 sectors a second
constexpr uint32_t kCdSectorDouble = 225792;
constexpr uint32_t kCdFrameCycles = 564480;
constexpr uint32_t kCdMinPace = 500;
constexpr uint32_t kCdPresentDelay = 5000;
constexpr int kCdRingSlots = 8;
constexpr int kCdSectorBytes = 2340;
constexpr uint64_t kCdLidCycleOpen = 67737600;  // two seconds

inline uint8_t cd_to_bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

struct CdSectorBuffer {
  uint8_t data[kCdSectorBytes];
  int32_t size, pos;
  bool unread() const { return size > 0 && pos < size; }
};

// Step of the source drive's head-position model (see cd_source_head_advance).
struct CdHead {
  int32_t valid, lba, target, hold_logical, subq_lba;
  uint64_t due;  // next step; all ones frozen
};

// The source timing models chosen at power-on; all 0 is the plain drive.
struct CdSourceModels {
  int32_t xa_eof, toc_seek, explicit_seek, read_pipeline, clock, drive, reset_draw_first;
  int32_t lid_262, lid_242, lid_27, tray_210, cdda;
};

// The source CD-DA model's play state: a two-sector delay line and its own pending interrupt.
struct CdSourceCdda {
  uint32_t resync, q_seen;
  int32_t watch_track;
  uint32_t stepped, primed, line_index, report_tens;
  uint8_t delay_line[2][2352];
  uint8_t irq_response[8];
  uint32_t irq_type, irq_count;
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
  int32_t firmware_model, cold_status_model;
  CdSourceModels models;
  // Source clock: command phases and the ready time after an acknowledge; the drive reset and the head.
  uint64_t src_command_due, src_ready_due, src_reset_due;
  int32_t src_command_phase, src_args_remaining, src_reset_phase, src_read_start_lba;
  CdHead head;
  CdSourceCdda scdda;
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
  uint64_t cdda_sectors_played;
  int32_t xa_stream_active, xa_data_end_pending;
  int32_t xa_hist_l[2], xa_hist_r[2];  // previous sample, the one before
  uint8_t last_valid_subq[12];
  int32_t last_valid_subq_available;

  // Lid: open flag, the shell bit owed to Getstat, a lid-open interrupt waiting, and the due cycle
  // (open: when it closes by itself, all ones held; closed: spin-up done, 0 none).
  uint64_t lid_due;
  uint8_t lid_open, lid_shell_report;
  int32_t lid_irq_pending;
  uint8_t lid_notice_pending, lid_response;  // the 2.10 tray model's open notice and its answer byte
  uint8_t xa_stream_file, xa_stream_channel, xa_stream_coding;

  // The disc and what GetID reports of it.
  IsoHandle* disc;
  char disc_path[512];
  char region_tag[4];
};

extern CdromState g_cd;

// Diagnostics (cdrom.cpp).
// The register trace: off (nothing can read it) a call is one predictable branch and no record.
extern bool g_cd_trace_on;
void cd_trace_record(char kind, uint32_t address, uint32_t value, uint8_t width);
inline void cd_trace(char kind, uint32_t address, uint32_t value, uint8_t width = 0) {
  if (g_cd_trace_on) [[unlikely]]
    cd_trace_record(kind, address, value, width);
}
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
// GetlocP's answer: the CD audio position while playing, else `position`.
void cd_answer_getloc_p(int32_t position);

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

// Disc sound (cdrom_audio.cpp). Frames are interleaved left, right.
constexpr int kCdXaMaxFrames = 9408;  // one 18,900 Hz mono sector at 44,100 Hz
// Decodes the 18 sound groups of an XA sector; answers the frames written (2016 stereo, 4032 mono).
int cd_xa_decode(const uint8_t* raw, uint8_t coding, int32_t hist_l[2], int32_t hist_r[2], int16_t* frames);
// Linear interpolation to 44,100 Hz from phase 0; answers the frames written (at most kCdXaMaxFrames).
int cd_xa_resample(const int16_t* in, int count, uint32_t rate, int16_t* out);
void cd_apply_decode_volume(int16_t* frames, int count);
int cd_maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, const uint8_t info[8]);
void cd_process_cdda_stream(uint32_t elapsed);
// Play starts at `lba` of `track` after `delay` cycles; a running read stream stops.
void cd_cdda_start(int track, int32_t lba, int32_t delay);
void cd_cdda_stop();

// Lid (cdrom_lid.cpp) and mounting (cdrom.cpp).
void cd_process_lid_state();
void cd_present_lid_open_irq();
void cd_process_source_lid_notice();  // the 2.10 tray model's notice of a tray opening
void cd_note_mounted(const char* path);  // path and GetID region of the image now in g_cd.disc
void cd_ring_clear();

// Warm CD routes (cdrom_speed.cpp).
void cd_warm_routes_clear();
void cd_warm_route_disarm();
void cd_warm_route_setloc(int32_t target);
int cd_warm_route_active();
int cd_warm_route_rate();  // sectors a frame of the active route
void cd_warm_route_note_sector();
void cd_warm_route_note_wait(uint32_t cycles);

// Source drive model pieces (cdrom_source.cpp).
struct CdTape {
  std::vector<uint32_t> words;
  uint32_t position = 0, calls = 0;
  uint8_t digest[32] = {};  // SHA-256 of the file header and the words
};
// Reads and checks a "PSX-CD-RNG1" tape file; on failure the tape is left as it was and 0 answered.
int cd_tape_load(CdTape* tape, const char* path);
// Whether the tape's first `prefix` words (at least `minimum`) have the given identity.
int cd_tape_identity_matches(const CdTape& tape, const uint8_t digest[32], uint32_t prefix, uint32_t minimum);
// The next word masked to limit's bit width that is not above limit; an exhausted tape ends the program.
uint32_t cd_tape_draw(CdTape& tape, uint32_t limit);
// Cycles to move the head from sector `from` to `to`.
int64_t cd_source_seek_time(int64_t from, int64_t to, bool motor_on, bool double_speed, bool parked, bool drive_model);
// Steps the head once per sector period up to now: towards target - 1 (target + 1 holding logically),
// jumping back 8 sectors on reaching it, never below -150.
void cd_source_head_advance(CdHead& head, uint64_t now, uint64_t period);

// The source drive model at work (cdrom_source.cpp, cdrom_source_commands.cpp).
[[noreturn]] void cd_source_fail(const char* line);  // "[CDROM] " line, exit status 2
CdTape& cd_source_tape();
uint32_t cd_source_random(uint32_t limit);
inline bool cd_source_any_model() {
  const CdSourceModels& m = g_cd.models;
  return m.toc_seek || m.explicit_seek || m.read_pipeline || m.clock || m.drive || m.cdda || m.xa_eof;
}
// The head model caught up to now (a no-op unless it runs).
void cd_source_head_catch_up();
int cd_source_exec_command(uint8_t command, const uint8_t* params, int count);  // 1 handled
// Second-response hooks of the drive model: 1 when the pending response must wait.
int cd_source_pending_hold(uint8_t command);
void cd_source_pending_complete(uint8_t command);
void cd_source_reset_advance();  // completes a drive reset that is due
int cd_source_pause_delay();
int64_t cd_source_clock_read_seek();
// The source CD-DA model (cdrom_source_audio.cpp).
void cd_source_cdda_stream(uint32_t elapsed);
void cd_source_cdda_present();
// The first valid subchannel Q in the 16 sectors before `from` (direction < 0) or the 32 from it on.
int cd_source_cdda_find_q(int32_t from, int direction);  // seek charged at a stream start under the source clock
