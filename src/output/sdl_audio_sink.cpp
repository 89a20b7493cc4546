/*
 * Turns planar float32 batches into interleaved bytes and queues them on an SDL stream, holding
 * the caller back while too much is waiting. ConsumeAudio checks and copies the batch before it
 * touches the stream, so a bad batch leaves an open stream as it was. It then opens or reopens the
 * stream if the format changed, refuses or waits on a full queue, and hands the batch to
 * steerAndPut, which adjusts the rate, pads or drops, and queues the rest. The stream, its format,
 * the stall mark, the steering state and the figures carry over from one batch to the next.
 */
#include "output/sdl_audio_sink.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/duration.hpp"
#include "base/mapped_read.hpp"
#include "playback/sink_errors.hpp"

namespace lumetta::output {

const base::Error ErrInvalidAudioOutputFormat = base::NewError("invalid audio output format");
const base::Error ErrInvalidAudioFrame = base::NewError("invalid audio frame");
const base::Error ErrAudioChannelPayloadTooSmall = base::NewError("audio channel payload is too small");
const base::Error ErrQueueSDLAudioData = base::NewError("queue SDL audio data");
const base::Error ErrOpenSDLAudioStream = base::NewError("open SDL audio stream");
const base::Error ErrResumeSDLAudioStream = base::NewError("resume SDL audio stream");

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// "<sentinel>: <detail>", the sentinel kept as the cause.
base::Error detailed(const base::Error& sentinel, const std::string& detail) {
  return base::WrapText(sentinel, sentinel.Text() + ": " + detail);
}

}  // namespace

base::Result<audioFormat> audioOutputFormat(const playback::AudioFrame& frame) {
  const uint64_t channels = frame.Channels;
  const int64_t num = frame.SampleRateNumerator;
  const int64_t den = frame.SampleRateDenominator;
  // Only a whole number of samples per second passes: 48000/1 and 96000/2 both give 48000, while
  // 48000/1001 leaves a remainder and fails. The sign tests come first, so the remainder is never
  // taken with a zero denominator.
  if (channels < 1 || channels > static_cast<uint64_t>(kInt32Max) || num <= 0 || den <= 0 || num % den != 0) {
    return base::Fail(
        detailed(ErrInvalidAudioOutputFormat, fmt::format("channels={} rate={}/{}", channels, num, den)));
  }
  const int64_t frequency = num / den;
  if (frequency < 1 || frequency > kInt32Max) {
    return base::Fail(detailed(ErrInvalidAudioOutputFormat, fmt::format("frequency={}", frequency)));
  }
  return audioFormat{static_cast<int32_t>(channels), static_cast<int32_t>(frequency)};
}

base::Result<std::vector<std::uint8_t>> InterleaveF32(const playback::AudioFrame& frame) {
  const uint64_t channels = frame.Channels;
  const uint64_t count = frame.SampleCount;
  if (channels < 1 || count < 1 || frame.SampleRateNumerator <= 0 || frame.SampleRateDenominator <= 0 ||
      frame.Samples.size() != channels) {
    return base::Fail(ErrInvalidAudioFrame);
  }
  // Worked out in 128 bits because the 64-bit product could wrap: a count of 2^62 times 4 would
  // come out as 0 and pass the check. As channels is at least 1, a total that passes also proves
  // that count * 4 fits below.
  const unsigned __int128 total = static_cast<unsigned __int128>(count) * 4u * channels;
  if (total > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) {
    return base::Fail(ErrInvalidAudioFrame);
  }
  const uint64_t channelBytes = count * 4;
  for (const auto& buf : frame.Samples) {
    if (buf.size() < channelBytes) return base::Fail(ErrAudioChannelPayloadTooSmall);
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(total));
  std::uint8_t* dst = out.data();
  const std::size_t stride = static_cast<std::size_t>(channels) * 4;
  // The samples are the writer's shared memory: a file shrunk under them is an error, never a signal.
  for (uint64_t j = 0; j < channels; ++j) {
    const std::uint8_t* src = frame.Samples[j].data();
    base::MappedReadGuard mapped(src, channelBytes);
    // Sample i of channel j lands at byte (i * channels + j) * 4: in stereo, sample 3 of channel 1
    // goes to byte 28.
    std::uint8_t* d = dst + j * 4;
    for (uint64_t i = 0; i < count; ++i, d += stride, src += 4) std::memcpy(d, src, 4);
    // Known only after the copy, so the partly filled buffer is given up here and none of it
    // reaches the stream.
    if (mapped.Faulted()) return base::Fail(base::ErrMappedFileTruncated);
  }
  return out;
}

SDLAudioSink::SDLAudioSink(sdl::AudioDeviceID deviceID, std::shared_ptr<audioBackend> backend,
                           audioQueuePolicy policy, std::chrono::nanoseconds queuePoll,
                           audioQueueWaitFunc wait, audioOutputObserver observer)
    : deviceID_(deviceID),
      backend_(std::move(backend)),
      policy_(policy),
      queuePoll_(queuePoll),
      wait_(std::move(wait)),
      observer_(std::move(observer)) {}

base::Error SDLAudioSink::stalled(const std::string& detail) {
  // The stream is kept: destroying it waits for the device's thread, which may be the stuck part.
  return base::MakeError(playback::audioOutputUnavailable{detailed(playback::ErrAudioOutputStalled, detail)});
}

SDLAudioSink::~SDLAudioSink() {
  Close();
}

base::Error SDLAudioSink::Close() {
  // With no stream this does nothing, so the destructor may follow an earlier Close. The stall
  // mark goes with the stream because it counts bytes of that stream's queue and means nothing for
  // the next one.
  if (stream_) {
    backend_->Destroy(stream_);
    stream_ = nullptr;
    format_ = {};
    stalledAt_ = -1;
  }
  return base::Error{};
}

base::Error SDLAudioSink::recreateStream(int32_t channels, int32_t frequency) {
  Close();  // audio still queued in the old stream is dropped
  sdl::AudioSpec audioSpec;
  audioSpec.Format = kAudioF32LE;
  audioSpec.Channels = channels;
  audioSpec.Freq = frequency;
  // The device failing to open or start is marked as such: the synchronized worker keeps the
  // picture playing and tries again, where any other sink failure ends its run.
  auto unavailable = [](base::Error err) { return base::MakeError(playback::audioOutputUnavailable{err}); };
  sdl::AudioStream* s = backend_->Open(deviceID_, audioSpec);
  if (!s) return unavailable(detailed(ErrOpenSDLAudioStream, backend_->Error()));
  if (!backend_->Resume(s)) {
    backend_->Destroy(s);
    return unavailable(detailed(ErrResumeSDLAudioStream, backend_->Error()));
  }
  // Stored only once the stream is open and running. After a failure above, stream_ is still null
  // from Close, so the next valid batch tries to open again.
  stream_ = s;
  format_ = audioFormat{channels, frequency};
  // A new stream starts empty at the normal rate; the clocks' difference learned so far still holds.
  steering_.ratio = 1;
  steering_.filteredError = 0;
  steering_.flowing = false;  // its first empty queue is no gap
  // steerAndPut skips the backend call when the ratio has not changed, so a value left from the
  // old stream could leave the new one at the wrong rate.
  appliedRatio_ = 1;
  figures_.deviceBuffer = backend_->DeviceBuffer(s);
  return base::Error{};
}

base::Error SDLAudioSink::ConsumeAudio(const base::Token& token, const playback::AudioFrame& frame) {
  if (base::Error err = token.Err()) return err;
  auto fmtResult = audioOutputFormat(frame);
  if (!fmtResult) return fmtResult.error();
  auto bytes = InterleaveF32(frame);
  if (!bytes) return bytes.error();
  if (!stream_ || format_ != *fmtResult) {
    if (base::Error err = recreateStream(fmtResult->channels, fmtResult->frequency)) return err;
  }
  if (stalledAt_ >= 0) {
    // Stalled before: refused at once until the device has taken some of what it holds, so the
    // caller does not wait again for a device that is still stuck.
    const int32_t queued = backend_->Queued(stream_);
    if (queued < 0) return detailed(ErrQueueSDLAudioData, "query queued bytes: " + backend_->Error());
    // With a mark of 96000 bytes, a reading of 96000 is refused again and 95999 lifts the mark;
    // the batch then goes through the usual wait with a fresh stall count.
    if (queued >= stalledAt_) return stalled("the device still takes no sound");
    stalledAt_ = -1;
  }
  const int64_t batchBytes = static_cast<int64_t>(bytes->size());
  const int64_t frameBytes = int64_t{fmtResult->channels} * 4;
  // The queue limit in bytes of this format; SDL counts its queue in an int.
  const __int128 limit =
      static_cast<__int128>(policy_.maxQueued.count()) * fmtResult->frequency * frameBytes / 1'000'000'000;
  if (policy_.maxQueued <= base::Duration(0) || limit > kInt32Max || batchBytes > kInt32Max) {
    return detailed(ErrInvalidAudioOutputFormat, fmt::format("batch bytes={} queue limit={}", batchBytes,
                                                             base::FormatDuration(policy_.maxQueued)));
  }
  int64_t lastQueued = -1;
  base::Duration untaken{0};  // how long a full queue has not shrunk, counted in polls
  for (;;) {
    const int32_t queued = backend_->Queued(stream_);
    if (queued < 0) return detailed(ErrQueueSDLAudioData, "query queued bytes: " + backend_->Error());
    // The batch itself is not counted, so the queue may end up over the limit by a batch and its
    // padding, and a batch longer than the limit still gets through.
    if (queued <= limit) return steerAndPut(*fmtResult, *bytes, queued);
    // The first full reading only sets the baseline, and any shrinking starts the count again.
    // With a 100 ms poll, the sixth full reading in a row without shrinking makes 500 ms and
    // counts as a stall.
    untaken = lastQueued >= 0 && queued >= lastQueued ? untaken + queuePoll_ : base::Duration(0);
    lastQueued = queued;
    if (untaken >= kAudioStallAfter) {
      stalledAt_ = queued;
      return stalled(fmt::format("the device took no sound for {}", base::FormatDuration(untaken)));
    }
    if (base::Error err = wait_(token, queuePoll_)) {
      // A cancelled token may be what ended the wait, so its own error is preferred to the one the
      // wait returned.
      if (base::Error tokErr = token.Err()) return tokErr;
      return err;
    }
  }
}

// Needs an open stream and the byte count just read from it. The order matters: the rate is set
// first, then silence is queued, then what is left of the batch, so the padding plays before the
// new sound.
base::Error SDLAudioSink::steerAndPut(const audioFormat& format, std::span<const std::uint8_t> bytes,
                                      int64_t queued) {
  const int64_t frameBytes = int64_t{format.channels} * 4;
  auto toTime = [&](int64_t frames) {
    return base::Duration(
        static_cast<int64_t>(static_cast<__int128>(frames) * 1'000'000'000 / format.frequency));
  };
  auto toFrames = [&](base::Duration d) {
    return static_cast<int64_t>(static_cast<__int128>(d.count()) * format.frequency / 1'000'000'000);
  };
  const int64_t batchFrames = static_cast<int64_t>(bytes.size()) / frameBytes;
  // Bytes become whole frames and then time: 38400 bytes of stereo at 48000 Hz are 4800 frames, or
  // 100 ms.
  figures_.queued = toTime(queued / frameBytes);
  figures_.ahead = figures_.queued;
  if (policy_.steering.target > base::Duration(0)) {
    const audioSteeringStep step =
        steerAudioQueue(steering_, policy_.steering, figures_.queued, toTime(batchFrames));
    if (step.ratio != appliedRatio_) {
      if (!backend_->SetFrequencyRatio(stream_, static_cast<float>(step.ratio))) {
        return detailed(ErrQueueSDLAudioData, "set frequency ratio: " + backend_->Error());
      }
      // Recorded only after the stream took the ratio; after a failure the old value stays, so a
      // later batch whose step still differs from it sets the rate again.
      appliedRatio_ = step.ratio;
    }
    if (const int64_t padFrames = toFrames(step.pad); padFrames > 0) {
      silence_.assign(static_cast<std::size_t>(padFrames * frameBytes), 0);  // 0.0f is all zero bytes
      if (!backend_->Put(stream_, silence_)) return detailed(ErrQueueSDLAudioData, backend_->Error());
      figures_.padded += static_cast<std::uint64_t>(padFrames);
      figures_.ahead += toTime(padFrames);
    }
    // Capped at the batch, since subspan must not start past the end: a 15 ms drop at 48000 Hz is
    // 720 frames, but a batch of 480 loses only 480. The cut is at the front and in whole frames,
    // which keeps the channels in step.
    const int64_t dropFrames = std::min(toFrames(step.drop), batchFrames);
    figures_.dropped += static_cast<std::uint64_t>(dropFrames);
    bytes = bytes.subspan(static_cast<std::size_t>(dropFrames * frameBytes));
    figures_.driftPpm = driftPpm(steering_);
    figures_.ratio = appliedRatio_;
    figures_.target = step.target;
    figures_.underruns = steering_.underruns;
  }
  // A batch dropped entirely has nothing to queue, yet the observer is still told. A failed put
  // returns before that.
  if (!bytes.empty() && !backend_->Put(stream_, bytes))
    return detailed(ErrQueueSDLAudioData, backend_->Error());
  if (observer_) observer_(figures_);
  return base::Error{};
}

}  // namespace lumetta::output
