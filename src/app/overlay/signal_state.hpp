#pragma once
// Whether the picture is live, and when it is not, what to say over it. A frozen frame must never
// pass for live: the picture's feed has to be playing and its frames still coming. Pure functions
// of the snapshots and the frame loop's timing, so every case can be tested without a window.
#include <optional>
#include <string>

#include "base/duration.hpp"
#include "playback/session_snapshot.hpp"
#include "playback/status.hpp"

namespace lumetta::app {

// A frame older than this many frame periods means the feed has stalled.
inline constexpr int kStallFramePeriods = 2;
// Used while the flow has not declared its rate.
inline constexpr base::Duration kFallbackFramePeriod = std::chrono::milliseconds(40);

struct SignalInputs {
  bool videoConfigured = false;                  // the desired video feed names a flow
  bool videoDesiredActive = false;               // and is not stopped by the user
  std::optional<playback::Status> status;        // of the unit carrying the picture (video or sync)
  std::optional<base::Duration> sinceLastFrame;  // since the picture's last frame; none: none shown
  base::Duration framePeriod = kFallbackFramePeriod;
};

// How bad a state is, for the colour it is drawn in.
enum class SignalSeverity { Live, Pending, Fault, Off };

struct NoSignal {
  std::string detail;  // "reconnecting, attempt 3: flow not found"
  SignalSeverity severity = SignalSeverity::Fault;
};

// Empty while the picture is live, and when no video feed is configured (nothing to watch).
std::optional<NoSignal> decideSignal(const SignalInputs& in);

// The period the stall rule counts in: the flow's declared frame period, but never shorter than
// the frame loop's own iteration, since the loop cannot take frames faster than it runs.
base::Duration stallFramePeriod(double declaredFPS, base::Duration loopIteration);

// The unit whose worker carries the picture: the sync unit while the plan plays the synchronized
// group, else the video unit.
playback::Unit pictureUnit(const std::optional<playback::SessionSnapshot>& session);

// The severity of a worker state as the panels colour it.
SignalSeverity stateSeverity(playback::State state);

}  // namespace lumetta::app
