#version 450
// Packs drawn pixels back into 16-bit VRAM words: the top-left sample of each pixel's block.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0) uniform sampler2D u_col;
layout(set = 0, binding = 1, r16ui) uniform writeonly uimage2D u_raw;
layout(push_constant) uniform Push { int scale; int x0; int y0; } pc;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy) + ivec2(pc.x0, pc.y0);
  if (p.x >= 1024 || p.y >= 512) return;
  vec4 c = texelFetch(u_col, p * pc.scale, 0);
  uvec3 q = uvec3(c.rgb * 255.0 + 0.5) >> 3;
  uint w = q.r | (q.g << 5) | (q.b << 10) | (c.a >= 0.5 ? 0x8000u : 0u);
  imageStore(u_raw, p, uvec4(w, 0u, 0u, 0u));
}
