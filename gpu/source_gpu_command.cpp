// The faithful runtime's command side: GP0 admission into the 16-word FIFO, one command at a time
// out of it under the drawing budget, and the dispatch record each command hands to the GPU core.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gpu/gpu_cost.h"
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

bool is_noop(uint32_t op) { return op == 0x00 || (op >= 0x03 && op <= 0x1E); }
bool is_immediate(uint32_t op) { return is_noop(op) || op == 0xE3 || op == 0xE4 || op == 0xE5; }
// Only the top nibble of each half counts: 55555555h and 50005000h both match.
bool is_terminator(uint32_t w) { return (w & 0xF000F000u) == 0x50005000u; }

bool supported(uint32_t op) {
  return op <= 0x1E || (op >= 0x20 && op <= 0x7F) || op == 0x80 || op == 0xA0 || op == 0xC0 || (op >= 0xE1 && op <= 0xE6);
}

// Masking after the subtraction makes a zero field mean the maximum: width 0 gives 1024 and height
// 0 gives 512. Two pixels share a word, odd totals rounding up, so 3 by 1 takes 2 words.
uint32_t transfer_words_of(uint32_t size_word) {
  const uint32_t w = ((size_word - 1) & 0x3FFu) + 1, h = (((size_word >> 16) - 1) & 0x1FFu) + 1;
  return (w * h + 1) / 2;
}

// A coordinate word, plus one if shaded (bit 28) and one if textured (bit 26). A shaded first
// vertex has its colour in the command word, which is why triangle_words adds that word back only
// for flat polygons: 20h takes 4 words, 34h takes 9.
uint32_t per_vertex(uint32_t head) { return 1 + ((head >> 28) & 1) + ((head >> 26) & 1); }

// Words of the first triangle of a polygon.
uint32_t triangle_words(uint32_t head) { return 3 * per_vertex(head) + 1 - ((head >> 28) & 1); }

// Words of the command at `w` with `avail` words queued; 0 while its length is not known yet (a
// polyline without its terminator, an A0h without its size word).
uint32_t command_words(const uint32_t* w, uint32_t avail) {
  const uint32_t head = w[0], op = head >> 24;
  const uint32_t g = (head >> 28) & 1, t = (head >> 26) & 1;
  if (op == 0x02) return 3;
  if (op <= 0x1F) return 1;
  if (op <= 0x3F) return triangle_words(head) + (((head >> 27) & 1) ? per_vertex(head) : 0);
  if (op <= 0x5F) {
    if (!((head >> 27) & 1)) return 3 + g;
    // The stride lands on the slot where a terminator may stand. In a shaded polyline that is the
    // colour slot (4, 6, ...), so vertex words are not tested.
    for (uint32_t pos = 3 + g; pos < avail; pos += 1 + g)
      if (is_terminator(w[pos])) return pos + 1;
    return 0;
  }
  if (op <= 0x7F) return 2 + t + (((head >> 27) & 3) == 0 ? 1 : 0);
  if (op == 0x80) return 4;
  if (op == 0xA0) return avail >= 3 ? 3 + transfer_words_of(w[2]) : 0;
  if (op == 0xC0) return 3;
  return 1;
}

// Whether the last command in the FIFO still waits for words.
bool last_incomplete(const SourceGpuCommandState& k) {
  // Walks the queue command by command, because a word's meaning depends on where the previous
  // command ended. With 2Ch at the head and 5 words queued, 9 are needed, so the next word is an
  // operand and its top byte must not be judged as an opcode.
  uint32_t i = 0;
  while (i < k.queued) {
    const uint32_t n = command_words(k.fifo + i, k.queued - i);
    if (n == 0 || i + n > k.queued) return true;
    i += n;
  }
  return false;
}

// Words of the head command that still flow while the budget is negative.
uint32_t passing_words(const SourceGpuCommandState& k) {
  const uint32_t head = k.fifo[0], op = head >> 24;
  if (op >= 0x20 && op <= 0x5F) return 0;
  if (op >= 0x60 && op <= 0x7F) {
    if (((head >> 27) & 3) != 0 && !((head >> 26) & 1)) return 1;
    return std::min<uint32_t>(2, k.queued);
  }
  if (op == 0x02) return std::min<uint32_t>(2, k.queued);
  return 1;
}

// Needs at least one queued word: at zero, the unsigned count would wrap in the memmove length.
uint32_t pop(SourceGpuCommandState& k) {
  const uint32_t w = k.fifo[0];
  std::memmove(k.fifo, k.fifo + 1, (k.queued - 1) * sizeof(uint32_t));
  k.fifo[--k.queued] = 0;
  return w;
}

// Kinds used here: 1 a complete command or line segment, 2 the first triangle of a quad, 4 one
// word of transfer data; the second triangle sets 3 itself. The caller must already have checked
// that n words are queued.
void pop_into_record(SourceGpuCommandState& k, uint32_t n, uint32_t kind) {
  k.record.kind = kind;
  k.record.count = n;
  for (uint32_t i = 0; i < n; ++i) k.record.words[i] = pop(k);
}

int32_t sext11(uint32_t v) { return gpu_cost_sext11(v); }

// E3h, E4h and E5h take effect the moment they are executed.
void apply_environment(SourceGpuCommandState& k, uint32_t word) {
  switch (word >> 24) {
    case 0xE3:
      k.clip_x0 = sext11(word & 0x3FF);
      k.clip_y0 = sext11((word >> 10) & 0x3FF);
      break;
    case 0xE4:
      k.clip_x1 = sext11(word & 0x3FF);
      k.clip_y1 = sext11((word >> 10) & 0x3FF);
      break;
    case 0xE5:
      k.offset_x = sext11(word);
      k.offset_y = sext11(word >> 11);
      break;
    default: break;
  }
}

GpuCostContext cost_context(const SourceGpuCommandState& k) {
  // True with both 20h and 04h set in the display mode and texpage bit 400h clear.
  const bool skip = (k.display_mode & 0x24u) == 0x24u && !(k.texpage & 0x400u);
  return GpuCostContext{k.clip_x0, k.clip_y0, k.clip_x1, k.clip_y1, k.offset_x, k.offset_y, (k.mask & 2u) != 0, skip,
                        k.skip_parity};
}

int process_polygon(SourceGpuCommandState& k) {
  const uint32_t head = k.fifo[0], n = triangle_words(head);
  // A quad starts as soon as its first triangle is in: 2Ch begins with 7 of its 9 words, and phase
  // 2 waits for the rest.
  if (k.queued < n) return 0;
  const bool interlace480 = (k.display_mode & 0x24u) == 0x24u;
  if (k.clip_y0 > 511 || k.clip_y1 > 511 || (interlace480 && !(k.texpage & 0x400u) && k.interlace_draw_ok == 0)) {
    k.error = 1;
    return 0;
  }
  pop_into_record(k, n, ((head >> 27) & 1) ? 2 : 1);
  // The record is reused by the next step, so the words are kept for the second triangle.
  std::memcpy(k.polygon_words, k.record.words, n * sizeof(uint32_t));
  if ((head >> 26) & 1) {
    // The page attribute sits in the second vertex's texture word: index 4 for 2Ch, 5 for 34h. The
    // 9FFh mask leaves bit 400h as E1h set it, so a polygon cannot change the interlace test
    // above.
    const uint32_t attr = k.polygon_words[2 + per_vertex(head)] >> 16;
    k.texpage = (k.texpage & ~0x9FFu) | (attr & 0x9FFu);
  }
  const int32_t cost = source_gpu_command_polygon_cost(k.polygon_words, 0);
  if (cost < 0) {
    k.error = 1;
    return 1;
  }
  ++k.polygon_count;
  k.last_command = head >> 24;
  // The budget is tested before a command and charged after it, so one command may overdraw: 10
  // less a cost of 50 leaves -40, and drawing waits until it is back at zero or more.
  k.budget -= cost;
  if ((head >> 27) & 1) k.phase = 2;
  return 1;
}

int process_second_triangle(SourceGpuCommandState& k) {
  const uint32_t head = k.polygon_words[0], n = per_vertex(head), first = triangle_words(head);
  if (k.budget < 0 || k.queued < n) return 0;
  // The fourth vertex goes right behind the first triangle, at words 7 and 8 for 2Ch, so the kind
  // 3 record carries the whole quad.
  for (uint32_t i = 0; i < n; ++i) k.polygon_words[first + i] = pop(k);
  const int32_t cost = source_gpu_command_polygon_cost(k.polygon_words, 1);
  if (cost < 0) {
    k.error = 1;
    return 1;
  }
  ++k.quad_second_count;
  k.budget -= cost;
  k.phase = 0;
  k.record.kind = 3;
  k.record.count = first + n;
  std::memcpy(k.record.words, k.polygon_words, (first + n) * sizeof(uint32_t));
  return 1;
}

int process_polyline_vertex(SourceGpuCommandState& k) {
  if (k.budget < 0) return 0;
  if (is_terminator(k.fifo[0])) {
    k.polyline_active = 0;
    // Words queued behind the terminator are dropped with it, and no record is produced.
    std::memset(k.fifo, 0, sizeof k.fifo);
    k.queued = 0;
    return 1;
  }
  const uint32_t g = (k.polyline_command >> 4) & 1;
  if (k.queued < 1 + g) return 0;
  SourceGpuDispatchRecord& r = k.record;
  r.kind = 1;
  r.count = 3 + g;
  // Rebuilds a standalone segment from the saved end of the previous one; the opcode keeps its
  // polyline bit, but count covers just this segment.
  r.words[0] = (k.polyline_command << 24) | k.polyline_color;
  r.words[1] = k.polyline_vertex;
  for (uint32_t i = 0; i < 1 + g; ++i) r.words[2 + i] = pop(k);
  const uint32_t vertex = r.words[2 + g];
  const int32_t cost = gpu_cost_line(16, k.polyline_vertex, vertex);
  if (g) k.polyline_color = r.words[2] & 0xFFFFFFu;
  k.polyline_vertex = vertex;
  k.budget -= cost;
  return 1;
}

}  // namespace

int32_t source_gpu_command_polygon_cost(const uint32_t* words, int second) {
  return gpu_cost_polygon(words, second, cost_context(g_sgr.command));
}

// Takes at most one step and returns 1 if it made one, 0 if blocked. Each step may overwrite the
// record, so dispatch it before calling again. Open phases are tested before the opcode, or image
// data and trailing vertices would be decoded as commands.
int source_gpu_command_process() {
  SourceGpuCommandState& k = g_sgr.command;
  if (k.queued == 0) return 0;
  if (k.phase == 4) {
    if (k.budget < 0) return 0;
    pop_into_record(k, 1, 4);
    if (--k.transfer_words == 0) k.phase = 0;
    return 1;
  }
  if (k.phase == 2) return process_second_triangle(k);
  // Nothing is taken from the FIFO after C0h until code outside this function changes the phase.
  if (k.phase == 8) return 0;
  if (k.polyline_active) return process_polyline_vertex(k);
  const uint32_t head = k.fifo[0], op = head >> 24;
  // Must precede the budget test: these commands run even while drawing is overdrawn.
  if (is_immediate(op)) {
    pop_into_record(k, 1, 1);
    apply_environment(k, head);
    return 1;
  }
  if (k.budget < 0) return 0;
  if (op >= 0x20 && op <= 0x3F) return process_polygon(k);
  uint32_t n = command_words(k.fifo, k.queued);
  // command_words counts the image data too, but that follows word by word in phase 4; waiting for
  // it here would stall on any sizeable transfer.
  if (op == 0xA0) n = 3;
  if (op >= 0x40 && op <= 0x5F) n = 3 + ((head >> 28) & 1);  // a polyline's first segment
  if (n == 0 || k.queued < n) return 0;
  const GpuCostContext ctx = cost_context(k);
  pop_into_record(k, n, 1);
  const uint32_t* w = k.record.words;
  if (op >= 0x40 && op <= 0x5F) {
    const uint32_t g = (head >> 28) & 1;
    k.last_command = op;
    k.budget -= gpu_cost_line(18, w[1], w[2 + g]);
    if ((head >> 27) & 1) {
      k.polyline_active = 1;
      k.polyline_command = op;
      // The end of this segment starts the next one.
      k.polyline_vertex = w[n - 1];
      k.polyline_color = (g ? w[2] : w[0]) & 0xFFFFFFu;
    }
  } else if (op >= 0x60 && op <= 0x7F) {
    k.last_command = op;
    k.budget -= gpu_cost_rectangle(w, ctx);
  } else if (op == 0x02) {
    k.budget -= gpu_cost_fill(w, ctx);
  } else if (op == 0x80) {
    k.budget -= gpu_cost_copy(w[3]);
  } else {
    k.last_command = op;
    k.budget -= 2;
    if (op == 0xE1) k.texpage = head & 0x3FFFu;
    if (op == 0xE2) k.texture_window = head & 0xFFFFFu;
    if (op == 0xE6) k.mask = head & 3u;
    if (op == 0xA0 || op == 0xC0) {
      k.transfer_words = transfer_words_of(w[2]);
      k.phase = op == 0xA0 ? 4 : 8;
    }
  }
  return 1;
}

// The printed error is 1 for a command or state that is not handled, 2 for a full FIFO.
void source_gpu_reject_word(uint32_t word) {
  std::fprintf(stderr, "[source-gpu-service] rejected incoming GP0=%08X error=%u\n", word, g_sgr.command.error);
  source_gpu_fail("unsupported GP0 word");
}

void source_gpu_runtime_gp0(uint32_t word) {
  if (!g_source_gpu_runtime_running) return;
  SourceGpuCommandState& k = g_sgr.command;
  if (k.error) source_gpu_reject_word(word);
  // Kind 0 marks an empty record, so a word that completes nothing does not dispatch an earlier
  // command again.
  k.record.kind = 0;
  const uint32_t polygons_before = k.polygon_count;
  const uint32_t op = word >> 24;
  bool admit = true;
  if (k.phase != 0 || k.polyline_active) {
    // Inside an open command the word is data, so its top byte is not checked and just the room
    // for it matters.
    if (k.queued > 15) k.error = 2;
  } else if (k.queued == 0 && is_immediate(op)) {
    // With nothing queued ahead, the word skips the FIFO and takes effect at once; behind other
    // words it must queue to keep its order.
    admit = false;
    apply_environment(k, word);
    k.record.kind = 1;
    k.record.count = 1;
    k.record.words[0] = word;
  } else if (k.queued == 0) {
    if (!supported(op)) k.error = 1;
  } else {
    if (!last_incomplete(k) && !is_noop(op) && !supported(op)) k.error = 1;
    if (!k.error) {
      // While overdrawn, the head words that still flow do not count as occupying the FIFO: with a
      // fill at the head and 17 queued, the effective count is 15 and the word is admitted.
      const uint32_t effective = k.budget >= 0 ? k.queued : k.queued - passing_words(k);
      if (effective > 15) k.error = 2;
    }
  }
  if (k.error) source_gpu_reject_word(word);
  if (admit) {
    k.fifo[k.queued++] = word;
    source_gpu_command_process();
    if (k.error) source_gpu_reject_word(word);
  }
  source_gpu_dispatch_record();
  k.record.kind = 0;
  if (k.queued != 0) source_gpu_quiet_spell_ended();
  if (polygons_before == 0 && k.polygon_count != 0)
    std::fprintf(stderr,
                 "[source-gpu-service] first quad at %llu; budget=%d phase=%u queued=%u clip=%d,%d..%d,%d "
                 "offset=%d,%d mode=%02X mask=%u\n",
                 (unsigned long long)psx_get_cycle_count(), k.budget, k.phase, k.queued, k.clip_x0, k.clip_y0,
                 k.clip_x1, k.clip_y1, k.offset_x, k.offset_y, k.display_mode, k.mask);
}
