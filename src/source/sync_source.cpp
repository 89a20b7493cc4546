#include "source/sync_source.hpp"

#include <limits>

#include "base/select.hpp"
#include "base/timer.hpp"
#include "source/audio_source.hpp"
#include "source/flow_def.hpp"
#include "source/mxl_library.hpp"
#include "source/video_source.hpp"

namespace lumetta::source {

const base::Error ErrSyncFeedsNotResponding = base::NewError("sync: feeds not responding");

namespace {

using namespace std::chrono_literals;

// Wait failures tolerated within one step; the next one declares the feeds not responding.
constexpr int kMaxWaitFailures = 10;
constexpr base::Duration kPause = 5ms;
constexpr base::Duration kGrainTimeout = 50ms;
constexpr base::Duration kAudioTimeout = 50ms;

mxl::mxlRational toMxl(const Rational& r) {
  return mxl::mxlRational{r.Numerator, r.Denominator};
}

base::Error pauseFor(const base::Token& token, base::Duration d) {
  if (base::Error err = token.Err()) return err;
  base::Timer timer(d);
  base::Error result;
  base::Select().Recv(timer.C(), [](auto) {}).Done(token, [&] { result = token.Err(); }).Wait();
  timer.Stop();
  return result;
}

bool isStatus(const base::Error& err, std::initializer_list<std::int32_t> codes) {
  auto code = mxlapi::StatusOf(err);
  if (!code) return false;
  for (auto c : codes) {
    if (*code == c) return true;
  }
  return false;
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> syncAudioInterval(const Rational& videoRate,
                                                          const Rational& audioRate, std::uint64_t index) {
  const mxl::mxlRational v = toMxl(videoRate), a = toMxl(audioRate);
  const std::uint64_t start = mxlapi::TimestampToIndex(a, mxlapi::IndexToTimestamp(v, index));
  const std::uint64_t end = mxlapi::TimestampToIndex(a, mxlapi::IndexToTimestamp(v, index + 1));
  return {start, end};
}

base::Result<std::unique_ptr<SyncSource>> OpenSameDomainSync(std::string_view domain,
                                                             std::string_view videoUUID,
                                                             std::string_view audioUUID) {
  // Whatever is open when a step fails is released by the destructor: group, audio reader,
  // video reader, instance.
  std::unique_ptr<SyncSource> s(new SyncSource());

  auto inst = mxlapi::CreateInstance(domain);
  if (!inst) return base::Fail(NewSourceError("new MXL instance", ErrorKindUnavailable, inst.error()));
  s->inst = *inst;

  auto vr = mxlapi::CreateFlowReader(s->inst, videoUUID);
  if (!vr) return base::Fail(NewSourceError("open video reader", ErrorKindUnavailable, vr.error()));
  s->vr = *vr;
  auto ar = mxlapi::CreateFlowReader(s->inst, audioUUID);
  if (!ar) return base::Fail(NewSourceError("open audio reader", ErrorKindUnavailable, ar.error()));
  s->ar = *ar;

  auto vinfo = mxlapi::FlowReaderGetInfo(s->vr);
  if (!vinfo) return base::Fail(NewSourceError("get video info", ErrorKindUnavailable, vinfo.error()));
  if (!mxl::mxlIsDiscreteDataFormat(vinfo->config.common.format)) {
    return base::Fail(
        NewSourceError("validate video flow", ErrorKindInvalid, base::NewError("video flow is continuous")));
  }
  auto ainfo = mxlapi::FlowReaderGetInfo(s->ar);
  if (!ainfo) return base::Fail(NewSourceError("get audio info", ErrorKindUnavailable, ainfo.error()));
  if (base::Error err = validateAudioFlowInfo(*ainfo)) return base::Fail(err);

  auto text = mxlapi::GetFlowDef(s->inst, videoUUID);
  if (!text)
    return base::Fail(NewSourceError("read video flow definition", ErrorKindUnavailable, text.error()));
  auto def = decodeFlowDef(*text);
  if (!def)
    return base::Fail(NewSourceError("parse video flow definition JSON", ErrorKindInvalid, def.error()));
  if (def->FrameWidth <= 0 || def->FrameHeight <= 0) {
    return base::Fail(
        NewSourceError("validate video flow", ErrorKindInvalid,
                       base::Errorf("invalid video dimensions: {}x{}", def->FrameWidth, def->FrameHeight)));
  }
  const mxl::mxlRational rate = vinfo->config.common.grainRate;
  auto now = presentVideoIndex(rate);
  if (!now) return base::Fail(now.error());

  auto group = mxlapi::CreateFlowSynchronizationGroup(s->inst);
  if (!group)
    return base::Fail(NewSourceError("create native sync group", ErrorKindUnavailable, group.error()));
  s->group = *group;
  if (base::Error err = mxlapi::FlowSynchronizationGroupAddReader(s->group, s->vr)) {
    return base::Fail(NewSourceError("add video reader to native sync group", ErrorKindUnavailable, err));
  }
  if (base::Error err = mxlapi::FlowSynchronizationGroupAddReader(s->group, s->ar)) {
    return base::Fail(NewSourceError("add audio reader to native sync group", ErrorKindUnavailable, err));
  }

  s->audioLabel = flowLabel(s->inst, audioUUID);
  s->rate = Rational{rate.numerator, rate.denominator};
  s->aRate = Rational{ainfo->config.common.grainRate.numerator, ainfo->config.common.grainRate.denominator};
  s->chans = ainfo->config.continuous.channelCount;
  s->width = dimensionOf(def->FrameWidth);
  s->height = dimensionOf(def->FrameHeight);
  s->stride = vinfo->config.discrete.sliceSizes[0];
  s->videoLabel = def->Label;
  s->idx = *now;
  return s;
}

SyncSource::~SyncSource() {
  Close();
}

base::Error SyncSource::Close() {
  // Only the instance's status is reported.
  if (group) {
    mxlapi::ReleaseFlowSynchronizationGroup(inst, group);
    group = nullptr;
  }
  if (ar) {
    mxlapi::ReleaseFlowReader(inst, ar);
    ar = nullptr;
  }
  if (vr) {
    mxlapi::ReleaseFlowReader(inst, vr);
    vr = nullptr;
  }
  base::Error err;
  if (inst) {
    err = mxlapi::DestroyInstance(inst);
    inst = nullptr;
  }
  return err;
}

base::Result<std::pair<Frame, AudioFrame>> SyncSource::NextSync(const base::Token& token,
                                                                base::Duration waitTimeout) {
  if (!group) return base::Fail(base::NewError("sync: source is closed"));
  const mxl::mxlRational vRate = toMxl(rate);
  const auto pauseFn = [&](const base::Token& t) { return pause ? pause(t, kPause) : pauseFor(t, kPause); };
  int failures = 0;
  for (;;) {
    if (base::Error err = token.Err()) return base::Fail(err);
    const std::uint64_t t = mxlapi::IndexToTimestamp(vRate, idx);

    if (base::Error err = mxlapi::FlowSynchronizationGroupWaitForDataAt(group, t, waitTimeout)) {
      if (!isStatus(err, {mxlapi::Timeout, mxlapi::TooEarly, mxlapi::TooLate})) {
        return base::Fail(base::Wrap(err, "WaitForDataAt"));
      }
      ++failures;
      idx = mxlapi::GetCurrentIndex(vRate);
      if (failures > kMaxWaitFailures) return base::Fail(ErrSyncFeedsNotResponding);
      if (base::Error perr = pauseFn(token)) return base::Fail(token.Err() ? token.Err() : perr);
      continue;
    }

    auto grain = mxlapi::FlowReaderGetGrain(vr, idx, kGrainTimeout);
    if (!grain) {
      if (isStatus(grain.error(), {mxlapi::FlowInvalid, mxlapi::TooLate})) {
        idx = mxlapi::GetCurrentIndex(vRate);
        continue;
      }
      if (isStatus(grain.error(), {mxlapi::TooEarly})) {
        if (base::Error perr = pauseFn(token)) return base::Fail(token.Err() ? token.Err() : perr);
        continue;
      }
      return base::Fail(base::Wrap(grain.error(), "GetGrain"));
    }

    const auto [start, end] = syncAudioInterval(rate, aRate, idx);
    if (end <= start) {
      return base::Fail(NewSourceError("calculate synchronized audio interval", ErrorKindInvalid,
                                       base::Errorf("invalid audio interval: {}..{}", start, end)));
    }
    const std::uint64_t count = end - start;
    const std::int64_t n = count > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                               ? std::int64_t(-1)
                               : static_cast<std::int64_t>(count);
    auto samples = mxlapi::FlowReaderGetSamples(ar, start, n, kAudioTimeout);
    if (!samples) {
      const ErrorKind kind = isStatus(samples.error(), {mxlapi::Timeout, mxlapi::TooEarly, mxlapi::TooLate})
                                 ? ErrorKindTemporary
                                 : ErrorKindUnavailable;
      return base::Fail(NewSourceError("read synchronized audio", kind, samples.error()));
    }

    Frame video = frameOf(*grain, width, height, stride, videoLabel, rate);
    ++idx;
    AudioFrame audio = audioFrameOf(*samples, start, count, chans, audioLabel);
    return std::make_pair(std::move(video), std::move(audio));
  }
}

}  // namespace lumetta::source
