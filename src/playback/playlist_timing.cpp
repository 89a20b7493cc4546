/*
 * Moves an entry's countdown between waiting, running, paused and expired, working on a copy of
 * the given state. While it runs, the time left is held as Deadline; pausing turns that into
 * Remaining, and resuming turns it back into a new Deadline. Expiry is final for a revision, since
 * every transition refuses an expired timing.
 */
#include "playback/playlist_timing.hpp"

#include <algorithm>

namespace lumetta::playback {

namespace {

// now + d without overflowing: an entry may last longer than the monotonic clock can count.
base::SteadyTime deadlineAfter(base::SteadyTime now, base::Duration d) {
  // Comparing first avoids a sum out of range: with 5 s left before the clock's maximum, a d of 8
  // s gives the maximum and 3 s gives now + 3 s.
  const auto headroom = base::SteadyTime::max() - now;
  if (d >= headroom) return base::SteadyTime::max();
  return now + d;
}

PlaylistTimingResult unchanged(const PlaylistTimingState& timing) {
  return {timing, false};
}

}  // namespace

PlaylistTimingResult StartPlaylistTiming(const PlaylistTimingState& timing, std::uint64_t revision,
                                         base::SteadyTime now) {
  if (revision != timing.Revision || timing.Duration <= base::Duration::zero() || timing.Started ||
      timing.Paused || timing.Expired) {
    return unchanged(timing);
  }
  PlaylistTimingState t = timing;
  if (t.Remaining <= base::Duration::zero()) t.Remaining = t.Duration;
  // Ready outlives a pause, which lets ResumePlaylistTiming restart the countdown without another
  // playing report.
  t.Ready = true;
  t.Started = true;
  t.Deadline = deadlineAfter(now, t.Remaining);
  return {t, true};
}

PlaylistTimingResult PausePlaylistTiming(const PlaylistTimingState& timing, std::uint64_t revision,
                                         base::SteadyTime now) {
  if (revision != timing.Revision || timing.Duration < base::Duration(1) || timing.Paused || timing.Expired) {
    return unchanged(timing);
  }
  PlaylistTimingState t = timing;
  if (t.Started) {
    // With the deadline 4 s ahead, Remaining becomes 4 s; a pause that comes after the deadline
    // gives zero, not a negative time.
    t.Remaining = std::clamp<base::Duration>(t.Deadline - now, base::Duration::zero(), t.Duration);
    t.Started = false;
    t.Deadline = {};
  }
  t.Paused = true;
  return {t, true};
}

PlaylistTimingResult ResumePlaylistTiming(const PlaylistTimingState& timing, std::uint64_t revision,
                                          base::SteadyTime now) {
  if (revision != timing.Revision || timing.Duration <= base::Duration::zero() || !timing.Paused ||
      timing.Expired) {
    return unchanged(timing);
  }
  PlaylistTimingState t = timing;
  t.Paused = false;
  if (t.Ready) {
    t.Started = true;
    t.Deadline = deadlineAfter(now, t.Remaining);
  }
  return {t, true};
}

PlaylistTimingResult ExpirePlaylistTiming(const PlaylistTimingState& timing, std::uint64_t revision,
                                          base::SteadyTime firedAt) {
  // A firing exactly at the deadline counts. One from before a pause and resume carries a time
  // earlier than the new deadline and is ignored.
  if (revision != timing.Revision || !timing.Started || firedAt < timing.Deadline) return unchanged(timing);
  PlaylistTimingState t = timing;
  t.Started = false;
  t.Paused = false;
  t.Expired = true;
  t.Remaining = base::Duration::zero();
  t.Deadline = {};
  return {t, true};
}

}  // namespace lumetta::playback
