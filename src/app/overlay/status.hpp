#pragma once
// The two small status views the overlay windows share: a one-line summary and a detailed block.
#include <optional>
#include <string_view>

#include "base/duration.hpp"
#include "playback/status_store.hpp"

namespace lumetta::app {

// The status of one unit in a status snapshot, if the unit has reported in its generation.
std::optional<playback::Status> unitStatus(const playback::PlaybackStatusSnapshot& statuses,
                                           playback::Unit unit);

// Rounded to the nearest millisecond, halfway values away from zero.
base::Duration roundToMillisecond(base::Duration d);

// "<label>: <state> (attempt N, failed M)" or "<label>: not started".
void DrawStatusLine(std::string_view label, const std::optional<playback::Status>& status);

// State, attempts, the pending retry delay and the error text.
void DrawStatusDetail(std::string_view label, const std::optional<playback::Status>& status);

}  // namespace lumetta::app
