// Guest site lists: storage, lookups, the plug-in NCLIP lists and the automatic screen-cull
// detection. The setters the game.toml push calls live in gpu_ws_site_setters.cpp.
#include "gpu/gpu_ws_sites_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "gpu/gpu_ws_internal.h"

// Stores the guest site tables and answers whether an instruction address, and for some tables its
// word too, belongs to one. The explicit lists are sorted and bisected, while the small tables are
// scanned. ws_sites_recount condenses the tables into a filter, a page mask and hook flags, so it
// must run after any change to their addresses or counts. Screen-cull detection works from
// instruction words and the width and height immediates, and the plug-in setters check a whole
// list before they replace the old one.
WsPcList ws_explicit_screen_x_sites, ws_explicit_bias_sites, ws_explicit_slti_sites, ws_explicit_range_sites,
    ws_explicit_slti_lower_sites, ws_explicit_bias_lower_sites, ws_explicit_negsub_sites, ws_explicit_vxrange_sites,
    ws_explicit_depth_sites, ws_explicit_plane_nx_sites, ws_explicit_xclip_load_sites, ws_explicit_bltz_sites,
    ws_explicit_bgez_sites, ws_explicit_branch_keep_sites, ws_explicit_clip_edge_x_load_sites;
int32_t ws_clip_edge_width = 320;

WsMaskedRejectSite ws_masked_reject_sites[256];
int32_t ws_masked_reject_n = 0;
WsPackedXSite ws_packed_x_sites[256];
int32_t ws_packed_x_n = 0;
WsCullKeepSite ws_cull_keep_sites[256];
int32_t ws_cull_keep_n = 0;
WsCullScaleSite ws_cull_scale_sites[256];
int32_t ws_cull_scale_n = 0;
WsSxyCullSite ws_sxy_cull_sites[64];
uint32_t g_psx_ws_sxy_cull_n = 0;
uint32_t ws_signed_bound_addr[64], ws_signed_bound_expected[64];
int32_t ws_signed_bound_count = 0;
WsNclipSite ws_nclip_sites[256];
// Runs parallel to ws_nclip_sites by index, so it is cleared whenever that list is replaced.
uint8_t ws_nclip_previous[256];
int32_t ws_nclip_site_count = 0;
WsNclipSite ws_nclip_zero_sites[256];
int32_t ws_nclip_zero_site_count = 0;
uint64_t ws_nclip_rescues = 0;
uint32_t ws_local_width_sites[16];
int32_t ws_local_width_count = 0;
uint32_t ws_backdrop_sites[16];
int32_t ws_backdrop_site_n = 0;
// Indexed by site kind; slot 0 is not a site, and a 0 address marks a kind that is not configured.
uint32_t ws_bg2d_sites[kWsBg2dSiteKinds] = {};
int32_t ws_cull_w_imms[8] = {320, 321}, ws_cull_w_n = 2;
int32_t ws_cull_h_imms[8] = {224, 241}, ws_cull_h_n = 2;
uint32_t g_psx_ws_interp_hooks = 0;
// One bit per hashed address. Two addresses may share a bit, so a set bit only means a site is
// possible, while a clear bit rules one out.
uint64_t g_psx_ws_site_filter[kWsSiteFilterWords] = {};
uint64_t g_psx_ws_site_pages = 0;
uint32_t g_psx_ws_site_gen = 0;

namespace {

constexpr uint32_t kMask = 0x1FFFFFFFu;

// Opcode 10 is SLTI and 11 is SLTIU.
bool is_slti_or_sltiu(uint32_t w) { return (w >> 26) == 10 || (w >> 26) == 11; }
bool in_list(const int32_t* list, int n, int value) {
  for (int i = 0; i < n; ++i)
    if (list[i] == value) return true;
  return false;
}
// The immediate is compared as an unsigned 16-bit value, so a negative one such as 0xFFF0 is seen
// as 65520.
bool width_test(uint32_t w) { return is_slti_or_sltiu(w) && in_list(ws_cull_w_imms, ws_cull_w_n, int(w & 0xFFFF)); }
// BLTZ shares opcode 1 with other sign branches and is told apart by an rt field of 0.
bool is_bltz(uint32_t w) { return (w >> 26) == 1 && ((w >> 16) & 31) == 0; }
uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
bool special(uint32_t w, uint32_t funct) { return (w >> 26) == 0 && (w & 63) == funct; }

}  // namespace

// Returns the lists to empty and the immediates to their defaults. For counted tables only the
// count is zeroed; old entries stay in memory but are no longer reached.
void ws_sites_reset() {
  for (WsPcList* l : {&ws_explicit_screen_x_sites, &ws_explicit_bias_sites, &ws_explicit_slti_sites,
                      &ws_explicit_range_sites, &ws_explicit_slti_lower_sites, &ws_explicit_bias_lower_sites,
                      &ws_explicit_negsub_sites, &ws_explicit_vxrange_sites, &ws_explicit_depth_sites,
                      &ws_explicit_plane_nx_sites, &ws_explicit_xclip_load_sites, &ws_explicit_bltz_sites,
                      &ws_explicit_bgez_sites, &ws_explicit_branch_keep_sites, &ws_explicit_clip_edge_x_load_sites})
    l->n = 0;
  ws_clip_edge_width = 320;
  ws_masked_reject_n = ws_packed_x_n = ws_cull_keep_n = ws_cull_scale_n = ws_signed_bound_count = 0;
  g_psx_ws_sxy_cull_n = 0;
  ws_nclip_site_count = ws_nclip_zero_site_count = 0, ws_nclip_rescues = 0;
  ws_local_width_count = ws_backdrop_site_n = 0;
  // This table has no count, so its slots must be zeroed themselves.
  std::fill(std::begin(ws_bg2d_sites), std::end(ws_bg2d_sites), 0u);
  ws_cull_w_imms[0] = 320, ws_cull_w_imms[1] = 321, ws_cull_w_n = 2;
  ws_cull_h_imms[0] = 224, ws_cull_h_imms[1] = 241, ws_cull_h_n = 2;
  ws_cone_reset();
  // Must come last, since the filter is rebuilt from the counts changed above.
  ws_sites_recount();
}

void ws_sites_recount() {
  const WsPcList* lists[] = {&ws_explicit_screen_x_sites,   &ws_explicit_bias_sites,       &ws_explicit_slti_sites,
                             &ws_explicit_range_sites,      &ws_explicit_slti_lower_sites, &ws_explicit_bias_lower_sites,
                             &ws_explicit_negsub_sites,     &ws_explicit_vxrange_sites,    &ws_explicit_depth_sites,
                             &ws_explicit_plane_nx_sites,   &ws_explicit_xclip_load_sites, &ws_explicit_bltz_sites,
                             &ws_explicit_bgez_sites,       &ws_explicit_branch_keep_sites,
                             &ws_explicit_clip_edge_x_load_sites};
  std::memset(g_psx_ws_site_filter, 0, sizeof g_psx_ws_site_filter);
  g_psx_ws_site_pages = 0;
  bool any = false;
  const auto add = [&any](uint32_t pc) {
    // Instructions are word-aligned, so the low two bits are dropped. The mask wraps the index and
    // needs kWsSiteFilterWords to be a power of two. In a filter of two or more words, address
    // 0x104 gives k = 65, which is bit 1 of word 1.
    const uint32_t k = (pc >> 2) & (kWsSiteFilterWords * 64 - 1);
    g_psx_ws_site_filter[k >> 6] |= 1ull << (k & 63);
    // One bit per 4 KB page, modulo 64: address 0x00012340 is in page 18 and sets bit 18. Pages
    // 256 KB apart share a bit.
    g_psx_ws_site_pages |= 1ull << ((pc >> 12) & 63);
    any = true;
  };
  for (const WsPcList* l : lists)
    for (int i = 0; i < l->n; ++i) add(l->pc[i]);
  for (int i = 0; i < ws_masked_reject_n; ++i) add(ws_masked_reject_sites[i].pc);
  for (int i = 0; i < ws_packed_x_n; ++i) add(ws_packed_x_sites[i].pc);
  for (int i = 0; i < ws_cull_keep_n; ++i) add(ws_cull_keep_sites[i].pc);
  for (int i = 0; i < ws_cull_scale_n; ++i) add(ws_cull_scale_sites[i].pc);
  for (uint32_t s = 0; s < g_psx_ws_sxy_cull_n; ++s)
    for (uint32_t i = 0; i < ws_sxy_cull_sites[s].vertices && i < 4; ++i) add(ws_sxy_cull_sites[s].fold_pc[i]);
  for (int i = 0; i < ws_signed_bound_count; ++i) add(ws_signed_bound_addr[i]);
  for (int i = 0; i < ws_nclip_site_count; ++i) add(ws_nclip_sites[i].pc);
  for (int i = 0; i < ws_nclip_zero_site_count; ++i) add(ws_nclip_zero_sites[i].pc);
  for (int i = 0; i < ws_local_width_count; ++i) add(ws_local_width_sites[i]);
  for (int i = 0; i < ws_backdrop_site_n; ++i) add(ws_backdrop_sites[i]);
  for (const uint32_t pc : ws_bg2d_sites)
    if (pc) add(pc);
  for (int i = 0; i < ws_angle_n; ++i) add(ws_angle_sites[i].pc);
  for (int i = 0; i < ws_aspect_cone_n; ++i) add(ws_aspect_cone_sites[i].pc);
  // Automatic detection is not tied to listed addresses, so it asks for hooks everywhere. Both
  // switches are read here, so a change to either reaches the hook flags at the next recount.
  const bool everywhere = ws_auto_cull_on_cfg != 0 || ws_auto_backdrop_on_cfg != 0;
  g_psx_ws_interp_hooks = (any ? kWsHooksAtSites : 0) | (everywhere ? kWsHooksEverywhere : 0);
  // Rises on each recount, even if the tables are unchanged, so a result kept from an earlier
  // generation can be recognised as stale.
  ++g_psx_ws_site_gen;
}

// Replaces a list and returns how many distinct addresses it now holds. For example, 0x80010000,
// 0xA0010000 and 0x80020000 are stored as two entries, since the first two are equal once masked.
int ws_explicit_store(WsPcList& list, const uint32_t* pcs, int count, const char* name) {
  list.n = 0;
  // The list is already emptied, so the recount here removes its former addresses from the filter.
  if (!pcs || count <= 0) return ws_sites_recount(), 0;
  if (count > kWsSiteCap) {
    std::fprintf(stderr,
                 "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla in "
                 "interpreted code\n",
                 name, count, kWsSiteCap);
    // The cut comes before the sort, so the entries kept are the first in the caller's order, not
    // the lowest addresses.
    count = kWsSiteCap;
  }
  for (int i = 0; i < count; ++i) list.pc[i] = pcs[i] & kMask;
  std::sort(list.pc, list.pc + count);
  // std::unique drops only adjacent repeats, so it depends on the sort above, and the masking must
  // precede both.
  list.n = int32_t(std::unique(list.pc, list.pc + count) - list.pc);
  ws_sites_recount();
  return list.n;
}

// Finds the first entry not below pc, then tests it for equality. In {0x100, 0x200, 0x300},
// looking for 0x200 narrows the range to 0-1 and then stops at index 1.
int ws_sorted_has(const WsPcList& list, uint32_t pc) {
  pc &= kMask;
  int lo = 0, hi = list.n;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (list.pc[mid] < pc) lo = mid + 1;
    else hi = mid;
  }
  // lo equals n when every entry is below pc, so the bounds test must come before the read.
  return lo < list.n && list.pc[lo] == pc;
}

// This look-up and the ones after it that use ws_sorted_has compare the address alone, because
// these lists hold no instruction words.
int psx_ws_is_cull_screen_x_site(uint32_t pc) { return ws_sorted_has(ws_explicit_screen_x_sites, pc); }
int psx_ws_is_cull_bias_site(uint32_t pc) { return ws_sorted_has(ws_explicit_bias_sites, pc); }
int psx_ws_is_cull_slti_site(uint32_t pc) { return ws_sorted_has(ws_explicit_slti_sites, pc); }
int psx_ws_is_cull_range_site(uint32_t pc) { return ws_sorted_has(ws_explicit_range_sites, pc); }
int psx_ws_is_cull_slti_lower_site(uint32_t pc) { return ws_sorted_has(ws_explicit_slti_lower_sites, pc); }
int psx_ws_is_cull_bias_lower_site(uint32_t pc) { return ws_sorted_has(ws_explicit_bias_lower_sites, pc); }
int psx_ws_is_cull_negsub_site(uint32_t pc) { return ws_sorted_has(ws_explicit_negsub_sites, pc); }
int psx_ws_is_cull_vxrange_site(uint32_t pc) { return ws_sorted_has(ws_explicit_vxrange_sites, pc); }
int psx_ws_is_cull_depth_site(uint32_t pc) { return ws_sorted_has(ws_explicit_depth_sites, pc); }
int psx_ws_is_cull_plane_nx_site(uint32_t pc) { return ws_sorted_has(ws_explicit_plane_nx_sites, pc); }
int psx_ws_is_cull_xclip_load_site(uint32_t pc) { return ws_sorted_has(ws_explicit_xclip_load_sites, pc); }
int psx_ws_is_cull_bltz_site(uint32_t pc) { return ws_sorted_has(ws_explicit_bltz_sites, pc); }
int psx_ws_is_cull_bgez_site(uint32_t pc) { return ws_sorted_has(ws_explicit_bgez_sites, pc); }
int psx_ws_is_cull_branch_keep_site(uint32_t pc) { return ws_sorted_has(ws_explicit_branch_keep_sites, pc); }
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc) { return ws_sorted_has(ws_explicit_clip_edge_x_load_sites, pc); }
int32_t psx_ws_clip_edge_width() { return ws_clip_edge_width; }

int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t insn) {
  pc &= kMask;
  for (int i = 0; i < ws_signed_bound_count; ++i)
    if (ws_signed_bound_addr[i] == pc && ws_signed_bound_expected[i] == insn) return 1;
  return 0;
}

int psx_ws_is_local_viewport_width_site(uint32_t pc) {
  pc &= kMask;
  for (int i = 0; i < ws_local_width_count; ++i)
    if (ws_local_width_sites[i] == pc) return 1;
  return 0;
}

int psx_ws_is_backdrop_site(uint32_t pc) {
  pc &= kMask;
  for (int i = 0; i < ws_backdrop_site_n; ++i)
    if (ws_backdrop_sites[i] == pc) return 1;
  return 0;
}

// Returns the lowest kind if two share an address, or kWsBg2dNoSite if none matches.
int psx_ws_bg2d_site_kind(uint32_t pc) {
  pc &= kMask;
  for (int k = 1; k < kWsBg2dSiteKinds; ++k)
    if (ws_bg2d_sites[k] == pc) return k;
  return kWsBg2dNoSite;
}

int psx_ws_is_cull_w_imm(int imm) { return in_list(ws_cull_w_imms, ws_cull_w_n, imm) ? 1 : 0; }

// Returns the register that holds the vertex folded at this instruction, or 0 for no site. The
// whole pattern must still be in guest memory: this fold, the other folds and the consumer are
// each compared with their expected words. Register 0 cannot be told apart from no site.
int psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t insn, uint32_t (*read_word)(uint32_t)) {
  pc &= kMask;
  for (uint32_t s = 0; s < g_psx_ws_sxy_cull_n; ++s) {
    const WsSxyCullSite& site = ws_sxy_cull_sites[s];
    const int n = int(site.vertices);
    int k = -1;
    for (int i = n - 1; i >= 0; --i)
      if (site.fold_pc[i] == pc && site.fold_expected[i] == insn) {
        k = i;
        break;
      }
    // Moves on to the next site instead of giving up, as another site may list the same fold.
    // Without a reader nothing can be verified, so the answer is 0.
    if (k < 0 || !read_word) continue;
    if (read_word(site.consumer_pc) != site.consumer_expected) continue;
    bool others = true;
    for (int i = 0; i < n && others; ++i)
      if (i != k && read_word(site.fold_pc[i]) != site.fold_expected[i]) others = false;
    if (others) return int(site.regs[k]);
  }
  return 0;
}

// Needs at least one width and one height comparison, in either order and anywhere in the words
// given. With the default immediates, 320 and 241 qualify, while 320 and 321 do not, as both are
// widths.
int psx_ws_func_has_screen_cull(const uint32_t* words, int count) {
  bool width = false, height = false;
  for (int i = 0; words && i < count; ++i) {
    const uint32_t w = words[i];
    if (!is_slti_or_sltiu(w)) continue;
    const int imm = int(w & 0xFFFF);
    if (in_list(ws_cull_w_imms, ws_cull_w_n, imm)) width = true;
    else if (in_list(ws_cull_h_imms, ws_cull_h_n, imm)) height = true;
    if (width && height) return 1;
  }
  return 0;
}

// Recognises a left-edge test by the right-edge test near it. The BLTZ qualifies if a width
// comparison follows at once, or if it tests a sum a + b and the difference a - b is soon compared
// with a width.
int psx_ws_cull_bltz_at(const uint32_t* words, int count, int index) {
  if (!words || index < 0 || index >= count || !is_bltz(words[index])) return 0;
  // This is the branch's delay slot, which runs whether or not the branch is taken.
  if (index + 1 < count && width_test(words[index + 1])) return 1;
  if (index == 0) return 0;
  const uint32_t add = words[index - 1];
  // The word before must be an ADDU whose result is the register the branch tests.
  if (!special(add, 0x21) || rd_of(add) != rs_of(words[index])) return 0;
  // The SUBU may be one to four words after the branch, with its width test directly behind: for a
  // branch at index 10, the SUBU is at 11 to 14 and the test at 12 to 15.
  for (int s = index + 1; s <= index + 4 && s < count; ++s) {
    const uint32_t w = words[s];
    // Operand order matters, since a - b and b - a differ.
    if (special(w, 0x23) && rs_of(w) == rs_of(add) && rt_of(w) == rt_of(add) && s + 1 < count &&
        width_test(words[s + 1]))
      return 1;
  }
  return 0;
}

// ---- Plug-in NCLIP lists: contracts, so a broken list is refused whole and the old one stays ----

namespace {

// Returns 0 so that a setter can report and fail in one statement.
int nclip_refuse(const char* setter, const char* why, uint32_t value) {
  std::fprintf(stderr, "tessivane: %s refused: %s (0x%08X); the previous list stays\n", setter, why, value);
  return 0;
}

}  // namespace

int psx_mod_set_native_wide_nclip_zero_sites(const uint32_t* pcs, const uint32_t* expected, uint32_t count) {
  const char* name = "psx_mod_set_native_wide_nclip_zero_sites";
  if (count > 256) return nclip_refuse(name, "more than 256 sites", count);
  if (count && (!pcs || !expected)) return nclip_refuse(name, "null list", count);
  // All entries are checked before the first is written, so a bad one near the end cannot leave a
  // mixed table.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t w = expected[i];
    if (pcs[i] & 3) return nclip_refuse(name, "misaligned site", pcs[i]);
    // BLEZ is opcode 6 with rt 0; 0x18400003, for instance, tests register 2. Register 0 is
    // refused because its value is constant and the branch would always be taken.
    if ((w >> 26) != 6 || rt_of(w) != 0 || rs_of(w) == 0) return nclip_refuse(name, "not a BLEZ on a register", w);
  }
  for (uint32_t i = 0; i < count; ++i) ws_nclip_zero_sites[i] = {pcs[i] & kMask, expected[i]};
  ws_nclip_zero_site_count = int32_t(count);
  ws_sites_recount();
  return 1;
}

int psx_mod_set_native_wide_nclip_sites(const uint32_t* pcs, const uint32_t* expected, uint32_t count) {
  const char* name = "psx_mod_set_native_wide_nclip_sites";
  if (count > 256) return nclip_refuse(name, "more than 256 sites", count);
  if (count && (!pcs || !expected)) return nclip_refuse(name, "null list", count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t w = expected[i], op = w >> 26;
    // Bits 17 to 20 must be clear, which leaves rt 0 or 1, that is BLTZ or BGEZ. The linking
    // forms, rt 16 and 17, are refused.
    const bool regimm = op == 1 && ((w >> 17) & 15) == 0;
    const bool blez_bgtz = (op == 6 || op == 7) && rt_of(w) == 0;
    if (!regimm && !blez_bgtz) return nclip_refuse(name, "not a sign branch", w);
  }
  for (uint32_t i = 0; i < count; ++i) {
    ws_nclip_sites[i] = {pcs[i] & kMask, expected[i]};
    // The marks go by index and would land on the wrong sites in a new list, so
    // psx_mod_set_native_wide_nclip_previous_site has to be called after this setter.
    ws_nclip_previous[i] = 0;
  }
  ws_nclip_site_count = int32_t(count);
  ws_nclip_rescues = 0;
  ws_sites_recount();
  return 1;
}

// Marks one installed site, which must match in both address and word. The address is already in
// the filter, so no recount is needed.
int psx_mod_set_native_wide_nclip_previous_site(uint32_t pc, uint32_t expected) {
  pc &= kMask;
  for (int i = 0; i < ws_nclip_site_count; ++i)
    if (ws_nclip_sites[i].pc == pc && ws_nclip_sites[i].expected == expected) {
      ws_nclip_previous[i] = 1;
      return 1;
    }
  return nclip_refuse("psx_mod_set_native_wide_nclip_previous_site", "no such NCLIP site", pc);
}

// The total restarts at 0 with each accepted NCLIP list and on ws_sites_reset.
uint64_t psx_ws_nclip_rescues() { return ws_nclip_rescues; }
