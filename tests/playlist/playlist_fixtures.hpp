#pragma once
// Small playlists for the playlist suites.
#include <chrono>
#include <string>

#include "playback/config.hpp"
#include "playback/playlist_model.hpp"

namespace lumetta::playback::testing {

inline PlaylistEntry VideoEntry(std::string name, std::string uuid, base::Duration duration) {
  PlaylistEntry e;
  e.Name = std::move(name);
  e.Video.Domain = "/dev/shm/a";
  e.Video.UUID = std::move(uuid);
  e.Duration = duration;
  return e;
}

inline PlaylistEntry PairEntry(std::string name, std::string video, std::string audio, bool sync,
                               base::Duration duration) {
  PlaylistEntry e = VideoEntry(std::move(name), std::move(video), duration);
  e.Audio.Domain = "/dev/shm/a";
  e.Audio.UUID = std::move(audio);
  e.SyncRequested = sync;
  return e;
}

// n video entries "e0".."e<n-1>" of the given duration.
inline Playlist Entries(int n, bool loop, base::Duration duration = std::chrono::seconds(2)) {
  Playlist p;
  for (int i = 0; i < n; ++i) {
    p.Entries.push_back(VideoEntry("e" + std::to_string(i), "uuid-" + std::to_string(i), duration));
  }
  p.Loop = loop;
  return p;
}

inline RetryPolicy Retry() {
  RetryPolicy r;
  r.MaxAttempts = 1;
  r.InitialDelay = std::chrono::milliseconds(20);
  r.MaxDelay = std::chrono::milliseconds(40);
  return r;
}

// The session an entry must be played with, spelled out field by field.
inline SessionConfig SessionOf(const PlaylistEntry& e, const RetryPolicy& retry) {
  SessionConfig s;
  s.Video = FeedConfig{e.Video.Domain, e.Video.UUID, !e.Video.UUID.empty()};
  s.Audio = FeedConfig{e.Audio.Domain, e.Audio.UUID, !e.Audio.UUID.empty()};
  s.SyncRequested = e.SyncRequested;
  s.Retry = retry;
  return s;
}

}  // namespace lumetta::playback::testing
