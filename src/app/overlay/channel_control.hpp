#pragma once
// The "Audio channels" control of the settings panel: which channels of the audio flow reach the
// device, as --listen-channels chooses them at start-up. Main thread only.
#include <cstdint>

#include "app/overlay/feed_editor.hpp"

namespace lumetta::app {

// The action behind "Listen": an empty field plays the default channels, a valid list those
// channels; a refused list keeps the selection and sets the error. True when the selection changed.
bool applyListenChannels(FeedEditorState& state);

// Draws the control; flowChannels (0: unknown) is the audio flow's channel count from the Stats.
void DrawChannelControl(FeedEditorState& state, std::uint64_t flowChannels);

}  // namespace lumetta::app
