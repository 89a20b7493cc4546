/*
 * Renders snapshots of worker status and media figures as text lines and writes them out on a
 * timer. runVerboseReport waits for a tick, has verboseReport build the whole list, then passes it
 * line by line to the write function. Each report calls the source functions afresh and keeps
 * nothing for the next one. The figures therefore show the moment of the tick, not an average over
 * the period. Status decides which lines exist; media only fills them in.
 */
#include "app/startup/verbose_report.hpp"

#include <chrono>
#include <cstdint>
#include <ratio>

#include <fmt/format.h>

#include "base/duration.hpp"
#include "base/select.hpp"
#include "base/timer.hpp"

namespace lumetta::app {

namespace {

// Whole milliseconds are too coarse for the queue, nanoseconds unreadable.
base::Duration roundToTenthMillisecond(base::Duration d) {
  // Counts in ticks of 1/10000 s: 12.34ms becomes 123 ticks, which is 12.3ms. A tie goes to the
  // even tick, so 12.25ms gives 12.2ms.
  return std::chrono::round<std::chrono::duration<std::int64_t, std::ratio<1, 10000>>>(d);
}

std::string stateText(const playback::Status& s) {
  std::string out = fmt::format("state={} attempt={} failed={}", s.State, s.Attempt, s.FailedAttempts);
  // The debug format puts the text in quotes and escapes line breaks, so an error message of
  // several lines still gives one report line.
  if (s.Err) out += fmt::format(" last-error={:?}", s.Err.Text());
  // A group's picture plays on without its sound; the line must say the sound is missing and why.
  if (s.AudioOutputErr) {
    out += fmt::format(
        " audio-output-error={:?} retry-in={}", s.AudioOutputErr.Text(),
        base::FormatDuration(std::chrono::round<std::chrono::milliseconds>(s.AudioOutputRetryIn)));
  }
  return out;
}

// The received rate is that of the last completed window: a worker that is not playing (a stalled
// or lost feed it reconnects to) receives nothing now, whatever that window measured, as Stats says.
std::string videoText(const playback::VideoMediaStats& v, const playback::Status& worker) {
  if (!v.Available) return "no frames yet";
  const double received = worker.State == playback::StatePlaying ? v.ReceivedFPS : 0.0;
  return fmt::format("idx={} {}x{} stride={} declared={:.2f}fps received={:.2f}fps dt={} invalid={}", v.Index,
                     v.Width, v.Height, v.Stride, v.DeclaredFPS, received, base::FormatDuration(v.FrameDT),
                     v.Invalid);
}

std::string audioText(const playback::AudioMediaStats& a, const playback::AudioOutputStats& o) {
  if (!a.Available) return "no samples yet";
  std::string out = fmt::format("idx={} {:.0f}Hz {}ch batch={} ({})", a.Index, a.SampleRateHz, a.Channels,
                                a.SampleCount, base::FormatDuration(a.BatchDuration));
  if (o.Available) {
    out +=
        fmt::format(" queued={} drift={:+.0f}ppm held-dropped={} held-silence={}",
                    base::FormatDuration(roundToTenthMillisecond(o.Queued)), o.DriftPpm, o.Dropped, o.Padded);
  }
  return out;
}

}  // namespace

std::optional<std::string> dataVerboseLine(const playback::DataSnapshot& d) {
  if (!d.HasStatus) return std::nullopt;
  // What was decoded counts only while the feed plays: a stale time code is worse than none.
  const bool live = d.Status.State == playback::StatePlaying && d.HasData;
  // Refers into the snapshot passed in, which outlives this call, so nothing is copied.
  const anc::DataState& s = d.State;
  const std::string tc = live && s.Timecode ? anc::FormatTimecode(*s.Timecode) : "-";
  const std::string afd = live && s.Afd ? std::to_string(s.Afd->Code) : "-";
  // The error figure is printed whatever the state, while the packet count falls to 0 as soon as
  // the feed is not live.
  return fmt::format("data stats: {} tc={} cc={} afd={} packets={} errors={}", d.Status.State, tc,
                     live && s.CaptionData ? "yes" : "no", afd, live ? s.Packets : 0, s.DamagedGrains);
}

std::vector<std::string> verboseLines(const playback::PlaybackStatusSnapshot& status,
                                      const playback::MediaStatsSnapshot& media) {
  std::vector<std::string> lines;
  if (status.HasVideo)
    lines.push_back(
        fmt::format("video stats: {} {}", stateText(status.Video), videoText(media.Video, status.Video)));
  if (status.HasAudio)
    lines.push_back(
        fmt::format("audio stats: {} {}", stateText(status.Audio), audioText(media.Audio, media.Output)));
  if (status.HasSync) {
    // One worker feeds both halves here, so its state also decides the received rate: while the
    // group is not playing, the video half shows 0.00fps.
    lines.push_back(fmt::format("sync stats: {} video {} audio {}", stateText(status.Sync),
                                videoText(media.Video, status.Sync), audioText(media.Audio, media.Output)));
  }
  return lines;
}

std::vector<std::string> verboseReport(const VerboseSources& sources) {
  // Status and media come from two separate calls, so a line can pair a state with figures read a
  // moment later.
  std::vector<std::string> lines = verboseLines(sources.status(), sources.media());
  // Only the data source may be empty, and calling an empty std::function throws. The others are
  // called without a test and must be set.
  if (sources.data) {
    if (auto line = dataVerboseLine(sources.data())) lines.push_back(*line);
  }
  for (std::size_t i = 0; i < sources.tiles.size(); ++i) {
    const VerboseTile& t = sources.tiles[i];
    for (const std::string& line : verboseLines(t.status(), t.media())) {
      // Index 0 is tile 2, because the session's own lines above stand for tile 1.
      lines.push_back(fmt::format("tile {} {}", i + 2, line));
    }
  }
  return lines;
}

base::Error runVerboseReport(const base::Token& token, const VerboseSources& sources,
                             std::chrono::nanoseconds period) {
  base::Ticker tick(period, token.Clock());
  for (;;) {
    bool ended = false;
    // Waiting on the tick and the token together lets an ending token wake the thread in
    // mid-period, instead of after the rest of it.
    base::Select().Recv(tick.C(), [](auto) {}).Done(token, [&] { ended = true; }).Wait();
    if (ended) return token.Err();
    // The token is not looked at between lines, so a report once begun is written to its last
    // line.
    for (const std::string& line : verboseReport(sources)) sources.write(line);
  }
}

}  // namespace lumetta::app
