// The controller's registers, FIFOs, command queue and interrupt presentation, the device advance and
// scheduler query, power-on and the model switches, and the diagnostic rings.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/psx_env.h"
#include "debug/debug_services.h"
#include "disc/cdrom_internal.h"
#include "disc/disc_identity.h"
#include "media/spu.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"

CdromState g_cd;
int g_disc_speed_divisor = 1;
int g_instant_max_per_frame = 32;

static CdromTraceRecord s_trace[kCdromTraceEntries];
static uint64_t s_trace_seq;
static CdromCommandRecord s_history[kCdromCommandHistoryEntries];
static uint64_t s_history_seq;
static CdromTimingRecord s_timing[kCdromTimingEntries];
static uint64_t s_timing_total;

namespace {
struct Burst {
  uint32_t first_frame, last_frame;
  uint32_t sectors;
};
Burst s_bursts[128];
uint32_t s_burst_count;
}  // namespace

static uint32_t cap_distance(uint64_t due, uint64_t now) {
  if (due == 0 || due <= now) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(due - now, 0x7FFFFFFFu));
}

// ---- Diagnostic rings ----------------------------------------------------------------------------

void cd_trace(char kind, uint32_t address, uint32_t value, uint8_t width) {
  CdromTraceRecord& r = s_trace[s_trace_seq % kCdromTraceEntries];
  const uint64_t now = psx_cycle_count;
  r.seq = s_trace_seq++;
  r.cycle = now;
  r.guest_ra = debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0;
  r.address = address;
  r.value = value;
  r.func = g_debug_current_func_addr;
  r.store_pc = g_debug_last_store_pc;
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.i_stat = i_stat;
  r.kind = static_cast<uint8_t>(kind);
  r.width = width;
  r.index = g_cd.index_reg;
  r.status = g_cd.stat_reg;
  r.irq_enable = g_cd.irq_enable;
  r.irq_flag = g_cd.irq_flag;
  r.param_count = static_cast<uint8_t>(g_cd.param_count);
  r.response_read = static_cast<uint8_t>(g_cd.response_read);
  r.response_count = static_cast<uint8_t>(g_cd.response_count);
  r.data_available = g_cd.fifo.unread();
  r.request = g_cd.request_reg;
  r.mode = g_cd.mode_reg;
  r.pending_cmd = g_cd.pending.cmd;
  r.pending_active = static_cast<uint8_t>(g_cd.pending.active);
  r.reading = static_cast<uint8_t>(g_cd.reading);
  r.read_cmd = g_cd.read_cmd;
  r.fifo_pos = static_cast<uint32_t>(g_cd.fifo.pos);
  r.fifo_size = static_cast<uint32_t>(g_cd.fifo.size);
  r.cycles_to_pending = g_cd.pending.active ? cap_distance(g_cd.pending.due, now) : 0;
  r.read_delay = static_cast<uint32_t>(g_cd.read_delay);
}

void cd_record_command(char kind, uint8_t command, const uint8_t* params, int count) {
  CdromCommandRecord& r = s_history[s_history_seq % kCdromCommandHistoryEntries];
  r = CdromCommandRecord{};
  r.seq = s_history_seq++;
  r.cycle = psx_cycle_count;
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.func = g_debug_current_func_addr;
  r.store_pc = g_debug_last_store_pc;
  r.i_stat = i_stat;
  r.kind = static_cast<uint8_t>(kind);
  r.command = command;
  count = std::clamp(count, 0, 16);
  r.param_count = static_cast<uint8_t>(count);
  if (count > 0) std::memcpy(r.params, params, static_cast<size_t>(count));
  r.status = g_cd.stat_reg;
  r.request = g_cd.request_reg;
  r.irq_enable = g_cd.irq_enable;
  r.irq_flag = g_cd.irq_flag;
  r.mode = g_cd.mode_reg;
  r.seek_min = g_cd.seek_min;
  r.seek_sec = g_cd.seek_sec;
  r.seek_sect = g_cd.seek_sect;
  r.read_min = static_cast<uint8_t>(g_cd.read_min);
  r.read_sec = static_cast<uint8_t>(g_cd.read_sec);
  r.read_sect = static_cast<uint8_t>(g_cd.read_sect);
  r.read_cmd = g_cd.read_cmd;
  r.reading = static_cast<uint8_t>(g_cd.reading != 0);
  r.pending_cmd = g_cd.pending.cmd;
  r.pending_active = static_cast<uint8_t>(g_cd.pending.active != 0);
  r.queued_cmd = g_cd.queued.cmd;
  r.queued_valid = static_cast<uint8_t>(g_cd.queued.valid != 0);
  r.response_count = static_cast<uint8_t>(std::clamp(g_cd.response_count, 0, 16));
  std::memcpy(r.response, g_cd.response_fifo, r.response_count);
}

int64_t cd_timing_open(uint64_t due, int32_t lba) {
  const uint64_t seq = s_timing_total++;
  CdromTimingRecord& r = s_timing[seq % kCdromTimingEntries];
  r = CdromTimingRecord{};
  r.seq = seq;
  r.due = due ? due : psx_cycle_count;
  r.delivered = psx_cycle_count;
  r.frame = static_cast<int32_t>(static_cast<uint32_t>(s_frame_count));
  r.lba = lba;
  return static_cast<int64_t>(seq);
}

// Stamps a record still in the ring; presentation and raise cycles are kept once set.
void cd_timing_flag(int64_t seq, uint8_t flag, uint64_t presented, uint64_t raised) {
  if (seq < 0 || static_cast<uint64_t>(seq) >= s_timing_total || s_timing_total - static_cast<uint64_t>(seq) > kCdromTimingEntries)
    return;
  CdromTimingRecord& r = s_timing[static_cast<uint64_t>(seq) % kCdromTimingEntries];
  if (r.seq != static_cast<uint64_t>(seq)) return;
  if (flag == 0x20 && (r.flags & 0x20)) return;
  r.flags |= flag;
  if (presented) r.presented = presented;
  if (raised) r.raised = raised;
}

uint64_t cd_timing_count() { return s_timing_total; }

void cd_burst_note_sector() {
  const uint32_t frame = static_cast<uint32_t>(s_frame_count);
  if (s_burst_count == 0 || s_bursts[(s_burst_count - 1) % 128].last_frame + 30 < frame)
    s_bursts[s_burst_count++ % 128] = Burst{frame, frame, 0};
  Burst& b = s_bursts[(s_burst_count - 1) % 128];
  b.sectors++;
  b.last_frame = frame;
}

int cdrom_load_in_progress() {
  if (g_cd.xa_stream_active) return 0;
  if (g_cd.reading) return 1;
  if (s_burst_count == 0) return 0;
  return s_bursts[(s_burst_count - 1) % 128].last_frame + 30 >= static_cast<uint32_t>(s_frame_count);
}

uint64_t cdrom_debug_get_trace(const CdromTraceRecord** ring) {
  if (ring) *ring = s_trace;
  return s_trace_seq;
}
void cdrom_debug_clear_trace() {
  std::memset(s_trace, 0, sizeof s_trace);
  s_trace_seq = 0;
}
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** ring) {
  if (ring) *ring = s_history;
  return s_history_seq;
}
void cdrom_debug_clear_command_history() {
  std::memset(s_history, 0, sizeof s_history);
  s_history_seq = 0;
}
uint64_t cdrom_timing_total() { return s_timing_total; }
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out) {
  if (!out || seq == ~0ull || seq >= s_timing_total || s_timing_total - seq > kCdromTimingEntries) return 0;
  const CdromTimingRecord& r = s_timing[seq % kCdromTimingEntries];
  if (r.seq != seq) return 0;
  *out = r;
  return 1;
}

void cdrom_debug_snapshot(CdromDebugSnapshot* out) {
  *out = CdromDebugSnapshot{};
  out->index = g_cd.index_reg;
  out->status = g_cd.stat_reg;
  out->request = g_cd.request_reg;
  out->irq_enable = g_cd.irq_enable;
  out->irq_flag = g_cd.irq_flag;
  out->mode = g_cd.mode_reg;
  out->seek_lba = static_cast<uint32_t>(g_cd.setloc_lba);
  out->read_lba = static_cast<uint32_t>(cd_read_lba());
  out->fifo_size = static_cast<uint32_t>(std::max(g_cd.fifo.size, 0));
  out->fifo_pos = static_cast<uint32_t>(std::max(g_cd.fifo.pos, 0));
  out->last_lba = static_cast<uint32_t>(g_cd.last_sector_lba);
  out->last_size = static_cast<uint32_t>(g_cd.last_sector_size);
  out->last_mode = g_cd.last_sector_mode;
}

// ---- FIFOs and interrupts ------------------------------------------------------------------------

void cd_response_clear() { g_cd.response_count = g_cd.response_read = 0; }

void cd_response_push(uint8_t byte) {
  if (g_cd.response_count < 16) g_cd.response_fifo[g_cd.response_count++] = byte;
}

void cd_response_single(uint8_t byte) {
  cd_response_clear();
  cd_response_push(byte);
}

void cd_set_irq(uint8_t type) {
  g_cd.irq_generation++;
  g_cd.irq_flag = type;
  g_cd.intc_latched = 0;
  g_cd.irq_present_due = psx_cycle_count + (type == 1 ? 0 : kCdPresentDelay);
  cd_trace('I', 0, type);
  event_ring_record_aux(10, 19, type);
}

void cd_present_irq() {
  const uint64_t now = psx_cycle_count;
  if (g_cd.irq_present_due != 0 && g_cd.irq_present_due > now) return;
  if (g_cd.irq_flag == 0 || g_cd.intc_latched) return;
  if (g_cd.exception_probe && g_cd.exception_probe() && now < g_cd.irq_present_due + kCdFrameCycles) return;
  if ((g_cd.irq_flag & g_cd.irq_enable & 7) == 0) return;
  psx_irq_raise(2, g_cd.irq_flag);
  g_cd.intc_latched = 1;
  g_cd.intc_latched_generation = g_cd.irq_generation;
  event_ring_record(3, 2);
  cd_trace('F', 0, g_cd.irq_flag);
  if (g_cd.irq_flag == 1) cd_timing_flag(g_cd.timing_irq_seq, 0x20, 0, now);
}

void cd_fire_irq() {
  if (g_cd.irq_flag && (g_cd.irq_flag & g_cd.irq_enable & 7) == 0) cd_trace('f', 0, g_cd.irq_flag);
  cd_present_irq();
}

void cd_arm_second_response(uint8_t command, uint64_t delay) {
  g_cd.pending.cmd = command;
  g_cd.pending.active = 1;
  g_cd.pending.armed = 1;
  g_cd.pending.due = psx_cycle_count + delay;
}

void cd_xa_reset() {
  g_cd.xa_hist_l = g_cd.xa_hist_r = 0;
  g_cd.xa_stream_file = g_cd.xa_stream_channel = g_cd.xa_stream_coding = 0xFF;
  g_cd.xa_stream_active = 0;
}

int cd_disc_ready() { return g_cd.disc != nullptr; }

int cdrom_has_disc() { return g_cd.disc != nullptr; }

void cdrom_set_exception_probe(int (*probe)()) { g_cd.exception_probe = probe; }

static void try_execute_queued_command() {
  if (!g_cd.queued.valid || g_cd.irq_flag != 0) return;
  const int n = std::clamp(g_cd.queued.count, 0, 16);
  std::memcpy(g_cd.param_fifo, g_cd.queued.params, static_cast<size_t>(n));
  g_cd.param_count = n;
  const uint8_t command = g_cd.queued.cmd;
  g_cd.queued.cmd = 0;
  std::memset(g_cd.queued.params, 0, sizeof g_cd.queued.params);
  g_cd.queued.count = 0;
  g_cd.queued.valid = 0;
  cd_exec_command(command);
}

// ---- Registers -----------------------------------------------------------------------------------

// Without request bit 7 the data FIFO is invisible; an empty FIFO with sectors waiting is starvation.
static bool data_available() {
  if (g_cd.source_fifo_model) return g_cd.source_fifo_rd < g_cd.source_fifo_end;
  if (!(g_cd.request_reg & 0x80)) return false;
  if (g_cd.fifo.unread()) return true;
  if (g_cd.ring_read != g_cd.ring_write) g_cd.ring_starved++;
  return false;
}

uint32_t cdrom_read(uint32_t address) {
  uint32_t v = 0;
  const uint8_t index = g_cd.index_reg;
  switch (address & 3) {
    case 0:
      v = index | (g_cd.param_count == 0 ? 0x08 : 0) | (g_cd.param_count < 16 ? 0x10 : 0) |
          (g_cd.response_read < g_cd.response_count ? 0x20 : 0) | (data_available() ? 0x40 : 0) |
          (g_cd.queued.valid ? 0x80 : 0);
      break;
    case 1:
      if (index >= 2)
        v = g_cd.pending_vol[index - 2];
      else if (g_cd.response_read < g_cd.response_count)
        v = g_cd.response_fifo[g_cd.response_read++];
      break;
    case 2:
      if (index >= 2)
        v = g_cd.pending_vol[index];
      else if (!data_available())
        v = 0;
      else if (g_cd.source_fifo_model)
        v = g_cd.source_fifo[g_cd.source_fifo_rd++];
      else
        v = g_cd.fifo.data[g_cd.fifo.pos++];
      break;
    default:
      v = (index & 1) ? (g_cd.irq_flag | 0xE0u) : g_cd.irq_enable;
      break;
  }
  cd_trace('R', address, v, 1);
  return v;
}

// The 4096-byte FIFO takes a whole sector once drained, skips a word on bit 6 and empties without either.
static void write_source_fifo_request(uint8_t value) {
  int32_t& rd = g_cd.source_fifo_rd;
  int32_t& end = g_cd.source_fifo_end;
  if (value & 0x80) {
    if (rd < end) return;
    if (g_cd.source_sector_unloaded > 0) {
      end = std::min(g_cd.source_sector_unloaded, 4096);
      std::memcpy(g_cd.source_fifo, g_cd.source_sector, static_cast<size_t>(end));
      g_cd.source_sector_unloaded = 0;
      CdSectorBuffer& slot = g_cd.ring[g_cd.ring_write];
      slot.pos = slot.size;
    } else {
      std::memcpy(g_cd.source_fifo, g_cd.source_sector, kCdSectorBytes);
      std::memset(g_cd.source_fifo + kCdSectorBytes, 0, sizeof g_cd.source_fifo - kCdSectorBytes);
      end = 4096;
    }
    rd = 0;
  } else if (value & 0x40) {
    rd = std::min(rd + 4, end);
  } else {
    rd = end = 0;
  }
}

static void write_request(uint8_t value) {
  g_cd.request_reg = value;
  if (g_cd.source_fifo_model) return write_source_fifo_request(value);
  if (value & 0x80) {
    if (!g_cd.fifo.unread()) cd_fifo_load_from(g_cd.ring_read);
  } else {
    g_cd.fifo.size = g_cd.fifo.pos = 0;
  }
}

static void acknowledge(uint8_t value) {
  const uint8_t before = g_cd.irq_flag & 0x1F;
  g_cd.irq_flag &= static_cast<uint8_t>(~(value & 0x1F));
  if (before && (g_cd.irq_flag & 0x1F) == 0) g_cd.intc_latched = 0;
  if (value & 0x40) g_cd.param_count = 0;
  if (g_cd.pending_dataready && g_cd.pending_present_due == 0) g_cd.pending_present_due = psx_cycle_count + 2000;
  cd_process_pending();
  try_execute_queued_command();
}

static void write_command(uint8_t command) {
  if (g_cd.irq_flag == 0) return cd_exec_command(command);
  const int n = std::clamp(g_cd.param_count, 0, 16);
  g_cd.queued.cmd = command;
  std::memcpy(g_cd.queued.params, g_cd.param_fifo, static_cast<size_t>(n));
  g_cd.queued.count = n;
  g_cd.queued.valid = 1;
  g_cd.param_count = 0;
  cd_trace('Q', 0, command);
  cd_record_command('Q', command, g_cd.queued.params, n);
}

void cdrom_write(uint32_t address, uint32_t value32, uint32_t /*width_bytes*/) {
  const uint8_t value = static_cast<uint8_t>(value32);
  cd_trace('W', address, value, 1);
  const uint8_t index = g_cd.index_reg;
  switch (address & 3) {
    case 0: g_cd.index_reg = value & 3; break;
    case 1:
      if (index == 0) write_command(value);
      else if (index == 3) g_cd.pending_vol[3] = value;
      break;
    case 2:
      if (index == 0) {
        if (g_cd.param_count < 16) g_cd.param_fifo[g_cd.param_count++] = value;
      } else if (index == 1) {
        g_cd.irq_enable = value & 0x1F;
      } else {
        g_cd.pending_vol[index == 2 ? 0 : 2] = value;
      }
      break;
    default:
      if (index == 0) write_request(value);
      else if (index == 1) acknowledge(value);
      else if (index == 2) g_cd.pending_vol[1] = value;
      else if (value & 0x20) std::memcpy(g_cd.decode_vol, g_cd.pending_vol, 4);
      break;
  }
  // A command, acknowledge or mask change may bring the drive's next deadline forward.
  if (address & 3) {
    psx_next_service_cycle = 0;
    g_psx_cycle_fast_limit = 0;
  }
}

// ---- Device advance and scheduler query ----------------------------------------------------------

void cdrom_advance(uint32_t cycles) {
  cd_present_irq();
  cd_process_pending();
  try_execute_queued_command();
  cd_stream_advance(cycles);
  if (g_cd.xa_data_end_pending && g_cd.irq_flag == 0) {
    g_cd.xa_data_end_pending = 0;
    cd_response_single(g_cd.stat_reg);
    cd_set_irq(4);
    cd_fire_irq();
  }
  if (g_cd.read_error_pending && g_cd.irq_flag == 0) {
    g_cd.read_error_pending = 0;
    cd_response_single(g_cd.stat_reg | 0x05);
    cd_set_irq(5);
    cd_fire_irq();
  }
  cd_present_irq();
}

void cdrom_tick() { cdrom_advance(33868); }

uint32_t cdrom_cycles_to_irq(uint32_t irq_mask) {
  if (!(irq_mask & 4)) return 0xFFFFFFFFu;
  const uint64_t now = psx_cycle_count;
  uint32_t best = 0xFFFFFFFFu;
  if (g_cd.irq_flag & g_cd.irq_enable & 7) best = std::min(best, cap_distance(g_cd.irq_present_due, now));
  if (g_cd.pending.active && (g_cd.pending.due > now || g_cd.irq_flag == 0))
    best = std::min(best, cap_distance(g_cd.pending.due, now));
  if (g_cd.pending_present_due) best = std::min(best, cap_distance(g_cd.pending_present_due, now));
  if (g_cd.read_error_pending && g_cd.irq_flag == 0) best = 0;
  if (g_cd.reading && g_cd.read_delay > 0) best = std::min(best, static_cast<uint32_t>(g_cd.read_delay));
  return best;
}

// ---- Power-on --------------------------------------------------------------------------------------

[[noreturn]] static void cd_config_fail(const std::string& line) {
  std::fprintf(stderr, "[CDROM] %s\n", line.c_str());
  std::fflush(stderr);
  std::exit(2);
}

static const char* env_value(const char* name) {
  const char* v = psx_env_get(name);
  return v && *v ? v : nullptr;
}

// The faithful-drive models (source clock, drive, lid, tray and CD-audio models) are not part of this
// drive: a value selecting one is refused rather than ignored.
static int read_model_switches() {
  static const char* const kDefaultModels[] = {"PSX_CD_FIRMWARE_MODEL", "PSX_CD_XA_EOF_MODEL",
                                               "PSX_CD_COLD_STATUS_MODEL", "PSX_CD_TOC_SEEK_MODEL",
                                               "PSX_CD_EXPLICIT_SEEK_MODEL"};
  int firmware_model = 0;
  for (const char* name : kDefaultModels) {
    const char* v = env_value(name);
    if (!v) continue;
    if (std::strcmp(v, "default") == 0) continue;
    if (std::strcmp(name, "PSX_CD_FIRMWARE_MODEL") == 0 && std::strcmp(v, "octoshock-2.2.2") == 0) {
      firmware_model = 1;  // only the Test 0x20 answer differs
      continue;
    }
    cd_config_fail(std::string("Unsupported ") + name + "=" + v);
  }
  const char* pipeline = env_value("PSX_CD_READ_START_MODEL");
  if (pipeline && std::strcmp(pipeline, "octoshock-2.2.2-pipeline") == 0)
    cd_config_fail(std::string("Unsupported PSX_CD_READ_START_MODEL=") + pipeline);
  if (env_value("PSX_CD_SOURCE_CLOCK_TAPE"))
    cd_config_fail("Source clock needs a valid tape, source seek models and source pipeline");
  if (env_value("PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION"))
    cd_config_fail("Source clock extension must preserve the entire original tape prefix");
  if (const char* drive = env_value("PSX_CD_DRIVE_MODEL")) {
    static const char* const kDrives[] = {"octoshock-2.7", "octoshock-2.4.2", "octoshock-2.6.2", "nymashock-1.29.0",
                                          "nymashock-1.32.1"};
    bool known = false;
    for (const char* d : kDrives) known = known || std::strcmp(drive, d) == 0;
    if (!known) cd_config_fail(std::string("Unsupported PSX_CD_DRIVE_MODEL=") + drive);
    cd_config_fail("PSX_CD_DRIVE_MODEL needs the source clock tape");
  }
  if (env_value("PSX_CD_INIT_DRAW_ORDER")) cd_config_fail("PSX_CD_INIT_DRAW_ORDER needs PSX_CD_DRIVE_MODEL");
  if (env_value("PSX_CD_CDDA_MODEL")) cd_config_fail("Invalid source CDDA model or missing clock");
  // PSX_CD_TRAY_MODEL only counts with the 2.7 drive model, which is refused above.
  return firmware_model;
}

static void mount(const char* path) {
  if (g_cd.disc) iso_close(g_cd.disc);
  g_cd.disc = iso_open(path);
  std::memcpy(g_cd.region_tag, "SCEA", 4);
  g_cd.disc_path[0] = '\0';
  if (!g_cd.disc) return;
  std::snprintf(g_cd.disc_path, sizeof g_cd.disc_path, "%s", path);
  const TessivaneV4::DiscIdentity id = TessivaneV4::identify_disc(path, "", 0, false, false, nullptr);
  if (id.region == "PAL") std::memcpy(g_cd.region_tag, "SCEE", 4);
  else if (id.region == "NTSC-J") std::memcpy(g_cd.region_tag, "SCEI", 4);
}

void cdrom_init(const char* image_path) {
  const int firmware_model = read_model_switches();
  if (g_cd.reading) cd_stream_close_bookkeeping();  // an open stream counts for the silent-read statistics
  // Power-on keeps the mounted disc, the stream generation and the silent-read statistics.
  static CdromState old;
  old = g_cd;
  g_cd = CdromState{};
  g_cd.disc = old.disc;
  std::memcpy(g_cd.disc_path, old.disc_path, sizeof g_cd.disc_path);
  std::memcpy(g_cd.region_tag, old.disc ? old.region_tag : "SCEA", 4);
  g_cd.stream_generation = old.stream_generation ? old.stream_generation : 1;
  g_cd.silent_reads = old.silent_reads;
  g_cd.silent_run = old.silent_run;
  g_cd.silent_run_max = old.silent_run_max;
  g_cd.stream_starts = old.stream_starts;
  g_cd.stream_open_seq = -1;
  g_cd.firmware_model = firmware_model;
  const char* dma = env_value("PSX_CD_DMA_MODEL");
  g_cd.source_fifo_model = dma && std::strcmp(dma, "octoshock-2.2.2") == 0;
  g_disc_speed_divisor = 1;
  g_cd.irq_enable = 0x1F;
  g_cd.last_sector_lba = -1;
  g_cd.last_sector_have_raw = 0xFF;
  g_cd.timing_pending_seq = g_cd.timing_irq_seq = -1;
  g_cd.setloc_lba = -1;
  cd_xa_reset();
  spu_cd_audio_reset();
  if (image_path) mount(image_path);
  g_cd.stat_reg = g_cd.disc ? 0x02 : 0x10;
  g_cd.seek_paused = g_cd.disc ? 1 : 0;
  cdrom_debug_clear_trace();
  cdrom_debug_clear_command_history();
  cdrom_debug_clear_sector_history();
  cd_trace('N', 0, g_cd.disc ? 1 : 0);
}
