// Which channels reach the device: the list parser, the default for wide flows, and the sink that
// passes on only the chosen channels.
#include "playback/channel_select_sink.hpp"

#include <cstring>

#include <gtest/gtest.h>

namespace lumetta::playback {
namespace {

TEST(ParseChannelList, AcceptsIndexesAndNamesWhatIsWrong) {
  struct Case {
    std::string text;
    std::vector<std::uint32_t> channels;  // when accepted
    std::string error;                    // when refused
  };
  const std::vector<Case> cases{
      {"2,3", {2, 3}, ""},
      {"5", {5}, ""},
      {" 6 , 5 ", {6, 5}, ""},  // the order is the device's channel order
      {"0,1,2,3,4,5,6,7", {0, 1, 2, 3, 4, 5, 6, 7}, ""},
      {"63,0", {63, 0}, ""},
      {"", {}, "an empty list"},
      {"  ", {}, "an empty list"},
      {"2,", {}, "an empty entry in the list"},
      {",2", {}, "an empty entry in the list"},
      {"2,,3", {}, "an empty entry in the list"},
      {"3,3", {}, "channel 3 is listed twice"},
      {"1,2,1", {}, "channel 1 is listed twice"},
      {"-1", {}, "\"-1\" is not a channel index"},
      {"x", {}, "\"x\" is not a channel index"},
      {"2;3", {}, "\"2;3\" is not a channel index"},
      {"1.5", {}, "\"1.5\" is not a channel index"},
      {"99999999999", {}, "channel 99999999999 is out of range"},
      {"0,1,2,3,4,5,6,7,8", {}, "more than 8 channels (the device plays at most 8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseChannelList(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.channels);
      EXPECT_EQ(ParseChannelList(ChannelListText(*got)).value(), *got);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
}

TEST(DeviceChannels, NoChoicePlaysAllUpToEightElseTheFirstTwo) {
  EXPECT_EQ(DeviceChannels({}, 2), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(DeviceChannels({}, 8), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(DeviceChannels({}, 9), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(DeviceChannels({}, 64), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(DeviceChannels({5, 6}, 16), (std::vector<std::uint32_t>{5, 6}));
  EXPECT_EQ(DeviceChannels({3}, 2), (std::vector<std::uint32_t>{3}));
}

class recordingSink final : public AudioSink {
 public:
  base::Error ConsumeAudio(const base::Token&, const AudioFrame& frame) override {
    AudioFrame copy = frame;
    std::vector<std::vector<float>> values;
    for (const Bytes& b : frame.Samples) {
      std::vector<float> v(b.size() / 4);
      std::memcpy(v.data(), b.data(), v.size() * 4);
      values.push_back(std::move(v));
    }
    frames.push_back(copy);
    samples.push_back(std::move(values));
    return {};
  }
  std::vector<AudioFrame> frames;
  std::vector<std::vector<std::vector<float>>> samples;  // per batch, per channel
};

// A batch whose channel c holds the value c + 0.5 in each of its 4 samples.
struct batch {
  explicit batch(std::uint64_t channels) : data(channels, std::vector<float>(4)) {
    for (std::size_t c = 0; c < channels; ++c) data[c].assign(4, float(c) + 0.5f);
    frame.Index = 100;
    frame.SampleCount = 4;
    frame.Channels = channels;
    frame.Label = "Mix";
    frame.SampleRateNumerator = 48000;
    frame.SampleRateDenominator = 1;
    for (auto& d : data) frame.Samples.emplace_back(reinterpret_cast<const std::uint8_t*>(d.data()), 16);
  }
  std::vector<std::vector<float>> data;
  AudioFrame frame;
};

TEST(ChannelSelectSink, PassesOnTheChosenChannelsAndSaysOnceWhatItDoes) {
  auto selection = std::make_shared<ChannelSelection>();
  auto down = std::make_shared<recordingSink>();
  std::vector<std::string> logged;
  ChannelSelectSink sink(selection, down, [&](const std::string& l) { logged.push_back(l); });
  const base::Token token;

  // Two channels and no choice: the batch as it is, nothing said.
  batch stereo(2);
  ASSERT_FALSE(sink.ConsumeAudio(token, stereo.frame));
  EXPECT_EQ(down->frames.back().Samples[0].data(), stereo.frame.Samples[0].data());
  EXPECT_TRUE(logged.empty());

  // Sixteen channels and no choice: 0 and 1, said once however many batches come.
  batch wide(16);
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(sink.ConsumeAudio(token, wide.frame));
  EXPECT_EQ(down->frames.back().Channels, 2u);
  EXPECT_EQ(down->samples.back(),
            (std::vector<std::vector<float>>{{0.5f, 0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f, 1.5f}}));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(
      logged[0],
      "audio: the flow has 16 channels and the device plays at most 8: playing channels 0 and 1 (choose "
      "others with --listen-channels)");

  // A choice, in its order; the rest of the batch is kept.
  selection->Set({6, 5});
  ASSERT_FALSE(sink.ConsumeAudio(token, wide.frame));
  const AudioFrame& out = down->frames.back();
  EXPECT_EQ(out.Channels, 2u);
  EXPECT_EQ(out.Index, 100u);
  EXPECT_EQ(out.SampleCount, 4u);
  EXPECT_EQ(out.Label, "Mix");
  EXPECT_EQ(out.SampleRateNumerator, 48000);
  EXPECT_EQ(down->samples.back(),
            (std::vector<std::vector<float>>{{6.5f, 6.5f, 6.5f, 6.5f}, {5.5f, 5.5f, 5.5f, 5.5f}}));
  EXPECT_EQ(logged.size(), 1u);

  // A chosen channel the flow does not have plays silence, and is said once.
  selection->Set({1, 3});
  ASSERT_FALSE(sink.ConsumeAudio(token, stereo.frame));
  ASSERT_FALSE(sink.ConsumeAudio(token, stereo.frame));
  EXPECT_EQ(down->samples.back(), (std::vector<std::vector<float>>{{1.5f, 1.5f, 1.5f, 1.5f}, {0, 0, 0, 0}}));
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1], "audio: channel 3 is not in the flow (2 channels): it plays silence");
}

}  // namespace
}  // namespace lumetta::playback
