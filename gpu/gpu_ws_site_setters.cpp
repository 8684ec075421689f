// The site setters the game.toml push calls (a file of their own, so the push's tests can record
// them in place of these).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gpu/gpu_ws_layers.h"
#include "gpu/gpu_ws_sites_internal.h"

namespace {
constexpr uint32_t kMask = 0x1FFFFFFFu;
}

void gpu_ws_set_cull_screen_x_sites(const uint32_t* sites, int count) {
  ws_explicit_store(ws_explicit_screen_x_sites, sites, count, "screen_x_sites");
}
// Each list is replaced on its own, and a null or empty one clears just its own table. Passing
// only the bias list therefore also empties the slti and range lists.
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int bias_count, const uint32_t* slti, int slti_count,
                                    const uint32_t* range, int range_count) {
  ws_explicit_store(ws_explicit_bias_sites, bias, bias_count, "bias_sites");
  ws_explicit_store(ws_explicit_slti_sites, slti, slti_count, "slti_sites");
  ws_explicit_store(ws_explicit_range_sites, range, range_count, "range_sites");
}
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* sites, int count) {
  ws_explicit_store(ws_explicit_slti_lower_sites, sites, count, "slti_lower_sites");
}
// Does its own store: an overlong list is cut without a message and repeated addresses stay in,
// which the bisecting look-up copes with.
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* sites, int count) {
  count = sites ? std::clamp(count, 0, kWsSiteCap) : 0;
  WsPcList& l = ws_explicit_bias_lower_sites;
  for (int i = 0; i < count; ++i) l.pc[i] = sites[i] & kMask;
  // ws_sorted_has bisects this list, so it must be in ascending order before the count is
  // published.
  std::sort(l.pc, l.pc + count);
  l.n = count;
  ws_sites_recount();
}
void gpu_ws_set_negsub_cull_sites(const uint32_t* sites, int count) {
  ws_explicit_store(ws_explicit_negsub_sites, sites, count, "negsub_sites");
}
void gpu_ws_set_vxrange_cull_sites(const uint32_t* sites, int count) {
  ws_explicit_store(ws_explicit_vxrange_sites, sites, count, "vxrange_sites");
}
void gpu_ws_set_depth_cull_sites(const uint32_t* sites, int count) {
  ws_explicit_store(ws_explicit_depth_sites, sites, count, "depth_sites");
}
void gpu_ws_set_plane_nx_sites(const uint32_t* sites, int count) {
  ws_explicit_store(ws_explicit_plane_nx_sites, sites, count, "plane_nx_sites");
}
void gpu_ws_set_xclip_load_sites(const uint32_t* sites, int count) {
  ws_explicit_store(ws_explicit_xclip_load_sites, sites, count, "xclip_load_sites");
}
void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int bltz_count, const uint32_t* bgez, int bgez_count,
                                  const uint32_t* keep, int keep_count) {
  ws_explicit_store(ws_explicit_bltz_sites, bltz, bltz_count, "bltz_sites");
  ws_explicit_store(ws_explicit_bgez_sites, bgez, bgez_count, "bgez_sites");
  ws_explicit_store(ws_explicit_branch_keep_sites, keep, keep_count, "branch_keep_sites");
}
void gpu_ws_set_clip_edge_x_load_sites(const uint32_t* sites, int count, uint32_t width) {
  ws_explicit_store(ws_explicit_clip_edge_x_load_sites, sites, count, "clip_edge_x_load_sites");
  // A width of 0 selects the 320-pixel default. The recount inside the store does not read the
  // width, so setting it afterwards is fine.
  ws_clip_edge_width = width ? int32_t(width) : 320;
}

void gpu_ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* masks,
                                    int count) {
  // The host checks the count first; a larger one is refused whole rather than ending the run.
  if (static_cast<uint32_t>(count) > 256) {
    std::fprintf(stderr, "tessivane: invalid masked reject site count %d (gpu_ws_set_masked_reject_sites refused)\n",
                 count);
    return;
  }
  // A missing array with a non-zero count empties the table, unlike the refusal above, which keeps
  // it.
  if (count && (!addresses || !expected || !masks)) count = 0;
  for (int i = 0; i < count; ++i) ws_masked_reject_sites[i] = {addresses[i] & kMask, expected[i], masks[i]};
  ws_masked_reject_n = count;
  ws_sites_recount();
}
void gpu_ws_set_packed_x_sites(const uint32_t* addresses, const uint32_t* expected, int count) {
  // All the arrays must be present, or the table is emptied; a negative count also ends up as 0.
  count = addresses && expected ? std::clamp(count, 0, kWsSiteCap) : 0;
  for (int i = 0; i < count; ++i) ws_packed_x_sites[i] = {addresses[i] & kMask, expected[i]};
  ws_packed_x_n = count;
  ws_sites_recount();
}
void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* results,
                                int count) {
  count = addresses && expected && results ? std::clamp(count, 0, kWsSiteCap) : 0;
  // The result is reduced to 0 or 1, so a configured 7 is stored as 1.
  for (int i = 0; i < count; ++i) ws_cull_keep_sites[i] = {addresses[i] & kMask, expected[i], results[i] ? 1u : 0u};
  ws_cull_keep_n = count;
  ws_sites_recount();
}
void gpu_ws_set_cull_scale_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* operands,
                                 const int32_t* half_extents, int count) {
  count = addresses && expected && operands && half_extents ? std::clamp(count, 0, kWsSiteCap) : 0;
  for (int i = 0; i < count; ++i)
    ws_cull_scale_sites[i] = {addresses[i] & kMask, expected[i], operands[i] ? 1u : 0u, half_extents[i]};
  ws_cull_scale_n = count;
  ws_sites_recount();
}
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* expected, int count) {
  // 64 is the size of both parallel arrays, which share one index and must be filled together.
  count = addresses && expected ? std::clamp(count, 0, 64) : 0;
  for (int i = 0; i < count; ++i) {
    ws_signed_bound_addr[i] = addresses[i] & kMask;
    ws_signed_bound_expected[i] = expected[i];
  }
  ws_signed_bound_count = count;
  ws_sites_recount();
}
void gpu_ws_set_sxy_cull_sites(const uint32_t* kinds, const uint32_t* fold_addresses, const uint32_t* fold_expected,
                               const uint32_t* vertex_regs, const uint32_t* consumer_addresses,
                               const uint32_t* consumer_expected, int count) {
  uint32_t n = 0;
  // One missing array leaves n at 0, which clears the table. A negative count does the same, as
  // the loop never runs.
  if (kinds && fold_addresses && fold_expected && vertex_regs && consumer_addresses && consumer_expected)
    for (int i = 0; i < std::min(count, 64); ++i) {
      const uint32_t v = kinds[i];
      // Only triangles and quads are accepted. Skipped entries leave no gap, because n advances
      // separately from i: kinds 3, 5, 4 fill slots 0 and 1.
      if (v != 3 && v != 4) continue;
      WsSxyCullSite& s = ws_sxy_cull_sites[n++];
      // Clears the slot first, so a triangle does not inherit a fourth fold from a quad stored
      // there earlier.
      s = WsSxyCullSite{};
      s.vertices = v;
      for (uint32_t k = 0; k < v; ++k) {
        // The fold and register arrays hold four entries per site even for triangles, so vertex 1
        // of site 2 is at index 9.
        s.fold_pc[k] = fold_addresses[4 * i + k] & kMask;
        s.fold_expected[k] = fold_expected[4 * i + k];
        s.regs[k] = vertex_regs[4 * i + k] & 31;
      }
      s.consumer_pc = consumer_addresses[i] & kMask;
      s.consumer_expected = consumer_expected[i];
    }
  g_psx_ws_sxy_cull_n = n;
  ws_sites_recount();
}

// A null or empty list leaves the present immediates alone instead of clearing them, so widths can
// be changed without touching heights. At most eight of each are kept. These are comparison
// values, not addresses, so the site filter needs no rebuild.
void gpu_ws_set_cull_imms(const uint32_t* widths, int width_count, const uint32_t* heights, int height_count) {
  if (widths && width_count > 0) {
    ws_cull_w_n = std::min(width_count, 8);
    for (int i = 0; i < ws_cull_w_n; ++i) ws_cull_w_imms[i] = int32_t(widths[i]);
  }
  if (heights && height_count > 0) {
    ws_cull_h_n = std::min(height_count, 8);
    for (int i = 0; i < ws_cull_h_n; ++i) ws_cull_h_imms[i] = int32_t(heights[i]);
  }
}

void gpu_ws_set_local_viewport_width_sites(const uint32_t* sites, int count) {
  // The table holds 16 addresses and is scanned in order, so it needs no sorting.
  count = std::clamp(count, 0, 16);
  if (!sites) count = 0;
  for (int i = 0; i < count; ++i) ws_local_width_sites[i] = sites[i] & kMask;
  ws_local_width_count = count;
  ws_sites_recount();
}

void psx_ws_set_backdrop_sites(const uint32_t* sites, int count) {
  // The count drops to 0 first, so a null list or a count of 0 or less turns the feature's list
  // off.
  ws_backdrop_site_n = 0;
  if (sites && count > 0) {
    const int n = std::min(count, 16);
    for (int i = 0; i < n; ++i) ws_backdrop_sites[i] = sites[i] & kMask;
    ws_backdrop_site_n = n;
  }
  ws_sites_recount();
}

void gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected, const int32_t* cos_thresholds,
                            const int32_t* object_regs, const int32_t* x_regs, const int32_t* z_regs,
                            const int32_t* y_regs, const int32_t* queue_guards, int count_in, uint32_t forward_addr,
                            const uint32_t forward_offsets[3], int32_t object_type_offset, int32_t hysteresis_pixels,
                            int32_t queue_reserve, const uint32_t queue_count_addrs[3],
                            const uint32_t queue_capacities[3], const uint32_t queue_type_masks[3]) {
  const int n = addresses && expected ? std::clamp(count_in, 0, 256) : 0;
  // Clears the whole table, so entries beyond a shorter new list hold nothing from the old one.
  std::memset(ws_aspect_cone_sites, 0, sizeof ws_aspect_cone_sites);
  // A missing register list yields register 0; otherwise the number is cut to the 32 registers of
  // the CPU.
  const auto reg = [](const int32_t* list, int i) { return list ? uint8_t(list[i] & 31) : uint8_t(0); };
  for (int i = 0; i < n; ++i) {
    WsAspectConeSite& s = ws_aspect_cone_sites[i];
    s.pc = addresses[i] & kMask;
    s.expected = expected[i];
    s.cosine_threshold = cos_thresholds ? cos_thresholds[i] : 0;
    s.object_reg = reg(object_regs, i), s.x_reg = reg(x_regs, i), s.z_reg = reg(z_regs, i), s.y_reg = reg(y_regs, i);
    // Without a guard list the queue guard is on for each site.
    s.queue_guard = queue_guards ? uint8_t(queue_guards[i] != 0) : 1;
  }
  ws_aspect_cone_n = n;
  ws_aspect_cone_forward_addr = forward_addr;
  for (int i = 0; i < 3; ++i) {
    // The default offsets are 0, 2 and 4, three successive halfwords from the forward address.
    ws_aspect_cone_forward_offsets[i] = forward_offsets ? int32_t(forward_offsets[i]) : 2 * i;
    ws_aspect_cone_queue_count_addrs[i] = queue_count_addrs ? queue_count_addrs[i] : 0;
    ws_aspect_cone_queue_capacities[i] = queue_capacities ? queue_capacities[i] : 0;
    ws_aspect_cone_queue_type_masks[i] = queue_type_masks ? queue_type_masks[i] : 0;
  }
  ws_aspect_cone_object_type_offset = object_type_offset;
  ws_aspect_cone_hysteresis_pixels = hysteresis_pixels;
  ws_aspect_cone_queue_reserve = queue_reserve;
  // The latch, per-site state, totals and high-water marks belong to the former configuration and
  // start again from zero.
  ws_aspect_cone_wide_latched = 0;
  std::memset(ws_aspect_cone_state, 0, sizeof ws_aspect_cone_state);
  std::memset(ws_aspect_cone_totals, 0, sizeof ws_aspect_cone_totals);
  std::memset(ws_aspect_cone_queue_highwater, 0, sizeof ws_aspect_cone_queue_highwater);
  ws_sites_recount();
}

void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int count_in) {
  const int n = addresses && expected ? std::clamp(count_in, 0, 256) : 0;
  for (int i = 0; i < n; ++i) ws_angle_sites[i] = {addresses[i] & kMask, expected[i]};
  ws_angle_n = n;
  // The statistics restart with the list, so they describe only the sites now installed.
  ws_angle_calls = ws_angle_43_identity = 0;
  ws_angle_max_vanilla = ws_angle_max_widened = 0;
  ws_sites_recount();
}

void gpu_ws_set_bg2d_sites(const uint32_t* sites) {
  // The array carries no count: it must hold kWsBg2dSiteKinds - 1 entries in kind order, with
  // sites[0] going to kind 1. A 0 entry means that kind has no site, and a null array clears them
  // all.
  for (int k = 1; k < kWsBg2dSiteKinds; ++k) ws_bg2d_sites[k] = sites ? sites[k - 1] & kMask : 0;
  ws_sites_recount();
}

// The background layers' layout, from game.toml.
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap) {
  // These values are stored as given, without masking or range checks. They describe the layout
  // and are not sites, so no recount follows.
  g_bg2d_layer_base = layer_base, g_bg2d_ring_base = ring_base, g_bg2d_map_size_addr = map_size_addr;
  g_bg2d_layer_stride_addr = layer_stride_addr, g_bg2d_ring_cols = ring_cols, g_bg2d_layer_count = layer_count;
  g_bg2d_layer_struct_stride = layer_struct_stride, g_bg2d_packet_cap = packet_cap;
}
