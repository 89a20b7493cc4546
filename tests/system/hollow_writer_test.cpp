// A writer that lies: it is killed, one of its flow files is cut to nothing, and something keeps
// moving the flow's head and waking its readers every 40 ms without writing any media, as a writer
// with a bug or one that lost its storage does. Lumetta must stay up, say "flow file truncated", and
// play again once a real writer is back.
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "fault_fixture.hpp"
#include "hollow_writer.hpp"
#include "mxl/time.hpp"

namespace lumetta::systemtest {
namespace {

struct hollowCase {
  std::string name;
  bool cutVideo;  // else the audio flow's channels file is cut
  bool sync;
};

class HollowWriterTest : public FaultTest, public ::testing::WithParamInterface<hollowCase> {
 protected:
  void TearDown() override {
    hollow_.reset();
    FaultTest::TearDown();
  }

  // The hollow writer takes over both flows' heads, then the files the case names are cut to
  // nothing (the writer, still alive, may die writing into them; it is killed anyway).
  void hollowOut(bool video, Child& writer) {
    hollow_ = std::make_unique<HollowWriter>(std::vector<HollowWriter::flow>{
        {flowDir(kVideoUuid) / "data", {25, 1}}, {flowDir(kAudioUuid) / "data", {48000, 1}}});
    if (video) {
      for (const auto& e : std::filesystem::directory_iterator(flowDir(kVideoUuid) / "grains")) {
        ASSERT_EQ(truncate(e.path().c_str(), 0), 0) << e.path();
      }
    } else {
      ASSERT_EQ(truncate((flowDir(kAudioUuid) / "channels").c_str(), 0), 0);
    }
    writer.Signal(SIGKILL);
    ASSERT_TRUE(writer.Wait(kPatience).has_value());
  }

  std::unique_ptr<HollowWriter> hollow_;
};

TEST_P(HollowWriterTest, LumettaSaysTheFlowIsTruncatedAndPlaysAgainWhenItIsWhole) {
  const hollowCase& c = GetParam();
  const std::string unit = c.sync ? "sync" : c.cutVideo ? "video" : "audio";
  Child* src = &startTestsrc();
  std::vector<std::string> args = {kLumetta, "-d", domain_.string(), "-v", kVideoUuid, "-a", kAudioUuid};
  if (c.sync) args.push_back("--sync");
  Child& lum = start("lumetta", args);
  ASSERT_TRUE(waitForStatus(lum, unit + ": state=playing attempt=1 failed=0"));

  size_t mark = lum.Err().size();
  hollowOut(c.cutVideo, *src);
  ASSERT_TRUE(waitForStatus(
      lum, unit + ": state=reconnecting attempt=[0-9]+ failed=[0-9]+: .*flow file truncated.*", mark));
  // It keeps trying, and stays up, while the flow stays hollow.
  ASSERT_TRUE(WaitUntil([&] { return countStatus(lum, unit + ": state=reconnecting .*", mark) >= 4; }));
  ASSERT_TRUE(lum.Running()) << "ended with " << lum.Wait(0ms).value_or(-1);

  // A real writer replaces the flow: the feed plays again.
  hollow_.reset();
  mark = lum.Err().size();
  src = &startTestsrc();
  ASSERT_TRUE(waitForStatus(lum, unit + ": state=playing attempt=[0-9]+ failed=0", mark));
  std::optional<std::string> id = xvfb_->FindWindow(kTitle);
  ASSERT_TRUE(id);
  ASSERT_TRUE(xvfb_->RequestClose(*id));
  EXPECT_EQ(lum.Wait(kPatience), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HollowWriterTest,
                         ::testing::Values(hollowCase{"AudioIndependent", false, false},
                                           hollowCase{"AudioSync", false, true},
                                           hollowCase{"VideoIndependent", true, false},
                                           hollowCase{"VideoSync", true, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumetta::systemtest
