// Flows appearing, being shared, removed and recreated; definitions, activity and the listing.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mxl/flow_listing.hpp"
#include "mxl_fixture.hpp"

namespace lumetta::mxl {
namespace {

using namespace testing;

// Drives flows through creation, sharing, abandonment, replacement and removal, and checks what
// writers, readers and the listing report at each stage. A flow's directory serves as the evidence
// that it exists, so tests look for it with exists() before or after a release. abandonFlow()
// leaves behind a flow whose writer process has died, which the replacement, garbage collection
// and listing tests start from. Separate instances on one domain stand in for separate users of a
// flow, because writers of the same flow within one instance share a handle.
bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// A writer process that creates the flow and dies without releasing it.
void abandonFlow(const std::string& domain, const std::string& def) {
  // Callers do this before opening an instance of their own, so the child inherits no MXL handle
  // from the test.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    mxlInstance inst = mxlCreateInstance(domain.c_str(), nullptr);
    mxlFlowWriter w = nullptr;
    if (inst == nullptr ||
        mxlCreateFlowWriter(inst, def.c_str(), nullptr, &w, nullptr, nullptr) != MXL_STATUS_OK) {
      // _exit skips destructors and exit handlers, so the child neither releases the flow nor runs
      // the parent's test clean-up. Codes 2 and 3 tell a failed creation from a failed write.
      _exit(2);
    }
    _exit(WritePatternGrain(w, 7) == MXL_STATUS_OK ? 0 : 3);
  }
  int status = 0;
  // Reaping the child guarantees that the writer is dead before the caller looks at the flow.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST(LifecycleTest, ReleasingTheLastWriterRemovesTheFlowAndReadersSeeItInvalid) {
  TempDomain domain;
  ScopedInstance s(domain.path());
  mxlFlowWriter w = nullptr;
  ASSERT_EQ(mxlCreateFlowWriter(s.inst, VideoDef().c_str(), nullptr, &w, nullptr, nullptr), MXL_STATUS_OK);
  ASSERT_EQ(WritePatternGrain(w, 100), MXL_STATUS_OK);
  mxlFlowReader r = nullptr;
  ASSERT_EQ(mxlCreateFlowReader(s.inst, kVideoId, nullptr, &r), MXL_STATUS_OK);
  ASSERT_EQ(mxlReleaseFlowWriter(s.inst, w), MXL_STATUS_OK);
  EXPECT_FALSE(exists(domain.FlowDir(kVideoId)));

  mxlGrainInfo info;
  const std::uint8_t* p = nullptr;
  // Grain 101 was never written, so a reader of a live flow would find it too early; the removed
  // flow has to take precedence, with and without a time-out.
  EXPECT_EQ(mxlFlowReaderGetGrain(r, 101, 0, &info, &p), MXL_ERR_FLOW_INVALID);
  EXPECT_EQ(mxlFlowReaderGetGrain(r, 101, 10'000'000, &info, &p), MXL_ERR_FLOW_INVALID);
  EXPECT_EQ(mxlFlowReaderGetGrain(r, 50, 0, &info, &p), MXL_ERR_FLOW_INVALID);  // too late, and gone
  // A reader outlives its flow and still has to be released by its owner.
  EXPECT_EQ(mxlReleaseFlowReader(s.inst, r), MXL_STATUS_OK);
  EXPECT_EQ(mxlCreateFlowReader(s.inst, kVideoId, nullptr, &r), MXL_ERR_FLOW_NOT_FOUND);
}

TEST(LifecycleTest, RecreatedFlowMakesOldReadersInvalidAndNewReadersWork) {
  TempDomain domain;
  ScopedInstance writers(domain.path());
  ScopedInstance readers(domain.path());
  mxlFlowWriter w = nullptr;
  ASSERT_EQ(mxlCreateFlowWriter(writers.inst, AudioDef().c_str(), nullptr, &w, nullptr, nullptr),
            MXL_STATUS_OK);
  ASSERT_EQ(WritePatternSamples(w, 10'000, 480), MXL_STATUS_OK);
  mxlFlowReader old = nullptr;
  ASSERT_EQ(mxlCreateFlowReader(readers.inst, kAudioId, nullptr, &old), MXL_STATUS_OK);
  ASSERT_EQ(mxlReleaseFlowWriter(writers.inst, w), MXL_STATUS_OK);
  // The same definition and id are used again, so neither can tell the old flow from the new one.
  ASSERT_EQ(mxlCreateFlowWriter(writers.inst, AudioDef().c_str(), nullptr, &w, nullptr, nullptr),
            MXL_STATUS_OK);
  ASSERT_EQ(WritePatternSamples(w, 20'000, 480), MXL_STATUS_OK);

  mxlWrappedMultiBufferSlice s;
  // These samples do exist in the new flow, so success here would mean that the old reader had
  // silently moved over to it.
  EXPECT_EQ(mxlFlowReaderGetSamples(old, 20'000, 480, 0, &s), MXL_ERR_FLOW_INVALID);
  EXPECT_EQ(mxlReleaseFlowReader(readers.inst, old), MXL_STATUS_OK);
  mxlFlowReader fresh = nullptr;
  ASSERT_EQ(mxlCreateFlowReader(readers.inst, kAudioId, nullptr, &fresh), MXL_STATUS_OK);
  ASSERT_EQ(mxlFlowReaderGetSamples(fresh, 20'000, 480, 0, &s), MXL_STATUS_OK);
  // The window holds samples 19520 to 19999, so position 479 is the last one, and channel 1 gives
  // 1'019'999.
  EXPECT_EQ(ChannelSamples(s, 1)[479], PatternSample(1, 19'999));
  EXPECT_EQ(mxlReleaseFlowReader(readers.inst, fresh), MXL_STATUS_OK);
  EXPECT_EQ(mxlReleaseFlowWriter(writers.inst, w), MXL_STATUS_OK);
}

TEST(LifecycleTest, AWriterInAnotherInstanceJoinsAndTheFlowStaysUntilBothGo) {
  TempDomain domain;
  ScopedInstance a(domain.path());
  ScopedInstance b(domain.path());
  mxlFlowWriter wa = nullptr, wb = nullptr;
  // Both are zeroed so that the memcmp below compares defined bytes.
  mxlFlowConfigInfo ca{}, cb{};
  // Each flag starts at the opposite of its expected value, so a call that leaves it alone fails
  // the test.
  bool createdA = false, createdB = true;
  ASSERT_EQ(mxlCreateFlowWriter(a.inst, VideoDef().c_str(), nullptr, &wa, &ca, &createdA), MXL_STATUS_OK);
  // The second definition differs in size: the existing flow's geometry wins.
  ASSERT_EQ(mxlCreateFlowWriter(b.inst, VideoDef(kVideoId, 640, 8).c_str(), nullptr, &wb, &cb, &createdB),
            MXL_STATUS_OK);
  EXPECT_TRUE(createdA);
  EXPECT_FALSE(createdB);
  EXPECT_EQ(std::memcmp(&ca, &cb, sizeof ca), 0);
  // Written through the joining writer and read through the other instance, which shows that both
  // use the same grains.
  ASSERT_EQ(WritePatternGrain(wb, 9), MXL_STATUS_OK);
  mxlFlowReader r = nullptr;
  ASSERT_EQ(mxlCreateFlowReader(a.inst, kVideoId, nullptr, &r), MXL_STATUS_OK);
  mxlGrainInfo info;
  const std::uint8_t* p = nullptr;
  ASSERT_EQ(mxlFlowReaderGetGrain(r, 9, 0, &info, &p), MXL_STATUS_OK);
  EXPECT_TRUE(GrainMatches(p, info.grainSize, 9));

  // The creator leaves first: the flow belongs to whichever writers remain, not to the one that
  // made it.
  ASSERT_EQ(mxlReleaseFlowWriter(a.inst, wa), MXL_STATUS_OK);
  EXPECT_TRUE(exists(domain.FlowDir(kVideoId)));  // b still holds it
  bool active = false;
  ASSERT_EQ(mxlIsFlowActive(a.inst, kVideoId, &active), MXL_STATUS_OK);
  EXPECT_TRUE(active);
  ASSERT_EQ(mxlReleaseFlowWriter(b.inst, wb), MXL_STATUS_OK);
  EXPECT_FALSE(exists(domain.FlowDir(kVideoId)));
  EXPECT_EQ(mxlReleaseFlowReader(a.inst, r), MXL_STATUS_OK);
}

TEST(LifecycleTest, AWriterOfTheOtherKindCannotJoinALiveFlow) {
  TempDomain domain;
  ScopedInstance a(domain.path());
  ScopedInstance b(domain.path());
  mxlFlowWriter w = nullptr, other = nullptr;
  ASSERT_EQ(mxlCreateFlowWriter(a.inst, VideoDef().c_str(), nullptr, &w, nullptr, nullptr), MXL_STATUS_OK);
  // The audio definition carries the video flow's id, so this is an attempt to join and not a
  // second flow. It yields no writer to release.
  EXPECT_EQ(mxlCreateFlowWriter(b.inst, AudioDef(kVideoId).c_str(), nullptr, &other, nullptr, nullptr),
            MXL_ERR_UNKNOWN);
  EXPECT_EQ(mxlReleaseFlowWriter(a.inst, w), MXL_STATUS_OK);
}

TEST(LifecycleTest, WritersOfOneFlowAreSharedWithinAnInstance) {
  TempDomain domain;
  ScopedInstance s(domain.path());
  mxlFlowWriter w1 = nullptr, w2 = nullptr;
  bool created = false;
  ASSERT_EQ(mxlCreateFlowWriter(s.inst, VideoDef().c_str(), nullptr, &w1, nullptr, &created), MXL_STATUS_OK);
  EXPECT_TRUE(created);
  // created is still true from the first call, so this call must reset it.
  ASSERT_EQ(mxlCreateFlowWriter(s.inst, VideoDef().c_str(), nullptr, &w2, nullptr, &created), MXL_STATUS_OK);
  EXPECT_FALSE(created);
  EXPECT_EQ(w1, w2);
  // The two handles are equal but count as two uses, so each creation needs its own release and
  // only the second removes the flow.
  ASSERT_EQ(mxlReleaseFlowWriter(s.inst, w1), MXL_STATUS_OK);
  EXPECT_TRUE(exists(domain.FlowDir(kVideoId)));
  ASSERT_EQ(mxlReleaseFlowWriter(s.inst, w2), MXL_STATUS_OK);
  EXPECT_FALSE(exists(domain.FlowDir(kVideoId)));
  EXPECT_EQ(mxlReleaseFlowWriter(s.inst, w2), MXL_ERR_INVALID_FLOW_WRITER);  // no longer known
}

TEST(LifecycleTest, AnAbandonedFlowIsReplacedByTheNextWriter) {
  TempDomain domain;
  abandonFlow(domain.path(), VideoDef());
  ScopedInstance s(domain.path());
  bool active = true;
  // The call succeeds because the flow is still on disk; only the flag says that no writer holds
  // it.
  ASSERT_EQ(mxlIsFlowActive(s.inst, kVideoId, &active), MXL_STATUS_OK);
  EXPECT_FALSE(active);
  mxlFlowReader old = nullptr;
  ASSERT_EQ(mxlCreateFlowReader(s.inst, kVideoId, nullptr, &old), MXL_STATUS_OK);
  mxlGrainInfo info;
  const std::uint8_t* p = nullptr;
  ASSERT_EQ(mxlFlowReaderGetGrain(old, 7, 0, &info, &p), MXL_STATUS_OK);  // the dead writer's last grain
  EXPECT_EQ(mxlReleaseFlowReader(s.inst, old), MXL_STATUS_OK);

  ScopedInstance readers(domain.path());
  // This reader opens the abandoned flow in a second instance and is kept across the replacement,
  // while the fresh reader below goes through s.inst.
  ASSERT_EQ(mxlCreateFlowReader(readers.inst, kVideoId, nullptr, &old), MXL_STATUS_OK);
  mxlFlowWriter w = nullptr;
  bool created = false;
  ASSERT_EQ(mxlCreateFlowWriter(s.inst, VideoDef(kVideoId, 96, 4).c_str(), nullptr, &w, nullptr, &created),
            MXL_STATUS_OK);
  // A live flow would have been joined and reported false, as would a second writer in one
  // instance.
  EXPECT_TRUE(created);
  mxlFlowInfo fi;
  mxlFlowReader fresh = nullptr;
  ASSERT_EQ(mxlCreateFlowReader(s.inst, kVideoId, nullptr, &fresh), MXL_STATUS_OK);
  ASSERT_EQ(mxlFlowReaderGetInfo(fresh, &fi), MXL_STATUS_OK);
  EXPECT_EQ(fi.config.discrete.sliceSizes[0], 256u);  // the new definition's geometry
  EXPECT_EQ(mxlFlowReaderGetGrain(old, 8, 0, &info, &p), MXL_ERR_FLOW_INVALID);
  EXPECT_EQ(mxlReleaseFlowReader(readers.inst, old), MXL_STATUS_OK);
  EXPECT_EQ(mxlReleaseFlowReader(s.inst, fresh), MXL_STATUS_OK);
  EXPECT_EQ(mxlReleaseFlowWriter(s.inst, w), MXL_STATUS_OK);
}

TEST(LifecycleTest, GarbageCollectionRemovesOnlyFlowsNoWriterHolds) {
  TempDomain domain;
  abandonFlow(domain.path(), VideoDef());
  ScopedInstance s(domain.path());
  mxlFlowWriter w = nullptr;
  // The live flow is held by the same instance that runs the collection, so an instance must also
  // spare its own writers' flows.
  ASSERT_EQ(mxlCreateFlowWriter(s.inst, AudioDef().c_str(), nullptr, &w, nullptr, nullptr), MXL_STATUS_OK);
  ASSERT_EQ(mxlGarbageCollectFlows(s.inst), MXL_STATUS_OK);
  EXPECT_FALSE(exists(domain.FlowDir(kVideoId)));
  EXPECT_TRUE(exists(domain.FlowDir(kAudioId)));
  EXPECT_EQ(mxlReleaseFlowWriter(s.inst, w), MXL_STATUS_OK);
}

TEST(LifecycleTest, FlowDefinitionUsesTheTwoCallSizeProtocol) {
  TempDomain domain;
  ScopedInstance s(domain.path());
  const std::string def = VideoDef();
  mxlFlowWriter w = nullptr;
  ASSERT_EQ(mxlCreateFlowWriter(s.inst, def.c_str(), nullptr, &w, nullptr, nullptr), MXL_STATUS_OK);
  std::size_t size = 0;
  // The status is an error, yet size is filled in: a null buffer is how a caller asks for the
  // length, which includes the terminating zero.
  EXPECT_EQ(mxlGetFlowDef(s.inst, kVideoId, nullptr, &size), MXL_ERR_INVALID_ARG);
  EXPECT_EQ(size, def.size() + 1);
  std::vector<char> small(10, 'x');
  // size goes in as the buffer's capacity and comes back as the length needed, so it must be set
  // again before each call.
  size = small.size();
  EXPECT_EQ(mxlGetFlowDef(s.inst, kVideoId, small.data(), &size), MXL_ERR_INVALID_ARG);
  EXPECT_EQ(size, def.size() + 1);
  EXPECT_EQ(small[0], 'x');  // untouched
  std::vector<char> buf(size);
  // Braces and capitals are accepted, so the id is parsed and not matched as text against the
  // directory name.
  ASSERT_EQ(mxlGetFlowDef(s.inst, "{5FBEC3B1-1B0F-417D-9059-8B94A47197ED}", buf.data(), &size),
            MXL_STATUS_OK);
  EXPECT_EQ(std::string(buf.data()), def);
  EXPECT_EQ(buf.back(), '\0');
  // An unknown flow is reported even though the buffer is null, so the lookup comes before the
  // size answer.
  EXPECT_EQ(mxlGetFlowDef(s.inst, kAudioId, nullptr, &size), MXL_ERR_FLOW_NOT_FOUND);
  EXPECT_EQ(mxlGetFlowDef(s.inst, "nope", nullptr, &size), MXL_ERR_INVALID_ARG);
  EXPECT_EQ(mxlGetFlowDef(s.inst, kVideoId, nullptr, nullptr), MXL_ERR_INVALID_ARG);
  EXPECT_EQ(mxlReleaseFlowWriter(s.inst, w), MXL_STATUS_OK);
}

TEST(LifecycleTest, ActivityOfMissingAndBadIds) {
  TempDomain domain;
  ScopedInstance s(domain.path());
  bool active = false;
  // A missing flow is an error, unlike an abandoned one, which gives success with active false.
  EXPECT_EQ(mxlIsFlowActive(s.inst, kVideoId, &active), MXL_ERR_FLOW_NOT_FOUND);
  EXPECT_EQ(mxlIsFlowActive(s.inst, "x", &active), MXL_ERR_INVALID_ARG);
  EXPECT_EQ(mxlIsFlowActive(s.inst, kVideoId, nullptr), MXL_ERR_INVALID_ARG);
}

TEST(LifecycleTest, ListingShowsFlowsWithFormatLabelAndActivity) {
  TempDomain domain;
  abandonFlow(domain.path(), VideoDef());
  ScopedInstance s(domain.path());
  mxlFlowWriter w = nullptr;
  ASSERT_EQ(mxlCreateFlowWriter(s.inst, AudioDef().c_str(), nullptr, &w, nullptr, nullptr), MXL_STATUS_OK);
  // Entries that are not flows are skipped.
  ASSERT_EQ(mkdir((domain.path() + "/.mxl-tmp-leftover").c_str(), 0755), 0);
  // This one has the flow suffix, so it can only be rejected by its id.
  ASSERT_EQ(mkdir((domain.path() + "/not-a-uuid.mxl-flow").c_str(), 0755), 0);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // listing runs.
  std::ofstream(domain.path() + "/options.json") << "{}";

  auto flows = ListFlows(domain.path());
  ASSERT_TRUE(flows) << flows.error().Text();
  // The domain holds five entries by now, three of them not flows.
  ASSERT_EQ(flows->size(), 2u);
  const FlowSummary& video = (*flows)[0];  // ordered by id: 5fbe… before b3bb…
  const FlowSummary& audio = (*flows)[1];
  EXPECT_EQ(video.id, kVideoId);
  EXPECT_EQ(video.format, MXL_DATA_FORMAT_VIDEO);
  EXPECT_EQ(video.label, "Test Video");
  EXPECT_EQ(video.mediaType, "video/v210");
  EXPECT_FALSE(video.active);
  EXPECT_EQ(audio.id, kAudioId);
  EXPECT_EQ(audio.format, MXL_DATA_FORMAT_AUDIO);
  EXPECT_EQ(audio.label, "Test Audio");
  EXPECT_TRUE(audio.active);
  EXPECT_EQ(mxlReleaseFlowWriter(s.inst, w), MXL_STATUS_OK);
  // A domain that does not exist is an error and not an empty list.
  EXPECT_FALSE(ListFlows(domain.path() + "/missing"));
}

}  // namespace
}  // namespace lumetta::mxl
