/*
 * Builds the playlist entries, whole playlists, retry policy and expected session that the
 * playlist suites compare against. The entry builders fill plain values, and Entries puts numbered
 * video entries together into a playlist. SessionOf turns an entry and a retry policy into the
 * session config the playback code has to produce, so a test can check a command with one
 * comparison. PrintTo is found by GoogleTest through the type's namespace and makes a failed
 * timing comparison readable.
 */
#pragma once
// Small playlists for the playlist suites.
#include <chrono>
#include <ostream>
#include <string>

#include "playback/config.hpp"
#include "playback/playlist_model.hpp"
#include "playback/playlist_timing.hpp"

namespace lumetta::playback {

// Readable failures: times as offsets of the steady clock's epoch.
inline void PrintTo(const PlaylistTimingState& t, std::ostream* os) {
  const auto ns = [](auto d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); };
  *os << "{rev " << t.Revision << " dur " << ns(t.Duration) << "ns ready " << t.Ready << " started "
      << t.Started << " paused " << t.Paused << " expired " << t.Expired << " remaining " << ns(t.Remaining)
      << "ns deadline " << ns(t.Deadline.time_since_epoch()) << "ns}";
}

}  // namespace lumetta::playback

namespace lumetta::playback::playlisttest {

inline PlaylistEntry VideoEntry(std::string name, std::string uuid, base::Duration duration) {
  PlaylistEntry e;
  e.Name = std::move(name);
  e.Video.Domain = "/dev/shm/a";
  e.Video.UUID = std::move(uuid);
  e.Duration = duration;
  return e;
}

// Starts from VideoEntry and adds an audio feed in the same domain, so the two differ only in
// UUID.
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
    // Entries(2, false) yields "e0" with "uuid-0" and "e1" with "uuid-1", so a test can tell from
    // the UUID which entry was sent.
    p.Entries.push_back(VideoEntry("e" + std::to_string(i), "uuid-" + std::to_string(i), duration));
  }
  p.Loop = loop;
  return p;
}

// Both delays are positive and the maximum is not below the initial one, so this policy passes
// validation; a default-constructed RetryPolicy does not.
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
  // The last field marks the feed active and follows from the UUID alone: an entry without audio
  // gives an inactive audio feed with empty strings.
  s.Video = FeedConfig{e.Video.Domain, e.Video.UUID, !e.Video.UUID.empty()};
  s.Audio = FeedConfig{e.Audio.Domain, e.Audio.UUID, !e.Audio.UUID.empty()};
  s.SyncRequested = e.SyncRequested;
  s.Retry = retry;
  return s;
}

}  // namespace lumetta::playback::playlisttest
