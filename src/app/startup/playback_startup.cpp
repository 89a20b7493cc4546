/*
 * Builds the playback objects and starts the threads that work on them. createRootToken and
 * assemblePlayback come first, because the start functions copy o.root and reach through
 * o.playback. Each thread's body goes through startThread, which names the thread and stores its
 * task in o.threads. A start function returns the first error it meets and leaves the threads
 * already running to the clean-up that startSessionController registers.
 */
#include "app/startup/playback_startup.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "app/startup/verbose_report.hpp"
#include "base/log.hpp"
#include "base/task.hpp"
#include "base/thread_name.hpp"
#include "sdl/sdl.hpp"

namespace lumetta::app {

void createRootToken(startupObjects& o, CleanupStack& cleanups) {
  std::tie(o.root, o.threads.cancelRoot) = base::WithCancel(base::Token());
  // The clean-up holds its own copy of the cancel function, so it does not depend on what
  // o.threads contains by then.
  cleanups.Push("cancel root token", [cancel = o.threads.cancelRoot] { cancel(); });
}

base::Error assemblePlayback(startupObjects& o, const StartupValues& startup, FeedEditorState& feeds) {
  const appArgs& args = startup.Args;
  const uint32_t deviceID = args.PlaybackId == 0 ? sdl::kAudioDeviceDefaultPlayback : args.PlaybackId;
  playerPlaybackParts parts = defaultPlayerPlaybackParts();
  parts.Alarms = startup.Alarms;
  auto playback = newPlayerPlayback(deviceID, startup.Retry, std::move(parts));
  if (!playback) return playback.error();
  o.playback = std::move(*playback);
  o.playback->Channels->Set(startup.ListenChannels);
  feeds.channels = o.playback->Channels;
  feeds.listenChannels = args.ListenChannels;
  // Offering does not wait. Only Sent counts as true, so the editor can tell when its feed was not
  // taken by the queue.
  feeds.data.offer = [queue = o.playback->DataFeeds](const playback::FeedConfig& feed) {
    return queue.TryOffer(feed) == base::Chan<playback::FeedConfig>::Offer::Sent;
  };
  // This points at the object o.playback holds, so that object must stay in place for as long as
  // the threads use it.
  o.threads.playback = &*o.playback;
  return {};
}

namespace {

// The thread that runs body, named after what it does, or the error of a machine that cannot make one.
base::Error startThread(base::Task& into, std::string_view what, std::function<base::Error()> body) {
  // The name is copied into a string because what is only a view and the thread may read it after
  // this call has returned. Naming happens inside the task, as it applies to the calling thread.
  // If the start fails, into is left untouched.
  auto task = base::StartTask([name = std::string(what), body = std::move(body)] {
    base::NameThisThread(name);
    return body();
  });
  if (!task) return base::Wrapf(task.error(), "start {} thread", what);
  into = std::move(*task);
  return {};
}

}  // namespace

base::Error startSessionController(startupObjects& o, const StartupValues& startup, CleanupStack& cleanups) {
  // Registered before the thread starts, so it also covers a failed start and the threads added to
  // o.threads later. Clean-ups run in reverse order, so the threads are stopped before the root
  // token's step and before anything registered earlier is released.
  cleanups.Push("stop playback threads", [&o] {
    if (!o.threads.Stop()) leaveWithoutCleanUps(2);
  });
  return startThread(
      o.threads.controller, "playback controller",
      [controller = o.playback->Controller, commands = o.playback->Commands, first = startup.FirstSession,
       token = o.root] { return controller->Run(token, commands, first); });
}

// Having no playlist is a success with nothing started, while a playlist without a factory to run
// it is an error.
base::Error startPlaylist(startupObjects& o, const StartupValues& startup,
                          const PlaylistRuntimeFactory& newPlaylistRuntime) {
  if (!startup.Playlist) return {};
  if (!newPlaylistRuntime) return base::NewError("playlists are not available in this build");
  auto playlist = newPlaylistRuntime(*startup.Playlist, startup.Retry, *o.playback);
  if (!playlist) return playlist.error();
  o.playlist = std::move(*playlist);
  // A runtime with an empty Run still gets its thread, which ends at once with success.
  if (base::Error err =
          startThread(o.threads.playlist, "playlist runtime",
                      [run = o.playlist->Run, token = o.root] { return run ? run(token) : base::Error{}; })) {
    return err;
  }
  // Select logs "playlist command queue is full" itself; the playlist then waits for the user.
  const appArgs& args = startup.Args;
  // The first entry is selected only when the command line names neither a video nor an audio
  // flow. With either one given, that flow keeps playing and the playlist waits for a selection.
  if (args.VideoFlowId.empty() && args.AudioFlowId.empty() && !startup.Playlist->Entries.empty() &&
      o.playlist->Select) {
    o.playlist->Select(0);
  }
  return {};
}

base::Error startFlowListing(startupObjects& o, FlowListRefresher& flowList) {
  // The refresher is captured by reference, so it must outlive this thread; the token is a copy.
  return startThread(o.threads.flowList, "flow listing", [&flowList, token = o.root] {
    flowList.Run(token, kFlowListPeriod);
    return base::Error{};
  });
}

base::Error startDataFeed(startupObjects& o, const StartupValues& startup) {
  // Without a main DataWorker nothing is started here, the tiles' slots included.
  if (!o.playback->DataWorker) return {};
  if (base::Error err = startThread(
          o.threads.data, "data feed",
          [worker = o.playback->DataWorker, feeds = o.playback->DataFeeds, first = startup.FirstData,
           token = o.root] { return playback::RunDataSlot(token, *worker, first, feeds); })) {
    return err;
  }
  // The further tiles' slots wait for the window host to name their group's data flow.
  for (const tileFeed& t : o.playback->Tiles) {
    if (!t.DataWorker) continue;
    // The task gets its place in the list first and startThread fills it through the reference,
    // which is not used again after the next emplace_back.
    base::Task& task = o.threads.tileData.emplace_back();
    if (base::Error err =
            startThread(task, "tile data feed", [worker = t.DataWorker, feeds = t.DataFeeds, token = o.root] {
              return playback::RunDataSlot(token, *worker, {}, feeds);
            })) {
      return err;
    }
  }
  return {};
}

base::Error startTileMeters(startupObjects& o) {
  // Each slot waits for the window host to name its tile's group audio.
  for (const tileMeter& m : o.playback->Meters) {
    base::Task& task = o.threads.tileMeters.emplace_back();
    if (base::Error err = startThread(task, "tile meter",
                                      [meter = m, token = o.root] { return runTileMeter(token, meter); })) {
      return err;
    }
  }
  return {};
}

base::Error startVerboseReport(startupObjects& o) {
  // The first four members are set by position: status, media, log output, data. Each reader
  // captures its own handle rather than o, and the whole set is copied into the thread, so the
  // local sources may go away when this function returns.
  VerboseSources sources{[status = o.playback->Status] { return status->SnapshotAll(); },
                         [media = o.playback->MediaStats] { return media->Snapshot(); },
                         [](const std::string& line) { base::LogLine(line); },
                         [data = o.playback->Data] { return data->Snapshot(); }};
  for (const tileFeed& t : o.playback->Tiles) {
    sources.tiles.push_back(VerboseTile{[status = t.Status] { return status->SnapshotAll(); },
                                        [media = t.MediaStats] { return media->Snapshot(); }});
  }
  return startThread(o.threads.verbose, "verbose report", [sources, token = o.root] {
    runVerboseReport(token, sources, std::chrono::seconds(1));
    return base::Error{};
  });
}

}  // namespace lumetta::app
