// GLSL 3.30 sources of the back-end's eight programs. VRAM line 0 is texture row 0 (no flip): the
// vertex stages map VRAM y 0..512 to clip y -1..+1.
#include "render/gl/gl_internal.h"

const char* const kFullscreenVs = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  v_uv = u_uv_rect.xy + p * 0.5 * u_uv_rect.zw;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Stand-in until presentation lands: a plain copy.
const char* const kPresentFs = R"(#version 330 core
uniform sampler2D u_tex;
uniform vec2 u_tex_size;
uniform float u_sharp_scale, u_sharp, u_gamma, u_chroma, u_scanline, u_scanline_strength, u_scanline_lines,
    u_scanline_scale;
in vec2 v_uv;
out vec4 frag;
void main() { frag = vec4(texture(u_tex, v_uv).rgb, 1.0); }
)";

const char* const kInterpFs = R"(#version 330 core
uniform sampler2D u_prev, u_curr;
uniform float u_alpha, u_gamma, u_scanline, u_scanline_strength, u_scanline_lines, u_scanline_scale;
uniform int u_blend_mode;
in vec2 v_uv;
out vec4 frag;
void main() { frag = vec4(mix(texture(u_prev, v_uv).rgb, texture(u_curr, v_uv).rgb, u_alpha), 1.0); }
)";

const char* const kGeoVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
uniform float u_shift, u_xoff, u_xhalf, u_xscale, u_xcenter, u_zbias;
noperspective out vec4 v_col;
out vec3 v_col_p;
flat out float v_cp;
out float v_b3d;
noperspective out vec2 v_npos;
flat out float v_dith;
void main() {
  v_npos = a_pos + 1.0 / 64.0;
  float a = a_col.a, m = 0.0, d = 0.0, cp = 0.0, sz = 0.0;
  bool clear_vertex = false;
  if (a < -1.5) {
    uint bits = floatBitsToUint(-a);
    m = float(bits & 1u);
    cp = float((bits >> 1) & 1u);
    d = float((bits >> 2) & 1u);
    sz = uintBitsToFloat(bits & ~7u) - 2.0;
  } else if (a < 0.0) {
    clear_vertex = true;
  } else {
    float code = floor(a / 2.0);
    m = a - 2.0 * code;
    if (code >= 131072.0) { d = 1.0; code -= 131072.0; }
    if (code >= 65536.0) cp = 1.0;
    sz = code - 65536.0 * cp;
  }
  float zn = 0.0, w = 1.0;
  if (clear_vertex) {
    zn = 1.0; sz = 0.0; cp = 0.0;
  } else if (sz > 0.5) {
    zn = 1.0 - 512.0 / (max(sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0), 1.0) + 256.0);
    if (cp > 0.5) w = sz / 1024.0;
  }
  float x = a_pos.x;
  if (u_xscale < 0.0) {
    float s = -u_xscale, h = u_xhalf / s;
    if (x < u_xcenter - h) x = (u_xcenter - h) - ((u_xcenter - h) - x) * s;
    else if (x > u_xcenter + h) x = (u_xcenter + h) + (x - (u_xcenter + h)) * s;
  } else {
    x = (x - u_xcenter) * u_xscale + u_xcenter;
  }
  float p = u_shift + 1.0 / 64.0;
  gl_Position = vec4(((x + p + u_xoff) / u_xhalf - 1.0) * w, ((a_pos.y + p) / 256.0 - 1.0) * w, zn * w, w);
  v_col = vec4(a_col.rgb, m);
  v_col_p = a_col.rgb;
  v_cp = cp;
  v_b3d = (sz > 0.5 && !clear_vertex) ? 1.0 : 0.0;
  v_dith = d;
}
)";

#define TV_GL_PSX_SHARED                                                                                \
  "uniform int u_dither, u_accurate, u_skip_field;\n"                                                   \
  "bool psx_field_skip(vec2 npos) {\n"                                                                  \
  "  return u_skip_field >= 0 && (int(floor(npos.y)) & 1) == u_skip_field;\n"                           \
  "}\n"                                                                                                 \
  "vec3 psx_dither(vec3 c, vec2 npos, bool eligible) {\n"                                               \
  "  if (u_dither == 0 || !eligible) return c;\n"                                                       \
  "  ivec2 p = (u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(npos))) & 3;\n"                    \
  "  const float m[16] = float[16](-4.0, 0.0, -3.0, 1.0, 2.0, -2.0, 3.0, -1.0,\n"                       \
  "                                -3.0, 1.0, -4.0, 0.0, 3.0, -1.0, 2.0, -2.0);\n"                      \
  "  vec3 k = clamp(floor((c * 255.0 + m[p.y * 4 + p.x]) / 8.0), 0.0, 31.0);\n"                         \
  "  return u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;\n"                                            \
  "}\n"

const char* const kGeoFs =
    "#version 330 core\n" TV_GL_PSX_SHARED R"(
uniform int u_bcls, u_badd;
noperspective in vec4 v_col;
in vec3 v_col_p;
flat in float v_cp;
in float v_b3d;
noperspective in vec2 v_npos;
flat in float v_dith;
out vec4 frag;
void main() {
  if (psx_field_skip(v_npos)) discard;
  if (u_bcls != 0) {
    if (u_bcls == 1 && !(v_b3d > 0.999 || u_badd != 0)) discard;
    frag = vec4(0.0);
    return;
  }
  vec4 c = v_cp > 0.5 ? vec4(v_col_p, v_col.a) : v_col;
  frag = vec4(psx_dither(c.rgb, v_npos, v_dith > 0.5), c.a);
}
)";

// Stand-in until textured drawing lands on the GPU: the inputs and outputs of the final program.
const char* const kTexVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
uniform float u_shift, u_xoff, u_xhalf, u_xscale, u_xcenter, u_zbias;
out vec4 v_col;
out vec2 v_uv;
void main() {
  float p = u_shift + 1.0 / 64.0;
  gl_Position = vec4(((a_pos.x * u_xscale + u_xcenter + p + u_xoff) / u_xhalf - 1.0),
                     (a_pos.y + p) / 256.0 - 1.0, u_zbias, 1.0);
  v_col = a_col;
  v_uv = a_uv;
}
)";

const char* const kTexFs = "#version 330 core\n" TV_GL_PSX_SHARED R"(
uniform sampler2D u_vram, u_palette, u_hd_texture;
uniform int u_semipass, u_semimode, u_maskset, u_bcls, u_aniso;
in vec4 v_col;
in vec2 v_uv;
out vec4 frag;
out vec4 blend_factor;
void main() {
  if (psx_field_skip(gl_FragCoord.xy)) discard;
  frag = v_col * texture(u_vram, v_uv);
  blend_factor = vec4(0.0);
}
)";

const char* const kBlitVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() { gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0); }
)";

const char* const kBlitHiVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift, u_xoff, u_xhalf;
void main() {
  gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

const char* const kBlitFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_stp_pass, u_maskset, u_src_div;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
  vec4 c = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_src_div + u_src_off, 0);
  bool m = c.a >= 0.5;
  if ((u_stp_pass == 1 && m) || (u_stp_pass == 2 && !m)) discard;
  frag = vec4(c.rgb, (m || u_maskset != 0) ? 1.0 : 0.0);
}
)";

const char* const kPackFs = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_scale;
out uint frag;
void main() {
  vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);
  uvec3 k = uvec3(floor(c.rgb * 255.0 + 0.5)) >> 3u;
  frag = k.r | (k.g << 5u) | (k.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u);
}
)";

const char* const kStencilFs = R"(#version 330 core
uniform sampler2D u_src;
uniform ivec2 u_off;
out vec4 frag;
void main() {
  if (texelFetch(u_src, ivec2(gl_FragCoord.xy) + u_off, 0).a < 0.5) discard;
  frag = vec4(0.0);
}
)";
