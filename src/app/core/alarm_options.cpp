/*
 * Defines the alarm options as plain text and turns that text into checked thresholds in a second
 * step. The parser only fills the strings, so ParseAlarmThresholds has to run after it. Defaults
 * are strings too and pass through the same checks as typed values, and the first bad option ends
 * the conversion with its error.
 */
#include "app/core/alarm_options.hpp"

#include <charconv>
#include <cmath>

#include "base/duration.hpp"

namespace lumetta::app {

void DefineAlarmOptions(OptionParser& options, AlarmOptionText& text) {
  options.String(&text.holdFor, "alarm-after", 0,
                 "How long a condition holds before it raises an alarm (default 2s)", "time");
  options.String(&text.silenceBelow, "silence-below", 0,
                 "Silence: every channel's peak below this level in dBFS (default -60)", "dBFS");
  options.String(&text.blackBelow, "black-below", 0,
                 "Black picture: mean luma below this percentage of the video range (default 5)", "percent");
}

namespace {

base::Result<double> parseNumber(std::string_view option, const std::string& text) {
  double v = 0;
  // from_chars stops at the first character it cannot use, so the end is compared as well: "5%" is
  // refused. It also accepts "inf" and "nan", which isfinite turns away.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v))
    return base::Fail(base::Errorf("--{}: {:?} is not a number", option, text));
  return v;
}

}  // namespace

base::Result<playback::AlarmThresholds> ParseAlarmThresholds(const AlarmOptionText& text) {
  playback::AlarmThresholds t;
  auto hold = base::ParseDuration(text.holdFor);
  if (!hold) return base::Fail(base::Wrapf(hold.error(), "--alarm-after"));
  if (*hold <= base::Duration::zero())
    return base::Fail(base::Errorf("--alarm-after: {} is not a positive duration", text.holdFor));
  auto db = parseNumber("silence-below", text.silenceBelow);
  if (!db) return base::Fail(db.error());
  // Full scale itself, 0 dBFS, is allowed.
  if (*db > 0)
    return base::Fail(base::Errorf("--silence-below: {} dBFS is above full scale", text.silenceBelow));
  auto pct = parseNumber("black-below", text.blackBelow);
  if (!pct) return base::Fail(pct.error());
  if (*pct < 0 || *pct > 100)
    return base::Fail(base::Errorf("--black-below: {} is not a percentage from 0 to 100", text.blackBelow));
  t.holdFor = *hold;
  t.silenceDb = *db;
  // The option is a percentage and the threshold a fraction: 5 becomes 0.05.
  t.blackLuma = *pct / 100.0;
  return t;
}

}  // namespace lumetta::app
