// Continuous flows in one process: sample windows round-trip, wrap into two fragments, and the
// readable half of the ring.
#include <gtest/gtest.h>

#include "mxl_fixture.hpp"

namespace lumetta::mxl {
namespace {

using namespace testing;

// Sends sample windows through one audio flow, from writer to reader, and checks the values, the
// split into fragments and the status codes at the edges of the ring. An index is the exclusive
// end of its window, so end and count together name samples end − count to end − 1. The fixture's
// read leaves its result in slices, which expectPattern then compares with the pattern, so the two
// must run in that order. The 64-bit case builds its own flow and looks at sizes only.
class SamplesTest : public OneFlowTest {
 protected:
  // Ring length per channel, in samples: sample k sits in slot k % L, and half the ring is 9728
  // samples.
  static constexpr std::uint64_t L = 19456;

  SamplesTest() : OneFlowTest(AudioDef(), kAudioId) {}

  // Samples, not grains: this read stands in for the fixture's.
  mxlStatus read(std::uint64_t index, std::size_t count, std::uint64_t timeoutNs = 0) {
    return mxlFlowReaderGetSamples(reader, index, count, timeoutNs, &slices);
  }
  // The literals 2 and 4 follow from AudioDef's defaults, two channels of 32-bit floats. A failed
  // ASSERT here leaves only this helper, and the calling test goes on.
  void expectPattern(std::uint64_t index, std::size_t count) {
    ASSERT_EQ(slices.count, 2u);
    ASSERT_EQ(slices.stride, L * 4);
    // Fragment sizes are bytes of one channel. This check also keeps got[i] below within the
    // vector.
    ASSERT_EQ(slices.base.fragments[0].size + slices.base.fragments[1].size, count * 4);
    for (std::size_t c = 0; c < 2; ++c) {
      std::vector<float> got = ChannelSamples(slices, c);
      for (std::size_t i = 0; i < count; ++i) {
        // Exact comparison works because the pattern stays under 2,000,000 here, where a float
        // holds every whole number.
        ASSERT_EQ(got[i], PatternSample(c, index - count + i)) << "channel " << c << " sample " << i;
      }
    }
  }

  mxlWrappedMultiBufferSlice slices{};
};

TEST_F(SamplesTest, SamplesRoundTripInOneFragment) {
  const std::uint64_t base = 80'000'000'000'000;
  for (std::uint64_t end = base + 480; end <= base + 4800; end += 480) {
    ASSERT_EQ(WritePatternSamples(writer, end, 480), MXL_STATUS_OK);
  }
  const std::uint64_t end = base + 4800;
  // base % L is 5120, so this window fills slots 8920 to 9919 and the adjacent one below starts at
  // 7920; neither reaches slot 19456.
  const std::uint64_t slot = (end - 1000) % L;
  ASSERT_LT(slot + 1000, L) << "choose a base whose window does not wrap";
  ASSERT_EQ(read(end, 1000), MXL_STATUS_OK);
  EXPECT_EQ(slices.base.fragments[1].size, 0u);
  expectPattern(end, 1000);
  // Adjacent windows: the next read starts where this one ended.
  ASSERT_EQ(read(end - 1000, 1000), MXL_STATUS_OK);
  expectPattern(end - 1000, 1000);
}

TEST_F(SamplesTest, WindowAcrossTheRingEndComesBackAsTwoFragments) {
  const std::uint64_t end = 7 * L + 200;  // slots L − 280 … L − 1, then 0 … 199
  ASSERT_EQ(WritePatternSamples(writer, end, 480), MXL_STATUS_OK);
  ASSERT_EQ(read(end, 480), MXL_STATUS_OK);
  // The writer's window wraps in the same place, so the pattern check covers the split on both
  // sides.
  EXPECT_EQ(slices.base.fragments[0].size, 280u * 4);
  EXPECT_EQ(slices.base.fragments[1].size, 200u * 4);
  expectPattern(end, 480);
}

TEST_F(SamplesTest, OnlyHalfTheRingBehindTheHeadIsReadable) {
  const std::uint64_t head = 10 * L;
  // Twenty commits of 512 cover head − 10240 to head − 1. The samples refused as too late below
  // were therefore written, and only the half-ring rule keeps them out.
  for (std::uint64_t end = head - L / 2; end <= head; end += 512) {
    ASSERT_EQ(WritePatternSamples(writer, end, 512), MXL_STATUS_OK);
  }
  ASSERT_EQ(mxlFlowReaderGetRuntimeInfo(reader, nullptr), MXL_ERR_INVALID_ARG);
  std::size_t max = 0;
  ASSERT_EQ(mxlFlowReaderGetMaxReadLengthSamples(reader, &max), MXL_STATUS_OK);
  EXPECT_EQ(max, L / 2);
  EXPECT_EQ(read(head, L / 2), MXL_STATUS_OK);
  EXPECT_EQ(read(head, L / 2 + 1), MXL_ERR_OUT_OF_RANGE_TOO_LATE);
  EXPECT_EQ(read(head - 1, L / 2), MXL_ERR_OUT_OF_RANGE_TOO_LATE);
  // Sample head − 9728 is the oldest one readable; the next line asks for the one before it.
  EXPECT_EQ(read(head - L / 2 + 1, 1), MXL_STATUS_OK);
  EXPECT_EQ(read(head - L / 2, 1), MXL_ERR_OUT_OF_RANGE_TOO_LATE);
  EXPECT_EQ(read(head + 1, 1), MXL_ERR_OUT_OF_RANGE_TOO_EARLY);
}

TEST_F(SamplesTest, TooEarlyWithAndWithoutTimeout) {
  ASSERT_EQ(WritePatternSamples(writer, 48'000, 480), MXL_STATUS_OK);
  EXPECT_EQ(read(48'480, 480), MXL_ERR_OUT_OF_RANGE_TOO_EARLY);
  EXPECT_EQ(mxlFlowReaderGetSamplesNonBlocking(reader, 48'480, 480, &slices), MXL_ERR_OUT_OF_RANGE_TOO_EARLY);
  // Nobody writes during these 20 ms, and the timed read is expected to end with the same status
  // as the immediate one.
  EXPECT_EQ(read(48'480, 480, 20'000'000), MXL_ERR_OUT_OF_RANGE_TOO_EARLY);
}

TEST_F(SamplesTest, ZeroSamplesIsAnInvalidArgument) {
  ASSERT_EQ(WritePatternSamples(writer, 48'000, 480), MXL_STATUS_OK);
  EXPECT_EQ(read(48'000, 0), MXL_ERR_INVALID_ARG);
  mxlMutableWrappedMultiBufferSlice s;
  EXPECT_EQ(mxlFlowWriterOpenSamples(writer, 48'480, 0, &s), MXL_ERR_INVALID_ARG);
  // One sample more than the maximum write length queried below.
  EXPECT_EQ(mxlFlowWriterOpenSamples(writer, 48'480, L / 2 + 1, &s), MXL_ERR_INVALID_ARG);
  std::size_t max = 0;
  ASSERT_EQ(mxlFlowWriterGetMaxWriteLengthSamples(writer, &max), MXL_STATUS_OK);
  EXPECT_EQ(max, L / 2);
}

TEST_F(SamplesTest, CommitWithNothingOpenLeavesTheHeadAlone) {
  ASSERT_EQ(WritePatternSamples(writer, 96'000, 480), MXL_STATUS_OK);
  // WritePatternSamples has already committed its window, so nothing is open.
  EXPECT_EQ(mxlFlowWriterCommitSamples(writer), MXL_ERR_INVALID_ARG);
  mxlMutableWrappedMultiBufferSlice s;
  ASSERT_EQ(mxlFlowWriterOpenSamples(writer, 96'480, 480, &s), MXL_STATUS_OK);
  ASSERT_EQ(mxlFlowWriterCancelSamples(writer), MXL_STATUS_OK);
  EXPECT_EQ(mxlFlowWriterCommitSamples(writer), MXL_ERR_INVALID_ARG);
  mxlFlowRuntimeInfo rt;
  ASSERT_EQ(mxlFlowReaderGetRuntimeInfo(reader, &rt), MXL_STATUS_OK);
  // A cancelled window must not count: the head stays at 96,000, not 96,480.
  EXPECT_EQ(rt.headIndex, 96'000u);
}

TEST_F(SamplesTest, GrainCallsOnAnAudioFlowAreRefused) {
  mxlGrainInfo info;
  const std::uint8_t* p = nullptr;
  EXPECT_EQ(mxlFlowReaderGetGrain(reader, 1, 0, &info, &p), MXL_ERR_INVALID_FLOW_READER);
  std::uint8_t* wp = nullptr;
  EXPECT_EQ(mxlFlowWriterOpenGrain(writer, 1, &info, &wp), MXL_ERR_INVALID_FLOW_WRITER);
  EXPECT_EQ(mxlFlowWriterGetGrainInfo(writer, 1, &info), MXL_ERR_INVALID_FLOW_WRITER);
}

TEST(SamplesWordTest, SixtyFourBitSamplesUseEightByteWords) {
  TempDomain domain;
  ScopedInstance s(domain.path());
  mxlFlowWriter w = nullptr;
  ASSERT_EQ(
      mxlCreateFlowWriter(s.inst, AudioDef(kAudioId, 3, 48000, 64).c_str(), nullptr, &w, nullptr, nullptr),
      MXL_STATUS_OK);
  mxlMutableWrappedMultiBufferSlice ms;
  ASSERT_EQ(mxlFlowWriterOpenSamples(w, 1000, 10, &ms), MXL_STATUS_OK);
  // Ten samples of 8 bytes; numbers 990 to 999 do not wrap, so the first fragment holds them all.
  EXPECT_EQ(ms.base.fragments[0].size, 80u);
  EXPECT_EQ(ms.stride, 19456u * 8);
  EXPECT_EQ(ms.count, 3u);
  ASSERT_EQ(mxlFlowWriterCommitSamples(w), MXL_STATUS_OK);
  mxlFlowReader r = nullptr;
  ASSERT_EQ(mxlCreateFlowReader(s.inst, kAudioId, nullptr, &r), MXL_STATUS_OK);
  mxlWrappedMultiBufferSlice rs;
  ASSERT_EQ(mxlFlowReaderGetSamples(r, 1000, 10, 0, &rs), MXL_STATUS_OK);
  EXPECT_EQ(rs.base.fragments[0].size, 80u);
  EXPECT_EQ(mxlReleaseFlowReader(s.inst, r), MXL_STATUS_OK);
  EXPECT_EQ(mxlReleaseFlowWriter(s.inst, w), MXL_STATUS_OK);
}

}  // namespace
}  // namespace lumetta::mxl
