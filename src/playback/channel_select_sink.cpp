/*
 * Parses, stores and applies the choice of audio channels. ConsumeAudio copies the current choice
 * for each batch, so a change made through Set takes effect at the next one without holding the
 * lock during playback. It logs a new situation through explain, then either forwards the frame
 * untouched or builds one with a plane for each entry of DeviceChannels.
 */
#include "playback/channel_select_sink.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace lumetta::playback {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

base::Result<std::vector<std::uint32_t>> ParseChannelList(std::string_view text) {
  if (trimmed(text).empty()) return base::Fail(base::NewError("an empty list"));
  std::vector<std::uint32_t> out;
  std::size_t start = 0;
  // Runs once more than there are commas, so "2," ends with an empty entry and is refused.
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item =
        trimmed(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    std::uint32_t index = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), index);
    if (item.empty()) return base::Fail(base::NewError("an empty entry in the list"));
    if (ec == std::errc::result_out_of_range)
      return base::Fail(base::Errorf("channel {} is out of range", item));
    // Parsing stops at the first non-digit, so end has to be checked as well: "2x" reads 2 but
    // stops before the x. A minus sign is refused too, the type being unsigned.
    if (ec != std::errc() || end != item.data() + item.size())
      return base::Fail(base::Errorf("\"{}\" is not a channel index", item));
    if (std::find(out.begin(), out.end(), index) != out.end())
      return base::Fail(base::Errorf("channel {} is listed twice", index));
    out.push_back(index);
    // Checked after the push, so the ninth distinct index fails; a repeated one has already been
    // reported as such.
    if (out.size() > kMaxDeviceChannels)
      return base::Fail(base::Errorf("more than {} channels (the device plays at most {})",
                                     kMaxDeviceChannels, kMaxDeviceChannels));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string ChannelListText(const std::vector<std::uint32_t>& channels) {
  return fmt::format("{}", fmt::join(channels, ","));
}

void ChannelSelection::Set(std::vector<std::uint32_t> channels) {
  std::lock_guard lk(mu_);
  channels_ = std::move(channels);
}

std::vector<std::uint32_t> ChannelSelection::Get() const {
  std::lock_guard lk(mu_);
  return channels_;
}

// Without a choice, 6 channels give 0 to 5 and 12 give {0, 1}. A choice is returned without
// comparing it with the flow.
std::vector<std::uint32_t> DeviceChannels(const std::vector<std::uint32_t>& chosen,
                                          std::uint64_t flowChannels) {
  if (!chosen.empty()) return chosen;
  if (flowChannels > kMaxDeviceChannels) return {0, 1};
  std::vector<std::uint32_t> all(static_cast<std::size_t>(flowChannels));
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint32_t>(i);
  return all;
}

ChannelSelectSink::ChannelSelectSink(std::shared_ptr<ChannelSelection> selection,
                                     std::shared_ptr<AudioSink> sink, LogFunc log)
    : selection_(std::move(selection)), sink_(std::move(sink)), log_(std::move(log)) {}

void ChannelSelectSink::explain(const std::vector<std::uint32_t>& chosen, std::uint64_t flowChannels) {
  // Compared in place: the worker calls this for every batch, and the situation rarely changes.
  if (explained_ && explained_->first == chosen && explained_->second == flowChannels) return;
  // Stored even when there is no log. A changed choice or channel count replaces it, so returning
  // to an earlier situation is logged again.
  explained_.emplace(chosen, flowChannels);
  if (!log_) return;
  if (chosen.empty() && flowChannels > kMaxDeviceChannels) {
    log_(fmt::format(
        "audio: the flow has {} channels and the device plays at most {}: playing channels 0 and 1 "
        "(choose others with --listen-channels)",
        flowChannels, kMaxDeviceChannels));
  }
  for (std::uint32_t c : chosen) {
    if (c >= flowChannels)
      log_(fmt::format("audio: channel {} is not in the flow ({} channels): it plays silence", c,
                       flowChannels));
  }
}

base::Error ChannelSelectSink::ConsumeAudio(const base::Token& token, const AudioFrame& frame) {
  // A null selection counts as no choice.
  const std::vector<std::uint32_t> chosen = selection_ ? selection_->Get() : std::vector<std::uint32_t>{};
  explain(chosen, frame.Channels);
  // No choice and few enough channels: the batch goes on as it is.
  if (chosen.empty() && frame.Channels <= kMaxDeviceChannels) return sink_->ConsumeAudio(token, frame);
  const std::vector<std::uint32_t> channels = DeviceChannels(chosen, frame.Channels);

  AudioFrame out;
  out.Index = frame.Index;
  out.SampleCount = frame.SampleCount;
  out.Label = frame.Label;
  out.SampleRateNumerator = frame.SampleRateNumerator;
  out.SampleRateDenominator = frame.SampleRateDenominator;
  // Has to equal the number of planes pushed below, because InterleaveF32 refuses a frame where
  // they differ.
  out.Channels = channels.size();
  // Caps the silent plane at 2^24 samples, 64 MiB, however large SampleCount is. For a longer
  // batch that plane is too short, and InterleaveF32 answers with an error.
  const std::size_t bytes =
      static_cast<std::size_t>(std::min<std::uint64_t>(frame.SampleCount, 1u << 24)) * 4;
  out.Samples.reserve(channels.size());
  for (std::uint32_t c : channels) {
    if (c < frame.Samples.size()) {
      out.Samples.push_back(frame.Samples[c]);
    } else {
      // Grown before its pointer is taken. bytes is the same for the whole batch, so a second
      // missing channel does not reallocate and the pointer stored for the first stays valid.
      if (silence_.size() < bytes) silence_.assign(bytes, 0);
      out.Samples.emplace_back(silence_.data(), bytes);
    }
  }
  return sink_->ConsumeAudio(token, out);
}

}  // namespace lumetta::playback
