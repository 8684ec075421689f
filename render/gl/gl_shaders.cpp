// GLSL 3.30 sources of the back-end's eight programs. VRAM line 0 is texture row 0 (no flip): the
// vertex stages map VRAM y 0..512 to clip y -1..+1.
#include "render/gl/gl_internal.h"

// Holds the shader text for presenting, blending frames, drawing primitives and moving pixels
// between surfaces. The primitive stages leave the mask bit in alpha; the blit, pack and stencil
// stages all test it against 0.5, and kPackFs emits the 16-bit layout that kTexFs decodes. Macros
// paste shared functions and uniforms into several sources, so an edit there reaches each user.
// This first stage needs no vertex buffer: ids 0, 1 and 2 give clip points (-1,-1), (3,-1) and
// (-1,3), one triangle covering the viewport. Its u_uv_rect is origin and size, and the right edge
// samples x plus half of z.
const char* const kFullscreenVs = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  v_uv = u_uv_rect.xy + p * 0.5 * u_uv_rect.zw;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The present program: one triangle over the viewport. u_uv_rect holds the corners (s0, t0, s1, t1):
// s0 at the left edge, t0 at the top.
const char* const kPresentVs = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The present program's last steps, shared with the blend program: scanlines (no effect below one
// output line per source line, full effect from two) and gamma.
#define TV_GL_SCANLINE_GAMMA                                                                             \
  "vec3 scanline_gamma(vec3 rgb, float v) {\n"                                                          \
  "  if (u_scanline != 0) {\n"                                                                          \
  "    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"                                         \
  "    float beam = sin(3.14159265 * fract(v * u_scanline_lines));\n"                                   \
  "    rgb *= 1.0 - u_scanline_strength * gate * (1.0 - beam);\n"                                       \
  "  }\n"                                                                                               \
  "  if (u_gamma > 0.0 && u_gamma != 1.0) rgb = pow(max(rgb, vec3(0.0)), vec3(1.0 / u_gamma));\n"        \
  "  return rgb;\n"                                                                                     \
  "}\n"

// Sampling (plain, sharp bilinear, Catmull-Rom bicubic in nine bilinear taps, area resolve), then
// movie chroma smoothing, scanlines and gamma, all in one pass. Taps that could stray outside the
// shown rectangle are held inside it.
const char* const kPresentFs = R"(#version 330 core
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;
uniform vec2 u_tex_size, u_sharp_scale;
uniform int u_sharp, u_chroma, u_scanline;
uniform float u_gamma, u_scanline_strength, u_scanline_lines, u_scanline_scale;
in vec2 v_uv;
out vec4 frag;
)" TV_GL_SCANLINE_GAMMA R"(

vec2 in_box(vec2 uv) { return clamp(uv, min(u_uv_rect.xy, u_uv_rect.zw), max(u_uv_rect.xy, u_uv_rect.zw)); }

vec4 sharp_bilinear(vec2 uv) {
  vec2 scale = max(u_sharp_scale, vec2(1.0));
  vec2 texel = uv * u_tex_size;
  vec2 tf = floor(texel);
  vec2 cd = (texel - tf) - 0.5;
  vec2 band = 0.5 - 0.5 / scale;
  vec2 f = (cd - clamp(cd, -band, band)) * scale + 0.5;
  return texture(u_tex, in_box((tf + f) / u_tex_size));
}

vec4 bicubic(vec2 uv) {
  vec2 sp = uv * u_tex_size;
  vec2 t1 = floor(sp - 0.5) + 0.5;
  vec2 f = sp - t1;
  vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
  vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
  vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
  vec2 w3 = f * f * (-0.5 + 0.5 * f);
  vec2 w12 = w1 + w2;
  vec2 p0 = (t1 - 1.0) / u_tex_size, p1 = (t1 + w2 / w12) / u_tex_size, p2 = (t1 + 2.0) / u_tex_size;
  vec2 xs[3] = vec2[3](vec2(p0.x, w0.x), vec2(p1.x, w12.x), vec2(p2.x, w3.x));
  vec2 ys[3] = vec2[3](vec2(p0.y, w0.y), vec2(p1.y, w12.y), vec2(p2.y, w3.y));
  vec4 sum = vec4(0.0);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) sum += texture(u_tex, vec2(xs[i].x, ys[j].x)) * (xs[i].y * ys[j].y);
  return sum;
}

vec4 area_resolve(vec2 uv) {
  vec2 fp = 1.0 / max(u_sharp_scale, vec2(1e-6));
  ivec2 n = ivec2(clamp(ceil(fp * 0.5), vec2(1.0), vec2(8.0)));
  vec2 st = fp / vec2(n);
  vec2 base = uv * u_tex_size - 0.5 * fp + 0.5 * st;
  vec4 sum = vec4(0.0);
  for (int j = 0; j < n.y; ++j)
    for (int i = 0; i < n.x; ++i) sum += texture(u_tex, in_box((base + vec2(i, j) * st) / u_tex_size));
  return sum / float(n.x * n.y);
}

// Movie chroma: the 3 x 3 neighbourhood's Cb and Cr, weighted (2 - |i|)(2 - |j|), under the sample's luma.
vec3 chroma_smooth(vec2 uv, vec3 rgb) {
  vec2 centre = (floor(uv * u_tex_size) + 0.5) / u_tex_size;
  float cb = 0.0, cr = 0.0;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      vec3 c = texture(u_tex, in_box(centre + vec2(i, j) / u_tex_size)).rgb;
      float w = float((2 - abs(i)) * (2 - abs(j)));
      cb += w * dot(c, vec3(-0.168736, -0.331264, 0.5));
      cr += w * dot(c, vec3(0.5, -0.418688, -0.081312));
    }
  cb /= 16.0;
  cr /= 16.0;
  float y = dot(rgb, vec3(0.299, 0.587, 0.114));
  return clamp(vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb), 0.0, 1.0);
}

void main() {
  vec4 c = u_sharp == 1 ? sharp_bilinear(v_uv)
         : u_sharp == 2 ? bicubic(v_uv)
         : u_sharp == 3 ? area_resolve(v_uv)
         : texture(u_tex, v_uv);
  vec3 rgb = c.rgb;
  if (u_chroma != 0) rgb = chroma_smooth(v_uv, rgb);
  frag = vec4(scanline_gamma(rgb, v_uv.y), c.a);
}
)";

// Mixes two frames by u_alpha, 0 giving u_prev and 1 giving u_curr. In mode 1 the largest channel
// difference decides per pixel: up to 0.08 keeps the plain mix, from 0.20 the pixel takes one
// whole frame, and between them the two are faded. With u_alpha 0.3 and a difference of 0.14, safe
// is 0.5 and the snapped value 0, so alpha becomes 0.15. Scanlines and gamma come after the mix,
// so they act once on the finished colour. The uniforms must stay above TV_GL_SCANLINE_GAMMA,
// because GLSL needs them declared before the pasted function uses them.
const char* const kInterpFs = R"(#version 330 core
uniform sampler2D u_prev, u_curr;
uniform float u_alpha, u_gamma, u_scanline_strength, u_scanline_lines, u_scanline_scale;
uniform int u_blend_mode, u_scanline;
in vec2 v_uv;
out vec4 frag;
)" TV_GL_SCANLINE_GAMMA R"(
void main() {
  vec4 prev = texture(u_prev, v_uv), curr = texture(u_curr, v_uv);
  float alpha = u_alpha;
  if (u_blend_mode == 1) {
    // Change-adaptive: strongly changing pixels snap to the nearer frame, still areas blend.
    vec3 d = abs(prev.rgb - curr.rgb);
    float change = max(d.r, max(d.g, d.b));
    float safe = 1.0 - smoothstep(0.08, 0.20, change);
    alpha = mix(step(0.5, u_alpha), u_alpha, safe);
  }
  vec4 c = mix(prev, curr, alpha);
  frag = vec4(scanline_gamma(c.rgb, v_uv.y), c.a);
}
)";

// Horizontal stretch of the two primitive programs; a negative scale -s stretches only beyond
// u_xhalf / s of the centre.
#define TV_GL_STRETCH_X                                                                                 \
  "uniform float u_shift, u_xoff, u_xhalf, u_xscale, u_xcenter, u_zbias;\n"                            \
  "float psx_stretch_x(float x) {\n"                                                                   \
  "  if (u_xscale < 0.0) {\n"                                                                          \
  "    float s = -u_xscale, h = u_xhalf / s;\n"                                                        \
  "    if (x < u_xcenter - h) return (u_xcenter - h) - ((u_xcenter - h) - x) * s;\n"                   \
  "    if (x > u_xcenter + h) return (u_xcenter + h) + (x - (u_xcenter + h)) * s;\n"                   \
  "    return x;\n"                                                                                    \
  "  }\n"                                                                                              \
  "  return (x - u_xcenter) * u_xscale + u_xcenter;\n"                                                 \
  "}\n"

// Unpacks a_col.a, which carries mask, dither, colour perspective and depth. From 0 upward it is
// mask + 2 * code, with 131072 for dither and 65536 for perspective added to the depth: 133073
// gives code 66536, hence mask 1, perspective on, depth 1000. Below -1.5 the three lowest float
// bits of -a are the flags and the rest is depth plus 2; other negatives mark a clear vertex at
// the far plane. Depth 1000 without bias gives z 0.592. The position is multiplied by w, so the
// division restores the same place while v_col_p interpolates in perspective.
const char* const kGeoVs = "#version 330 core\n" TV_GL_STRETCH_X R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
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
  float x = psx_stretch_x(a_pos.x);
  float p = u_shift + 1.0 / 64.0;
  gl_Position = vec4(((x + p + u_xoff) / u_xhalf - 1.0) * w, ((a_pos.y + p) / 256.0 - 1.0) * w, zn * w, w);
  v_col = vec4(a_col.rgb, m);
  v_col_p = a_col.rgb;
  v_cp = cp;
  v_b3d = (sz > 0.5 && !clear_vertex) ? 1.0 : 0.0;
  v_dith = d;
}
)";

// Pasted right after the version line of both primitive fragment stages. A negative u_skip_field
// skips nothing; 0 or 1 names the parity of native lines to drop, so at higher scales whole native
// lines go together. Dithering adds a matrix entry from -4 to 3 to the byte value and cuts it to
// five bits: 102 gives 12 at cell (0,0) and 13 at cell (2,1). u_dither 2 steps the matrix per
// output pixel, other non-zero values per native pixel. Colours that are not dithered return
// unquantised. u_accurate expands 31 to 248 instead of 255, as texel_rgb does.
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

// Picks the perspective or the screen-linear colour by v_cp, dithers if the flat flag asks for it,
// and passes the mask bit through in alpha untouched. With u_bcls set it writes only zeros: class
// 1 drops fragments unless u_badd is set or v_b3d stays above 0.999, which in practice needs depth
// on all three vertices. The TV_GEO defines remove these branches at compile time, so a variant
// may draw a batch only when its condition holds for the whole batch; TV_GEO_PLAIN on a batch with
// a skipped field would draw the lines meant to be left out.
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
#ifndef TV_GEO_PLAIN  // bloom classes off and no field skipped
  if (psx_field_skip(v_npos)) discard;
  if (u_bcls != 0) {
    if (u_bcls == 1 && !(v_b3d > 0.999 || u_badd != 0)) discard;
    frag = vec4(0.0);
    return;
  }
#endif
#ifdef TV_GEO_NO_CP
  vec4 c = v_col;  // no vertex of the batch takes colour perspective
#else
  vec4 c = v_cp > 0.5 ? vec4(v_col_p, v_col.a) : v_col;
#endif
#ifdef TV_GEO_NO_DITHER
  frag = c;  // no vertex of the batch dithers
#else
  frag = vec4(psx_dither(c.rgb, v_npos, v_dith > 0.5), c.a);
#endif
}
)";

// The textured program: VRAM is read as 16-bit words; CLUT lookups, the texture window and the
// sampling bounds are resolved here, so no texture is converted on the CPU.
const char* const kTexVs = "#version 330 core\n" TV_GL_STRETCH_X R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_tpage;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;
layout(location = 8) in float a_semi;
layout(location = 9) in float a_q;
layout(location = 10) in float a_twin;
layout(location = 11) in vec4 a_hd_source;
layout(location = 12) in float a_hd_mode;
layout(location = 13) in float a_filter;
noperspective out vec2 v_uv;
out vec2 v_uv_p;
flat out int v_persp;
noperspective out vec3 v_col;
out vec3 v_col_p;
flat out float v_cp;
noperspective out vec2 v_npos;
noperspective out float v_b3d;
flat out ivec2 v_tpage, v_clut;
flat out int v_depth, v_raw, v_semi, v_dith, v_twin, v_filter, v_hd_mode;
flat out ivec4 v_limits;
flat out vec4 v_hd_source;
void main() {
  v_uv = a_uv;
  v_uv_p = a_uv;
  v_col = a_col.rgb;
  v_col_p = a_col.rgb;
  v_npos = a_pos + 1.0 / 64.0;
  v_persp = a_q > 0.0 ? 1 : 0;
  v_tpage = ivec2(floor(a_tpage + 0.5));
  v_clut = ivec2(floor(a_clut + 0.5));
  v_depth = int(floor(a_depth + 0.5));
  v_raw = int(floor(a_raw + 0.5));
  v_twin = int(floor(a_twin + 0.5));
  v_filter = int(floor(a_filter + 0.5));
  v_hd_mode = int(floor(a_hd_mode + 0.5));
  v_hd_source = a_hd_source;
  v_limits = ivec4(floor(a_limits + 0.5));
  int semi = int(floor(a_semi + 0.5));
  v_dith = semi >> 3;
  v_semi = semi & 7;
  float x = psx_stretch_x(a_pos.x);
  float w = a_q > 0.0 ? 1.0 / a_q : 1.0;
  float a = a_col.a, pz = 0.0, cp = 0.0, sz = 0.0;
  if (a < 0.0) {
    pz = -a;
    cp = pz >= 65536.0 ? 1.0 : 0.0;
    sz = pz - 65536.0 * cp;
  } else if (a > 1.5) {
    uint bits = floatBitsToUint(a);
    cp = float((bits >> 1) & 1u);
    sz = uintBitsToFloat(bits & ~7u) - 2.0;
  }
  float zn = 0.0;
  if (sz > 0.5) {
    zn = 1.0 - 512.0 / (max(sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0), 1.0) + 256.0);
    if (cp > 0.5 && a_q <= 0.0) w = sz / 1024.0;
  }
  v_cp = cp;
  v_b3d = sz > 0.5 ? 1.0 : 0.0;
  float p = u_shift + 1.0 / 64.0;
  gl_Position = vec4(((x + p + u_xoff) / u_xhalf - 1.0) * w, ((a_pos.y + p) / 256.0 - 1.0) * w, zn * w, w);
}
)";

// Every sampling route must discard or set both col and stp, which the later steps rely on;
// outside replacement textures a zero word is transparent. Derivatives are taken before the routes
// branch, since they are undefined inside such branches. For 4-bit texels, u = 6 reads word 1 and
// bits 8 to 11 as palette index. Vertex colour 128 is neutral because of the 255/128 factor.
// u_semipass 1 keeps texels without the top bit and 2 those with it, while u_semimode 4 handles
// both in one pass: blend_factor.a carries the destination weight, 0 for opaque texels.
const char* const kTexFs = "#version 330 core\n" TV_GL_PSX_SHARED R"(
uniform usampler2D u_vram, u_palette;
uniform sampler2D u_hd_texture;
uniform int u_semipass, u_semimode, u_maskset, u_bcls, u_aniso;
uniform float u_shift;
noperspective in vec2 v_uv;
in vec2 v_uv_p;
flat in int v_persp;
noperspective in vec3 v_col;
in vec3 v_col_p;
flat in float v_cp;
noperspective in vec2 v_npos;
noperspective in float v_b3d;
flat in ivec2 v_tpage, v_clut;
flat in int v_depth, v_raw, v_semi, v_dith, v_twin, v_filter, v_hd_mode;
flat in ivec4 v_limits;
flat in vec4 v_hd_source;
out vec4 frag;
out vec4 blend_factor;

ivec2 g_vram_size, g_palette_size;  // read once per fragment
uint vram_word(ivec2 p) {
  p = ivec2(p.x & 1023, p.y & 511);
  return p.x < g_vram_size.x && p.y < g_vram_size.y ? texelFetch(u_vram, p, 0).r : 0u;
}
uint palette_word(ivec2 p) {
  p = ivec2(p.x & 1023, p.y & 511);
  return p.x < g_palette_size.x && p.y < g_palette_size.y ? texelFetch(u_palette, p, 0).r : 0u;
}
bool windowed() { return (v_twin & 1023) != 0; }
// u, v already windowed or bounded.
// One word fetch and at most one palette fetch whatever the depth: a software rasterizer runs every
// branch, so a fetch per depth would triple the reads.
uint texel_at(int u, int v) {
  int shift = 2 - v_depth;  // 4-bit: 4 texels a word, 8-bit: 2, 15-bit: 1
  uint w = vram_word(v_tpage + ivec2(u >> shift, v));
  if (v_depth == 2) return w;
  int bits = 4 << v_depth;
  uint index = (w >> uint((u & ((1 << shift) - 1)) * bits)) & ((1u << uint(bits)) - 1u);
  return palette_word(v_clut + ivec2(int(index), 0));
}
ivec2 window_uv(ivec2 t) {
  int mx = v_twin & 31, my = (v_twin >> 5) & 31, ox = (v_twin >> 10) & 31, oy = (v_twin >> 15) & 31;
  return ivec2((t.x & ~(mx * 8)) | ((ox & mx) * 8), (t.y & ~(my * 8)) | ((oy & my) * 8));
}
uint fetch_texel(ivec2 t) {
  t &= 255;
  if (windowed()) t = window_uv(t);
  else t = clamp(t, v_limits.xy, v_limits.zw);
  return texel_at(t.x, t.y);
}
// A neighbour of base: clamped to the bounds within the base's page before the fetch.
uint fetch_neighbour(ivec2 n, ivec2 base) {
  if (windowed()) return fetch_texel(n);
  ivec2 page = base & ~255;
  return fetch_texel(clamp(n, page + v_limits.xy, page + v_limits.zw));
}
vec3 texel_rgb(uint t) {
  vec3 k = vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u));
  return u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;
}
// Clamped to the bounds before the wrap (unchanged under a window).
uint fetch_stable(ivec2 t) {
  if (!windowed()) t = clamp(t, v_limits.xy, v_limits.zw);
  return fetch_texel(t);
}
bool stp_of(uint t) { return (t & 0x8000u) != 0u; }
float texel_distance(uint a, uint b) {
  vec3 c = texel_rgb(a) - texel_rgb(b);
  float y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b, u = -0.169 * c.r - 0.331 * c.g + 0.5 * c.b,
        v = 0.5 * c.r - 0.419 * c.g - 0.081 * c.b;
  return 48.0 * abs(y) + 7.0 * abs(u) + 6.0 * abs(v) + ((a == 0u) != (b == 0u) ? 64.0 : 0.0);
}
vec3 edge_directed(uint e, vec2 uv, vec2 dx, vec2 dy) {
  vec2 f = fract(uv);
  ivec2 b = ivec2(floor(uv)), s = ivec2(f.x < 0.5 ? -1 : 1, f.y < 0.5 ? -1 : 1);
  vec2 l = vec2(s.x > 0 ? f.x : 1.0 - f.x, s.y > 0 ? f.y : 1.0 - f.y);
  vec2 fw = abs(dx) + abs(dy);
  vec3 ec = texel_rgb(e);
  if (max(fw.x, fw.y) >= 0.5) return ec;
#define T(a, c) fetch_stable(b + ivec2((a) * s.x, (c) * s.y))
  uint F = T(1, 0), H = T(0, 1);
  if (e == F || e == H) return ec;
  uint I = T(1, 1), B = T(0, -1), C = T(1, -1), D = T(-1, 0), G = T(-1, 1), F4 = T(2, 0), I4 = T(2, 1), H5 = T(0, 2),
       I5 = T(1, 2);
#undef T
  float we = texel_distance(e, C) + texel_distance(e, G) + texel_distance(I, H5) + texel_distance(I, F4) +
             4.0 * texel_distance(H, F);
  float wi = texel_distance(H, D) + texel_distance(H, I5) + texel_distance(F, I4) + texel_distance(F, B) +
             4.0 * texel_distance(e, I);
  if (!(we < wi)) return ec;
  uint p = texel_distance(e, F) <= texel_distance(e, H) ? F : H;
  if (p == 0u) return ec;
  return mix(ec, texel_rgb(p), clamp((l.x + l.y - 1.5) / max(fw.x + fw.y, 0.001) + 0.5, 0.0, 1.0));
}
vec3 stable_bilinear(uint base, vec2 uv, vec2 dx, vec2 dy) {
  if (length(dx) > 8.0) dx *= 8.0 / length(dx);
  if (length(dy) > 8.0) dy *= 8.0 / length(dy);
  int nx = int(clamp(ceil(length(dx)), 1.0, 4.0)), ny = int(clamp(ceil(length(dy)), 1.0, 4.0));
  bool stp = stp_of(base);
  vec3 sum = vec3(0.0);
  float wsum = 0.0;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      vec2 p = uv + dx * ((float(i) + 0.5) / float(nx) - 0.5) + dy * ((float(j) + 0.5) / float(ny) - 0.5) - 0.5;
      ivec2 c = ivec2(floor(p));
      vec2 f = p - vec2(c);
      for (int k = 0; k < 4; ++k) {
        ivec2 o = ivec2(k & 1, k >> 1);
        uint t = fetch_stable(c + o);
        if (t == 0u || stp_of(t) != stp) continue;
        float w = (o.x == 1 ? f.x : 1.0 - f.x) * (o.y == 1 ? f.y : 1.0 - f.y);
        sum += texel_rgb(t) * w;
        wsum += w;
      }
    }
  return wsum < 0.00001 ? texel_rgb(base) : sum / wsum;
}
vec3 texture_lod(vec3 col, bool stp, vec2 uv, vec2 dx, vec2 dy) {
  float lx = length(dx), ly = length(dy), major = max(lx, ly), minor = max(min(lx, ly), 1.0);
  if (major <= 1.0) return col;
  vec2 axis = lx >= ly ? dx : dy;
  int n = int(clamp(ceil(major / minor), 1.0, float(u_aniso)));
  float box = max(minor, major / float(n));
  int k = int(clamp(ceil(box), 1.0, 8.0));
  while (n * k * k > 64) --k;
  vec2 bx = lx < 1e-6 ? vec2(box, 0.0) : normalize(dx) * box, by = ly < 1e-6 ? vec2(0.0, box) : normalize(dy) * box;
  vec3 sum = vec3(0.0);
  int count = 0;
  for (int t = 0; t < n; ++t) {
    vec2 c = uv + axis * ((float(t) + 0.5) / float(n) - 0.5);
    for (int i = 0; i < k; ++i)
      for (int j = 0; j < k; ++j) {
        vec2 p = c + bx * ((float(i) + 0.5) / float(k) - 0.5) + by * ((float(j) + 0.5) / float(k) - 0.5);
        uint tx = fetch_stable(ivec2(floor(p)));
        if (tx == 0u || stp_of(tx) != stp) continue;
        sum += texel_rgb(tx);
        ++count;
      }
  }
  return count > 0 ? sum / float(count) : col;
}
// Indexed replacement: up to 4 x 4 nearest taps over the footprint, each resolving its red channel
// through the CLUT; false when fewer than half of them hit.
bool hd_indexed(vec2 uv, vec2 dx, vec2 dy, out vec3 col, out bool stp) {
  vec2 isz = vec2(textureSize(u_hd_texture, 0)), org = v_hd_source.xy, ext = v_hd_source.zw;
  vec2 per = isz / ext, fx = abs(dx) * per, fy = abs(dy) * per;
  int n = int(clamp(ceil(max(max(fx.x + fy.x, fx.y + fy.y), 1.0)), 1.0, 4.0));
  vec3 sum = vec3(0.0);
  int hits = 0;
  stp = false;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      vec2 p = uv + dx * ((float(i) + 0.5) / float(n) - 0.5) + dy * ((float(j) + 0.5) / float(n) - 0.5);
      ivec2 q = clamp(ivec2(floor((p - org) / ext * isz)), ivec2(0), ivec2(isz) - 1);
      vec4 h = texelFetch(u_hd_texture, q, 0);
      if (h.a < 0.5) continue;
      uint t = palette_word(v_clut + ivec2(int(floor(h.r * 255.0 + 0.5)), 0));
      if (t == 0u) continue;
      if (hits == 0) stp = stp_of(t);
      sum += texel_rgb(t);
      ++hits;
    }
  col = hits > 0 ? sum / float(hits) : vec3(0.0);
  return hits * 2 >= n * n;
}
// Replacement modes 1-4: nearest by the native texel grid, or filtered inside the bounds.
bool hd_sample(vec2 uv, vec2 dx, vec2 dy, int filt, out vec3 col, out bool stp) {
  vec2 isz = vec2(textureSize(u_hd_texture, 0)), org = v_hd_source.xy, ext = v_hd_source.zw;
  vec4 h;
  if (filt != 0 && !windowed() && all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(256.0)))) {
    vec2 lo = (vec2(v_limits.xy) - org) / ext + 0.5 / isz, hi = (vec2(v_limits.zw) + 1.0 - org) / ext - 0.5 / isz;
    h = textureGrad(u_hd_texture, clamp((uv - org) / ext, lo, max(lo, hi)), dx / ext, dy / ext);
  } else {
    ivec2 p = ivec2(floor(uv)) & 255;
    vec2 f = fract(uv);
    if (windowed()) {
      p = window_uv(p);
    } else {
      ivec2 c = clamp(p, v_limits.xy, v_limits.zw);
      f = vec2(c.x > p.x ? 0.0 : (c.x < p.x ? 0.999 : f.x), c.y > p.y ? 0.0 : (c.y < p.y ? 0.999 : f.y));
      p = c;
    }
    vec2 t = (vec2(p) + f - org) / ext;
    h = texelFetch(u_hd_texture, clamp(ivec2(floor(t * isz)), ivec2(0), ivec2(isz) - 1), 0);
  }
  col = h.rgb;
  if (v_hd_mode == 1) {
    stp = stp_of(fetch_texel(ivec2(floor(uv))));
    return h.a > 0.0;
  }
  if (v_hd_mode == 2) {
    stp = false;
    return h.a * 255.0 >= 127.5;
  }
  if (v_hd_mode == 4) {
    stp = h.a * 255.0 < 254.5;
    return h.a > 0.0;
  }
  stp = h.a * 255.0 <= 242.5;  // 8-bit alphas compared as bytes
  return h != vec4(0.0) && (stp || h.rgb != vec3(0.0));
}
#ifdef TV_TEX_NEAREST
const bool g_nearest = true;  // the batch samples nearest native texels only: no filter, LOD or replacement
#else
const bool g_nearest = false;
#endif
#ifdef TV_TEX_NO_DITHER
const bool g_dither = false;  // no vertex of the batch dithers
#else
const bool g_dither = true;
#endif
void main() {
  if (psx_field_skip(v_npos)) discard;
  g_vram_size = textureSize(u_vram, 0);
  g_palette_size = textureSize(u_palette, 0);
  vec2 uv = v_persp != 0 ? v_uv_p : v_uv;
  vec2 dx = dFdx(uv), dy = dFdy(uv);
  float S = 0.5 / (u_shift + 1.0 / 64.0);
  uv += (dx + dy) * S / 64.0;
  int filt = v_filter & 15;
  vec2 uv0 = uv;
  vec3 col;
  bool stp;
  if (!g_nearest && v_hd_mode == 5) {
    if (!hd_indexed(uv, dx, dy, col, stp)) discard;
  } else if (!g_nearest && v_hd_mode >= 1 && v_hd_mode <= 4) {
    if (!hd_sample(uv, dx, dy, filt, col, stp)) discard;
  } else if (g_nearest || filt == 0) {
    uint t = fetch_texel(ivec2(floor(uv)));
    if (t == 0u) discard;
    col = texel_rgb(t);
    stp = stp_of(t);
  } else if (filt == 3) {
    uint t = fetch_stable(ivec2(floor(uv)));
    if (t == 0u) discard;
    stp = stp_of(t);
    col = edge_directed(t, uv, dx, dy);
  } else if (filt == 2) {
    uv += u_shift;
    uint t = fetch_stable(ivec2(floor(uv)));
    if (t == 0u) discard;
    stp = stp_of(t);
    col = stable_bilinear(t, uv, dx, dy);
  } else {
    uv += u_shift;
    ivec2 b = ivec2(floor(uv));
    uint t0 = fetch_texel(b);
    if (t0 == 0u) discard;
    vec2 f = uv - vec2(b) - 0.5;
    ivec2 s = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
    vec2 w = min(abs(f), vec2(0.5));
    uint t1 = fetch_neighbour(b + ivec2(s.x, 0), b), t2 = fetch_neighbour(b + ivec2(0, s.y), b),
         t3 = fetch_neighbour(b + s, b);
    vec4 wt = vec4((1.0 - w.x) * (1.0 - w.y), w.x * (1.0 - w.y), (1.0 - w.x) * w.y, w.x * w.y);
    wt *= vec4(1.0, t1 != 0u ? 1.0 : 0.0, t2 != 0u ? 1.0 : 0.0, t3 != 0u ? 1.0 : 0.0);
    float sum = wt.x + wt.y + wt.z + wt.w;
    col = (texel_rgb(t0) * wt.x + texel_rgb(t1) * wt.y + texel_rgb(t2) * wt.z + texel_rgb(t3) * wt.w) / sum;
    float semi = (float((t0 >> 15) & 1u) * wt.x + float((t1 >> 15) & 1u) * wt.y + float((t2 >> 15) & 1u) * wt.z +
                  float((t3 >> 15) & 1u) * wt.w) / sum;
    stp = semi >= 0.5;
  }
  if (!g_nearest && (v_filter & 16) != 0 && v_hd_mode == 0) col = texture_lod(col, stp, uv0, dx, dy);
  blend_factor = vec4(0.0);
  if (u_bcls != 0) {
    bool additive = stp && (v_semi == 2 || v_semi == 4);
    if (u_bcls == 1 && !(v_b3d > 0.999 || additive)) discard;
    if (u_bcls == 2 && stp && v_semi != 0) discard;
    frag = vec4(0.0);
    return;
  }
  if ((u_semipass == 1 && stp) || (u_semipass == 2 && !stp)) discard;
  if (v_raw == 0) col = clamp(col * (v_cp > 0.5 ? v_col_p : v_col) * (255.0 / 128.0), 0.0, 1.0);
  if (g_dither) col = psx_dither(col, v_npos, v_dith != 0);
  float dst = 0.0;
  if (u_semimode == 4 && stp) {
    if (v_semi == 1) {
      col *= 0.5;
      dst = 0.5;
    } else if (v_semi == 4) {
      col *= 0.25;
      dst = 1.0;
    } else if (v_semi == 2) {
      dst = 1.0;
    }
  }
  frag = vec4(col, (stp || u_maskset == 1) ? 1.0 : 0.0);
  blend_factor = vec4(0.0, 0.0, 0.0, dst);
}
)";

// Maps native VRAM coordinates, 1024 by 512, straight to clip space, so the viewport must cover
// the whole target at whatever scale it has. The point (320, 240) with no shift lands at (-0.375,
// -0.0625). u_shift is in native pixels and moves both axes equally, so its effect grows with the
// target's scale. No texture coordinate is passed on: kBlitFs, kPackFs and kStencilFs work out
// their source texel from gl_FragCoord, which means the rectangle drawn here selects the pixels
// written and the fragment stage's own uniforms select where they are read.
const char* const kBlitVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() { gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0); }
)";

// The counterpart of kBlitVs for surfaces that hold only some columns or have another width.
// u_xoff moves native x so the surface's first column becomes 0, and u_xhalf is half the surface
// width in native pixels; it must not be zero. For columns 320 to 640, an offset of -320 and a
// half width of 160 put the edges at -1 and +1. An offset of 0 with a half width of 512 gives
// exactly the kBlitVs mapping. The vertical mapping stays at 512 lines, so such a surface must
// keep the full VRAM height.
const char* const kBlitHiVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift, u_xoff, u_xhalf;
void main() {
  gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// Copies texels by position without filtering. The integer division repeats each source texel
// u_src_div times per axis, so a 1x source can fill a scaled target; the offset is added
// afterwards and therefore counts source texels. Pixel 1283 with divisor 4 and offset 10 reads
// column 330. The divisor must be at least 1, and the result must lie inside the source because
// texelFetch outside it is undefined. u_stp_pass 1 keeps unmasked texels, 2 masked ones and 0
// both, so the halves can be drawn under different state. u_maskset forces the mask bit on without
// changing which texels pass.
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

// Reduces the scaled surface to native 16-bit words by reading the first pixel of each scaled
// block: at scale 4, output (10, 20) reads (40, 80). Nothing is averaged, so a word holds a colour
// that was really drawn. Each channel is rounded to a byte before its low three bits are dropped,
// which returns the original five bits for both expansions used by texel_rgb: 12 becomes 96 or 99,
// and both shift back to 12. Red 255, green 0, blue 99 with the mask set packs to 0xB01F. The
// output is uint, so the attachment needs an unsigned integer format.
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

// Lets only texels with the mask bit through, so that the stencil state set by the caller marks
// exactly those pixels. The 0.5 threshold must match kBlitFs and kPackFs, or the stencil would
// disagree with the mask they copy. u_off is subtracted, unlike the offset in kBlitFs: with 100,
// target column 110 reads source column 10. There is no divisor, so source and target need the
// same scale, and the drawn rectangle less u_off must stay inside the source. Passing fragments
// output zero, so colour writes have to be masked off where the picture is to survive.
const char* const kStencilFs = R"(#version 330 core
uniform sampler2D u_src;
uniform ivec2 u_off;
out vec4 frag;
void main() {
  if (texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0).a < 0.5) discard;
  frag = vec4(0.0);
}
)";
