#version 450
// The cheapest fragment shader there is: one constant colour.
layout(location = 0) out vec4 color;

void main() {
  color = vec4(0.25, 0.5, 0.75, 1.0);
}
