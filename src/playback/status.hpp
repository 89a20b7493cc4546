#pragma once
// The enumerations that name units, worker states and session topologies, and the per-unit status
// record that workers report.
#include <cstdint>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "base/duration.hpp"
#include "base/error.hpp"
#include "playback/config.hpp"

namespace lumetta::playback {

// What a status describes.
enum Unit : std::uint8_t {
  UnitVideo = 0,
  UnitAudio = 1,
  UnitSync = 2,  // the synchronized video and audio pair
  UnitData = 3,  // the ancillary data feed, which runs beside the session
};

// State of a feed worker.
enum State : std::uint8_t {
  StateIdle = 0,          // not running (after a stop, or never started)
  StateConnecting = 1,    // first attempt is opening and reading
  StatePlaying = 2,       // the current attempt delivered its first frame to the sink
  StateReconnecting = 3,  // a later attempt is starting, or the wait before it is under way
  StateFailed = 4,        // the worker gave up; the error is in Err
  StateStopping = 5,      // the worker's token ended; reported right before StateIdle
};

// Shape of the running session.
enum SessionTopology : std::uint8_t {
  TopologyIdle = 0,          // no feed active, nothing runs
  TopologyIndependent = 1,   // a video slot and an audio slot side by side
  TopologySynchronized = 2,  // one sync slot reads both flows as a group
};

// Text forms for log lines and the overlay; unknown values read "Unit(7)", "State(6)", ...
std::string ToString(Unit u);
std::string ToString(State s);
std::string ToString(SessionTopology t);

// The latest report of one unit.
struct Status {
  playback::Unit Unit = UnitVideo;
  playback::State State = StateIdle;
  std::uint64_t Generation = 0;  // session runtime that started the worker; 0 outside one
  FeedConfig Feed;               // video and audio units; empty for sync
  SyncPairConfig Pair;           // sync unit; empty for the others
  std::int64_t Attempt = 0;      // attempt the state refers to, from 1 over the worker's run
  std::int64_t FailedAttempts = 0;
  Duration RetryIn{0};  // wait before the next attempt, when one is scheduled
  base::Error Err;      // what caused a retry or the failure
  // Sync unit only: the audio device could not be opened while the picture plays on; the open is
  // tried again after AudioOutputRetryIn. Empty while the sound plays.
  base::Error AudioOutputErr;
  Duration AudioOutputRetryIn{0};
};

// Receives each status a worker emits, on the worker's thread. May be empty.
using StatusObserver = std::function<void(const Status&)>;

}  // namespace lumetta::playback

template <>
struct fmt::formatter<lumetta::playback::Unit> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(lumetta::playback::Unit v, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(lumetta::playback::ToString(v), ctx);
  }
};
template <>
struct fmt::formatter<lumetta::playback::State> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(lumetta::playback::State v, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(lumetta::playback::ToString(v), ctx);
  }
};
template <>
struct fmt::formatter<lumetta::playback::SessionTopology> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(lumetta::playback::SessionTopology v, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(lumetta::playback::ToString(v), ctx);
  }
};
