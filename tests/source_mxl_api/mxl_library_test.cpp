// The status-to-error wrapper the flow sources use.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "../mxl/mxl_fixture.hpp"
#include "source/mxl_library.hpp"

namespace lumetta::source::mxlapi {
namespace {

using namespace mxl::testing;
using namespace std::chrono_literals;

// The codes 12, 1023 and 1033 lie just beside the two named ranges, 1 to 11 and 1024 to 1032, so
// they and -1 must get the fallback text with the number in it.
TEST(MxlLibraryTest, StatusTextsKeepTheirCodes) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {1, "mxl: unknown error"},
      {2, "mxl: flow not found"},
      {3, "mxl: out of range (too late)"},
      {4, "mxl: out of range (too early)"},
      {5, "mxl: invalid flow reader"},
      {6, "mxl: invalid flow writer"},
      {7, "mxl: timeout"},
      {8, "mxl: invalid argument"},
      {9, "mxl: conflict"},
      {10, "mxl: permission denied"},
      {11, "mxl: flow invalid (replaced by writer)"},
      {1024, "mxl: string buffer too small"},
      {1025, "mxl: interrupted"},
      {1026, "mxl: no fabric"},
      {1027, "mxl: invalid state"},
      {1028, "mxl: internal error"},
      {1029, "mxl: not ready"},
      {1030, "mxl: not found"},
      {1031, "mxl: already exists"},
      {1032, "mxl: unsupported operation"},
      {12, "mxl: unrecognized status 12"},
      {1023, "mxl: unrecognized status 1023"},
      {1033, "mxl: unrecognized status 1033"},
      {-1, "mxl: unrecognized status -1"},
  };
  for (const auto& [code, text] : cases) {
    base::Error err = StatusError(code);
    ASSERT_TRUE(err) << code;
    EXPECT_EQ(err.Text(), text);
    // Two layers of context go around the error, so StatusOf and IsStatus pass only if they look
    // through the whole chain, not just at the outermost error.
    base::Error wrapped = base::Wrap(base::Wrap(err, "read video"), "feed");
    EXPECT_EQ(StatusOf(wrapped), code);
    EXPECT_TRUE(IsStatus(wrapped, code));
  }
  EXPECT_FALSE(StatusError(0));
  // An error from elsewhere has no status: nullopt keeps it apart from code 1, the library's own
  // unknown error.
  EXPECT_EQ(StatusOf(base::NewError("other")), std::nullopt);
  EXPECT_FALSE(IsStatus(base::Error(), TooEarly));
}

// The path lies below a temporary directory but is never created. The library reports this by a
// null instance without a status, so StatusOf finds nothing.
TEST(MxlLibraryTest, MissingDomainGivesTheNullInstanceError) {
  TempDomain d;
  auto inst = CreateInstance(d.path() + "/missing");
  ASSERT_FALSE(inst);
  EXPECT_EQ(inst.error().Text(), "mxl: mxlCreateInstance returned NULL");
  EXPECT_EQ(StatusOf(inst.error()), std::nullopt);
}

// As unsigned nanoseconds, -5 s would turn into 2^64 - 5,000,000,000, a wait of some 584 years.
// Duration::min() has no positive counterpart, so it catches a clamp built on negation.
TEST(MxlLibraryTest, NegativeTimeoutsCountAsZero) {
  EXPECT_EQ(TimeoutNs(-5s), 0u);
  EXPECT_EQ(TimeoutNs(base::Duration::min()), 0u);
  EXPECT_EQ(TimeoutNs(0s), 0u);
  EXPECT_EQ(TimeoutNs(1500ms), 1'500'000'000u);
}

// Gives a test one instance with an open video and audio writer, so it creates only its readers.
// Nothing is written in SetUp; the first grain or samples come from the test itself.
class MxlLibraryFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto i = CreateInstance(domain.path());
    ASSERT_TRUE(i);
    inst = *i;
    ASSERT_EQ(mxl::mxlCreateFlowWriter(inst, VideoDef().c_str(), nullptr, &vw, nullptr, nullptr),
              mxl::MXL_STATUS_OK);
    ASSERT_EQ(mxl::mxlCreateFlowWriter(inst, AudioDef().c_str(), nullptr, &aw, nullptr, nullptr),
              mxl::MXL_STATUS_OK);
  }
  // The writers belong to the instance, so they are released before it is destroyed.
  void TearDown() override {
    mxl::mxlReleaseFlowWriter(inst, vw);
    mxl::mxlReleaseFlowWriter(inst, aw);
    EXPECT_FALSE(DestroyInstance(inst));
  }
  TempDomain domain;
  mxl::mxlInstance inst = nullptr;
  mxl::mxlFlowWriter vw = nullptr, aw = nullptr;
};

// Only grain 42 is written, so it is the head: both info calls report it, reading it needs no
// wait, and 43 is one past it and too early.
TEST_F(MxlLibraryFlowTest, ReadsGrainsInfoAndDefinition) {
  ASSERT_EQ(WritePatternGrain(vw, 42), mxl::MXL_STATUS_OK);
  auto r = CreateFlowReader(inst, kVideoId);
  ASSERT_TRUE(r);
  auto info = FlowReaderGetInfo(*r);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->config.common.format, 1u);
  EXPECT_EQ(info->runtime.headIndex, 42u);
  auto rt = FlowReaderGetRuntimeInfo(*r);
  ASSERT_TRUE(rt);
  EXPECT_EQ(rt->headIndex, 42u);
  auto def = GetFlowDef(inst, kVideoId);
  ASSERT_TRUE(def);
  EXPECT_EQ(*def, VideoDef());  // no trailing zero byte
  auto g = FlowReaderGetGrain(*r, 42, 0s);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Info.index, 42u);
  ASSERT_EQ(g->Payload.size(), g->Info.grainSize);
  EXPECT_TRUE(GrainMatches(g->Payload.data(), g->Payload.size(), 42));
  auto early = FlowReaderGetGrain(*r, 43, -1h);  // would never return if the sign were lost
  ASSERT_FALSE(early);
  EXPECT_TRUE(IsStatus(early.error(), TooEarly));
  EXPECT_EQ(early.error().Text(), "mxl: out of range (too early)");
  EXPECT_FALSE(ReleaseFlowReader(inst, *r));
}

TEST_F(MxlLibraryFlowTest, FailuresCarryTheirStatus) {
  // A well-formed id that no flow has gives "not found"; "nope" below is no id at all and gives
  // InvalidArg.
  auto missing = CreateFlowReader(inst, "00000000-0000-0000-0000-000000000001");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "mxl: flow not found");
  auto def = GetFlowDef(inst, "00000000-0000-0000-0000-000000000001");
  ASSERT_FALSE(def);
  EXPECT_TRUE(IsStatus(def.error(), 2));
  auto bad = CreateFlowReader(inst, "nope");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(IsStatus(bad.error(), InvalidArg));
}

// The definition can be swapped for something else between the call that sizes it and the call that
// copies it; either failing call says why the library refused the file.
TEST_F(MxlLibraryFlowTest, AFailedDefinitionReadGivesTheRefusalOnEitherCall) {
  const std::string defPath = domain.FlowDir(kVideoId) + "/flow_def.json";
  const std::string reason = ": " + defPath + " is a FIFO, not a regular file; refused";
  struct Case {
    const char* name;
    int fifoBeforeCall;  // the definition becomes a FIFO before this call (1: sizing, 2: copying)
  };
  for (const Case& c : {Case{"the sizing call", 1}, Case{"the copying call", 2}}) {
    SCOPED_TRACE(c.name);
    // The first case leaves a FIFO at this path, and opening one for writing blocks until a reader
    // comes, so it is removed before the file is written again.
    std::filesystem::remove(defPath);
    std::ofstream(defPath) << VideoDef();
    int calls = 0;
    auto call = [&](mxl::mxlInstance i, const char* id, char* buf, std::size_t* size) {
      if (++calls == c.fifoBeforeCall) {
        std::filesystem::remove(defPath);
        EXPECT_EQ(mkfifo(defPath.c_str(), 0644), 0);
      }
      return mxl::mxlGetFlowDef(i, id, buf, size);
    };
    auto def = GetFlowDef(inst, kVideoId, call);
    ASSERT_FALSE(def);
    // A count of 1 shows that no copy followed a failed sizing, a count of 2 that a failed copy
    // was not tried again.
    EXPECT_EQ(calls, c.fifoBeforeCall);
    EXPECT_TRUE(IsStatus(def.error(), mxl::MXL_ERR_UNKNOWN));
    EXPECT_EQ(def.error().Text(), "mxl: unknown error" + reason);
  }
}

TEST_F(MxlLibraryFlowTest, SamplesGiveFragmentsPerChannel) {
  const std::uint64_t end = 19456 * 3 + 100;  // wraps: 380 before the ring's end, 100 after
  ASSERT_EQ(WritePatternSamples(aw, end, 480), mxl::MXL_STATUS_OK);
  auto r = CreateFlowReader(inst, kAudioId);
  ASSERT_TRUE(r);
  // The end is exclusive: samples 57988 to 58467 are read. The first sits at ring position 57988 -
  // 2 × 19456 = 19076, which leaves 19456 - 19076 = 380 before the wrap.
  auto s = FlowReaderGetSamples(*r, end, 480, 0s);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->Channel(0, 1).size(), 380u * 4);
  ASSERT_EQ(s->Channel(1, 1).size(), 100u * 4);
  float first = 0, last = 0;
  std::memcpy(&first, s->Channel(0, 1).data(), 4);
  // Byte 396 is 99 × 4: the last of the 100 floats in the second fragment.
  std::memcpy(&last, s->Channel(1, 1).data() + 396, 4);
  EXPECT_EQ(first, PatternSample(1, end - 480));
  EXPECT_EQ(last, PatternSample(1, end - 1));
  EXPECT_TRUE(s->Channel(0, 2).empty());  // no third channel
  EXPECT_TRUE(s->Channel(2, 0).empty());
  EXPECT_FALSE(ReleaseFlowReader(inst, *r));
}

TEST_F(MxlLibraryFlowTest, SampleCountBelowOneIsRefusedWithoutCallingTheLibrary) {
  // With no reader the library would answer "invalid flow reader"; the count is checked first.
  for (std::int64_t count : {0, -1, -480}) {
    auto s = FlowReaderGetSamples(nullptr, 100, count, 0s);
    ASSERT_FALSE(s);
    EXPECT_TRUE(IsStatus(s.error(), InvalidArg)) << count;
  }
}

TEST_F(MxlLibraryFlowTest, SyncGroupAndTime) {
  auto vr = CreateFlowReader(inst, kVideoId);
  auto ar = CreateFlowReader(inst, kAudioId);
  ASSERT_TRUE(vr && ar);
  auto g = CreateFlowSynchronizationGroup(inst);
  ASSERT_TRUE(g);
  EXPECT_FALSE(FlowSynchronizationGroupAddReader(*g, *vr));
  EXPECT_FALSE(FlowSynchronizationGroupAddReader(*g, *ar));
  const mxl::mxlRational video{50, 1}, audio{48000, 1};
  // Grain 200 at 50/1 is 4 s, and 4 s at 48000/1 is sample 192,000, so one timestamp addresses the
  // same moment in both flows.
  const std::uint64_t t = IndexToTimestamp(video, 200);
  EXPECT_EQ(TimestampToIndex(audio, t), 192'000u);
  // Neither flow has data yet, and the negative timeout counts as zero, so the group answers at
  // once.
  EXPECT_TRUE(IsStatus(FlowSynchronizationGroupWaitForDataAt(*g, t, -1s), TooEarly));
  ASSERT_EQ(WritePatternGrain(vw, 200), mxl::MXL_STATUS_OK);
  ASSERT_EQ(WritePatternSamples(aw, 192'000, 480), mxl::MXL_STATUS_OK);
  EXPECT_FALSE(FlowSynchronizationGroupWaitForDataAt(*g, t, 0s));
  EXPECT_EQ(GetCurrentIndex(mxl::mxlRational{0, 1}), UINT64_MAX);
  EXPECT_NE(GetCurrentIndex(video), UINT64_MAX);
  // The group refers to both readers, so it goes first.
  EXPECT_FALSE(ReleaseFlowSynchronizationGroup(inst, *g));
  EXPECT_FALSE(ReleaseFlowReader(inst, *vr));
  EXPECT_FALSE(ReleaseFlowReader(inst, *ar));
  EXPECT_TRUE(IsStatus(ReleaseFlowReader(nullptr, *ar), InvalidArg));
}

}  // namespace
}  // namespace lumetta::source::mxlapi
