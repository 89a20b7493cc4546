#include "source/audio_source.hpp"

#include <limits>
#include <utility>

#include "base/mapped_read.hpp"
#include "source/flow_reading.hpp"

namespace lumetta::source {

base::Error validateAudioFlowInfo(const mxl::mxlFlowInfo& info) {
  const auto& common = info.config.common;
  if (mxl::mxlIsDiscreteDataFormat(common.format)) {
    return NewSourceError("validate audio flow", ErrorKindInvalid, base::NewError("audio flow is discrete"));
  }
  // Only the audio format carries a channel count.
  const std::uint32_t chans =
      common.format == mxl::MXL_DATA_FORMAT_AUDIO ? info.config.continuous.channelCount : 0;
  // A format that is neither discrete nor audio also ends here, because its count was set to 0
  // above.
  if (chans == 0) {
    return NewSourceError("validate audio flow", ErrorKindInvalid,
                          base::NewError("audio flow has no channels"));
  }
  // Both parts must be positive: 48000/1 passes, while 0/1 and 48000/0 are refused.
  if (common.grainRate.numerator <= 0 || common.grainRate.denominator <= 0) {
    return NewSourceError(
        "validate audio flow", ErrorKindInvalid,
        base::Errorf("invalid audio rate: {}/{}", common.grainRate.numerator, common.grainRate.denominator));
  }
  return {};
}

base::Error validateAudioSampleWidth(const mxlapi::Samples& samples, std::uint32_t bufferLength) {
  // The stride is the distance in bytes from one channel's ring to the next, so it is bufferLength
  // times the word size. With a bufferLength of 1024, floats give 4096 and pass, while 8192 gives
  // a width of 8 and is reported as 64-bit. A length of 0 passes, which also keeps the division
  // below from dividing by zero.
  if (bufferLength == 0 || samples.Slices.stride == 4 * std::size_t{bufferLength}) return {};
  const std::size_t width = samples.Slices.stride / bufferLength;
  return NewSourceError(
      "validate audio flow", ErrorKindInvalid,
      base::Errorf("audio samples are {} bytes wide ({}-bit), not 32-bit float", width, width * 8));
}

base::Error probeAudioSampleWidth(mxl::mxlFlowReader reader, const mxl::mxlFlowInfo& info) {
  if (info.runtime.headIndex == 0) return {};
  // One sample is enough because the check looks only at the stride, and the zero time-out keeps
  // the open from waiting for data.
  auto probe = mxlapi::FlowReaderGetSamples(reader, info.runtime.headIndex, 1, base::Duration::zero());
  if (!probe) return {};  // nothing to see yet; every read checks again
  return validateAudioSampleWidth(*probe, info.config.continuous.bufferLength);
}

AudioFrame audioFrameOf(const mxlapi::Samples& samples, std::uint64_t index, std::uint64_t count,
                        std::uint64_t chans, const std::string& label) {
  AudioFrame f;
  f.Index = index;
  f.SampleCount = count;
  f.Channels = chans;
  f.Label = label;
  f.Samples.resize(chans);
  std::shared_ptr<std::vector<std::vector<std::uint8_t>>> joined;
  for (std::uint64_t c = 0; c < chans; ++c) {
    const Bytes first = samples.Channel(0, c);
    const Bytes second = samples.Channel(1, c);
    if (second.empty()) {
      f.Samples[c] = first;
      continue;
    }
    // The batch wrapped around the end of the ring: the one copy made here.
    if (!joined) {
      joined = std::make_shared<std::vector<std::vector<std::uint8_t>>>();
      joined->reserve(chans);
    }
    std::vector<std::uint8_t>& buf = joined->emplace_back(first.size() + second.size());
    // A fault here is seen by the caller's watch; the copy then holds zeros and is not handed out.
    (void)base::CopyMapped(buf.data(), first.data(), first.size());
    (void)base::CopyMapped(buf.data() + first.size(), second.data(), second.size());
    f.Samples[c] = Bytes(buf);
  }
  f.joined = std::move(joined);
  return f;
}

base::Result<std::unique_ptr<AudioSource>> OpenAudio(std::string_view domain, std::string_view flowUUID) {
  // Whatever is open when a step fails is released by the destructor: reader, then instance.
  std::unique_ptr<AudioSource> s(new AudioSource());
  if (base::Error err = s->lib.OpenInstance(domain)) return base::Fail(err);
  base::MappedFaultWatch mapped;  // the open's later reads fault as truncations too
  auto reader = s->lib.OpenReader(domain, flowUUID, "open audio reader");
  if (!reader) return base::Fail(reader.error());
  s->r = *reader;

  auto info = mxlapi::FlowReaderGetInfo(s->r);
  if (!info) return base::Fail(NewSourceError("get audio info", ErrorKindUnavailable, info.error()));
  s->info = *info;

  if (base::Error err = validateAudioFlowInfo(s->info)) return base::Fail(err);
  // A flow that exists but was never written: retried until its producer starts.
  if (s->info.runtime.headIndex == 0) {
    return base::Fail(NewSourceError("open audio reader", ErrorKindUnavailable,
                                     base::NewError("audio flow has no producer data")));
  }

  if (base::Error err = probeAudioSampleWidth(s->r, s->info)) return base::Fail(err);
  if (base::Error err = truncatedRead(mapped, "open audio reader")) return base::Fail(err);

  s->label = flowLabel(s->lib.instance(), flowUUID);
  s->rate = fromMxl(s->info.config.common.grainRate);
  s->chans = s->info.config.continuous.channelCount;
  s->idx = s->info.runtime.headIndex;
  return s;
}

AudioSource::~AudioSource() {
  Close();
}

base::Error AudioSource::Close() {
  r = nullptr;
  return lib.Close();
}

base::Result<AudioFrame> AudioSource::ReadAudioOnceCtx(const base::Token& token, std::uint64_t count,
                                                       base::Duration timeout) {
  if (base::Error err = token.Err()) return base::Fail(err);
  if (!r)
    return base::Fail(NewSourceError("read audio", ErrorKindUnavailable, base::NewError("source is closed")));

  // A count beyond the signed range is refused by the library call as an invalid argument.
  const std::int64_t n = count > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                             ? std::int64_t(-1)
                             : static_cast<std::int64_t>(count);
  // The first batch starts at the head as it stood at open. What was committed before is past, and
  // after a reopen it is what the previous reader played: a writer that stalls but stays alive would
  // have it played again, and counted as playing, after every reconnect.
  if (!started && n > 0) {
    idx += count;
    started = true;
  }
  base::MappedFaultWatch mapped;
  auto samples = mxlapi::FlowReaderGetSamples(r, idx, n, timeout);
  if (base::Error err = token.Err()) return base::Fail(err);
  if (base::Error err = truncatedRead(mapped, "read audio")) return base::Fail(err);
  if (!samples) {
    const readOutcome o = classifyRead(samples.error());
    if (o.jump) {
      auto runtime = mxlapi::FlowReaderGetRuntimeInfo(r);
      if (!runtime)
        return base::Fail(NewSourceError("read audio runtime", ErrorKindUnavailable, runtime.error()));
      idx = runtime->headIndex;
    }
    return base::Fail(NewSourceError("read audio", o.kind, samples.error()));
  }
  if (base::Error err = validateAudioSampleWidth(*samples, info.config.continuous.bufferLength)) {
    return base::Fail(err);
  }
  // The window read ends at idx (the library's convention): the batch starts count samples
  // before it, as a synchronized step's does.
  AudioFrame f = audioFrameOf(*samples, idx - count, count, chans, label);
  if (base::Error err = truncatedRead(mapped, "read audio")) return base::Fail(err);
  idx += count;
  return f;
}

}  // namespace lumetta::source
