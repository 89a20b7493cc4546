#include "source/video_source.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/mapped_read.hpp"
#include "source/flow_def.hpp"
#include "source/open_failure.hpp"

namespace lumetta::source {

namespace {

constexpr std::uint64_t kUndefinedIndex = std::numeric_limits<std::uint64_t>::max();

mxl::mxlRational toMxl(const Rational& r) {
  return mxl::mxlRational{r.Numerator, r.Denominator};
}

}  // namespace

base::Error truncatedOr(const base::MappedFaultWatch& mapped, base::Error libraryErr) {
  return mapped.Faulted() ? base::ErrMappedFileTruncated : libraryErr;
}

base::Error truncatedRead(const base::MappedFaultWatch& mapped, const char* op) {
  if (!mapped.Faulted()) return {};
  return NewSourceError(op, ErrorKindUnavailable, base::ErrMappedFileTruncated);
}

base::Result<std::uint64_t> presentVideoIndex(const mxl::mxlRational& rate, const presentIndexFunc& present) {
  const std::uint64_t now = present(rate);
  if (now == kUndefinedIndex) {
    return base::Fail(
        NewSourceError("validate video flow", ErrorKindInvalid,
                       base::Errorf("invalid grain rate: {}/{}", rate.numerator, rate.denominator)));
  }
  return now;
}

std::uint32_t dimensionOf(std::int64_t v) {
  if (v < 0 || v > std::int64_t(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(v);
}

base::Error validateVideoFormat(const mxl::mxlFlowInfo& info, std::string_view mediaType) {
  if (info.config.common.format != mxl::MXL_DATA_FORMAT_VIDEO) {
    return NewSourceError("validate video flow", ErrorKindInvalid,
                          base::Errorf("flow is not video (format {}, media type \"{}\")",
                                       info.config.common.format, mediaType));
  }
  // MXL's video format is v210; a definition that names no media type is taken at its word.
  if (!mediaType.empty() && mediaType != "video/v210" && mediaType != "video/v210a") {
    return NewSourceError(
        "validate video flow", ErrorKindInvalid,
        base::Errorf("unsupported video format \"{}\" (only video/v210 is shown)", mediaType));
  }
  return {};
}

std::string flowLabel(mxl::mxlInstance instance, std::string_view flowUUID) {
  auto text = mxlapi::GetFlowDef(instance, flowUUID);
  if (!text) return {};
  auto def = decodeFlowDef(*text);
  if (!def) return {};
  return def->Label;
}

videoReadOutcome classifyVideoRead(const base::Error& libraryErr) {
  auto code = mxlapi::StatusOf(libraryErr);
  if (code == mxlapi::TooEarly) return {ErrorKindTemporary, false};
  if (code == mxlapi::TooLate) return {ErrorKindTemporary, true};
  return {ErrorKindUnavailable, false};
}

VideoSourceFrame frameOf(const mxlapi::Grain& grain, std::uint32_t width, std::uint32_t height,
                         std::uint32_t stride, const std::string& label, const Rational& rate) {
  VideoSourceFrame f;
  f.Index = grain.Info.index;
  f.Width = width;
  f.Height = height;
  f.Stride = stride;
  f.Size = grain.Info.grainSize;
  f.Invalid = (grain.Info.flags & mxl::MXL_GRAIN_FLAG_INVALID) != 0;
  f.Label = label;
  f.FrameRateNumerator = rate.Numerator;
  f.FrameRateDenominator = rate.Denominator;
  f.Payload = grain.Payload;
  return f;
}

std::uint64_t catchUpIndex(std::uint64_t idx, std::uint64_t head, std::uint64_t present) {
  const std::uint64_t newest = std::min(head, present);
  return newest > idx && newest - idx > kCatchUpSlackGrains ? newest : idx;
}

base::Result<std::unique_ptr<VideoSource>> OpenVideo(std::string_view domain, std::string_view flowUUID,
                                                     presentIndexFunc present) {
  // Whatever is open when a step fails is released by the destructor: reader, then instance.
  std::unique_ptr<VideoSource> s(new VideoSource());

  auto inst = mxlapi::CreateInstance(domain);
  if (!inst)
    return base::Fail(NewSourceError("new MXL instance", ErrorKindUnavailable,
                                     explainInstanceFailure(inst.error(), domain)));
  s->inst = *inst;

  base::MappedFaultWatch mapped;
  auto reader = mxlapi::CreateFlowReader(s->inst, flowUUID);
  if (!reader)
    return base::Fail(
        NewSourceError("open video reader", ErrorKindUnavailable,
                       explainFlowOpenFailure(truncatedOr(mapped, reader.error()), domain, flowUUID)));
  s->reader = *reader;

  auto info = mxlapi::FlowReaderGetInfo(s->reader);
  if (!info) return base::Fail(NewSourceError("get video info", ErrorKindUnavailable, info.error()));
  s->info = *info;

  auto text = mxlapi::GetFlowDef(s->inst, flowUUID);
  if (!text)
    return base::Fail(NewSourceError("read video flow definition", ErrorKindUnavailable, text.error()));
  s->def = std::move(*text);

  auto def = decodeFlowDef(s->def);
  if (!def)
    return base::Fail(NewSourceError("parse video flow definition JSON", ErrorKindInvalid, def.error()));

  if (base::Error err = validateVideoFormat(s->info, def->MediaType)) return base::Fail(err);

  if (def->FrameWidth == 0 || def->FrameHeight == 0) {
    return base::Fail(NewSourceError("validate video flow", ErrorKindInvalid,
                                     base::NewError("flow has no video dimensions")));
  }

  const mxl::mxlRational rate = s->info.config.common.grainRate;
  s->present = present ? std::move(present) : presentIndexFunc(mxlapi::GetCurrentIndex);
  auto now = presentVideoIndex(rate, s->present);
  if (!now) return base::Fail(now.error());

  s->rate = Rational{rate.numerator, rate.denominator};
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
  if (reader) {
    mxlapi::ReleaseFlowReader(inst, reader);  // its failure is not reported
    reader = nullptr;
  }
  base::Error err;
  if (inst) {
    err = mxlapi::DestroyInstance(inst);
    inst = nullptr;
  }
  return err;
}

base::Result<VideoSourceFrame> VideoSource::ReadOnceCtx(const base::Token& token, base::Duration timeout) {
  if (base::Error err = token.Err()) return base::Fail(err);
  if (!reader)
    return base::Fail(NewSourceError("read video", ErrorKindUnavailable, base::NewError("source is closed")));

  base::MappedFaultWatch mapped;
  catchUp();
  auto grain = mxlapi::FlowReaderGetGrain(reader, idx, timeout);
  // A grain that arrives after the token ended is dropped; the same index is asked for next time.
  if (base::Error err = token.Err()) return base::Fail(err);
  if (base::Error err = truncatedRead(mapped, "read video")) return base::Fail(err);
  if (!grain) {
    const videoReadOutcome o = classifyVideoRead(grain.error());
    if (o.reanchor) idx = present(toMxl(rate));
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
