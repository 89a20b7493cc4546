#version 450
// Decodes one picture from its v210 frame buffer, read straight from the storage buffer:
// nearest-neighbour sampling into the picture rectangle (the scissor keeps the draw inside it),
// co-sited 4:2:2 chroma, limited-range BT.709 to R'G'B'. No transfer function: the values go to a
// UNORM target unchanged.
//
// Each pixel reads its whole 16-byte group with one vector load and picks its samples by
// arithmetic rather than a chain of branches: a CPU Vulkan driver pays for every load and every
// branch arm per pixel.

layout(push_constant) uniform PC {
  uint width;
  uint rows;  // lines held: the frame's, or only those the picture samples
  uint strideBytes;
  int picX;
  int picY;
  uint picW;
  uint picH;
} pc;

// Lines start on 16-byte boundaries (the renderer pads other strides when it stages a frame), so a
// line's groups are whole elements of this array.
layout(std430, set = 0, binding = 0) readonly buffer V210 {
  uvec4 groups[];
};

layout(location = 0) out vec4 fragColor;

void main() {
  // The same float steps as the renderer's sampleIndex: (i + 0.5) * count / n, truncated.
  float fx = gl_FragCoord.x - float(pc.picX);
  float fy = gl_FragCoord.y - float(pc.picY);
  uint x = min(uint(fx * float(pc.width) / float(pc.picW)), pc.width - 1u);
  uint y = min(uint(fy * float(pc.rows) / float(pc.picH)), pc.rows - 1u);

  uint group = x / 6u;
  uint sub = x - group * 6u;
  uvec4 w = groups[y * (pc.strideBytes / 16u) + group];  // strideBytes: the staged, padded stride

  // Word and bit offset of each sample, by sub (see the layout table):
  //   Y:  Y0 w0>>10, Y1 w1>>0, Y2 w1>>20, Y3 w2>>10, Y4 w3>>0, Y5 w3>>20
  //   Cb: pairs 0,1,2 -> w0>>0, w1>>10, w2>>20;  Cr: w0>>20, w2>>0, w3>>10
  uint pair = sub >> 1u;
  uint half3 = sub >= 3u ? 1u : 0u;
  uint yWord = (sub + 1u + half3) >> 1u;      // 0 1 1 2 3 3
  uint m = sub - 3u * half3;                  // 0 1 2 0 1 2
  uint yShift = m == 0u ? 10u : (m == 1u ? 0u : 20u);
  uint Y = (w[yWord] >> yShift) & 0x3FFu;
  uint Cb = (w[pair] >> (10u * pair)) & 0x3FFu;
  uint crWord = pair == 0u ? 0u : pair + 1u;  // 0 2 3
  uint crShift = pair == 0u ? 20u : (pair == 1u ? 0u : 10u);
  uint Cr = (w[crWord] >> crShift) & 0x3FFu;

  float yf = (float(Y) - 64.0) / 876.0;
  float uf = (float(Cb) - 512.0) / 896.0;
  float vf = (float(Cr) - 512.0) / 896.0;
  float r = yf + 1.5748 * vf;
  float g = yf - 0.1873 * uf - 0.4681 * vf;
  float b = yf + 1.8556 * uf;
  fragColor = vec4(clamp(r, 0.0, 1.0), clamp(g, 0.0, 1.0), clamp(b, 0.0, 1.0), 1.0);
}
