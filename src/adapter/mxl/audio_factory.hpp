#pragma once
// Opens audio readers on MXL audio flows. A plain value without state: fields that are zero or
// negative take their defaults when a reader is opened, so a zero factory is the usual one.
#include <functional>
#include <memory>
#include <string>

#include "adapter/mxl/audio_reader.hpp"
#include "adapter/mxl/gap_riding.hpp"
#include "adapter/mxl/local_sources.hpp"
#include "base/duration.hpp"
#include "playback/contracts.hpp"

namespace lumetta::adapter::mxl {

inline constexpr base::Duration kDefaultAudioReadTimeout = std::chrono::milliseconds(20);
inline constexpr base::Duration kDefaultAudioBatchDuration = std::chrono::milliseconds(10);

// "audio feed is not configured"
extern const base::Error ErrAudioFeedNotConfigured;

struct AudioFactory final : playback::AudioReaderFactory {
  base::Duration ReadTimeout{0};       // longest wait for one batch; default 20ms
  base::Duration BatchDuration{0};     // play time of one batch; default 10ms
  base::Duration UnavailableAfter{0};  // how long temporary failures are ridden out; default 2s

  base::Result<std::unique_ptr<playback::AudioReader>> OpenAudio(const base::Token& token,
                                                                 const playback::FeedConfig& feed) override;
};

// Opens the audio source of a feed (domain, flow UUID).
using audioOpenFunc =
    std::function<base::Result<std::unique_ptr<localAudioSource>>(const std::string&, const std::string&)>;

// OpenAudio with the source opening, the clock and the wait supplied (empty: the real ones).
base::Result<std::unique_ptr<audioReader>> openAudioReader(const base::Token& token,
                                                           const playback::FeedConfig& feed,
                                                           const AudioFactory& factory,
                                                           const audioOpenFunc& open, nowFunc now = {},
                                                           temporaryWaitFunc wait = {});

// The MXL audio source (source::OpenAudio) behind the seam.
base::Result<std::unique_ptr<localAudioSource>> openLocalAudioSource(const std::string& domain,
                                                                     const std::string& uuid);

}  // namespace lumetta::adapter::mxl
