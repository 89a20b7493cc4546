/*
 * Opens a video and an audio flow of one domain on a shared instance, joins their readers in a
 * synchronization group, and returns audio together with an optional video frame per step. Opening
 * validates both flows before the group is made and stores the facts that later frames need.
 * NextSync wraps the handles in an mxlSyncReads, lets nextSyncStep work through that interface,
 * and turns its result into frames. A fault watch spans each of these two phases, so a file
 * truncated underneath is reported as such.
 */
#include "source/sync_source.hpp"

#include "base/mapped_read.hpp"
#include "base/pause.hpp"
#include "source/audio_source.hpp"
#include "source/flow_def.hpp"
#include "source/flow_reading.hpp"
#include "source/mxl_library.hpp"

namespace lumetta::source {

namespace {

// The step's calls on the library.
class mxlSyncReads final : public syncReads {
 public:
  // Built anew for each NextSync call from the source's current handles; it owns none of them and
  // releases nothing.
  mxlSyncReads(mxl::mxlFlowSynchronizationGroup group, mxl::mxlFlowReader vr, mxl::mxlFlowReader ar,
               mxl::mxlRational rate, const SyncSource::pauseFunc& pause)
      : group_(group), vr_(vr), ar_(ar), rate_(rate), pause_(pause) {}

  base::Error WaitForDataAt(std::uint64_t timestamp, base::Duration timeout) override {
    return mxlapi::FlowSynchronizationGroupWaitForDataAt(group_, timestamp, timeout);
  }
  base::Result<mxlapi::Grain> GetGrain(std::uint64_t index, base::Duration timeout) override {
    return mxlapi::FlowReaderGetGrain(vr_, index, timeout);
  }
  base::Result<mxlapi::Samples> GetSamples(std::uint64_t index, std::int64_t count,
                                           base::Duration timeout) override {
    return mxlapi::FlowReaderGetSamples(ar_, index, count, timeout);
  }
  // The rate handed in is the video flow's, so this index counts video grains, not audio samples.
  std::uint64_t CurrentIndex() override { return mxlapi::GetCurrentIndex(rate_); }
  base::Error Pause(const base::Token& token, base::Duration d) override {
    // An empty pause function selects the real pause; one that is set replaces it completely.
    return pause_ ? pause_(token, d) : base::Pause(token, d);
  }

 private:
  mxl::mxlFlowSynchronizationGroup group_;
  mxl::mxlFlowReader vr_;
  mxl::mxlFlowReader ar_;
  mxl::mxlRational rate_;
  // A reference to the source's own member, so this object must not outlive the SyncSource that
  // created it.
  const SyncSource::pauseFunc& pause_;
};

}  // namespace

base::Result<std::unique_ptr<SyncSource>> OpenSameDomainSync(std::string_view domain,
                                                             std::string_view videoUUID,
                                                             std::string_view audioUUID) {
  return openSameDomainSync(domain, videoUUID, audioUUID, {});
}

// Order matters here: the instance precedes the readers, both flows are validated before the group
// exists, and the position is set last. The readersOpen callback, if given, runs after both
// readers are open and before their info is first read.
base::Result<std::unique_ptr<SyncSource>> openSameDomainSync(std::string_view domain,
                                                             std::string_view videoUUID,
                                                             std::string_view audioUUID,
                                                             const std::function<void()>& readersOpen) {
  // Whatever is open when a step fails is released by the destructor: group, audio reader,
  // video reader, instance.
  std::unique_ptr<SyncSource> s(new SyncSource());
  if (base::Error err = s->lib.OpenInstance(domain)) return base::Fail(err);
  // A file shrunk under a reader's mapping faults the reads of the open steps: the library says only
  // "flow invalid", the watch says why.
  base::MappedFaultWatch mapped;
  auto vr = s->lib.OpenReader(domain, videoUUID, "open video reader");
  if (!vr) return base::Fail(vr.error());
  s->vr = *vr;
  auto ar = s->lib.OpenReader(domain, audioUUID, "open audio reader");
  if (!ar) return base::Fail(ar.error());
  s->ar = *ar;
  if (readersOpen) readersOpen();

  auto vinfo = mxlapi::FlowReaderGetInfo(s->vr);
  if (!vinfo)
    return base::Fail(
        NewSourceError("get video info", ErrorKindUnavailable, truncatedOr(mapped, vinfo.error())));
  // This rules out continuous flows only. A discrete flow that is not video gets past it and is
  // refused by validateVideoFormat, which also needs the media type from the definition read
  // further down.
  if (!mxl::mxlIsDiscreteDataFormat(vinfo->config.common.format)) {
    return base::Fail(
        NewSourceError("validate video flow", ErrorKindInvalid, base::NewError("video flow is continuous")));
  }
  auto ainfo = mxlapi::FlowReaderGetInfo(s->ar);
  if (!ainfo)
    return base::Fail(
        NewSourceError("get audio info", ErrorKindUnavailable, truncatedOr(mapped, ainfo.error())));
  if (base::Error err = validateAudioFlowInfo(*ainfo)) return base::Fail(err);
  if (base::Error err = probeAudioSampleWidth(s->ar, *ainfo)) return base::Fail(err);
  // The calls above may have succeeded on reads that faulted, so the watch is asked once more
  // before their results are relied on.
  if (base::Error err = truncatedRead(mapped, "open audio reader")) return base::Fail(err);

  auto text = mxlapi::GetFlowDef(s->lib.instance(), videoUUID);
  // Unlike the audio label, the video definition is required, because the frame dimensions come
  // from it; failing to read or parse it ends the open.
  if (!text)
    return base::Fail(NewSourceError("read video flow definition", ErrorKindUnavailable, text.error()));
  auto def = decodeFlowDef(*text);
  if (!def)
    return base::Fail(NewSourceError("parse video flow definition JSON", ErrorKindInvalid, def.error()));
  if (base::Error err = validateVideoFormat(*vinfo, def->MediaType)) return base::Fail(err);
  if (def->FrameWidth <= 0 || def->FrameHeight <= 0) {
    return base::Fail(
        NewSourceError("validate video flow", ErrorKindInvalid,
                       base::Errorf("invalid video dimensions: {}x{}", def->FrameWidth, def->FrameHeight)));
  }
  const mxl::mxlRational rate = vinfo->config.common.grainRate;
  // Reading starts at the grain due now, so older grains still in the ring are not delivered.
  auto now = presentVideoIndex(rate);
  if (!now) return base::Fail(now.error());

  auto group = mxlapi::CreateFlowSynchronizationGroup(s->lib.instance());
  if (!group)
    return base::Fail(NewSourceError("create native sync group", ErrorKindUnavailable, group.error()));
  s->group = *group;
  // Ownership passes to lib before any reader is added, so a failed add below still releases the
  // group when s is destroyed.
  s->lib.AdoptGroup(s->group);
  if (base::Error err = mxlapi::FlowSynchronizationGroupAddReader(s->group, s->vr)) {
    return base::Fail(NewSourceError("add video reader to native sync group", ErrorKindUnavailable, err));
  }
  if (base::Error err = mxlapi::FlowSynchronizationGroupAddReader(s->group, s->ar)) {
    return base::Fail(NewSourceError("add audio reader to native sync group", ErrorKindUnavailable, err));
  }

  s->audioLabel = flowLabel(s->lib.instance(), audioUUID);
  s->rate = fromMxl(rate);
  s->aRate = fromMxl(ainfo->config.common.grainRate);
  s->chans = ainfo->config.continuous.channelCount;
  s->audioLength = ainfo->config.continuous.bufferLength;
  // Zero and negative sizes were refused above, so dimensionOf can only alter a value beyond 32
  // bits, which becomes 4294967295.
  s->width = dimensionOf(def->FrameWidth);
  s->height = dimensionOf(def->FrameHeight);
  s->stride = vinfo->config.discrete.sliceSizes[0];
  s->videoLabel = def->Label;
  s->pos = syncPosition{*now};
  return s;
}

SyncSource::~SyncSource() {
  Close();
}

// The source's handles are copies of what lib owns, so they are cleared, not released. The null
// group is also what makes a later NextSync answer that the source is closed.
base::Error SyncSource::Close() {
  group = nullptr;
  ar = vr = nullptr;
  return lib.Close();
}

base::Result<std::pair<std::optional<VideoSourceFrame>, AudioFrame>> SyncSource::NextSync(
    const base::Token& token, base::Duration waitTimeout) {
  if (!group) return base::Fail(base::NewError("sync: source is closed"));
  base::MappedFaultWatch mapped;
  mxlSyncReads reads(group, vr, ar, toMxl(rate), pause);
  auto step = nextSyncStep(token, reads, rate, aRate, pos, waitTimeout);
  // Checked before the step's own result, so truncation takes precedence over the library's vaguer
  // error and also rejects a step that seemed to succeed on faulted reads.
  if (base::Error err = truncatedRead(mapped, "read synchronized flows")) return base::Fail(err);
  if (!step) return base::Fail(step.error());
  // The sample layout is checked against the flow's buffer length before audioFrameOf uses the
  // samples.
  if (base::Error err = validateAudioSampleWidth(step->samples, audioLength)) return base::Fail(err);
  std::optional<VideoSourceFrame> video;
  // A step without a grain still returns its audio; the empty optional tells the caller that there
  // is no video frame this time.
  if (step->grain) video = frameOf(*step->grain, width, height, stride, videoLabel, rate);
  AudioFrame audio = audioFrameOf(step->samples, step->start, step->count, chans, audioLabel);
  // Covers faults raised since the first check, while the samples were validated and the frames
  // built, so audio made from a truncated file is not returned.
  if (base::Error err = truncatedRead(mapped, "read synchronized audio")) return base::Fail(err);
  return std::make_pair(std::move(video), std::move(audio));
}

}  // namespace lumetta::source
