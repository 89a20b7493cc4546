#pragma once
// Whether the staged video frame may be drawn: only while it comes from the video feed the session
// plan names now. Pure functions of the session snapshot and the frames' sources.
#include <cstddef>
#include <optional>

#include "playback/config.hpp"
#include "playback/session_snapshot.hpp"

namespace lumetta::app {

// The video feed the plan plays: with topology independent the plan's video feed when it is
// active; with topology synchronized the pair's video feed when both feeds of the pair are active;
// otherwise, and without a snapshot, none.
std::optional<playback::FeedConfig> plannedVideoFeed(const std::optional<playback::SessionSnapshot>& session);

// The feed the plan plays on a further tile (index 0: tile 2): the plan's tile when it is active
// and the session plays at all; none otherwise.
std::optional<playback::FeedConfig> plannedTileFeed(const std::optional<playback::SessionSnapshot>& session,
                                                    std::size_t index);

// The show-video flag and the source of the last frame taken from the bridge.
struct ShowVideoState {
  bool show = false;
  playback::FeedConfig lastSource;

  // frameSource: the source of the frame staged in this iteration, if one was. With a frame the
  // flag says whether it is the planned feed's; without one the flag survives only while the plan
  // still names the last frame's feed. So a frame is hidden as soon as the plan drops its feed and
  // shown again only when a frame of the planned feed arrives.
  void Update(const std::optional<playback::FeedConfig>& frameSource,
              const std::optional<playback::FeedConfig>& planned);
};

}  // namespace lumetta::app
