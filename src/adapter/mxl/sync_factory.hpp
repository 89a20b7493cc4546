#pragma once
// Opens synchronized readers on a video and an audio flow of one MXL domain. A plain value without
// state: fields that are zero, negative or empty take their defaults when a reader is opened.
#include <functional>
#include <memory>
#include <string>

#include "adapter/mxl/local_sources.hpp"
#include "adapter/mxl/sync_reader.hpp"
#include "base/duration.hpp"
#include "playback/contracts.hpp"

namespace lumetta::adapter::mxl {

inline constexpr base::Duration kDefaultSyncReadTimeout = std::chrono::milliseconds(200);

// "sync video feed is not configured", "sync audio feed is not configured",
// "native MXL synchronization requires matching domains"
extern const base::Error ErrSyncVideoFeedNotConfigured;
extern const base::Error ErrSyncAudioFeedNotConfigured;
extern const base::Error ErrSyncDomainsDiffer;

// Opens the synchronized source of (domain, video UUID, audio UUID).
using syncOpenFunc = std::function<base::Result<std::unique_ptr<localSyncSource>>(
    const std::string&, const std::string&, const std::string&)>;

// The MXL synchronized source (source::OpenSameDomainSync) behind the seam.
base::Result<std::unique_ptr<localSyncSource>> openLocalSyncSource(const std::string& domain,
                                                                   const std::string& videoUUID,
                                                                   const std::string& audioUUID);

struct SyncFactory final : playback::SyncReaderFactory {
  base::Duration ReadTimeout{0};  // longest wait for synchronized data; default 200ms
  syncOpenFunc open;              // default openLocalSyncSource

  base::Result<std::unique_ptr<playback::SyncReader>> OpenSync(const base::Token& token,
                                                               const playback::FeedConfig& video,
                                                               const playback::FeedConfig& audio) override;
};

}  // namespace lumetta::adapter::mxl
