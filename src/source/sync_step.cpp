#include "source/sync_step.hpp"

#include <initializer_list>
#include <limits>

#include "source/source_error.hpp"

namespace lumetta::source {

const base::Error ErrSyncFeedsNotResponding = base::NewError("sync: feeds not responding");

namespace {

mxl::mxlRational toMxl(const Rational& r) {
  return mxl::mxlRational{r.Numerator, r.Denominator};
}

bool isStatus(const base::Error& err, std::initializer_list<std::int32_t> codes) {
  auto code = mxlapi::StatusOf(err);
  if (!code) return false;
  for (auto c : codes) {
    if (*code == c) return true;
  }
  return false;
}

// A pause that fails gives the token's error when the token ended.
base::Error pauseUnder(const base::Token& token, syncReads& reads) {
  if (base::Error err = reads.Pause(token, kSyncPause)) return token.Err() ? token.Err() : err;
  return {};
}

}  // namespace

base::Duration syncAudioReadTimeout(const Rational& videoRate) {
  if (videoRate.Numerator <= 0 || videoRate.Denominator <= 0) return kSyncAudioMargin;
  // One grain period, capped at an hour so a nonsense rate cannot overflow the sum.
  const __int128 periodNs =
      static_cast<__int128>(1'000'000'000) * videoRate.Denominator / videoRate.Numerator;
  const __int128 hourNs = static_cast<__int128>(3600) * 1'000'000'000;
  return base::Duration(static_cast<std::int64_t>(periodNs < hourNs ? periodNs : hourNs)) + kSyncAudioMargin;
}

std::pair<std::uint64_t, std::uint64_t> syncAudioInterval(const Rational& videoRate,
                                                          const Rational& audioRate, std::uint64_t index) {
  const mxl::mxlRational v = toMxl(videoRate), a = toMxl(audioRate);
  const std::uint64_t start = mxlapi::TimestampToIndex(a, mxlapi::IndexToTimestamp(v, index));
  const std::uint64_t end = mxlapi::TimestampToIndex(a, mxlapi::IndexToTimestamp(v, index + 1));
  return {start, end};
}

base::Result<syncStep> nextSyncStep(const base::Token& token, syncReads& reads, const Rational& videoRate,
                                    const Rational& audioRate, std::uint64_t& idx,
                                    base::Duration waitTimeout) {
  const mxl::mxlRational vRate = toMxl(videoRate);
  const base::Duration audioTimeout = syncAudioReadTimeout(videoRate);
  int waitFailures = 0;
  int reanchors = 0;
  // After an answer that the grain or its audio is gone (or the flow invalid): jump to the present.
  // A reader that is merely behind gets there at once; one whose writer runs ahead of this host's
  // clock never does, so the re-anchors after the first pause, and a run of them gives up.
  auto reanchor = [&]() -> base::Error {
    idx = reads.CurrentIndex();
    if (++reanchors > kMaxSyncReanchors) return ErrSyncFeedsNotResponding;
    if (reanchors > 1) return pauseUnder(token, reads);
    return {};
  };
  for (;;) {
    if (base::Error err = token.Err()) return base::Fail(err);
    const std::uint64_t t = mxlapi::IndexToTimestamp(vRate, idx);

    if (base::Error err = reads.WaitForDataAt(t, waitTimeout)) {
      if (!isStatus(err, {mxlapi::TooEarly, mxlapi::TooLate})) {
        return base::Fail(base::Wrap(err, "WaitForDataAt"));
      }
      idx = reads.CurrentIndex();
      if (++waitFailures > kMaxSyncWaitFailures) return base::Fail(ErrSyncFeedsNotResponding);
      if (base::Error perr = pauseUnder(token, reads)) return base::Fail(perr);
      continue;
    }

    auto grain = reads.GetGrain(idx, kSyncGrainTimeout);
    if (!grain) {
      if (isStatus(grain.error(), {mxlapi::FlowInvalid, mxlapi::TooLate})) {
        if (base::Error err = reanchor()) return base::Fail(err);
        continue;
      }
      if (isStatus(grain.error(), {mxlapi::TooEarly})) {
        if (base::Error perr = pauseUnder(token, reads)) return base::Fail(perr);
        continue;
      }
      return base::Fail(base::Wrap(grain.error(), "GetGrain"));
    }

    const auto [start, end] = syncAudioInterval(videoRate, audioRate, idx);
    if (end <= start) {
      return base::Fail(NewSourceError("calculate synchronized audio interval", ErrorKindInvalid,
                                       base::Errorf("invalid audio interval: {}..{}", start, end)));
    }
    const std::uint64_t count = end - start;
    const std::int64_t n = count > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                               ? std::int64_t(-1)
                               : static_cast<std::int64_t>(count);
    // The grain's own interval is the window that ends at `end`.
    auto samples = reads.GetSamples(end, n, audioTimeout);
    if (!samples) {
      if (isStatus(samples.error(), {mxlapi::TooLate})) {
        if (base::Error err = reanchor()) return base::Fail(err);
        continue;
      }
      const ErrorKind kind =
          isStatus(samples.error(), {mxlapi::TooEarly}) ? ErrorKindTemporary : ErrorKindUnavailable;
      return base::Fail(NewSourceError("read synchronized audio", kind, samples.error()));
    }

    syncStep step{std::move(*grain), std::move(*samples), idx, start, count};
    ++idx;
    return step;
  }
}

}  // namespace lumetta::source
