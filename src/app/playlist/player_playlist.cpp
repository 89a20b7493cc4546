/*
 * Assembles the parts that play a playlist and runs them on two threads until one ends. Overlay
 * commands and the coordinator's events reach the controller through two bounded queues, while the
 * controller sends its session commands to the playback side. Each snapshot the controller
 * publishes passes through a hook that logs the entry, moves the data feed along and then calls
 * the caller's own hook. Construction checks what it needs and wires everything before Run is
 * called. The factory at the end wraps the result in closures for the window start-up.
 */
#include "app/playlist/player_playlist.hpp"

#include "app/playlist/playlist_data_feed.hpp"
#include "app/playlist/playlist_entry_log.hpp"

#include <optional>
#include <utility>

#include "base/log.hpp"
#include "base/task.hpp"

namespace lumetta::app {

const base::Error ErrPlayerPlaybackRequired = base::NewError("player playback is required");
const base::Error ErrPlayerSessionControllerRequired =
    base::NewError("player session controller is required");
const base::Error ErrPlayerStatusStoreRequired = base::NewError("player status store is required");

bool playerPlaylist::queue(playback::PlaylistCommand cmd) const {
  // Never blocks, as the callers are on the main thread: with 32 commands unread, the next one is
  // dropped and the caller gets false.
  if (commands.TrySend(cmd)) return true;
  base::Logf("playlist command queue is full");
  return false;
}

bool playerPlaylist::Select(std::int64_t index) {
  return queue({.Kind = playback::PlaylistCommandSelect, .Index = index});
}
bool playerPlaylist::Next() {
  return queue({.Kind = playback::PlaylistCommandNext});
}
bool playerPlaylist::Previous() {
  return queue({.Kind = playback::PlaylistCommandPrevious});
}
bool playerPlaylist::Pause() {
  return queue({.Kind = playback::PlaylistCommandPauseTiming});
}
bool playerPlaylist::Resume() {
  return queue({.Kind = playback::PlaylistCommandResumeTiming});
}

base::Error runPlaylistThreads(const base::Token& token,
                               const std::function<base::Error(const base::Token&)>& a,
                               const std::function<base::Error(const base::Token&)>& b) {
  auto pair = base::StartTaskPair(token, a, b);
  if (!pair) return base::Wrap(pair.error(), "start playlist thread");
  // Returns only when both threads have ended, so both results are final when they are compared
  // below.
  const auto [first, second] = (*pair)->Wait();

  // Checked first: once the caller's token has ended, whatever the threads returned is likely just
  // a result of that.
  if (base::Error err = token.Err()) return err;
  // When b fails, the pair ends a, which may then return a cancellation. Skipping it here lets b's
  // real error be reported. If both have real errors, a's wins.
  if (first && !base::IsCancellation(first)) return first;
  if (second && !base::IsCancellation(second)) return second;
  return {};
}

base::Error playerPlaylist::Run(const base::Token& token) const {
  // The closures capture copies of the shared pointers and channels, not this, so each thread
  // holds its own references to what it uses.
  return runPlaylistThreads(
      token,
      [controller = Controller, commands = commands, events = events](const base::Token& t) {
        return controller->Run(t, commands, events);
      },
      [coordinator = coordinator](const base::Token& t) { return coordinator->Run(t); });
}

base::Result<playerPlaylist> newPlayerPlaylist(const playback::Playlist& playlist,
                                               const playback::RetryPolicy& retry,
                                               const playerPlayback* playback,
                                               playerPlaylistOptions options) {
  if (playback == nullptr) return base::Fail(ErrPlayerPlaybackRequired);
  if (!playback->Controller) return base::Fail(ErrPlayerSessionControllerRequired);
  if (!playback->Status) return base::Fail(ErrPlayerStatusStoreRequired);

  playerPlaylist p;
  // The queues must exist before the coordinator is made, since it is given the event queue below;
  // Run later hands both to the controller.
  p.commands = base::Chan<playback::PlaylistCommand>(kPlaylistCommandQueueSize);
  p.events = base::Chan<playback::PlaylistEvent>(kPlaylistEventQueueSize);

  // Every entry change gets its log line, before whatever else watches the publications.
  options.Controller.published =
      [logger = std::make_shared<PlaylistEntryLogger>(playlist.Entries.size()),
       data = std::make_shared<PlaylistDataFollower>(), dataFeeds = playback->DataFeeds,
       followData = playback->DataWorker != nullptr,
       next = std::move(options.Controller.published)](const playback::PlaylistSnapshot& snapshot) {
        (*logger)(snapshot);
        // The data feed follows the entry; its worker takes feeds at once, so a full queue is a fault.
        if (auto feed = data->Next(snapshot);
            feed && dataFeeds.TryOffer(*feed) != decltype(dataFeeds)::Offer::Sent) {
          base::Logf("data feed queue is full: the entry's data flow is not followed");
        }
        // The caller's hook was moved into this closure before the field was overwritten, so it
        // still runs, last, and may be empty.
        if (next) next(snapshot);
      };
  // The options are moved only now, after the hook is in place; the ticker is a separate member
  // and remains usable below.
  auto controller =
      playback::NewPlaylistController(playlist, retry, playback->Commands, std::move(options.Controller));
  if (!controller) return base::Fail(controller.error());
  // Shared from here on: the coordinator's snapshot function, the panel's and every copy of the
  // handle refer to this one controller.
  p.Controller = std::shared_ptr<playback::PlaylistController>(std::move(*controller));

  // Made after the controller because it reads the controller's snapshots. It compares nothing by
  // reference to this function's locals: each closure holds its own shared pointer.
  auto coordinator = playback::NewPlaylistEventCoordinator(
      [c = p.Controller] { return c->Snapshot(); },
      [session = playback->Controller] { return session->Snapshot(); },
      [statuses = playback->Status] { return statuses->SnapshotAll(); }, p.events);
  if (!coordinator) return base::Fail(coordinator.error());
  p.coordinator = std::shared_ptr<playback::PlaylistEventCoordinator>(std::move(*coordinator));
  // Set before the handle is returned, so before Run can start the coordinator's thread. An empty
  // ticker leaves the coordinator's own in use.
  if (options.Ticker) p.coordinator->setTicker(std::move(options.Ticker));
  return p;
}

PlaylistRuntimeFactory playlistRuntimeFactory(std::string playlistPath) {
  return
      [path = std::move(playlistPath)](const playback::Playlist& playlist, const playback::RetryPolicy& retry,
                                       playerPlayback& playback) -> base::Result<PlaylistRuntime> {
        auto made = newPlayerPlaylist(playlist, retry, &playback);
        if (!made) return base::Fail(made.error());
        // One runner is shared by the closures below, so it lives as long as the last of them.
        auto runner = std::make_shared<playerPlaylist>(std::move(*made));
        auto view = std::make_shared<PlaylistPanelView>();
        // The view takes copies, because the playlist and retry policy are only references here
        // and the panel is drawn long after this call returns.
        view->Playlist = playlist;
        view->Path = path;
        view->Retry = retry;
        view->Snapshot = [c = runner->Controller] { return c->Snapshot(); };

        PlaylistRuntime rt;
        rt.Run = [runner](const base::Token& token) { return runner->Run(token); };
        rt.Select = [runner](std::size_t index) { return runner->Select(static_cast<std::int64_t>(index)); };
        // The panel gets the runner as its operations, so its buttons go through the same command
        // queue as Select above.
        rt.Panel = [runner, view] { DrawPlaylistPanel(*view, *runner); };
        // The same function the panel reads, so both see the same controller's state.
        rt.Snapshot = view->Snapshot;
        return rt;
      };
}

}  // namespace lumetta::app
