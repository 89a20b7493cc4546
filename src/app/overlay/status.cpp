/*
 * Looks up one unit's status in a snapshot and prints it in a short or a detailed form. unitStatus
 * folds the snapshot's Has flags into an optional, so both draw functions have a single empty case
 * to handle. Retry delays pass through roundToMillisecond before they are formatted, which keeps
 * stray nanoseconds out of the text.
 */
#include "app/overlay/status.hpp"

#include <chrono>

#include <fmt/format.h>

#include "app/overlay/text.hpp"
#include "base/duration.hpp"

namespace lumetta::app {

using overlay::Textf;

std::optional<playback::Status> unitStatus(const playback::PlaybackStatusSnapshot& s, playback::Unit unit) {
  switch (unit) {
    case playback::UnitVideo:
      if (s.HasVideo) return s.Video;
      break;
    case playback::UnitAudio:
      if (s.HasAudio) return s.Audio;
      break;
    case playback::UnitSync:
      if (s.HasSync) return s.Sync;
      break;
    case playback::UnitData:  // runs beside the session: its status is in the data store
      break;
  }
  // Also reached when the unit's Has flag is off, so a status that was never filled in is not
  // returned.
  return std::nullopt;
}

void DrawStatusLine(std::string_view label, const std::optional<playback::Status>& st) {
  if (!st) {
    Textf("{}: not started", label);
    return;
  }
  Textf("{}: {} (attempt {}, failed {})", label, st->State, st->Attempt, st->FailedAttempts);
}

// For 1,500,000 ns the remainder is 500,000 and its double equals a millisecond, so the result is
// 2 ms; 1,499,999 ns give 1 ms and -1,500,000 ns give -2 ms.
base::Duration roundToMillisecond(base::Duration d) {
  using namespace std::chrono;
  const auto ms = duration_cast<nanoseconds>(1ms).count();
  auto n = d.count();
  auto r = n % ms;
  // The remainder takes the sign of the dividend, so it is made positive before the halfway test.
  if (r < 0) r = -r;
  if (r == 0) return d;
  const auto down = n >= 0 ? n - r : n + r;
  if (2 * r < ms) return nanoseconds(down);
  return nanoseconds(n >= 0 ? down + ms : down - ms);
}

void DrawStatusDetail(std::string_view label, const std::optional<playback::Status>& st) {
  if (!st) {
    Textf("{}: not started", label);
    return;
  }
  Textf("{}: {}", label, st->State);
  Textf("Attempt: {}, failed: {}", st->Attempt, st->FailedAttempts);
  if (st->RetryIn > base::Duration::zero())
    Textf("Retry in: {}", base::FormatDuration(roundToMillisecond(st->RetryIn)));
  if (st->Err) overlay::TextWrappedUnformatted(st->Err.Text());
  // Tested apart from Err, so both messages can appear together.
  if (st->AudioOutputErr) {
    overlay::TextWrappedUnformatted(
        fmt::format("Audio output failed: {}; retrying in {}", st->AudioOutputErr.Text(),
                    base::FormatDuration(roundToMillisecond(st->AudioOutputRetryIn))));
  }
}

}  // namespace lumetta::app
