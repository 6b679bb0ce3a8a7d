#version 450
#extension GL_GOOGLE_include_directive : require
#ifdef GLAZE_FRAGMENT
#define GLAZE_CONTOUR_BINDING 6
#endif
#include "common.glsl"

struct MonochromeSprite {
  uint order;
  uint pad0;
  Bounds bounds;
  Bounds content_mask;
  Hsla color;
  AtlasTile tile;
  TransformationMatrix transformation;
  uint contour_reference;
  uint pad;
};

layout(set = 0, binding = 1) uniform GammaRatios { vec4 gamma_ratios; };
layout(set = 0, binding = 2) uniform GrayscaleEnhancedContrast { float grayscale_enhanced_contrast; };
layout(set = 0, binding = 3) uniform texture2D t_sprite;
layout(set = 0, binding = 4) uniform sampler s_sprite;
layout(std430, set = 0, binding = 5) readonly buffer MonoSprites { MonochromeSprite b_mono_sprites[]; };

#ifdef GLAZE_VERTEX
layout(location = 0) out vec4 v_mask;
layout(location = 1) out vec2 v_tile;
layout(location = 2) flat out vec4 v_color;
layout(location = 3) flat out uint v_contour;

void main() {
  MonochromeSprite s = b_mono_sprites[gl_InstanceIndex];
  vec2 corner = unit_corner();
  vec2 p = corner * vec2(s.bounds.w, s.bounds.h) + vec2(s.bounds.x, s.bounds.y);
  TransformationMatrix m = s.transformation;
  p = vec2(m.m00 * p.x + m.m01 * p.y + m.tx, m.m10 * p.x + m.m11 * p.y + m.ty);
  gl_Position = to_clip(p);
  v_mask = mask_distances(p, s.content_mask);
  vec2 atlas = vec2(textureSize(sampler2D(t_sprite, s_sprite), 0));
  v_tile = (vec2(s.tile.bounds.x, s.tile.bounds.y) + corner * vec2(s.tile.bounds.w, s.tile.bounds.h)) / atlas;
  v_color = hsla_to_rgba(s.color);
  // Only the full stage reads the contour; each output written is compiled on a software device.
  v_contour = GLAZE_FULL_SHADING ? s.contour_reference : 0u;
}
#else
layout(location = 0) in vec4 v_mask;
layout(location = 1) in vec2 v_tile;
layout(location = 2) flat in vec4 v_color;
layout(location = 3) flat in uint v_contour;
layout(location = 0) out vec4 out_color;

void main() {
  if (outside_mask(v_mask)) { out_color = vec4(0.0); return; }
  float m = texture(sampler2D(t_sprite, s_sprite), v_tile).r;
  vec4 c = v_color;
  float l = 0.3 * c.r + 0.59 * c.g + 0.11 * c.b;
  float k = grayscale_enhanced_contrast * clamp(4.0 * (0.75 - l), 0.0, 1.0);
  float e = m * (k + 1.0) / (m * k + 1.0);
  vec4 g = gamma_ratios;
  float corrected = e + e * (1.0 - e) * ((g.x * l + g.y) * e + (g.z * l + g.w));
  out_color = apply_contour(final_color(c, corrected), gl_FragCoord.xy, v_contour);
}
#endif
