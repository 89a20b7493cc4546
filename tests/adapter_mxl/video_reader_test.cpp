/*
 * Runs videoReader against a scripted source, a clock moved by its own waits and a log that
 * outlives the reader. A read goes from the reader to the fake source, which answers from the
 * script; a temporary failure leads to a 10 ms wait, which moves the clock, and then to another
 * read until the gap limit is reached. Other failures, cancellation and a failed wait end the call
 * at once. The last tests check that the source is closed exactly once.
 */
#include "adapter/mxl/video_reader.hpp"

#include <array>
#include <memory>

#include <gtest/gtest.h>

#include "adapter/mxl/should_retry.hpp"
#include "fakes.hpp"

namespace lumetta::adapter::mxl {
namespace {

using namespace std::chrono_literals;
using testing::FakeTime;
using testing::FakeVideoSource;
using testing::Script;
using testing::SourceLog;

// The clock and wait functions handed to the reader point back at the time member, so it is
// declared before the reader and destroyed after it, and a Rig must stay where it was built. The
// log and script are shared, so a test can still look at them once the reader is gone.
struct Rig {
  std::shared_ptr<SourceLog> log = std::make_shared<SourceLog>();
  std::shared_ptr<Script<source::VideoSourceFrame>> script =
      std::make_shared<Script<source::VideoSourceFrame>>();
  FakeTime time;
  std::unique_ptr<videoReader> reader;

  // 200 ms is the timeout passed to each read. The fake source records it but does not move the
  // clock, so reads add nothing to the gap.
  explicit Rig(base::Duration unavailableAfter = 2s) {
    reader = std::make_unique<videoReader>(std::make_unique<FakeVideoSource>(log, script), 200ms,
                                           unavailableAfter, time.Now(), time.Wait());
  }
};

source::VideoSourceFrame grain(std::uint64_t index) {
  source::VideoSourceFrame f;
  f.Index = index;
  return f;
}

TEST(VideoReaderTest, HandsOutEveryFieldWithThePayloadInPlace) {
  Rig rig;
  // Static storage, because the frame holds a view of these bytes and the test compares addresses.
  static const std::array<std::uint8_t, 4> bytes{1, 2, 3, 4};
  source::VideoSourceFrame f;
  f.Index = 77;
  f.Width = 1920;
  f.Height = 1080;
  f.Stride = 5120;
  f.Size = 5529600;
  f.Invalid = true;
  f.Label = "cam 1";
  f.FrameRateNumerator = 30000;
  f.FrameRateDenominator = 1001;
  f.Payload = bytes;
  rig.script->results.push_back(f);

  auto got = rig.reader->ReadVideo(base::Token());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Index, 77u);
  EXPECT_EQ(got->Width, 1920u);
  EXPECT_EQ(got->Height, 1080u);
  EXPECT_EQ(got->Stride, 5120u);
  EXPECT_EQ(got->Size, 5529600u);
  EXPECT_TRUE(got->Invalid);
  EXPECT_EQ(got->Label, "cam 1");
  EXPECT_EQ(got->FrameRateNumerator, 30000);
  EXPECT_EQ(got->FrameRateDenominator, 1001);
  EXPECT_EQ(got->Payload.data(), bytes.data());
  EXPECT_EQ(got->Payload.size(), bytes.size());
  EXPECT_EQ(rig.log->timeouts, std::vector<base::Duration>{200ms});
}

TEST(VideoReaderTest, TemporaryFailuresForTwoSecondsBecomeUnavailable) {
  Rig rig;
  const base::Error last = testing::temporary();
  // The script's queue is empty, so this answers each read with the same error object, which the
  // test looks for in the result.
  rig.script->fallback = [&] { return base::Result<source::VideoSourceFrame>(base::Fail(last)); };

  auto got = rig.reader->ReadVideo(base::Token());
  ASSERT_FALSE(got.has_value());
  const base::Error& err = got.error();
  const auto* se = base::As<source::SourceError>(err);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Op, "read local MXL video");
  EXPECT_EQ(se->Kind, source::ErrorKindUnavailable);
  EXPECT_EQ(err.Text(),
            "read local MXL video: no video data for 2s: read video: mxl: out of range (too early)");
  // The last read error stays in the chain under the new one, so its cause can still be found; the
  // outer kind is what makes it retryable.
  EXPECT_TRUE(base::Is(err, last));
  EXPECT_TRUE(ShouldRetry(err));
  // The gap starts at the first failure; reads 10 ms apart reach 2 s at the 201st.
  EXPECT_EQ(rig.log->reads, 201);
  // One wait fewer than reads: the 201st failure finds 200 * 10 ms = 2 s gone and returns without
  // waiting again.
  ASSERT_EQ(rig.time.waits.size(), 200u);
  for (auto w : rig.time.waits) EXPECT_EQ(w, 10ms);
}

TEST(VideoReaderTest, TheGapIsMeasuredWithTheGivenLimit) {
  Rig rig(1500ms);
  rig.script->fallback = [] {
    return base::Result<source::VideoSourceFrame>(base::Fail(testing::temporary()));
  };
  auto got = rig.reader->ReadVideo(base::Token());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(),
            "read local MXL video: no video data for 1.5s: read video: mxl: out of range (too early)");
  // 1500 ms are 150 waits of 10 ms, so the 151st read is the one that reaches the limit.
  EXPECT_EQ(rig.log->reads, 151);
}

TEST(VideoReaderTest, AShortGapIsRiddenOut) {
  Rig rig;
  // The 199th failure comes at 1980 ms, still below 2 s, and after one more wait the 200th read
  // succeeds at 1990 ms.
  for (int i = 0; i < 199; ++i) rig.script->results.push_back(base::Fail(testing::temporary()));
  rig.script->results.push_back(grain(5));
  auto got = rig.reader->ReadVideo(base::Token());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Index, 5u);
  EXPECT_EQ(rig.log->reads, 200);
}

TEST(VideoReaderTest, EachCallStartsWithoutAGap) {
  Rig rig;
  for (int call = 0; call < 2; ++call) {
    // 150 failures take the gap to 1490 ms within one call. If its start were kept across calls,
    // the second call would reach 2 s at its 51st failure.
    for (int i = 0; i < 150; ++i) rig.script->results.push_back(base::Fail(testing::temporary()));
    rig.script->results.push_back(grain(call));
  }
  for (int call = 0; call < 2; ++call) {
    auto got = rig.reader->ReadVideo(base::Token());
    ASSERT_TRUE(got.has_value()) << "call " << call << ": " << got.error().Text();
    EXPECT_EQ(got->Index, std::uint64_t(call));
  }
}

TEST(VideoReaderTest, OtherFailuresReturnAtOnceUnchanged) {
  // A source error of another kind, a permanent one, an error that is no source error, and a
  // source error behind a wrap: each has to come back as the same object after one read, without a
  // wait.
  const std::vector<base::Error> errs = {testing::unavailable(), testing::invalid(), base::NewError("plain"),
                                         base::Wrap(testing::unavailable(), "wrapped")};
  for (const auto& e : errs) {
    Rig rig;
    rig.script->results.push_back(base::Fail(e));
    auto got = rig.reader->ReadVideo(base::Token());
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().SameAs(e)) << got.error().Text();
    EXPECT_EQ(rig.log->reads, 1);
    EXPECT_TRUE(rig.time.waits.empty());
  }
}

TEST(VideoReaderTest, KindTwoAfterAGapReturnsUnchanged) {
  Rig rig;
  const base::Error bad = testing::unavailable();
  // The temporary failure opens a gap first; the next error must still pass through as it is and
  // not be reported as missing data.
  rig.script->results.push_back(base::Fail(testing::temporary()));
  rig.script->results.push_back(base::Fail(bad));
  auto got = rig.reader->ReadVideo(base::Token());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().SameAs(bad));
}

TEST(VideoReaderTest, CancellationDuringTheWaitGivesTheTokensError) {
  Rig rig;
  auto [tok, cancel] = base::WithCancel(base::Token());
  rig.script->fallback = [] {
    return base::Result<source::VideoSourceFrame>(base::Fail(testing::temporary()));
  };
  // Cancels in the middle of the wait. The result is the bare cancellation, without the text about
  // missing data, and no second read follows.
  rig.time.onWait = [c = cancel](const base::Token& t) {
    c();
    return t.Err();
  };
  auto got = rig.reader->ReadVideo(tok);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().SameAs(base::ErrCanceled)) << got.error().Text();
  EXPECT_EQ(rig.log->reads, 1);
}

TEST(VideoReaderTest, AFailedWaitWithALiveTokenGivesTheWaitsError) {
  Rig rig;
  const base::Error waitErr = base::NewError("timer broke");
  rig.script->fallback = [] {
    return base::Result<source::VideoSourceFrame>(base::Fail(testing::temporary()));
  };
  // The token is alive, so there is no token error to prefer and the wait's own error is returned.
  rig.time.onWait = [&](const base::Token&) { return waitErr; };
  auto got = rig.reader->ReadVideo(base::Token());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().SameAs(waitErr));
}

TEST(VideoReaderTest, AReadFailingAfterCancellationGivesTheTokensError) {
  for (const base::Error& readErr : {testing::temporary(), testing::unavailable(), base::NewError("x")}) {
    Rig rig;
    auto [tok, cancel] = base::WithCancel(base::Token());
    // Runs inside the read, before the scripted failure is handed back, so the reader meets a
    // failed read and a cancelled token together. The token's error wins whichever kind the read
    // failed with.
    rig.script->onRead = cancel;
    rig.script->results.push_back(base::Fail(readErr));
    auto got = rig.reader->ReadVideo(tok);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().SameAs(base::ErrCanceled)) << got.error().Text();
  }
}

TEST(VideoReaderTest, ClosesTheSourceOnce) {
  Rig rig;
  rig.log->closeErr = base::NewError("mxl: invalid argument");
  base::Error err = rig.reader->Close();
  EXPECT_TRUE(err.SameAs(rig.log->closeErr));
  // The source would report its error again, so an empty result shows that the second Close does
  // not reach it. The destructor, run by the reset below, must not close it a third time.
  EXPECT_FALSE(rig.reader->Close());
  rig.reader.reset();
  EXPECT_EQ(rig.log->closes, 1);
}

TEST(VideoReaderTest, DestroyingAnUnclosedReaderClosesTheSource) {
  Rig rig;
  // No Close came first, so the single close counted here is the destructor's.
  rig.reader.reset();
  EXPECT_EQ(rig.log->closes, 1);
}

}  // namespace
}  // namespace lumetta::adapter::mxl
