#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

struct PathSprite { Bounds bounds; };

layout(set = 0, binding = 1) uniform texture2D t_sprite;
layout(set = 0, binding = 2) uniform sampler s_sprite;
layout(std430, set = 0, binding = 3) readonly buffer PathSprites { PathSprite b_path_sprites[]; };

#ifdef GLAZE_VERTEX
void main() {
  PathSprite s = b_path_sprites[gl_InstanceIndex];
  vec2 p = unit_corner() * vec2(s.bounds.w, s.bounds.h) + vec2(s.bounds.x, s.bounds.y);
  gl_Position = to_clip(p);
}
#else
layout(location = 0) out vec4 out_color;

void main() {
  out_color = texture(sampler2D(t_sprite, s_sprite), gl_FragCoord.xy / globals.viewport);
}
#endif
