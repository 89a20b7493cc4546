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
};

// "Apply##data": the trimmed texts as an active feed, or nothing with `problem` set (a UUID
// without a domain, a UUID no reader can parse, no UUID at all).
std::optional<playback::FeedConfig> dataFeedToApply(DataFeedEditorState& state);

// Draws the Data field, its Apply and Stop buttons and the feed's state from the snapshot.
void DrawDataFeedEditor(DataFeedEditorState& state, const playback::DataSnapshot& data);

}  // namespace lumetta::app
