/*
 * Opens an ancillary data flow and reads it one grain at a time, copying each payload out of
 * shared memory. OpenData checks the flow's format and rate and sets idx to the present grain.
 * ReadOnceCtx brings idx up to date, waits for that grain, copies it, then asks for it again to
 * learn whether the writer reused the slot during the copy. Library errors go through failedRead,
 * which may move idx so that the next read starts elsewhere.
 */
#include "source/data_source.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <utility>

#include "base/mapped_read.hpp"
#include "source/flow_def.hpp"
#include "source/open_failure.hpp"

namespace lumetta::source {

base::Error validateDataFormat(const mxl::mxlFlowInfo& info, std::string_view mediaType) {
  if (info.config.common.format != mxl::MXL_DATA_FORMAT_DATA || mediaType != "video/smpte291") {
    return NewSourceError("validate data flow", ErrorKindInvalid,
                          base::Errorf("flow is not ancillary data (format {}, media type \"{}\")",
                                       info.config.common.format, mediaType));
  }
  return {};
}

base::Result<std::unique_ptr<DataSource>> OpenData(std::string_view domain, std::string_view flowUUID,
                                                   presentIndexFunc present, payloadCopyFunc copy) {
  // Owned from the start: on an early return the destructor calls Close, which releases what has
  // been opened so far.
  std::unique_ptr<DataSource> s(new DataSource());
  if (base::Error err = s->lib.OpenInstance(domain)) return base::Fail(err);
  auto reader = s->lib.OpenReader(domain, flowUUID, "open data reader");
  if (!reader) return base::Fail(reader.error());
  s->reader = *reader;

  auto info = mxlapi::FlowReaderGetInfo(s->reader);
  if (!info) return base::Fail(NewSourceError("get data info", ErrorKindUnavailable, info.error()));
  s->info = *info;

  // The media type is taken from the flow's JSON definition, while the format comes from the info
  // record; validateDataFormat needs both.
  auto text = mxlapi::GetFlowDef(s->lib.instance(), flowUUID);
  if (!text)
    return base::Fail(NewSourceError("read data flow definition", ErrorKindUnavailable, text.error()));
  auto def = decodeFlowDef(*text);
  if (!def)
    return base::Fail(NewSourceError("parse data flow definition JSON", ErrorKindInvalid, def.error()));
  if (base::Error err = validateDataFormat(s->info, def->MediaType)) return base::Fail(err);

  const mxl::mxlRational rate = s->info.config.common.grainRate;
  s->present = present ? std::move(present) : presentIndexFunc(mxlapi::GetCurrentIndex);
  // One call serves two ends: it gives the index where reading starts, and the largest 64-bit
  // value as its answer marks a rate that cannot be used.
  const std::uint64_t now = s->present(rate);
  if (now == std::numeric_limits<std::uint64_t>::max()) {
    return base::Fail(
        NewSourceError("validate data flow", ErrorKindInvalid,
                       base::Errorf("invalid grain rate: {}/{}", rate.numerator, rate.denominator)));
  }
  s->copy =
      copy ? std::move(copy) : payloadCopyFunc([](std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
        return base::CopyMapped(to, from, n);
      });
  s->rate = fromMxl(rate);
  s->label = def->Label;
  s->idx = now;
  return s;
}

DataSource::~DataSource() {
  Close();
}

base::Error DataSource::Close() {
  // Cleared first, so a later ReadOnceCtx reports a closed source instead of using a released
  // reader.
  reader = nullptr;
  return lib.Close();
}

base::Result<DataSourceFrame> DataSource::ReadOnceCtx(const base::Token& token, base::Duration timeout) {
  if (base::Error err = token.Err()) return base::Fail(err);
  if (!reader)
    return base::Fail(NewSourceError("read data", ErrorKindUnavailable, base::NewError("source is closed")));
  const mxl::mxlRational mxlRate = toMxl(rate);

  DataSourceFrame f;
  {
    base::MappedFaultWatch mapped;
    // A failure here is not reported: idx stays as it was and the grain read below gives the
    // error, if there is one.
    if (auto runtime = mxlapi::FlowReaderGetRuntimeInfo(reader)) {
      idx = catchUpIndex(idx, runtime->headIndex, present(mxlRate));
    }
    auto grain = mxlapi::FlowReaderGetGrain(reader, idx, timeout);
    if (base::Error err = token.Err()) return base::Fail(err);
    // Asked before the grain's own result, so a fault in the mapping is reported as a truncation
    // and not as whatever the library made of it.
    if (base::Error err = truncatedRead(mapped, "read data")) return base::Fail(err);
    if (!grain) return base::Fail(failedRead(grain.error()));
    f.Index = grain->Info.index;
    f.Invalid = (grain->Info.flags & mxl::MXL_GRAIN_FLAG_INVALID) != 0;
    // A payload longer than kDataPayloadLimit is cut to it without an error.
    f.Payload.resize(std::min(grain->Payload.size(), kDataPayloadLimit));
    if (base::Error err = copy(f.Payload.data(), grain->Payload.data(), f.Payload.size())) {
      return base::Fail(NewSourceError("read data", ErrorKindUnavailable, err));
    }
    // A writer that lapped the ring meanwhile opened this slot for a later grain (its index is set
    // first): what was copied may be part of that one. Our library answers too late for the slot
    // now; another gives the slot's header to compare.
    std::atomic_thread_fence(std::memory_order_acquire);
    // The timeout is zero because the grain has already been delivered once; this call looks at
    // the slot again and does not wait.
    auto again = mxlapi::FlowReaderGetGrain(reader, idx, std::chrono::nanoseconds(0));
    if (base::Error err = truncatedRead(mapped, "read data")) return base::Fail(err);
    if (!again) return base::Fail(failedRead(again.error()));
    // In a ring of 8 grains, 100 and 108 share a slot: if idx is 100 and the header now says 108,
    // the copy is dropped as too late.
    if (again->Info.index != idx) {
      return base::Fail(failedRead(base::Wrapf(mxlapi::StatusError(mxlapi::TooLate),
                                               "grain {} was overwritten while it was read", idx)));
    }
  }
  f.Label = label;
  f.RateNumerator = rate.Numerator;
  f.RateDenominator = rate.Denominator;
  // Reached on success only; after a failure without a jump the next call starts from the same
  // idx.
  ++idx;
  return f;
}

base::Error DataSource::failedRead(const base::Error& libraryErr) {
  const readOutcome o = classifyRead(libraryErr);
  // The jump goes to the grain due now by the clock, not to the flow's head.
  if (o.jump) idx = present(toMxl(rate));
  return NewSourceError("read data", o.kind, libraryErr);
}

}  // namespace lumetta::source
