// The in-game menu's look settings that belong to enhancement mods (session ids 6-8 and 10-12): read
// from the mod selection, changed through mod posts the request service applies.
#include <atomic>
#include <cstring>

#include "host/menu_host.h"
#include "mods/mod_services.h"

namespace {

// A row's values run from 0 to count - 1. On/off rows have no value texts, so code must check
// option before using values.
struct LookRow {
  const char* package;
  const char* feature;
  const char* option;  // null: the row switches the feature on and off
  const char* const* values;
  int count;
};

// The posted value is an index, not the factor: 5 means "6x" and 6 means "8x", as there is no 7x.
const char* const kResolutions[] = {"1x", "2x", "3x", "4x", "5x", "6x", "8x"};
const char* const kOnOff[] = {"off", "on"};
const char* const kSmoothing[] = {"default", "smooth", "sharp"};
const char* const kTextureFiltering[] = {"default", "nearest", "bilinear", "xbr"};

// Ids 6..12; id 9 (antialiasing) is the host's own setting.
const LookRow kRows[] = {
    {"psx.enhancement.internal-resolution", "internal-resolution", "resolution", kResolutions, 7},
    {"psx.enhancement.pgxp", "pgxp", nullptr, nullptr, 2},
    {"psx.enhancement.crt-filter", "crt-filter", nullptr, nullptr, 2},
    {"", "", nullptr, nullptr, 3},
    {"psx.enhancement.crt-filter", "crt-filter", "scanlines", kOnOff, 2},
    {"psx.enhancement.image-filtering", "image-filtering", "smoothing", kSmoothing, 3},
    {"psx.enhancement.image-filtering", "image-filtering", "texture_filtering", kTextureFiltering, 4},
};

// Indexed directly by session id, with -1 for nothing posted. Static storage starts at 0, which
// would read as a real choice, hence the flag below and look_init.
std::atomic<int> g_ovl_look_posted[15];
std::atomic<bool> g_ovl_look_posted_init{false};

void look_init() {
  if (!g_ovl_look_posted_init.load()) mh_look_reset();
}

const LookRow* row_of(int id) {
  // Id 9 has a placeholder row only to keep the offset even: id 10 still lands on kRows[4], the
  // scanlines.
  if (id < 6 || id > 12 || id == 9) return nullptr;
  return &kRows[id - 6];
}

// The index of the option's current value, 0 when the feature is not selected or the value unknown.
int option_index(const LookRow& r) {
  char text[64] = {};
  if (!psx_mod_feature_selected(r.package, r.feature) ||
      !psx_mod_option_value(r.package, r.feature, r.option, text, sizeof text))
    return 0;
  for (int i = 0; i < r.count; ++i)
    if (std::strcmp(text, r.values[i]) == 0) return i;
  return 0;
}

}  // namespace

void mh_look_reset() {
  for (std::atomic<int>& slot : g_ovl_look_posted) slot.store(-1);
  g_ovl_look_posted_init.store(true);
}

// The two whole-feature switches are closed during netplay; option rows stay open, and mh_look_set
// decides on each value.
int mh_look_enabled(int id, bool netplay) {
  if (id == 7 || id == 8) return netplay ? 0 : 1;
  return row_of(id) ? 1 : 0;
}

int mh_look_get(int id, int* value) {
  const LookRow* r = row_of(id);
  if (!r || !value) return 0;
  look_init();
  // A posted value wins over the mod selection, so the menu shows the choice before the service
  // has applied it.
  if (const int posted = g_ovl_look_posted[id].load(); posted != -1) {
    *value = posted;
    return 1;
  }
  *value = r->option ? option_index(*r) : psx_mod_feature_selected(r->package, r->feature) ? 1 : 0;
  return 1;
}

// Returns 0 when refused, 1 when the feature's active state already suits the request, and 2 when
// it does not or the option post fails outside netplay.
int mh_look_set(int id, int value, bool netplay) {
  const LookRow* r = row_of(id);
  if (!r) return 0;
  look_init();
  int result = 0;
  if (!r->option) {
    if (netplay) return 0;
    mh_mod_set(r->package, r->feature, nullptr, value ? "true" : "false");
    result = (value != 0) != (psx_mod_feature_active(r->package, r->feature) != 0) ? 2 : 1;
  } else {
    if (value < 0 || value >= r->count) return 0;
    if (!psx_mod_feature_selected(r->package, r->feature)) {
      // The first value of an unselected feature needs no mod, so it is only remembered; any other
      // value must switch the feature on first, which netplay forbids.
      if (value == 0) {
        g_ovl_look_posted[id].store(0);
        return 1;
      }
      if (netplay) return 0;
      mh_mod_set(r->package, r->feature, nullptr, "true");
    }
    const bool was_active = psx_mod_feature_active(r->package, r->feature) != 0;
    if (mh_mod_set(r->package, r->feature, r->option, r->values[value]))
      result = was_active ? 1 : 2;
    else if (netplay)
      return 0;
    else
      result = 2;
  }
  // Reached only by accepted values, so a refused one never shows in mh_look_get.
  g_ovl_look_posted[id].store(value);
  return result;
}
