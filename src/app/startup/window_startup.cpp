#include "app/startup/window_startup.hpp"

#include <algorithm>

#include "app/core/app_args.hpp"
#include "app/core/flow_list_refresher.hpp"
#include "app/loop/frame_loop.hpp"
#include "app/overlay/command_sender.hpp"
#include "app/overlay/feed_editor.hpp"
#include "app/startup/cleanup_stack.hpp"
#include "app/startup/device_listings.hpp"
#include "app/startup/display_startup.hpp"
#include "app/startup/headless_listings.hpp"
#include "app/startup/playback_startup.hpp"
#include "app/startup/startup_objects.hpp"
#include "app/startup/window_host.hpp"
#include "base/log.hpp"
#include "renderer/renderer.hpp"
#include "sdl/sdl.hpp"

namespace lumetta::app {

namespace {

// The clean-ups registered so far, in reverse, then the error.
int abnormalEnd(CleanupStack& cleanups, const base::Error& err) {
  cleanups.RunAll();
  base::LogLine(err.Text());
  return 2;
}

// The frame loop on the window until the user quits or drawing fails.
base::Error runFrameLoopInWindow(startupObjects& o, const StartupValues& startup, FeedEditorState& feeds,
                                 FlowListRefresher& flowList) {
  const appArgs& args = startup.Args;
  QueueSessionCommandSender sender(o.playback->Commands);
  windowHost host(o.window, *o.renderer, *o.overlay, feeds, sender, *o.playback,
                  o.playlist ? o.playlist->Panel : PlaylistPanelFn{}, flowList);
  // -a and a playlist entry's audio decide the sound themselves; otherwise a grid plays the heard
  // tile's.
  host.FollowHeardAudio(!args.AudioFlowId.empty(), args.SyncRequested,
                        o.playlist ? o.playlist->Snapshot : playback::PlaylistSnapshotSource{});
  FrameLoopConfig loop;
  loop.Bridge = o.playback->Video;
  loop.Session = [controller = o.playback->Controller] { return controller->Snapshot(); };
  loop.Statuses = [status = o.playback->Status] { return status->SnapshotAll(); };
  loop.Root = o.root;
  loop.Fullscreen = args.IsFullscreen;
  // Feeds given at start leave the picture clear; the hint says where the panels are.
  loop.Windows.settingsWindowOpen = args.VideoFlowId.empty() && args.AudioFlowId.empty() && !startup.Playlist;
  loop.Placeholder = o.placeholder;
  for (const tileFeed& t : o.playback->Tiles) {
    loop.MoreTiles.push_back(FrameLoopTile{t.Video, [status = t.Status] { return status->SnapshotAll(); }});
  }
  // --layout holds until the settings panel applies another.
  loop.FixedGrid = [&tiles = feeds.tiles] { return tiles.grid; };
  return runFrameLoop(host, loop);
}

}  // namespace

int runWindowedPlayer(StartupValues startup, const PlaylistRuntimeFactory& newPlaylistRuntime) {
  const appArgs& args = startup.Args;
  startupObjects o;
  CleanupStack cleanups;

  // main() calls this on the process's initial thread, which is bound to its operating-system
  // thread; every SDL, Vulkan and Dear ImGui call below stays on it.

  // The listings need no display: answered before SDL's video or any window. --list-playback wins
  // over --list-gpu.
  if (args.ListAudio) return runAudioDeviceListing();
  if (args.ListGPU) return runGpuListing();

  // Each step registers the clean-up of what it made; a step that fails ends the run here, with
  // the clean-ups registered so far run in reverse.
  if (base::Error err = startSdl(cleanups)) return abnormalEnd(cleanups, err);
  if (base::Error err = checkPlaybackDevice(args.PlaybackId, sdl::GetAudioPlaybackDevices())) {
    return abnormalEnd(cleanups, err);
  }
  loadUserVulkanLibrary(cleanups);
  // Our own dispatch table from the Vulkan loader.
  if (base::Error err = renderer::OpenVulkanLoader(o.vk)) return abnormalEnd(cleanups, err);
  openWindow(o, cleanups);
  createOverlayContext(o, cleanups);
  startTextInput(o, cleanups);
  createVulkanSurface(o, cleanups);
  if (base::Error err = openGraphicsDevice(o, args.GpuId, cleanups)) return abnormalEnd(cleanups, err);
  // Start-up has refused any other word.
  const renderer::TileDecode decode =
      renderer::ParseTileDecode(args.TileDecode).value_or(renderer::TileDecode::Auto);
  if (base::Error err = createRenderer(o, decode, cleanups)) return abnormalEnd(cleanups, err);
  if (base::Error err = stagePlaceholderFrame(o)) return abnormalEnd(cleanups, err);
  waitForIdleDeviceBeforeRelease(o, cleanups);

  // The feed editor starts from the command line.
  FeedEditorState feeds = NewFeedEditorState(args.VideoDomain, args.VideoFlowId, args.AudioDomain,
                                             args.AudioFlowId, args.SyncRequested);
  feeds.tiles.tiles = startup.FirstSession.Tiles;
  feeds.tiles.layout = args.Layout;
  if (!args.Layout.empty()) feeds.tiles.grid = startup.Grid;
  feeds.data.domain = startup.FirstData.UUID.empty() ? args.DataDomain : startup.FirstData.Domain;
  feeds.data.uuid = startup.FirstData.UUID;
  const bool playlistData =
      startup.Playlist && std::any_of(startup.Playlist->Entries.begin(), startup.Playlist->Entries.end(),
                                      [](const playback::PlaylistEntry& e) { return e.Data.IsConfigured(); });
  feeds.data.followGroup = args.DataFlowId.empty() && !playlistData;
  if (feeds.data.followGroup) feeds.data.toldGroup = startup.FirstData;
  createRootToken(o, cleanups);
  if (base::Error err = assemblePlayback(o, startup, feeds)) return abnormalEnd(cleanups, err);
  if (base::Error err = startSessionController(o, startup, cleanups)) return abnormalEnd(cleanups, err);
  if (base::Error err = startPlaylist(o, startup, newPlaylistRuntime)) return abnormalEnd(cleanups, err);
  FlowListRefresher flowList(mxlFlowLister());
  if (base::Error err = startFlowListing(o, flowList)) return abnormalEnd(cleanups, err);
  if (base::Error err = startDataFeed(o, startup)) return abnormalEnd(cleanups, err);
  if (base::Error err = startTileMeters(o)) return abnormalEnd(cleanups, err);
  if (args.IsVerbose) {
    if (base::Error err = startVerboseReport(o)) return abnormalEnd(cleanups, err);
  }
  if (args.IsFullscreen) sdl::Entries().SDL_SetWindowFullscreen(o.window, true);

  if (base::Error err = runFrameLoopInWindow(o, startup, feeds, flowList)) return abnormalEnd(cleanups, err);

  // Shutdown: cancel the root token, collect the threads' results, close the audio sink, then
  // release everything in reverse order.
  if (!o.threads.Stop()) leaveWithoutCleanUps(0);
  cleanups.RunAll();
  return 0;
}

}  // namespace lumetta::app
