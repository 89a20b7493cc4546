/*
 * Opens an audio flow and builds the reader that plays it. openFeedSource checks the token and
 * feed and opens the source, whose sample rate then fixes the batch size for the reader's whole
 * life. Ownership moves from the opened source into the reader, and any failure on the way comes
 * back as an error.
 */
#include "adapter/mxl/audio_factory.hpp"

#include <utility>

#include "adapter/mxl/audio_batch_size.hpp"
#include "adapter/mxl/open_checks.hpp"
#include "adapter/mxl/video_factory.hpp"
#include "source/audio_source.hpp"
#include "source/source_error.hpp"

namespace lumetta::adapter::mxl {

const base::Error ErrAudioFeedNotConfigured = base::NewError("audio feed is not configured");

// An opening error goes back unchanged; openFeedSource puts "open local MXL audio" around it.
base::Result<std::unique_ptr<localAudioSource>> openLocalAudioSource(const std::string& domain,
                                                                     const std::string& uuid) {
  auto s = source::OpenAudio(domain, uuid);
  if (!s) return base::Fail(s.error());
  return std::make_unique<audioSourceOf<source::AudioSource>>(std::move(*s));
}

base::Result<std::unique_ptr<audioReader>> openAudioReader(const base::Token& token,
                                                           const playback::FeedConfig& feed,
                                                           const AudioFactory& factory,
                                                           const audioOpenFunc& open, nowFunc now,
                                                           temporaryWaitFunc wait) {
  auto src = openFeedSource(token, feed, "audio", ErrAudioFeedNotConfigured, open);
  if (!src) return base::Fail(src.error());
  std::unique_ptr<localAudioSource> s = std::move(*src);
  const source::Rational rate = s->Rate();
  // With the default 10ms, a rate of 48000/1 gives 480 samples; the result is rounded down but is
  // at least 1.
  auto batch = audioBatchSize(rate.Numerator, rate.Denominator,
                              orDefault(factory.BatchDuration, kDefaultAudioBatchDuration));
  // The source is already open here, so it is closed before the rate or duration is reported as
  // invalid.
  if (!batch) {
    s->Close();
    return base::Fail(
        source::NewSourceError("calculate audio batch", source::ErrorKindInvalid, batch.error()));
  }
  // Taken while s still holds the source, which the next statement hands over.
  const std::uint64_t channels = s->Channels();
  return std::make_unique<audioReader>(std::move(s), orDefault(factory.ReadTimeout, kDefaultAudioReadTimeout),
                                       *batch, channels, rate.Numerator, rate.Denominator,
                                       orDefault(factory.UnavailableAfter, kDefaultUnavailableAfter),
                                       std::move(now), std::move(wait));
}

base::Result<std::unique_ptr<playback::AudioReader>> AudioFactory::OpenAudio(
    const base::Token& token, const playback::FeedConfig& feed) {
  // Leaves out the clock and the wait, so the real ones are used.
  auto r = openAudioReader(token, feed, *this, openLocalAudioSource);
  if (!r) return base::Fail(r.error());
  return std::unique_ptr<playback::AudioReader>(std::move(*r));
}

}  // namespace lumetta::adapter::mxl
