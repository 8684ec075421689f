// The faithful runtime's fixed byte layouts: the raster and service wires (machine-snapshot
// sections of their own), the runtime snapshot and the texture snapshot (in the GPU state image's
// tail). Every read checks the whole record before anything is applied.
#include <cstdio>
#include <cstring>

#include "common/byte_cursor.h"
#include "gpu/source_gpu_internal.h"
#include "input/input_route.h"
#include "media/mdec.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/precise_slice.h"
#include "runtime/exec/ws_interp_sites.h"

namespace {

// A raster record is two 64-bit and sixteen 32-bit fields, 16 + 64 = 80 bytes, and the raster wire
// holds two of them back to back. The service wire's 384 bytes are the exact sum of the fields
// walked by service_fields, its last 128 being the 32 FIFO words.
constexpr uint32_t kRasterBytes = 80, kRasterWireBytes = 160, kServiceWireBytes = 384;
// 552 is an 8-byte header, the 384-byte service wire and two 80-byte rasters. A field added to
// either list changes these totals and calls for a new version number in the snapshot header.
constexpr uint32_t kSnapshotBytes = 552, kTextureBytes = 4624;

// One field list per layout, walked by a writer or a reader.
struct Put {
  // Held by reference, so the cursor keeps its place in the caller's writer while the functor
  // itself is passed around as a temporary.
  PsxByteWriter& w;
  void operator()(uint64_t& v) { w.u64(v); }
  void operator()(uint32_t& v) { w.u32(v); }
  void operator()(int32_t& v) { w.u32((uint32_t)v); }
};
// Takes the same reference types as Put, which lets one field list serve both directions. Signed
// values travel as their 32-bit two's complement pattern, so -1 is stored as FFFFFFFFh and comes
// back as -1.
struct Get {
  PsxByteReader& r;
  void operator()(uint64_t& v) { v = r.u64(); }
  void operator()(uint32_t& v) { v = r.u32(); }
  void operator()(int32_t& v) { v = (int32_t)r.u32(); }
};

// The order of the calls is the byte layout, and the member types pick the width of each field.
// Swapping two entries still compiles but makes existing records unreadable.
template <class F>
void raster_fields(SourceGpuRaster& r, F&& f) {
  f(r.raster_cycle), f(r.vblank_cycle), f(r.fraction), f(r.remaining), f(r.line_phase), f(r.line_toggle);
  f(r.scanline), f(r.lines), f(r.field), f(r.mode), f(r.start), f(r.end), f(r.blank), f(r.vblank_count);
  f(r.y_start), f(r.y_offset), f(r.readout_y), f(r.readout_field);
}

// The raster inside the clock is not part of this layout; it travels in its own 80-byte record. As
// in raster_fields, the order here is the format.
template <class F>
void service_fields(SourceGpuClockState& c, SourceGpuCommandState& k, F&& f) {
  f(c.service_cycle), f(c.gpu_due), f(c.dma_due), f(c.frame_request);
  f(c.field_started), f(c.frame_request_pending), f(c.frame_returns);
  f(k.budget), f(k.queued), f(k.phase), f(k.last_command), f(k.command_cycle);
  f(k.clip_x0), f(k.clip_y0), f(k.clip_x1), f(k.clip_y1), f(k.offset_x), f(k.offset_y);
  f(k.texpage), f(k.texture_window), f(k.mask), f(k.display_mode), f(k.dma_direction), f(k.interlace_draw_ok);
  f(k.skip_parity), f(k.polygon_count), f(k.quad_second_count);
  f(k.polyline_active), f(k.polyline_command), f(k.polyline_color), f(k.polyline_vertex);
  for (uint32_t& w : k.polygon_words) f(w);
  f(k.transfer_words), f(k.record.kind), f(k.record.count);
  for (uint32_t& w : k.record.words) f(w);
  f(k.error);
  for (uint32_t& w : k.fifo) f(w);
}

void write_raster(const SourceGpuRaster& r, uint8_t* out) {
  PsxByteWriter w(out, kRasterBytes);
  // The field list takes mutable references because the reader shares it, so a const raster has to
  // be copied before it can be walked.
  SourceGpuRaster copy = r;
  raster_fields(copy, Put{w});
}

// Reads and checks one 80-byte raster record.
bool read_raster(SourceGpuRaster* dst, const uint8_t* in) {
  PsxByteReader rd(in, kRasterBytes);
  SourceGpuRaster r{};
  raster_fields(r, Get{rd});
  // The fraction is fully determined by the cycle, so it is recomputed and compared instead of
  // being believed. This is the one refusal that prints a message; the others just return false.
  const uint32_t want = source_gpu_fraction_for(r.raster_cycle);
  if (r.fraction != want) {
    std::fprintf(stderr, "[raster-wire] refusing raster state: fraction %u inconsistent with cycle %llu (want %u)\n",
                 r.fraction, (unsigned long long)r.raster_cycle, want);
    return false;
  }
  // At least one unit must remain in the current part of a line. The bound is 3213 in general but
  // 200 in phase 1, so remaining 500 passes with phase 0 and fails with phase 1.
  if (r.remaining < 1 || r.remaining > 3213 || r.line_phase > 1 || (r.line_phase == 1 && r.remaining > 200) ||
      r.line_toggle > 1)
    return false;
  // A field has 262 or 263 lines and the scanline counts from zero, so 262 is a valid scanline
  // only when lines is 263.
  if ((r.lines != 262 && r.lines != 263) || r.scanline >= r.lines || r.field > 1) return false;
  if (r.mode > 255 || (r.mode & 8) || r.start >= 1024 || r.end >= 1024 || r.blank > 1) return false;
  if (r.y_start >= 512 || r.y_offset >= 512 || r.readout_y >= 512 || r.readout_field > 1) return false;
  if (r.raster_cycle < r.vblank_cycle) return false;
  *dst = r;
  return true;
}

// Parses and checks a service wire into a clock (raster part kept as it is) and a command state.
bool parse_service(const uint8_t* in, uint32_t size, SourceGpuClockState* c, SourceGpuCommandState* k) {
  if (!in || size != kServiceWireBytes) return false;
  PsxByteReader rd(in, size);
  *c = g_sgr.clock;
  *k = SourceGpuCommandState{};
  service_fields(*c, *k, Get{rd});
  if (!rd.at_end()) return false;
  if (k->queued > 32 || c->field_started > 1 || c->frame_request_pending > 1) return false;
  // Both due times must lie after the last service and at most 128 cycles ahead: with
  // service_cycle 1000, a due of 1001 to 1128 is accepted, while 1000 and 1129 are refused.
  if (!(c->service_cycle < c->gpu_due && c->gpu_due <= c->service_cycle + 128)) return false;
  if (!(c->service_cycle < c->dma_due && c->dma_due <= c->service_cycle + 128)) return false;
  // The last frame request and the last command time may equal the service cycle but cannot lie in
  // its future.
  if (c->service_cycle < c->frame_request || c->service_cycle < k->command_cycle) return false;
  if (k->phase != 0 && k->phase != 2 && k->phase != 4 && k->phase != 8) return false;
  // 40000h words is 262144, or 524288 halfwords, the whole 1024 by 512 VRAM. Words may be
  // outstanding exactly when a transfer phase is set, so phase 4 with zero words is refused, as is
  // phase 0 with some left.
  if (k->transfer_words > 0x40000 || (k->transfer_words > 0) != (k->phase == 4 || k->phase == 8)) return false;
  if (k->dma_direction > 3 || k->interlace_draw_ok > 1 || k->skip_parity > 1 || k->mask > 3 || k->texpage > 0x3FFF ||
      k->texture_window > 0xFFFFF || k->display_mode > 255)
    return false;
  // The cast turns a negative coordinate into a huge unsigned value, so the single comparison
  // covers both ends of 0 to 1023.
  const auto clip_ok = [](int32_t v) { return (uint32_t)v <= 1023; };
  const auto offset_ok = [](int32_t v) { return v >= -1024 && v <= 1023; };
  if (!clip_ok(k->clip_x0) || !clip_ok(k->clip_y0) || !clip_ok(k->clip_x1) || !clip_ok(k->clip_y1) ||
      !offset_ok(k->offset_x) || !offset_ok(k->offset_y))
    return false;
  if (k->polyline_active > 1 || k->last_command > 255 || k->polyline_command > 255) return false;
  const uint32_t kind = k->record.kind, count = k->record.count;
  // A record that names a kind must carry words. The minimums for a triangle are a command and
  // three vertices, 4 words, and for a quad's second half one more vertex, 5 words.
  if (kind > 4 || count > 12 || (kind != 0 && count == 0) || (kind == 4 && count != 1) || (kind == 2 && count < 4) ||
      (kind == 3 && count < 5))
    return false;
  // A state that has already recorded an error is never loaded.
  return k->error == 0;
}

// The texture snapshot: writes the layout when given out, else reads and checks in, applying only
// when every check passed and apply is set.
int source_texture_wire(uint8_t* out, const uint8_t* in, uint32_t size, int apply) {
  // With out given, the input arguments are ignored and the live caches are written; the loop
  // order here must match the reading loop below field for field.
  if (out) {
    PsxByteWriter w(out, kTextureBytes);
    const SourceTextureCaches& t = g_source_texture;
    for (int i = 0; i < 256; ++i) {
      w.u32(t.line_tag[i]);
      for (uint16_t v : t.line_texels[i]) w.u16(v);
      w.u32(t.line_valid[i]);
    }
    for (uint16_t v : t.palette) w.u16(v);
    w.u32(t.palette_key), w.u32(t.palette_size), w.u32(t.palette_valid), w.u32(t.control_page);
    return 1;
  }
  if (!in || size != kTextureBytes) return 0;
  PsxByteReader r(in, size);
  // Filled as a local so that a bad entry late in the buffer leaves the live caches untouched.
  SourceTextureCaches t{};
  for (int i = 0; i < 256; ++i) {
    t.line_tag[i] = r.u32();
    for (uint16_t& v : t.line_texels[i]) v = r.u16();
    t.line_valid[i] = r.u32();
    if (t.line_tag[i] > 0x7FFFF || t.line_valid[i] > 1) return 0;
  }
  for (uint16_t& v : t.palette) v = r.u16();
  t.palette_key = r.u32(), t.palette_size = r.u32(), t.palette_valid = r.u32(), t.control_page = r.u32();
  // The palette is either absent (0) or has 16 or 256 entries. The mask 19Fh admits bits 0 to 4, 7
  // and 8 of the control page, so a value of 20h is refused.
  if (!r.at_end() || t.palette_key > 0xFFFF || (t.palette_size != 0 && t.palette_size != 16 && t.palette_size != 256) ||
      t.palette_valid > 1 || (t.control_page & ~0x19Fu))
    return 0;
  if (apply) g_source_texture = t;
  return 1;
}

}  // namespace

uint32_t source_gpu_raster_wire_bytes() { return kRasterWireBytes; }
uint32_t source_gpu_service_wire_bytes() { return kServiceWireBytes; }

void source_gpu_raster_wire_write(uint8_t* out) {
  write_raster(g_sgr.clock.raster, out);
  write_raster(g_sgr.draw_raster, out + kRasterBytes);
}

int source_gpu_raster_wire_read(const uint8_t* buf, uint32_t size) {
  if (!buf || size != kRasterWireBytes) return 0;
  SourceGpuRaster clock, draw;
  // Both records are read into locals first, so a bad second record cannot leave the first one
  // applied alone.
  if (!read_raster(&clock, buf) || !read_raster(&draw, buf + kRasterBytes)) return 0;
  g_sgr.clock.raster = clock;
  g_sgr.draw_raster = draw;
  return 1;
}

void source_gpu_service_wire_write(uint8_t* out) {
  PsxByteWriter w(out, kServiceWireBytes);
  SourceGpuClockState c = g_sgr.clock;
  SourceGpuCommandState k = g_sgr.command;
  service_fields(c, k, Put{w});
}

int source_gpu_service_wire_read(const uint8_t* buf, uint32_t size) {
  SourceGpuClockState c;
  SourceGpuCommandState k;
  if (!parse_service(buf, size, &c, &k)) return 0;
  // The parsed clock started as a copy of the live one, so this assignment keeps the current
  // raster. The returns are rederived afterwards because they depend on the state just replaced.
  g_sgr.clock = c;
  g_sgr.command = k;
  source_gpu_runtime_rederive_returns();
  return 1;
}

uint32_t source_gpu_runtime_snapshot_bytes() { return g_source_gpu_runtime_running ? kSnapshotBytes : 0; }

// Writes nothing while off, in step with the zero size reported above. While on, the buffer must
// hold 552 bytes: header at 0, service wire at 8, clock raster at 392, draw raster at 472.
void source_gpu_runtime_snapshot_write(uint8_t* buf) {
  if (!g_source_gpu_runtime_running) return;
  PsxByteWriter w(buf, 8);
  w.tag("SGR1");
  w.u32(3);
  source_gpu_service_wire_write(buf + 8);
  write_raster(g_sgr.clock.raster, buf + 8 + kServiceWireBytes);
  write_raster(g_sgr.draw_raster, buf + 8 + kServiceWireBytes + kRasterBytes);
}

int source_gpu_runtime_snapshot_read(const uint8_t* buf, uint32_t size, int apply) {
  // Runs before any check, so the horizon is dropped even when the snapshot is refused or only
  // being checked.
  psx_cycles_horizon_drop();
  // While off, the matching snapshot is the empty one, so a snapshot taken with the runtime on is
  // refused here.
  if (!g_source_gpu_runtime_running) return size == 0;
  if (!buf || size != kSnapshotBytes) return 0;
  PsxByteReader r(buf, 8);
  if (!r.tag("SGR1") || r.u32() != 3) return 0;
  SourceGpuClockState c;
  SourceGpuCommandState k;
  SourceGpuRaster clock_raster, draw;
  if (!parse_service(buf + 8, kServiceWireBytes, &c, &k)) return 0;
  if (!read_raster(&clock_raster, buf + 8 + kServiceWireBytes) ||
      !read_raster(&draw, buf + 8 + kServiceWireBytes + kRasterBytes))
    return 0;
  // Each part can be valid alone and still not belong together: the clock raster must stand
  // exactly at the service cycle, and the draw raster may lag behind it but not lead it.
  if (clock_raster.raster_cycle != c.service_cycle || c.service_cycle < draw.raster_cycle) return 0;
  if (!apply) return 1;
  // The parsed clock still carries the live raster at this point, so the restored one must go in
  // before the clock is stored.
  c.raster = clock_raster;
  g_sgr.clock = c;
  g_sgr.command = k;
  g_sgr.draw_raster = draw;
  source_gpu_runtime_rederive_returns();
  // The stored service time was worked out on the timeline just replaced, so it is cleared instead
  // of carried into the restored one.
  psx_next_service_cycle = 0;
  return 1;
}

uint32_t sw_source_texture_snapshot_bytes() { return kTextureBytes; }
void sw_source_texture_snapshot_write(uint8_t* out) { source_texture_wire(out, nullptr, 0, 0); }
int sw_source_texture_snapshot_read(const uint8_t* buf, uint32_t size, int apply) {
  return source_texture_wire(nullptr, buf, size, apply);
}
