#pragma once
// The "Data" field of the feed editor: the ancillary data flow to follow, beside Video and Audio.
// It runs beside the session, so its buttons tell the data feed directly instead of queueing a
// session command. Main thread only.
#include <functional>
#include <optional>
#include <string>

#include "playback/config.hpp"
#include "playback/data_store.hpp"

namespace lumetta::app {

struct DataFeedEditorState {
  std::string domain;
  std::string uuid;
  std::string problem;  // why the last "Apply##data" was refused
  // Hands a feed to the data worker without waiting; false when it could not take it now (empty in
  // tests that have no playback).
  std::function<bool(const playback::FeedConfig&)> offer;
  // Without --data (and a playlist that names none) the data feed follows the video's group: the
  // window host offers the group's data flow as the listing finds it. Apply or Stop ends that.
  bool followGroup = false;
  playback::FeedConfig toldGroup;  // what following offered last
};

// While following the video's group: the group's data flow now (inactive: none) is offered when it
// differs from what was offered last, and the field shows it. Main thread.
void followGroupData(DataFeedEditorState& state, const playback::FeedConfig& groupData);

// "Apply##data": the trimmed texts as an active feed, or nothing with `problem` set (a UUID
// without a domain, a UUID no reader can parse, no UUID at all).
std::optional<playback::FeedConfig> dataFeedToApply(DataFeedEditorState& state);

// Draws the Data field, its Apply and Stop buttons and the feed's state from the snapshot.
void DrawDataFeedEditor(DataFeedEditorState& state, const playback::DataSnapshot& data);

}  // namespace lumetta::app
