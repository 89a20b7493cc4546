#version 450
// Decodes the v210 frame buffer straight from the storage buffer: fit with the aspect ratio kept
// (black outside the picture), nearest-neighbour sampling, co-sited 4:2:2 chroma, limited-range
// BT.709 to R'G'B'. No transfer function: the values go to a UNORM target unchanged.

layout(push_constant) uniform PC {
  uint width;
  uint height;
  uint strideBytes;
  uint winW;
  uint winH;
} pc;

layout(std430, set = 0, binding = 0) readonly buffer V210 {
  uint words[];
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
  uint sub = x % 6u;
  uint wordsPerLine = pc.strideBytes / 4u;
  uint base = y * wordsPerLine + group * 4u;
  uint w0 = words[base];
  uint w1 = words[base + 1u];
  uint w2 = words[base + 2u];
  uint w3 = words[base + 3u];

  uint cb0 = w0 & 0x3FFu, y0 = (w0 >> 10) & 0x3FFu, cr0 = (w0 >> 20) & 0x3FFu;
  uint y1 = w1 & 0x3FFu, cb1 = (w1 >> 10) & 0x3FFu, y2 = (w1 >> 20) & 0x3FFu;
  uint cr1 = w2 & 0x3FFu, y3 = (w2 >> 10) & 0x3FFu, cb2 = (w2 >> 20) & 0x3FFu;
  uint y4 = w3 & 0x3FFu, cr2 = (w3 >> 10) & 0x3FFu, y5 = (w3 >> 20) & 0x3FFu;

  uint Y, Cb, Cr;
  if (sub == 0u) { Y = y0; Cb = cb0; Cr = cr0; }
  else if (sub == 1u) { Y = y1; Cb = cb0; Cr = cr0; }
  else if (sub == 2u) { Y = y2; Cb = cb1; Cr = cr1; }
  else if (sub == 3u) { Y = y3; Cb = cb1; Cr = cr1; }
  else if (sub == 4u) { Y = y4; Cb = cb2; Cr = cr2; }
  else { Y = y5; Cb = cb2; Cr = cr2; }

  float yf = (float(Y) - 64.0) / 876.0;
  float uf = (float(Cb) - 512.0) / 896.0;
  float vf = (float(Cr) - 512.0) / 896.0;
  float r = yf + 1.5748 * vf;
  float g = yf - 0.1873 * uf - 0.4681 * vf;
  float b = yf + 1.8556 * uf;
  fragColor = vec4(clamp(r, 0.0, 1.0), clamp(g, 0.0, 1.0), clamp(b, 0.0, 1.0), 1.0);
}
