/*
 * Decides from plain values whether the picture counts as live and, if not, which text and
 * severity describe it. pictureUnit and stallFramePeriod work out the kind of inputs decideSignal
 * takes: whose status to read and how long a frame may last. Nothing here keeps state between
 * calls, so the same inputs give the same answer.
 */
#include "app/overlay/signal_state.hpp"

#include <fmt/format.h>

namespace lumetta::app {

namespace {

// The first line of an error: joined errors put each cause on its own line.
std::string firstLine(const base::Error& err) {
  const std::string& text = err.Text();
  // Without a newline, find returns npos and substr takes the whole text.
  return text.substr(0, text.find('\n'));
}

std::string withReason(std::string what, const base::Error& err) {
  if (err) what += ": " + firstLine(err);
  return what;
}

// Milliseconds for a hiccup, tenths of a second for an outage.
base::Duration readable(base::Duration d) {
  // Both steps cut off rather than round: 999.9 ms becomes 999 ms, and 1278 ms becomes 1200 ms.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
  return ms < std::chrono::seconds(1) ? ms : ms / 100 * 100;
}

}  // namespace

base::Duration stallFramePeriod(double declaredFPS, base::Duration loopIteration) {
  base::Duration period = kFallbackFramePeriod;
  // 50 fps gives 20 ms, which a 25 ms loop iteration raises to 25 ms. A rate of zero or below
  // keeps the fallback.
  if (declaredFPS > 0) period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / declaredFPS));
  return std::max(period, loopIteration);
}

playback::Unit pictureUnit(const std::optional<playback::SessionSnapshot>& session) {
  const bool grouped = session && session->Plan.Topology == playback::TopologySynchronized;
  return grouped ? playback::UnitSync : playback::UnitVideo;
}

SignalSeverity stateSeverity(playback::State state) {
  switch (state) {
    case playback::StatePlaying:
      return SignalSeverity::Live;
    case playback::StateConnecting:
      return SignalSeverity::Pending;
    case playback::StateReconnecting:
    case playback::StateFailed:
      return SignalSeverity::Fault;
    case playback::StateIdle:
    case playback::StateStopping:
      return SignalSeverity::Off;
  }
  // A value outside the enum is treated as a fault, so it cannot be coloured as live.
  return SignalSeverity::Fault;
}

std::optional<NoSignal> decideSignal(const SignalInputs& in) {
  // The user's wishes are tested before the worker's status, so a stopped feed reads "stopped"
  // even if its worker still reports playing.
  if (!in.videoConfigured) return std::nullopt;
  if (!in.videoDesiredActive) return NoSignal{"stopped", SignalSeverity::Off};
  if (!in.status) return NoSignal{"starting", SignalSeverity::Pending};
  const playback::Status& st = *in.status;
  switch (st.State) {
    case playback::StatePlaying:
      if (!in.sinceLastFrame) return NoSignal{"waiting for the first frame", SignalSeverity::Pending};
      // The limit itself still counts as live: with a 40 ms period, 80 ms passes and anything
      // longer is a stall.
      if (*in.sinceLastFrame <= kStallFramePeriods * in.framePeriod) return std::nullopt;
      return NoSignal{fmt::format("no new frame for {}", base::FormatDuration(readable(*in.sinceLastFrame))),
                      SignalSeverity::Fault};
    case playback::StateConnecting:
      return NoSignal{fmt::format("connecting, attempt {}", st.Attempt), SignalSeverity::Pending};
    case playback::StateReconnecting:
      return NoSignal{withReason(fmt::format("reconnecting, attempt {}", st.Attempt), st.Err),
                      SignalSeverity::Fault};
    case playback::StateFailed:
      return NoSignal{withReason(fmt::format("failed after {} attempts", st.Attempt), st.Err),
                      SignalSeverity::Fault};
    case playback::StateIdle:
    case playback::StateStopping:
      return NoSignal{"stopped", SignalSeverity::Off};
  }
  return NoSignal{fmt::format("unknown state {}", st.State), SignalSeverity::Fault};
}

}  // namespace lumetta::app
