#version 450
// Untextured primitives: VRAM pixel positions, colour and mask bit passed through unchanged.
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
layout(push_constant) uniform Push { float bias; float shift; float half_w; } pc;
layout(location = 0) noperspective out vec4 v_col;
void main() {
  // Pixels are sampled at their own top-left corner, as the console samples them.
  float p = pc.bias + 1.0 / 64.0;
  gl_Position = vec4((a_pos.x + p + pc.shift) / pc.half_w - 1.0, (a_pos.y + p) / 256.0 - 1.0, 0.0, 1.0);
  v_col = a_col;
}
