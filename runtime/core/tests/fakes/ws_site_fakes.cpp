// The widescreen engine's sites as the device tests see them (they link the interpreter without the
// GPU): no site is listed, so every hook gives the game's own value.
#include "gpu/gpu_ws_sites.h"

// Gives three kinds of answer: site queries return 0 or the no-site kind, comparison helpers
// compute the plain MIPS result, and value helpers hand an input back. The functions keep no state
// and read none of the globals defined here, so setting a filter bit does not make a site query
// answer yes.
uint32_t g_psx_ws_interp_hooks = 0;
uint64_t g_psx_ws_site_filter[kWsSiteFilterWords] = {};
uint64_t g_psx_ws_site_pages = 0;
uint32_t g_psx_ws_site_gen = 0;
uint32_t g_psx_ws_sxy_cull_n = 0;

int psx_ws_is_cull_screen_x_site(uint32_t) { return 0; }
int psx_ws_is_cull_bias_site(uint32_t) { return 0; }
int psx_ws_is_cull_slti_site(uint32_t) { return 0; }
int psx_ws_is_cull_range_site(uint32_t) { return 0; }
int psx_ws_is_cull_slti_lower_site(uint32_t) { return 0; }
int psx_ws_is_cull_bias_lower_site(uint32_t) { return 0; }
int psx_ws_is_cull_negsub_site(uint32_t) { return 0; }
int psx_ws_is_cull_vxrange_site(uint32_t) { return 0; }
int psx_ws_is_cull_depth_site(uint32_t) { return 0; }
int psx_ws_is_cull_plane_nx_site(uint32_t) { return 0; }
int psx_ws_is_cull_xclip_load_site(uint32_t) { return 0; }
int psx_ws_is_cull_bltz_site(uint32_t) { return 0; }
int psx_ws_is_cull_bgez_site(uint32_t) { return 0; }
int psx_ws_is_cull_branch_keep_site(uint32_t) { return 0; }
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t) { return 0; }
int32_t psx_ws_clip_edge_width() { return 320; }
int psx_ws_is_signed_x_bound_site(uint32_t, uint32_t) { return 0; }
int psx_ws_is_local_viewport_width_site(uint32_t) { return 0; }
int psx_ws_is_backdrop_site(uint32_t) { return 0; }
// Returns the named constant and not a bare 0, so the answer stays right whatever value the enum
// gives it.
int psx_ws_bg2d_site_kind(uint32_t) { return kWsBg2dNoSite; }
void psx_ws_bg2d_site_call(int, const uint32_t*) {}
// Hands back the result the caller already had and ignores the other arguments.
uint32_t psx_ws_bg2d_site_result(int, uint32_t result, uint32_t, uint32_t) { return result; }
int psx_ws_is_cull_w_imm(int) { return 0; }
int psx_ws_sxy_cull_vertex_reg(uint32_t, uint32_t, uint32_t (*)(uint32_t)) { return 0; }
int psx_ws_func_has_screen_cull(const uint32_t*, int) { return 0; }
int psx_ws_cull_bltz_at(const uint32_t*, int, int) { return 0; }
int psx_ws_auto_cull_on() { return 0; }
int32_t psx_ws_activation_margin() { return 0; }
int32_t psx_ws_local_viewport_width(int32_t width) { return width; }

// Signed comparison: v = 0xFFFFFFFF counts as -1, so against b = 0 the result is 1.
uint32_t psx_ws_cull_slti(uint32_t v, uint32_t b) { return int32_t(v) < int32_t(b); }
// The immediate is cut to 16 bits and sign-extended: 0xFFF0 means -16, so v = -20 gives 1 and v =
// 0 gives 0.
uint32_t psx_ws_cull_slti_lower(uint32_t v, uint32_t imm) { return int32_t(v) < int16_t(imm); }
// As in SLTIU, the immediate is sign-extended first and then compared unsigned. With 0x140, v = 5
// gives 1 but v = -1, seen as 0xFFFFFFFF, gives 0, so one test rejects both sides of a range. With
// 0xFFFF the bound becomes 0xFFFFFFFF.
uint32_t psx_ws_cull_sltiu(uint32_t v, uint32_t imm) { return v < uint32_t(int32_t(int16_t(imm))); }
uint32_t psx_ws_cull_vxrange(uint32_t v, uint32_t imm) { return v < uint32_t(int32_t(int16_t(imm))); }
uint32_t psx_ws_cull_sltu_band(uint32_t rs, uint32_t rt) { return rs < rt; }
int psx_ws_cull_bltz(uint32_t v) { return int32_t(v) < 0; }
int psx_ws_cull_bltz_hi(uint32_t v) { return int32_t(v) < 0; }
// The exact opposite of the bltz test: 0 gives 1 and 0x80000000 gives 0.
int psx_ws_cull_bgez(uint32_t v) { return int32_t(v) >= 0; }
// The shift drops whatever lies above the low 16 bits, as LUI does: 0x0140 becomes 0x01400000.
uint32_t psx_ws_cull_lui_hi(uint32_t imm) { return imm << 16; }
uint32_t psx_ws_cull_sxy_and(uint32_t a, uint32_t b) { return a & b; }
uint32_t psx_ws_xclip_bound(uint32_t v) { return v; }
uint32_t psx_ws_clip_edge_x(uint32_t v, int32_t) { return v; }
uint32_t psx_ws_screen_x_bound(uint32_t v) { return v; }
uint32_t psx_ws_player_x_bound(uint32_t v) { return v; }
uint32_t psx_ws_cull_scale(uint32_t v, uint32_t) { return v; }
int32_t psx_ws_depth_bound(int32_t v) { return v; }
uint32_t psx_ws_plane_nx(uint32_t v) { return v; }
uint32_t psx_ws_cull_keep_result(uint32_t vanilla, uint32_t) { return vanilla; }
// Reduces the value to 0 or 1, so 0x80 gives 1; the second argument is not applied as a mask.
uint32_t psx_ws_masked_reject(uint32_t v, uint32_t) { return v != 0; }
int psx_ws_masked_reject_site(uint32_t, uint32_t, uint32_t, int vanilla) { return vanilla; }
// Returning 0 leaves the output pointer unwritten, so a caller must not read a result from it. The
// other site functions with an output pointer behave the same way.
int psx_ws_cull_packed_x_site(uint32_t, uint32_t, uint32_t, uint32_t, int*) { return 0; }
int psx_ws_cull_keep_site(uint32_t, uint32_t, int, int*) { return 0; }
int psx_ws_cull_scale_site(uint32_t, uint32_t, uint32_t, uint32_t, int*) { return 0; }
int psx_ws_nclip_branch(uint32_t, uint32_t, uint32_t, int vanilla) { return vanilla; }
int psx_ws_aspect_cone_result(uint32_t, int vanilla, uint32_t, int32_t, int32_t, int32_t) { return vanilla; }
int psx_ws_aspect_cone_site(CPUState*, uint32_t, uint32_t, int, int*) { return 0; }
int psx_ws_angle_site(uint32_t, uint32_t, uint32_t*) { return 0; }
uint32_t psx_ws_angle_widen(uint32_t angle) { return angle; }
// Unlike its neighbours this is no pass-through: it keeps the low half and sign-extends it, so
// 0x00100020 gives 0x20 and 0xFFF0 gives 0xFFFFFFF0.
uint32_t psx_ws_backdrop_x(uint32_t v) { return uint32_t(int32_t(int16_t(v))); }
uint32_t psx_ws_backdrop_value(uint32_t v, int32_t, int32_t, uint32_t, uint32_t) { return v; }
int psx_ws_backdrop_preload() { return 0; }
void psx_ws_backdrop_ring_note(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t,
                               uint32_t) {}
int32_t g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0, g_ws_backdrop_hi = 0;
// Leaves the CPU state untouched.
void psx_ws_sprite_tag(CPUState*) {}

// The widescreen engine's precision switches: precise NCLIP is off, and nothing else decides
// whether the precision layer runs.
int gpu_ws_precise_nclip_enabled() { return 0; }
void gpu_pgxp_rederive_enable() {}
