// The widescreen engine's guest sites and the hooks that replace one instruction's result at them.
// game.toml names guest PCs; recompiled code calls the hooks through its callback table and the
// interpreter asks the lookups for each instruction it runs. With widening off every hook gives the
// instruction's own result. Emulator thread only.
#pragma once
#include <cstdint>

struct CPUState;

// ---- Site lists (set by the host at start-up; every setter replaces its whole list) ----

// Sorted PC lists: at most 256 each, PCs masked with 0x1FFFFFFF, sorted, duplicates dropped.
void gpu_ws_set_cull_screen_x_sites(const uint32_t* sites, int count);
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int bias_count, const uint32_t* slti, int slti_count,
                                    const uint32_t* range, int range_count);
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* sites, int count);  // duplicates kept, no message
void gpu_ws_set_negsub_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_vxrange_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_depth_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_plane_nx_sites(const uint32_t* sites, int count);
void gpu_ws_set_xclip_load_sites(const uint32_t* sites, int count);
void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int bltz_count, const uint32_t* bgez, int bgez_count,
                                  const uint32_t* keep, int keep_count);
void gpu_ws_set_clip_edge_x_load_sites(const uint32_t* sites, int count, uint32_t width);  // width 0: 320

// Instruction-matched tables: a site matches only while the guest word at its PC is the expected one.
// A masked-reject count above 256 is refused whole (one stderr line); the previous table stays.
void gpu_ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* masks,
                                    int count);
void gpu_ws_set_packed_x_sites(const uint32_t* addresses, const uint32_t* expected, int count);
void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* results,
                                int count);
void gpu_ws_set_cull_scale_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* operands,
                                 const int32_t* half_extents, int count);
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* expected, int count);
// Four entries per site in each of the fold and register lists (entries past the site's kind are 0).
void gpu_ws_set_sxy_cull_sites(const uint32_t* kinds, const uint32_t* fold_addresses, const uint32_t* fold_expected,
                               const uint32_t* vertex_regs, const uint32_t* consumer_addresses,
                               const uint32_t* consumer_expected, int count);
// Plug-in NCLIP sites. A list that breaks the contract is refused whole with one stderr line; the
// previous list stays. 1 when stored.
int psx_mod_set_native_wide_nclip_sites(const uint32_t* pcs, const uint32_t* expected, uint32_t count);
int psx_mod_set_native_wide_nclip_zero_sites(const uint32_t* pcs, const uint32_t* expected, uint32_t count);
int psx_mod_set_native_wide_nclip_previous_site(uint32_t pc, uint32_t expected);

void gpu_ws_set_local_viewport_width_sites(const uint32_t* sites, int count);  // at most 16
void psx_ws_set_backdrop_sites(const uint32_t* sites, int count);             // at most 16
// The background streamer's sites ([widescreen.bg2d]): sites[k - 1] is the PC of kind k, 0 for none;
// a null list clears them all.
enum WsBg2dSiteKind : int {
  kWsBg2dNoSite, kWsBg2dCount, kWsBg2dStartCol, kWsBg2dStartX, kWsBg2dStreamLeft, kWsBg2dStreamRight,
  kWsBg2dBufBase, kWsBg2dCap,
  kWsBg2dInit, kWsBg2dLayerBegin, kWsBg2dLayerEnd,  // from here on: called before the instruction runs
  kWsBg2dRefill,                                     // the game's own whole-ring rebuild
  kWsBg2dSiteKinds
};
void gpu_ws_set_bg2d_sites(const uint32_t* sites);
// Screen widths and heights the automatic cull detection looks for; a null or empty list keeps its
// previous values; at most 8 each.
void gpu_ws_set_cull_imms(const uint32_t* widths, int width_count, const uint32_t* heights, int height_count);

// Raised while any site list is non-empty (kWsHooksAtSites) or automatic culling or backdrops are on
// (kWsHooksEverywhere): the interpreter's hook points run only then, and with only lists set only at
// an address whose bit is set in g_psx_ws_site_filter.
constexpr uint32_t kWsHooksAtSites = 1, kWsHooksEverywhere = 2;
extern uint32_t g_psx_ws_interp_hooks;
// One bit per word address folded to 64 Ki bits, set for every address a site list names (a set bit
// may be another address's; a clear one is no site).
constexpr uint32_t kWsSiteFilterWords = 1024;
extern uint64_t g_psx_ws_site_filter[kWsSiteFilterWords];
// One bit per 4 KiB page of the same fold ((pc >> 12) & 63) holding a set filter bit.
extern uint64_t g_psx_ws_site_pages;
// Raised whenever the hooks or the filter are recomputed.
extern uint32_t g_psx_ws_site_gen;
inline bool psx_ws_site_filter_has(uint32_t pc) {
  const uint32_t k = (pc >> 2) & (kWsSiteFilterWords * 64 - 1);
  return (g_psx_ws_site_filter[k >> 6] >> (k & 63)) & 1;
}
// Whether the hook points may apply to the instruction at pc.
inline bool psx_ws_hooks_at(uint32_t pc) {
  return g_psx_ws_interp_hooks != 0 &&
         ((g_psx_ws_interp_hooks & kWsHooksEverywhere) != 0 || psx_ws_site_filter_has(pc));
}
extern uint32_t g_psx_ws_sxy_cull_n;

// ---- Lookups ----
int psx_ws_is_cull_screen_x_site(uint32_t pc);
int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_cull_slti_site(uint32_t pc);
int psx_ws_is_cull_range_site(uint32_t pc);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
int psx_ws_is_cull_bias_lower_site(uint32_t pc);
int psx_ws_is_cull_negsub_site(uint32_t pc);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
int psx_ws_is_cull_depth_site(uint32_t pc);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int psx_ws_is_cull_bltz_site(uint32_t pc);
int psx_ws_is_cull_bgez_site(uint32_t pc);
int psx_ws_is_cull_branch_keep_site(uint32_t pc);
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc);
int32_t psx_ws_clip_edge_width();
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t insn);
int psx_ws_is_local_viewport_width_site(uint32_t pc);
int psx_ws_is_backdrop_site(uint32_t pc);
int psx_ws_bg2d_site_kind(uint32_t pc);  // kWsBg2dNoSite when none
int psx_ws_is_cull_w_imm(int imm);
// The vertex register whose SXY the AND at pc folds, checked against guest memory; 0 when none.
int psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t insn, uint32_t (*read_word)(uint32_t address));
// Automatic detection over a window of instruction words.
int psx_ws_func_has_screen_cull(const uint32_t* words, int count);
int psx_ws_cull_bltz_at(const uint32_t* words, int count, int index);

// ---- Margin-applying hooks (guest register values in and out) ----
uint32_t psx_ws_cull_slti(uint32_t value, uint32_t bound);
uint32_t psx_ws_cull_slti_lower(uint32_t value, uint32_t imm);
uint32_t psx_ws_cull_sltiu(uint32_t value, uint32_t imm);
uint32_t psx_ws_cull_vxrange(uint32_t value, uint32_t imm);
uint32_t psx_ws_cull_sltu_band(uint32_t rs, uint32_t rt);
int psx_ws_cull_bltz(uint32_t value);
int psx_ws_cull_bltz_hi(uint32_t value);
int psx_ws_cull_bgez(uint32_t value);
uint32_t psx_ws_cull_lui_hi(uint32_t imm);
uint32_t psx_ws_cull_sxy_and(uint32_t other, uint32_t vertex_sxy);
uint32_t psx_ws_xclip_bound(uint32_t loaded);
uint32_t psx_ws_clip_edge_x(uint32_t loaded, int32_t edge);
uint32_t psx_ws_screen_x_bound(uint32_t bound);
uint32_t psx_ws_player_x_bound(uint32_t bound);
uint32_t psx_ws_cull_scale(uint32_t value, uint32_t half_extent);
int32_t psx_ws_depth_bound(int32_t bound);
uint32_t psx_ws_plane_nx(uint32_t loaded);
uint32_t psx_ws_cull_keep_result(uint32_t vanilla, uint32_t keep);
uint32_t psx_ws_masked_reject(uint32_t value, uint32_t mask);

// ---- Background streamer hooks (gpu_ws_layers.cpp) ----
// Before the instruction at an init or bracket site runs, with the guest registers (a0..a2 are read).
void psx_ws_bg2d_site_call(int kind, const uint32_t* gpr);
// After the instruction at a value site ran: what its destination holds instead of its result; at the
// cap site the under-cap decision from its operands a (count) and b (the game's cap).
uint32_t psx_ws_bg2d_site_result(int kind, uint32_t result, uint32_t a, uint32_t b);

// ---- Table-searching hooks (a null out only asks whether the site exists) ----
int psx_ws_masked_reject_site(uint32_t pc, uint32_t insn, uint32_t value, int vanilla);
int psx_ws_cull_packed_x_site(uint32_t pc, uint32_t insn, uint32_t rs, uint32_t rt, int* out);
int psx_ws_cull_keep_site(uint32_t pc, uint32_t insn, int vanilla, int* out);
int psx_ws_cull_scale_site(uint32_t pc, uint32_t insn, uint32_t rs, uint32_t rt, int* out);
int psx_ws_nclip_branch(uint32_t pc, uint32_t word, uint32_t nclip_value, int vanilla_taken);
uint64_t psx_ws_nclip_rescues();

// ---- Aspect cone and angle widening ----
int psx_ws_aspect_cone_result(uint32_t pc, int vanilla, uint32_t object, int32_t x, int32_t z, int32_t y);
int psx_ws_aspect_cone_site(CPUState* cpu, uint32_t pc, uint32_t insn, int vanilla, int* out);
int psx_ws_angle_site(uint32_t pc, uint32_t insn, uint32_t* out);
uint32_t psx_ws_angle_widen(uint32_t angle);
uint32_t psx_ws_widen_angle_q12(uint32_t angle, int margin320);
// Whether (x, z, y) lies inside the cone around the Q12 forward vector, laterally widened by margin.
int psx_ws_aspect_cone_contains(int x, int z, int y, int fx, int fz, int fy, int cosine_q10, int margin);
// A site's address | 0x80000000 then its eight u64 counters; 0 when pc is not a site or out is null.
int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, void* out);
void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int count);
void gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected, const int32_t* cos_thresholds,
                            const int32_t* object_regs, const int32_t* x_regs, const int32_t* z_regs,
                            const int32_t* y_regs, const int32_t* queue_guards, int count, uint32_t forward_addr,
                            const uint32_t forward_offsets[3], int32_t object_type_offset, int32_t hysteresis_pixels,
                            int32_t queue_reserve, const uint32_t queue_count_addrs[3],
                            const uint32_t queue_capacities[3], const uint32_t queue_type_masks[3]);

// ---- Backdrop and sprite hooks ----
uint32_t psx_ws_backdrop_x(uint32_t value);
uint32_t psx_ws_backdrop_value(uint32_t value, int32_t right_side, int32_t extent, uint32_t site_a, uint32_t site_b);
int psx_ws_backdrop_preload();
void psx_ws_backdrop_ring_note(uint32_t pc, int32_t kind, int32_t extent, int32_t input, int32_t replaced, int32_t ext,
                               int32_t cam, uint32_t cnt, uint32_t base, uint32_t dl);
int psx_ws_backdrop_ring_json(char* buf, int size);
void psx_ws_sprite_tag(CPUState* cpu);
extern int32_t g_ws_bd_from_interp;
// The backdrop data range the interpreter's backdrop hook last saw (diagnostics).
extern uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;
