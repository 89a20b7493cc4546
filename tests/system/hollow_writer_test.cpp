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
#include "mxl/time.hpp"

namespace lumetta::systemtest {
namespace {

constexpr std::size_t kHeadOffset = 200;       // runtime.headIndex in a flow's data file
constexpr std::size_t kSyncWordOffset = 2056;  // the futex word readers wait on
constexpr std::size_t kDataFileSize = 2064;

// Moves flows' heads to the present at their rates and wakes their readers every 40 ms, writing
// nothing else, until destroyed.
class HollowWriter {
 public:
  struct flow {
    std::filesystem::path dataFile;
    mxl::mxlRational rate;
  };
  explicit HollowWriter(const std::vector<flow>& flows) {
    for (const flow& f : flows) {
      const int fd = open(f.dataFile.c_str(), O_RDWR | O_CLOEXEC);
      EXPECT_GE(fd, 0) << f.dataFile;
      if (fd < 0) continue;
      void* p = mmap(nullptr, kDataFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      close(fd);
      EXPECT_NE(p, MAP_FAILED);
      if (p != MAP_FAILED) mapped_.push_back({static_cast<std::uint8_t*>(p), f.rate});
    }
    thread_ = std::thread([this] { run(); });
  }
  ~HollowWriter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const auto& m : mapped_) munmap(m.data, kDataFileSize);
  }
  HollowWriter(const HollowWriter&) = delete;
  HollowWriter& operator=(const HollowWriter&) = delete;

 private:
  void run() {
    while (!stop_) {
      for (auto& m : mapped_) {
        auto* head = reinterpret_cast<std::uint64_t*>(m.data + kHeadOffset);
        auto* word = reinterpret_cast<std::uint32_t*>(m.data + kSyncWordOffset);
        __atomic_store_n(head, mxl::mxlGetCurrentIndex(&m.rate), __ATOMIC_RELEASE);
        __atomic_fetch_add(word, 1, __ATOMIC_RELEASE);
        syscall(SYS_futex, word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));  // the writer's pace, not a test wait
    }
  }

  struct mapping {
    std::uint8_t* data;
    mxl::mxlRational rate;
  };
  std::vector<mapping> mapped_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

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
