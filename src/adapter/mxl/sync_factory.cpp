/*
 * Opens one synchronized source for a video and an audio flow and wraps it in a syncReader.
 * OpenSync checks both configurations before it opens anything, and it checks the token at the
 * start and again after opening. Configuration failures become SourceErrors of the invalid kind,
 * whose operation text tells the video feed, the audio feed and the pair apart.
 */
#include "adapter/mxl/sync_factory.hpp"

#include <utility>

#include "adapter/mxl/open_checks.hpp"
#include "source/source_error.hpp"
#include "source/sync_source.hpp"

namespace lumetta::adapter::mxl {

const base::Error ErrSyncVideoFeedNotConfigured = base::NewError("sync video feed is not configured");
const base::Error ErrSyncAudioFeedNotConfigured = base::NewError("sync audio feed is not configured");
const base::Error ErrSyncDomainsDiffer =
    base::NewError("native MXL synchronization requires matching domains");

base::Result<std::unique_ptr<localSyncSource>> openLocalSyncSource(const std::string& domain,
                                                                   const std::string& videoUUID,
                                                                   const std::string& audioUUID) {
  auto s = source::OpenSameDomainSync(domain, videoUUID, audioUUID);
  if (!s) return base::Fail(s.error());
  return std::make_unique<syncSourceOf<source::SyncSource>>(std::move(*s));
}

base::Result<std::unique_ptr<playback::SyncReader>> SyncFactory::OpenSync(const base::Token& token,
                                                                          const playback::FeedConfig& video,
                                                                          const playback::FeedConfig& audio) {
  using source::ErrorKindInvalid;
  using source::NewSourceError;
  if (base::Error err = token.Err()) return base::Fail(err);
  // Both feeds go through Validate before either UUID is tested, so an invalid audio feed is
  // reported ahead of a missing video UUID.
  if (base::Error err = video.Validate()) {
    return base::Fail(NewSourceError("validate sync video feed", ErrorKindInvalid, err));
  }
  if (base::Error err = audio.Validate()) {
    return base::Fail(NewSourceError("validate sync audio feed", ErrorKindInvalid, err));
  }
  if (video.UUID.empty()) {
    return base::Fail(
        NewSourceError("validate sync video feed", ErrorKindInvalid, ErrSyncVideoFeedNotConfigured));
  }
  if (audio.UUID.empty()) {
    return base::Fail(
        NewSourceError("validate sync audio feed", ErrorKindInvalid, ErrSyncAudioFeedNotConfigured));
  }
  // The open call takes a single domain, so video.Domain can stand for both feeds only once they
  // are equal.
  if (video.Domain != audio.Domain) {
    return base::Fail(
        NewSourceError("validate native MXL sync group", ErrorKindInvalid, ErrSyncDomainsDiffer));
  }
  // The conditional yields a temporary, a copy of open when one is set, and binding it to the
  // const reference keeps it alive until the function returns.
  const syncOpenFunc& openFn = open ? open : syncOpenFunc(openLocalSyncSource);
  auto src = openFn(video.Domain, video.UUID, audio.UUID);
  if (!src) return base::Fail(base::Wrap(src.error(), "open native MXL sync group"));
  std::unique_ptr<localSyncSource> s = std::move(*src);
  // Opening takes no token, so a cancellation during it shows up here, and the new source is
  // closed instead of being handed out.
  if (base::Error err = token.Err()) {
    s->Close();
    return base::Fail(err);
  }
  // Taken before s moves into the reader, which puts this rate on the audio of each step.
  const source::Rational rate = s->AudioRate();
  const base::Duration timeout = orDefault(ReadTimeout, kDefaultSyncReadTimeout);
  return std::unique_ptr<playback::SyncReader>(
      std::make_unique<syncReader>(std::move(s), timeout, rate.Numerator, rate.Denominator));
}

}  // namespace lumetta::adapter::mxl
