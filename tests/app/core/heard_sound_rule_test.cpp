// Who decides a grid's sound: the command line, or the playlist entry the session plays.
#include "app/core/heard_sound_rule.hpp"

#include <gtest/gtest.h>

namespace lumetta::app {
namespace {

using playback::FeedConfig;
using playback::PlaylistEntry;
using playback::PlaylistFeed;
using playback::SessionConfig;

const playback::RetryPolicy kRetry{0, std::chrono::seconds(1), std::chrono::seconds(2)};

PlaylistEntry grid(std::vector<std::string> uuids, std::string audio = "") {
  PlaylistEntry e;
  for (std::string& u : uuids) e.Tiles.push_back({PlaylistFeed{"/d", std::move(u)}, ""});
  if (!audio.empty()) e.Audio = PlaylistFeed{"/d", std::move(audio)};
  return e;
}

std::optional<playback::PlaylistSnapshot> selected(PlaylistEntry e) {
  playback::PlaylistSnapshot s;
  s.State = {0, true};
  s.Entry = std::move(e);
  s.Revision = 1;
  return s;
}

TEST(HeardSoundRule, TheCommandLineUntilAnEntryPlaysThenTheEntry) {
  const PlaylistEntry silent = grid({"v1", "v2"});
  const PlaylistEntry withSound = grid({"v1", "v2"}, "a9");
  SessionConfig followed = silent.SessionConfig(kRetry);
  followed.Audio = FeedConfig{"/d", "a2", true};  // the heard tile's sound, chosen by the monitor
  SessionConfig commandLine{{"/d", "c1", true}, {}, false, kRetry, {{"/d", "c2", true}}, {}};
  SessionConfig applied = commandLine;  // the settings panel's own grid
  applied.Tiles.push_back({"/d", "c3", true});
  playback::PlaylistSnapshot waiting;  // loaded, nothing selected (-v given)

  struct Case {
    const char* name;
    bool audioGiven, syncGiven;
    std::optional<playback::PlaylistSnapshot> playlist;
    SessionConfig desired;
    FeedConfig audioWhenSet;
    HeardSoundRule want;
  };
  const Case cases[] = {
      {"no playlist, no -a: the heard tile", false, true, std::nullopt, commandLine, {}, {true, true}},
      {"no playlist, -a: its flow", true, true, std::nullopt, commandLine, {}, {false, false}},
      {"a waiting playlist leaves the command line's rule",
       false,
       false,
       waiting,
       commandLine,
       {},
       {true, false}},
      {"a waiting playlist with -a", true, false, waiting, commandLine, {}, {false, false}},
      {"an entry without audio: the heard tile",
       true,
       false,
       selected(silent),
       silent.SessionConfig(kRetry),
       {},
       {true, false}},
      {"and once its sound is followed", false, false, selected(silent), followed, {}, {true, false}},
      {"--sync is the command line's, not the entry's",
       false,
       true,
       selected(silent),
       followed,
       {},
       {true, false}},
      {"an entry with audio plays it",
       false,
       false,
       selected(withSound),
       withSound.SessionConfig(kRetry),
       {},
       {false, false}},
      {"an entry not applied yet: nothing followed",
       false,
       false,
       selected(withSound),
       followed,
       {},
       {false, false}},
      {"the next entry not applied yet",
       false,
       false,
       selected(grid({"v3", "v4"})),
       followed,
       {},
       {false, false}},
      {"the panel's own grid in a playlist", false, false, selected(silent), applied, {}, {false, false}},
      {"a session set with a sound is not the silent entry's",
       false,
       false,
       selected(silent),
       followed,
       withSound.SessionConfig(kRetry).Audio,
       {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(heardSoundRule(c.audioGiven, c.syncGiven, c.playlist, c.desired, c.audioWhenSet), c.want);
  }
}

}  // namespace
}  // namespace lumetta::app
