#pragma once
// The clock of the current playlist entry and the four pure transitions that move it. Each takes the
// revision it is meant for; a revision other than the timing's, or a failed precondition, returns
// the timing unchanged with Changed false, so a report about an earlier entry cannot touch this one.
//
// Times are monotonic: the controller reads them from its clock and its timers deliver them.
#include <chrono>
#include <cstdint>

#include "base/clock.hpp"
#include "base/duration.hpp"

namespace lumetta::playback {

struct PlaylistTimingState {
  std::uint64_t Revision = 0;   // playlist revision this timing belongs to
  base::Duration Duration{0};   // the entry's Duration; 0: manual advance
  bool Ready = false;           // the entry's feeds were reported playing
  bool Started = false;         // the timer runs
  bool Paused = false;          // the user paused the timer
  bool Expired = false;         // the time ran out
  base::Duration Remaining{0};  // time left while not running (the full Duration before the start)
  base::SteadyTime Deadline{};  // when the time runs out, while Started; zero otherwise

  bool operator==(const PlaylistTimingState&) const = default;
};

struct PlaylistTimingResult {
  PlaylistTimingState Timing;
  bool Changed = false;
};

// The feeds play: the timer starts for Remaining (or the full Duration when nothing remains).
PlaylistTimingResult StartPlaylistTiming(const PlaylistTimingState& timing, std::uint64_t revision,
                                         base::SteadyTime now);
// Freezes the time left; before the start it only marks the timing paused.
PlaylistTimingResult PausePlaylistTiming(const PlaylistTimingState& timing, std::uint64_t revision,
                                         base::SteadyTime now);
// Runs again for the frozen time left; without a playing report yet it only clears the pause.
PlaylistTimingResult ResumePlaylistTiming(const PlaylistTimingState& timing, std::uint64_t revision,
                                          base::SteadyTime now);
// The timer fired at firedAt; a firing before the deadline changes nothing.
PlaylistTimingResult ExpirePlaylistTiming(const PlaylistTimingState& timing, std::uint64_t revision,
                                          base::SteadyTime firedAt);

}  // namespace lumetta::playback
