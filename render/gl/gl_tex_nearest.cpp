// The textured program specialised for batches whose every vertex samples nearest native texels,
// with and without dither: the general program pays for its filters, LOD and replacement modes even
// where no vertex uses them, and for dither where no vertex dithers.
#include "render/gl/gl_internal.h"

GLuint s_tex_near_prog = 0;

namespace {

int s_var[2] = {-1, -1};  // nearest; nearest without dither
int s_active = -1;
bool s_off = false;  // tests compare against the general program

}  // namespace

void tex_nearest_build() {
  s_active = -1;
  s_var[0] = prog_variant_build(&s_tex_prog, &s_tex_u, kTexVs, kTexFs, 1, "#define TV_TEX_NEAREST 1\n");
  s_var[1] = s_var[0] < 0 ? -1
                          : prog_variant_build(&s_tex_prog, &s_tex_u, kTexVs, kTexFs, 1,
                                               "#define TV_TEX_NEAREST 1\n#define TV_TEX_NO_DITHER 1\n");
  s_tex_near_prog = s_var[0] < 0 ? 0 : prog_variant_prog(s_var[0]);
}

void tex_nearest_disable(bool off) { s_off = off; }

bool tex_nearest_enter(bool dithers) {
  const int id = s_var[dithers ? 0 : 1];
  if (s_active >= 0 || s_off || !prog_variant_enter(id)) return false;
  s_active = id;
  return true;
}

void tex_nearest_leave() {
  prog_variant_leave(s_active);
  s_active = -1;
}
