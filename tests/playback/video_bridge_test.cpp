/*
 * Exercises the hand-off of video frames from a producing thread to a consuming one. ConsumeVideo
 * offers a frame and blocks until the consumer, having taken it with Next, completes it or lets go
 * of it; the completion's error becomes the return value. Because both sides block, most tests run
 * the producer with std::async and play the consumer themselves. Cancelling the producer's token
 * withdraws a frame that is merely offered, but does not release one already taken.
 */
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/token.hpp"
#include "playback/context_values.hpp"
#include "playback/video_bridge.hpp"

namespace lumetta::playback {
namespace {

using namespace std::chrono_literals;

// The payload points into the vector and copies nothing, so the vector has to outlive the use of
// the frame. Tests keep it in a local declared before the producer starts.
VideoFrame frameWithPayload(const std::vector<std::uint8_t>& bytes, std::uint64_t index) {
  VideoFrame f;
  f.Index = index;
  f.Width = 1920;
  f.Height = 1080;
  f.Payload = Bytes(bytes.data(), bytes.size());
  return f;
}

// No consumer exists here, so the call would block for good if an ended token did not end the
// offer.
TEST(VideoBridgeTest, EndedTokenWithoutConsumerReturnsTheTokensError) {
  auto bridge = NewVideoBridge();
  auto [tok, cancel] = base::WithCancel(base::Token());
  cancel();
  base::Error err = bridge->ConsumeVideo(tok, VideoFrame{});
  EXPECT_TRUE(base::Is(err, base::ErrCanceled));
}

// The cancel may come before the producer has entered ConsumeVideo or while it waits there; both
// orders have to give the same result.
TEST(VideoBridgeTest, CancelWhileOfferedDropsTheFrame) {
  auto bridge = NewVideoBridge();
  auto [tok, cancel] = base::WithCancel(base::Token());
  std::vector<std::uint8_t> bytes(16, 1);
  auto result = std::async(std::launch::async, [&, tok = tok] { return bridge->ConsumeVideo(tok, frameWithPayload(bytes, 1)); });
  cancel();
  EXPECT_TRUE(base::Is(result.get(), base::ErrCanceled));
  // Nothing is left behind for the consumer.
  auto [quick, stop] = base::WithTimeout(base::Token(), 5ms);
  // A frame still on offer would be returned at once. Running into the 5 ms timeout shows that the
  // withdrawn one is gone.
  auto next = bridge->Next(quick);
  stop();
  ASSERT_FALSE(next.has_value());
  EXPECT_TRUE(base::Is(next.error(), base::ErrDeadlineExceeded));
}

// Once the consumer holds the frame it may be reading the producer's memory. Returning on cancel
// would let the producer free or reuse that memory too early.
TEST(VideoBridgeTest, TakenFrameWaitsForCompletionEvenAfterCancel) {
  auto bridge = NewVideoBridge();
  auto [tok, cancel] = base::WithCancel(base::Token());
  std::vector<std::uint8_t> bytes(64, 7);
  auto result = std::async(std::launch::async, [&, tok = tok] { return bridge->ConsumeVideo(tok, frameWithPayload(bytes, 42)); });

  auto next = bridge->Next(base::Token());
  ASSERT_TRUE(next.has_value());
  std::shared_ptr<PendingVideoFrame> pending = *next;
  EXPECT_EQ(pending->Frame.Index, 42u);
  // The payload travels by reference: the consumer reads the reader's memory.
  EXPECT_EQ(pending->Frame.Payload.data(), bytes.data());
  EXPECT_EQ(pending->Frame.Payload.size(), bytes.size());

  cancel();
  // A timeout is the wanted outcome: after the cancel the producer is still blocked. The error
  // passed to Complete then wins over the token's cancellation error.
  EXPECT_EQ(result.wait_for(30ms), std::future_status::timeout) << "returned before completion";
  base::Error staging = base::NewError("staging failed");
  std::thread([pending, staging] { pending->Complete(staging); }).join();  // any thread may complete
  base::Error err = result.get();
  EXPECT_TRUE(err.SameAs(staging)) << err.Text();
}

// The producer is released by the first call, and later ones change nothing, whether they bring an
// error or success.
TEST(VideoBridgeTest, OnlyTheFirstCompletionCounts) {
  auto bridge = NewVideoBridge();
  auto result = std::async(std::launch::async, [&] { return bridge->ConsumeVideo(base::Token(), VideoFrame{}); });
  auto next = bridge->Next(base::Token());
  ASSERT_TRUE(next.has_value());
  base::Error first = base::NewError("first");
  (*next)->Complete(first);
  (*next)->Complete(base::NewError("second"));
  (*next)->Complete(base::Error{});
  EXPECT_TRUE(result.get().SameAs(first));
}

// The reverse of the case above: a success given first is not turned into a failure by a later
// error.
TEST(VideoBridgeTest, SuccessfulCompletionReturnsNoError) {
  auto bridge = NewVideoBridge();
  auto result = std::async(std::launch::async, [&] { return bridge->ConsumeVideo(base::Token(), VideoFrame{}); });
  auto next = bridge->Next(base::Token());
  ASSERT_TRUE(next.has_value());
  (*next)->Complete(base::Error{});
  (*next)->Complete(base::NewError("late"));
  EXPECT_FALSE(result.get());
}

TEST(VideoBridgeTest, GenerationAndSourceComeFromTheToken) {
  auto bridge = NewVideoBridge();
  const FeedConfig feed{"/dev/shm/mxl", "5fbec3b1-1b0f-417d-9059-8b94a47197ed", true};
  base::Token tok = withVideoSource(withGeneration(base::Token(), 12), feed);
  auto result = std::async(std::launch::async, [&] { return bridge->ConsumeVideo(tok, VideoFrame{}); });
  auto next = bridge->Next(base::Token());
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ((*next)->Generation, 12u);
  EXPECT_EQ((*next)->Source, feed);
  (*next)->Complete({});
  EXPECT_FALSE(result.get());

  // A token without these values gives generation 0 and an empty feed. It also shows that nothing
  // of the previous frame's 12 and feed lingers in the bridge.
  auto bare = std::async(std::launch::async, [&] { return bridge->ConsumeVideo(base::Token(), VideoFrame{}); });
  auto plain = bridge->Next(base::Token());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ((*plain)->Generation, 0u);
  EXPECT_EQ((*plain)->Source, FeedConfig{});
  (*plain)->Complete({});
  EXPECT_FALSE(bare.get());
}

TEST(VideoBridgeTest, NextReturnsTheDeadlineErrorWhenNothingIsOffered) {
  auto bridge = NewVideoBridge();
  base::FakeClock clock;
  auto [tok, cancel] = base::WithTimeout(base::WithClock(base::Token(), clock), 2ms);
  // The clock may move before or after Next begins to wait. A deadline that has already passed has
  // to end the call just as one that passes during the wait.
  std::thread mover([&] { clock.Advance(2ms); });
  auto next = bridge->Next(tok);
  mover.join();
  cancel();
  ASSERT_FALSE(next.has_value());
  EXPECT_TRUE(next.error().SameAs(base::ErrDeadlineExceeded));
}

TEST(VideoBridgeTest, ReleasingAFrameUncompletedReleasesTheWorker) {
  auto bridge = NewVideoBridge();
  auto result = std::async(std::launch::async, [&] { return bridge->ConsumeVideo(base::Token(), VideoFrame{}); });
  {
    // The returned pointer is the consumer's sole hold on the frame. Leaving this block destroys
    // it without Complete, and the producer gets ErrVideoFrameAbandoned instead of waiting for
    // good.
    auto next = bridge->Next(base::Token());
    ASSERT_TRUE(next.has_value());
  }
  EXPECT_TRUE(result.get().SameAs(ErrVideoFrameAbandoned));
}

// ConsumeVideo returns after the completion, so frame i + 1 cannot be offered while frame i is
// held. A queue that let the producer run ahead is not needed to keep the order.
TEST(VideoBridgeTest, FramesPassOneAtATimeInOrder) {
  auto bridge = NewVideoBridge();
  std::vector<std::uint8_t> bytes(8);
  auto producer = std::async(std::launch::async, [&] {
    for (std::uint64_t i = 1; i <= 50; ++i) {
      // The first error ends the loop and becomes the future's value, so the final check covers
      // the 50 calls together.
      if (base::Error err = bridge->ConsumeVideo(base::Token(), frameWithPayload(bytes, i))) return err;
    }
    return base::Error{};
  });
  for (std::uint64_t i = 1; i <= 50; ++i) {
    auto next = bridge->Next(base::Token());
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ((*next)->Frame.Index, i);
    (*next)->Complete({});
  }
  EXPECT_FALSE(producer.get());
}

}  // namespace
}  // namespace lumetta::playback
