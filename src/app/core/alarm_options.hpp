#pragma once
// The alarm thresholds on the command line, the same three options for lumetta and lumetta-probe:
// --alarm-after DURATION, --silence-below DBFS, --black-below PERCENT.
#include <string>

#include "app/core/option_parser.hpp"
#include "base/error.hpp"
#include "playback/signal_alarms.hpp"

namespace lumetta::app {

// The options as typed; the defaults are the monitor's thresholds.
struct AlarmOptionText {
  std::string holdFor = "2s";
  std::string silenceBelow = "-60";
  std::string blackBelow = "5";
};

// Defines the three options on the parser, writing into text.
void DefineAlarmOptions(OptionParser& options, AlarmOptionText& text);

// The thresholds, or an error naming the option: a hold that is not a positive duration, a level
// that is not a number or lies above full scale, a percentage outside 0 … 100.
base::Result<playback::AlarmThresholds> ParseAlarmThresholds(const AlarmOptionText& text);

}  // namespace lumetta::app
