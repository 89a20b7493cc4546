/*
 * Turns what the MXL library reports about a flow into decisions the sources share. At open, the
 * format, grain rate and definition values are checked or converted; while reading, catchUpIndex
 * picks the index to ask for, classifyRead sorts a failure and frameOf builds a frame from a
 * grain. The functions keep no state between calls.
 */
#include "source/flow_reading.hpp"

#include <algorithm>
#include <limits>

#include "source/flow_def.hpp"

namespace lumetta::source {

namespace {

constexpr std::uint64_t kUndefinedIndex = std::numeric_limits<std::uint64_t>::max();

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
  // The clock's failure value is also a valid 64-bit number, so it has to be caught here before a
  // source takes it as its starting index.
  if (now == kUndefinedIndex) {
    return base::Fail(
        NewSourceError("validate video flow", ErrorKindInvalid,
                       base::Errorf("invalid grain rate: {}/{}", rate.numerator, rate.denominator)));
  }
  return now;
}

std::uint32_t dimensionOf(std::int64_t v) {
  // 1920 passes unchanged, while -1 and 4294967296 both give 4294967295; a plain cast would turn
  // 4294967296 into 0.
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

// A failed lookup and an undecodable definition both end as an empty label, so neither can stop an
// open.
std::string flowLabel(mxl::mxlInstance instance, std::string_view flowUUID) {
  auto text = mxlapi::GetFlowDef(instance, flowUUID);
  if (!text) return {};
  auto def = decodeFlowDef(*text);
  if (!def) return {};
  return def->Label;
}

readOutcome classifyRead(const base::Error& libraryErr) {
  // An error that carries no MXL status gives an empty optional, which equals neither code and so
  // falls through to unavailable.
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
  // With idx 100, head 103 and present 105 the gap is 3, so the result is 103; with head 102 the
  // gap is 2 and idx stays 100. Testing newest > idx first keeps the unsigned subtraction from
  // wrapping when the writer is behind the reader.
  return newest > idx && newest - idx > kCatchUpSlackGrains ? newest : idx;
}

}  // namespace lumetta::source
