#version 450
// Textured primitives; the texel decoding happens in the fragment stage from the raw VRAM words.
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_page;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_lim;
layout(location = 8) in float a_w;
layout(push_constant) uniform Push {
  float bias; float shift; float half_w; int pass; int set_mask; int filt; int pad0; int pad1; ivec4 twin;
} pc;
layout(location = 0) noperspective out vec2 v_uv;
layout(location = 1) smooth out vec2 v_uv_p;
layout(location = 2) noperspective out vec4 v_col;
layout(location = 3) flat out int v_persp;
layout(location = 4) flat out ivec2 v_page;
layout(location = 5) flat out ivec2 v_clut;
layout(location = 6) flat out int v_depth;
layout(location = 7) flat out int v_raw;
layout(location = 8) flat out ivec4 v_lim;
void main() {
  float wp = a_w > 0.0 ? 1.0 / a_w : 1.0;
  // Pixels are sampled at their own top-left corner, as the console samples them.
  float p = pc.bias + 1.0 / 64.0;
  float cx = (a_pos.x + p + pc.shift) / pc.half_w - 1.0;
  float cy = (a_pos.y + p) / 256.0 - 1.0;
  gl_Position = vec4(cx * wp, cy * wp, 0.0, wp);
  v_uv = a_uv;
  v_uv_p = a_uv;
  v_col = a_col;
  v_persp = a_w > 0.0 ? 1 : 0;
  v_page = ivec2(a_page + 0.5);
  v_clut = ivec2(a_clut + 0.5);
  v_depth = int(a_depth + 0.5);
  v_raw = int(a_raw + 0.5);
  v_lim = ivec4(floor(a_lim + 0.5));
}
