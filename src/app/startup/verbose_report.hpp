#pragma once
// --verbose: once a second, one standard-error line per running worker with its state and the
// figures of its media, written from a thread of its own so the frame loop is never held up.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/data_store.hpp"
#include "playback/media_stats.hpp"
#include "playback/status_store.hpp"

namespace lumetta::app {

// "video stats: state=playing attempt=1 failed=0 idx=812 1920x1080 declared=50.00fps
// received=49.98fps dt=20ms invalid=0", "audio stats: ... 48000Hz 2ch batch=480 (10ms)" followed,
// once the output has measured, by "queued=12.3ms drift=+40ppm held-dropped=0 held-silence=480", and
// for a synchronized group its state (with "audio-output-error=... retry-in=..." while its sound
// cannot play) followed by both media lines. Units without a status give no line.
std::vector<std::string> verboseLines(const playback::PlaybackStatusSnapshot& status,
                                      const playback::MediaStatsSnapshot& media);

// One of a grid's further tiles: its worker's status and its media.
struct VerboseTile {
  std::function<playback::PlaybackStatusSnapshot()> status;
  std::function<playback::MediaStatsSnapshot()> media;
};

struct VerboseSources {
  std::function<playback::PlaybackStatusSnapshot()> status;
  std::function<playback::MediaStatsSnapshot()> media;
  std::function<void(const std::string&)> write;  // one line, without its line break
  std::function<playback::DataSnapshot()> data;   // empty: no data feed
  std::vector<VerboseTile> tiles;                 // tile 2 on; a tile without a status gives no line
};

// The lines of one report: the session's, the data feed's, then each further tile's video line
// prefixed "tile N " (N from 2), as its worker lines are.
std::vector<std::string> verboseReport(const VerboseSources& sources);

// "data stats: playing tc=10:20:31:15 cc=yes afd=8 packets=3 errors=0" ("tc=-" without a time code,
// ';' before the frames for drop frame, "afd=-" without AFD); none while the data feed has no status.
std::optional<std::string> dataVerboseLine(const playback::DataSnapshot& data);

// Writes the lines every period until the token ends; returns the token's error.
base::Error runVerboseReport(const base::Token& token, const VerboseSources& sources,
                             std::chrono::nanoseconds period);

}  // namespace lumetta::app
