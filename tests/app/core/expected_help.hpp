/*
 * Keeps the expected option listing as one exact string, so that the tests comparing against it
 * share a single copy and a change to an option's text is made here once.
 */
#pragma once
// The option listing of --help as users see it, shared by the parser and the process tests.
#include <string>

namespace lumetta::testing {

// Adjacent literals join with nothing between them, so each option's text carries its own newline
// at its end. Three options (tile-decode, max-attempts and listen-channels) are split over two
// literals: the first half ends in a space and has no newline, and dropping that space would run
// two words together. Descriptions start after 30 characters, and options without a short letter
// are indented by six spaces to line up with the long names of the others. Being inline, the
// constant can be included in several sources of one program without clashing definitions.
inline const std::string kHelpListing =
    "  -h, --help                  Show help message and exit\n"
    "      --version               Show version and exit\n"
    "  -d, --domain string         Default MXL domain for feeds without a specific domain\n"
    "      --video-domain string   MXL domain for the video feed\n"
    "      --audio-domain string   MXL domain for the audio feed\n"
    "  -v, --video string          Video flow UUID; up to 16 times, one tile each\n"
    "  -a, --audio string          Audio flow UUID\n"
    "      --layout CxR            Tile grid as columns x rows (default: follows the tile count)\n"
    "      --tile-decode mode      Picture decode: auto (on the CPU for a CPU Vulkan device), shader or cpu "
    "(default auto)\n"
    "      --data-domain string    MXL domain for the ancillary data feed\n"
    "      --data string           Ancillary data flow UUID (default: the data flow in the video's group)\n"
    "  -s, --sync                  Start configured audio and video as a synchronized group\n"
    "      --max-attempts int      Maximum connection attempts per playback lifecycle; 0 retries "
    "indefinitely\n"
    "      --playlist string       Load playlist from a JSON file\n"
    "  -f, --fullscreen            Run app in fullscreen mode\n"
    "  -g, --gpu-id uint32         GPU id\n"
    "  -p, --playback-id uint32    Playback audio device id\n"
    "      --listen-channels N,M   Audio channels to play, 0-based and comma-separated (e.g. 2,3; at most "
    "8)\n"
    "      --verbose               Verbose output\n"
    "      --alarm-after time      How long a condition holds before it raises an alarm (default 2s)\n"
    "      --silence-below dBFS    Silence: every channel's peak below this level in dBFS (default -60)\n"
    "      --black-below percent   Black picture: mean luma below this percentage of the video range (default 5)\n"
    "      --list-playback         List audio playback devices and exit\n"
    "      --list-gpu              List GPUs and exit\n"
    "      --list-flows            List the flows of the MXL domain and exit\n";

}  // namespace lumetta::testing
