// Draw-distance clamp sites and immediate-operand patches: tables the host installs from the game's
// configuration; plug-ins choose a clamp request and per-group selectors during activation. The
// interpreter asks for the patched word only while g_psx_mod_immediate_live is set.
#include <algorithm>
#include <iterator>

#include "mods/mod_immediate_internal.h"

int32_t g_psx_draw_distance_clamp_live = 0;

namespace TessivaneV4 {
ClampTable& clamp_table() {
  static ClampTable table;
  return table;
}
ImmediateTable& immediate_table() {
  static ImmediateTable table;
  return table;
}
ImmediateSession& immediate_session() {
  static ImmediateSession session;
  return session;
}
// The flag depends on both the selectors and the site count, so it must be recomputed after either
// changes; with selectors set but no sites it stays 0.
void update_immediate_live() {
  const ImmediateTable& t = immediate_table();
  const bool any = std::any_of(std::begin(t.selectors), std::end(t.selectors), [](uint8_t s) { return s != 0; });
  g_psx_mod_immediate_live = any && t.count > 0 ? 1 : 0;
}
}  // namespace TessivaneV4

using namespace TessivaneV4;

int psx_draw_distance_clamp_site_count() { return clamp_table().count; }

const PSXDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t pc, uint32_t word) {
  const ClampTable& t = clamp_table();
  // The mask drops the top three address bits, as the installer did for the stored sites:
  // 0x80012340 and 0xA0012340 both look up 0x00012340.
  const uint32_t key = pc & 0x1FFFFFFFu;
  const PSXDrawDistanceClampSite* it = std::lower_bound(
      t.sites, t.sites + t.count, key, [](const PSXDrawDistanceClampSite& s, uint32_t a) { return s.address < a; });
  return it != t.sites + t.count && it->address == key && it->expected == word ? it : nullptr;
}

int psx_mod_immediate_site_count() { return immediate_table().count; }

uint32_t psx_mod_immediate_select(uint32_t group) { return group > 63 ? 0 : immediate_table().selectors[group]; }
int psx_mod_immediate_selector(uint32_t group) { return int(psx_mod_immediate_select(group)); }

// Selector 0 is accepted online too, since it means no patch. A result of 0 is not always a
// refusal: with no sites installed the selector is still stored.
int psx_mod_set_immediate_selector(uint32_t group, uint32_t selector) {
  if (group > 63 || selector > 15 || !immediate_session().activating) return 0;
  if (immediate_session().online && selector != 0) {
    immediate_session().rejected_online = true;
    return 0;
  }
  ImmediateTable& t = immediate_table();
  t.selectors[group] = uint8_t(selector);
  update_immediate_live();
  return t.count > 0 ? 1 : 0;
}

void psx_mod_immediate_begin_activation() { immediate_session().activating = true; }
void psx_mod_immediate_end_activation() { immediate_session().activating = false; }
uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t word) {
  const ImmediateTable& t = immediate_table();
  const uint32_t key = pc & 0x1FFFFFFFu;
  const VIZOveImmediateSite* it = std::lower_bound(
      t.sites, t.sites + t.count, key, [](const VIZOveImmediateSite& s, uint32_t a) { return s.address < a; });
  // Several sites may share an address and differ in their expected word, so the whole run of
  // equal addresses is walked until one matches.
  for (; it != t.sites + t.count && it->address == key; ++it) {
    if (it->expected != word) continue;
    const uint32_t s = t.selectors[it->group];
    // Selectors count from 1. With selector 2, values[1] = 0x0040 and word 0x24020010, the upper
    // half stays and the result is 0x24020040. A selector above value_count leaves the word
    // unpatched.
    if (s != 0 && s <= it->value_count) return (word & 0xFFFF0000u) | it->values[s - 1];
    return word;
  }
  return word;
}
