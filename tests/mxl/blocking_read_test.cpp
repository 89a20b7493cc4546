// A blocking read in one process: it waits, parked, for a grain not written yet, and the grain's
// commit is what ends the wait.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "mxl_fixture.hpp"
#include "process_helpers.hpp"

namespace lumetta::mxl {
namespace {

using namespace testing;

class BlockingReadTest : public OneFlowTest {
 protected:
  BlockingReadTest() : OneFlowTest(VideoDef(), kVideoId) {}
};

TEST_F(BlockingReadTest, AReadWithATimeOutWaitsForItsGrainUntilTheCommitWakesIt) {
  ASSERT_EQ(WritePatternGrain(writer, 10), MXL_STATUS_OK);
  std::atomic<pid_t> tid{0};
  std::atomic<int> result{-1};
  std::jthread waiter([&] {
    tid = CurrentThreadId();
    result = read(11, kLongWaitNs);
  });
  while (tid == 0) std::this_thread::yield();
  std::uint32_t* parkedOn = WaitUntilParked(tid, FlowDataFile(kVideoId), [&] { return result != -1; });
  ASSERT_NE(parkedOn, nullptr) << "the read never waited; it answered " << result;
  EXPECT_EQ(result, -1) << "nothing was written, yet the read ended";
  ASSERT_EQ(WritePatternGrain(writer, 11), MXL_STATUS_OK);
  EXPECT_EQ(WakeThoseStillParked(parkedOn), 0) << "the commit did not wake the reader";
  waiter.join();
  ASSERT_EQ(result, MXL_STATUS_OK);
  EXPECT_EQ(info.index, 11u);
  EXPECT_TRUE(GrainMatches(payload, info.grainSize, 11));
}

}  // namespace
}  // namespace lumetta::mxl
