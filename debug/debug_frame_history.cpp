// The frame recorder and what it fills: the frame history ring, the display ring and the frame
// fingerprint ring; the load notification, the capture mark and FMV quiet; the frame history
// writer; and the commands that read the history, choose its RAM windows and arm the dirty break.
#include <sys/mman.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "common/json_text.h"
#include "common/psx_env.h"
#include "debug/debug_commands.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"
#include "diag/frame_diagnostics.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_render.h"
#include "input/sio.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"

// history_base() views the ring's raw memory as an array of this struct, so a new field must keep
// the total within 920 bytes or the build stops here.
static_assert(sizeof(DebugFrameHistoryRecord) <= 920, "a record fits the frame history ring's entry");

// Guest addresses of the four RAM windows copied into each filled record; 0 marks an unused
// window. A change reaches later frames, while records already written keep the address they were
// taken with.
uint32_t s_snapshot_addrs[4];
int s_snapshot_active[4];
// A frame's slot index is also the index of its image in s_display_ring_vram, so the two must be
// sized and indexed alike.
DebugDisplaySlot s_display_ring[kDebugDisplaySlots];
// One mapping holding kDebugDisplaySlots images of kDebugVramWords 16-bit words. It stays null
// until the first frame that is really recorded.
uint16_t* s_display_ring_vram = nullptr;

namespace {

constexpr uint64_t kFingerprintSeed = 0x14650FB0739D0383ull;
// The initializer is positional: seeds and zeros must line up with the member order of
// DebugFingerprint, so reordering that struct calls for a matching change here.
constexpr DebugFingerprint kFingerprintReset = {kFingerprintSeed, kFingerprintSeed, 0, 0, kFingerprintSeed, 0,
                                                kFingerprintSeed, 0, 0};

// State of the latest capture mark. A release clears just `frozen`; the count, frame, path and
// write result stay, so a later status request can still report them.
struct CaptureMark {
  int frozen = 0;
  uint64_t count = 0;
  uint64_t frame = 0;
  char wide_path[512] = {};
  // 1 when the wide picture of the latest mark was written, 0 when wide output is unsupported or
  // the write failed.
  int wide_written = 0;
};
CaptureMark s_capture;

// A mark holds the GP0 ring, the presented-image ring and the GPU timeline as they were.
void set_capture_rings_frozen(int frozen) {
  // The three rings are switched together, so that a mark leaves them covering the same stretch of
  // time; a ring added to the mark belongs here too.
  gpu_gp0_ring_set_frozen(frozen);
  present_image_ring_set_frozen(frozen);
  gpu_timeline_set_frozen(frozen);
}

// While this is 1 the recorder fills no record, image or fingerprint, yet the frame counters go
// on.
int s_fmv_quiet = 0;

// Permission is the default: unset, empty or "1" allows quiet, and just a value that starts with
// the character 0 refuses it.
bool fmv_quiet_allowed() {
  const char* v = psx_env_get("PSX_DEBUG_FMV_QUIET");
  return !v || v[0] != '0';
}

// PSX_DISPLAY_RING: unset or empty is automatic (from a client's first display-ring command on).
bool display_ring_on() {
  // An empty value falls back to automatic here, unlike in fmv_quiet_allowed(). Otherwise a
  // leading 0 turns the ring off and any other first character turns it on.
  const char* v = psx_env_get("PSX_DISPLAY_RING");
  if (!v || !*v) return debug_trace_asked(kDebugAskDisplay);
  return v[0] != '0';
}

DebugFrameHistoryRecord* history_base() {
  return static_cast<DebugFrameHistoryRecord*>(g_debug_rings[kRingFrameHistory].base);
}

// Stores the VRAM image and display settings of frame f. It stops while a capture mark is frozen,
// so the images leading up to the mark are not overwritten.
void record_display(uint64_t f) {
  if (!display_ring_on() || s_capture.frozen) return;
  if (!s_display_ring_vram) {
    // The mapping is made on first use, so a run that records no display pays nothing for it. On
    // failure the pointer stays null, the frame goes unrecorded and the next frame tries again.
    void* m = mmap(nullptr, kDebugDisplaySlots * kDebugVramWords * 2, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return;
    s_display_ring_vram = static_cast<uint16_t*>(m);
  }
  // Masking with kDebugDisplaySlots - 1 works as a modulo just for a power of two; the image
  // offset below relies on the same mask.
  DebugDisplaySlot& slot = s_display_ring[f & (kDebugDisplaySlots - 1)];
  slot.frame = static_cast<uint32_t>(f);
  // Validity is withdrawn before the early return below. Otherwise a frame with the display off
  // would carry its new number together with the image of an older frame.
  slot.valid = 0;
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  if (info.disabled || info.width <= 0 || info.height <= 0) return;
  // The display origin is packed into one word, y in the upper half and x in the lower: x = 320, y
  // = 240 gives 0x00F00140.
  gpu_timeline_note(8, (static_cast<uint32_t>(info.display_y) << 16) | static_cast<uint32_t>(info.display_x & 0xFFFF), 0);
  slot.info = info;
  uint16_t* image = s_display_ring_vram + (f & (kDebugDisplaySlots - 1)) * kDebugVramWords;
  // The render thread's drawing reaches the read-back only once it caught up.
  if (gl_renderer_render_thread_active()) gl_renderer_render_thread_sync("display_ring");
  // A 24-bit display, or a renderer read-back that reports failure, takes the image from the GPU's
  // own VRAM array instead. The peek is tried first for other modes.
  if (info.depth24 || !gl_renderer_fbo_peek_deferred(0, 0, 1024, 512, image))
    std::memcpy(image, gpu_get_vram(), kDebugVramWords * 2);
  // Set last, once both the settings and the image belong to frame f.
  slot.valid = 1;
}

// Appends the running fingerprint, together with the cycle count, to a ring allocated on first
// use. If the allocation fails the frame is skipped and the next one tries again.
void record_fingerprint(uint64_t f) {
  if (!s_fingerprint_ring) {
    s_fingerprint_ring = static_cast<DebugFingerprintEntry*>(std::calloc(kDebugFingerprintSlots, sizeof(DebugFingerprintEntry)));
    if (!s_fingerprint_ring) return;
  }
  // The stored number is f + 1, the count of finished frames: the entry made at the end of frame 0
  // carries 1. The running fingerprint is copied here, not restarted.
  s_fingerprint_ring[s_fingerprint_head] = {static_cast<uint32_t>(f + 1), s_fingerprint, psx_get_cycle_count()};
  // The head is the slot to write next, so the newest entry sits just before it. The total keeps
  // growing past the ring size, which lets a reader tell a wrapped ring from a partly filled one.
  s_fingerprint_head = (s_fingerprint_head + 1) & (kDebugFingerprintSlots - 1);
  ++s_fingerprint_total;
}

// Held: oldest <= f < count, and (unless `any_frame`) the slot still holds f.
const DebugFrameHistoryRecord* held_record(int64_t f, bool any_frame = false) {
  // The sign is checked before the cast below, since a negative number would turn into a huge
  // unsigned frame.
  if (f < 0 || !history_base()) return nullptr;
  const uint64_t u = static_cast<uint64_t>(f);
  if (u < debug_history_oldest() || u >= debug_history_count()) return nullptr;
  const DebugFrameHistoryRecord* r = debug_history_slot(u);
  // Lying within the bounds does not prove that the record belongs to this frame: frames passed in
  // FMV quiet raise the count without writing their slot, which still holds an older frame number.
  return any_frame || r->frame == static_cast<uint32_t>(u) ? r : nullptr;
}

}  // namespace

DebugFingerprint s_fingerprint = kFingerprintReset;
DebugFingerprintEntry* s_fingerprint_ring = nullptr;
uint32_t s_fingerprint_head = 0;
uint64_t s_fingerprint_total = 0;
// One-shot request: the next savestate load restarts the fingerprints and clears this flag.
int s_fingerprint_reset_on_load = 0;

uint64_t debug_history_count() { return g_debug_rings[kRingFrameHistory].count; }
// The lowest frame number whose slot has not been reused. With kDebugHistorySlots + 5 frames
// counted it is 5; until the ring has filled once it is 0.
uint64_t debug_history_oldest() {
  const uint64_t n = debug_history_count();
  return n > kDebugHistorySlots ? n - kDebugHistorySlots : 0;
}
// Maps a frame number to its slot without checking what is there. A caller that reads must compare
// the record's `frame` with the number it asked for.
DebugFrameHistoryRecord* debug_history_slot(uint64_t frame) {
  DebugFrameHistoryRecord* base = history_base();
  return base ? base + frame % kDebugHistorySlots : nullptr;
}

// Closes the current frame: checks the watchpoints, fills the history slot, records image and
// fingerprint, then advances the counters. The frame number is taken once in `f`, so the three
// rings agree on it.
void debug_server_record_frame() {
  debug_server_check_watchpoints();  // the watched bytes as the frame that ends left them
  const uint64_t f = s_frame_count;
  DebugRing& ring = g_debug_rings[kRingFrameHistory];
  const CPUState* cpu = debug_cpu_ptr;
  // Without ring memory or a CPU state there is nothing to record, and the image and fingerprint
  // are left out along with the record.
  if (!s_fmv_quiet && ring.base && cpu) {
    DebugFrameHistoryRecord& r = *debug_history_slot(f);
    // The slot may hold a frame from one ring length ago, so it is cleared first; fields not set
    // below then read as zero instead of old data.
    std::memset(&r, 0, sizeof r);
    r.frame = static_cast<uint32_t>(f);
    // -1 means no verification result. The zero left by the clearing would be taken for a failed
    // frame by handle_first_failure().
    r.verify_pass = -1;
    std::memcpy(r.gpr, cpu->gpr, sizeof r.gpr);
    r.hi = cpu->hi;
    r.lo = cpu->lo;
    // Coprocessor 0 registers 12, 13 and 14 are the MIPS status, cause and exception return
    // address.
    r.cop0_sr = cpu->cop0[12];
    r.cop0_cause = cpu->cop0[13];
    r.cop0_epc = cpu->cop0[14];
    r.i_stat = i_stat;
    r.i_mask = i_mask;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    r.disp_x = static_cast<uint16_t>(info.display_x);
    r.disp_y = static_cast<uint16_t>(info.display_y);
    r.disp_w = static_cast<uint16_t>(info.width);
    r.disp_h = static_cast<uint16_t>(info.height);
    r.disp_disabled = static_cast<uint8_t>(info.disabled != 0);
    r.pad_buttons = sio_get_pad_buttons();
    r.sio_stat = sio_peek_stat();
    r.sio_ctrl = sio_peek_ctrl();
    r.total_dispatches = f;
    std::snprintf(r.last_func, sizeof r.last_func, "%s", "(no tracking)");
    for (int w = 0; w < 4; ++w) {
      // The address is stored even when the window is skipped: an address of 0 in the record is
      // what later tells handle_read_frame_ram() to pass over that window.
      r.snapshot_addr[w] = s_snapshot_addrs[w];
      if (!s_snapshot_active[w] || s_snapshot_addrs[w] == 0) continue;
      for (size_t i = 0; i < kDebugSnapshotBytes; ++i)
        r.snapshot_bytes[w][i] = static_cast<uint8_t>(psx_read_byte(s_snapshot_addrs[w] + static_cast<uint32_t>(i)));
    }
    // Both run under the same condition as the history record, so FMV quiet leaves gaps at the
    // same frames in the three rings.
    record_display(f);
    record_fingerprint(f);
  }
  // Quiet frames count although their slots were not written, which keeps the count in step with
  // the frame number. It is assigned rather than incremented, so it catches up after frames that
  // could not be recorded.
  if (s_fmv_quiet || (ring.base && cpu)) ring.count = f + 1;
  s_frame_count = f + 1;
}

namespace {

void reset_fingerprints() {
  s_fingerprint = kFingerprintReset;
  s_fingerprint_head = 0;
  s_fingerprint_total = 0;
}

}  // namespace

// Returns the display and fingerprint rings to their starting state. The display mapping is
// released and made anew on the next recorded frame; the fingerprint ring keeps its memory and
// restarts at slot 0.
void debug_frame_rings_reset() {
  // The length must be the same expression as in the mmap call of record_display(), or part of the
  // mapping would stay behind.
  if (s_display_ring_vram) munmap(s_display_ring_vram, kDebugDisplaySlots * kDebugVramWords * 2);
  s_display_ring_vram = nullptr;
  std::memset(s_display_ring, 0, sizeof s_display_ring);
  reset_fingerprints();
}

// Tells the input route about the load in every case, then restarts the fingerprints if that was
// requested. Returns 1 when they were restarted and 0 otherwise.
int debug_server_note_savestate_loaded() {
  debug_input_route_note_load();
  if (!s_fingerprint_reset_on_load) return 0;
  s_fingerprint_reset_on_load = 0;
  reset_fingerprints();
  return 1;
}

// Writes the wide picture and then freezes the rings, so that they keep the frames leading up to
// this moment until a release.
int debug_server_capture_mark() {
  // A second mark during a freeze changes nothing: the count, the frame and the picture remain
  // those of the first.
  if (s_capture.frozen) return 1;
  ++s_capture.count;
  // s_frame_count is the number of the frame still in progress; the newest finished frame is one
  // lower.
  s_capture.frame = s_frame_count;
  // The name has no directory, so the file goes to the working directory. Frame 1200 gives
  // capture_mark_1200_wide.png.
  std::snprintf(s_capture.wide_path, sizeof s_capture.wide_path, "capture_mark_%llu_wide.png",
                static_cast<unsigned long long>(s_capture.frame));
  gl_renderer_sync_cpu();
  // write_wide_png() returns 0 on success, hence the negation. It is not called when wide output
  // is unsupported, and the path is reported even so; wide_ok tells whether to expect the file.
  s_capture.wide_written = gr_wide_supported() && !write_wide_png(s_capture.wide_path, nullptr, nullptr);
  s_capture.frozen = 1;
  set_capture_rings_frozen(1);
  return 1;
}

// The three operations share one reply describing the state after the operation, so a client needs
// no separate status request after a mark or a release.
void handle_capture_mark(int id, const char* request) {
  char op[16] = "status";
  json_get_str(request, "op", op, sizeof op);
  if (std::strcmp(op, "mark") == 0) {
    debug_server_capture_mark();
  } else if (std::strcmp(op, "release") == 0) {
    // Recording resumes into the same rings, so the frames held by the mark are gradually
    // overwritten from here on.
    s_capture.frozen = 0;
    set_capture_rings_frozen(0);
  } else if (std::strcmp(op, "status") != 0) {
    return debug_send_error(id, "op must be status|mark|release");
  }
  // Waits for the render thread before the spans of the rings are read for the reply.
  gl_renderer_render_thread_sync("display_ring");
  uint32_t oldest = 0, newest = 0;
  debug_display_ring_span(&oldest, &newest);
  uint64_t gp0_first = 0, gp0_last = 0;
  gpu_gp0_ring_frame_span(&gp0_first, &gp0_last);
  // A path of up to 511 characters takes 1022 when escaping doubles each one, which fits with the
  // terminator.
  char path[1100];
  psx::json_escape(path, sizeof path, s_capture.wide_path);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\",\"wide_ok\":%d,"
      "\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
      id, s_capture.frozen, static_cast<unsigned long long>(s_capture.frame),
      static_cast<unsigned long long>(s_capture.count), path, s_capture.wide_written, oldest, newest,
      static_cast<uint32_t>(gp0_first), static_cast<uint32_t>(gp0_last), static_cast<unsigned long long>(s_frame_count));
}

void debug_server_set_fmv_quiet(int on) {
  // The request takes effect just when the environment permits it; switching off needs no
  // permission. The variable is read again at each request to switch on.
  s_fmv_quiet = on && fmv_quiet_allowed() ? 1 : 0;
  // The copy is set together with s_fmv_quiet here, and the two must stay equal.
  g_debug_fmv_quiet = s_fmv_quiet;
}
int debug_server_fmv_quiet() { return s_fmv_quiet; }

// Writes the newest max_entries records as a JSON array, oldest first. With no ring, no frames or
// a limit of 0 or less the result is still a valid, empty array.
void debug_server_freeze_dump_frame_history_json(std::FILE* file, int max_entries) {
  if (!file) return;
  std::fputc('[', file);
  const uint64_t count = debug_history_count();
  if (history_base() && count > 0 && max_entries > 0) {
    const uint64_t n = static_cast<uint64_t>(max_entries);
    // With 1000 frames counted and a limit of 60 this starts at 940. The next line raises the
    // start when the ring no longer reaches back that far.
    uint64_t from = count > n ? count - n : 0;
    if (from < debug_history_oldest()) from = debug_history_oldest();
    // A flag instead of a test for f == from, because the first frame may be skipped below and a
    // comma would then open the array.
    bool first = true;
    for (uint64_t f = from; f < count; ++f) {
      const DebugFrameHistoryRecord& r = *debug_history_slot(f);
      // The slot holds another frame, as after FMV quiet. It is left out, so the array can be
      // shorter than the limit.
      if (r.frame != static_cast<uint32_t>(f)) continue;
      char func[32];
      std::snprintf(func, sizeof func, "%.31s", r.last_func);
      std::fprintf(file,
                   "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
                   "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                   "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                   "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%s\"}",
                   first ? "" : ",", r.frame, r.verify_pass, r.cop0_sr, r.cop0_cause, r.cop0_epc, r.i_stat, r.i_mask,
                   r.pad_buttons, r.sio_stat, r.sio_ctrl, r.dispatch_count,
                   static_cast<unsigned long long>(r.total_dispatches), r.disp_x, r.disp_y, r.disp_w, r.disp_h,
                   r.disp_disabled, func);
      first = false;
    }
  }
  std::fputc(']', file);
}

// Writes the newest DMA trace entries with their totals. The envelope appears even when there are
// no entries.
void debug_server_freeze_dump_dma_trace_json(std::FILE* file, int max_entries) {
  if (!file) return;
  const DmaTraceEntry* ring = nullptr;
  const uint64_t total = dma_debug_get_trace(&ring);
  const uint64_t oldest = total > kDmaTraceEntries ? total - kDmaTraceEntries : 0;
  std::fprintf(file, "{\"total\":%llu,\"oldest\":%llu,\"entries\":[", static_cast<unsigned long long>(total),
               static_cast<unsigned long long>(oldest));
  // A limit of 0 or less becomes 0, so the start equals the total and the loop does not run. With
  // 100 entries recorded and a limit of 30 that the ring can hold, the loop covers 70 to 99.
  const uint64_t n = max_entries > 0 ? static_cast<uint64_t>(max_entries) : 0;
  const uint64_t want = n < kDmaTraceEntries ? n : kDmaTraceEntries;
  uint64_t from = total > want ? total - want : 0;
  if (from < oldest) from = oldest;
  unsigned emitted = 0;
  for (uint64_t q = from; ring && q < total; ++q) {
    const DmaTraceEntry& e = ring[q % kDmaTraceEntries];
    // An entry whose stored sequence number differs does not belong to position q and is skipped;
    // `emitted` tells the reader how many were really written.
    if (e.seq != q) continue;
    const char* kind = e.kind == 'S' ? "start" : e.kind == 'W' ? "write" : e.kind == 'C' ? "complete" : "unknown";
    std::fprintf(file,
                 "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"addr\":\"0x%08X\","
                 "\"val\":\"0x%08X\",\"mask\":\"0x%08X\",\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\","
                 "\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\",\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\","
                 "\"i_stat_after\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                 emitted ? "," : "", static_cast<unsigned long long>(e.seq), e.frame, kind,
                 static_cast<unsigned>(e.channel), e.written, e.address, e.value, e.lane_mask, e.madr, e.bcr, e.chcr,
                 e.dpcr, e.dicr_before, e.dicr_after, e.i_stat_before, e.i_stat_after, e.func_addr, e.store_pc);
    ++emitted;
  }
  std::fprintf(file, "],\"emitted\":%u}", emitted);
}

// Copies a fixed profile with no entries. Returns its length without the terminator, or 0, leaving
// the buffer untouched, when there is no buffer or it is too small.
int ce_profile_json(char* buffer, size_t size) {
  static const char kText[] =
      "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,\"base\":\"0x0\","
      "\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}";
  if (!buffer || size < sizeof kText) return 0;
  std::memcpy(buffer, kText, sizeof kText);
  return static_cast<int>(sizeof kText - 1);
}

void handle_ce_profile(int id, const char*) {
  // The text needs 134 bytes with its terminator. The result of the call is not checked, so a
  // longer text needs a larger array here.
  char text[160];
  ce_profile_json(text, sizeof text);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, text);
}

// `newest` is 0 both for an empty history and when just frame 0 is held; `count` tells the two
// apart.
void handle_history(int id, const char*) {
  const uint64_t count = debug_history_count();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                        static_cast<unsigned long long>(count), static_cast<unsigned long long>(debug_history_oldest()),
                        static_cast<unsigned long long>(count ? count - 1 : 0));
}

void handle_get_frame(int id, const char* request) {
  const int f = json_get_int(request, "frame", -1);
  if (f < 0) return debug_send_error(id, "missing frame");
  const uint64_t u = static_cast<uint64_t>(f);
  // held_record() returns null for both cases, so the bounds are tested here first to give an
  // out-of-range frame a different message from a slot that holds another frame.
  if (!history_base() || u < debug_history_oldest() || u >= debug_history_count())
    return debug_send_error(id, "frame not in buffer");
  const DebugFrameHistoryRecord* r = held_record(f);
  if (!r) return debug_send_error(id, "frame record mismatch");
  char* buf = static_cast<char*>(std::malloc(8192));
  if (!buf) return debug_send_error(id, "alloc failed");
  char func[200];
  char name[33];
  // Cut to 32 characters so that the escaped form fits: even at six characters each they take 192
  // of the 200 bytes.
  std::snprintf(name, sizeof name, "%.32s", r->last_func);
  psx::json_escape(func, sizeof func, name);
  size_t pos = static_cast<size_t>(std::snprintf(
      buf, 8192,
      "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
      "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
      "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
      "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
      "\"last_func\":\"%s\",\"gpr\":",
      id, r->frame, r->verify_pass, r->diff_count, r->cop0_sr, r->cop0_cause, r->cop0_epc, r->i_stat, r->i_mask,
      r->disp_x, r->disp_y, r->disp_w, r->disp_h, r->disp_disabled, r->pad_buttons, r->sio_stat, r->sio_ctrl,
      r->dispatch_count, static_cast<unsigned long long>(r->total_dispatches), func));
  // Continues at `pos` and moves it past the array, so the closing brace lands directly behind the
  // last register.
  append_word_array(buf, 8192, &pos, r->gpr, 32);
  std::snprintf(buf + pos, 8192 - pos, "}");
  debug_server_send_line(buf);
  std::free(buf);
}

namespace {

// frame_range and frame_timeseries: the shared checks, then one element per frame.
template <typename Element>
void frame_window(int id, const char* request, const char* key, size_t buffer_size, Element element) {
  const int start = json_get_int(request, "start", -1), end = json_get_int(request, "end", -1);
  if (start < 0 || end < 0) return debug_send_error(id, "missing start/end");
  // The difference is taken in 64 bits so it cannot overflow. Start 100 with end 299 gives 199 and
  // passes as 200 frames; end 300 is refused. An end below the start passes and yields an empty
  // list.
  if (static_cast<int64_t>(end) - start >= 200) return debug_send_error(id, "max 200 frames per request");
  char* buf = static_cast<char*>(std::malloc(buffer_size));
  if (!buf) return debug_send_error(id, "alloc failed");
  // `pos` adds up the lengths returned by snprintf, which count the full text even when it is cut.
  // The caller's buffer size must therefore hold 200 of its longest elements.
  int pos = std::snprintf(buf, buffer_size, "{\"id\":%d,\"ok\":true,\"%s\":[", id, key);
  for (int f = start; f <= end; ++f)
    pos += element(buf + pos, buffer_size - static_cast<size_t>(pos), f, f == start ? "" : ",", held_record(f));
  std::snprintf(buf + pos, buffer_size - static_cast<size_t>(pos), "]}");
  debug_server_send_line(buf);
  std::free(buf);
}

}  // namespace

void handle_frame_range(int id, const char* request) {
  // 51456 bytes is 200 elements of 256 bytes plus 256 for the envelope; check this when the
  // element format grows.
  frame_window(id, request, "frames", 51456,
               [](char* out, size_t room, int f, const char* sep, const DebugFrameHistoryRecord* r) {
                 // An unavailable frame still gets an element, carrying the requested number, so
                 // the reply covers the range without gaps.
                 if (!r) return std::snprintf(out, room, "%s{\"frame\":%d,\"available\":false}", sep, f);
                 return std::snprintf(out, room,
                                      "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\","
                                      "\"pad\":\"0x%04X\"}",
                                      sep, r->frame, r->verify_pass, r->cop0_sr, r->i_stat, r->pad_buttons);
               });
}

void handle_frame_timeseries(int id, const char* request) {
  // 64256 bytes is 200 elements of 320 bytes plus 256 for the envelope.
  frame_window(id, request, "ts", 64256,
               [](char* out, size_t room, int, const char* sep, const DebugFrameHistoryRecord* r) {
                 // A null holds the place of an unavailable frame, so element i stands for frame
                 // start + i.
                 if (!r) return std::snprintf(out, room, "%snull", sep);
                 return std::snprintf(out, room,
                                      "%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\","
                                      "\"pad\":\"0x%04X\",\"dc\":%u}",
                                      sep, r->frame, r->verify_pass, r->cop0_sr, r->i_stat, r->i_mask, r->pad_buttons,
                                      r->dispatch_count);
               });
}

// Scans from the oldest held frame and reports the first whose verify_pass is 0. The value -1, no
// result, is not a failure, and a slot holding another frame is passed over.
void handle_first_failure(int id, const char*) {
  for (uint64_t f = debug_history_oldest(); history_base() && f < debug_history_count(); ++f) {
    const DebugFrameHistoryRecord& r = *debug_history_slot(f);
    if (r.frame == static_cast<uint32_t>(f) && r.verify_pass == 0)
      return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r.frame, r.diff_count);
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void handle_read_frame_ram(int id, const char* request) {
  const int f = json_get_int(request, "frame", -1);
  if (f < 0) return debug_send_error(id, "missing frame");
  if (!history_base()) return debug_send_error(id, "ring buffer not allocated");
  uint32_t addr = 0;
  if (!debug_get_hex_arg(request, "addr", &addr)) return debug_send_error(id, "missing addr");
  int len = json_get_int(request, "len", 1);
  // The length is forced into 1 to 128 instead of being refused; the reply's `len` shows the value
  // used.
  len = len < 1 ? 1 : (len > 128 ? 128 : len);
  const DebugFrameHistoryRecord* r = held_record(f, true);
  if (!r) return debug_send_error(id, "frame not in buffer");
  // The whole range must lie inside one window; a range crossing from one window into the next is
  // not pieced together. If windows overlap, the lowest slot wins.
  for (int w = 0; w < 4; ++w) {
    // The record's own address is used, since the window may have been moved since that frame.
    // Base 0x80010000 with addr 0x80010070 and len 16 ends exactly at the window's end and passes;
    // len 17 does not.
    const uint32_t base = r->snapshot_addr[w];
    // Unsigned 32-bit arithmetic, as the window ends are compared in guest address space.
    if (base == 0 || base > addr || base + 128u < addr + static_cast<uint32_t>(len)) continue;
    // Two digits per byte and one terminator. Each step's terminator is overwritten by the digits
    // of the next byte.
    char hex[2 * 128 + 1];
    for (int i = 0; i < len; ++i)
      std::snprintf(hex + 2 * i, 3, "%02x", r->snapshot_bytes[w][addr - base + static_cast<uint32_t>(i)]);
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}",
                                 id, f, addr, len, hex);
  }
  debug_send_error(id, "address not in any snapshot region for this frame");
}

// Sets or clears one RAM window. Frames recorded before this keep their old bytes, so the new
// address can be read back from the next recorded frame on.
void handle_set_snapshot(int id, const char* request) {
  const int slot = json_get_int(request, "slot", -1);
  if (slot < 0 || slot > 3) return debug_send_error(id, "invalid slot (0-3)");
  uint32_t addr = 0;
  if (!debug_get_hex_arg(request, "addr", &addr)) return debug_send_error(id, "missing addr");
  s_snapshot_addrs[slot] = addr;
  // Address 0 is the way to switch a window off; it cannot be watched itself.
  s_snapshot_active[slot] = addr != 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void handle_get_snapshots(int id, const char*) {
  // An entry takes at most 42 characters, so four of them and the envelope stay well inside 512
  // bytes.
  char buf[512];
  int pos = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"snapshots\":[", id);
  for (int s = 0; s < 4; ++s)
    pos += std::snprintf(buf + pos, sizeof buf - static_cast<size_t>(pos), "%s{\"slot\":%d,\"addr\":\"0x%08X\",\"active\":%d}",
                         s ? "," : "", s, s_snapshot_addrs[s], s_snapshot_active[s]);
  std::snprintf(buf + pos, sizeof buf - static_cast<size_t>(pos), "]}");
  debug_server_send_line(buf);
}

// Arms the dirty break for a new range. Both bounds are required, and lo must be strictly below
// hi.
void handle_dirty_break_range(int id, const char* request) {
  uint32_t lo = 0, hi = 0;
  if (!debug_get_hex_arg(request, "lo", &lo)) return debug_send_error(id, "missing lo");
  if (!debug_get_hex_arg(request, "hi", &hi)) return debug_send_error(id, "missing hi");
  if (lo >= hi) return debug_send_error(id, "invalid range");
  DebugDirtyBreak& b = g_debug_dirty_break;
  b.hi = hi;
  b.lo = lo;
  // Clears what an earlier hit captured, so a nonzero value belongs to the new range. `hits` is
  // not reset and carries on across ranges.
  b.target = b.ra = b.a0 = b.a1 = b.a2 = b.a3 = b.sp = 0;
  b.frame = 0;
  // Raised after the bounds and the cleared capture are in place, so the break is not armed with a
  // half-written range.
  b.active = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

// Disarms without erasing: the bounds, the hit count and the captured registers can still be read
// through handle_dirty_break_state().
void handle_dirty_break_clear(int id, const char*) {
  g_debug_dirty_break.active = 0;
  debug_send_ok(id);
}

void handle_dirty_break_state(int id, const char*) {
  const DebugDirtyBreak& b = g_debug_dirty_break;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,\"target\":\"0x%08X\","
      "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\","
      "\"frame\":%u,\"paused\":false}",
      id, b.active ? "true" : "false", b.lo, b.hi, static_cast<unsigned long long>(b.hits), b.target, b.ra, b.a0, b.a1,
      b.a2, b.a3, b.sp, static_cast<uint32_t>(b.frame));
}
