#pragma once
// The window, the renderer and the overlay as the frame loop drives them. Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "app/core/audio_pairings.hpp"
#include "app/core/flow_list_refresher.hpp"
#include "app/core/heard_sound_rule.hpp"
#include "app/loop/frame_loop.hpp"
#include "app/overlay/command_sender.hpp"
#include "app/overlay/feed_editor.hpp"
#include "app/overlay/heard_audio.hpp"
#include "app/overlay/settings_window.hpp"
#include "app/overlay/tile_cells.hpp"
#include "app/startup/player_playback.hpp"
#include "imgui/context.hpp"
#include "renderer/renderer.hpp"
#include "sdl/sdl.hpp"

namespace lumetta::app {

// The label each tile's flow was last listed with, so a tile whose writer went away keeps its name.
class listedNames {
 public:
  // The label to fall back on for the feed, after noting the one the listing has now.
  std::string Remember(const playback::FeedConfig& feed, const FlowListSnapshot& flows);

 private:
  std::map<std::string, std::string> names_;  // by domain and UUID
};

// What each cell of a grid shows over its tile: name, alarms, and whether its picture is live.
// timecodeShown: the T key's choice, which hides every cell's time code as it hides the single
// picture's strip.
std::vector<TileCellView> tileCellViews(std::span<const TileFigures> tiles, const OverlaySnapshots& snapshots,
                                        const FrameLoopFigures& figures, const playerPlayback& playback,
                                        listedNames& names, bool timecodeShown);

class windowHost final : public frameLoopHost {
 public:
  windowHost(sdl::Window* window, renderer::Renderer& renderer, imgui::Context& overlay,
             FeedEditorState& feeds, SessionCommandSender& sender, const playerPlayback& playback,
             PlaylistPanelFn playlistPanel, FlowListRefresher& flowList)
      : window_(window),
        renderer_(renderer),
        overlay_(overlay),
        feeds_(feeds),
        sender_(sender),
        playback_(playback),
        playlistPanel_(std::move(playlistPanel)),
        flowList_(flowList) {}

  bool PollEvent(sdl::Event& event) override;
  bool WantCaptureKeyboard() override;
  bool PanelAt(float x, float y) override;
  void ProcessEvent(const sdl::Event& event) override;
  void SetFullscreen(bool fullscreen) override;

  base::Error RecreateSwapchain() override;
  PictureSize DrawableSize() override;
  base::Error StageTile(std::size_t tile, std::span<const uint8_t> payload, uint32_t width, uint32_t height,
                        uint32_t stride, const PixelRect& picture) override;
  void DropTile(std::size_t tile) override;
  base::Error DrawTiles(std::span<const TileDraw> tiles) override;
  base::Duration LastPresentTime() override;

  uint64_t BuildOverlay(base::Duration sinceLastOverlay, OverlayWindowFlags& flags,
                        const FrameLoopFigures& figures,
                        const std::optional<playback::SessionSnapshot>& session,
                        const playback::PlaybackStatusSnapshot& statuses,
                        std::span<const TileFigures> tiles) override;

  void WriteStatistics(std::string_view line) override;

  // In a grid without a fixed audio flow the heard tile's sound is played (see heard_audio.hpp and
  // heard_sound_rule.hpp): audioGiven and syncGiven are -a and --sync; playlist, when one is loaded.
  void FollowHeardAudio(bool audioGiven, bool syncGiven, playback::PlaylistSnapshotSource playlist) {
    heardSound_ = heardSoundSetting{true, audioGiven, syncGiven, std::move(playlist)};
  }
  void Sleep(base::Duration d) override;

 private:
  // Marks the heard tile's cell, names it in the title and lets its sound be heard.
  void followHeardTile(std::span<const TileFigures> tiles, std::vector<TileCellView>& cells,
                       const OverlaySnapshots& snapshots);

  sdl::Window* window_;
  renderer::Renderer& renderer_;
  imgui::Context& overlay_;
  FeedEditorState& feeds_;
  SessionCommandSender& sender_;
  const playerPlayback& playback_;
  PlaylistPanelFn playlistPanel_;
  FlowListRefresher& flowList_;
  struct heardSoundSetting {
    bool on = false;
    bool audioGiven = false;
    bool syncGiven = false;
    playback::PlaylistSnapshotSource playlist;
  };
  heardSoundSetting heardSound_;
  // Made afresh for each session set and each change of the rule; none while nothing is followed.
  std::unique_ptr<HeardAudioFollower> heardAudio_;
  HeardSoundRule heardRule_;
  std::uint64_t heardSession_ = 0;                     // the SessionsSet heardAudio_ follows
  std::optional<playback::FeedConfig> heardSetAudio_;  // the session's sound when first seen
  std::optional<playback::FeedConfig> lastHeard_;      // the last sound a follower had heard
  std::uint64_t heardSetAt_ = 0;                       // at that SessionsSet
  AudioPairings pairings_;  // the heard tile's sound and every tile's meter follow these
  listedNames names_;
  std::string title_;  // the window's title as last set; empty: the one it was made with
  // Each further tile's data slot follows the data flow of the tile's group in the flow listing.
  void followTileData(const std::optional<playback::SessionSnapshot>& session, const FlowListSnapshot& flows);
  std::vector<playback::FeedConfig> tileData_;  // what each tile's data slot was told last
  // In a grid each tile's meter follows its group's audio; outside one every meter is stopped. The
  // cells then show the levels of the meters that follow a flow.
  void followTileMeters(const std::optional<playback::SessionSnapshot>& session, bool grid);
  void showTileLevels(std::vector<TileCellView>& cells) const;
  std::vector<playback::FeedConfig> tileMeters_;  // what each tile's meter was told last
};

}  // namespace lumetta::app
