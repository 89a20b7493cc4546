/*
 * Lets the user type a channel list and stores it in the selection that the state points to.
 * Typing alone changes nothing: applyListenChannels parses the text when the button is pressed,
 * and only a valid list replaces the selection. The status lines are read back from that
 * selection, so they show what is set rather than what is typed.
 */
#include "app/overlay/channel_control.hpp"

#include <imgui.h>

#include "app/overlay/text.hpp"

namespace lumetta::app {

using overlay::Textf;

bool applyListenChannels(FeedEditorState& s) {
  std::vector<std::uint32_t> chosen;
  // Only spaces and tabs count as empty; the list then stays empty, which stands for the default
  // channels.
  if (s.listenChannels.find_first_not_of(" \t") != std::string::npos) {
    auto parsed = playback::ParseChannelList(s.listenChannels);
    if (!parsed) {
      s.listenChannelsError = "Not applied: " + parsed.error().Text();
      return false;
    }
    chosen = std::move(*parsed);
  }
  s.listenChannelsError.clear();
  // Without a selection object a valid text still clears the error, but nothing changed, so the
  // result is false.
  if (!s.channels) return false;
  s.channels->Set(std::move(chosen));
  return true;
}

void DrawChannelControl(FeedEditorState& s, std::uint64_t flowChannels) {
  overlay::InputString("Channels##listen", "all (at most 8), e.g. 2,3", s.listenChannels);
  ImGui::SameLine();
  if (ImGui::Button("Listen##channels")) applyListenChannels(s);
  if (!s.listenChannelsError.empty())
    overlay::TextWrappedColoured(overlay::kInputErrorColour, s.listenChannelsError);
  const std::vector<std::uint32_t> chosen = s.channels ? s.channels->Get() : std::vector<std::uint32_t>{};
  if (!chosen.empty()) {
    Textf("Playing channels {}", playback::ChannelListText(chosen));
  } else if (flowChannels > playback::kMaxDeviceChannels) {
    Textf("Playing channels 0,1 of {} (the device plays at most {})", flowChannels,
          playback::kMaxDeviceChannels);
  } else {
    ImGui::TextUnformatted("Playing every channel of the flow");
  }
  // Zero means unknown, and skipping it also keeps the unsigned subtraction from wrapping. 16
  // channels read as 0 to 15.
  if (flowChannels > 0) Textf("The audio flow has {} channels (0 to {})", flowChannels, flowChannels - 1);
}

}  // namespace lumetta::app
