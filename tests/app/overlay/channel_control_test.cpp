// The settings panel's "Audio channels" control: what "Listen" does with the typed list.
#include "app/overlay/channel_control.hpp"

#include <gtest/gtest.h>

namespace lumetta::app {
namespace {

TEST(ApplyListenChannels, SetsTheSelectionOrKeepsItAndSaysWhy) {
  FeedEditorState s = NewFeedEditorState("", "", "", "", false);
  s.channels = std::make_shared<playback::ChannelSelection>();
  s.listenChannels = " 5,6 ";
  EXPECT_TRUE(applyListenChannels(s));
  EXPECT_EQ(s.channels->Get(), (std::vector<std::uint32_t>{5, 6}));
  EXPECT_EQ(s.listenChannelsError, "");

  s.listenChannels = "5,5";
  EXPECT_FALSE(applyListenChannels(s));
  EXPECT_EQ(s.channels->Get(), (std::vector<std::uint32_t>{5, 6}));
  EXPECT_EQ(s.listenChannelsError, "Not applied: channel 5 is listed twice");

  // An empty field goes back to the default channels.
  s.listenChannels = "  ";
  EXPECT_TRUE(applyListenChannels(s));
  EXPECT_TRUE(s.channels->Get().empty());
  EXPECT_EQ(s.listenChannelsError, "");
}

}  // namespace
}  // namespace lumetta::app
