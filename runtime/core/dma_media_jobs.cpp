/*
 * Moves CD-ROM and MDEC data for DMA channels 3, 0 and 1 in pieces. A start routine arms a job,
 * and later service calls hand it guest cycles as credit, which pays for words until the job's
 * count reaches zero and the channel is completed. Words move while the device reports ready, and
 * the advanced address goes back to MADR so that the next call resumes there. The CD-ROM path also
 * keeps an open history entry, copied to a ring when it is closed, and a log of finished
 * transfers. A separate host entry writes sector data into RAM at once, with the same capture and
 * log steps.
 */
#include "runtime/core/dma_media_jobs.h"

#include <algorithm>
#include <cstring>

#include "common/ring_clear.h"
#include "diag/diag_services.h"
#include "disc/cdrom.h"
#include "gpu/gpu_ws.h"
#include "gpu/source_gpu_runtime.h"
#include "input/sio.h"
#include "media/audio_trace.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dma_internal.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/overlay_capture.h"

namespace {
struct CdDmaLogEntry {
  uint32_t lba, addr, bytes;
};
}  // namespace

static CdromDmaHistoryEntry cdrom_dma_history[kCdromDmaHistoryEntries];
static CdromDmaHistoryEntry cdrom_dma_active_entry;
static uint8_t cdrom_dma_history_active;
static uint64_t cdrom_dma_history_seq;
static CdDmaLogEntry cd_dma_log[kCdDmaLogEntries];
static uint32_t cd_dma_log_head;
static uint32_t cd_dma_log_total;

// The buffer the sound-and-code tools watch is never code: DMA into it is neither logged nor captured.
static bool dma_cd_capture_range(uint32_t address) { return address < 0x1C0000 || address > 0x1FFFFF; }

// Credit is pinned at the maximum instead of wrapping: 0xFFFFFFF0 plus 0x20 gives 0xFFFFFFFF, not
// 0x10.
static uint32_t sat_add(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

// Empties the three jobs and the history. The CD-ROM log and its total are left as they are.
void dma_media_reset() {
  g_dma.mdec_async[0] = g_dma.mdec_async[1] = DmaAsyncJob{};
  g_dma.cdrom_async = DmaAsyncJob{};
  dma_debug_clear_cdrom_history();
}

// ---- CD-ROM history and log ----------------------------------------------------------------------

static void cd_dma_log_append(int32_t lba, uint32_t addr, uint32_t bytes) {
  cd_dma_log[cd_dma_log_head] = CdDmaLogEntry{static_cast<uint32_t>(lba), addr, bytes};
  // Head and total advance together, so the slot of entry n is n modulo the log size;
  // cd_dma_log_get_entry relies on this.
  cd_dma_log_head = (cd_dma_log_head + 1) % kCdDmaLogEntries;
  ++cd_dma_log_total;
}

// Records the registers and drive state as they are before the first word. The entry stays outside
// the ring until dma_cdrom_history_close copies it in.
static void cdrom_history_open(uint32_t address, uint32_t words) {
  CdromDebugSnapshot snap{};
  cdrom_debug_snapshot(&snap);
  CdromDmaHistoryEntry& e = cdrom_dma_active_entry;
  e = CdromDmaHistoryEntry{};
  e.seq = cdrom_dma_history_seq++;
  e.start_frame = static_cast<uint32_t>(s_frame_count);
  e.start_addr = e.end_addr = address;
  e.words = words;
  e.bcr = g_dma.channels[3].bcr;
  e.chcr = g_dma.channels[3].chcr;
  e.dpcr = g_dma.dpcr;
  e.dicr_start = dma_get_dicr();
  e.i_stat_start = i_stat;
  e.func_addr = g_debug_current_func_addr;
  e.store_pc = g_debug_last_store_pc;
  e.sector_lba = static_cast<uint32_t>(snap.last_lba);
  e.sector_bytes = static_cast<uint32_t>(snap.fifo_size ? snap.fifo_size : snap.last_size);
  e.fifo_pos_start = static_cast<uint32_t>(snap.fifo_pos);
  e.sector_mode = static_cast<uint8_t>(snap.last_mode ? snap.last_mode : snap.mode);
  e.fifo_data_start = snap.fifo_pos < snap.fifo_size;
  cdrom_dma_history_active = 1;
}

void dma_cdrom_history_close(bool completed, uint32_t end_address) {
  // Closing without an open entry does nothing, so stop paths can call this unconditionally.
  if (!cdrom_dma_history_active) return;
  CdromDebugSnapshot snap{};
  cdrom_debug_snapshot(&snap);
  CdromDmaHistoryEntry& e = cdrom_dma_active_entry;
  e.end_addr = dma_ram_address(end_address);
  e.end_frame = static_cast<uint32_t>(s_frame_count);
  e.dicr_end = dma_get_dicr();
  e.i_stat_end = i_stat;
  e.fifo_pos_end = static_cast<uint32_t>(snap.fifo_pos);
  e.fifo_data_end = snap.fifo_pos < snap.fifo_size;
  e.completed = completed ? 1 : 0;
  // With 8192 slots, sequence number 8192 replaces entry 0.
  cdrom_dma_history[e.seq % kCdromDmaHistoryEntries] = e;
  cdrom_dma_history_active = 0;
}

void dma_cdrom_history_record_word(uint32_t word) {
  if (!cdrom_dma_history_active) return;
  CdromDmaHistoryEntry& e = cdrom_dma_active_entry;
  // Keeps the first 16 words and a sliding window of the latest 16. After 20 words, first_words
  // holds words 0-15 and last_words holds words 4-19.
  if (e.first_count < 16) e.first_words[e.first_count++] = word;
  if (e.last_count == 16) {
    std::memmove(e.last_words, e.last_words + 1, 15 * sizeof(uint32_t));
    e.last_words[15] = word;
  } else {
    e.last_words[e.last_count++] = word;
  }
  ++e.words_done;
}

// ---- CD-ROM job ----------------------------------------------------------------------------------

void start_async_cdrom_transfer() {
  DmaAsyncJob& job = g_dma.cdrom_async;
  // A second start while a job is active is ignored, so the count and address of the running job
  // survive.
  if (job.active) return;
  const DmaChannelRegs& ch = g_dma.channels[3];
  job.active = 1;
  job.started = 0;
  const uint32_t size = ch.bcr & 0xFFFF, count = ch.bcr >> 16;
  // A block size of 0 takes the sector's word count. Sync mode 1 multiplies size by count, with a
  // count of 0 taken as 1; other modes use the size alone. BCR 0x00020200 gives 0x400 words in
  // mode 1 and 0x200 otherwise.
  uint32_t n = size;
  if (size == 0)
    n = cdrom_dma_sector_word_count();
  else if (((ch.chcr >> 9) & 3) == 1)
    n = size * (count ? count : 1);
  job.total = job.left = n;
  job.start_addr = dma_ram_address(ch.madr);
  job.credit = 0;
  cdrom_history_open(job.start_addr, n);
  // With nothing to move, no service call would ever bring the count to zero, so the channel
  // completes here.
  if (n == 0) {
    dma_cdrom_history_close(true, ch.madr);
    job = DmaAsyncJob{};
    g_dma.delayed_complete[3] = DmaDelayedComplete{};
    complete_transfer(3);
  }
}

// Also called by the source model's CD row with its own end address. The job is cleared only after
// the capture step, which needs its start address and total.
void finish_async_cdrom_transfer(uint32_t end) {
  DmaAsyncJob& job = g_dma.cdrom_async;
  DmaChannelRegs& ch = g_dma.channels[3];
  dma_cdrom_history_close(true, end);
  // A backward transfer runs down from start_addr, so the range built upwards from it below would
  // not describe the data.
  if (!(ch.chcr & kChcrBackward) && job.total > 0 && dma_cd_capture_range(job.start_addr)) {
    // The product is taken in 64 bits because a large block count times 4 can exceed 32; the
    // length is then cut at the end of RAM.
    const uint32_t bytes =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t(job.total) * 4, g_psx_ram_size - job.start_addr));
    const int lba = cdrom_get_setloc_lba();
    if (lba >= 0) cd_dma_log_append(lba, job.start_addr, bytes);
    overlay_capture_on_dma(job.start_addr, bytes, memory_get_ram_ptr() + job.start_addr);
  }
  ch.madr = end;
  job = DmaAsyncJob{};
  g_dma.delayed_complete[3] = DmaDelayedComplete{};
  complete_transfer(3);
}

void dma_cdrom_service(uint32_t cycles) {
  DmaAsyncJob& job = g_dma.cdrom_async;
  DmaChannelRegs& ch = g_dma.channels[3];
  // Bit 15 of DPCR is the enable bit of channel 3 (4 * 3 + 3).
  if (!job.active || !(ch.chcr & kChcrBusy) || !(g_dma.dpcr & (1u << 15)) || (ch.chcr & kChcrToDevice)) return;
  // Returns before credit is added, so time spent waiting for the drive does not build up into a
  // burst.
  if (!cdrom_dma_ready()) return;
  job.credit = sat_add(job.credit, cycles);
  dma_set_context(3, ch.madr);
  uint32_t a = dma_ram_address(ch.madr);
  // The count is still untouched, so the capture code sees the old contents of the whole range
  // before the first word overwrites them.
  if (job.left == job.total && dma_cd_capture_range(a))
    overlay_capture_before_dma(a, static_cast<uint32_t>(std::min<uint64_t>(uint64_t(job.total) * 4, g_psx_ram_size - a)));
  uint32_t moved = 0;
  // Each word costs one cycle. Readiness is asked again per word because reading can drain the
  // drive's data.
  while (job.left > 0 && moved < job.credit && cdrom_dma_ready()) {
    const uint32_t w = cdrom_dma_read();
    g_dma_cur_madr = a;
    psx_write_word(a, w);
    dma_cdrom_history_record_word(w);
    dirty_ram_mark_executable_range(a, 4);
    a = dma_step_address(a, ch.chcr);
    --job.left;
    ++moved;
  }
  job.credit -= moved;
  ch.madr = a;
  if (job.left == 0) finish_async_cdrom_transfer(a);
}

// The input checks come before any change to shared state. The DMA context globals are saved and
// put back, so a transfer already in progress keeps its own channel, address and count.
int dma_host_cdrom_write(uint32_t addr, const uint8_t* data, uint32_t bytes, int32_t lba) {
  if ((addr & 3) || (bytes & 3) || (!data && bytes > 0)) return 0;
  addr &= g_psx_ram_mask & 0x7FFFFCu;
  // Comparing against the space left avoids the wrap that addr + bytes could produce.
  if (addr >= g_psx_ram_size || bytes > g_psx_ram_size - addr) return 0;
  if (bytes == 0) return 1;
  const int32_t saved_ch = g_dma_cur_ch;
  const uint32_t saved_madr = g_dma_cur_madr, saved_bcr = g_dma_cur_bcr;
  ++g_dma_exec_depth;
  g_dma_cur_ch = 3;
  g_dma_cur_bcr = bytes / 4;
  const bool capture = dma_cd_capture_range(addr);
  if (capture) overlay_capture_before_dma(addr, bytes);
  for (uint32_t off = 0; off < bytes; off += 4) {
    uint32_t w;
    // The host buffer need not be aligned, hence memcpy instead of a word load.
    std::memcpy(&w, data + off, 4);
    g_dma_cur_madr = addr + off;
    psx_write_word(addr + off, w);
  }
  dirty_ram_mark_executable_range(addr, bytes);
  if (capture) {
    if (lba >= 0) cd_dma_log_append(lba, addr, bytes);
    overlay_capture_on_dma(addr, bytes, memory_get_ram_ptr() + addr);
  }
  g_dma_cur_ch = saved_ch;
  g_dma_cur_madr = saved_madr;
  g_dma_cur_bcr = saved_bcr;
  --g_dma_exec_depth;
  return 1;
}

// Returns the next sequence number. An entry still open has already used a number but is not in
// the ring yet.
uint64_t dma_debug_get_cdrom_history(const CdromDmaHistoryEntry** ring) {
  if (ring) *ring = cdrom_dma_history;
  return cdrom_dma_history_seq;
}

void dma_debug_clear_cdrom_history() {
  tv_ring_clear_written(cdrom_dma_history, cdrom_dma_history_seq);
  cdrom_dma_active_entry = CdromDmaHistoryEntry{};
  cdrom_dma_history_active = 0;
  cdrom_dma_history_seq = 0;
}

uint32_t cd_dma_log_get_total() { return cd_dma_log_total; }

void cd_dma_log_get_entry(uint32_t index, int32_t* lba, uint32_t* addr, uint32_t* bytes) {
  // Accepts the newest 65536 entries. With a total of 70000, index 4464 is the oldest one
  // accepted; 4463 is refused, and then only lba is written, as -1.
  if (index >= cd_dma_log_total || cd_dma_log_total - index > kCdDmaLogEntries) {
    if (lba) *lba = -1;
    return;
  }
  const CdDmaLogEntry& e = cd_dma_log[index % kCdDmaLogEntries];
  if (lba) *lba = static_cast<int32_t>(e.lba);
  if (addr) *addr = e.addr;
  if (bytes) *bytes = e.bytes;
}

// ---- MDEC jobs -----------------------------------------------------------------------------------

void dma_mdec_start(int c, uint32_t words, uint32_t address) {
  DmaAsyncJob& job = g_dma.mdec_async[c];
  job.active = job.started = 1;
  job.total = job.left = words;
  job.credit = 0;
  if (c == 0)
    mdec_debug_dma_in_start(address);
  else
    mdec_debug_dma_out_start(address);
}

static void dma_mdec_finish(int c) {
  // Read before cancel_async_transfer is called on the same channel.
  const uint32_t total = g_dma.mdec_async[c].total;
  if (c == 0)
    mdec_debug_dma_in_end(total);
  else
    mdec_debug_dma_out_end();
  cancel_async_transfer(c);
  complete_transfer(c);
}

void dma_mdec_service(int c, uint32_t cycles) {
  DmaAsyncJob& job = g_dma.mdec_async[c];
  DmaChannelRegs& ch = g_dma.channels[c];
  if (!job.active || !(ch.chcr & kChcrBusy) || !(g_dma.dpcr & (1u << (4 * c + 3)))) return;
  const bool to_device = (ch.chcr & kChcrToDevice) != 0;
  // Channel 0 must run towards the device and channel 1 towards RAM. With the wrong direction the
  // channel completes without moving its remaining words.
  if ((c == 0) != to_device) {
    dma_mdec_finish(c);
    return;
  }
  if (!(c == 0 ? mdec_dma_write_ready() : mdec_dma_read_ready())) return;
  // Cycles per word: 1 into the MDEC, 14 out of it.
  const uint32_t cost = c == 0 ? 1 : 14;
  uint32_t limit;
  // On overflow the credit saturates, and 0x12492492 is 0xFFFFFFFF / 14, the word limit for that
  // credit.
  if (job.credit > 0xFFFFFFFFu - cycles) {
    job.credit = 0xFFFFFFFFu;
    limit = c == 0 ? 0xFFFFFFFFu : 0x12492492u;
  } else {
    job.credit += cycles;
    limit = job.credit / cost;
  }
  // Words move in batches of 32, or the rest.
  if (limit < std::min(job.left, 32u)) return;
  uint32_t a = dma_ram_address(ch.madr);
  uint32_t moved = 0;
  if (c == 0 && !(ch.chcr & kChcrBackward)) {
    const uint8_t* ram = memory_get_ram_ptr();
    while (job.left > 0 && limit > 0 && mdec_dma_write_ready()) {
      // A bulk write must not read past the end of RAM. The offer stops there, the mask below
      // wraps the address to 0 and the loop goes on with the rest.
      const uint32_t room = (g_psx_ram_size - a) / 4;
      const uint32_t offer = std::min({limit, job.left, room});
      uint32_t taken = 0;
      if (offer > 0) taken = mdec_dma_write_words(reinterpret_cast<const uint32_t*>(ram + a), offer);
      // Without this exit, a device that takes nothing would keep the loop spinning.
      if (taken == 0) break;
      moved += taken;
      job.left -= taken;
      limit -= taken;
      a = (a + 4 * taken) & g_psx_ram_mask & 0x7FFFFFu;
    }
  } else if (c == 0) {
    while (job.left > 0 && limit > 0 && mdec_dma_write_ready()) {
      mdec_dma_write_word(psx_read_word(a));
      a = dma_step_address(a, ch.chcr);
      ++moved;
      --job.left;
      --limit;
    }
  } else {
    dma_set_context(1, ch.madr);
    while (job.left > 0 && limit > 0 && mdec_dma_read_ready()) {
      g_dma_cur_madr = a;
      psx_write_word(a, mdec_dma_read_word());
      a = dma_step_address(a, ch.chcr);
      ++moved;
      --job.left;
      --limit;
    }
  }
  if (moved == 0) return;
  // Credit below the price of a word is kept: 450 cycles on channel 1 pay for 32 words (448) and
  // leave 2.
  job.credit -= static_cast<uint32_t>(std::min<uint64_t>(uint64_t(moved) * cost, job.credit));
  ch.madr = a;
  if (job.left == 0) dma_mdec_finish(c);
}
