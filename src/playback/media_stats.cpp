#include "playback/media_stats.hpp"

#include <limits>
#include <mutex>

namespace lumetta::playback {

namespace {
constexpr base::Duration kWindow = std::chrono::seconds(1);

// Whole nanoseconds, truncated toward zero; saturated where a double leaves the 64-bit range.
base::Duration truncatedNanos(double ns) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (ns >= kLimit) return base::Duration(std::numeric_limits<std::int64_t>::max());
  if (ns <= -kLimit) return base::Duration(std::numeric_limits<std::int64_t>::min());
  return base::Duration(static_cast<std::int64_t>(ns));
}
bool sameFeed(const FeedConfig& a, const FeedConfig& b) {
  return a.Domain == b.Domain && a.UUID == b.UUID;
}
}  // namespace

bool MeasuredOn(const FeedConfig& source, const FeedConfig& feed) {
  return source.UUID.empty() || sameFeed(source, feed);
}

void MediaStatsStore::ObserveVideo(const VideoFrame& frame, const FeedConfig& source) {
  const base::SteadyTime t = now->Monotonic();
  std::unique_lock lk(mu);
  VideoMediaStats& v = snapshot.Video;
  if (v.Available && !sameFeed(v.Source, source)) {
    // Another feed: nothing measured on the previous one may be shown under this one.
    v = VideoMediaStats{};
    lastVideoAt.reset();
    videoWindowAt.reset();
    videoWindowCount = 0;
  }
  // Copied once per feed, not per frame: a same feed's source is already the one recorded.
  if (!v.Available) v.Source = FeedConfig{source.Domain, source.UUID, false};
  v.Available = true;
  v.Label = frame.Label;
  v.Index = frame.Index;
  v.Width = frame.Width;
  v.Height = frame.Height;
  v.Stride = frame.Stride;
  v.PayloadSize = frame.Size;
  if (frame.FrameRateDenominator > 0) {
    v.DeclaredFPS =
        static_cast<double>(frame.FrameRateNumerator) / static_cast<double>(frame.FrameRateDenominator);
  }
  if (lastVideoAt) v.FrameDT = t - *lastVideoAt;
  lastVideoAt = t;
  if (frame.Invalid) ++v.Invalid;

  // The first window counts the frame that opened it as well as the one that closes it; later
  // windows start at 0 at the previous closing frame.
  if (!videoWindowAt) videoWindowAt = t;
  ++videoWindowCount;
  const base::Duration elapsed = t - *videoWindowAt;
  if (elapsed >= kWindow) {
    v.ReceivedFPS = static_cast<double>(videoWindowCount) / (static_cast<double>(elapsed.count()) / 1e9);
    videoWindowAt = t;
    videoWindowCount = 0;
  }
}

void MediaStatsStore::ObserveAudio(const AudioFrame& batch, const FeedConfig& source) {
  std::unique_lock lk(mu);
  AudioMediaStats& a = snapshot.Audio;
  if (a.Available && !sameFeed(a.Source, source)) a = AudioMediaStats{};
  if (!a.Available) a.Source = FeedConfig{source.Domain, source.UUID, false};
  a.Available = true;
  a.Label = batch.Label;
  a.Index = batch.Index;
  a.Channels = batch.Channels;
  a.SampleCount = batch.SampleCount;
  if (batch.SampleRateDenominator > 0) {
    a.SampleRateHz =
        static_cast<double>(batch.SampleRateNumerator) / static_cast<double>(batch.SampleRateDenominator);
  }
  if (a.SampleRateHz > 0) {
    a.BatchDuration = truncatedNanos(1e9 * static_cast<double>(batch.SampleCount) / a.SampleRateHz);
  }
}

void MediaStatsStore::ObserveAudioOutput(const AudioOutputStats& output) {
  std::unique_lock lk(mu);
  snapshot.Output = output;
  snapshot.Output.Available = true;
}

MediaStatsSnapshot MediaStatsStore::Snapshot() const {
  std::shared_lock lk(mu);
  return snapshot;
}

std::shared_ptr<MediaStatsStore> NewMediaStatsStore() {
  return NewMediaStatsStore(base::SystemClock());
}

std::shared_ptr<MediaStatsStore> NewMediaStatsStore(const base::Clock& now) {
  return std::make_shared<MediaStatsStore>(now);
}

}  // namespace lumetta::playback
