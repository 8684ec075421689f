#version 450
// Uploads and copies: the source texel under each destination pixel, split by its mask bit.
layout(set = 0, binding = 0) uniform sampler2D u_src;
layout(push_constant) uniform Push {
  float bias; int pass; int set_mask; int src_div; ivec2 src_off; int pad0; int pad1; ivec4 dst;
} pc;
layout(location = 0) out vec4 o_col;
void main() {
  vec4 t = texelFetch(u_src, ivec2(gl_FragCoord.xy) / pc.src_div + pc.src_off, 0);
  bool masked = t.a >= 0.5;
  if (pc.pass == 1 && masked) discard;
  if (pc.pass == 2 && !masked) discard;
  o_col = vec4(t.rgb, (masked || pc.set_mask != 0) ? 1.0 : 0.0);
}
