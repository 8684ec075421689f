#version 450
// Texels decoded from the raw 16-bit VRAM mirror: CLUT look-ups, texture windows and limits, fully
// transparent words, the semi-transparency passes, modulation and the mask bit. Colours are on the
// uploads' basis (5-bit value x 8 / 255), so the pack and the blends give the console's 5-bit results.
layout(set = 0, binding = 0) uniform usampler2D u_vram;
layout(push_constant) uniform Push {
  float bias; float shift; float half_w; int pass; int set_mask; int filt; int pad0; int pad1; ivec4 twin;
} pc;
layout(location = 0) noperspective in vec2 v_uv;
layout(location = 1) smooth in vec2 v_uv_p;
layout(location = 2) noperspective in vec4 v_col;
layout(location = 3) flat in int v_persp;
layout(location = 4) flat in ivec2 v_page;
layout(location = 5) flat in ivec2 v_clut;
layout(location = 6) flat in int v_depth;
layout(location = 7) flat in int v_raw;
layout(location = 8) flat in ivec4 v_lim;
layout(location = 0) out vec4 o_col;

uint word_at(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }

bool windowed() { return pc.twin.x != 0 || pc.twin.y != 0; }

// u, v already wrapped, windowed or limited.
uint texel_at(int u, int v) {
  if (v_depth == 0) {
    uint w = word_at(v_page.x + u / 4, v_page.y + v);
    uint index = (w >> ((u & 3) * 4)) & 15u;
    return word_at(v_clut.x + int(index), v_clut.y);
  }
  if (v_depth == 1) {
    uint w = word_at(v_page.x + u / 2, v_page.y + v);
    uint index = (w >> ((u & 1) * 8)) & 255u;
    return word_at(v_clut.x + int(index), v_clut.y);
  }
  return word_at(v_page.x + u, v_page.y + v);
}

uint texel(ivec2 p) {
  int u = p.x & 255, v = p.y & 255;
  if (windowed()) {
    u = (u & ~(pc.twin.x * 8)) | ((pc.twin.z & pc.twin.x) * 8);
    v = (v & ~(pc.twin.y * 8)) | ((pc.twin.w & pc.twin.y) * 8);
  } else {
    u = clamp(u, v_lim.x, v_lim.z);
    v = clamp(v, v_lim.y, v_lim.w);
  }
  return texel_at(u, v);
}

// A filter neighbour: without a window, limited relative to the 256-texel block of the base.
uint neighbour(ivec2 base, ivec2 p) {
  if (!windowed()) {
    ivec2 block = base & ~255;
    p = clamp(p, block + v_lim.xy, block + v_lim.zw);
  }
  return texel(p);
}

vec3 decode(uint w) { return vec3(float(w & 31u), float((w >> 5) & 31u), float((w >> 10) & 31u)) * 8.0 / 255.0; }

void main() {
  vec2 uv = v_persp != 0 ? v_uv_p : v_uv;
  // The texture coordinate a 64th of a pixel inside, so that a texel edge met exactly is not lost to
  // rounding: the scale is 1 / (2 (bias + 1/64)).
  float s = 0.5 / (pc.bias + 1.0 / 64.0);
  uv += (dFdx(uv) + dFdy(uv)) * s / 64.0;
  vec3 c;
  bool semi;
  if (pc.filt == 0) {
    uint w = texel(ivec2(floor(uv)));
    if (w == 0u) discard;
    c = decode(w);
    semi = (w & 0x8000u) != 0u;
  } else {
    vec2 p = uv + pc.bias;
    ivec2 base = ivec2(floor(p));
    vec2 f = fract(p) - 0.5;
    ivec2 st = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
    vec2 a = abs(f);
    uint w0 = texel(base);
    if (w0 == 0u) discard;
    uint w1 = neighbour(base, base + ivec2(st.x, 0));
    uint w2 = neighbour(base, base + ivec2(0, st.y));
    uint w3 = neighbour(base, base + st);
    vec4 k = vec4((1.0 - a.x) * (1.0 - a.y), a.x * (1.0 - a.y), (1.0 - a.x) * a.y, a.x * a.y);
    k *= vec4(1.0, w1 != 0u ? 1.0 : 0.0, w2 != 0u ? 1.0 : 0.0, w3 != 0u ? 1.0 : 0.0);
    float sum = k.x + k.y + k.z + k.w;
    c = (decode(w0) * k.x + decode(w1) * k.y + decode(w2) * k.z + decode(w3) * k.w) / sum;
    float bits = (float(w0 >> 15) * k.x + float(w1 >> 15) * k.y + float(w2 >> 15) * k.z + float(w3 >> 15) * k.w) / sum;
    semi = bits >= 0.5;
  }
  if (pc.pass == 1 && semi) discard;
  if (pc.pass == 2 && !semi) discard;
  // Vertex colour 128 (128 / 255 here) leaves the texel as it is, as on the console.
  if (v_raw == 0) c = clamp(c * v_col.rgb * (255.0 / 128.0), 0.0, 1.0);
  o_col = vec4(c, (semi || pc.set_mask != 0) ? 1.0 : 0.0);
}
