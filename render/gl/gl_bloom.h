// Bloom-class passes of untextured drawing (stencil bit 2). Not for use outside render/gl.
#pragma once
#include "render/gl/gl_internal.h"

// Enter a bloom-class pass: colour writes and blending off, stencil bit 2 written on pass. The
// geometry program's u_badd takes the additive flag.
void bcls_begin(int textured, int additive);
// Leave one: the geometry program's class uniforms off, colour writes on, the draw's blend and mask
// stencil state again.
void bcls_end_geo(int semi, int set, int check);
// The passes after a geometry draw whose program, arrays and vertices are still bound: a clear pass
// for an opaque draw that is not PGXP-3D, a mark pass for a blended or PGXP-3D one; a line drawn at
// once (line 1) also gets the mark pass when opaque. Nothing unless bloom classes are on and no
// generated frame is drawing.
void geo_bloom_passes(GLenum mode, int count, int semi, int set, int check, int b3d, int line);
// Whether any geometry vertex (6 words each) carries a PGXP depth.
int geo_words_b3d(const float* words, int count);
