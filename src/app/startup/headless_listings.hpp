#pragma once
// --list-playback and --list-gpu without a display: the audio devices through SDL's audio
// subsystem alone, the Vulkan devices through an instance made without a window. So both work over
// ssh, in containers and on a machine whose display is down, where they are most needed.
namespace lumetta::app {

// Writes the listing to standard output and returns the exit status: 0, or 2 when SDL cannot be
// loaded. SDL_Init failing is fatal as it is for the window.
int runAudioDeviceListing();

// Writes the listing and returns 0; 2 when the Vulkan loader cannot be opened or there is no
// device. A failed instance is fatal as it is for the window.
int runGpuListing();

}  // namespace lumetta::app
