// The site tables of the draw-distance clamp and the immediate-operand patches, shared by their
// queries and their installers (installers sit in objects of their own, so tests can watch what the
// host installs without the queries).
#pragma once

#include "mods/mod_hooks.h"

namespace TessivaneV4 {
constexpr int kMaxClampSites = 256;
constexpr int kMaxImmediateSites = 4096;
struct ClampTable {
  PSXDrawDistanceClampSite sites[kMaxClampSites];
  int count = 0;
  int requested = 0;
};
struct ImmediateTable {
  VIZOveImmediateSite sites[kMaxImmediateSites];
  int count = 0;
  uint8_t selectors[64] = {};
};
struct ImmediateSession {
  bool online = false;
  bool rejected_online = false;  // a plug-in asked for a non-zero selector while online
  bool activating = false;
};
ClampTable& clamp_table();
ImmediateSession& immediate_session();
ImmediateTable& immediate_table();
void update_immediate_live();
}  // namespace TessivaneV4
