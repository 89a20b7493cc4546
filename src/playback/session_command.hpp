#pragma once
// Commands that change the desired session, from the overlay and the playlist controller, and the
// pure function that applies one.
#include <cstdint>
#include <optional>
#include <utility>

#include "base/error.hpp"
#include "playback/config.hpp"

namespace lumetta::playback {

// Refusals, compared by identity.
extern const base::Error ErrVideoFeedNotConfigured;  // "video feed is not configured"
extern const base::Error ErrAudioFeedNotConfigured;  // "audio feed is not configured"
extern const base::Error ErrUnknownSessionCommand;   // "unknown session command"

// 0 and values above 13 are unknown.
enum SessionCommandKind : std::uint8_t {
  SessionCommandSetVideo = 1,      // Video becomes Config
  SessionCommandSetAudio = 2,      // Audio becomes Config
  SessionCommandStopVideo = 3,     // Video inactive, sync request cleared
  SessionCommandStopAudio = 4,     // Audio inactive, sync request cleared
  SessionCommandStopAll = 5,       // both and every tile inactive, sync request kept
  SessionCommandResumeVideo = 6,   // Video active (it must be configured)
  SessionCommandResumeAudio = 7,   // Audio active (it must be configured)
  SessionCommandResumeAll = 8,     // each feed and tile active exactly when configured
  SessionCommandRemoveVideo = 9,   // Video cleared, sync request cleared
  SessionCommandRemoveAudio = 10,  // Audio cleared, sync request cleared
  SessionCommandSync = 11,
  SessionCommandUnsync = 12,
  SessionCommandSetSession = 13,  // feeds, tiles and sync request from Session; the desired Retry stays
};

struct SessionCommand {
  SessionCommandKind Kind{};
  FeedConfig Config;      // for the kinds that set one feed
  SessionConfig Session;  // for SessionCommandSetSession
  // A command worked out from one session (SessionSnapshot::SessionsSet) is dropped by the controller
  // once another session has been set, so it never undoes a playlist's or the panel's whole change.
  // None: applied whatever was set.
  std::optional<std::uint64_t> ForSession;
};

// The desired configuration after the command, or the previous one unchanged with the refusal.
// The result is always checked with SessionConfig::Validate ("validate desired session: %w").
std::pair<SessionConfig, base::Error> ApplySessionCommand(const SessionConfig& desired,
                                                          const SessionCommand& cmd);

}  // namespace lumetta::playback
