#pragma once
// What the flow listing says about a tile: the name its strip shows and the audio flow that goes
// with its picture. Pure functions of one listing, so a flow that comes or goes changes the answer
// at the next listing.
#include <optional>
#include <string>
#include <string_view>

#include "app/core/flow_list_refresher.hpp"
#include "playback/config.hpp"

namespace lumetta::app {

// The tile's own label when it has one (a playlist's), else its flow's label from the listing, else
// the label it was last listed with (a flow whose writer went away keeps its name), else the UUID's
// first block ("5fbec3b1"); empty for a tile without a flow.
std::string tileName(const playback::FeedConfig& video, std::string_view ownLabel,
                     const FlowListSnapshot& flows, std::string_view lastListed = {});

// The flow's label as the listing has it now; empty while it is not listed or has no label.
std::string listedLabel(const playback::FeedConfig& video, const FlowListSnapshot& flows);

// The audio flow a picture is heard and metered with, and the group that paired them.
struct AudioPairing {
  std::string group;
  playback::FeedConfig audio;
  bool operator==(const AudioPairing&) const = default;
};

// The audio flow in the video's domain that shares its group hint's group ("Camera 1" of
// "Camera 1:Video"); the first in listing order when several do. None while the video flow is not
// listed, has no group, or no audio flow shares it.
std::optional<playback::FeedConfig> pairedAudio(const playback::FeedConfig& video,
                                                const FlowListSnapshot& flows);

// The pairing to follow now for a video flow whose own pairing was `last`. A listed video flow is paired
// as pairedAudio says (a new group, a new pairing; none without one). A video flow that is not
// listed (its writer re-creating it) keeps its last pairing while that audio flow is still listed in
// the same group, so a picture's restart does not break its sound; a domain whose listing failed or
// has not come says nothing, and keeps it too.
std::optional<AudioPairing> followAudioPairing(const playback::FeedConfig& video,
                                               const FlowListSnapshot& flows,
                                               const std::optional<AudioPairing>& last);

}  // namespace lumetta::app
