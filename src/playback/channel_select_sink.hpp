#pragma once
// Which channels of the audio flow reach the device. The device side (SDL) plays at most eight
// channels; a wider flow without a choice plays its first two, and says so once.
//
// Typical use:
//   auto channels = std::make_shared<ChannelSelection>();
//   channels->Set({5, 6});                        // --listen-channels 5,6, or the settings panel
//   auto sink = std::make_shared<ChannelSelectSink>(channels, deviceSink, log);
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "playback/contracts.hpp"

namespace lumetta::playback {

inline constexpr std::size_t kMaxDeviceChannels = 8;

// "2,3" → {2, 3}: 0-based indexes, comma-separated, blanks around them allowed, at most
// kMaxDeviceChannels of them, none repeated. Errors name what is wrong, e.g.
// "channel 3 is listed twice", "an empty list", "\"x\" is not a channel index".
base::Result<std::vector<std::uint32_t>> ParseChannelList(std::string_view text);

// "2,3"; "" for no choice.
std::string ChannelListText(const std::vector<std::uint32_t>& channels);

// The chosen channels; empty: no choice (all of them up to kMaxDeviceChannels, else 0 and 1).
// Set by the main thread, read by the audio worker.
class ChannelSelection {
 public:
  void Set(std::vector<std::uint32_t> channels);
  std::vector<std::uint32_t> Get() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::uint32_t> channels_;  // under mu_
};

// The channels of a flow with `flowChannels` channels that go to the device under the choice.
// A chosen channel the flow does not have is kept (it plays silence) so the layout stays as chosen.
std::vector<std::uint32_t> DeviceChannels(const std::vector<std::uint32_t>& chosen,
                                          std::uint64_t flowChannels);

// Forwards each batch with only the chosen channels, in the chosen order.
class ChannelSelectSink final : public AudioSink {
 public:
  using LogFunc = std::function<void(const std::string&)>;
  ChannelSelectSink(std::shared_ptr<ChannelSelection> selection, std::shared_ptr<AudioSink> sink,
                    LogFunc log);

  base::Error ConsumeAudio(const base::Token& token, const AudioFrame& frame) override;

 private:
  void explain(const std::vector<std::uint32_t>& chosen, std::uint64_t flowChannels);

  std::shared_ptr<ChannelSelection> selection_;
  std::shared_ptr<AudioSink> sink_;
  LogFunc log_;
  // Worker thread only: what was last explained, so each situation is said once.
  std::optional<std::pair<std::vector<std::uint32_t>, std::uint64_t>> explained_;
  std::vector<std::uint8_t> silence_;  // zero samples for chosen channels the flow lacks
};

}  // namespace lumetta::playback
