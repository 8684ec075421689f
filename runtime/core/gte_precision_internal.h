// What the GTE's commands hand to its precision steps (gte.cpp -> gte_precision.cpp).
#pragma once

#include <cstdint>

extern int g_gte_geom_enabled;    // geometry correction on
extern int g_gte_replay_sandbox;  // side effects muted
extern int g_gte_fg_enabled;      // frame-generation source tracking on
extern int g_pgxp_active;         // the precision layer's hooks run (render/wide/pgxp.h)

// One perspective transformation, after the screen FIFO push.
struct GteProjectNote {
  int64_t x, y;       // 16.16 sums including OFX/OFY, after widening and any pose projection
  int64_t mac[3];     // the unshifted sums
  int shift;          // 12 with the sf bit
  bool lm;
  bool pose_projected;  // a render pose replaced x and y
  int32_t ir1, ir2, mac1, mac2;
  uint32_t sz3, h;    // h scaled as the GTE used it
  int32_t ofx, ofy;
  int64_t ratio_num, ratio_den;  // the X ratio widening applied (1/1 when none)
  uint32_t sxy2;
  // For the frame-generation source note: the vertex, the translation and the rotation.
  int16_t v[3];
  int32_t tr[3];
  int16_t rt[9];
};

void gte_precision_project(const GteProjectNote& note);
// The NCLIP precision steps; returns MAC0, possibly replaced by the precise sign.
int32_t gte_precision_nclip(const uint32_t sxy[3], const uint16_t sz[3], uint32_t hs, int32_t mac0);
// The NCLIP check under a render pose drawn projectively; returns MAC0, possibly replaced by +1 or -1.
int32_t gte_precision_nclip_render(const uint32_t sxy[3], int32_t mac0);
