/*
 * A worker blocks in ConsumeVideo while the frame loop takes its frame through Next or
 * NextFromEach and answers with Complete. The shared record crosses on requests_, and the outcome
 * comes back on the record's own result_. The token can call off the first step but not the
 * second, so a taken frame must be completed or let go before the worker can move on.
 */
#include "playback/video_bridge.hpp"

#include "base/select.hpp"
#include "playback/context_values.hpp"

namespace lumetta::playback {

const base::Error ErrVideoFrameAbandoned = base::NewError("video frame released without completion");

PendingVideoFrame::PendingVideoFrame(VideoFrame frame, std::uint64_t generation, FeedConfig source)
    : Frame(std::move(frame)), Generation(generation), Source(std::move(source)) {}

void PendingVideoFrame::Complete(base::Error err) {
  // The handle's deleter calls this even for a frame already completed; exchange then returns true
  // and the first outcome stands.
  if (completeOnce_.exchange(true, std::memory_order_acq_rel)) return;
  result_.TrySend(std::move(err));
}

base::Error VideoBridge::ConsumeVideo(const base::Token& token, const VideoFrame& frame) {
  auto pending =
      std::make_shared<PendingVideoFrame>(frame, generationFromContext(token), videoSourceFromContext(token));
  base::Chan<base::Error> result = pending->result_;
  // The consumer's handle shares the record but completes it when the last copy goes, so a taker
  // that forgets to complete cannot leave this worker waiting for ever.
  std::shared_ptr<PendingVideoFrame> handle(
      pending.get(), [keep = pending](PendingVideoFrame* p) { p->Complete(ErrVideoFrameAbandoned); });

  bool delivered = false;
  base::Select().Send(requests_, std::move(handle), [&] { delivered = true; }).Done(token).Wait();
  if (!delivered) return token.Err();
  // Taken: completion is the only way out, whatever the token does now.
  return result.Recv().value_or(base::Error{});
}

base::Result<std::shared_ptr<PendingVideoFrame>> VideoBridge::Next(const base::Token& token) {
  std::shared_ptr<PendingVideoFrame> frame;
  bool ended = false;
  base::Select()
      .Recv(requests_,
            [&](std::optional<std::shared_ptr<PendingVideoFrame>> p) {
              frame = std::move(p).value_or(nullptr);
            })
      .Done(token, [&] { ended = true; })
      .Wait();
  if (ended || !frame) return base::Fail(token.Err());
  return frame;
}

base::Result<std::vector<std::shared_ptr<PendingVideoFrame>>> NextFromEach(
    const base::Token& token, std::span<const std::shared_ptr<VideoBridge>> bridges) {
  std::vector<std::shared_ptr<PendingVideoFrame>> taken(bridges.size());
  // The index is captured by value because the handlers run in Wait, after the loop variable that
  // supplied it is gone.
  const auto keep = [&taken](std::size_t i) {
    return [&taken, i](std::optional<std::shared_ptr<PendingVideoFrame>> p) {
      taken[i] = std::move(p).value_or(nullptr);
    };
  };
  // Null bridges add no case, so with nothing but null entries this waits for the token alone.
  base::Select first;
  for (std::size_t i = 0; i < bridges.size(); ++i) {
    if (bridges[i]) first.Recv(bridges[i]->requests_, keep(i));
  }
  bool ended = false;
  first.Done(token, [&] { ended = true; }).Wait();
  if (ended) return base::Fail(token.Err());
  // The first wait filled one entry; this pass polls the rest. With bridges A, null, C and C
  // first, A is polled, entry 1 stays null and C is skipped, so its frame is not overwritten.
  for (std::size_t i = 0; i < bridges.size(); ++i) {
    if (!bridges[i] || taken[i]) continue;
    base::Select().Recv(bridges[i]->requests_, keep(i)).Default([] {}).Wait();
  }
  return taken;
}

std::shared_ptr<VideoBridge> NewVideoBridge() {
  return std::make_shared<VideoBridge>();
}

}  // namespace lumetta::playback
