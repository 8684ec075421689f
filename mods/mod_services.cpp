// Plug-in services over guest memory, the mod arenas, the display size and the widescreen engine's
// tags. Inside a host-output scope of a netplay view session (and for host-output
// plug-ins of such a session at any time) nothing here changes guest, device or arena state.
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_layers.h"
#include "mods/mod_hook_tables.h"
#include "mods/mod_packages.h"
#include "mods/mod_services.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"

using namespace TessivaneV4;

namespace {

// Serves guest memory, arena, display and widescreen calls of plug-ins, mostly as thin forwards to
// the runtime and the gpu_ws engine. Two gates decide what a call may do. The host-output scope
// turns reads into peeks and makes both allocators return 0. Writes pass through a wider gate,
// which also drops them when the current plug-in is a host-output one of a netplay view, even
// outside that scope. The state is looked up anew on each call, so the same function can behave
// differently from one callback to the next.
bool in_host_output_scope() { return psx_mod_host_output_scope() != 0; }

bool writes_dropped() {
  if (in_host_output_scope()) return true;
  const RuntimeMods& s = state();
  return s.netplay_view && s.current_plugin && s.current_plugin->host_output;
}

// Peeks the aligned word that holds the address; a failed peek reads as 0, so a caller cannot tell
// it from a stored 0.
uint32_t peeked(uint32_t address) {
  uint32_t w = 0;
  return psx_peek_word(address & ~3u, &w) ? w : 0;
}

}  // namespace

uint32_t psx_mod_read_byte(uint32_t address) {
  // The byte is cut from the peeked word, low byte first: for address 0x80010003 the word at
  // 0x80010000 is shifted right by 24.
  return in_host_output_scope() ? (peeked(address) >> ((address & 3u) * 8)) & 0xFFu : psx_read_byte(address);
}
uint32_t psx_mod_read_half(uint32_t address) {
  // Bit 0 of the address is ignored in a peek, so the shift is either 0 or 16.
  return in_host_output_scope() ? (peeked(address) >> ((address & 2u) * 8)) & 0xFFFFu : psx_read_half(address);
}
uint32_t psx_mod_read_word(uint32_t address) {
  return in_host_output_scope() ? peeked(address) : psx_read_word(address);
}
void psx_mod_write_byte(uint32_t address, uint32_t value) {
  if (!writes_dropped()) psx_host_write_byte(address, value & 0xFFu);
}
void psx_mod_write_half(uint32_t address, uint32_t value) {
  if (!writes_dropped()) psx_host_write_half(address, value & 0xFFFFu);
}
void psx_mod_write_word(uint32_t address, uint32_t value) {
  if (!writes_dropped()) psx_host_write_word(address, value);
}
void psx_mod_write_code_word(uint32_t address, uint32_t value) {
  if (writes_dropped()) return;
  psx_host_write_word(address, value);
  // The mask strips the segment bits, so 0x80010000 and 0xA0010000 both mark physical 0x00010000.
  // A dropped write returns earlier and marks nothing.
  dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, 4);
}

uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment) {
  return in_host_output_scope() ? 0 : psx_mod_memory_alloc(size, alignment);
}
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment) {
  return in_host_output_scope() ? 0 : psx_mod_gpu_dma_memory_alloc(size, alignment);
}

int psx_mod_display_width() {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  return info.width;
}
int psx_mod_display_height() {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  return info.height;
}

int32_t psx_mod_widescreen_x_margin() { return psx_ws_x_margin(); }
int psx_mod_widescreen_view_x_margin() { return gpu_ws_configured_x_reveal(); }
void psx_mod_set_widescreen_view_anchor(int on, int32_t offset) { gpu_ws_set_manual_view_anchor(on, offset); }
void psx_mod_tag_hud_primitive(uint32_t packet, int side) { gpu_ws_tag_hud_primitive(packet, side); }
// The engine names differ by one word part: this anchor call goes to gpu_ws_tag_hud_prim, the tag
// call above to gpu_ws_tag_hud_primitive. Swapping them still compiles.
void psx_mod_anchor_hud_primitive(uint32_t packet, int side) { gpu_ws_tag_hud_prim(packet, side); }
void psx_mod_anchor_hud_primitive_projected(uint32_t packet, int side) { gpu_ws_tag_hud_prim_projected(packet, side); }
int psx_mod_set_gte_sxy_tracking(int on) { return gpu_ws_set_gte_sxy_tracking(on); }
int psx_mod_gte_sxy_recent(int x, int y) { return gpu_ws_gte_sxy_recent(x, y); }
void psx_mod_tag_screen_mask_quad(uint32_t packet) { gpu_ws_tag_screen_mask_quad(packet); }
void psx_mod_tag_reveal_edge_quad(uint32_t packet, int edge) { gpu_ws_tag_reveal_edge_quad(packet, edge); }
void psx_mod_tag_radial_screen_mask_quad(uint32_t packet, float radius) {
  gpu_ws_tag_radial_screen_mask_quad(packet, radius);
}
void psx_mod_tag_world_primitive(uint32_t packet, int world) { gpu_ws_tag_world_primitive(packet, world); }
void psx_mod_tag_feedback_rect(uint32_t packet) { gpu_ws_tag_feedback_rect(packet); }
