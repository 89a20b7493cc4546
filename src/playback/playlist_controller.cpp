/*
 * Runs a single loop that waits for a timer firing, a feed report, a command or the end of the
 * token, and handles one of them per pass. The selection, revision, timing and armed timer are
 * locals of Run, so they need no lock; other threads see them only as the snapshot that publish
 * copies under mu_. A new selection goes through adopt, which first queues the session command and
 * then raises the revision. That revision ties timers, reports and failures to the selection they
 * were meant for.
 */
#include "playback/playlist_controller.hpp"

#include <mutex>
#include <utility>

#include "base/select.hpp"
#include "playback/playlist_selection.hpp"

namespace lumetta::playback {

const base::Error ErrNilSessionCommandChannel = base::NewError("session-command channel is nil");

namespace {

// The one timer Run may have armed, and the revision it was armed for. Whatever way Run leaves, the
// timer is stopped; a firing that is already queued is discarded without waiting.
class armedTimer {
 public:
  armedTimer() = default;
  armedTimer(const armedTimer&) = delete;
  armedTimer& operator=(const armedTimer&) = delete;
  ~armedTimer() { Disarm(); }

  // Stops any earlier timer first, so two are never armed at once.
  void Arm(const playlistTimerFactory& newTimer, base::Duration d, std::uint64_t revision) {
    Disarm();
    timer_ = newTimer(d);
    revision_ = revision;
  }
  void Disarm() {
    if (!timer_) return;
    if (!timer_->Stop()) timer_->C().TryRecv();
    timer_.reset();
  }
  // After its firing was taken: nothing left to stop.
  void Forget() { timer_.reset(); }

  // A nil channel while nothing is armed, so a select never picks it.
  base::Chan<base::SteadyTime> C() const { return timer_ ? timer_->C() : base::Chan<base::SteadyTime>{}; }
  std::uint64_t revision() const { return revision_; }

 private:
  std::unique_ptr<playlistTimer> timer_;
  // Keeps its value after Disarm and Forget, so it means something only for a firing that was just
  // taken.
  std::uint64_t revision_ = 0;
};

// The timing of a freshly selected (or reset) entry: waiting for its feeds, the full time ahead.
PlaylistTimingState freshTiming(std::uint64_t revision, base::Duration duration) {
  PlaylistTimingState t;
  t.Revision = revision;
  t.Duration = duration;
  t.Remaining = duration;
  return t;
}

// Waits until the queue takes the command or the token ends. An empty error means the command was
// queued.
base::Error sendSessionCommand(const base::Token& token, const base::Chan<SessionCommand>& sessions,
                               SessionCommand command) {
  base::Error err;
  base::Select().Send(sessions, std::move(command)).Done(token, [&] { err = token.Err(); }).Wait();
  return err;
}

}  // namespace

PlaylistController::PlaylistController(Playlist playlist, RetryPolicy retry,
                                       base::Chan<SessionCommand> sessions, PlaylistControllerOptions options)
    : playlist_(std::move(playlist)),
      retry_(retry),
      sessions_(std::move(sessions)),
      now_(options.now ? std::move(options.now) : [] { return base::SystemClock().Monotonic(); }),
      newTimer_(options.newTimer ? std::move(options.newTimer) : playlistTimerFactory(newRealPlaylistTimer)),
      published_(std::move(options.published)) {}

base::Result<std::unique_ptr<PlaylistController>> NewPlaylistController(Playlist playlist, RetryPolicy retry,
                                                                        base::Chan<SessionCommand> sessions,
                                                                        PlaylistControllerOptions options) {
  if (base::Error err = playlist.Validate()) return base::Fail(err);
  if (base::Error err = retry.Validate()) return base::Fail(err);
  if (sessions.IsNil()) return base::Fail(ErrNilSessionCommandChannel);
  // The constructor is private and open only to this friend function, which rules out make_unique.
  return std::unique_ptr<PlaylistController>(
      new PlaylistController(std::move(playlist), retry, std::move(sessions), std::move(options)));
}

base::Error PlaylistController::Run(const base::Token& token, base::Chan<PlaylistCommand> commands,
                                    base::Chan<PlaylistEvent> events) {
  PlaylistState state;
  // Revision 0 stands for "nothing selected yet"; the first adopted selection gets 1. The event
  // coordinator passes over 0, and a failure with Revision 0 counts as none.
  std::uint64_t revision = 0;
  PlaylistTimingState timing;
  armedTimer timer;

  // Sends the session command of a changed selection and makes it current: a new revision and the
  // new entry's timing, waiting for its feeds.
  // A paused timer stays paused across the change (Next while paused must not start the clock);
  // an entry without a duration has no timer to pause.
  auto adopt = [&](const PlaylistSelection& selection) -> base::Error {
    // The command goes out before anything changes here. If the token ends during the wait,
    // revision, state and timing still describe the old selection.
    if (base::Error err = sendSessionCommand(token, sessions_, selection.Command)) return err;
    ++revision;
    state = selection.State;
    std::optional<PlaylistEntry> entry = state.Entry(playlist_);
    // Read before timing is replaced below. Next from a paused entry to one of 20 s gives Paused
    // with 20 s remaining; Next to an entry of zero duration gives Paused false.
    const bool paused = timing.Paused;
    timing = freshTiming(revision, entry ? entry->Duration : base::Duration::zero());
    timing.Paused = paused && timing.Duration > base::Duration::zero();
    return {};
  };

  // Gives Snapshot a value before the first command arrives: no selection, revision 0.
  publish(state, revision, timing);

  for (;;) {
    enum class Woke { Timer, Event, EventsClosed, Command, CommandsClosed, Token };
    Woke woke = Woke::Token;
    base::SteadyTime firedAt{};
    PlaylistEvent event;
    PlaylistCommand command;

    base::Select()
        .Recv(timer.C(),
              [&](std::optional<base::SteadyTime> t) {
                woke = Woke::Timer;
                // A closed timer channel delivers no time, so the clock stands in for it.
                firedAt = t ? *t : now_();
              })
        .Recv(events,
              [&](std::optional<PlaylistEvent> e) {
                woke = e ? Woke::Event : Woke::EventsClosed;
                if (e) event = std::move(*e);
              })
        .Recv(commands,
              [&](std::optional<PlaylistCommand> c) {
                woke = c ? Woke::Command : Woke::CommandsClosed;
                if (c) command = *c;
              })
        .Done(token, [&] { woke = Woke::Token; })
        .Wait();

    // A break inside these cases leaves only the switch. A step that breaks early, because nothing
    // changed or the input does not apply, goes back to waiting without publishing.
    switch (woke) {
      case Woke::Token:
        return token.Err();

      case Woke::CommandsClosed:
        return {};

      case Woke::EventsClosed:
        // A closed queue would be ready again on every pass and keep the loop spinning; a nil one
        // is never picked.
        events = {};
        break;

      case Woke::Command:
        if (command.Kind == PlaylistCommandPauseTiming) {
          auto [paused, changed] = PausePlaylistTiming(timing, revision, now_());
          if (!changed) break;
          timer.Disarm();
          timing = paused;
          publish(state, revision, timing);
        } else if (command.Kind == PlaylistCommandResumeTiming) {
          auto [resumed, changed] = ResumePlaylistTiming(timing, revision, now_());
          if (!changed) break;
          timing = resumed;
          // Runs for what is left, not for the whole Duration. If the feeds have not played yet,
          // nothing is armed here and a later playing event does it.
          if (timing.Started) timer.Arm(newTimer_, timing.Remaining, timing.Revision);
          publish(state, revision, timing);
        } else {
          // Every kind other than pause and resume comes this way, unknown ones included; those
          // fail and are dropped.
          base::Result<PlaylistSelection> selection =
              ApplyPlaylistSelection(playlist_, state, command.Kind, command.Index, retry_);
          if (!selection) break;  // invalid commands are dropped without a trace
          if (selection->Changed) {
            // A changed selection by command is the one place that clears a recorded failure. When
            // a timer or the failure policy moves on, the failure stays visible until another
            // replaces it.
            clearFailure();
            // The old entry's timer must not run on while adopt waits for room in the session
            // queue.
            timer.Disarm();
            if (base::Error err = adopt(*selection)) return err;
          }
          // Also reached when the selection did not change: a snapshot goes out, but no session
          // command and no new revision.
          publish(state, revision, timing);
        }
        break;

      case Woke::Event:
        if (event.Kind == PlaylistEventPlaying) {
          // The coordinator reports playing once per revision, so a report queued just before the
          // pause will not come again and has to be kept.
          if (timing.Paused && event.Revision == timing.Revision &&
              timing.Duration > base::Duration::zero() && !timing.Expired) {
            // Playing while paused: remember it; the timer starts with the resume.
            timing.Ready = true;
            publish(state, revision, timing);
            break;
          }
          auto [started, changed] = StartPlaylistTiming(timing, event.Revision, now_());
          if (!changed) break;
          timing = started;
          timer.Arm(newTimer_, timing.Remaining, timing.Revision);
          publish(state, revision, timing);
        } else if (event.Kind == PlaylistEventFailed) {
          // The report may have been queued before the selection moved on. With revision 5
          // current, a failure for revision 4 says nothing about the present entry.
          if (event.Revision != revision || !state.HasSelection) break;
          timer.Disarm();
          std::optional<PlaylistEntry> entry = state.Entry(playlist_);
          // Recorded before the policy is applied, while state and revision still name the entry
          // that failed.
          setFailure(PlaylistFailure{
              .EntryIndex = state.CurrentIndex,
              .EntryName = entry ? entry->Name : std::string(),
              .Revision = revision,
              .Policy = playlist_.OnFailure,
              .Status = event.Failure,
          });
          // Keeps the revision but puts the full time back. This is what gets published if the
          // policy does not move on or there is no other entry to move to.
          timing = freshTiming(revision, timing.Duration);
          if (playlist_.OnFailure == PlaylistFailureNext) {
            base::Result<PlaylistSelection> selection =
                ApplyPlaylistSelection(playlist_, state, PlaylistCommandNext, 0, retry_);
            if (selection && selection->Changed) {
              if (base::Error err = adopt(*selection)) return err;
            }
          }
          publish(state, revision, timing);
        }
        break;

      case Woke::Timer: {
        // The firing itself carries only a time, so the revision it was armed for is passed along
        // to match it with the current timing.
        const std::uint64_t timerRevision = timer.revision();
        timer.Forget();
        auto [expired, changed] = ExpirePlaylistTiming(timing, timerRevision, firedAt);
        if (!changed) break;
        timing = expired;
        base::Result<PlaylistSelection> selection =
            ApplyPlaylistSelection(playlist_, state, PlaylistCommandNext, 0, retry_);
        // If the selection does not change, the current entry stays and its expired timing is
        // published.
        if (selection && selection->Changed) {
          if (base::Error err = adopt(*selection)) return err;
        }
        publish(state, revision, timing);
        break;
      }
    }
  }
}

std::optional<PlaylistSnapshot> PlaylistController::Snapshot() const {
  std::shared_lock lk(mu_);
  if (!hasSnapshot_) return std::nullopt;
  return snapshot_;
}

void PlaylistController::publish(const PlaylistState& state, std::uint64_t revision,
                                 const PlaylistTimingState& timing) {
  std::optional<PlaylistEntry> entry = state.Entry(playlist_);
  PlaylistSnapshot snapshot;
  {
    std::unique_lock lk(mu_);
    snapshot_ = PlaylistSnapshot{
        .State = state,
        .Entry = entry ? *entry : PlaylistEntry{},
        .Revision = revision,
        .Timing = timing,
        .Failure = failure_,
        .HasFailure = failure_.Revision != 0,
    };
    hasSnapshot_ = true;
    // Copied under the lock but handed over after it is released, so the observer may call
    // Snapshot without deadlocking.
    if (published_) snapshot = snapshot_;
  }
  if (published_) published_(snapshot);
}

// Readers see the failure only after the next publish, because Snapshot returns snapshot_ and not
// failure_.
void PlaylistController::setFailure(PlaylistFailure failure) {
  std::unique_lock lk(mu_);
  failure_ = std::move(failure);
}

void PlaylistController::clearFailure() {
  std::unique_lock lk(mu_);
  failure_ = PlaylistFailure{};
}

}  // namespace lumetta::playback
