/*
 * Edits the data flow's address and hands feeds to the data worker through the state's offer
 * function. Feeds come from two sources: followGroupData offers the group's flow while following
 * is on, and the Apply and Stop buttons offer the user's choice and turn following off. Both
 * sources share the same text fields, so following must end before the user's text can stay.
 */
#include "app/overlay/data_feed_editor.hpp"

#include <imgui.h>

#include "app/core/data_feed.hpp"
#include "app/core/feed_input_check.hpp"
#include "app/core/normalize_feed_input.hpp"
#include "app/overlay/text.hpp"

namespace lumetta::app {

std::optional<playback::FeedConfig> dataFeedToApply(DataFeedEditorState& s) {
  // The trimmed texts go back into the fields even when the input is then refused.
  auto [domain, uuid] = normalizeFeedInput(s.domain, s.uuid);
  s.domain = std::move(domain);
  s.uuid = std::move(uuid);
  if (s.uuid.empty()) {
    s.problem = "Data UUID is required";
    return std::nullopt;
  }
  // An accepted input yields an empty text here, which also clears the problem of an earlier
  // attempt.
  s.problem = feedInputProblem("data", s.domain, s.uuid).value_or("");
  if (!s.problem.empty()) return std::nullopt;
  return playback::FeedConfig{s.domain, s.uuid, true};
}

void followGroupData(DataFeedEditorState& s, const playback::FeedConfig& groupData) {
  if (!s.followGroup || !s.offer) return;
  const std::optional<playback::FeedConfig> next = nextTileDataFeed(s.toldGroup, groupData);
  if (!next || !s.offer(*next)) return;  // a busy feed takes it on a later frame
  // Recorded only after the offer was taken; setting it earlier would make a refused feed look
  // delivered and it would not be offered again.
  s.toldGroup = *next;
  // An inactive feed leaves the last address in the fields.
  if (next->Active) {
    s.domain = next->Domain;
    s.uuid = next->UUID;
  }
}

void DrawDataFeedEditor(DataFeedEditorState& s, const playback::DataSnapshot& data) {
  ImGui::SeparatorText("Data");
  ImGui::PushItemWidth(-ImGui::GetFontSize() * 14);
  overlay::InputString("Data domain", "/dev/shm/mxl", s.domain);
  if (overlay::InputString("Data UUID", nullptr, s.uuid)) s.problem.clear();
  ImGui::SameLine();
  if (ImGui::Button("Apply##data")) {
    // Cleared before the check, so even a refused text is not overwritten by the group's next
    // flow.
    s.followGroup = false;  // the user's choice from now on
    if (auto feed = dataFeedToApply(s); feed && s.offer && !s.offer(*feed))
      s.problem = "Data feed is busy; try again";
  }
  const bool following =
      data.HasStatus && data.Status.Feed.Active && data.Status.State != playback::StateIdle;
  if (following) {
    ImGui::SameLine();
    if (ImGui::Button("Stop##data") && s.offer) {
      s.followGroup = false;
      // Stops the feed the worker reports, not the text in the fields, which may have been edited
      // since.
      playback::FeedConfig stop = data.Status.Feed;
      stop.Active = false;
      s.offer(stop);
    }
  }
  ImGui::PopItemWidth();
  if (!s.problem.empty()) overlay::TextWrappedf("{}", s.problem);
  if (data.HasStatus) {
    std::string state = playback::ToString(data.Status.State);
    // An error is appended only while the feed is not playing.
    if (data.Status.Err && data.Status.State != playback::StatePlaying)
      state += ": " + data.Status.Err.Text();
    overlay::TextWrappedf("State: {}", state);
  } else {
    ImGui::TextUnformatted("State: not started");
  }
}

}  // namespace lumetta::app
