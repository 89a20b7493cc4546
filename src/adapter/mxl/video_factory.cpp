/*
 * Opens a video flow and wraps its source in a reader that rides out short gaps.
 * VideoFactory::OpenVideo supplies the local opener to openVideoReader, which gets the source
 * through openFeedSource and builds the reader around it. A failure at either step reaches the
 * caller as the error it came with.
 */
#include "adapter/mxl/video_factory.hpp"

#include <utility>

#include "adapter/mxl/open_checks.hpp"
#include "source/video_source.hpp"

namespace lumetta::adapter::mxl {

const base::Error ErrVideoFeedNotConfigured = base::NewError("video feed is not configured");

base::Result<std::unique_ptr<localVideoSource>> openLocalVideoSource(const std::string& domain,
                                                                     const std::string& uuid) {
  auto s = source::OpenVideo(domain, uuid);
  if (!s) return base::Fail(s.error());
  return std::make_unique<videoSourceOf<source::VideoSource>>(std::move(*s));
}

base::Result<std::unique_ptr<videoReader>> openVideoReader(const base::Token& token,
                                                           const playback::FeedConfig& feed,
                                                           const VideoFactory& factory,
                                                           const videoOpenFunc& open, nowFunc now,
                                                           temporaryWaitFunc wait) {
  auto src = openFeedSource(token, feed, "video", ErrVideoFeedNotConfigured, open);
  if (!src) return base::Fail(src.error());
  // Defaults are worked out here and the const factory keeps its own fields, so one factory can
  // open many readers.
  return std::make_unique<videoReader>(
      std::move(*src), orDefault(factory.ReadTimeout, kDefaultVideoReadTimeout),
      orDefault(factory.UnavailableAfter, kDefaultUnavailableAfter), std::move(now), std::move(wait));
}

base::Result<std::unique_ptr<playback::VideoReader>> VideoFactory::OpenVideo(
    const base::Token& token, const playback::FeedConfig& feed) {
  // The clock and the wait stay empty here, which makes ridingSource fall back to monotonicNow and
  // base::Pause.
  auto r = openVideoReader(token, feed, *this, openLocalVideoSource);
  if (!r) return base::Fail(r.error());
  return std::unique_ptr<playback::VideoReader>(std::move(*r));
}

}  // namespace lumetta::adapter::mxl
