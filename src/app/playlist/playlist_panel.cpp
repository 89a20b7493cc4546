/*
 * Draws the playlist section of an overlay frame and turns clicks into queued commands.
 * DrawPlaylistPanel reads the snapshot once and hands the same copy to the failure, picker, button
 * and current entry helpers, so they agree within a frame. The countdown is worked out on each
 * draw from the timing state and a clock value, first by playlistTimingProgress and then, for the
 * text, by roundToSecond. A click shows its effect only when a later snapshot carries it.
 */
#include "app/playlist/playlist_panel.hpp"

#include <chrono>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <imgui.h>

#include "app/overlay/text.hpp"

namespace lumetta::app {

using overlay::Textf;
using overlay::TextWrappedf;
using namespace std::chrono_literals;

std::string playlistEntryDisplayName(const std::string& name, std::int64_t index) {
  if (!name.empty()) return name;
  return fmt::format("Entry {}", index + 1);
}

// Splits off the part below a second, which has the sign of d, and moves one second away from zero
// when that part is at least half: 2.5s gives 3s, 2.4s gives 2s and -2.5s gives -3s.
base::Duration roundToSecond(base::Duration d) {
  constexpr auto max = base::Duration::max();
  constexpr auto min = base::Duration::min();
  const base::Duration rem = d % 1s;
  const base::Duration down = d - rem;  // toward zero; never overflows
  // The limit is compared before the second is added, because down + 1s could itself overflow near
  // the end of the range.
  if (rem >= 500ms) return down > max - 1s ? max : down + 1s;
  if (rem <= -500ms) return down < min + 1s ? min : down - 1s;
  return down;
}

namespace {

// a - b without overflow, saturated to the duration's range.
base::Duration saturatingSub(base::SteadyTime a, base::SteadyTime b) {
  const base::Duration::rep x = a.time_since_epoch().count();
  const base::Duration::rep y = b.time_since_epoch().count();
  base::Duration::rep out = 0;
  if (__builtin_sub_overflow(x, y, &out)) {
    // Subtraction can only pass the upper end when y is negative and the lower end when it is not,
    // so the sign of y tells which limit to return.
    return y < 0 ? base::Duration::max() : base::Duration::min();
  }
  return base::Duration(out);
}

}  // namespace

// The order of the tests matters: a Duration below 1ns leaves before it could become a divisor,
// and Expired wins over Paused and Started. A paused entry uses its stored Remaining, a running
// one the distance to Deadline, and one not started yet shows its full time. With a Duration of
// 10s and a Deadline 4s ahead the result is 4s and 0.6.
PlaylistTimingProgress playlistTimingProgress(const playback::PlaylistTimingState& timing,
                                              base::SteadyTime now) {
  if (timing.Duration < 1ns) return {0ns, 0.0f};
  if (timing.Expired) return {0ns, 1.0f};
  base::Duration remaining{0};
  if (timing.Paused) {
    remaining = timing.Remaining;
  } else if (timing.Started) {
    remaining = saturatingSub(timing.Deadline, now);
  } else {
    return {timing.Duration, 0.0f};
  }
  // A deadline already passed gives a negative value, and a clock reading earlier than the start
  // gives more than Duration; both are pulled back before the division.
  if (remaining < 0ns) remaining = 0ns;
  if (remaining > timing.Duration) remaining = timing.Duration;
  double fraction =
      1.0 - static_cast<double>(remaining.count()) / static_cast<double>(timing.Duration.count());
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  return {remaining, static_cast<float>(fraction)};
}

namespace {

void drawFileAndRetry(const PlaylistPanelView& view) {
  const playback::Playlist& pl = view.Playlist;
  TextWrappedf("File: {}", view.Path);
  Textf("Entries: {}", pl.Entries.size());
  ImGui::TextUnformatted(pl.Loop ? "End behavior: loop" : "End behavior: stop");
  Textf("Failure behavior: {}", playback::ToString(pl.OnFailure));

  // Zero attempts stands for no limit, so it gets its own text instead of a count of 0.
  if (view.Retry.MaxAttempts != 0) {
    Textf("Attempts per entry: {}", view.Retry.MaxAttempts);
  } else {
    ImGui::TextUnformatted("Retries: infinite");
  }
  Textf("Retry delay: {} to {}", base::FormatDuration(view.Retry.InitialDelay),
        base::FormatDuration(view.Retry.MaxDelay));
}

void drawFailure(const playback::PlaylistFailure& failure) {
  ImGui::SeparatorText("Last failure");
  TextWrappedf("{}: {} failed", playlistEntryDisplayName(failure.EntryName, failure.EntryIndex),
               playback::ToString(failure.Status.Unit));
  Textf("Attempts: {} | failed attempts: {}", failure.Status.Attempt, failure.Status.FailedAttempts);
  Textf("Policy: {}", playback::ToString(failure.Policy));
  if (failure.Status.Err) overlay::TextWrappedUnformatted(failure.Status.Err.Text());
}

// The preview and the highlighted row come from the snapshot, not from the click, so after Select
// the old entry stays marked until the controller publishes the new one. Without a snapshot the
// list can still be opened and used.
void drawEntryPicker(const PlaylistPanelView& view, const std::optional<playback::PlaylistSnapshot>& snap,
                     PlaylistOperations& ops) {
  const bool selected = snap && snap->State.HasSelection;
  const std::string preview =
      selected ? playlistEntryDisplayName(snap->Entry.Name, snap->State.CurrentIndex) : "No entry selected";
  if (ImGui::BeginCombo("Entry##playlist", preview.c_str())) {
    const auto& entries = view.Playlist.Entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto index = static_cast<std::int64_t>(i);
      const bool current = selected && snap->State.CurrentIndex == index;
      // ImGui shows only the text before "##" but builds the item's ID from the whole label. The
      // index in it keeps two entries with the same name apart.
      const std::string label =
          fmt::format("{}##playlist-entry-{}", playlistEntryDisplayName(entries[i].Name, index), index);
      if (ImGui::Selectable(label.c_str(), current)) ops.Select(index);
      if (current) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
}

void drawControls(const std::optional<playback::PlaylistSnapshot>& snap, PlaylistOperations& ops) {
  if (ImGui::Button("Previous##playlist")) ops.Previous();
  ImGui::SameLine();
  if (ImGui::Button("Next##playlist")) ops.Next();
  // The timer button appears only for a selected entry with a time of its own that has not run
  // out; a manually advanced entry has nothing to pause.
  if (snap && snap->State.HasSelection && snap->Entry.Duration > 0ns && !snap->Timing.Expired) {
    ImGui::SameLine();
    if (snap->Timing.Paused) {
      if (ImGui::Button("Resume timer##playlist")) ops.Resume();
    } else {
      if (ImGui::Button("Pause timer##playlist")) ops.Pause();
    }
  }
}

void drawProgress(const playback::PlaylistTimingState& timing, base::SteadyTime now) {
  const PlaylistTimingProgress p = playlistTimingProgress(timing, now);
  // Only the text is rounded. With 3.6s left of 10s it is made from 4s while the bar stands at
  // 0.64, so the bar moves on between whole seconds.
  const std::string text = base::FormatDuration(roundToSecond(p.Remaining));
  ImGui::ProgressBar(p.Fraction, ImVec2(-1, 0), text.c_str());
}

void drawCurrentEntry(const PlaylistPanelView& view, const playback::PlaylistSnapshot& snap,
                      base::SteadyTime now) {
  const playback::PlaylistEntry& e = snap.Entry;
  ImGui::SeparatorText("Current entry");
  Textf("{} of {}: {}", snap.State.CurrentIndex + 1, view.Playlist.Entries.size(),
        playlistEntryDisplayName(e.Name, snap.State.CurrentIndex));
  if (!e.Video.UUID.empty()) TextWrappedf("Video: {} ({})", e.Video.UUID, e.Video.Domain);
  if (!e.Audio.UUID.empty()) TextWrappedf("Audio: {} ({})", e.Audio.UUID, e.Audio.Domain);
  ImGui::TextUnformatted(e.SyncRequested ? "Synchronization: requested" : "Synchronization: independent");

  const playback::PlaylistTimingState& t = snap.Timing;
  // Duration decides first, since an entry without one has no countdown whatever its timing flags
  // say. Finished and waiting entries get a text without a bar.
  if (e.Duration == 0ns) {
    ImGui::TextUnformatted("Timing: manual advance");
  } else if (t.Paused) {
    ImGui::TextUnformatted("Timing: paused");
    drawProgress(t, now);
  } else if (t.Started) {
    Textf("Duration: {}", base::FormatDuration(e.Duration));
    drawProgress(t, now);
  } else if (t.Expired) {
    ImGui::TextUnformatted("Timing: finished");
  } else {
    ImGui::TextUnformatted("Timing: waiting for playback");
  }
}

}  // namespace

void DrawPlaylistPanel(const PlaylistPanelView& view, PlaylistOperations& ops) {
  drawFileAndRetry(view);

  // An empty std::function throws when called, so an unset source is turned into an empty optional
  // here; the file details, picker and previous/next buttons are drawn all the same.
  const std::optional<playback::PlaylistSnapshot> snap =
      view.Snapshot ? view.Snapshot() : std::optional<playback::PlaylistSnapshot>{};
  if (snap && snap->HasFailure) drawFailure(snap->Failure);

  drawEntryPicker(view, snap, ops);
  drawControls(snap, ops);

  if (snap && snap->State.HasSelection) {
    // Deadline is measured against this time, so a supplied Now has to come from the same clock
    // that set the deadline.
    const base::SteadyTime now = view.Now ? view.Now() : base::SystemClock().Monotonic();
    drawCurrentEntry(view, *snap, now);
  }
}

}  // namespace lumetta::app
