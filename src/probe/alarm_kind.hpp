#pragma once
// The alarms the probe keeps per flow, by the names its series and log lines carry.
#include <array>
#include <string_view>

namespace lumetta::probe {

enum class AlarmKind { Silence, Black, Frozen, Stale, Gone };

inline constexpr std::array<AlarmKind, 5> kAlarmKinds{AlarmKind::Silence, AlarmKind::Black, AlarmKind::Frozen,
                                                      AlarmKind::Stale, AlarmKind::Gone};

// "silence", "black", "frozen", "stale", "gone".
std::string_view AlarmName(AlarmKind kind);

}  // namespace lumetta::probe
