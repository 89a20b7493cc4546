#pragma once
// The feed editor of the "Settings & Info" window: its state, the per-frame refresh from the session
// snapshot, "Apply feeds", and the drawing of the editor's controls. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/overlay/command_sender.hpp"
#include "app/overlay/data_feed_editor.hpp"
#include "app/overlay/stats_window.hpp"
#include "app/overlay/tile_editor.hpp"
#include "playback/channel_select_sink.hpp"
#include "playback/session_command.hpp"
#include "playback/session_snapshot.hpp"

namespace lumetta::app {

struct FeedEditorState {
  // The four texts keep what was typed (or given at start-up); the session snapshot never
  // overwrites them, even when a playlist changes the session.
  std::string videoDomain;
  std::string videoUUID;
  std::string audioDomain;
  std::string audioUUID;
  bool videoDesiredActive = false;
  bool audioDesiredActive = false;
  bool sync = false;
  bool videoConfigured = false;  // recomputed every frame
  bool audioConfigured = false;  // recomputed every frame
  // The "Audio channels" control: the typed list, why it was refused, and the selection it sets
  // (shared with the audio worker; empty in tests that have no playback).
  std::string listenChannels;
  std::string listenChannelsError;
  std::shared_ptr<playback::ChannelSelection> channels;
  // Why the last "Apply feeds" was refused, per feed; cleared by the next one or an edit of the UUID.
  std::string videoProblem;
  std::string audioProblem;
  // The session's sound as last seen (in a grid without -a, the heard tile's group audio), which
  // Apply keeps for a grid when the Audio fields name no flow.
  playback::FeedConfig playingAudio;
  // The grid's further tiles (tile 2 on) and their names, sent with every "Apply feeds"; they
  // follow the grid that plays (tile_follow.hpp).
  TileEditorState tiles;
  // The ancillary data feed's field, which runs beside the session.
  DataFeedEditorState data;
};

// The state at start-up: the command line's feeds, each desired active when it names a flow.
FeedEditorState NewFeedEditorState(std::string videoDomain, std::string videoUUID, std::string audioDomain,
                                   std::string audioUUID, bool sync);

// The per-frame refresh, run after the "Stats" window and before the "Settings & Info" window; the
// tile list follows a grid that begins to play.
void refreshFeedEditor(FeedEditorState& state, const std::optional<playback::SessionSnapshot>& session);

// The action behind "Apply feeds": trims the texts, sets the desired-active flags and returns the
// SessionCommandSetSession to queue; an accepted layout becomes the grid. A grid keeps the sound
// that plays unless the Audio fields name one.
playback::SessionCommand applyFeeds(FeedEditorState& state);

// Checked before "Apply feeds" sends anything: trims the texts and records each feed's problem (a
// UUID without a domain, a UUID no reader can parse) and the layout's; true when there is none.
bool feedInputsAccepted(FeedEditorState& state);

// Draws the feed editor (the body of the "Feeds" header) and queues the commands of its controls.
// Each feed's state and last error are shown under its fields.
void DrawFeedEditor(FeedEditorState& state, bool& statsWindowOpen, SessionCommandSender& sender,
                    const OverlaySnapshots& snapshots);

}  // namespace lumetta::app
