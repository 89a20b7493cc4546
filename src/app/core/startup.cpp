/*
 * Turns the command line into either an exit status or the values the program goes on with.
 * runStartup refuses or answers in a fixed order, and the first step with an answer returns, so a
 * later step can rely on what earlier ones accepted. The small helpers hold the rules for retry,
 * feed domains and the first session; domains must be defaulted before anything reads a feed's
 * domain. An empty ExitStatus is the sign to continue.
 */
#include "app/core/startup.hpp"

#include <chrono>

#include "app/core/check_mxl_args.hpp"
#include "app/core/cli_help.hpp"
#include "app/core/data_feed.hpp"
#include "app/core/list_flows.hpp"
#include "app/core/listen_channels.hpp"
#include "app/core/playlist_file.hpp"
#include "app/core/tile_args.hpp"
#include "app/core/tile_decode_arg.hpp"
#include "playback/channel_select_sink.hpp"

namespace lumetta::app {

playback::RetryPolicy startupRetryPolicy(std::int64_t maxAttempts) {
  return playback::RetryPolicy{maxAttempts, std::chrono::milliseconds(500), std::chrono::seconds(5)};
}

playback::RetryPolicy applyPlaylistRetry(const playback::RetryPolicy& startup,
                                         const playback::Playlist& playlist, bool maxAttemptsGiven) {
  // With a block of 3 attempts and an explicit --max-attempts 0, the result is 0 attempts with the
  // block's delays; without the option it is 3.
  if (!playlist.Retry) return startup;
  playback::RetryPolicy p = *playlist.Retry;
  if (maxAttemptsGiven) p.MaxAttempts = startup.MaxAttempts;
  return p;
}

// Must run before the flow listing, the feed checks and firstDesiredSession, which take the
// per-feed domains as they stand.
void applyDefaultDomains(appArgs& args) {
  if (args.VideoDomain.empty()) args.VideoDomain = args.Domain;
  if (args.AudioDomain.empty()) args.AudioDomain = args.Domain;
  if (args.DataDomain.empty()) args.DataDomain = args.Domain;
}

playback::SessionConfig firstDesiredSession(const appArgs& args) {
  playback::SessionConfig s;
  s.Video = playback::FeedConfig{args.VideoDomain, args.VideoFlowId, !args.VideoFlowId.empty()};
  s.Audio = playback::FeedConfig{args.AudioDomain, args.AudioFlowId, !args.AudioFlowId.empty()};
  s.SyncRequested = args.SyncRequested;
  s.Retry = playback::RetryPolicy{args.MaxAttempts, std::chrono::milliseconds(500), std::chrono::seconds(10)};
  // Index 0 is skipped because the first -v is already the session's Video: three ids give two
  // Tiles, one or none gives no Tiles.
  for (std::size_t i = 1; i < args.VideoFlowIds.size(); ++i) {
    s.Tiles.push_back(playback::FeedConfig{args.VideoDomain, args.VideoFlowIds[i], true});
  }
  return s;
}

StartupOutcome runStartup(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  auto exitWith = [](int status) { return StartupOutcome{status, {}}; };
  AppOptions options;
  // 1-2. Parse errors win over everything, --help included.
  if (base::Error perr = options.Parse(argv)) {
    err << perr.Text() << '\n';
    printUsage(err);
    return exitWith(2);
  }
  // Later steps change these args, while options is still asked which flags were given.
  appArgs args = options.Args();
  // 3. Help wins over every check.
  if (args.ShowHelp) {
    printCliHelp(options.Parser(), out, err);
    return exitWith(0);
  }
  // Like help, the version needs nothing else checked; help wins when both are asked for.
  if (args.ShowVersion) {
    printVersion(out);
    out.flush();
    return exitWith(0);
  }
  // 4.
  if (args.MaxAttempts < 0) {
    err << "--max-attempts cannot be negative\n";
    printUsage(err);
    return exitWith(2);
  }
  // --listen-channels is refused like a value the parser does not accept.
  std::vector<std::uint32_t> listen;
  // Asks whether the option was given, not whether its text is empty, so an explicit empty value
  // is parsed too.
  if (options.Changed("listen-channels")) {
    auto parsed = playback::ParseChannelList(args.ListenChannels);
    if (!parsed) {
      err << listenChannelsError(args.ListenChannels, parsed.error().Text()) << '\n';
      printUsage(err);
      return exitWith(2);
    }
    listen = std::move(*parsed);
  }
  // The alarm thresholds, refused like a value the parser does not accept.
  auto alarms = ParseAlarmThresholds(args.Alarms);
  if (!alarms) {
    err << alarms.error().Text() << '\n';
    printUsage(err);
    return exitWith(2);
  }
  // The tiles: how many, each once, and the grid they go in.
  auto grid = checkTileArgs(args, options.Changed("layout"), err);
  if (!grid) return exitWith(2);
  // A value here means refusal, the reverse of the grid check above, where an empty result does.
  if (auto why = tileDecodeRefusal(args.TileDecode)) {
    err << *why << '\n';
    printUsage(err);
    return exitWith(2);
  }
  // 5.
  playback::RetryPolicy retry = startupRetryPolicy(args.MaxAttempts);
  if (base::Error verr = retry.Validate()) {
    err << "invalid retry configuration: " << verr.Text() << '\n';
    err.flush();
    return exitWith(2);
  }
  // 6.
  std::optional<playback::Playlist> playlist;
  if (!args.PlaylistPath.empty()) {
    auto loaded = loadPlaylistFile(args.PlaylistPath);
    if (!loaded) {
      err << loaded.error().Text() << '\n';
      err.flush();
      return exitWith(2);
    }
    // Merge before the move below, which empties *loaded.
    retry = applyPlaylistRetry(retry, *loaded, options.Changed("max-attempts"));
    playlist = std::move(*loaded);
  }
  // 7.
  applyDefaultDomains(args);
  // --list-flows needs only the domains, no display: it is answered here.
  if (args.ListFlows) return exitWith(listFlows(args, out, err));
  // 8. The listings need no feeds, so their domains are not examined.
  if (!args.ListAudio && !args.ListGPU && !checkMXLargs(args, err)) return exitWith(2);
  // Needs the defaulted audio domain, so it cannot join the earlier --listen-channels parsing.
  if (auto why = channelsBeyondFlow(listen, args.AudioDomain, args.AudioFlowId)) {
    err << listenChannelsError(args.ListenChannels, *why) << '\n';
    printUsage(err);
    return exitWith(2);
  }
  // 9.
  StartupValues values;
  // The session and data feed are built from args before args is moved into the values; swapping
  // these would read moved-from strings.
  values.FirstSession = firstDesiredSession(args);
  values.FirstData = firstDataFeed(args);
  values.Args = std::move(args);
  values.Retry = retry;
  values.Playlist = std::move(playlist);
  values.ListenChannels = std::move(listen);
  values.Grid = *grid;
  values.Alarms = *alarms;
  return StartupOutcome{std::nullopt, std::move(values)};
}

}  // namespace lumetta::app
