// What ProbeFlow sees of one flow: its files, its head, and whether it moves; a flow published anew
// is other files, and broken files are probed without harm (no hang on a FIFO, no fault on a file
// cut short).
#include "mxl/flow_presence.hpp"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "mxl/domain.hpp"
#include "mxl/time.hpp"
#include "mxl_fixture.hpp"

namespace lumetta::mxl {
namespace {

using namespace testing;

constexpr std::uint64_t kHead = 1000;
// Index 1 000 at 50 grains a second falls at 20 s. The tests pass times relative to it as the
// present, so a head can look fresh or stale without any sleeping.
const std::uint64_t kHeadTime = IndexToTimestampAt(50, 1, kHead);
constexpr std::uint64_t kMs = 1'000'000;

// The path stays the same when a flow is published anew, so the inode is what tells the old data
// file from the new one. A failed stat is reported and gives 0.
std::uint64_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Returns a value, so it cannot use ASSERT; a failure comes back as null and callers check for
// that themselves.
mxlFlowWriter newWriter(ScopedInstance& in) {
  mxlFlowWriter w = nullptr;
  EXPECT_EQ(mxlCreateFlowWriter(in.inst, VideoDef().c_str(), nullptr, &w, nullptr, nullptr), MXL_STATUS_OK);
  return w;
}

TEST(FlowPresenceTest, APublishedFlowIsListedWithItsFilesAndHead) {
  TempDomain domain;
  ScopedInstance in(domain.path());
  mxlFlowWriter w = newWriter(in);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(WritePatternGrain(w, kHead), MXL_STATUS_OK);

  // Five grain periods after the head's own time, which still counts as live.
  const FlowPresence p = ProbeFlow(domain.path(), kVideoId, kHeadTime + 100 * kMs);
  EXPECT_TRUE(p.listed);
  EXPECT_EQ(p.inode, inodeOf(domain.FlowDir(kVideoId) + "/data"));
  EXPECT_EQ(p.headIndex, kHead);
  EXPECT_TRUE(p.live);
  // Any spelling of the id finds it.
  EXPECT_EQ(ProbeFlow(domain.path(), "{5FBEC3B1-1B0F-417D-9059-8B94A47197ED}", kHeadTime + 100 * kMs), p);

  // Nothing was written in between: only the time passed in differs, and that alone turns live off
  // while the file and its listing stay.
  const FlowPresence later = ProbeFlow(domain.path(), kVideoId, kHeadTime + 3000 * kMs);
  EXPECT_TRUE(later.listed);
  EXPECT_EQ(later.inode, p.inode);
  EXPECT_FALSE(later.live) << "a head that stood still for 3 s";
  EXPECT_EQ(mxlReleaseFlowWriter(in.inst, w), MXL_STATUS_OK);
}

// A writer that dies leaves its files behind; the one started after it publishes the flow anew.
TEST(FlowPresenceTest, AFlowPublishedAnewIsOtherFilesAndAReleasedOneIsNotListed) {
  TempDomain domain;
  ScopedInstance in(domain.path());
  mxlFlowWriter first = newWriter(in);
  ASSERT_NE(first, nullptr);
  const std::string data = domain.FlowDir(kVideoId) + "/data";
  // Holding the data file as a second writer would keeps the release from removing the flow.
  const int held = open(data.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A shared lock is granted beside the writer's own, and LOCK_NB makes a conflict fail the test
  // at once where it would otherwise hang.
  ASSERT_EQ(flock(held, LOCK_SH | LOCK_NB), 0);
  EXPECT_EQ(mxlReleaseFlowWriter(in.inst, first), MXL_STATUS_OK);
  // Closing the descriptor drops the lock, so the next writer finds files that nobody holds.
  close(held);
  const FlowPresence dead = ProbeFlow(domain.path(), kVideoId);
  ASSERT_TRUE(dead.listed) << "a dead writer's files stay";

  mxlFlowWriter again = newWriter(in);
  ASSERT_NE(again, nullptr);
  const FlowPresence anew = ProbeFlow(domain.path(), kVideoId);
  EXPECT_TRUE(anew.listed);
  EXPECT_NE(anew.inode, dead.inode);
  EXPECT_EQ(anew.inode, inodeOf(data));

  EXPECT_EQ(mxlReleaseFlowWriter(in.inst, again), MXL_STATUS_OK);
  // No second lock is held this time, so the release removes the flow, and the probe gives a
  // default FlowPresence in every field.
  EXPECT_EQ(ProbeFlow(domain.path(), kVideoId), FlowPresence{});
}

// One way for a probe to meet something other than a healthy flow. The damage is done after the
// writer has gone, then id is probed, and listed says whether a flow should still be reported.
struct BrokenRow {
  // Also becomes the suffix of the test's name, where GoogleTest takes only letters, digits and
  // underscores.
  const char* name;
  std::function<void(const std::string& flowDir)> damage;  // empty: no flow written
  std::string id;
  bool listed;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures, where
// it would otherwise dump the struct's bytes.
void PrintTo(const BrokenRow& r, std::ostream* os) {
  *os << r.name;
}

class FlowPresenceBrokenTest : public ::testing::TestWithParam<BrokenRow> {};

TEST_P(FlowPresenceBrokenTest, IsProbedWithoutHarmAndKeepsTheCallersRefusal) {
  const BrokenRow& r = GetParam();
  TempDomain domain;
  {
    // The inner scope ends the writer and its instance before the files are damaged.
    ScopedInstance in(domain.path());
    mxlFlowWriter w = newWriter(in);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(WritePatternGrain(w, kHead), MXL_STATUS_OK);
    // The flow stays when its writer goes: the files are held as a second writer would.
    const int held = open((domain.FlowDir(kVideoId) + "/data").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(mxlReleaseFlowWriter(in.inst, w), MXL_STATUS_OK);
    close(held);
  }
  // An empty function tests false, and calling it would throw. Such rows leave the healthy flow
  // alone and probe for another id.
  if (r.damage) r.damage(domain.FlowDir(kVideoId));

  // A refusal is pending before the probe and must come out unchanged, so whatever fails inside
  // ProbeFlow may not replace it.
  Refuse("the caller's own refusal");
  // At this very time a readable head of 1 000 would count as live, so the false below comes from
  // the damage or the id and not from age.
  const FlowPresence p = ProbeFlow(domain.path(), r.id, kHeadTime);
  EXPECT_EQ(TakeRefusal(), "the caller's own refusal");
  EXPECT_EQ(p.listed, r.listed);
  EXPECT_EQ(p.headIndex, 0u) << "no head from a record that cannot be read";
  EXPECT_FALSE(p.live);
  if (!r.listed) {
    EXPECT_EQ(p, FlowPresence{});
  }
}

const std::string kData = "/data";

// The last two rows stay listed because data is still a regular file. Cut to 100 bytes it is too
// short for the 2 048-byte flow record, and a leading version of 2 replaces the expected 1, so
// neither yields a head.
INSTANTIATE_TEST_SUITE_P(
    Rows, FlowPresenceBrokenTest,
    ::testing::Values(BrokenRow{"IdIsNoUuid", {}, "camera-1", false},
                      BrokenRow{"OtherFlow", {}, kAudioId, false},
                      BrokenRow{"DataIsAFifo",
                                [](const std::string& dir) {
                                  ASSERT_EQ(unlink((dir + kData).c_str()), 0);
                                  // Opening a FIFO for reading blocks until someone opens it for
                                  // writing, and nobody does here, so a plain open would hang the
                                  // test.
                                  ASSERT_EQ(mkfifo((dir + kData).c_str(), 0644), 0);
                                },
                                kVideoId, false},
                      BrokenRow{"DataIsASymlink",
                                [](const std::string& dir) {
                                  // The intact file stays next to the link, so a probe that
                                  // followed the link would wrongly list the flow.
                                  ASSERT_EQ(rename((dir + kData).c_str(), (dir + "/elsewhere").c_str()), 0);
                                  ASSERT_EQ(symlink("elsewhere", (dir + kData).c_str()), 0);
                                },
                                kVideoId, false},
                      BrokenRow{
                          "DataCutShort",
                          [](const std::string& dir) { ASSERT_EQ(truncate((dir + kData).c_str(), 100), 0); },
                          kVideoId, true},
                      BrokenRow{"RecordOfAnotherVersion",
                                [](const std::string& dir) { PokeFile<std::uint32_t>(dir + kData, 0, 2); },
                                kVideoId, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumetta::mxl
