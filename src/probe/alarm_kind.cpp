/*
 * Maps each alarm kind to its lower-case name; a value outside the enumeration falls past the
 * switch and gives "unknown".
 */
#include "probe/alarm_kind.hpp"

namespace lumetta::probe {

std::string_view AlarmName(AlarmKind kind) {
  switch (kind) {
    case AlarmKind::Silence:
      return "silence";
    case AlarmKind::Black:
      return "black";
    case AlarmKind::Frozen:
      return "frozen";
    case AlarmKind::Stale:
      return "stale";
    case AlarmKind::Gone:
      return "gone";
  }
  return "unknown";
}

}  // namespace lumetta::probe
