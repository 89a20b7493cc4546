#version 450
// Decodes the v210 frame buffer straight from the storage buffer: fit with the aspect ratio kept
// (black outside the picture), nearest-neighbour sampling, co-sited 4:2:2 chroma, limited-range
// BT.709 to R'G'B'. No transfer function: the values go to a UNORM target unchanged.
//
// Each pixel reads its whole 16-byte group with one vector load and picks its samples by
// arithmetic rather than a chain of branches: a CPU Vulkan driver pays for every load and every
// branch arm per pixel.

layout(push_constant) uniform PC {
  uint width;
  uint height;
  uint strideBytes;
  uint winW;
  uint winH;
} pc;

// Lines start on 16-byte boundaries (the renderer pads other strides when it stages a frame), so a
// line's groups are whole elements of this array.
layout(std430, set = 0, binding = 0) readonly buffer V210 {
  uvec4 groups[];
};

layout(location = 0) out vec4 fragColor;

void main() {
  float sx = float(pc.winW) / float(pc.width);
  float sy = float(pc.winH) / float(pc.height);
  float scale = min(sx, sy);
  float dispW = float(pc.width) * scale;
  float dispH = float(pc.height) * scale;
  float offX = (float(pc.winW) - dispW) * 0.5;
  float offY = (float(pc.winH) - dispH) * 0.5;
  float fbx = gl_FragCoord.x - offX;
  float fby = gl_FragCoord.y - offY;
  if (fbx < 0.0 || fbx >= dispW || fby < 0.0 || fby >= dispH) {
    fragColor = vec4(0.0, 0.0, 0.0, 1.0);
    return;
  }
  // Rounding at the far edge must not step past the last pixel or line.
  uint x = min(uint(fbx / scale), pc.width - 1u);
  uint y = min(uint(fby / scale), pc.height - 1u);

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
