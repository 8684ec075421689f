// boot_state: header, framing, the section table and the three destinations; loading checks every
// section before it applies any.
#include "state/boot_state.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/atomic_file.h"
#include "common/byte_cursor.h"
#include "common/psx_env.h"
#include "diag/dispatch_rings.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/gpu_ws.h"
#include "gpu/source_gpu_runtime.h"
#include "input/sio.h"
#include "media/audio_trace.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "mods/mod_services.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dma.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/memory.h"
#include "runtime/core/mmio.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"
#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_capture.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/precise_slice.h"

namespace {

// Turns the running machine into one blob of a 36-byte header and framed sections, and puts such a
// blob back. Saving brings the devices up to the present, captures the plug-in blob, then walks
// kSections in order through a BootStateWriter. Loading goes through the header check, bs_parse
// and the per-section checks, and only then applies sections in kApplyOrder and runs the follow-up
// steps. The VRAM mirror, the pending values, the CPU pointer and the bitmap copy are module-wide,
// so saves and loads must not overlap.
constexpr uint32_t kCodegenHash = 0x68AD6057u;
constexpr uint32_t kAbiTag = 37;
constexpr uint32_t kCodegenVersion = 19;
// 1024 x 512 pixels of two bytes, 1,048,576 bytes; one row is 1024 x 2 = 2048 bytes, the unit of
// dirty tracking.
constexpr uint32_t kVramBytes = 1024 * 512 * 2;
constexpr uint32_t kVramRowBytes = 2048;
// Section ids index BsTable::s directly, so usable ids run from 1 to 31. A new id of 32 or more
// would be skipped by bs_parse unless this grows.
constexpr int kMaxId = 32;

// ---- Module state ----

uint8_t* s_vram_mirror = nullptr;  // 1 MiB, allocated on first raw capture or load
// Set while the mirror equals VRAM as it was when the dirty rows were last cleared. Only then is
// copying the dirty rows enough to bring it up to date.
int s_vram_mirror_valid = 0;
uint32_t s_last_vram_dirty_rows = 512;
int s_last_vram_incremental = 0;

char s_capture_path[512] = "";
uint32_t s_capture_checksum = 0, s_capture_entry_pc = 0;

// Values read by section handlers but put into the machine only after the apply loop, when the
// interrupt and game-start follow-up steps have their turn.
uint32_t s_pending_vblank_phase = 0;
int s_pending_vblank_phase_valid = 0;
int s_pending_game_started = 0;

const CPUState* s_writing_cpu = nullptr;  // the copy whose CPU section is being written

double bs_now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- Section contents built here ----

void cpu_section_write(uint8_t* out) {
  // The write callbacks take only an output pointer, so bs_save_body passes the CPU through this
  // static. It must be set before section 1 is written.
  const CPUState& c = *s_writing_cpu;
  PsxByteWriter w(out, kBootStateCpuBytes);
  for (uint32_t v : c.gpr) w.u32(v);
  // Stored through dirty_ram_checkpoint_pc instead of straight from c.pc. It lies at byte 128,
  // after the general registers, where boot_state_peek_cpu_pc_buffer reads it.
  w.u32(dirty_ram_checkpoint_pc(c.pc));
  w.u32(c.hi);
  w.u32(c.lo);
  for (uint32_t v : c.cop0) w.u32(v);
  for (uint32_t v : c.gte_data) w.u32(v);
  for (uint32_t v : c.gte_ctrl) w.u32(v);
  w.u64(c.muldiv_ready_cycle);
  w.u64(c.gte_ready_cycle);
  w.bytes(c.read_absorb, sizeof c.read_absorb);
  w.u8(c.read_absorb_which);
  w.u8(c.read_fudge);
  w.u8(c.ld_which);
  w.u32(c.ld_absorb);
  w.u32(c.delay_reg);
  w.u32(c.delay_value);
  w.u32(c.delay_aged);
}

// Looks only at the tail, where the bounded fields are: three single bytes and four words, 3 + 16
// = 19 bytes from offset 573. The two discarded words, ld_absorb and delay_value, may hold any
// value. A pending delayed load into register 0 is refused.
bool cpu_section_ok(const uint8_t* p, uint64_t len) {
  if (len != kBootStateCpuBytes) return false;
  PsxByteReader r(p + 573, 19);
  const uint8_t a = r.u8(), b = r.u8(), c = r.u8();
  r.u32();
  const uint32_t reg = r.u32();
  r.u32();
  const uint32_t pending = r.u32();
  return a <= 32 && b <= 32 && c <= 32 && reg <= 31 && pending <= 1 && !(reg == 0 && pending == 1);
}

// The reads must follow cpu_section_write field by field, since nothing in the payload names a
// field. A malformed payload returns before the first assignment, so the CPU is never half loaded.
void cpu_section_apply(const uint8_t* p, uint64_t len, CPUState* cpu) {
  if (!cpu_section_ok(p, len)) return;
  PsxByteReader r(p, len);
  for (uint32_t& v : cpu->gpr) v = r.u32();
  cpu->pc = r.u32();
  cpu->hi = r.u32();
  cpu->lo = r.u32();
  for (uint32_t& v : cpu->cop0) v = r.u32();
  for (uint32_t& v : cpu->gte_data) v = r.u32();
  for (uint32_t& v : cpu->gte_ctrl) v = r.u32();
  cpu->muldiv_ready_cycle = r.u64();
  cpu->gte_ready_cycle = r.u64();
  r.bytes(cpu->read_absorb, sizeof cpu->read_absorb);
  cpu->read_absorb_which = r.u8();
  cpu->read_fudge = r.u8();
  cpu->ld_which = r.u8();
  cpu->ld_absorb = r.u32();
  cpu->delay_reg = r.u32();
  cpu->delay_value = r.u32();
  cpu->delay_aged = r.u32();
  // Loaded as stored; the next GTE register move canonicalises the whole block first.
  psx_cpu_gte_words_written_raw(cpu);
  gte_precision_timeline_invalidate();
}

void interrupts_section_write(uint8_t* out) {
  PsxByteWriter w(out, 12);
  w.u32(i_stat);
  w.u32(i_mask);
  w.u32(interrupts_get_cycles_since_vblank());
}

void interrupts_section_apply(const uint8_t* p, uint64_t len, CPUState*) {
  PsxByteReader r(p, len);
  i_stat = r.u32();
  i_mask = r.u32();
  // An 8-byte section has no phase word and gets phase 0. The phase is parked because
  // interrupts_note_state_load runs later, and the loader sets the phase after it.
  s_pending_vblank_phase = len >= 12 ? r.u32() : 0;
  s_pending_vblank_phase_valid = 1;
}

void timers_section_write(uint8_t* out) {
  uint16_t counters[3], targets[3];
  uint32_t modes[3], states[3], fracs[3];
  timers_get_snapshot(counters, modes, targets, states, fracs);
  // Three counters and three targets of 2 bytes, and three modes, states and fractions of 4: 6 +
  // 12 + 6 + 12 + 12 = 48.
  PsxByteWriter w(out, 48);
  for (uint16_t v : counters) w.u16(v);
  for (uint32_t v : modes) w.u32(v);
  for (uint16_t v : targets) w.u16(v);
  for (uint32_t v : states) w.u32(v);
  for (uint32_t v : fracs) w.u32(v);
}

void timers_section_apply(const uint8_t* p, uint64_t len, CPUState*) {
  uint16_t counters[3], targets[3];
  uint32_t modes[3], states[3], fracs[3];
  PsxByteReader r(p, len);
  for (uint16_t& v : counters) v = r.u16();
  for (uint32_t& v : modes) v = r.u32();
  for (uint16_t& v : targets) v = r.u16();
  for (uint32_t& v : states) v = r.u32();
  for (uint32_t& v : fracs) v = r.u32();
  timers_set_snapshot(counters, modes, targets, states, fracs);
}

void cycles_section_write(uint8_t* out) {
  PsxByteWriter w(out, 8);
  w.u64(psx_cycle_count);
}

void cycles_section_apply(const uint8_t* p, uint64_t len, CPUState*) {
  psx_cycle_count = PsxByteReader(p, len).u64();
  // The fraction belonged to the old count. Section 19, when present, is applied right after this
  // one.
  g_psx_gcs_frac = 0;
}

void bitmap_section_write(uint8_t* out) {
  const uint32_t n = dirty_ram_get_bitmap_word_count();
  PsxByteWriter w(out, uint64_t(n) * 4);
  for (uint32_t i = 0; i < n; ++i) w.u32(dirty_ram_get_bitmap_word(i));
}

void started_section_write(uint8_t* out) {
  PsxByteWriter w(out, 4);
  w.u32(fntrace_is_game_started() ? 1 : 0);
}

void scale_section_write(uint8_t* out) {
  uint32_t v[3];
  psx_guest_cycle_scale_snapshot(v);
  PsxByteWriter w(out, 12);
  for (uint32_t x : v) w.u32(x);
}

void scale_section_apply(const uint8_t* p, uint64_t len, CPUState*) {
  uint32_t v[3];
  PsxByteReader r(p, len);
  for (uint32_t& x : v) x = r.u32();
  psx_guest_cycle_scale_restore(v);
}

void raster_section_write(uint8_t* out) {
  // The first 80 bytes come from the interrupt side and the remaining 160 from the source GPU,
  // which makes the table's 240.
  interrupts_raster_wire_write(out);
  source_gpu_raster_wire_write(out + kRasterWireBytes);
}

void raster_section_apply(const uint8_t* p, uint64_t, CPUState*) {
  // The source GPU part is read only once the interrupt part has been accepted.
  if (interrupts_raster_wire_read(p, kRasterWireBytes)) source_gpu_raster_wire_read(p + kRasterWireBytes, 160);
}

// ---- The section table ----

struct BsTable;

// One row describes a section in both directions. On save its size comes from bytes or fixed and
// its content from direct or write. On load check runs for the sections before any apply, so it
// must leave the machine alone, and apply has no way to report a failure.
struct BsSection {
  uint8_t id;
  bool required;                                       // on read (17 is decided at load time)
  bool (*present)();                                   // null: always written
  uint32_t fixed;                                      // size on write when bytes is null
  uint64_t (*bytes)();                                 // size on write
  void (*write)(uint8_t* out);                         // fills exactly bytes()
  const uint8_t* (*direct)();                          // bytes to write as they stand, or null
  bool (*check)(const uint8_t* p, uint64_t len, const BsTable& t);  // size rule and device check
  void (*apply)(const uint8_t* p, uint64_t len, CPUState* cpu);
};

// The data points either into the caller's blob (stored sections) or into BsTable::inflated
// (compressed ones), so both must outlive the entry.
struct BsEntry {
  const uint8_t* data = nullptr;
  uint64_t len = 0;
  bool present = false;
};

struct BsTable {
  BsEntry s[kMaxId];
  // When the outer vector grows, the inner ones are moved and keep their heap buffers, so entries
  // that already point into them stay valid.
  std::vector<std::vector<uint8_t>> inflated;
  uint32_t version = 0;
};

// Devices take u32 lengths; every payload is at most 64 MiB.
inline uint32_t u32len(uint64_t len) { return static_cast<uint32_t>(len); }

uint64_t ram_bytes() { return memory_get_ram_bytes(); }
uint64_t spu_ram_bytes() { return spu_get_ram_bytes(); }
uint64_t bitmap_bytes() { return uint64_t(dirty_ram_get_bitmap_word_count()) * 4; }

bool mod_memory_present() { return psx_mod_memory_snapshot_bytes() != 0; }
// A scale configuration of 1 leaves section 19 out. bs_preflight demands the same presence on
// load, so states with and without a scale do not mix.
bool scale_present() { return psx_guest_cycle_scale_config() != 1; }
// Either user is enough, because section 27 carries records for both.
bool raster_present() { return interrupts_raster_comparison_active() || source_gpu_runtime_active(); }
bool service_present() { return source_gpu_runtime_active() != 0; }
bool timers_src_present() { return timers_source_active(); }
bool dma_src_present() { return dma_src_active() != 0; }

void scheduler_write(uint8_t* out) { psx_scheduler_snapshot_write(out, 16); }

// Byte-image sections the loader copies whole.
void ram_apply(const uint8_t* p, uint64_t len, CPUState*) {
  if (len != memory_get_ram_bytes()) return;
  std::memcpy(memory_get_ram_ptr(), p, len);
  // The copy bypasses guest stores, so the whole of RAM is reported as written.
  psx_kernel_bless_note_range(0, memory_get_ram_bytes());
}
void scratch_apply(const uint8_t* p, uint64_t, CPUState*) { std::memcpy(memory_get_scratchpad_ptr(), p, 1024); }
void spu_ram_apply(const uint8_t* p, uint64_t len, CPUState*) {
  if (len == spu_get_ram_bytes()) std::memcpy(spu_get_ram_ptr(), p, len);
}
void vram_apply(const uint8_t* p, uint64_t, CPUState*) {
  // The payload may sit at an odd offset of the blob: go through an aligned copy.
  std::vector<uint16_t> pixels(kVramBytes / 2);
  std::memcpy(pixels.data(), p, kVramBytes);
  gr_vram_transfer_in(0, 0, 1024, 512, pixels.data());
  // With tracking on, the loaded image also becomes the mirror and the dirty rows are cleared, so
  // the next raw capture can be incremental. If the mirror cannot be allocated, or tracking is
  // off, it is marked invalid and the next tracked capture copies everything.
  if (gpu_vram_dirty_tracking()) {
    if (!s_vram_mirror) s_vram_mirror = static_cast<uint8_t*>(std::malloc(kVramBytes));
    if (s_vram_mirror) {
      std::memcpy(s_vram_mirror, p, kVramBytes);
      s_vram_mirror_valid = 1;
    } else {
      s_vram_mirror_valid = 0;
    }
    gpu_vram_dirty_clear();
  } else {
    s_vram_mirror_valid = 0;
  }
}
// Held until the end of the load, where it is compared with the present flag. chk_started has
// already limited it to 0 or 1.
void started_apply(const uint8_t* p, uint64_t, CPUState*) { s_pending_game_started = p[0]; }
// The loaded timeline starts without the old horizon, whether or not the section is taken.
void scheduler_apply(const uint8_t* p, uint64_t len, CPUState* cpu) {
  // Done before the read so that it happens even when the read refuses the payload.
  psx_cycles_horizon_drop();
  psx_scheduler_snapshot_read(p, u32len(len), cpu);
}

// Makes adapters from a device's (pointer, u32 length) reader to the table's apply signature.
// Whatever the reader returns is dropped, so a payload a device would refuse has to be caught by
// the matching check.
#define BS_DEVICE_APPLY(name, fn) \
  void name(const uint8_t* p, uint64_t len, CPUState*) { fn(p, u32len(len)); }
BS_DEVICE_APPLY(checkpoint_apply, dirty_ram_checkpoint_read)
BS_DEVICE_APPLY(memctrl_apply, memory_control_snapshot_read)
BS_DEVICE_APPLY(mod_memory_apply, psx_mod_memory_snapshot_read)
BS_DEVICE_APPLY(gpu_apply, gpu_snapshot_read)
BS_DEVICE_APPLY(spu_apply, spu_snapshot_read)
BS_DEVICE_APPLY(spu_cd_apply, spu_cd_snapshot_read)
BS_DEVICE_APPLY(cdrom_apply, cdrom_snapshot_read)
BS_DEVICE_APPLY(dma_apply, dma_snapshot_read)
BS_DEVICE_APPLY(sio_apply, sio_snapshot_read)
BS_DEVICE_APPLY(mdec_apply, mdec_snapshot_read)
BS_DEVICE_APPLY(icache_apply, psx_icache_snapshot_read)
BS_DEVICE_APPLY(service_apply, source_gpu_service_wire_read)
BS_DEVICE_APPLY(timers_src_apply, timers_source_wire_read)
BS_DEVICE_APPLY(dma_src_apply, dma_src_wire_read)
BS_DEVICE_APPLY(timing_apply, interrupts_timing_wire_read)
#undef BS_DEVICE_APPLY

void bitmap_apply(const uint8_t*, uint64_t, CPUState*);  // uses the preflight copy

// Size rules and device checks on read.
bool chk_cpu(const uint8_t* p, uint64_t len, const BsTable&) { return cpu_section_ok(p, len); }
bool chk_ram(const uint8_t*, uint64_t len, const BsTable&) { return len == memory_get_ram_bytes(); }
bool chk_checkpoint(const uint8_t* p, uint64_t len, const BsTable&) {
  return len == 36 && dirty_ram_checkpoint_validate(p, 36);
}
// Checked against the RAM inside the snapshot, not the live RAM. bs_preflight goes through ids in
// ascending order, so section 2 has already passed its size check when section 24 gets here.
bool chk_scheduler(const uint8_t* p, uint64_t len, const BsTable& t) {
  return len == 16 && psx_scheduler_snapshot_validate(p, 16, t.s[2].data);
}
bool chk_memctrl(const uint8_t*, uint64_t len, const BsTable&) { return len == memory_control_snapshot_bytes(); }
bool chk_scratch(const uint8_t*, uint64_t len, const BsTable&) { return len == 1024; }
bool chk_mod_memory(const uint8_t* p, uint64_t len, const BsTable&) {
  return len == psx_mod_memory_snapshot_bytes() && psx_mod_memory_snapshot_validate(p, u32len(len));
}
bool chk_interrupts(const uint8_t*, uint64_t len, const BsTable&) { return len == 8 || len == 12; }
bool chk_timers(const uint8_t*, uint64_t len, const BsTable&) { return len == 48; }
bool chk_cycles(const uint8_t*, uint64_t len, const BsTable&) { return len == 8; }
bool chk_gpu(const uint8_t* p, uint64_t len, const BsTable&) {
  return len == gpu_snapshot_bytes() && gpu_snapshot_validate(p, u32len(len));
}
bool chk_vram(const uint8_t*, uint64_t len, const BsTable&) { return len == kVramBytes; }
bool chk_spu(const uint8_t* p, uint64_t len, const BsTable&) { return spu_snapshot_validate(p, u32len(len)); }
bool chk_spu_ram(const uint8_t*, uint64_t len, const BsTable&) { return len == spu_get_ram_bytes(); }
bool chk_cdrom(const uint8_t* p, uint64_t len, const BsTable&) {
  return len == cdrom_snapshot_bytes() && cdrom_snapshot_validate(p, u32len(len));
}
bool chk_dma(const uint8_t* p, uint64_t len, const BsTable&) {
  return len == dma_snapshot_bytes() && dma_snapshot_validate(p, u32len(len));
}
bool chk_sio(const uint8_t* p, uint64_t len, const BsTable&) {
  return sio_snapshot_shape_ok(u32len(len)) && sio_snapshot_validate(p, u32len(len));
}
bool chk_mdec(const uint8_t* p, uint64_t len, const BsTable&) { return mdec_snapshot_validate(p, u32len(len)); }
bool chk_icache(const uint8_t* p, uint64_t len, const BsTable&) {
  return (len == 4096 || len == 9216) && psx_icache_snapshot_validate(p, u32len(len));
}
// Only whole words are demanded. The word count may differ from the live bitmap's, and the loader
// takes the smaller of the two.
bool chk_bitmap(const uint8_t*, uint64_t len, const BsTable&) { return len % 4 == 0; }
bool chk_started(const uint8_t* p, uint64_t len, const BsTable&) {
  return len == 4 && p[0] <= 1 && p[1] == 0 && p[2] == 0 && p[3] == 0;
}
bool chk_spu_cd(const uint8_t* p, uint64_t len, const BsTable&) {
  return len >= 4 && len % 4 == 0 && spu_cd_snapshot_validate(p, u32len(len));
}
bool chk_scale(const uint8_t*, uint64_t len, const BsTable&) { return len == 12; }
// Three records of 80 bytes, each checked separately: the first goes to the interrupt side and the
// other two to the source GPU.
bool chk_raster(const uint8_t* p, uint64_t len, const BsTable&) {
  return len == 3 * kRasterWireBytes && interrupts_raster_wire_check(p, 80) && interrupts_raster_wire_check(p + 80, 80) &&
         interrupts_raster_wire_check(p + 160, 80);
}
// The word at byte 48 is limited to 32 here, before the reader is given the payload.
bool chk_service(const uint8_t* p, uint64_t len, const BsTable&) {
  return len == 384 && PsxByteReader(p + 48, 4).u32() <= 32;
}
bool chk_timers_src(const uint8_t*, uint64_t len, const BsTable&) { return len == 60; }
bool chk_dma_src(const uint8_t*, uint64_t len, const BsTable&) { return len == dma_src_wire_bytes(); }
bool chk_timing(const uint8_t*, uint64_t len, const BsTable&) { return len == 64; }
bool chk_mod(const uint8_t* p, uint64_t len, const BsTable&) {
  return len > 3 && len <= UINT32_MAX && psx_mod_snapshot_validate(p, uint32_t(len));
}

uint64_t gpu_bytes() { return gpu_snapshot_bytes(); }
uint64_t spu_bytes() { return spu_snapshot_bytes(); }
uint64_t spu_cd_bytes() { return spu_cd_snapshot_bytes(); }
uint64_t cdrom_bytes() { return cdrom_snapshot_bytes(); }
uint64_t dma_bytes() { return dma_snapshot_bytes(); }
uint64_t sio_bytes() { return sio_snapshot_bytes(); }
uint64_t mdec_bytes() { return mdec_snapshot_bytes(); }
uint64_t icache_bytes() { return psx_icache_snapshot_bytes(); }
uint64_t memctrl_bytes() { return memory_control_snapshot_bytes(); }
uint64_t mod_memory_bytes() { return psx_mod_memory_snapshot_bytes(); }
uint64_t dma_src_bytes() { return dma_src_wire_bytes(); }

const uint8_t* ram_direct() { return memory_get_ram_ptr(); }
const uint8_t* scratch_direct() { return memory_get_scratchpad_ptr(); }
const uint8_t* spu_ram_direct() { return spu_get_ram_ptr(); }

// Every section in the order of writing. Section 8 (VRAM) and 22 (plug-in blob) have their own
// writers; the CPU section is written from the caller's copy.
const BsSection kSections[] = {
    {1, true, nullptr, kBootStateCpuBytes, nullptr, cpu_section_write, nullptr, chk_cpu, cpu_section_apply},
    {2, true, nullptr, 0, ram_bytes, nullptr, ram_direct, chk_ram, ram_apply},
    {23, true, nullptr, 36, nullptr, dirty_ram_checkpoint_write, nullptr, chk_checkpoint, checkpoint_apply},
    {24, true, nullptr, 16, nullptr, scheduler_write, nullptr, chk_scheduler, scheduler_apply},
    {26, true, nullptr, 0, memctrl_bytes, memory_control_snapshot_write, nullptr, chk_memctrl, memctrl_apply},
    {3, true, nullptr, 1024, nullptr, nullptr, scratch_direct, chk_scratch, scratch_apply},
    {17, false, mod_memory_present, 0, mod_memory_bytes, psx_mod_memory_snapshot_write, nullptr, chk_mod_memory,
     mod_memory_apply},
    {4, true, nullptr, 12, nullptr, interrupts_section_write, nullptr, chk_interrupts, interrupts_section_apply},
    {5, true, nullptr, 48, nullptr, timers_section_write, nullptr, chk_timers, timers_section_apply},
    {6, true, nullptr, 8, nullptr, cycles_section_write, nullptr, chk_cycles, cycles_section_apply},
    {7, true, nullptr, 0, gpu_bytes, gpu_snapshot_write, nullptr, chk_gpu, gpu_apply},
    {8, true, nullptr, kVramBytes, nullptr, nullptr, nullptr, chk_vram, vram_apply},
    {9, true, nullptr, 0, spu_bytes, spu_snapshot_write, nullptr, chk_spu, spu_apply},
    {10, true, nullptr, 0, spu_ram_bytes, nullptr, spu_ram_direct, chk_spu_ram, spu_ram_apply},
    {11, true, nullptr, 0, cdrom_bytes, cdrom_snapshot_write, nullptr, chk_cdrom, cdrom_apply},
    {12, true, nullptr, 0, dma_bytes, dma_snapshot_write, nullptr, chk_dma, dma_apply},
    {13, true, nullptr, 0, sio_bytes, sio_snapshot_write, nullptr, chk_sio, sio_apply},
    {15, true, nullptr, 0, mdec_bytes, mdec_snapshot_write, nullptr, chk_mdec, mdec_apply},
    {16, true, nullptr, 0, icache_bytes, psx_icache_snapshot_write, nullptr, chk_icache, icache_apply},
    {14, true, nullptr, 0, bitmap_bytes, bitmap_section_write, nullptr, chk_bitmap, bitmap_apply},
    {18, true, nullptr, 4, nullptr, started_section_write, nullptr, chk_started, started_apply},
    {21, true, nullptr, 0, spu_cd_bytes, spu_cd_snapshot_write, nullptr, chk_spu_cd, spu_cd_apply},
    {19, false, scale_present, 12, nullptr, scale_section_write, nullptr, chk_scale, scale_section_apply},
    {27, false, raster_present, 240, nullptr, raster_section_write, nullptr, chk_raster, raster_section_apply},
    {28, false, service_present, 384, nullptr, source_gpu_service_wire_write, nullptr, chk_service, service_apply},
    {29, false, timers_src_present, 60, nullptr, timers_source_wire_write, nullptr, chk_timers_src, timers_src_apply},
    {30, false, dma_src_present, 0, dma_src_bytes, dma_src_wire_write, nullptr, chk_dma_src, dma_src_apply},
    {31, true, nullptr, 64, nullptr, interrupts_timing_wire_write, nullptr, chk_timing, timing_apply},
};
// Must equal the number of kSections rows whose present is null. The header's count is written
// before the sections, and a wrong one makes bs_parse stop short of the blob's end or run past it,
// so the state would be refused.
constexpr int kAlwaysSections = 22;
// Differs from the writing order. An id missing here is checked but never applied, and an id
// listed here needs a table row, because the loader uses bs_section's result without a null test.
// The CPU comes before the scheduler, whose reader is handed the CPU state. Section 22 is left out
// because it is read after the loop.
const uint8_t kApplyOrder[] = {1, 23, 2, 24, 18, 26, 3, 17, 4, 5, 6, 19, 7, 8, 9, 21, 10, 11, 12, 13, 15, 16, 14, 27, 28, 29, 30, 31};

uint64_t bs_bytes(const BsSection& s) { return s.bytes ? s.bytes() : s.fixed; }

// Null for ids without a row, such as 22, whose check and read are written out by hand in the
// preflight and the loader.
const BsSection* bs_section(uint32_t id) {
  for (const BsSection& s : kSections)
    if (s.id == id) return &s;
  return nullptr;
}

// The preflight copy of the dirty-RAM bitmap, applied with section 14.
std::vector<uint32_t> s_bitmap_words;
// Ignores its arguments: the loader has decoded the payload into s_bitmap_words before the first
// apply, so running out of memory there can still refuse the load with the machine untouched.
void bitmap_apply(const uint8_t*, uint64_t, CPUState*) {
  dirty_ram_set_bitmap_words(s_bitmap_words.data(), static_cast<uint32_t>(s_bitmap_words.size()));
}

// ---- Writing ----

int bs_write(BootStateWriter* w, const void* data, uint64_t n) {
  // An empty payload succeeds without a look at data, which may be null then.
  if (n == 0) return 1;
  if (w->file) {
    if (std::fwrite(data, 1, n, w->file) != n) return 0;
    w->size += n;
    return 1;
  }
  // Catches a 64-bit sum that wraps round, which would otherwise look like a small need and pass
  // the capacity test.
  if (w->size + n < w->size) return 0;
  const uint64_t need = w->size + n;
  if (need > w->capacity) {
    uint64_t cap;
    if (w->raw) {
      // Raw buffers grow only to the next 64 KiB: a need of 70,000 bytes gives 131,072. Compressed
      // saves double instead, as their final size is unknown: from 2,097,152 a need of 3,000,000
      // gives 4,194,304.
      cap = (need + 0xFFFF) & ~uint64_t(0xFFFF);
    } else {
      cap = w->capacity ? w->capacity : 262144;
      while (cap < need) {
        if (cap > UINT64_MAX / 2) return 0;
        cap *= 2;
      }
    }
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(w->data, cap));
    // A failed realloc leaves the old block alive and still in w->data, so the writer's owner can
    // free it or keep using it.
    if (!grown) return 0;
    w->data = grown;
    w->capacity = cap;
  }
  std::memcpy(w->data + w->size, data, n);
  w->size += n;
  return 1;
}

int bs_section_header(BootStateWriter* w, uint32_t id, uint32_t encoding, uint64_t len) {
  uint8_t h[16];
  PsxByteWriter c(h, sizeof h);
  // Sixteen bytes: id, encoding (0 stored, 1 compressed) and the payload length, of which the low
  // 40 bits are kept.
  c.u32(id & 0xFF);
  c.u32(encoding);
  c.u64(len & 0xFFFFFFFFFFull);
  return bs_write(w, h, sizeof h);
}

// Reserves a raw payload in place; returns its start, or null.
uint8_t* bs_raw_payload(BootStateWriter* w, uint32_t id, uint64_t len) {
  if (!bs_section_header(w, id, 0, len)) return nullptr;
  const uint64_t at = w->size;  // the header was just written, so the buffer exists
  if (w->size + len > w->capacity) {
    const uint64_t need = w->size + len;
    const uint64_t cap = (need + 0xFFFF) & ~uint64_t(0xFFFF);
    // Growing may move the buffer, which is why the position is kept as an offset and turned into
    // a pointer only at the end. The returned pointer holds good only until the next growth.
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(w->data, cap));
    if (!grown) return nullptr;
    w->data = grown;
    w->capacity = cap;
  }
  // The size already counts the payload here, so the caller must fill exactly len bytes before
  // going on.
  w->size += len;
  return w->data + at;
}

int write_section(BootStateWriter* w, uint32_t id, const uint8_t* payload, uint64_t len) {
  // Only compressed destinations with payloads from 256 bytes to below 4 GiB are deflated; the
  // upper limit exists because the inflated length is stored in 32 bits. When the temporary buffer
  // or the compression fails, the section is stored as it is, which the reader accepts equally.
  if (!w->raw && len >= 256 && len < (1ull << 32)) {
    const uLong bound = compressBound(static_cast<uLong>(len));
    uint8_t* z = static_cast<uint8_t*>(std::malloc(bound + 4));
    if (z) {
      uLongf zlen = bound;
      if (compress2(z + 4, &zlen, payload, static_cast<uLong>(len), 1) == Z_OK) {
        // The inflated length goes in front of the zlib stream so that the reader can size its
        // buffer. The section length therefore counts zlen + 4.
        PsxByteWriter(z, 4).u32(static_cast<uint32_t>(len));
        const int ok = bs_section_header(w, id, 1, uint64_t(zlen) + 4) && bs_write(w, z, uint64_t(zlen) + 4);
        std::free(z);
        return ok;
      }
      std::free(z);
    }
  }
  return bs_section_header(w, id, 0, len) && bs_write(w, payload, len);
}

int write_device_section(BootStateWriter* w, const BsSection& s) {
  const uint64_t len = bs_bytes(s);
  if (len > kBootStateMaxBytes) return 0;
  if (s.direct) {
    const uint8_t* p = s.direct();
    // A null pointer is tolerated only for an empty section, and never for the scratchpad.
    if (!p && (len != 0 || s.id == 3)) return 0;
    return write_section(w, s.id, p, len);
  }
  // A raw memory destination is written in place, sparing a temporary copy. The other destinations
  // need the whole payload first, either to compress it or to hand it to the file.
  if (w->raw && !w->file) {
    uint8_t* p = bs_raw_payload(w, s.id, len);
    if (!p) return 0;
    if (len) s.write(p);
    return 1;
  }
  // At least one byte is asked for, since malloc(0) may return null and would be taken for a
  // failure.
  uint8_t* tmp = static_cast<uint8_t*>(std::malloc(len ? len : 1));
  if (!tmp) return 0;
  if (len) s.write(tmp);
  const int ok = write_section(w, s.id, tmp, len);
  std::free(tmp);
  return ok;
}

// Picks the cheapest source for the destination: a full read from the renderer for file or
// compressed saves, the incrementally updated mirror for raw captures with tracking on, and
// otherwise a full read straight into the buffer. Each path records what it did in the two
// s_last_vram values. Only the mirror path clears the dirty rows.
int write_vram_section(BootStateWriter* w) {
  if (!w->raw || w->file) {
    std::vector<uint16_t> tmp(kVramBytes / 2);
    gr_vram_transfer_out(0, 0, 1024, 512, tmp.data());
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = 0;
    return write_section(w, 8, reinterpret_cast<const uint8_t*>(tmp.data()), kVramBytes);
  }
  if (gpu_vram_dirty_tracking()) {
    if (!s_vram_mirror) s_vram_mirror = static_cast<uint8_t*>(std::malloc(kVramBytes));
    if (!s_vram_mirror) return 0;
    const uint16_t* vram = gpu_get_vram();
    const int rows = gpu_vram_dirty_row_count();
    // Without a directly readable VRAM the rows cannot be copied one by one, so the renderer fills
    // the whole mirror.
    if (!vram) {
      gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t*>(s_vram_mirror));
      s_last_vram_dirty_rows = 512;
      s_last_vram_incremental = 0;
    } else if (s_vram_mirror_valid && rows < 512) {
      // One bit for each row, 64 rows to a word: row 100 is bit 36 of word 1. With four dirty rows
      // this copies 8192 bytes instead of 1 MiB.
      const uint64_t* mask = gpu_vram_dirty_mask();
      for (uint32_t r = 0; r < 512; ++r)
        if (mask[r / 64] >> (r % 64) & 1)
          std::memcpy(s_vram_mirror + r * kVramRowBytes, reinterpret_cast<const uint8_t*>(vram) + r * kVramRowBytes,
                      kVramRowBytes);
      s_last_vram_dirty_rows = static_cast<uint32_t>(rows);
      s_last_vram_incremental = 1;
    } else {
      // No usable mirror yet, or all rows dirty: one copy of the whole image.
      std::memcpy(s_vram_mirror, vram, kVramBytes);
      s_last_vram_dirty_rows = 512;
      s_last_vram_incremental = 0;
    }
    // Optional cross-check: the renderer's full image is compared with the mirror. On a difference
    // the image replaces the mirror, so the section written below is right even if a row was
    // changed without being marked.
    if (gpu_vram_dirty_verify_enabled()) {
      std::vector<uint16_t> back(kVramBytes / 2);
      gr_vram_transfer_out(0, 0, 1024, 512, back.data());
      if (std::memcmp(back.data(), s_vram_mirror, kVramBytes) != 0) {
        std::fprintf(stderr, "tessivane: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d \xE2\x80\x94 forcing full mirror\n",
                     s_last_vram_dirty_rows, s_last_vram_incremental);
        std::memcpy(s_vram_mirror, back.data(), kVramBytes);
        s_last_vram_dirty_rows = 512;
        s_last_vram_incremental = 0;
      }
    }
    // Cleared only now that the mirror holds the present image. From here the dirty rows are
    // exactly what the next capture has to copy, so clearing earlier, or on a path that leaves the
    // mirror stale, would lose rows.
    gpu_vram_dirty_clear();
    s_vram_mirror_valid = 1;
    return write_section(w, 8, s_vram_mirror, kVramBytes);
  }
  s_last_vram_dirty_rows = 512;
  s_last_vram_incremental = 0;
  // The transfer writes 16-bit pixels, so the payload must start at an even offset: the 16-byte
  // section header keeps the parity of w->size. After an odd-length section the image goes through
  // an aligned copy instead.
  if (w->size % 2 == 0) {
    uint8_t* p = bs_raw_payload(w, 8, kVramBytes);
    if (!p) return 0;
    gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t*>(p));
    return 1;
  }
  std::vector<uint16_t> tmp(kVramBytes / 2);
  gr_vram_transfer_out(0, 0, 1024, 512, tmp.data());
  return write_section(w, 8, reinterpret_cast<const uint8_t*>(tmp.data()), kVramBytes);
}

uint32_t fnv1a(const char* text) {
  uint32_t h = 0x811C9DC5u;
  for (; *text; ++text) h = (h ^ static_cast<uint8_t>(*text)) * 0x01000193u;
  return h;
}

// Writes one whole snapshot; the plug-in blob is freed by the caller.
int bs_save_body(BootStateWriter* w, CPUState* cpu, uint32_t bios, uint32_t entry, const uint8_t* mod_blob,
                 uint64_t mod_len) {
  // The count goes into the header ahead of the sections, so the optional ones are asked here with
  // the same present() functions as in the writing loop. Their answers must not change in between.
  uint32_t count = kAlwaysSections;
  for (const BsSection& s : kSections)
    if (s.present && s.present()) ++count;
  if (mod_len) ++count;
  if (dma_src_present() && dma_src_wire_bytes() > 512) return 0;

  // Adds up the final size, with 16 header bytes for each section, so a raw snapshot grows its
  // buffer at most once here. A reused buffer that is already large enough is not reallocated at
  // all.
  if (w->raw && !w->file) {
    uint64_t total = kBootStateHeaderBytes;
    for (const BsSection& s : kSections) {
      if (s.present && !s.present()) continue;
      const uint64_t n = bs_bytes(s);
      if (n > kBootStateMaxBytes) return 0;
      total += 16 + n;
    }
    if (mod_len) total += 16 + mod_len;
    total = (total + 0xFFFF) & ~uint64_t(0xFFFF);
    if (total > w->capacity) {
      uint8_t* grown = static_cast<uint8_t*>(std::realloc(w->data, total));
      if (!grown) return 0;
      w->data = grown;
      w->capacity = total;
    }
  }

  uint8_t header[kBootStateHeaderBytes];
  PsxByteWriter h(header, sizeof header);
  h.u32(kBootStateMagic);
  // Version 18 means that a plug-in section follows, 17 that there is none. bs_preflight holds the
  // reader to the same rule.
  h.u32(mod_len ? 18 : 17);
  h.u32(bios);
  h.u32(entry);
  h.u32(kCodegenHash);
  h.u32(kAbiTag);
  h.u32(kCodegenVersion);
  h.u32(count);
  h.u32(boot_state_layout_cookie());
  if (!bs_write(w, header, sizeof header)) return 0;

  // The CPU section is written from this copy, which lives only as long as this function. The
  // pointer to it is cleared after the loop, and by boot_state_save_to when a section fails.
  const CPUState copy = *cpu;
  s_writing_cpu = &copy;
  for (const BsSection& s : kSections) {
    if (s.present && !s.present()) continue;
    if (s.id == 6) psx_devices_mmio_sync();  // the stored count includes every charge made so far
    const int ok = s.id == 8 ? write_vram_section(w) : write_device_section(w, s);
    if (!ok) return 0;
  }
  s_writing_cpu = nullptr;
  // The plug-in section goes last and has no table row, so it was counted separately above.
  if (mod_len && !write_section(w, 22, mod_blob, mod_len)) return 0;
  return 1;
}

// ---- Reading ----

struct Reasons {
  // May be null or of size 0, in which case add does nothing and only the return codes tell the
  // result.
  char* buf;
  uint32_t size;
  uint32_t used = 0;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!buf || size == 0) return;
    char one[96];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(one, sizeof one, fmt, ap);
    va_end(ap);
    const uint32_t sep = used ? 1 : 0;
    if (used + sep + 1 >= size) return;  // no room for a separator and one more character
    if (sep) buf[used++] = ',';
    const uint32_t room = size - 1 - used;
    // Cuts the text to the room left and keeps one byte for the terminator: an empty list in an
    // 8-byte buffer takes 7 characters. Each reason was already limited to 95 characters by the
    // local buffer.
    const uint32_t n = std::min<uint32_t>(room, static_cast<uint32_t>(std::strlen(one)));
    std::memcpy(buf + used, one, n);
    used += n;
    buf[used] = '\0';
  }
};

bool bs_blob_size_ok(uint64_t len) { return len >= kBootStateHeaderBytes && len <= kBootStateMaxBytes; }

// Parses the section table. 0: refused without a message; -1: refused (generic line); 1: ok.
int bs_parse(const uint8_t* data, uint64_t len, BsTable* t) {
  if (!data || !bs_blob_size_ok(len)) return 0;
  PsxByteReader h(data, kBootStateHeaderBytes);
  h.u32();
  t->version = h.u32();
  // Passes over the five identity words, which boot_state_check_buffer compares, to reach the
  // count at byte 28.
  h.skip(20);
  const uint32_t count = h.u32();
  if (count < 1 || count > 256) return 0;
  uint64_t pos = kBootStateHeaderBytes, inflated_total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Here pos never exceeds len, so the subtraction cannot wrap. The payload length is compared
    // with the remaining bytes for the same reason: pos + plen could overflow with a huge stored
    // length.
    if (len - pos < 16) return -1;
    PsxByteReader sh(data + pos, 16);
    const uint32_t id = sh.u32(), enc = sh.u32();
    const uint64_t plen = sh.u64();
    pos += 16;
    if (plen > len - pos || plen > kBootStateMaxBytes) return -1;
    const uint8_t* payload = data + pos;
    pos += plen;
    if (enc != 0 && enc != 1) return -1;
    // Sections outside the table's id range are passed over once their framing and encoding have
    // been checked. They are not inflated and may repeat.
    if (id == 0 || id >= uint32_t(kMaxId)) continue;
    // Ids 20 and 25 refuse the whole state, and so does a second section with an id already seen.
    if (id == 20 || id == 25 || t->s[id].present) return -1;
    BsEntry& e = t->s[id];
    if (enc == 1) {
      if (plen <= 3) return -1;
      const uint32_t want = PsxByteReader(payload, 4).u32();
      // The limit also holds for the sum over the blob, so many small compressed sections cannot
      // together ask for more memory than one state may have.
      if (want == 0 || want > kBootStateMaxBytes || inflated_total + want > kBootStateMaxBytes) return -1;
      inflated_total += want;
      std::vector<uint8_t> out;
      try {
        out.resize(want);
      } catch (...) {
        return -1;
      }
      uLongf got = want;
      // The stream must inflate to exactly the stated length; a shorter result is refused as well
      // as a failed one.
      if (uncompress(out.data(), &got, payload + 4, static_cast<uLong>(plen - 4)) != Z_OK || got != want) return -1;
      t->inflated.push_back(std::move(out));
      // Taken after the move, from the buffer's final owner.
      e.data = t->inflated.back().data();
      e.len = want;
    } else {
      e.data = payload;
      e.len = plen;
    }
    e.present = true;
  }
  // The sections must end exactly at the end of the blob; trailing bytes refuse it.
  return pos == len ? 1 : -1;
}

// Everything the loader checks of a state's sections before it changes the machine: 1 with `t` filled;
// 0 refused without a message; -1 refused, with `why` set when there is more to say than the generic
// line. Header fields are boot_state_check_buffer's.
int bs_preflight(const uint8_t* data, uint64_t len, BsTable* t, const char** why) {
  *why = nullptr;
  const int parsed = bs_parse(data, len, t);
  if (parsed <= 0) return parsed;
  // Section 17 is optional in the table but becomes required when the running machine has such
  // memory, since its contents would otherwise stay those of the old timeline.
  const bool mod_memory_required = psx_mod_memory_snapshot_bytes() != 0;
  for (const BsSection& s : kSections)
    if ((s.required || (s.id == 17 && mod_memory_required)) && !t->s[s.id].present) return -1;
  // Version 18 must bring a plug-in section. Version 17 must not, and is also refused while the
  // running plug-ins report a non-zero snapshot layout.
  if (t->version == 18 ? !t->s[22].present : (t->s[22].present || psx_mod_snapshot_layout_cookie() != 0)) return -1;
  // Presence has to match in both directions, as a section missing from the state would leave the
  // live setting unrestored. The four comparison sections below follow the same rule.
  if (t->s[19].present != scale_present()) return -1;
  if (t->s[27].present != raster_present() || t->s[28].present != service_present() ||
      t->s[29].present != timers_src_present() || t->s[30].present != dma_src_present()) {
    // Static because the caller reads the text after this function has returned. It stays valid
    // until the next such refusal on the same thread.
    static thread_local char s_why[160];
    std::snprintf(s_why, sizeof s_why,
                  "comparison-profile section presence does not match the active profile (raster=%u service=%u "
                  "timers=%u dma_src=%u)",
                  t->s[27].present ? 1u : 0u, t->s[28].present ? 1u : 0u, t->s[29].present ? 1u : 0u,
                  t->s[30].present ? 1u : 0u);
    *why = s_why;
    return -1;
  }
  for (uint32_t id = 1; id < uint32_t(kMaxId); ++id) {
    const BsEntry& e = t->s[id];
    if (!e.present) continue;
    if (id == 22) {
      if (!chk_mod(e.data, e.len, *t)) return -1;
      continue;
    }
    const BsSection* s = bs_section(id);
    if (s && !s->check(e.data, e.len, *t)) return -1;
  }
  return 1;
}

const char kGenericReject[] =
    "boot_state: reject - incomplete, duplicate, malformed or unallocatable state (preflight or resume acceptance "
    "failed)\n";

}  // namespace

// Folds the layout-changing settings into one word by XOR. Because XOR undoes itself,
// boot_state_check_buffer can take single parts out again, for instance to see that only the RAM
// size differs. An unset or empty model variable leaves the word unchanged.
uint32_t boot_state_layout_cookie() {
  uint32_t c = psx_mod_memory_layout_cookie() ^ psx_mod_snapshot_layout_cookie() ^ 0x6517172Cu;
  if (psx_ram_8mb_active()) c ^= 0x384D4252u;
  const char* model = psx_env_get("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL");
  if (model && *model) c ^= fnv1a(model);
  return c;
}

int boot_state_save_to(BootStateWriter* w, CPUState* cpu, uint32_t bios, uint32_t entry) {
  if (!w || !cpu || !psx_mod_snapshot_ready()) return 0;
  // These three calls bring device work and sound up to the present cycle before anything is
  // captured, so the sections describe one moment.
  psx_devices_mmio_sync();
  psx_devices_service_to_now();
  spu_catch_up();
  uint8_t* blob = nullptr;
  uint32_t blob_len = 0;
  // A capture that succeeds with length 0 gives a version 17 state without section 22. Whatever
  // comes back is freed below on success and failure alike.
  if (!psx_mod_snapshot_capture(&blob, &blob_len)) return 0;
  const int ok = bs_save_body(w, cpu, bios, entry, blob, blob_len);
  s_writing_cpu = nullptr;
  std::free(blob);
  return ok;
}

int boot_state_save(CPUState* cpu, uint32_t bios, uint32_t entry, const char* path) {
  // The limit includes the suffix and its terminator, 5 bytes, so a path may have at most 1019
  // characters.
  if (!path || std::strlen(path) + sizeof ".tmp" > 1024) return 0;
  uint8_t* blob = nullptr;
  uint64_t len = 0;
  // The whole state is built in memory first, so a save that fails here has not touched the disk.
  if (!boot_state_save_buffer(cpu, bios, entry, &blob, &len)) return 0;
  // Temporary file, fsync, rename: a failed or killed save leaves the previous file whole.
  const bool ok = psx::atomic_write_file(path, blob, len);
  std::free(blob);
  return ok ? 1 : 0;
}

int boot_state_save_buffer(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** out, uint64_t* out_len) {
  if (!out || !out_len) return 0;
  *out = nullptr;
  *out_len = 0;
  BootStateWriter w{nullptr, static_cast<uint8_t*>(std::malloc(2097152)), 0, 0, 0};
  if (!w.data) return 0;
  // The capacity is filled in only after the allocation has been tested. 2 MiB is just the start;
  // bs_write doubles it when needed.
  w.capacity = 2097152;
  if (!boot_state_save_to(&w, cpu, bios, entry)) {
    // Frees w.data and not the first allocation, because a realloc may have moved the block. On
    // success the ownership passes to the caller.
    std::free(w.data);
    return 0;
  }
  *out = w.data;
  *out_len = w.size;
  return 1;
}

int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** out, uint64_t* out_len) {
  if (!out || !out_len) return 0;
  *out = nullptr;
  *out_len = 0;
  // Starts without a buffer: bs_save_body works out the total and allocates it in one step, as
  // realloc of null acts like malloc.
  BootStateWriter w{nullptr, nullptr, 0, 0, 1};
  if (!boot_state_save_to(&w, cpu, bios, entry)) {
    std::free(w.data);
    return 0;
  }
  *out = w.data;
  *out_len = w.size;
  return 1;
}

int boot_state_capture_raw(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** buffer, uint64_t* capacity,
                           uint64_t* out_len) {
  if (!buffer || !capacity || !out_len) return 0;
  *out_len = 0;
  // A buffer and its capacity must be given together: both zero for a first capture, or both as
  // the previous call left them.
  if ((*buffer == nullptr) != (*capacity == 0)) return 0;
  BootStateWriter w{nullptr, *buffer, 0, *capacity, 1};
  // The pointer and capacity are handed back even on failure, because the buffer may have moved by
  // then. The caller keeps ownership, and a length of 0 marks the contents as unusable.
  const int ok = boot_state_save_to(&w, cpu, bios, entry);
  *buffer = w.data;
  *capacity = w.capacity;
  if (ok) *out_len = w.size;
  return ok;
}

void boot_state_set_capture(const char* path, uint32_t bios, uint32_t entry) {
  // A longer path is cut to 511 characters, and a null one clears the request.
  std::snprintf(s_capture_path, sizeof s_capture_path, "%s", path ? path : "");
  s_capture_checksum = bios;
  s_capture_entry_pc = entry;
}

void boot_state_trigger_capture(CPUState* cpu) {
  if (!s_capture_path[0]) return;
  char path[sizeof s_capture_path];
  // The request is copied and cleared before the save, so it is used up by one trigger whether or
  // not the save succeeds.
  std::memcpy(path, s_capture_path, sizeof path);
  s_capture_path[0] = '\0';
  boot_state_save(cpu, s_capture_checksum, s_capture_entry_pc, path);
}

uint32_t boot_state_last_vram_dirty_rows() { return s_last_vram_dirty_rows; }
int boot_state_last_vram_incremental() { return s_last_vram_incremental; }
// Makes the next tracked capture copy the whole image. The mirror's memory is kept for reuse.
void boot_state_vram_mirror_reset() {
  s_vram_mirror_valid = 0;
  s_last_vram_dirty_rows = 512;
  s_last_vram_incremental = 0;
}

// Judges the header alone and gathers the mismatches in one comma-separated list, so a caller sees
// several causes at once. A missing or oversized blob and a layout mismatch end it early; the
// sections are left to bs_preflight.
int boot_state_check_buffer(const uint8_t* data, uint64_t len, uint32_t bios, uint32_t entry, char* reasons,
                            uint32_t size) {
  Reasons r{reasons, size};
  if (reasons && size) reasons[0] = '\0';
  if (!data || len < kBootStateHeaderBytes) {
    r.add("missing_or_truncated");
    return 0;
  }
  if (len > kBootStateMaxBytes) {
    r.add("too_large");
    return 0;
  }
  PsxByteReader h(data, kBootStateHeaderBytes);
  uint32_t w[9];
  for (uint32_t& v : w) v = h.u32();
  if (!h.ok()) {
    r.add("header_parse");
    return 0;
  }
  int ok = 1;
  if (w[0] != kBootStateMagic) {
    r.add("magic=%08X(want %08X)", w[0], kBootStateMagic);
    ok = 0;
  }
  const uint32_t current = boot_state_layout_cookie();
  // XORing the stored and current words cancels their common part. With current = A ^ M and stored
  // = A ^ S, the result after XORing M again is S, the plug-in layout of the state, which the
  // plug-in side then judges.
  if (!psx_mod_snapshot_layout_cookie_matches(w[8] ^ current ^ psx_mod_snapshot_layout_cookie())) {
    // True when toggling the RAM-size bits alone makes the words equal, so the state comes from
    // the other size: 2 MiB if 8 MiB is active now, and 8 MiB otherwise.
    if ((w[8] ^ 0x384D4252u) == current) {
      const uint32_t here = memory_get_ram_bytes() >> 20;
      r.add("main_ram=%uMiB(want %uMiB)", psx_ram_8mb_active() ? 2u : 8u, here);
    } else {
      r.add("enhancement_memory_layout_or_execution_profile_or_host_provider");
    }
    return 0;
  }
  if (w[1] != 17 && w[1] != 18) r.add("version=%u(want %u..%u)", w[1], 17u, 18u), ok = 0;
  if (w[2] != bios) r.add("bios=%08X(want %08X)", w[2], bios), ok = 0;
  if (w[3] != entry) r.add("entry=%08X(want %08X)", w[3], entry), ok = 0;
  if (w[4] != kCodegenHash) r.add("codegen_hash=%08X(want %08X)", w[4], kCodegenHash), ok = 0;
  if (w[5] != kAbiTag) r.add("abi_tag=%d(want %d)", int(w[5]), int(kAbiTag)), ok = 0;
  if (w[6] != kCodegenVersion) r.add("codegen_ver=%u(want %u)", w[6], kCodegenVersion), ok = 0;
  return ok;
}

// Runs the loader's header and section checks without applying anything. It does not cover the
// MDEC preparation or the resume check, so a load can still fail afterwards.
int boot_state_verify_buffer(const uint8_t* data, uint64_t len, uint32_t bios, uint32_t entry, char* reasons,
                             uint32_t size) {
  if (!boot_state_check_buffer(data, len, bios, entry, reasons, size)) return 0;
  BsTable t;
  const char* why = nullptr;
  if (bs_preflight(data, len, &t, &why) == 1) return 1;
  Reasons r{reasons, size};
  r.add("%s", why ? why : "sections_malformed_or_refused");
  return 0;
}

// Up to the apply loop a refusal leaves the machine's sections as they were. A refusal by accept
// comes after the loop, so the caller then gets 0 with the loaded state already in place and has
// to deal with that. Plug-ins are notified only when notify is 1.
int boot_state_load_buffer_impl(const uint8_t* data, uint64_t len, uint32_t bios, uint32_t entry, CPUState* cpu,
                                BootStateResumeCheck accept, int notify, int timing_line) {
  const double t0 = bs_now_ms();
  if (!cpu || !psx_mod_snapshot_ready()) return 0;
  char reasons[256];
  if (!boot_state_check_buffer(data, len, bios, entry, reasons, sizeof reasons)) {
    std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 %s\n", reasons);
    return 0;
  }
  BsTable t;
  const char* why = nullptr;
  const int preflight = bs_preflight(data, len, &t, &why);
  // A result of 0 ends without a message, while a negative one prints the specific reason, if
  // there is one, and the generic line.
  if (preflight == 0) return 0;
  auto refuse = [] {
    std::fputs(kGenericReject, stderr);
    return 0;
  };
  if (preflight < 0) {
    if (why) std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 %s\n", why);
    return refuse();
  }
  const double t_inflated = bs_now_ms();
  const bool raster = t.s[27].present;
  // The smaller of stored and live word counts: 25 stored words against a live bitmap of 20 give
  // 20. Section 14 is required, so its data is present here.
  const uint32_t words = std::min<uint32_t>(static_cast<uint32_t>(t.s[14].len / 4), dirty_ram_get_bitmap_word_count());
  try {
    s_bitmap_words.assign(words, 0);
  } catch (...) {
    return refuse();
  }
  {
    PsxByteReader r(t.s[14].data, t.s[14].len);
    for (uint32_t& v : s_bitmap_words) v = r.u32();
  }
  // The last step that may refuse before the machine changes, which is why it stands ahead of the
  // loop and not in section 15's apply.
  if (!mdec_snapshot_prepare(t.s[15].data, u32len(t.s[15].len))) return refuse();

  // Nothing of the machine has changed up to here.
  double ms_ram = 0, ms_vram = 0, ms_spuram = 0, ms_other = 0;
  for (uint8_t id : kApplyOrder) {
    const BsEntry& e = t.s[id];
    if (!e.present) continue;
    const double a = bs_now_ms();
    bs_section(id)->apply(e.data, e.len, cpu);
    const double d = bs_now_ms() - a;
    (id == 2 ? ms_ram : id == 8 ? ms_vram : id == 10 ? ms_spuram : ms_other) += d;
  }
  s_bitmap_words.clear();
  const double b = bs_now_ms();
  // These steps need the sections in place, so they cannot run inside the loop. The vblank phase
  // is set after interrupts_note_state_load, so the stored phase is the one that remains.
  source_gpu_runtime_rederive_returns();
  interrupts_note_state_load(raster);
  if (s_pending_vblank_phase_valid) {
    interrupts_set_cycles_since_vblank(s_pending_vblank_phase);
    s_pending_vblank_phase_valid = 0;
  }
  // RAM was replaced in one copy, so the overlay watches made for the old contents no longer hold.
  overlay_watch_invalidate_after_ram_restore();
  // The table is loaded only when the state takes the machine from not started to started. The
  // test must come before the next call, which changes the flag it reads.
  if (s_pending_game_started && !fntrace_is_game_started()) dirty_ram_pc_table_game_load();
  fntrace_restore_game_started(s_pending_game_started);
  s_pending_game_started = 0;
  if (t.s[22].present) psx_mod_snapshot_read(t.s[22].data, uint32_t(t.s[22].len));  // checked by chk_mod
  ms_other += bs_now_ms() - b;
  // Asked only now because the pc to be judged is the restored one.
  if (accept && !accept(cpu->pc)) {
    std::fprintf(stderr, "boot_state: reject restored resume pc=0x%08X\n", cpu->pc);
    return refuse();
  }
  if (notify == 1 && len <= UINT32_MAX) psx_mod_snapshot_notify_loaded(data, uint32_t(len));
  ++g_psx_device_gen;
  if (timing_line)
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 t_inflated - t0, ms_ram, ms_vram, ms_spuram, ms_other, bs_now_ms() - t0, static_cast<size_t>(len));
  return 1;
}

int boot_state_load_buffer(const uint8_t* data, uint64_t len, uint32_t bios, uint32_t entry, CPUState* cpu) {
  return boot_state_load_buffer_impl(data, len, bios, entry, cpu, nullptr, 1);
}
int boot_state_load_buffer_checked(const uint8_t* data, uint64_t len, uint32_t bios, uint32_t entry, CPUState* cpu,
                                   BootStateResumeCheck accept) {
  return boot_state_load_buffer_impl(data, len, bios, entry, cpu, accept, 1);
}
// Passes notify as 0, so psx_mod_snapshot_notify_loaded is not called; refusals are still printed.
int boot_state_load_buffer_quiet(const uint8_t* data, uint64_t len, uint32_t bios, uint32_t entry, CPUState* cpu) {
  return boot_state_load_buffer_impl(data, len, bios, entry, cpu, nullptr, 0);
}
// Like the quiet load, but also without the timing line. The checks are the same as for any other
// load.
int boot_state_restore_rollback(const uint8_t* data, uint64_t len, uint32_t bios, uint32_t entry, CPUState* cpu) {
  return boot_state_load_buffer_impl(data, len, bios, entry, cpu, nullptr, 0, 0);
}

namespace {

// Reads a whole file of 36 bytes to 64 MiB; prints the loader's lines when asked.
bool bs_read_file(const char* path, std::vector<uint8_t>* out, bool verbose) {
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    if (verbose) std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 missing %s\n", path ? path : "(null)");
    return false;
  }
  // The -1 stays when seeking fails and then falls below the minimum, so one test covers a failed
  // seek, a short file and an oversized one.
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size < long(kBootStateHeaderBytes) || uint64_t(size) > kBootStateMaxBytes || std::fseek(f, 0, SEEK_SET) != 0) {
    if (verbose) std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 bad size %ld for %s\n", size, path);
    std::fclose(f);
    return false;
  }
  bool ok = true;
  try {
    out->resize(size_t(size));
  } catch (...) {
    ok = false;
  }
  // A failed allocation or a short read returns false without a message, even in verbose mode.
  ok = ok && std::fread(out->data(), 1, out->size(), f) == out->size();
  std::fclose(f);
  return ok;
}

}  // namespace

int boot_state_load(const char* path, uint32_t bios, uint32_t entry, CPUState* cpu) {
  return boot_state_load_checked(path, bios, entry, cpu, nullptr);
}

int boot_state_load_checked(const char* path, uint32_t bios, uint32_t entry, CPUState* cpu,
                            BootStateResumeCheck accept) {
  // Stored sections are read straight out of this buffer, so it has to live until the load has
  // returned.
  std::vector<uint8_t> blob;
  if (!bs_read_file(path, &blob, true)) return 0;
  return boot_state_load_buffer_impl(blob.data(), blob.size(), bios, entry, cpu, accept, 1);
}

// Walks the framing without inflating or checking contents. It returns the total number of
// sections even if out is null or too small, so a caller can ask for the count first and fetch the
// entries in a second call. Broken framing gives -1.
int boot_state_list_sections(const uint8_t* data, uint64_t len, BootStateSectionInfo* out, int max) {
  if (!data || !bs_blob_size_ok(len)) return -1;
  const uint32_t count = PsxByteReader(data + 28, 4).u32();
  uint64_t pos = kBootStateHeaderBytes;
  int n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (len - pos < 16) return -1;
    PsxByteReader sh(data + pos, 16);
    BootStateSectionInfo info;
    info.id = sh.u32();
    info.encoding = sh.u32();
    info.length = sh.u64();
    info.offset = pos + 16;
    // At least 16 bytes were left, so info.offset is at most len and the subtraction cannot wrap.
    if (info.length > len - info.offset || info.length > kBootStateMaxBytes) return -1;
    if (out && n < max) out[n] = info;
    ++n;
    pos = info.offset + info.length;
  }
  return n;
}

// Steps over the payloads before section 1 without inflating them and decodes only the CPU
// section, so it is much cheaper than a load. The header's identity fields are not compared, and
// blobs from another build can be read this way as long as the CPU section has the same size.
int boot_state_peek_cpu_pc_buffer(const uint8_t* data, uint64_t len, uint32_t* pc) {
  if (!data || !bs_blob_size_ok(len)) return 0;
  const uint32_t count = PsxByteReader(data + 28, 4).u32();
  uint64_t pos = kBootStateHeaderBytes;
  for (uint32_t i = 0; i < count && len - pos >= 16; ++i) {
    PsxByteReader sh(data + pos, 16);
    const uint32_t id = sh.u32(), enc = sh.u32();
    const uint64_t plen = sh.u64();
    pos += 16;
    if (plen > len - pos || plen > kBootStateMaxBytes) return 0;
    const uint8_t* p = data + pos;
    pos += plen;
    if (id != 1) continue;
    uint8_t cpu[kBootStateCpuBytes];
    if (enc == 0) {
      if (plen != kBootStateCpuBytes) return 0;
      std::memcpy(cpu, p, sizeof cpu);
    } else {
      // The stated length must match before anything is inflated into the fixed buffer, and zlib
      // is given that buffer's size as its limit. Any encoding other than 0 is treated as
      // compressed here.
      if (plen <= 4 || PsxByteReader(p, 4).u32() != kBootStateCpuBytes) return 0;
      uLongf got = sizeof cpu;
      if (uncompress(cpu, &got, p + 4, static_cast<uLong>(plen - 4)) != Z_OK || got != sizeof cpu) return 0;
    }
    // Byte 128 follows the 32 general registers of 4 bytes, as cpu_section_write lays them out.
    if (pc) *pc = PsxByteReader(cpu + 128, 4).u32();
    return 1;
  }
  return 0;
}

int boot_state_peek_cpu_pc(const char* path, uint32_t* pc) {
  std::vector<uint8_t> blob;
  // Not verbose: a missing or badly sized file is just a 0 to the caller.
  if (!bs_read_file(path, &blob, false)) return 0;
  return boot_state_peek_cpu_pc_buffer(blob.data(), blob.size(), pc);
}
