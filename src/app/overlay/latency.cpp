#include "app/overlay/latency.hpp"

#include <fmt/format.h>
#include <imgui.h>

namespace lumetta::app {

namespace {

// The grain period latencies are judged in; a 50 Hz grain while no video says otherwise.
constexpr base::Duration kDefaultGrainPeriod = std::chrono::milliseconds(20);

ImVec4 gradeColour(playback::LatencyGrade g) {
  switch (g) {
    case playback::LatencyGrade::Good:
      return ImVec4(0.3f, 0.85f, 0.35f, 1.0f);
    case playback::LatencyGrade::Late:
      return ImVec4(0.95f, 0.85f, 0.2f, 1.0f);
    case playback::LatencyGrade::FarBehind:
      break;
  }
  return ImVec4(1.0f, 0.3f, 0.3f, 1.0f);
}

}  // namespace

std::string latencyText(const char* which, const std::optional<base::Duration>& latency,
                        const std::optional<base::Duration>& grainPeriod) {
  if (!latency) return {};
  const base::Duration period = grainPeriod.value_or(kDefaultGrainPeriod);
  return fmt::format("{} {:.1f} ms ({:.1f} grains)", which, static_cast<double>(latency->count()) / 1e6,
                     static_cast<double>(latency->count()) / static_cast<double>(period.count()));
}

void DrawLatencyLines(const playback::LatencySnapshot& l) {
  if (!l.video && !l.audio) return;
  const base::Duration period = l.grainPeriod.value_or(kDefaultGrainPeriod);
  // One line each: side by side they do not fit the Stats window.
  for (const auto& [which, value] :
       {std::pair{"Latency video:", l.video}, std::pair{"Latency audio:", l.audio}}) {
    if (!value) continue;
    const std::string text = latencyText(which, value, l.grainPeriod);
    ImGui::TextColored(gradeColour(playback::GradeLatency(*value, period)), "%s", text.c_str());
  }
}

}  // namespace lumetta::app
