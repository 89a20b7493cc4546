#pragma once
// Opens video readers on MXL video flows. A plain value without state: fields that are zero or
// negative take their defaults when a reader is opened, so a zero factory is the usual one.
#include <functional>
#include <memory>
#include <string>

#include "adapter/mxl/gap_riding.hpp"
#include "adapter/mxl/local_sources.hpp"
#include "adapter/mxl/video_reader.hpp"
#include "base/duration.hpp"
#include "playback/contracts.hpp"

namespace lumetta::adapter::mxl {

inline constexpr base::Duration kDefaultVideoReadTimeout = std::chrono::milliseconds(200);
inline constexpr base::Duration kDefaultUnavailableAfter = std::chrono::seconds(2);

// "video feed is not configured"
extern const base::Error ErrVideoFeedNotConfigured;

struct VideoFactory final : playback::VideoReaderFactory {
  base::Duration ReadTimeout{0};       // longest wait for one grain; default 200ms
  base::Duration UnavailableAfter{0};  // how long temporary failures are ridden out; default 2s

  base::Result<std::unique_ptr<playback::VideoReader>> OpenVideo(const base::Token& token,
                                                                 const playback::FeedConfig& feed) override;
};

// Opens the video source of a feed (domain, flow UUID).
using videoOpenFunc =
    std::function<base::Result<std::unique_ptr<localVideoSource>>(const std::string&, const std::string&)>;

// OpenVideo with the source opening, the clock and the wait supplied (empty: the real ones).
base::Result<std::unique_ptr<videoReader>> openVideoReader(const base::Token& token,
                                                           const playback::FeedConfig& feed,
                                                           const VideoFactory& factory,
                                                           const videoOpenFunc& open, nowFunc now = {},
                                                           temporaryWaitFunc wait = {});

// The MXL video source (source::OpenVideo) behind the seam.
base::Result<std::unique_ptr<localVideoSource>> openLocalVideoSource(const std::string& domain,
                                                                     const std::string& uuid);

}  // namespace lumetta::adapter::mxl
