#pragma once
// What the session controller publishes after each applied command; read by the frame loop, the
// overlay and the playlist event coordinator.
#include <cstdint>

#include "playback/config.hpp"
#include "playback/session_plan.hpp"

namespace lumetta::playback {

struct SessionSnapshot {
  SessionConfig Desired;
  SessionPlan Plan;
  std::uint64_t Generation = 0;  // of the running slot runtime; grows with every topology or tile count change
  // SetSession commands applied so far; see SessionCommand::ForSession.
  std::uint64_t SessionsSet = 0;
};

}  // namespace lumetta::playback
