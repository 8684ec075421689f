// The site lists' storage, shared by the widescreen engine's site and hook files and their tests.
#pragma once
#include <cstdint>

#include "gpu/gpu_ws_sites.h"

constexpr int kWsSiteCap = 256;

struct WsPcList {
  uint32_t pc[kWsSiteCap];
  int32_t n;
};
struct WsMaskedRejectSite {
  uint32_t pc, expected, reject_mask;
};
struct WsPackedXSite {
  uint32_t pc, expected;
};
struct WsCullKeepSite {
  uint32_t pc, expected, result;
};
struct WsCullScaleSite {
  uint32_t pc, expected, operand;
  int32_t half_extent;
};
struct WsSxyCullSite {
  uint32_t vertices, fold_pc[4], fold_expected[4], regs[4], consumer_pc, consumer_expected;
};
struct WsNclipSite {
  uint32_t pc, expected;
};
struct WsAngleSite {
  uint32_t pc, expected;
};

extern WsPcList ws_explicit_screen_x_sites, ws_explicit_bias_sites, ws_explicit_slti_sites, ws_explicit_range_sites,
    ws_explicit_slti_lower_sites, ws_explicit_bias_lower_sites, ws_explicit_negsub_sites, ws_explicit_vxrange_sites,
    ws_explicit_depth_sites, ws_explicit_plane_nx_sites, ws_explicit_xclip_load_sites, ws_explicit_bltz_sites,
    ws_explicit_bgez_sites, ws_explicit_branch_keep_sites, ws_explicit_clip_edge_x_load_sites;
extern int32_t ws_clip_edge_width;
extern WsMaskedRejectSite ws_masked_reject_sites[256];
extern int32_t ws_masked_reject_n;
extern WsPackedXSite ws_packed_x_sites[256];
extern int32_t ws_packed_x_n;
extern WsCullKeepSite ws_cull_keep_sites[256];
extern int32_t ws_cull_keep_n;
extern WsCullScaleSite ws_cull_scale_sites[256];
extern int32_t ws_cull_scale_n;
extern WsSxyCullSite ws_sxy_cull_sites[64];
extern uint32_t ws_signed_bound_addr[64], ws_signed_bound_expected[64];
extern int32_t ws_signed_bound_count;
extern WsNclipSite ws_nclip_sites[256];
extern uint8_t ws_nclip_previous[256];
extern int32_t ws_nclip_site_count;
extern WsNclipSite ws_nclip_zero_sites[256];
extern int32_t ws_nclip_zero_site_count;
extern uint64_t ws_nclip_rescues;
extern uint32_t ws_local_width_sites[16];
extern int32_t ws_local_width_count;
extern uint32_t ws_backdrop_sites[16];
extern int32_t ws_backdrop_site_n;
extern uint32_t ws_bg2d_sites[kWsBg2dSiteKinds];  // masked PC by kind; 0 = none
extern int32_t ws_cull_w_imms[8], ws_cull_w_n, ws_cull_h_imms[8], ws_cull_h_n;
extern WsAngleSite ws_angle_sites[256];
extern int32_t ws_angle_n, ws_aspect_cone_n;
extern uint64_t ws_angle_calls, ws_angle_43_identity;
extern uint32_t ws_angle_max_vanilla, ws_angle_max_widened;

struct WsAspectConeSite {
  uint32_t pc, expected;
  int32_t cosine_threshold;
  uint8_t object_reg, x_reg, z_reg, y_reg, queue_guard;
  uint64_t counters[8];  // calls, identity_43, vanilla, visible, guard, hysteresis keeps; outside, queue rejects
};
struct WsAspectConeState {
  uint32_t site, object, frame;
  uint8_t kept;
};
extern WsAspectConeSite ws_aspect_cone_sites[256];
extern uint32_t ws_aspect_cone_forward_addr;
extern int32_t ws_aspect_cone_forward_offsets[3];
extern int32_t ws_aspect_cone_object_type_offset, ws_aspect_cone_hysteresis_pixels, ws_aspect_cone_queue_reserve;
extern uint32_t ws_aspect_cone_queue_count_addrs[3], ws_aspect_cone_queue_capacities[3],
    ws_aspect_cone_queue_type_masks[3];
extern WsAspectConeState ws_aspect_cone_state[512];
extern uint64_t ws_aspect_cone_totals[8];
extern uint32_t ws_aspect_cone_queue_highwater[3];
extern int ws_aspect_cone_wide_latched;

// The common store behind the sorted-list setters: the stored count.
int ws_explicit_store(WsPcList& list, const uint32_t* pcs, int count, const char* name);
int ws_sorted_has(const WsPcList& list, uint32_t pc);
// Raises or clears g_psx_ws_interp_hooks after any list or automatic switch changed.
void ws_sites_recount();
// gpu_ws_reset's part: every list empty (the cone's and the angle sites' too), the cull immediates
// at their defaults.
void ws_sites_reset();
void ws_cone_reset();
