#version 450
// The destination rectangle of a blit into the VRAM image, six vertices without input.
layout(push_constant) uniform Push {
  float bias; int pass; int set_mask; int src_div; ivec2 src_off; int pad0; int pad1; ivec4 dst;
} pc;
const vec2 corners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(0, 1), vec2(1, 1));
void main() {
  vec2 c = corners[gl_VertexIndex];
  float x = float(pc.dst.x) + float(pc.dst.z - pc.dst.x) * c.x + pc.bias;
  float y = float(pc.dst.y) + float(pc.dst.w - pc.dst.y) * c.y + pc.bias;
  gl_Position = vec4(x / 512.0 - 1.0, y / 256.0 - 1.0, 0.0, 1.0);
}
