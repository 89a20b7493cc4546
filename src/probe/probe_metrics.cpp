/*
 * Registers the probe's metric families in one registry and provides what is needed to add series
 * to them. The constructor creates each family once, without any series; code such as FlowSeries
 * then adds series with their own labels. GrainAgeBuckets gives the histogram limits to pass when
 * an age series is added. SafeLabelValue turns arbitrary bytes into bounded, valid UTF-8 for use
 * as a label value.
 */
#include "probe/probe_metrics.hpp"

#include <cstdint>

namespace lumetta::probe {
namespace {

// Gauges, counters and histograms have different builder types, hence the template. The family
// returned by reference belongs to the registry, so it is valid only as long as the registry
// lives.
template <class Builder>
auto& registered(Builder&& builder, prometheus::Registry& registry, const char* name, const char* help) {
  return builder.Name(name).Help(help).Register(registry);
}

}  // namespace

// The families are built from the registry member, not from reg, which has been moved from by
// then. Members are initialised in the order of their declaration, so registry has to stay
// declared ahead of the families, and the pointer passed in must not be null.
ProbeMetrics::ProbeMetrics(std::shared_ptr<prometheus::Registry> reg)
    : registry(std::move(reg)),
      flowInfo(registered(prometheus::BuildGauge(), *registry, "lumetta_flow_info",
                          "A followed flow: its format, rate, picture size or channel count; always 1.")),
      writerLive(registered(prometheus::BuildGauge(), *registry, "lumetta_flow_writer_live",
                            "1 while a writer holds the flow, 0 when none does.")),
      readerUp(registered(prometheus::BuildGauge(), *registry, "lumetta_flow_reader_up",
                          "1 while the probe reads the flow, 0 while it connects or retries.")),
      reconnects(registered(prometheus::BuildCounter(), *registry, "lumetta_flow_reconnects_total",
                            "Failed read attempts, each followed by a retry with back-off.")),
      flowError(registered(prometheus::BuildGauge(), *registry, "lumetta_flow_error_info",
                           "1 while the flow cannot be read; the error label says why.")),
      alarm(registered(prometheus::BuildGauge(), *registry, "lumetta_flow_alarm",
                       "1 while the alarm named by the alarm label holds, else 0.")),
      grainsRead(registered(prometheus::BuildCounter(), *registry, "lumetta_flow_grains_read_total",
                            "Video and data grains read.")),
      grainsLost(registered(prometheus::BuildCounter(), *registry, "lumetta_flow_grains_lost_total",
                            "Video grains passed over: gaps in the index between two reads.")),
      grainsLate(registered(prometheus::BuildCounter(), *registry, "lumetta_flow_grains_late_total",
                            "Video grains read two grain periods or more after their time.")),
      grainsInvalid(registered(prometheus::BuildCounter(), *registry, "lumetta_flow_grains_invalid_total",
                               "Video and data grains the writer marked invalid.")),
      samplesRead(registered(prometheus::BuildCounter(), *registry, "lumetta_flow_samples_read_total",
                             "Audio samples read, counted once for all channels of an instant.")),
      samplesLost(registered(prometheus::BuildCounter(), *registry, "lumetta_flow_samples_lost_total",
                             "Audio samples passed over: gaps in the index between two reads.")),
      grainAge(
          registered(prometheus::BuildHistogram(), *registry, "lumetta_flow_grain_age_seconds",
                     "Age of a grain, or of an audio batch's newest sample, when the probe read it; 0 for "
                     "one read before its time (counted in lumetta_flow_grains_early_total).")),
      grainsEarly(registered(prometheus::BuildCounter(), *registry, "lumetta_flow_grains_early_total",
                             "Grains, or audio batches, read before their time stamp: a writer whose clock "
                             "runs ahead of this host's.")),
      peakDbfs(registered(prometheus::BuildGauge(), *registry, "lumetta_audio_peak_dbfs",
                          "Audio peak level over the last second, per channel, in dBFS (floor -120).")),
      rmsDbfs(registered(prometheus::BuildGauge(), *registry, "lumetta_audio_rms_dbfs",
                         "Audio RMS level over the last second, per channel, in dBFS (floor -120).")),
      dataTimecodePresent(registered(prometheus::BuildGauge(), *registry, "lumetta_data_timecode_present",
                                     "1 while the data flow's grains carry an ST 12-2 time code.")),
      dataTimecodeRunning(registered(prometheus::BuildGauge(), *registry, "lumetta_data_timecode_running",
                                     "1 while the time code advances one frame a grain.")),
      dataCaptionsPresent(registered(prometheus::BuildGauge(), *registry, "lumetta_data_captions_present",
                                     "1 while caption packets carry data (within the last 2 s).")),
      dataAfdCode(registered(prometheus::BuildGauge(), *registry, "lumetta_data_afd_code",
                             "The ST 2016 AFD code of the last grain, -1 without AFD.")),
      dataPackets(registered(prometheus::BuildGauge(), *registry, "lumetta_data_packets",
                             "Ancillary packets in the last grain.")),
      dataGrainsDamaged(
          registered(prometheus::BuildCounter(), *registry, "lumetta_data_grains_damaged_total",
                     "Data grains whose payload was damaged (length, count, parity, checksum).")),
      domainUp(registered(prometheus::BuildGauge(), *registry, "lumetta_probe_domain_up",
                          "1 while the domain directory can be listed.")),
      domainFlows(registered(prometheus::BuildGauge(), *registry, "lumetta_probe_flows",
                             "Flows of the domain the probe follows.")),
      flowsFound(
          registered(prometheus::BuildCounter(), *registry, "lumetta_probe_flows_found_total",
                     "Flows that appeared in the domain while the probe ran, the first listing included.")),
      flowsGone(registered(prometheus::BuildCounter(), *registry, "lumetta_probe_flows_gone_total",
                           "Flows that disappeared from the domain; their series are removed.")),
      buildInfo(registered(prometheus::BuildGauge(), *registry, "lumetta_probe_build_info",
                           "The probe's version; always 1.")) {}

// Upper limits in seconds, which must ascend; from 0.01 on each doubles the one before. An age of
// 0.03 is counted under 0.04, and one of 6 s falls only in the +Inf bucket that Prometheus adds
// itself.
prometheus::Histogram::BucketBoundaries GrainAgeBuckets() {
  return {0.001, 0.002, 0.005, 0.01, 0.02, 0.04, 0.08, 0.16, 0.32, 0.64, 1.28, 2.56, 5.12};
}

// Copies the text one character at a time and puts U+FFFD in place of each byte that does not
// belong to a valid character. The result is at most kMaxLabelValue bytes long. Different inputs
// can give the same result, so it does not identify the original text.
std::string SafeLabelValue(std::string_view text) {
  std::string out;
  // Only a first guess at the size: a replaced byte grows to three, so the result can be longer
  // than the text.
  out.reserve(std::min(text.size(), kMaxLabelValue));
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain char may be signed; without the cast a byte such as 0xC3 could be negative and pass
    // the ASCII test below.
    const auto lead = static_cast<std::uint8_t>(text[i]);
    // The lead byte's high bits give the length: 0xC3 is 11000011, shifted right by 5 it is 6, so
    // two bytes. Zero marks a byte that cannot start a character, such as a stray continuation
    // byte.
    std::size_t len = lead < 0x80           ? 1
                      : (lead >> 5) == 0x6  ? 2
                      : (lead >> 4) == 0xE  ? 3
                      : (lead >> 3) == 0x1E ? 4
                                            : 0;
    // Checked ahead of the loop, which would otherwise read past the end when the text stops
    // inside a character.
    bool whole = len != 0 && i + len <= text.size();
    // Each following byte must have the form 10xxxxxx.
    for (std::size_t k = 1; whole && k < len; ++k)
      whole = (static_cast<std::uint8_t>(text[i + k]) & 0xC0) == 0x80;
    if (whole && len > 1) {
      // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8 either.
      std::uint32_t cp = lead & (0xFF >> (len + 1));
      // Each following byte adds six bits: for 0xC3 0xA9 the lead leaves 3, and 3 shifted by 6
      // with 0x29 added gives 0xE9.
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
      // The smallest code point that needs each length, indexed by length. 0xC0 0xAF decodes to
      // 0x2F, which is below 0x80 and fits in one byte, so it is refused.
      static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
      whole = cp >= kLeast[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    const std::string_view piece = whole ? text.substr(i, len) : std::string_view("\xEF\xBF\xBD");
    // Stops before a piece that does not fit whole, so the limit never splits a character; the
    // result may end a few bytes short of it.
    if (out.size() + piece.size() > kMaxLabelValue) break;
    out += piece;
    // After a bad byte only that byte is skipped, so what follows gets its own chance: 0xC3
    // followed by "A" gives U+FFFD and then "A". A character cut short after two bytes gives two
    // replacements.
    i += whole ? len : 1;
  }
  return out;
}

}  // namespace lumetta::probe
