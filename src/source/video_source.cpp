/*
 * Opens one video flow and hands out its grains one by one. OpenVideo collects the flow's facts,
 * and ReadOnceCtx then reads against the single cursor idx. That cursor moves on by one after a
 * delivered grain, and is moved to another place by catchUp or by a failure that calls for a jump.
 * Close ends reading for good.
 */
#include "source/video_source.hpp"

#include <utility>

#include "base/mapped_read.hpp"
#include "source/flow_def.hpp"

namespace lumetta::source {

base::Result<std::unique_ptr<VideoSource>> OpenVideo(std::string_view domain, std::string_view flowUUID,
                                                     presentIndexFunc present) {
  // Whatever is open when a step fails is released by the destructor: reader, then instance.
  std::unique_ptr<VideoSource> s(new VideoSource());
  if (base::Error err = s->lib.OpenInstance(domain)) return base::Fail(err);
  auto reader = s->lib.OpenReader(domain, flowUUID, "open video reader");
  if (!reader) return base::Fail(reader.error());
  s->reader = *reader;

  auto info = mxlapi::FlowReaderGetInfo(s->reader);
  if (!info) return base::Fail(NewSourceError("get video info", ErrorKindUnavailable, info.error()));
  s->info = *info;

  auto text = mxlapi::GetFlowDef(s->lib.instance(), flowUUID);
  if (!text)
    return base::Fail(NewSourceError("read video flow definition", ErrorKindUnavailable, text.error()));
  s->def = std::move(*text);

  auto def = decodeFlowDef(s->def);
  if (!def)
    return base::Fail(NewSourceError("parse video flow definition JSON", ErrorKindInvalid, def.error()));

  // Runs before the slice size is taken from the discrete part of the config below.
  if (base::Error err = validateVideoFormat(s->info, def->MediaType)) return base::Fail(err);

  if (def->FrameWidth == 0 || def->FrameHeight == 0) {
    return base::Fail(NewSourceError("validate video flow", ErrorKindInvalid,
                                     base::NewError("flow has no video dimensions")));
  }

  const mxl::mxlRational rate = s->info.config.common.grainRate;
  // The parameter is moved from here, so the code below must call s->present. An empty function
  // falls back to the library's current index.
  s->present = present ? std::move(present) : presentIndexFunc(mxlapi::GetCurrentIndex);
  auto now = presentVideoIndex(rate, s->present);
  if (!now) return base::Fail(now.error());

  s->rate = fromMxl(rate);
  s->stride = s->info.config.discrete.sliceSizes[0];
  s->width = dimensionOf(def->FrameWidth);
  s->height = dimensionOf(def->FrameHeight);
  s->label = def->Label;
  s->idx = *now;
  return s;
}

VideoSource::~VideoSource() {
  Close();
}

base::Error VideoSource::Close() {
  // A null reader is what makes a later ReadOnceCtx answer "source is closed". The destructor
  // comes through here again after an explicit Close, so lib.Close must bear a second call.
  reader = nullptr;
  return lib.Close();
}

base::Result<VideoSourceFrame> VideoSource::ReadOnceCtx(const base::Token& token, base::Duration timeout) {
  if (base::Error err = token.Err()) return base::Fail(err);
  if (!reader)
    return base::Fail(NewSourceError("read video", ErrorKindUnavailable, base::NewError("source is closed")));

  // Set up before catchUp so that the watch spans both library reads, the runtime info and the
  // grain.
  base::MappedFaultWatch mapped;
  catchUp();
  auto grain = mxlapi::FlowReaderGetGrain(reader, idx, timeout);
  // A grain that arrives after the token ended is dropped; the same index is asked for next time.
  if (base::Error err = token.Err()) return base::Fail(err);
  // Checked before the grain's own result, so a truncated file is reported as such even when the
  // library returned a grain.
  if (base::Error err = truncatedRead(mapped, "read video")) return base::Fail(err);
  if (!grain) {
    const readOutcome o = classifyRead(grain.error());
    // Without a jump idx stays: a failed read of grain 100 is followed by another try at 100. With
    // a jump and a present index of 130, the next read asks for 130.
    if (o.jump) idx = present(toMxl(rate));
    return base::Fail(NewSourceError("read video", o.kind, grain.error()));
  }
  VideoSourceFrame f = frameOf(*grain, width, height, stride, label, rate);
  ++idx;
  return f;
}

void VideoSource::catchUp() {
  // Without the head (a replaced flow) the read itself reports what is wrong.
  auto runtime = mxlapi::FlowReaderGetRuntimeInfo(reader);
  if (!runtime) return;
  idx = catchUpIndex(idx, runtime->headIndex, present(toMxl(rate)));
}

}  // namespace lumetta::source
