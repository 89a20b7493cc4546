#pragma once
// The window start-up's steps that make the playback side and start its threads: the root token,
// the playback assembly, the session controller, the playlist, the flow listing and the --verbose
// report. Each thread ends with the root token; from the session controller on, the clean-ups stop
// them all (bounded) before anything they use is released.
#include "app/core/flow_list_refresher.hpp"
#include "app/core/startup.hpp"
#include "app/overlay/feed_editor.hpp"
#include "app/startup/cleanup_stack.hpp"
#include "app/startup/startup_objects.hpp"
#include "app/startup/window_startup.hpp"
#include "base/error.hpp"

namespace lumetta::app {

// The root cancellation token of every playback thread.
void createRootToken(startupObjects& o, CleanupStack& cleanups);
// The playback side on the --playback-id device (0: SDL's default playback device), with the
// listened channels shared with the feed editor.
base::Error assemblePlayback(startupObjects& o, const StartupValues& startup, FeedEditorState& feeds);
// The session controller thread, from the first desired session. From here an abnormal end first
// stops the playback threads and closes the audio sink. Each start gives an error only when no thread
// could be made.
base::Error startSessionController(startupObjects& o, const StartupValues& startup, CleanupStack& cleanups);
// With a playlist: its runtime and thread; without explicit feeds, its first entry is selected.
base::Error startPlaylist(startupObjects& o, const StartupValues& startup,
                          const PlaylistRuntimeFactory& newPlaylistRuntime);
// The "Flows" list, refreshed off the main thread.
base::Error startFlowListing(startupObjects& o, FlowListRefresher& flowList);
// The ancillary data feed's slot, from the first data feed (nothing runs while it is inactive).
base::Error startDataFeed(startupObjects& o, const StartupValues& startup);
// One metering-only audio slot per tile, for the grid's audio bars.
base::Error startTileMeters(startupObjects& o);
// --verbose: each worker's figures once a second on standard error.
base::Error startVerboseReport(startupObjects& o);

}  // namespace lumetta::app
