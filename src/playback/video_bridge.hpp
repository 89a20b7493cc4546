#pragma once
// Hand-off of video frames from a worker thread to the frame loop on the main thread. A frame
// passes by rendezvous and the worker stays inside ConsumeVideo until the main thread completes it,
// so the reader's payload memory stays untouched while it is copied, nothing queues up behind a
// frame, and the producer is paced by the display.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/chan.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/config.hpp"
#include "playback/contracts.hpp"
#include "playback/frames.hpp"

namespace lumetta::playback {

// Completion given to a frame whose consumer let go of it without completing it.
extern const base::Error ErrVideoFrameAbandoned;  // "video frame released without completion"

// One frame in transit: offered by ConsumeVideo, taken by Next, completed by the taker.
// Frame, Generation and Source are fixed by the worker before the hand-off and only read after it,
// so the taker reads them without a lock; the rendezvous orders the two threads. The payload they
// point to stays valid until Complete, because the worker waits for it.
class PendingVideoFrame {
 public:
  PendingVideoFrame(VideoFrame frame, std::uint64_t generation, FeedConfig source);
  PendingVideoFrame(const PendingVideoFrame&) = delete;
  PendingVideoFrame& operator=(const PendingVideoFrame&) = delete;

  // Fixed before the hand-off, read-only after it.
  VideoFrame Frame;          // as the reader produced it; the payload is not copied
  std::uint64_t Generation;  // of the runtime whose worker produced it; 0 when unknown
  FeedConfig Source;         // the video feed it comes from; empty when unknown

  // Reports the consumer's outcome to the waiting worker. Only the first call counts; safe from
  // any thread.
  void Complete(base::Error err);

 private:
  friend class VideoBridge;
  std::atomic<bool> completeOnce_{false};  // any thread; the first Complete wins
  // Room for exactly one outcome, so Complete never blocks; the waiting worker receives it.
  base::Chan<base::Error> result_{1};
};

class VideoBridge final : public VideoSink {
 public:
  // Worker side. Returns the token's error when the token ends before the frame is taken; once it
  // is taken, waits for completion whatever the token does, and returns the completion value.
  base::Error ConsumeVideo(const base::Token& token, const VideoFrame& frame) override;

  // Main-thread side: the next offered frame, or the token's error. The caller must Complete every
  // frame it takes, promptly; a frame released uncompleted completes with ErrVideoFrameAbandoned.
  base::Result<std::shared_ptr<PendingVideoFrame>> Next(const base::Token& token);

 private:
  friend base::Result<std::vector<std::shared_ptr<PendingVideoFrame>>> NextFromEach(
      const base::Token& token, std::span<const std::shared_ptr<VideoBridge>> bridges);

  base::Chan<std::shared_ptr<PendingVideoFrame>> requests_{0};  // rendezvous
};

// Main-thread side for several bridges (a grid's tiles): waits until any of them offers a frame or
// the token ends, then takes whatever each of the others offers at that moment without waiting for
// it, so no bridge holds the others up. Entries line up with bridges; null: nothing offered. The
// token's error when nothing came. Every frame taken must be completed, as with Next.
base::Result<std::vector<std::shared_ptr<PendingVideoFrame>>> NextFromEach(
    const base::Token& token, std::span<const std::shared_ptr<VideoBridge>> bridges);

std::shared_ptr<VideoBridge> NewVideoBridge();

}  // namespace lumetta::playback
