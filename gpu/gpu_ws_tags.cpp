// Packet tags: tables keyed by a GPU packet's address and guarded by a fingerprint of its command
// words, honoured in the frame they were written and the two after it; the lookups of the current
// GP0 primitive; and the per-primitive backdrop test with its backdrop phase and debug gate.
#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_triangle_record.h"
#include "gpu/gpu_ws_internal.h"
#include "media/mdec.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"

namespace {

// Remembers what callers said about GPU packets and answers, for the GP0 primitive now being
// drawn, whether such a statement still applies. A tagger reads the packet's command words from
// guest memory, checks mode and opcode, and stores an entry in a small open-addressed table
// through tag_slot. Lookups derive the key from the current command's source address and test the
// entry's age and, where it has one, its fingerprint. ws_prim_in_backdrop_impl combines background
// tags, roles, the debug gate and the frame's backdrop phase into one verdict. Taggers must run
// before the packet is drawn, and after its words are final.
struct WsPacketTag {
  uint32_t key, stamp;
  int8_t side;
  uint8_t used, projected;
  uint32_t words;
  uint64_t fingerprint;
  float scale;  // radial masks only
};
struct WsRectTag {
  uint32_t key, stamp, value;
  uint8_t used;
  uint32_t words;
  uint64_t fingerprint;
};
// Has neither a used flag nor a fingerprint: key 0 marks an empty entry, and a role applies to
// whatever command sits at the address while it is fresh.
struct WsPrimitiveRole {
  uint32_t key, stamp;
  int8_t hud_side;
  uint8_t world;
};

// Table sizes must be powers of two, because the slot index is taken with a mask of N - 1.
WsScreenTag ws_tags[4096];
WsPacketTag ws_hud_anchor_tags[4096], ws_background_tags[4096], ws_reveal_clear_tags[4096], ws_screen_mask_tags[4096],
    ws_reveal_edge_tags[4096], ws_radial_screen_mask_tags[4096];
WsRectTag ws_repeat_rect_tags[256], ws_feedback_rect_tags[256];
WsPrimitiveRole ws_primitive_roles[4096];
uint32_t s_dbg_match_n = 0, s_dbg_match_tagged = 0;
uint32_t s_bdg_src_frame = 0xFFFFFFFFu;

// A stamp of 10 holds in frames 10, 11 and 12 and fails in 13. A stamp ahead of the current frame
// wraps to a huge age and counts as stale.
int fresh(uint32_t stamp) { return ws_frame() - stamp <= 2; }

// The choice is made at compile time: types with a used field are judged by it, the others by a
// zero key.
template <typename T>
int entry_empty(const T& e) {
  if constexpr (requires { e.used; }) return !e.used;
  else return e.key == 0;
}

// Insertion slot: the first empty or same-key slot; else the last stale one among probes 1..n-1,
// else the home slot.
template <typename T, size_t N>
T& tag_slot(T (&table)[N], uint32_t key, int probes) {
  // The two low bits are dropped as they carry nothing for word-aligned packets. In a 4096-entry
  // table keys 0x80010 and 0x84010 both have home slot 4, so the second one stored moves on to
  // slot 5 if that is empty.
  const size_t home = (key >> 2) & (N - 1);
  size_t stale = home;
  for (int i = 0; i < probes; ++i) {
    T& e = table[(home + size_t(i)) & (N - 1)];
    // Stopping at an empty slot cannot miss the same key further on, because entries are replaced
    // but not emptied one by one; only ws_tags_reset empties them, whole tables at a time.
    if (entry_empty(e) || e.key == key) return e;
    // Only remembered, not returned at once: a later probe may still hold the same key, and taking
    // the stale slot first would leave two entries for one packet.
    if (i > 0 && ws_frame() - e.stamp >= 3) stale = (home + size_t(i)) & (N - 1);
  }
  return table[stale];
}

// Ignores age and fingerprint, so that callers can count a stale or changed entry apart from a
// missing one. The probe count must be the one the table is filled with: 4 for roles, 8 for the
// rest.
template <typename T, size_t N>
T* tag_find(T (&table)[N], uint32_t key, int probes) {
  if (key == 0) return nullptr;
  const size_t home = (key >> 2) & (N - 1);
  for (int i = 0; i < probes; ++i) {
    T& e = table[(home + size_t(i)) & (N - 1)];
    if (!entry_empty(e) && e.key == key) return &e;
  }
  return nullptr;
}

// A source address of -1 means the command has none. cur_source() then gives 0xFFFFFFFF, so this
// test has to come first.
int cur_has_source() { return g_gpu.gp0_cmd_source_addr != -1; }
uint32_t cur_source() { return uint32_t(g_gpu.gp0_cmd_source_addr); }

// A command rebuilt at the same address with other words fails here, which keeps an old tag off a
// new primitive. Comparing the lengths first spares the hash when they differ.
int cur_matches(uint32_t words, uint64_t fingerprint) {
  const int n = g_gpu.gp0_words_needed;
  return n >= 1 && n <= 12 && uint32_t(n) == words && ws_packet_fingerprint(g_gpu.gp0_cmd_buf, n) == fingerprint;
}

int in_ram_or_arena(uint32_t address, uint32_t bytes) {
  const uint32_t p = address & 0x1FFFFFFFu;
  // The size test precedes the subtraction, which would otherwise wrap. With 2 MiB of RAM and 16
  // bytes, the last accepted address is 0x1FFFF0.
  if (p < 0x800000u && g_psx_ram_size >= bytes && p <= g_psx_ram_size - bytes) return 1;
  return psx_mod_gpu_dma_memory_contains(address, bytes);
}

// The accepted packet's command words (header + 4).
struct WsPacket {
  uint32_t words[12];
  int count;
  uint32_t key;
  uint32_t opcode() const { return words[0] >> 24; }
};

// 0xFFFFFFFC is aligned, but its first command word would be at address 0 after the wrap.
int packet_ok(uint32_t packet) { return (packet & 3) == 0 && packet != 0xFFFFFFFCu; }

int read_packet(uint32_t packet, WsPacket* p) {
  if (!packet_ok(packet) || !ws_hud_command_words(packet + 4, p->words, &p->count)) return 0;
  // Keyed by the first command word, so lookups use cur_source() as it is. Screen tags and roles
  // are keyed by the packet header instead, and their lookups subtract 4. Mixing the two finds
  // nothing.
  p->key = psx_gpu_packet_key(packet + 4);
  return p->key != 0;
}

int nw_accepts() { return ws_mode == 2 && ws_wide_aspect(); }

void packet_store(WsPacketTag (&table)[4096], uint32_t key, const WsPacket& p, int8_t side, uint8_t projected,
                  float scale) {
  WsPacketTag& e = tag_slot(table, key, 8);
  e = {key, ws_frame(), side, 1, projected, uint32_t(p.count), ws_packet_fingerprint(p.words, p.count), scale};
}

void rect_store(WsRectTag (&table)[256], const WsPacket& p, uint32_t value) {
  WsRectTag& e = tag_slot(table, p.key, 8);
  e = {p.key, ws_frame(), value, 1, uint32_t(p.count), ws_packet_fingerprint(p.words, p.count)};
}

// Reduces the side before it is narrowed; a plain cast to int8_t would turn 256 into 0.
int8_t sign_of(int v) { return int8_t(v < 0 ? -1 : v > 0 ? 1 : 0); }

void screen_store(uint32_t packet, int pivot, int period, int tile, int stretched, int x0, int x1, int rp) {
  if (ws_mode == 0 || !packet_ok(packet)) return;
  WsPacket p;
  if (!ws_hud_command_words(packet + 4, p.words, &p.count)) return;
  const uint32_t key = psx_gpu_packet_key(packet);
  if (key == 0) return;
  WsScreenTag& e = tag_slot(ws_tags, key, 8);
  // Replaces the whole entry, so tagging again refreshes both age and fingerprint. Plain and tiled
  // tags store x0 = x1 = 0, which a stretched tag cannot have, since it requires x0 < x1.
  e = {key, ws_frame(), pivot, period, tile, 1, uint32_t(p.count), ws_packet_fingerprint(p.words, p.count),
       stretched ? x0 : 0, stretched ? x1 : 0, stretched ? pivot : 0, stretched ? rp : 0};
}

// Screen tags for the current primitive: 1 on a hit, with the entry.
const WsScreenTag* screen_hit() {
  // The first pass tries the header address, four bytes before the command; the second tries the
  // command's own address. Guarded entries count only in the first pass, in mode 1 and with
  // unchanged words, while unguarded ones from ws_tag_guest_sprite count in both.
  for (int pass = 0; pass < 2; ++pass) {
    const uint32_t key = psx_gpu_packet_key(pass == 0 ? cur_source() - 4 : cur_source());
    if (key == 0) continue;
    const size_t home = (key >> 2) & 4095;
    for (int i = 0; i < 8; ++i) {
      const WsScreenTag& e = ws_tags[(home + size_t(i)) & 4095];
      if (e.key != key || !fresh(e.stamp)) continue;
      if (!e.guarded) return &e;
      if (pass == 0 && ws_mode == 1 && cur_matches(e.words, e.fingerprint)) return &e;
    }
  }
  return nullptr;
}


}  // namespace

// FNV-1a style: each byte is XORed in and the hash multiplied by the 64-bit FNV prime. Bytes are
// taken low first by shifting, so 0x64FFFFFF enters as FF, FF, FF, 64 on a host of either byte
// order. The count goes in last, tying the result to the length.
uint64_t ws_packet_fingerprint(const uint32_t* words, int count) {
  uint64_t h = 0x14650fb0739d0383ull;
  for (int i = 0; i < count; ++i)
    for (int b = 0; b < 4; ++b) h = (h ^ ((words[i] >> (8 * b)) & 0xFF)) * 0x100000001b3ull;
  return (h ^ uint64_t(uint32_t(count))) * 0x100000001b3ull;
}

// Checks one word first, since the length is known only from the opcode, then the whole command.
// The limit of 12 is the size of the callers' buffers. On failure words[0] may already be written,
// but the count is not.
int ws_hud_command_words(uint32_t address, uint32_t* words, int* count_out) {
  if (!in_ram_or_arena(address, 4)) return 0;
  words[0] = psx_read_word(address);
  const uint32_t op = words[0] >> 24;
  if (op < 0x20 || op > 0x7F) return 0;
  const int n = gp0_command_word_count(op);
  if (n < 1 || n > 12 || !in_ram_or_arena(address, uint32_t(n) * 4)) return 0;
  for (int i = 1; i < n; ++i) words[i] = psx_read_word(address + uint32_t(i) * 4);
  *count_out = n;
  return 1;
}

// ---- Taggers ----

void ws_tag_hud_prim(uint32_t packet, int side, int projected) {
  ++ws_hud_tag_stats.tag_calls;
  WsPacket p;
  // HUD tags are also taken while squashing is active; the other taggers that use read_packet need
  // mode 2 with a wide aspect.
  if (!((nw_accepts()) || ws_squash_active()) || !read_packet(packet, &p)) {
    ++ws_hud_tag_stats.tag_rejected;
    return;
  }
  packet_store(ws_hud_anchor_tags, p.key, p, sign_of(side), uint8_t(projected ? 1 : 0), 0.0f);
  ws_hud_tag_stats.last_tag_frame = ws_frame();
}
void gpu_ws_tag_hud_prim(uint32_t packet, int side) { ws_tag_hud_prim(packet, side, 0); }
void gpu_ws_tag_hud_prim_projected(uint32_t packet, int side) { ws_tag_hud_prim(packet, side, 1); }

void gpu_ws_tag_background_prim(uint32_t packet) {
  ++ws_background_tag_stats.tag_calls;
  WsPacket p;
  // Takes opaque commands only: bit 1 of a polygon opcode is semi-transparency, so 0x2C passes and
  // 0x2E does not, and 0x64 and 0x65 are the opaque textured rectangles of free size.
  const bool ok = nw_accepts() && read_packet(packet, &p) &&
                  ((p.opcode() >= 0x20 && p.opcode() <= 0x3F && !(p.opcode() & 2)) || p.opcode() == 0x64 ||
                   p.opcode() == 0x65);
  if (!ok) {
    ++ws_background_tag_stats.tag_rejected;
    return;
  }
  packet_store(ws_background_tags, p.key, p, 0, 0, 0.0f);
  ws_background_tags_used = 1;
  ws_background_tag_frame = ws_frame();
  ws_background_tag_stats.last_tag_frame = ws_frame();
}

void gpu_ws_tag_black_reveal_rect(uint32_t packet) {
  WsPacket p;
  if (!nw_accepts() || !read_packet(packet, &p) || (p.opcode() != 0x64 && p.opcode() != 0x65)) return;
  packet_store(ws_reveal_clear_tags, p.key, p, 0, 0, 0.0f);
}

void gpu_ws_tag_repeat_rect(uint32_t packet, int period) {
  WsPacket p;
  if (period < 1 || period > 4096 || !nw_accepts() || !read_packet(packet, &p)) return;
  if ((p.opcode() != 0x64 && p.opcode() != 0x65) || p.count < 4) return;
  // The length test above makes words[3] valid. It holds the height over the width, and the low
  // byte of words[2] is the left texture coordinate.
  const uint32_t w = p.words[3] & 0xFFFF, h = p.words[3] >> 16, u = p.words[2] & 0xFF;
  // The source must stay inside a 256-texel row: u = 192 with w = 64 ends at 256 and passes, w =
  // 65 does not.
  if (w < 1 || w > 256 || u + w > 256 || h < 1 || h > 511) return;
  rect_store(ws_repeat_rect_tags, p, uint32_t(period));
}

void gpu_ws_tag_feedback_rect(uint32_t packet) {
  WsPacket p;
  if (!nw_accepts() || !read_packet(packet, &p) || p.opcode() < 0x64 || p.opcode() > 0x67) return;
  rect_store(ws_feedback_rect_tags, p, 1);
}

void gpu_ws_tag_screen_mask_quad(uint32_t packet) {
  WsPacket p;
  if (!nw_accepts() || !read_packet(packet, &p) || p.count != 5 || (p.opcode() != 0x28 && p.opcode() != 0x2A)) return;
  packet_store(ws_screen_mask_tags, p.key, p, 0, 0, 0.0f);
}

void gpu_ws_tag_reveal_edge_quad(uint32_t packet, int code) {
  WsPacket p;
  if ((code & 3) == 0 || !nw_accepts() || !read_packet(packet, &p)) return;
  const uint32_t op = p.opcode();
  bool ok = op >= 0x28 && op <= 0x2B && p.count == 5;
  if (op >= 0x2C && op <= 0x2F && p.count == 9) {
    // In a textured quad of nine words, the low halves of words 2, 4, 6 and 8 are the corners'
    // texture coordinates. Equal ones sample a single texel, so the quad is as plain as the
    // untextured ones accepted above.
    const uint32_t t = p.words[2] & 0xFFFF;
    ok = (p.words[4] & 0xFFFF) == t && (p.words[6] & 0xFFFF) == t && (p.words[8] & 0xFFFF) == t;
  }
  if (!ok) return;
  // The low two bits choose the side: 1 gives -1, 2 gives 1 and 3 gives 0; 0 was refused above.
  const int8_t side = (code & 3) == 1 ? -1 : (code & 3) == 2 ? 1 : 0;
  packet_store(ws_reveal_edge_tags, p.key, p, side, 0, 0.0f);
  ws_reveal_edge_tags_used = 1;
}

void gpu_ws_tag_radial_screen_mask_quad(uint32_t packet, float scale) {
  WsPacket p;
  // NaN fails both range comparisons, so only the finite test turns it away.
  if (!std::isfinite(scale) || scale < 1.0f || scale > 64.0f || !nw_accepts() || !read_packet(packet, &p)) return;
  const uint32_t op = p.opcode();
  if (!((p.count == 5 && (op == 0x28 || op == 0x2A)) || (p.count == 8 && (op == 0x38 || op == 0x3A)))) return;
  packet_store(ws_radial_screen_mask_tags, p.key, p, 0, 0, scale);
}

void gpu_ws_tag_screen_prim(uint32_t packet, int pivot) { screen_store(packet, pivot, 0, 0, 0, 0, 0, 0); }

void gpu_ws_tag_tiled_strip(uint32_t packet, int pivot, int period, int tile) {
  if (tile < 1 || tile > 256 || period < tile || period > 4096) return;
  screen_store(packet, pivot, period, tile, 0, 0, 0, 0);
}

void gpu_ws_tag_stretched_prim(uint32_t packet, int x0, int x1, int left_pivot, int right_pivot) {
  if (x0 >= x1) return;
  screen_store(packet, left_pivot, 0, 0, 1, x0, x1, right_pivot);
}

void ws_tag_guest_sprite(uint32_t packet, int anchor_x) {
  const uint32_t key = psx_gpu_packet_key(packet);
  if (ws_mode == 0 || key == 0) return;
  WsScreenTag& e = tag_slot(ws_tags, key, 8);
  // Clears what a guarded tag may have left in the slot. With guarded at zero the entry is matched
  // by address and age alone, as no command words are read here.
  e = WsScreenTag{};
  e.key = key, e.stamp = ws_frame(), e.anchor = anchor_x;
  ws_last_tag_stamp = int32_t(ws_frame());
}

namespace {

void role_store(uint32_t packet, int hud, int side, int world) {
  const uint32_t key = psx_gpu_packet_key(packet);
  if (key == 0) return;
  WsPrimitiveRole& e = tag_slot(ws_primitive_roles, key, 4);
  // Taken before the entry is rewritten. HUD side and world flag come from separate calls: two
  // calls for one packet in the same frame keep both, while a tag in a later frame resets the half
  // it does not set.
  const bool keep = e.key == key && e.stamp == ws_frame();
  if (e.key != key) e = WsPrimitiveRole{key, 0, 0, 0};
  if (hud) {
    e.hud_side = sign_of(side);
    if (!keep) e.world = 0;
  } else {
    e.world = uint8_t(world != 0);
    if (!keep) e.hud_side = 0;
  }
  e.stamp = ws_frame();
}

}  // namespace

void gpu_ws_tag_hud_primitive(uint32_t packet, int side) { role_store(packet, 1, side, 0); }
void gpu_ws_tag_world_primitive(uint32_t packet, int world) { role_store(packet, 0, 0, world); }

// ---- Lookups ----

int ws_prim_is_tagged_impl() {
  if (ws_mode == 0 || !cur_has_source()) return 0;
  return screen_hit() != nullptr;
}

const WsScreenTag* ws_screen_tag() {
  // Returns guarded entries only, so a guest sprite's tag is not seen here.
  if (ws_mode != 1 || !ws_squash_active() || !ws_frame_not_native() || !cur_has_source()) return nullptr;
  const uint32_t key = psx_gpu_packet_key(cur_source() - 4);
  if (key == 0) return nullptr;
  const size_t home = (key >> 2) & 4095;
  for (int i = 0; i < 8; ++i) {
    const WsScreenTag& e = ws_tags[(home + size_t(i)) & 4095];
    if (e.key == key && e.guarded && fresh(e.stamp) && cur_matches(e.words, e.fingerprint)) return &e;
  }
  return nullptr;
}

int ws_tagged_anchor(int* out) {
  if (!ws_squash_active()) return 0;
  if (ws_mode != 0 && !ws_frame_not_native()) return 0;
  // An explicit HUD tag wins over a screen tag. The question also moves the HUD hit, stale and
  // mismatch counters, so they count queries rather than primitives.
  if (!cur_has_source() || ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
  const WsScreenTag* e = screen_hit();
  if (!e) return 0;
  if (out) *out = e->anchor;
  return 1;
}

int ws_explicit_hud_anchor_ex(int* side_out, int* projected_out) {
  if (!cur_has_source()) return 0;
  const int n = g_gpu.gp0_words_needed;
  const uint32_t a = cur_source();
  if (n < 1 || n > 12 || (a & 3) || !in_ram_or_arena(a, 4)) return 0;
  WsPacketTag* e = tag_find(ws_hud_anchor_tags, psx_gpu_packet_key(a), 8);
  if (!e) return 0;
  if (!fresh(e->stamp)) {
    ++ws_hud_tag_stats.stale;
    return 0;
  }
  if (!cur_matches(e->words, e->fingerprint)) {
    ++ws_hud_tag_stats.guard_mismatch;
    return 0;
  }
  ++ws_hud_tag_stats.hit;
  ws_hud_tag_stats.last_hit_frame = ws_frame();
  if (side_out) *side_out = e->side;
  if (projected_out) *projected_out = e->projected;
  return 1;
}

// An entry tagged with only one half still returns 1, with 0 for the other, so callers must test
// the values too.
int ws_prim_role(int* hud_side_out, int* world_out) {
  if (!cur_has_source()) return 0;
  const WsPrimitiveRole* e = tag_find(ws_primitive_roles, psx_gpu_packet_key(cur_source() - 4), 4);
  if (!e || !fresh(e->stamp)) return 0;
  if (hud_side_out) *hud_side_out = e->hud_side;
  if (world_out) *world_out = e->world;
  return 1;
}

int gpu_ws_gte_sxy_wanted() {
  if (!ws_gte_sxy_tracking || !ws_squash_active()) return 0;
  return ws_mode == 0 || ws_frame_not_native() ? 1 : 0;
}

void gpu_ws_note_gte_sxy(int x, int y) {
  // Shifts x by 512 and y by 256 so that negative coordinates land in the grid, then wraps them.
  // The point (-10, 20) goes to column 502, row 276. Bit 15 marks the cell as written and only 15
  // frame bits remain: frame 0x12345 is stored as 0xA345.
  ws_gte_sxy[size_t((x + 512) & 0x3FF) | (size_t((y + 256) & 0x1FF) << 10)] = uint16_t(0x8000 | (ws_frame() & 0xFFFF));
}

// ---- Options and statistics ----

void gpu_ws_set_nw_phase_backdrop(int on) { ws_nw_phase_backdrop = on != 0; }
void gpu_ws_set_nw_textured_edges(int on, int32_t percent) {
  ws_nw_textured_edges = on != 0;
  g_ws_tex_edge_pct = percent;
}
void gpu_ws_set_nw_hud_corners(int on) { ws_nw_hud_corners = on != 0; }
void gpu_ws_set_nw_hud_tag_rects(int on) { ws_nw_hud_tag_rects = on != 0; }
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
  // Masked to physical addresses, so 0x80123456 and 0x00123456 give the same bound.
  ws_nw_left_hud_packet_lo = lo & 0x1FFFFFFFu;
  ws_nw_left_hud_packet_hi = hi & 0x1FFFFFFFu;
}
void gpu_ws_set_nw_backdrop(int on) { ws_nw_backdrop = on != 0; }
void gpu_ws_set_nw_flat_backdrop(int on) { ws_nw_flat_backdrop = on != 0; }


void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background) {
  if (hud) *hud = ws_hud_tag_stats;
  if (background) *background = ws_background_tag_stats;
}
void gpu_ws_get_role_stats(WsTagStats* hud, WsTagStats* world) {
  if (hud) *hud = WsTagStats{};
  if (world) *world = WsTagStats{};
}

// ---- Backdrop test ----

namespace {

// Returns 1 only to the call that opens the frame, and not if ws_bg_phase_note came first.
int phase_restart() {
  if (s_bg_phase_frame != ws_frame()) {
    s_bg_phase_frame = ws_frame();
    s_bg_phase_over = 0;
    return 1;
  }
  return 0;
}

int textured_poly(uint32_t op) { return op >= 0x20 && op <= 0x3F && (op & 4); }

int dbg_gate(uint32_t op) {
  const int r = textured_poly(op) || (op >= 0x64 && op <= 0x67);
  const int src = cur_has_source() && ws_mode != 0;
  const int t = src ? ws_prim_is_tagged_impl() : 0;
  const uint32_t phys = cur_source() & 0x1FFFFFFFu;
  int pass = 0;
  switch (g_dbg_mode) {
    // Both ends are included, but low must be below high, so the default of 0 and 0 matches
    // nothing.
    case 1: pass = cur_has_source() && g_dbg_lo < g_dbg_hi && phys >= g_dbg_lo && phys <= g_dbg_hi; break;
    case 2: pass = r && (g_gpu.gp0_cmd_buf[2] >> 16) == (g_dbg_clut & 0xFFFF); break;
    case 3: pass = r && ((g_gpu.gp0_cmd_buf[4] >> 16) & 0x1FF) == (g_dbg_clut & 0x1FF); break;
    case 4: pass = t; break;
    case 5: pass = r && !t; break;
    case 6: pass = r; break;
    case 7: pass = 1; break;
    case 8: pass = !r; break;
    default: return 0;
  }
  if (!pass) return 0;
  ++s_dbg_match_n;
  if (t) {
    ++s_dbg_match_tagged;
    return t;
  }
  return 1;
}

}  // namespace

// Returns 0 for no backdrop, 1 for backdrop and 2 for a textured polygon taken by the
// textured-edge option. The first rule that applies decides: a valid background tag, the debug
// gate, a world role, the textured-edge option, then the phase.
int ws_prim_in_backdrop_impl() {
  const uint32_t frame = ws_frame();
  const uint32_t op = g_gpu.gp0_cmd_buf[0] >> 24;
  const int n = g_gpu.gp0_words_needed;
  if (ws_background_tags_used && ws_mode == 2 && ws_frame_not_native() && frame - ws_background_tag_frame <= 2 &&
      cur_has_source() && n >= 1 && n <= 12 && (cur_source() & 3) == 0 && (cur_source() & 0x1FFFFFFFu) < 0x200000u) {
    WsPacketTag* e = tag_find(ws_background_tags, cur_source() & 0x1FFFFFFFu, 8);
    if (e) {
      if (!fresh(e->stamp)) {
        ++ws_background_tag_stats.stale;
      } else if (cur_matches(e->words, e->fingerprint)) {
        ++ws_background_tag_stats.hit;
        ws_background_tag_stats.last_hit_frame = frame;
        return 1;
      } else {
        ++ws_background_tag_stats.guard_mismatch;
      }
    }
  }
  if (cur_has_source()) {
    if (s_bdg_src_frame != frame) {
      s_bdg_src_frame = frame;
      g_bdg_src_lo = 0xFFFFFFFFu;
      g_bdg_src_hi = 0;
    }
    // Tracks the span of source addresses in the frame for diagnostics; primitives already
    // accepted by a background tag do not reach it.
    g_bdg_src_lo = std::min(g_bdg_src_lo, cur_source());
    g_bdg_src_hi = std::max(g_bdg_src_hi, cur_source());
  }
  // While a debug mode is set its answer replaces all the rules below, the world role included.
  if (g_dbg_mode != 0) return dbg_gate(op);
  int world = 0;
  if (ws_prim_role(nullptr, &world) && world) return 0;
  if (ws_nw_textured_edges && textured_poly(op)) return 2;
  if (ws_nw_phase_backdrop) {
    // With this option everything before the frame's first Gouraud polygon is backdrop, tagged or
    // not: a 0x2C before it gives 1, and the same command after it gives 0.
    if (phase_restart()) return 1;
    return s_bg_phase_over ? 0 : 1;
  }
  // Called for its side effect: without it last frame's flag would still be up and refuse tagged
  // primitives at the start of this one.
  phase_restart();
  if (s_bg_phase_over) return 0;
  return ws_prim_is_tagged_impl();
}

// The used flags and tag statistics live in gpu_ws_state.cpp, so a full reset needs ws_state_reset
// as well.
void ws_tags_reset() {
  const auto clear = [](auto& table) { std::fill(std::begin(table), std::end(table), std::remove_reference_t<decltype(table[0])>{}); };
  clear(ws_tags), clear(ws_hud_anchor_tags), clear(ws_background_tags), clear(ws_reveal_clear_tags);
  clear(ws_screen_mask_tags), clear(ws_reveal_edge_tags), clear(ws_radial_screen_mask_tags);
  clear(ws_repeat_rect_tags), clear(ws_feedback_rect_tags), clear(ws_primitive_roles);
  s_dbg_match_n = s_dbg_match_tagged = 0;
  s_bdg_src_frame = 0xFFFFFFFFu;
}

// Publishes the running counts and restarts them; a second call with no primitive in between
// publishes zeros.
int ws_dbg_gate_frame_snapshot_impl() {
  g_dbg_match_n = s_dbg_match_n;
  g_dbg_match_tagged = s_dbg_match_tagged;
  s_dbg_match_n = s_dbg_match_tagged = 0;
  return int(g_dbg_match_tagged);
}

int ws_background_requires_full_composite_impl() {
  // The tag flag has no age limit here. One background tag keeps this true until a reset drops the
  // flag, while gpu_ws_background_stretch_active lapses three frames after the last tag.
  return ws_mode == 2 && ws_wide_aspect() && (ws_background_tags_used || ws_nw_phase_backdrop || ws_nw_flat_backdrop);
}

int gpu_ws_background_stretch_active() {
  return ws_background_tags_used && ws_mode == 2 && ws_frame_not_native() && ws_frame() - ws_background_tag_frame < 3;
}

// Reveal-edge and radial-mask tags of the current primitive: fresh, and the command's words unchanged.
int ws_reveal_edge_tag(int words, int* side_out) {
  if (!cur_has_source()) return 0;
  const WsPacketTag* e = tag_find(ws_reveal_edge_tags, psx_gpu_packet_key(cur_source()), 8);
  // The length is compared before hashing, so a caller's count that differs from the stored 5 or 9
  // is never used to read the command buffer.
  if (!e || !fresh(e->stamp) || e->words != uint32_t(words) ||
      ws_packet_fingerprint(g_gpu.gp0_cmd_buf, words) != e->fingerprint)
    return 0;
  if (side_out) *side_out = e->side;
  return 1;
}

int ws_radial_mask_tag(float* scale_out) {
  if (!cur_has_source()) return 0;
  const WsPacketTag* e = tag_find(ws_radial_screen_mask_tags, psx_gpu_packet_key(cur_source()), 8);
  if (!e || !fresh(e->stamp) || !cur_matches(e->words, e->fingerprint)) return 0;
  if (scale_out) *scale_out = e->scale;
  return 1;
}

// Screen-mask, black reveal-clear, feedback and repeat tags of the current primitive: fresh, and its
// command words unchanged since it was tagged.
namespace {

template <typename T, size_t N>
const T* current_tag(T (&table)[N]) {
  if (!cur_has_source()) return nullptr;
  const T* e = tag_find(table, psx_gpu_packet_key(cur_source()), 8);
  return e && fresh(e->stamp) && cur_matches(e->words, e->fingerprint) ? e : nullptr;
}

}  // namespace

int ws_screen_mask_tag() { return current_tag(ws_screen_mask_tags) != nullptr; }

int ws_reveal_clear_tag() {
  const uint32_t a = cur_source();
  // Honours the tag only for aligned commands in main RAM, although the tagger also takes packets
  // from mod arenas.
  if (!cur_has_source() || (a & 3) || (a & 0x1FFFFFFFu) >= g_psx_ram_size) return 0;
  return current_tag(ws_reveal_clear_tags) != nullptr;
}

int ws_feedback_rect_tag() {
  const WsRectTag* e = current_tag(ws_feedback_rect_tags);
  return e && e->value != 0;
}

int ws_repeat_rect_period() {
  const WsRectTag* e = current_tag(ws_repeat_rect_tags);
  // 0 can stand for no tag because the tagger refuses periods below 1.
  return e ? int(e->value) : 0;
}
