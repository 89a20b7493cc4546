#include "source/sync_step.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>

#include "source/source_error.hpp"

namespace lumetta::source {

const base::Error ErrSyncFeedsNotResponding = base::NewError("sync: feeds not responding");

namespace {

// An error that carries no MXL status matches none of the codes.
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

int syncIncompleteGrainAnswers(const Rational& videoRate, base::Duration waitTimeout) {
  constexpr std::int64_t kHourNs = std::int64_t(3600) * 1'000'000'000;
  std::int64_t periodNs = 0;
  if (videoRate.Numerator > 0 && videoRate.Denominator > 0) {
    const __int128 p = static_cast<__int128>(videoRate.Denominator) * 1'000'000'000 / videoRate.Numerator;
    periodNs = p > kHourNs ? kHourNs : static_cast<std::int64_t>(p);
  }
  const std::int64_t boundNs = periodNs + std::clamp<std::int64_t>(waitTimeout.count(), 0, kHourNs);
  const std::int64_t perAnswerNs = (kSyncGrainTimeout + kSyncPause).count();
  return static_cast<int>(std::max<std::int64_t>(1, (boundNs + perAnswerNs - 1) / perAnswerNs));
}

std::uint64_t syncAudioPieceSamples(const Rational& audioRate) {
  if (audioRate.Numerator <= 0 || audioRate.Denominator <= 0) return 1;
  // 48000/1 gives 480 samples and 44100/1 gives 441; a fraction is dropped. The product is taken
  // in 128 bits because a large numerator times the nanoseconds would not fit in 64.
  const __int128 perPiece = static_cast<__int128>(audioRate.Numerator) *
                            std::chrono::duration_cast<std::chrono::nanoseconds>(kSyncAudioPiece).count() /
                            (static_cast<__int128>(audioRate.Denominator) * 1'000'000'000);
  // A rate below 100 samples per second comes out as 0 here. With empty pieces pos.next would
  // never reach pos.end, hence at least one sample.
  if (perPiece < 1) return 1;
  return perPiece > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                              : static_cast<std::uint64_t>(perPiece);
}

base::Duration syncPieceReadTimeout(const Rational& audioRate, std::uint64_t offset) {
  if (audioRate.Numerator <= 0 || audioRate.Denominator <= 0) return kSyncAudioMargin;
  // offset / rate, capped at an hour so a nonsense rate cannot overflow the sum.
  constexpr std::int64_t kHourNs = std::int64_t(3600) * 1'000'000'000;
  const unsigned __int128 scaled =
      static_cast<unsigned __int128>(offset) * std::uint64_t(audioRate.Denominator);
  const auto num = std::uint64_t(audioRate.Numerator);
  // This quotient is in whole seconds and is tested before the multiplication by a billion, so
  // that neither the product nor the narrowing to 64 bits can overflow. For normal rates the line
  // below applies: offset 480 at 48000/1 is 10 ms, which with the margin makes 60 ms.
  if (scaled / num >= 3600) return base::Duration(kHourNs) + kSyncAudioMargin;
  return base::Duration(static_cast<std::int64_t>(scaled * 1'000'000'000 / num)) + kSyncAudioMargin;
}

std::pair<std::uint64_t, std::uint64_t> syncAudioInterval(const Rational& videoRate,
                                                          const Rational& audioRate, std::uint64_t index) {
  const mxl::mxlRational v = toMxl(videoRate), a = toMxl(audioRate);
  const std::uint64_t start = mxlapi::TimestampToIndex(a, mxlapi::IndexToTimestamp(v, index));
  // Computed just as the start of grain index + 1 will be, so neighbouring grains share the
  // boundary whatever the rounding. At 30000/1001 and 48000/1 a grain spans 1601.6 samples, so the
  // lengths vary between whole numbers while the sum stays right.
  const std::uint64_t end = mxlapi::TimestampToIndex(a, mxlapi::IndexToTimestamp(v, index + 1));
  return {start, end};
}

base::Result<syncStep> nextSyncStep(const base::Token& token, syncReads& reads, const Rational& videoRate,
                                    const Rational& audioRate, syncPosition& pos,
                                    base::Duration waitTimeout) {
  const mxl::mxlRational vRate = toMxl(videoRate);
  const std::uint64_t pieceSamples = syncAudioPieceSamples(audioRate);
  int waitFailures = 0;
  int reanchors = 0;
  int incompleteAnswers = 0;  // for grain pos.idx; a re-anchor moves on to another grain
  const int maxIncomplete = syncIncompleteGrainAnswers(videoRate, waitTimeout);
  // After an answer that the grain or its audio is gone (or the flow invalid): jump to the present,
  // dropping what is left of a grain under way. A reader that is merely behind gets there at once;
  // one whose writer runs ahead of this host's clock never does, so the re-anchors after the first
  // pause, and a run of them gives up.
  auto reanchor = [&]() -> base::Error {
    pos = syncPosition{reads.CurrentIndex()};
    incompleteAnswers = 0;
    if (++reanchors > kMaxSyncReanchors) return ErrSyncFeedsNotResponding;
    if (reanchors > 1) return pauseUnder(token, reads);
    return {};
  };
  // Reads the piece of grain `pos.idx` from `from` (the grain's audio starting at `grainStart`, ending
  // at `end`); its window is the one that ends at the piece's end.
  auto readPiece = [&](std::uint64_t grainStart, std::uint64_t from,
                       std::uint64_t end) -> base::Result<std::pair<mxlapi::Samples, std::uint64_t>> {
    const std::uint64_t to = end - from > pieceSamples ? from + pieceSamples : end;
    auto samples = reads.GetSamples(to, static_cast<std::int64_t>(to - from),
                                    syncPieceReadTimeout(audioRate, to - grainStart));
    if (!samples) return base::Fail(samples.error());
    return std::pair{std::move(*samples), to};
  };
  auto audioFailure = [&](const base::Error& err) {
    const ErrorKind kind = isStatus(err, {mxlapi::TooEarly}) ? ErrorKindTemporary : ErrorKindUnavailable;
    return base::Fail(NewSourceError("read synchronized audio", kind, err));
  };
  for (;;) {
    if (base::Error err = token.Err()) return base::Fail(err);

    if (pos.midGrain()) {
      const std::uint64_t grainStart = syncAudioInterval(videoRate, audioRate, pos.idx).first;
      auto piece = readPiece(grainStart, pos.next, pos.end);
      if (!piece) {
        if (isStatus(piece.error(), {mxlapi::TooLate})) {
          if (base::Error err = reanchor()) return base::Fail(err);
          continue;
        }
        return audioFailure(piece.error());
      }
      syncStep step{std::nullopt, std::move(piece->first), pos.idx, pos.next, piece->second - pos.next};
      pos.next = piece->second;
      if (!pos.midGrain()) pos = syncPosition{pos.idx + 1};
      return step;
    }

    const std::uint64_t t = mxlapi::IndexToTimestamp(vRate, pos.idx);
    if (base::Error err = reads.WaitForDataAt(t, waitTimeout)) {
      if (!isStatus(err, {mxlapi::TooEarly, mxlapi::TooLate})) {
        return base::Fail(base::Wrap(err, "WaitForDataAt"));
      }
      pos = syncPosition{reads.CurrentIndex()};
      incompleteAnswers = 0;
      if (++waitFailures > kMaxSyncWaitFailures) return base::Fail(ErrSyncFeedsNotResponding);
      if (base::Error perr = pauseUnder(token, reads)) return base::Fail(perr);
      continue;
    }

    auto grain = reads.GetGrain(pos.idx, kSyncGrainTimeout);
    if (!grain) {
      if (isStatus(grain.error(), {mxlapi::FlowInvalid, mxlapi::TooLate})) {
        if (base::Error err = reanchor()) return base::Fail(err);
        continue;
      }
      if (isStatus(grain.error(), {mxlapi::TooEarly})) {
        // The wait said the grain is there (its head is), the read that it is not complete.
        if (++incompleteAnswers >= maxIncomplete) {
          return base::Fail(
              NewSourceError("read synchronized video", ErrorKindTemporary,
                             base::Wrap(grain.error(), fmt::format("grain {} stays incomplete", pos.idx))));
        }
        if (base::Error perr = pauseUnder(token, reads)) return base::Fail(perr);
        continue;
      }
      return base::Fail(base::Wrap(grain.error(), "GetGrain"));
    }

    const auto [start, end] = syncAudioInterval(videoRate, audioRate, pos.idx);
    if (end <= start) {
      return base::Fail(NewSourceError("calculate synchronized audio interval", ErrorKindInvalid,
                                       base::Errorf("invalid audio interval: {}..{}", start, end)));
    }
    auto piece = readPiece(start, start, end);
    if (!piece) {
      if (isStatus(piece.error(), {mxlapi::TooLate})) {
        if (base::Error err = reanchor()) return base::Fail(err);
        continue;
      }
      return audioFailure(piece.error());
    }

    syncStep step{std::move(*grain), std::move(piece->first), pos.idx, start, piece->second - start};
    pos = piece->second < end ? syncPosition{pos.idx, piece->second, end} : syncPosition{pos.idx + 1};
    return step;
  }
}

}  // namespace lumetta::source
