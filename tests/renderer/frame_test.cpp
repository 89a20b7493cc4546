/*
 * Checks the arithmetic a frame goes through before its bytes are staged, in plain memory and
 * without a GPU. A table drives validateFramePayload with geometries on both sides of its limits
 * and expects either the required byte count or an exact error text. The other tests pin the byte
 * offsets of PushConstants, the staged pitch, and what copyFrameLines writes and leaves alone. The
 * tests share no state, so their order does not matter.
 */
#include "renderer/frame.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>

namespace lumetta::renderer {
namespace {

struct ValidationCase {
  const char* name;
  uint64_t payload;
  uint32_t width, height, stride;
  const char* wantError;  // null: accepted
  // Compared only for accepted rows; rejected ones leave it 0.
  uint64_t wantRequired;
};

TEST(ValidateFramePayloadTest, Table) {
  const uint64_t hd = 1080ull * 5120;
  // Six pixels take one 16-byte group, so width 7 needs two groups, 32 bytes. The rows with too
  // small a stride still carry at least stride * height bytes, so only the per-line check can
  // refuse them. In the 64-bit row, 4294967295 * 16 wrapped to 32 bits would be 4294967280, and
  // the payload one byte short would pass.
  const std::vector<ValidationCase> cases = {
      {"zero width", hd, 0, 1080, 5120, "invalid video frame: dimensions=0x1080 stride=5120", 0},
      {"zero height", hd, 1920, 0, 5120, "invalid video frame: dimensions=1920x0 stride=5120", 0},
      {"zero stride", hd, 1920, 1080, 0, "invalid video frame: dimensions=1920x1080 stride=0", 0},
      {"one byte short", hd - 1, 1920, 1080, 5120, "invalid video frame: payload=5529599 required=5529600",
       0},
      {"empty payload", 0, 1920, 1080, 5120, "invalid video frame: payload=0 required=5529600", 0},
      {"exact", hd, 1920, 1080, 5120, nullptr, hd},
      {"longer payload", hd + 4096, 1920, 1080, 5120, nullptr, hd},
      // 1920 pixels need 320 groups of 16 bytes = 5120; standard v210 strides are 128-byte aligned.
      {"stride one group short", hd, 1920, 1080, 5104,
       "invalid video frame: stride=5104 too small for width=1920 (needs 5120 bytes per line)", 0},
      {"stride of tightly packed 4:2:2 8-bit", hd, 1920, 1080, 3840,
       "invalid video frame: stride=3840 too small for width=1920 (needs 5120 bytes per line)", 0},
      // A partial last group still needs its whole 16 bytes.
      {"width 7 needs two groups", 32, 7, 1, 31,
       "invalid video frame: stride=31 too small for width=7 (needs 32 bytes per line)", 0},
      {"width 7 in two groups", 32, 7, 1, 32, nullptr, 32},
      {"1280 wide in its 128-aligned stride", 720ull * 3456, 1280, 720, 3456, nullptr, 720ull * 3456},
      {"the placeholder frame", 4, 1, 1, 4,
       "invalid video frame: stride=4 too small for width=1 (needs 16 bytes per line)", 0},
      {"a one-pixel frame", 16, 1, 1, 16, nullptr, 16},
      {"the size is a 64-bit product", uint64_t{0xFFFFFFFF} * 16 - 1, 6, 0xFFFFFFFF, 16,
       "invalid video frame: payload=68719476719 required=68719476720", 0},
      {"huge but consistent", uint64_t{70000} * 65536, 24000, 70000, 65536, nullptr, uint64_t{70000} * 65536},
  };
  for (const auto& c : cases) {
    auto got = validateFramePayload(c.payload, c.width, c.height, c.stride);
    if (c.wantError) {
      // Must stop the test here: the next lines read the error, which exists only without a value.
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Text(), c.wantError) << c.name;
      EXPECT_TRUE(base::Is(got.error(), ErrInvalidVideoFrame)) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, c.wantRequired) << c.name;
    }
  }
}

TEST(ValidateFramePayloadTest, SentinelText) {
  EXPECT_EQ(ErrInvalidVideoFrame.Text(), "invalid video frame");
}

// The shader finds these fields by byte offset, so reordering or resizing one here shifts those
// after it.
TEST(PushConstantsTest, LayoutMatchesTheShaderBlock) {
  EXPECT_EQ(offsetof(PushConstants, Width), 0u);
  EXPECT_EQ(offsetof(PushConstants, Rows), 4u);
  EXPECT_EQ(offsetof(PushConstants, StrideBytes), 8u);
  EXPECT_EQ(offsetof(PushConstants, PicX), 12u);
  EXPECT_EQ(offsetof(PushConstants, PicY), 16u);
  EXPECT_EQ(offsetof(PushConstants, PicW), 20u);
  EXPECT_EQ(offsetof(PushConstants, PicH), 24u);
}

TEST(StagedLines, StridesOffTheSixteenByteGridArePaddedAndCopiedLineByLine) {
  // The pitch is the stride rounded up to a multiple of 16: 36 and 47 give 48, 49 gives 64, and 16
  // stays.
  for (auto [stride, pitch] : {std::pair{5120u, 5120u}, {16u, 16u}, {36u, 48u}, {47u, 48u}, {49u, 64u}}) {
    EXPECT_EQ(stagedStrideBytes(stride), pitch) << stride;
  }
  EXPECT_EQ(stagedStrideBytes(0xFFFFFFFFu), 0x100000000ull) << "no wrap in 32 bits";

  // Three lines of 36 bytes land at 48-byte intervals; the padding keeps what was there.
  std::vector<uint8_t> src(3 * 36);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i);
  // No source byte equals the fill, as they run from 0 to 107, so a write into bytes 36 to 47 of a
  // line shows.
  std::vector<uint8_t> dst(3 * 48, 0xEE);
  ASSERT_FALSE(copyFrameLines(src.data(), 3, 36, dst.data()));
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 48; ++x) {
      EXPECT_EQ(dst[y * 48 + x], x < 36 ? uint8_t(y * 36 + x) : 0xEE) << y << "," << x;
    }
  }
  // An aligned stride is one straight copy.
  std::vector<uint8_t> same(2 * 32, 0);
  // With stride 32 the pitch is also 32, so no gaps remain and whole buffers can be compared.
  std::vector<uint8_t> from(2 * 32, 0x5A);
  ASSERT_FALSE(copyFrameLines(from.data(), 2, 32, same.data()));
  EXPECT_EQ(same, from);
}

}  // namespace
}  // namespace lumetta::renderer
