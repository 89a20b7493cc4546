// Who decides a grid's sound: the command line, or the playlist entry and whoever set the session.
#include "app/core/heard_sound_rule.hpp"

#include <gtest/gtest.h>

namespace lumetta::app {
namespace {

using playback::FeedConfig;
using playback::PlaylistEntry;
using playback::PlaylistFeed;
using playback::SessionConfig;

// The expected sessions below share this one policy, so sessions built from an entry and the
// hand-written command line session never differ in their retry part.
const playback::RetryPolicy kRetry{0, std::chrono::seconds(1), std::chrono::seconds(2)};

// Each uuid becomes one tile on domain "/d". An empty audio leaves the entry's Audio at its
// default, which is what the table means by an entry without sound.
PlaylistEntry grid(std::vector<std::string> uuids, std::string audio = "") {
  PlaylistEntry e;
  for (std::string& u : uuids) e.Tiles.push_back({PlaylistFeed{"/d", std::move(u)}, ""});
  if (!audio.empty()) e.Audio = PlaylistFeed{"/d", std::move(audio)};
  return e;
}

// Wraps an entry as the chosen one by setting State to {0, true}. The default-constructed snapshot
// further down stands for a playlist that is loaded but has nothing chosen.
std::optional<playback::PlaylistSnapshot> selected(PlaylistEntry e) {
  playback::PlaylistSnapshot s;
  s.State = {0, true};
  s.Entry = std::move(e);
  s.Revision = 1;
  return s;
}

TEST(HeardSoundRule, TheCommandLineUntilAnEntryIsChosenThenWhoeverSetTheSession) {
  const PlaylistEntry silent = grid({"v1", "v2"});
  const PlaylistEntry withSound = grid({"v1", "v2"}, "a9");
  const FeedConfig a2{"/d", "a2", true};  // the heard tile's sound, chosen by the monitor
  // Taken from the entry's own conversion, so it equals the Audio that the same entry puts into a
  // desired session.
  const FeedConfig a9 = withSound.SessionConfig(kRetry).Audio;
  // Starts as the silent entry's session and differs from it in Audio alone, as when a monitor has
  // filled in the heard tile's sound.
  SessionConfig followed = silent.SessionConfig(kRetry);
  followed.Audio = a2;
  const SessionConfig commandLine{{"/d", "c1", true}, {}, false, kRetry, {{"/d", "c2", true}}, {}};
  SessionConfig applied = commandLine;  // the settings panel's own grid
  applied.Tiles.push_back({"/d", "c3", true});
  const playback::PlaylistSnapshot waiting;  // loaded, nothing chosen (-v given)

  // The members stand in the order of heardSoundRule's arguments. In want, the first flag is true
  // where the heard tile's sound is followed; the second is true just where --sync was given and
  // no playlist took over.
  struct Case {
    const char* name;
    bool audioGiven, syncGiven;
    std::optional<playback::PlaylistSnapshot> playlist;
    SessionConfig desired;
    FeedConfig audioWhenSet;
    std::optional<FeedConfig> lastHeard;
    HeardSoundRule want;
  };
  // With a silent entry the last two inputs decide: audioWhenSet a2 with lastHeard a2 is still
  // following, while a7 against a2 means someone named a flow. Equality is not enough when the
  // entry has audio: a9 with a9 is not followed.
  const Case cases[] = {
      {"no playlist, no -a: the heard tile", false, true, std::nullopt, commandLine, {}, {}, {true, true}},
      {"no playlist, -a: its flow", true, true, std::nullopt, commandLine, {}, {}, {false, false}},
      {"a waiting playlist leaves the command line's rule",
       false,
       false,
       waiting,
       commandLine,
       {},
       {},
       {true, false}},
      {"a waiting playlist with -a", true, false, waiting, commandLine, {}, {}, {false, false}},
      {"an entry without audio: the heard tile, -a or not",
       true,
       false,
       selected(silent),
       silent.SessionConfig(kRetry),
       {},
       {},
       {true, false}},
      {"and once its sound is followed", false, false, selected(silent), followed, {}, a2, {true, false}},
      {"--sync is the command line's, not the entry's",
       false,
       true,
       selected(silent),
       followed,
       {},
       a2,
       {true, false}},
      {"an entry with audio plays it",
       false,
       false,
       selected(withSound),
       withSound.SessionConfig(kRetry),
       a9,
       {},
       {false, false}},
      {"even when it is a tile's group sound too",
       false,
       false,
       selected(withSound),
       withSound.SessionConfig(kRetry),
       a9,
       a9,
       {false, false}},
      {"the next entry, with audio, sent before it shows: not followed",
       false,
       false,
       selected(silent),
       withSound.SessionConfig(kRetry),
       a9,
       a2,
       {false, false}},
      {"an entry not applied yet: the session it replaces follows on",
       false,
       false,
       selected(withSound),
       followed,
       {},
       a2,
       {true, false}},
      {"the panel's grid without a sound in a playlist",
       false,
       false,
       selected(silent),
       applied,
       {},
       {},
       {true, false}},
      {"Apply kept the sound being followed",
       false,
       false,
       selected(silent),
       followed,
       a2,
       a2,
       {true, false}},
      {"the panel's Audio fields named a flow",
       false,
       false,
       selected(silent),
       followed,
       {"/d", "a7", true},
       a2,
       {false, false}},
  };
  // A mismatch is reported under its row's name and the remaining rows still run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(heardSoundRule(c.audioGiven, c.syncGiven, c.playlist, c.desired, c.audioWhenSet, c.lastHeard),
              c.want);
  }
}

}  // namespace
}  // namespace lumetta::app
