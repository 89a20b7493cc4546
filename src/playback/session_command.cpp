/*
 * Computes the desired session that follows from one command, without touching slots or other
 * shared state. The command edits a copy, and the edited copy must pass validation as a whole
 * before it is returned. A refusal hands back the session as it was together with the reason, so a
 * caller can decide on the error alone.
 */
#include "playback/session_command.hpp"

namespace lumetta::playback {

const base::Error ErrVideoFeedNotConfigured = base::NewError("video feed is not configured");
const base::Error ErrAudioFeedNotConfigured = base::NewError("audio feed is not configured");
const base::Error ErrUnknownSessionCommand = base::NewError("unknown session command");

namespace {

// Checks a feed given by a set command: it must name a flow, and be valid on its own.
base::Error checkSetFeed(const FeedConfig& feed, const base::Error& notConfigured, std::string_view prefix) {
  if (!feed.IsConfigured()) return notConfigured;
  return base::Wrap(feed.Validate(), prefix);
}

}  // namespace

std::pair<SessionConfig, base::Error> ApplySessionCommand(const SessionConfig& desired,
                                                          const SessionCommand& cmd) {
  SessionConfig next = desired;
  // Returns desired rather than next, so a half-edited copy can't leak out.
  auto refuse = [&](base::Error err) { return std::pair{desired, std::move(err)}; };

  switch (cmd.Kind) {
    case SessionCommandSetVideo:
      if (base::Error err = checkSetFeed(cmd.Config, ErrVideoFeedNotConfigured, "validate video command")) {
        return refuse(err);
      }
      // Active comes with Config, so a config marked inactive replaces the feed without activating
      // it; tiles and the sync request stay.
      next.Video = cmd.Config;
      break;
    case SessionCommandSetAudio:
      if (base::Error err = checkSetFeed(cmd.Config, ErrAudioFeedNotConfigured, "validate audio command")) {
        return refuse(err);
      }
      next.Audio = cmd.Config;
      break;
    case SessionCommandStopVideo:
      // Domain and UUID stay in place, which is what lets a later resume find the feed.
      next.Video.Active = false;
      next.SyncRequested = false;
      break;
    case SessionCommandStopAudio:
      next.Audio.Active = false;
      next.SyncRequested = false;
      break;
    case SessionCommandStopAll:
      // SyncRequested is left alone, so a later ResumeAll brings the feeds back with the same
      // request.
      next.Video.Active = false;
      next.Audio.Active = false;
      for (FeedConfig& t : next.Tiles) t.Active = false;
      break;
    case SessionCommandResumeVideo:
      if (!next.Video.IsConfigured()) return refuse(ErrVideoFeedNotConfigured);
      next.Video.Active = true;
      break;
    case SessionCommandResumeAudio:
      if (!next.Audio.IsConfigured()) return refuse(ErrAudioFeedNotConfigured);
      next.Audio.Active = true;
      break;
    case SessionCommandResumeAll:
      // Assigned from IsConfigured, not just set: a feed that names no flow ends up inactive
      // instead of causing a refusal as in ResumeVideo.
      next.Video.Active = next.Video.IsConfigured();
      next.Audio.Active = next.Audio.IsConfigured();
      for (FeedConfig& t : next.Tiles) t.Active = t.IsConfigured();
      break;
    case SessionCommandRemoveVideo:
      next.Video = FeedConfig{};
      next.SyncRequested = false;
      break;
    case SessionCommandRemoveAudio:
      next.Audio = FeedConfig{};
      next.SyncRequested = false;
      break;
    case SessionCommandSync:
      next.SyncRequested = true;
      break;
    case SessionCommandUnsync:
      next.SyncRequested = false;
      break;
    case SessionCommandSetSession:
      // Copied field by field because assigning the whole Session would overwrite the Retry in
      // use.
      next.Video = cmd.Session.Video;
      next.Audio = cmd.Session.Audio;
      next.SyncRequested = cmd.Session.SyncRequested;
      next.Tiles = cmd.Session.Tiles;
      next.TileLabels = cmd.Session.TileLabels;
      break;
    default:
      return refuse(ErrUnknownSessionCommand);
  }

  if (base::Error err = next.Validate()) return refuse(base::Wrap(err, "validate desired session"));
  return {std::move(next), base::Error{}};
}

}  // namespace lumetta::playback
