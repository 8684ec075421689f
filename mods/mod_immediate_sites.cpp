// Installing the clamp and immediate sites from the game's configuration (start-up only).
#include <algorithm>
#include <iterator>
#include <cstdio>

#include "mods/mod_immediate_internal.h"

using namespace TessivaneV4;

extern int g_psx_draw_distance_clamp;

int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite* sites, int count) {
  ClampTable& t = clamp_table();
  // A call replaces the earlier table; null sites or a count of 0 or less leave it empty.
  t.count = 0;
  if (sites && count > 0) {
    if (count > kMaxClampSites)
      std::fprintf(stderr, "tessivane: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", count,
                   kMaxClampSites);
    t.count = std::min(count, kMaxClampSites);
    for (int i = 0; i < t.count; ++i) {
      t.sites[i] = sites[i];
      t.sites[i].address &= 0x1FFFFFFFu;
    }
    // psx_draw_distance_clamp_find searches by binary search on the masked address, so the masking
    // has to come before the sort.
    std::sort(t.sites, t.sites + t.count,
              [](const PSXDrawDistanceClampSite& a, const PSXDrawDistanceClampSite& b) { return a.address < b.address; });
  }
  // The request may have been made before the sites arrived, so the flag is worked out again here.
  g_psx_draw_distance_clamp_live = t.requested && t.count > 0 ? 1 : 0;
  return t.count;
}

int psx_mod_immediate_set_sites(const VIZOveImmediateSite* sites, int count) {
  ImmediateTable& t = immediate_table();
  t.count = 0;
  if (sites && count > 0) {
    if (count > kMaxImmediateSites)
      std::fprintf(stderr, "tessivane: [[mod_immediate.sites]] lists %d sites; keeping the first %d\n", count,
                   kMaxImmediateSites);
    const int considered = std::min(count, kMaxImmediateSites);
    for (int i = 0; i < considered; ++i) {
      const VIZOveImmediateSite& s = sites[i];
      // The group indexes the 64 selectors and value_count bounds values, so the lookups need no
      // checks of their own. Rejected sites leave no gap, because t.count advances only for kept
      // ones.
      if (s.group >= 64 || s.value_count < 1 || s.value_count > 15) continue;
      t.sites[t.count] = s;
      t.sites[t.count].address &= 0x1FFFFFFFu;
      ++t.count;
    }
    // Equal addresses end up adjacent, which the loop in psx_mod_immediate_patch relies on.
    std::sort(t.sites, t.sites + t.count, [](const VIZOveImmediateSite& a, const VIZOveImmediateSite& b) {
      return a.address != b.address ? a.address < b.address : a.expected < b.expected;
    });
  }
  update_immediate_live();
  return t.count;
}
