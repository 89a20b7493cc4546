/*
 * Binds the application's command-line options to the fields of one argument struct and parses
 * into it. The constructor registers each option with the address of its field, so defaults are
 * whatever the fields hold before Parse runs. Parse then fills the fields and derives the single
 * video flow from the list.
 */
#include "app/core/app_args.hpp"

#include <iostream>

#include "app/core/cli_help.hpp"

namespace lumetta::app {

// The parser is given pointers into args_, so this object has to stay in place between
// construction and Parse.
AppOptions::AppOptions() : parser_(std::string(kAppName)) {
  parser_.Bool(&args_.ShowHelp, "help", 'h', "Show help message and exit");
  parser_.Bool(&args_.ShowVersion, "version", 0, "Show version and exit");
  parser_.String(&args_.Domain, "domain", 'd', "Default MXL domain for feeds without a specific domain");
  parser_.String(&args_.VideoDomain, "video-domain", 0, "MXL domain for the video feed");
  parser_.String(&args_.AudioDomain, "audio-domain", 0, "MXL domain for the audio feed");
  // Gathered in a list, unlike the single audio and data flows.
  parser_.Strings(&args_.VideoFlowIds, "video", 'v', "Video flow UUID; up to 16 times, one tile each");
  parser_.String(&args_.AudioFlowId, "audio", 'a', "Audio flow UUID");
  parser_.String(&args_.Layout, "layout", 0, "Tile grid as columns x rows (default: follows the tile count)",
                 "CxR");
  parser_.String(&args_.TileDecode, "tile-decode", 0,
                 "Picture decode: auto (on the CPU for a CPU Vulkan device), shader or cpu (default auto)",
                 "mode");
  parser_.String(&args_.DataDomain, "data-domain", 0, "MXL domain for the ancillary data feed");
  parser_.String(&args_.DataFlowId, "data", 0,
                 "Ancillary data flow UUID (default: the data flow in the video's group)");
  parser_.Bool(&args_.SyncRequested, "sync", 's', "Start configured audio and video as a synchronized group");
  parser_.Int64(&args_.MaxAttempts, "max-attempts", 0,
                "Maximum connection attempts per playback lifecycle; 0 retries indefinitely");
  parser_.String(&args_.PlaylistPath, "playlist", 0, "Load playlist from a JSON file");
  parser_.Bool(&args_.IsFullscreen, "fullscreen", 'f', "Run app in fullscreen mode");
  parser_.Uint32(&args_.GpuId, "gpu-id", 'g', "GPU id");
  parser_.Uint32(&args_.PlaybackId, "playback-id", 'p', "Playback audio device id");
  parser_.String(&args_.ListenChannels, "listen-channels", 0,
                 "Audio channels to play, 0-based and comma-separated (e.g. 2,3; at most 8)", "N,M");
  parser_.Bool(&args_.IsVerbose, "verbose", 0, "Verbose output");
  // These three values arrive as text in args_.Alarms; ranges and units are checked when
  // ParseAlarmThresholds is called on them.
  DefineAlarmOptions(parser_, args_.Alarms);
  parser_.Bool(&args_.ListAudio, "list-playback", 0, "List audio playback devices and exit");
  parser_.Bool(&args_.ListGPU, "list-gpu", 0, "List GPUs and exit");
  parser_.Bool(&args_.ListFlows, "list-flows", 0, "List the flows of the MXL domain and exit");
  // The usage text goes to the error stream, which keeps it out of piped standard output.
  parser_.SetUsage([] { printUsage(std::cerr); });
}

base::Error AppOptions::Parse(std::span<const std::string> args) {
  base::Error err = parser_.Parse(args);
  // Code that wants one video flow gets the first of the list, or an empty string when none was
  // given: -v A -v B yields A. This is set even when parsing failed, since the error is returned
  // only afterwards; callers have to check it before relying on the fields.
  args_.VideoFlowId = args_.VideoFlowIds.empty() ? std::string() : args_.VideoFlowIds.front();
  return err;
}

}  // namespace lumetta::app
