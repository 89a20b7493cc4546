/*
 * Registers the Prometheus series of one flow and keeps raw pointers to them. The constructor adds
 * the series that suit the media kind and leaves the other handles null; error and channel level
 * series are added later, when their extra label is known. Remove hands each series back to its
 * family, and the destructor calls it, so the ProbeMetrics passed in must outlive this object.
 * Once removed_ is set, the setters do nothing.
 */
#include "probe/flow_series.hpp"

#include <algorithm>
#include <cmath>

#include "playback/level_meter.hpp"

namespace lumetta::probe {

std::string_view MediaName(MediaKind media) {
  switch (media) {
    case MediaKind::Video:
      return "video";
    case MediaKind::Audio:
      return "audio";
    case MediaKind::Data:
      return "data";
    case MediaKind::Other:
      break;
  }
  return "unknown";
}

namespace {

// Takes the labels by value, so the caller's set stays as it was and can serve the next series.
prometheus::Labels with(prometheus::Labels labels, const std::string& name, std::string value) {
  labels[name] = std::move(value);
  return labels;
}

// The handle is taken by reference so that it is nulled along with the removal. A null handle is
// skipped, which lets Remove go through all of them whatever the media kind.
template <class T>
void removeFrom(prometheus::Family<T>& family, T*& metric) {
  if (metric) family.Remove(metric);
  metric = nullptr;
}

}  // namespace

FlowSeries::FlowSeries(ProbeMetrics& metrics, const FlowIdentity& identity, const FlowDescription& d)
    : metrics_(metrics), identity_(identity) {
  labels_ = {{"domain", SafeLabelValue(identity.domain)},
             {"flow", SafeLabelValue(identity.flow)},
             {"label", SafeLabelValue(identity.label)},
             {"media", std::string(MediaName(identity.media))}};
  // A copy, so that the descriptive labels stay on the info series and do not become part of the
  // identity of the others.
  prometheus::Labels info = labels_;
  info["format"] = SafeLabelValue(d.format);
  info["rate"] = SafeLabelValue(d.rate);
  info["size"] = SafeLabelValue(d.size);
  info["channels"] = SafeLabelValue(d.channels);
  info_ = &metrics.flowInfo.Add(info);
  info_->Set(1);
  writerLive = &metrics.writerLive.Add(labels_);
  // One slot per kind, indexed by the enum's value, with null where the alarm does not apply. This
  // needs the kinds to be numbered from zero without holes.
  alarms_.assign(kAlarmKinds.size(), nullptr);
  for (AlarmKind kind : kAlarmKinds) {
    if (!AlarmApplies(identity.media, kind)) continue;
    // Added now rather than at the first alarm: a new gauge reads 0, so an alarm that has not
    // started is exported as 0 instead of being absent.
    alarms_[static_cast<std::size_t>(kind)] =
        &metrics.alarm.Add(with(labels_, "alarm", std::string(AlarmName(kind))));
  }
  // Nothing reads such a flow, so it keeps the info and writer series and the one alarm that
  // applies to it, gone.
  if (identity.media == MediaKind::Other) return;
  readerUp = &metrics.readerUp.Add(labels_);
  reconnects = &metrics.reconnects.Add(labels_);
  grainAge = &metrics.grainAge.Add(labels_, GrainAgeBuckets());
  grainsEarly = &metrics.grainsEarly.Add(labels_);
  if (identity.media == MediaKind::Data) {
    grainsRead = &metrics.grainsRead.Add(labels_);
    grainsInvalid = &metrics.grainsInvalid.Add(labels_);
    dataTimecodePresent = &metrics.dataTimecodePresent.Add(labels_);
    dataTimecodeRunning = &metrics.dataTimecodeRunning.Add(labels_);
    dataCaptionsPresent = &metrics.dataCaptionsPresent.Add(labels_);
    dataAfdCode = &metrics.dataAfdCode.Add(labels_);
    // A new gauge reads 0, which would look like a code; -1 says there is none until a grain
    // brings one.
    dataAfdCode->Set(-1);
    dataPackets = &metrics.dataPackets.Add(labels_);
    dataGrainsDamaged = &metrics.dataGrainsDamaged.Add(labels_);
  } else if (identity.media == MediaKind::Video) {
    grainsRead = &metrics.grainsRead.Add(labels_);
    grainsLost = &metrics.grainsLost.Add(labels_);
    grainsLate = &metrics.grainsLate.Add(labels_);
    grainsInvalid = &metrics.grainsInvalid.Add(labels_);
  } else {
    samplesRead = &metrics.samplesRead.Add(labels_);
    samplesLost = &metrics.samplesLost.Add(labels_);
  }
}

FlowSeries::~FlowSeries() {
  Remove();
}

void FlowSeries::SetAlarm(AlarmKind kind, bool holds) {
  // The slot is null for a kind that does not apply to this media, and such a call is ignored.
  if (prometheus::Gauge* g = removed_ ? nullptr : alarms_[static_cast<std::size_t>(kind)])
    g->Set(holds ? 1 : 0);
}

void FlowSeries::SetError(const std::string& error) {
  // The same text again keeps its series, so a retry that fails the same way does not remove and
  // add it each time.
  if (removed_ || error == errorText_) return;
  // The text is a label, so a new text means a new series. Removing the old one first leaves at
  // most one error series per flow, and none when the text is empty.
  removeFrom(metrics_.flowError, error_);
  errorText_ = error;
  if (error.empty()) return;
  error_ = &metrics_.flowError.Add(with(labels_, "error", SafeLabelValue(error)));
  error_->Set(1);
}

void FlowSeries::SetLevel(std::size_t channel, double peakDb, double rmsDb) {
  if (removed_ || channel >= playback::kMaxMeteredChannels) return;
  // Adds the lower channels too: a first call for channel 2 makes 0, 1 and 2. Both vectors grow
  // together, so the index is the channel in each.
  while (peak_.size() <= channel) {
    const std::string c = std::to_string(peak_.size());
    peak_.push_back(&metrics_.peakDbfs.Add(with(labels_, "channel", c)));
    rms_.push_back(&metrics_.rmsDbfs.Add(with(labels_, "channel", c)));
  }
  // A level of minus infinity, the logarithm of zero, is published as -120.
  constexpr double kFloorDb = -120.0;
  peak_[channel]->Set(std::max(peakDb, kFloorDb));
  rms_[channel]->Set(std::max(rmsDb, kFloorDb));
}

void FlowSeries::Remove() {
  if (removed_) return;
  // From here on the public handles become null as well, so whoever uses them directly must ask
  // Removed() first.
  removed_ = true;
  removeFrom(metrics_.flowInfo, info_);
  removeFrom(metrics_.writerLive, writerLive);
  removeFrom(metrics_.readerUp, readerUp);
  removeFrom(metrics_.reconnects, reconnects);
  removeFrom(metrics_.flowError, error_);
  // By reference, so the slots are nulled in place; the vector keeps its size and indexing by kind
  // stays in range.
  for (prometheus::Gauge*& g : alarms_) removeFrom(metrics_.alarm, g);
  removeFrom(metrics_.grainsRead, grainsRead);
  removeFrom(metrics_.grainsLost, grainsLost);
  removeFrom(metrics_.grainsLate, grainsLate);
  removeFrom(metrics_.grainsInvalid, grainsInvalid);
  removeFrom(metrics_.samplesRead, samplesRead);
  removeFrom(metrics_.samplesLost, samplesLost);
  removeFrom(metrics_.dataTimecodePresent, dataTimecodePresent);
  removeFrom(metrics_.dataTimecodeRunning, dataTimecodeRunning);
  removeFrom(metrics_.dataCaptionsPresent, dataCaptionsPresent);
  removeFrom(metrics_.dataAfdCode, dataAfdCode);
  removeFrom(metrics_.dataPackets, dataPackets);
  removeFrom(metrics_.dataGrainsDamaged, dataGrainsDamaged);
  removeFrom(metrics_.grainAge, grainAge);
  removeFrom(metrics_.grainsEarly, grainsEarly);
  for (prometheus::Gauge*& g : peak_) removeFrom(metrics_.peakDbfs, g);
  for (prometheus::Gauge*& g : rms_) removeFrom(metrics_.rmsDbfs, g);
}

}  // namespace lumetta::probe
