#version 450
// An overlay picture with its own alpha, blended over the frame.
layout(set = 0, binding = 0) uniform sampler2D u_src;
layout(push_constant) uniform Push { vec4 rect; } pc;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_col;
void main() { o_col = texture(u_src, mix(pc.rect.xy, pc.rect.zw, v_uv)); }
