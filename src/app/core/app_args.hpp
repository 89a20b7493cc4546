#pragma once
// The command-line record and the option set that fills it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/alarm_options.hpp"
#include "app/core/option_parser.hpp"
#include "base/error.hpp"
#include "lumetta/version.hpp"

namespace lumetta::app {

inline constexpr std::string_view kAppName = "Lumetta";
inline constexpr std::string_view kAppVersion = kVersion;

// Filled by the option parser, then owned by the main thread. After start-up it is only read,
// except that the feed domains fall back to Domain once, before any other thread exists.
struct appArgs {
  bool ShowHelp = false;
  bool ShowVersion = false;
  std::string Domain;
  std::string VideoDomain;
  std::string AudioDomain;
  std::string VideoFlowId;                // the first -v: the first tile, and the only one without a grid
  std::vector<std::string> VideoFlowIds;  // every -v in order, one tile each
  std::string Layout;                     // --layout CxR, as typed; empty: the grid follows the tile count
  std::string TileDecode = "auto";        // --tile-decode, as typed; checked at start-up
  std::string AudioFlowId;
  std::string DataDomain;  // --data-domain; empty: --domain
  std::string DataFlowId;  // --data; empty: the data flow of the video's group, if there is one
  bool IsFullscreen = false;
  std::uint32_t PlaybackId = 0;  // 0: the system's default playback device
  std::uint32_t GpuId = 0;       // the Vulkan device by its --list-gpu index
  bool IsVerbose = false;        // per-second detail of each worker on standard error
  bool ListAudio = false;
  bool ListGPU = false;
  bool ListFlows = false;
  std::string ListenChannels;  // --listen-channels, as typed; checked at start-up  // --list-flows: the flows
                               // of the feed domains, then exit
  bool SyncRequested = false;
  std::int64_t MaxAttempts = 0;
  std::string PlaylistPath;
  AlarmOptionText Alarms;  // --alarm-after, --silence-below, --black-below as typed; checked at start-up
};

// The program's options bound to one appArgs record (hence neither copyable nor movable).
class AppOptions {
 public:
  AppOptions();
  AppOptions(const AppOptions&) = delete;
  AppOptions& operator=(const AppOptions&) = delete;

  base::Error Parse(std::span<const std::string> args);

  const appArgs& Args() const { return args_; }
  bool Changed(std::string_view longName) const { return parser_.Changed(longName); }
  const OptionParser& Parser() const { return parser_; }

 private:
  appArgs args_;
  OptionParser parser_;
};

}  // namespace lumetta::app
