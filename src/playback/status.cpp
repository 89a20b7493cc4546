/*
 * Maps each enumerator to a fixed lower-case word by switch; a value outside the enumeration falls
 * past the switch to its number.
 */
#include "playback/status.hpp"

namespace lumetta::playback {

std::string ToString(Unit u) {
  switch (u) {
    case UnitVideo:
      return "video";
    case UnitAudio:
      return "audio";
    case UnitSync:
      return "sync";
    case UnitData:
      return "data";
  }
  // The cast matters: passed as a Unit, the value would go through the fmt formatter in
  // status.hpp, which calls this function again without end. The other two overloads need theirs
  // likewise.
  return fmt::format("Unit({})", static_cast<unsigned>(u));
}

std::string ToString(State s) {
  switch (s) {
    case StateIdle:
      return "idle";
    case StateConnecting:
      return "connecting";
    case StatePlaying:
      return "playing";
    case StateReconnecting:
      return "reconnecting";
    case StateFailed:
      return "failed";
    case StateStopping:
      return "stopping";
  }
  return fmt::format("State({})", static_cast<unsigned>(s));
}

std::string ToString(SessionTopology t) {
  switch (t) {
    case TopologyIdle:
      return "idle";
    case TopologyIndependent:
      return "independent";
    case TopologySynchronized:
      return "synchronized";
  }
  return fmt::format("SessionTopology({})", static_cast<unsigned>(t));
}

}  // namespace lumetta::playback
