// A writer in another process: data round-trips through the shared files, blocked readers are woken
// through the shared futex, and a writer that goes away or comes back is noticed.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "mxl_fixture.hpp"
#include "process_helpers.hpp"

namespace lumetta::mxl {
namespace {

using namespace testing;

// The writer side, run in the child: creates both flows, reports 'r', then obeys commands until told
// to quit: 'v' writes the next video grain, 'a' the next 480 samples. Answers each with 'k'.
constexpr std::uint64_t kFirstGrain = 5'000;
// The end index is exclusive: the first 480 samples are 4 799 520 to 4 799 999. It lines up with
// grain 5 000, since 5 000 grains at 50 a second and 4 800 000 samples at 48 kHz both make 100 s.
constexpr std::uint64_t kFirstSampleEnd = 4'800'000;

// A failed step ends the child with its own code, 10 to 14, which Wait() hands to the parent in
// place of the expected 0.
int writerProcess(ChildProcess& self, const std::string& domain) {
  mxlInstance inst = mxlCreateInstance(domain.c_str(), nullptr);
  if (inst == nullptr) return 10;
  mxlFlowWriter vw = nullptr, aw = nullptr;
  if (mxlCreateFlowWriter(inst, VideoDef(kVideoId, 320, 16).c_str(), nullptr, &vw, nullptr, nullptr) !=
      MXL_STATUS_OK) {
    return 11;
  }
  if (mxlCreateFlowWriter(inst, AudioDef().c_str(), nullptr, &aw, nullptr, nullptr) != MXL_STATUS_OK)
    return 12;
  // Sent only once both flows exist, because the parent creates its readers on 'r' and a missing
  // flow would be refused as not found.
  self.Send('r');
  std::uint64_t grain = kFirstGrain, sampleEnd = kFirstSampleEnd;
  for (;;) {
    char c = self.Receive();
    if (c == 'v') {
      if (WritePatternGrain(vw, grain++) != MXL_STATUS_OK) return 13;
    } else if (c == 'a') {
      if (WritePatternSamples(aw, sampleEnd, 480) != MXL_STATUS_OK) return 14;
      // Moves on by exactly one batch, so the batches abut: ends 4 800 000, 4 800 480 and so on,
      // with no gap for a long read to cross.
      sampleEnd += 480;
    } else {
      break;  // 'q' or the parent went away
    }
    // The answer follows the commit, so once the parent has its 'k' the data can be read without
    // any timeout.
    self.Send('k');
  }
  mxlReleaseFlowWriter(inst, vw);
  mxlReleaseFlowWriter(inst, aw);
  mxlDestroyInstance(inst);
  return 0;
}

class CrossProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    child = std::make_unique<ChildProcess>(
        [this](ChildProcess& self) { return writerProcess(self, domain.path()); });
    ASSERT_EQ(child->Receive(), 'r');
    inst = mxlCreateInstance(domain.path().c_str(), nullptr);
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(mxlCreateFlowReader(inst, kVideoId, nullptr, &vr), MXL_STATUS_OK);
    ASSERT_EQ(mxlCreateFlowReader(inst, kAudioId, nullptr, &ar), MXL_STATUS_OK);
  }
  // Runs even when an ASSERT in SetUp stopped halfway, and after a test that has reset the child,
  // so each handle is checked before use. Readers go before the instance they belong to.
  void TearDown() override {
    if (child) {
      child->Send('q');
      EXPECT_EQ(child->Wait(), 0);
    }
    if (vr) mxlReleaseFlowReader(inst, vr);
    if (ar) mxlReleaseFlowReader(inst, ar);
    if (inst) mxlDestroyInstance(inst);
  }
  // A failed ASSERT in here returns from this helper only; the test that called it carries on.
  void command(char c) {
    child->Send(c);
    ASSERT_EQ(child->Receive(), 'k');
  }

  // Declared first and therefore destroyed last, after the child handle that works in this
  // directory.
  TempDomain domain;
  std::unique_ptr<ChildProcess> child;
  mxlInstance inst = nullptr;
  mxlFlowReader vr = nullptr, ar = nullptr;
};

TEST_F(CrossProcessTest, GrainsAndSamplesRoundTripByteForByte) {
  // Grains 5 000 to 5 011 go into a ring of ten, which leaves 5 002 to 5 011 readable and makes 5
  // 001 the newest one lost.
  for (int i = 0; i < 12; ++i) command('v');  // more than the ring: the oldest are gone
  for (int i = 0; i < 5; ++i) command('a');
  mxlGrainInfo info;
  const std::uint8_t* p = nullptr;
  EXPECT_EQ(mxlFlowReaderGetGrain(vr, kFirstGrain + 1, 0, &info, &p), MXL_ERR_OUT_OF_RANGE_TOO_LATE);
  for (std::uint64_t i = kFirstGrain + 2; i < kFirstGrain + 12; ++i) {
    ASSERT_EQ(mxlFlowReaderGetGrain(vr, i, 0, &info, &p), MXL_STATUS_OK) << i;
    EXPECT_EQ(info.index, i);
    // Seven 48-pixel groups of 128 bytes cover 320 pixels, giving 896 bytes a line over 16 lines.
    EXPECT_EQ(info.grainSize, 896u * 16);
    EXPECT_TRUE(GrainMatches(p, info.grainSize, i)) << i;
  }
  mxlWrappedMultiBufferSlice s;
  // The fifth batch ends at 4 801 920, so a read of 2 400 samples spans all five batches, back to
  // 4 799 520.
  const std::uint64_t end = kFirstSampleEnd + 4 * 480;
  ASSERT_EQ(mxlFlowReaderGetSamples(ar, end, 2400, 0, &s), MXL_STATUS_OK);
  for (std::size_t c = 0; c < 2; ++c) {
    std::vector<float> got = ChannelSamples(s, c);
    ASSERT_EQ(got.size(), 2400u);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], PatternSample(c, end - 2400 + i));
  }
}

TEST_F(CrossProcessTest, BlockedGrainReaderWakesWhenTheWriterProcessCommits) {
  std::atomic<pid_t> tid{0};
  std::atomic<int> result{-1};
  mxlGrainInfo info;
  const std::uint8_t* p = nullptr;
  // The jthread joins when it goes out of scope, so an ASSERT that returns early is fine. What the
  // lambda refers to is declared above it and outlives it.
  std::jthread reader([&] {
    tid = CurrentThreadId();
    result = mxlFlowReaderGetGrain(vr, kFirstGrain, kLongWaitNs, &info, &p);
  });
  while (tid == 0) std::this_thread::yield();
  // The commit must come after the reader has parked. Otherwise the read could find the grain
  // already there, and the wake would go untested.
  std::uint32_t* parkedOn = WaitUntilParked(tid, FlowDataFile(kVideoId));
  ASSERT_NE(parkedOn, nullptr);
  command('v');
  EXPECT_EQ(WakeThoseStillParked(parkedOn), 0) << "the commit did not wake the reader";
  // info and p are plain variables written by the reader thread; only the join makes them ready to
  // be looked at here.
  reader.join();
  ASSERT_EQ(result, MXL_STATUS_OK);
  EXPECT_TRUE(GrainMatches(p, info.grainSize, kFirstGrain));
}

TEST_F(CrossProcessTest, BlockedSampleReaderWakesWhenTheWriterProcessCommits) {
  std::atomic<pid_t> tid{0};
  std::atomic<int> result{-1};
  mxlWrappedMultiBufferSlice s;
  std::jthread reader([&] {
    tid = CurrentThreadId();
    result = mxlFlowReaderGetSamples(ar, kFirstSampleEnd, 480, kLongWaitNs, &s);
  });
  while (tid == 0) std::this_thread::yield();
  std::uint32_t* parkedOn = WaitUntilParked(tid, FlowDataFile(kAudioId));
  ASSERT_NE(parkedOn, nullptr);
  command('a');
  EXPECT_EQ(WakeThoseStillParked(parkedOn), 0) << "the commit did not wake the reader";
  reader.join();
  ASSERT_EQ(result, MXL_STATUS_OK);
  // The read ends before kFirstSampleEnd, so its last sample is 4 799 999.
  EXPECT_EQ(ChannelSamples(s, 1).back(), PatternSample(1, kFirstSampleEnd - 1));
}

TEST_F(CrossProcessTest, SyncGroupWaitsForBothFlowsOfTheOtherProcess) {
  mxlFlowSynchronizationGroup group = nullptr;
  ASSERT_EQ(mxlCreateFlowSynchronizationGroup(inst, &group), MXL_STATUS_OK);
  ASSERT_EQ(mxlFlowSynchronizationGroupAddReader(group, vr), MXL_STATUS_OK);
  ASSERT_EQ(mxlFlowSynchronizationGroupAddReader(group, ar), MXL_STATUS_OK);
  const mxlRational video{50, 1};
  // One timestamp, 100 s, asks each flow for the first data its writer will produce, and neither
  // has been written yet.
  const std::uint64_t t = mxlIndexToTimestamp(&video, kFirstGrain);  // = audio sample 4 800 000
  std::atomic<pid_t> tid{0};
  std::atomic<int> result{-1};
  std::jthread waiter([&] {
    tid = CurrentThreadId();
    result = mxlFlowSynchronizationGroupWaitForDataAt(group, t, kLongWaitNs);
  });
  while (tid == 0) std::this_thread::yield();
  std::uint32_t* onVideo = WaitUntilParked(tid, FlowDataFile(kVideoId));
  ASSERT_NE(onVideo, nullptr);
  command('v');  // the video grain alone does not end the wait...
  EXPECT_EQ(WakeThoseStillParked(onVideo), 0) << "the video commit did not wake the waiter";
  // The same thread now has to be parked in the other flow's file, which shows that it moved on
  // from video to audio and did not return.
  std::uint32_t* onAudio = WaitUntilParked(tid, FlowDataFile(kAudioId));  // ...it waits for the audio
  ASSERT_NE(onAudio, nullptr);
  // Still the starting value, so the group wait has not answered with only the video there.
  EXPECT_EQ(result, -1);
  command('a');
  EXPECT_EQ(WakeThoseStillParked(onAudio), 0) << "the audio commit did not wake the waiter";
  waiter.join();
  EXPECT_EQ(result, MXL_STATUS_OK);
  EXPECT_EQ(mxlReleaseFlowSynchronizationGroup(inst, group), MXL_STATUS_OK);
}

TEST_F(CrossProcessTest, ReadersSeeTheFlowInvalidOnceTheWriterProcessHasGone) {
  command('v');
  child->Send('q');
  ASSERT_EQ(child->Wait(), 0);
  // With the handle gone TearDown neither sends a second 'q' nor waits again for a process that
  // has already ended.
  child.reset();
  mxlGrainInfo info;
  const std::uint8_t* p = nullptr;
  // This grain was never written, so with a live writer the answer after 1 ms would be too early.
  // Invalid tells the reader that waiting longer is pointless.
  EXPECT_EQ(mxlFlowReaderGetGrain(vr, kFirstGrain + 1, 1'000'000, &info, &p), MXL_ERR_FLOW_INVALID);
  mxlWrappedMultiBufferSlice s;
  EXPECT_EQ(mxlFlowReaderGetSamples(ar, kFirstSampleEnd, 480, 0, &s), MXL_ERR_FLOW_INVALID);
}

TEST_F(CrossProcessTest, ReadersSeeTheFlowInvalidWhenAnotherProcessRecreatesIt) {
  command('v');
  child->Send('q');
  ASSERT_EQ(child->Wait(), 0);
  // The new child counts from kFirstGrain again, so grain 5 000 exists in both generations of the
  // flow, while vr was opened on the first.
  child = std::make_unique<ChildProcess>(
      [this](ChildProcess& self) { return writerProcess(self, domain.path()); });
  ASSERT_EQ(child->Receive(), 'r');
  command('v');
  mxlGrainInfo info;
  const std::uint8_t* p = nullptr;
  EXPECT_EQ(mxlFlowReaderGetGrain(vr, kFirstGrain + 1, 0, &info, &p), MXL_ERR_FLOW_INVALID);
  // Readers of one flow are shared within an instance, so the stale one is released before the
  // create, which then opens the new files. TearDown releases whatever vr holds at the end.
  ASSERT_EQ(mxlReleaseFlowReader(inst, vr), MXL_STATUS_OK);
  ASSERT_EQ(mxlCreateFlowReader(inst, kVideoId, nullptr, &vr), MXL_STATUS_OK);
  ASSERT_EQ(mxlFlowReaderGetGrain(vr, kFirstGrain, 0, &info, &p), MXL_STATUS_OK);
  EXPECT_TRUE(GrainMatches(p, info.grainSize, kFirstGrain));
}

}  // namespace
}  // namespace lumetta::mxl
