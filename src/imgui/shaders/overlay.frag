#version 450
// Vertex colour times the font atlas texel.
layout(location = 0) in struct {
  vec4 Color;
  vec2 UV;
} In;

layout(set = 0, binding = 0) uniform sampler2D sTexture;

layout(location = 0) out vec4 fColor;

void main() {
  fColor = In.Color * texture(sTexture, In.UV.st);
}
