#pragma once
// The state of each feed next to its fields in the feed editor: what its worker is doing, coloured
// by how bad it is, with the last error, so a failing feed is explained where the user typed it.
#include <optional>
#include <string>

#include "app/overlay/signal_state.hpp"
#include "app/overlay/stats_window.hpp"

namespace lumetta::app {

struct FeedStatusText {
  std::string state;  // "State: reconnecting (attempt 3, failed 2), retry in 2s"
  std::string error;  // the last error the worker reported with this state
  SignalSeverity severity = SignalSeverity::Off;
};

// Empty when the controller has not started or the session names no flow for this feed. A feed
// played in the synchronized group shows the group's status.
std::optional<FeedStatusText> feedStatusText(bool video, const OverlaySnapshots& snapshots);

// The state line and the error, wrapped, in the severity's colour.
void DrawFeedStatus(const std::optional<FeedStatusText>& status);

// An input problem of the feed ("Enter the video domain ..."), in the fault colour.
void DrawFeedProblem(const std::string& problem);

}  // namespace lumetta::app
