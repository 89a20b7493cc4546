// Synchronization groups in one process.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "mxl_fixture.hpp"
#include "process_helpers.hpp"

namespace lumetta::mxl {
namespace {

using namespace testing;

// Asks a synchronization group whether its flows have data at one moment, while the tests feed
// those flows piece by piece. SetUp puts a video and an audio reader into the group and derives
// from one time t the grain index and the sample index that belong to it. Tests then commit at or
// just before those indices and watch the status of the group's wait. A test that releases a
// handle itself sets it to nullptr, because TearDown releases whatever is still set.
class SyncGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst = mxlCreateInstance(domain.path().c_str(), nullptr);
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(mxlCreateFlowWriter(inst, VideoDef().c_str(), nullptr, &vw, nullptr, nullptr), MXL_STATUS_OK);
    ASSERT_EQ(mxlCreateFlowWriter(inst, AudioDef().c_str(), nullptr, &aw, nullptr, nullptr), MXL_STATUS_OK);
    ASSERT_EQ(mxlCreateFlowReader(inst, kVideoId, nullptr, &vr), MXL_STATUS_OK);
    ASSERT_EQ(mxlCreateFlowReader(inst, kAudioId, nullptr, &ar), MXL_STATUS_OK);
    ASSERT_EQ(mxlCreateFlowSynchronizationGroup(inst, &group), MXL_STATUS_OK);
    ASSERT_EQ(mxlFlowSynchronizationGroupAddReader(group, vr), MXL_STATUS_OK);
    ASSERT_EQ(mxlFlowSynchronizationGroupAddReader(group, ar), MXL_STATUS_OK);
    // A moment on a video grain boundary, a few seconds after the epoch of this test's indices.
    videoIndex = 1'000;
    // Grain 1000 at 50 per second is 20 s, so t is 20,000,000,000 ns and audioIndex is 20 × 48,000
    // = 960,000.
    t = mxlIndexToTimestamp(&videoRate, videoIndex);
    audioIndex = mxlTimestampToIndex(&audioRate, t);
  }
  // gtest calls this even when an ASSERT ended SetUp early, hence the null checks on the handles.
  void TearDown() override {
    if (group) {
      EXPECT_EQ(mxlReleaseFlowSynchronizationGroup(inst, group), MXL_STATUS_OK);
    }
    if (vr) {
      EXPECT_EQ(mxlReleaseFlowReader(inst, vr), MXL_STATUS_OK);
    }
    if (ar) {
      EXPECT_EQ(mxlReleaseFlowReader(inst, ar), MXL_STATUS_OK);
    }
    if (vw) {
      EXPECT_EQ(mxlReleaseFlowWriter(inst, vw), MXL_STATUS_OK);
    }
    if (aw) {
      EXPECT_EQ(mxlReleaseFlowWriter(inst, aw), MXL_STATUS_OK);
    }
    EXPECT_EQ(mxlDestroyInstance(inst), MXL_STATUS_OK);
  }

  TempDomain domain;
  mxlInstance inst = nullptr;
  mxlFlowWriter vw = nullptr, aw = nullptr;
  mxlFlowReader vr = nullptr, ar = nullptr;
  mxlFlowSynchronizationGroup group = nullptr;
  // Both rates must agree with the defaults of VideoDef and AudioDef, or t would point at other
  // grains and samples than the tests write.
  const mxlRational videoRate{50, 1};
  const mxlRational audioRate{48000, 1};
  std::uint64_t videoIndex = 0, audioIndex = 0, t = 0;
};

TEST_F(SyncGroupTest, NeedsBothFlows) {
  EXPECT_EQ(audioIndex, 960'000u);
  EXPECT_EQ(mxlFlowSynchronizationGroupWaitForDataAt(group, t, 0), MXL_ERR_OUT_OF_RANGE_TOO_EARLY);
  ASSERT_EQ(WritePatternGrain(vw, videoIndex), MXL_STATUS_OK);
  EXPECT_EQ(mxlFlowSynchronizationGroupWaitForDataAt(group, t, 0), MXL_ERR_OUT_OF_RANGE_TOO_EARLY);
  EXPECT_EQ(mxlFlowSynchronizationGroupWaitForDataAt(group, t, 20'000'000), MXL_ERR_OUT_OF_RANGE_TOO_EARLY);
  // The audio head is now 959,999, one short of what t needs; the single sample committed next
  // closes the gap.
  ASSERT_EQ(WritePatternSamples(aw, audioIndex - 1, 480), MXL_STATUS_OK);
  EXPECT_EQ(mxlFlowSynchronizationGroupWaitForDataAt(group, t, 0), MXL_ERR_OUT_OF_RANGE_TOO_EARLY);
  ASSERT_EQ(WritePatternSamples(aw, audioIndex, 1), MXL_STATUS_OK);
  EXPECT_EQ(mxlFlowSynchronizationGroupWaitForDataAt(group, t, 0), MXL_STATUS_OK);
  // Older moments are there too, whatever state their grains are in.
  EXPECT_EQ(mxlFlowSynchronizationGroupWaitForDataAt(group, t - 1'000'000'000, 0), MXL_STATUS_OK);
}

TEST_F(SyncGroupTest, BlockedWaitReturnsWhenTheLastFlowArrives) {
  ASSERT_EQ(WritePatternGrain(vw, videoIndex), MXL_STATUS_OK);
  std::atomic<pid_t> tid{0};
  // Stays −1 for as long as the wait has not returned.
  std::atomic<int> result{-1};
  // Declared after the atomics it captures, so on an early exit the jthread joins before they are
  // destroyed.
  std::jthread waiter([&] {
    tid = CurrentThreadId();
    result = mxlFlowSynchronizationGroupWaitForDataAt(group, t, kLongWaitNs);
  });
  while (tid == 0) std::this_thread::yield();
  // The video grain is already there, so the wait has to park on the audio flow. The default
  // suffix would accept the video flow's data file as well.
  std::uint32_t* parkedOn = WaitUntilParked(tid, FlowDataFile(kAudioId));
  ASSERT_NE(parkedOn, nullptr);
  EXPECT_EQ(result, -1);
  ASSERT_EQ(WritePatternSamples(aw, audioIndex, 480), MXL_STATUS_OK);
  // Must come after the commit and before the join. A count above 0 means the commit left the
  // waiter asleep; this call then wakes it, so the join need not sit out the 60 s time-out.
  EXPECT_EQ(WakeThoseStillParked(parkedOn), 0) << "the commit did not wake the waiter";
  waiter.join();
  EXPECT_EQ(result, MXL_STATUS_OK);
}

TEST_F(SyncGroupTest, PartialGrainMembersMustBeGrainFlows) {
  // SetUp already added vr; adding it again with a slice count is accepted.
  EXPECT_EQ(mxlFlowSynchronizationGroupAddPartialGrainReader(group, vr, 2), MXL_STATUS_OK);
  EXPECT_EQ(mxlFlowSynchronizationGroupAddPartialGrainReader(group, ar, 2), MXL_ERR_INVALID_FLOW_READER);
  // A grain being written is not there yet.
  ASSERT_EQ(WritePatternSamples(aw, audioIndex, 480), MXL_STATUS_OK);
  ASSERT_EQ(WritePatternGrain(vw, videoIndex - 1), MXL_STATUS_OK);
  mxlGrainInfo w;
  std::uint8_t* p = nullptr;
  ASSERT_EQ(mxlFlowWriterOpenGrain(vw, videoIndex, &w, &p), MXL_STATUS_OK);
  EXPECT_EQ(mxlFlowSynchronizationGroupWaitForDataAt(group, t, 0), MXL_ERR_OUT_OF_RANGE_TOO_EARLY);
  w.flags = 0;
  // Exactly the two slices asked for above, the smallest commit that should satisfy the group.
  w.validSlices = 2;
  ASSERT_EQ(mxlFlowWriterCommitGrain(vw, &w), MXL_STATUS_OK);
  EXPECT_EQ(mxlFlowSynchronizationGroupWaitForDataAt(group, t, 0), MXL_STATUS_OK);
}

TEST_F(SyncGroupTest, ReleasedReadersLeaveTheGroup) {
  ASSERT_EQ(mxlReleaseFlowReader(inst, vr), MXL_STATUS_OK);
  vr = nullptr;
  ASSERT_EQ(WritePatternSamples(aw, audioIndex, 480), MXL_STATUS_OK);
  // No video was ever written here, so success shows that the released reader no longer counts.
  EXPECT_EQ(mxlFlowSynchronizationGroupWaitForDataAt(group, t, 0), MXL_STATUS_OK);  // only audio is left
  ASSERT_EQ(mxlFlowSynchronizationGroupRemoveReader(group, ar), MXL_STATUS_OK);
  // Ten seconds past t no flow has data, yet a group without members has nothing to wait for.
  EXPECT_EQ(mxlFlowSynchronizationGroupWaitForDataAt(group, t + 10'000'000'000ULL, 0),
            MXL_STATUS_OK);  // empty
}

TEST_F(SyncGroupTest, RemovedFlowMakesTheWaitInvalid) {
  ASSERT_EQ(WritePatternGrain(vw, videoIndex - 1), MXL_STATUS_OK);
  // The flow goes away with its only writer while vr is still open and in the group. The wait must
  // report that instead of too early.
  ASSERT_EQ(mxlReleaseFlowWriter(inst, vw), MXL_STATUS_OK);
  vw = nullptr;
  EXPECT_EQ(mxlFlowSynchronizationGroupWaitForDataAt(group, t, 5'000'000), MXL_ERR_FLOW_INVALID);
}

TEST_F(SyncGroupTest, BadArgumentsAreRefused) {
  EXPECT_EQ(mxlFlowSynchronizationGroupWaitForDataAt(nullptr, t, 0), MXL_ERR_INVALID_ARG);
  EXPECT_EQ(mxlFlowSynchronizationGroupAddReader(nullptr, vr), MXL_ERR_INVALID_ARG);
  EXPECT_EQ(mxlFlowSynchronizationGroupAddReader(group, nullptr), MXL_ERR_INVALID_FLOW_READER);
  // A reader of another instance is not one of this group's.
  ScopedInstance other(domain.path());
  // Same domain and same flow as vr, so the owning instance is the only difference.
  mxlFlowReader foreign = nullptr;
  ASSERT_EQ(mxlCreateFlowReader(other.inst, kVideoId, nullptr, &foreign), MXL_STATUS_OK);
  EXPECT_EQ(mxlFlowSynchronizationGroupAddReader(group, foreign), MXL_ERR_INVALID_FLOW_READER);
  EXPECT_EQ(mxlReleaseFlowReader(other.inst, foreign), MXL_STATUS_OK);
  mxlFlowSynchronizationGroup g = nullptr;
  EXPECT_EQ(mxlCreateFlowSynchronizationGroup(nullptr, &g), MXL_ERR_INVALID_ARG);
  EXPECT_EQ(mxlReleaseFlowSynchronizationGroup(inst, nullptr), MXL_ERR_INVALID_ARG);
}

}  // namespace
}  // namespace lumetta::mxl
