// The frame loop's pure decisions: clean-up order, drop counting, the statistics window and line,
// the pacing slot, the device listings and the queue family choice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "app/loop/cleanup_stack.hpp"
#include "app/loop/device_listings.hpp"
#include "app/loop/drop_tracker.hpp"
#include "app/loop/frame_stats.hpp"
#include "app/loop/vulkan_setup.hpp"

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;
using playback::FeedConfig;
using ::testing::ElementsAre;

TEST(CleanupStack, RunsLastRegisteredFirstAndEachOnce) {
  std::vector<std::string> ran;
  CleanupStack s;
  for (const char* name : {"SDL_Quit", "SDL_DestroyWindow", "vkDestroyInstance", "vkDestroyDevice"}) {
    // name is captured by value, since the loop variable changes on each turn, while ran must be a
    // reference for the order to be collected.
    s.Push(name, [&ran, name] { ran.push_back(name); });
  }
  // Names gives the order of registration; the run below goes the other way.
  EXPECT_THAT(s.Names(),
              ElementsAre("SDL_Quit", "SDL_DestroyWindow", "vkDestroyInstance", "vkDestroyDevice"));
  s.RunAll();
  EXPECT_THAT(ran, ElementsAre("vkDestroyDevice", "vkDestroyInstance", "SDL_DestroyWindow", "SDL_Quit"));
  EXPECT_EQ(s.Size(), 0u);
  s.RunAll();
  EXPECT_EQ(ran.size(), 4u) << "a second run finds nothing left";
}

TEST(CleanupStack, ACleanupPushedWhileRunningRunsBeforeTheRest) {
  std::vector<int> ran;
  CleanupStack s;
  s.Push("first", [&] { ran.push_back(1); });
  // The push happens inside a running cleanup, so RunAll has to look at the top of the stack again
  // after each call. Here 2 runs and pushes 3 on top of 1, which gives 2, 3, 1.
  s.Push("second", [&] {
    ran.push_back(2);
    s.Push("late", [&] { ran.push_back(3); });
  });
  s.RunAll();
  EXPECT_THAT(ran, ElementsAre(2, 3, 1));
}

TEST(CleanupStack, TheDestructorRunsWhatIsLeft) {
  int ran = 0;
  {
    CleanupStack s;
    s.Push("a", [&] { ++ran; });
    s.Push("b", [&] { ++ran; });
  }
  EXPECT_EQ(ran, 2);
}

TEST(DropTracker, CountsGapsWithinOneStreamAndRestartsOnAnyBreak) {
  const FeedConfig a{"/dev/shm/mxl", "uuid-a", true};
  const FeedConfig b{"/dev/shm/mxl", "uuid-b", true};
  const FeedConfig aOtherDomain{"/dev/shm/mxl/", "uuid-a", true};
  const FeedConfig aInactive{"/dev/shm/mxl", "uuid-a", false};
  // want is the number of frames missed since the step before. All steps go through one tracker,
  // so moving or removing a row changes the results after it.
  struct Step {
    std::uint64_t generation;
    FeedConfig source;
    std::uint64_t index;
    std::uint64_t want;
  };
  // Within one source and generation a higher index counts the indexes skipped, index - previous -
  // 1: going from 26 to 30 gives 3. In the other cases the answer is 0 and the new index becomes
  // the base for the next step.
  const Step steps[] = {
      {1, a, 10, 0},             // first frame: the tracker starts
      {1, a, 11, 0},             // consecutive
      {1, a, 15, 3},             // 12, 13, 14 missed
      {1, a, 15, 0},             // a repeated index restarts
      {1, a, 14, 0},             // backwards restarts
      {1, a, 16, 1},             // counted from the restart at 14
      {2, a, 20, 0},             // a new generation restarts
      {2, b, 25, 0},             // another flow restarts
      {2, aOtherDomain, 26, 0},  // another domain text is another source
      {2, aOtherDomain, 30, 3},
      {2, aInactive, 31, 0},  // the active flag is not part of the source
  };
  DropTracker t;
  for (const Step& s : steps) {
    EXPECT_EQ(t.Observe(s.generation, s.source, s.index), s.want)
        << "generation " << s.generation << " " << s.source.Domain << " " << s.source.UUID << " index "
        << s.index;
  }
  // aInactive has a's domain and UUID: it restarted only because the domain changed back.
  EXPECT_EQ(t.Observe(2, a, 33), 1u);
}

TEST(DropTracker, HugeIndexJumpsDoNotWrap) {
  DropTracker t;
  const FeedConfig a{"/d", "u", true};
  t.Observe(1, a, 0);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Between 0 and max lie the indexes 1 to max - 1, which makes max - 1 missed frames and still
  // fits the type.
  EXPECT_EQ(t.Observe(1, a, max), max - 1);
  EXPECT_EQ(t.Observe(1, a, 0), 0u) << "wrapping to 0 is going backwards";
}

TEST(StatisticsLine, OneDecimalForTheRateTwoForTheFrameTimeInWholeMicroseconds) {
  // 1'234'567 ns is cut to 1234 us and printed as 1.23.
  EXPECT_EQ(statisticsLine(25.0, 3, 42, 1'234'567ns), "fps=25.0 dropped=3 idx=42 frameTime=1.23ms\n");
  EXPECT_EQ(statisticsLine(49.96, 0, 0, 0ns), "fps=50.0 dropped=0 idx=0 frameTime=0.00ms\n");
  // The rate 0.04 rounds down to 0.0, and both counters print at the top of their range. 16'999 ns
  // is cut to 16 us, 0.016 ms, which rounds to 0.02.
  EXPECT_EQ(statisticsLine(0.04, 18446744073709551615ull, 18446744073709551615ull, 16'999ns),
            "fps=0.0 dropped=18446744073709551615 idx=18446744073709551615 frameTime=0.02ms\n");
  // Whole microseconds first: 1.9999 ms is 1999 us, printed 2.00 by the rounding of %.2f.
  EXPECT_EQ(statisticsLine(1, 0, 1, 1'999'900ns), "fps=1.0 dropped=0 idx=1 frameTime=2.00ms\n");
  EXPECT_EQ(statisticsLine(1, 0, 1, 12'344'999ns), "fps=1.0 dropped=0 idx=1 frameTime=12.34ms\n");
}

TEST(FrameStatsWindow, OneLinePerCompletedSecondWithTheWindowsCounts) {
  const base::SteadyTime t0{};
  FrameStatsWindow w(t0);
  // 25 frames 40 ms apart: the 25th arrives at exactly 1 s and completes the window.
  std::vector<std::string> lines;
  for (int i = 1; i <= 25; ++i) {
    // The line's index is that of the frame completing the window, 100 + 25, and its drops are the
    // two reported with the 10th frame.
    auto line = w.OnFrame(t0 + i * 40ms, i == 10 ? 2 : 0, 100 + i, 5ms);
    if (line) lines.push_back(*line);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "fps=25.0 dropped=2 idx=125 frameTime=5.00ms\n");
  // The rate of the finished window stays readable, while the window's own counters have already
  // gone back to 0.
  EXPECT_DOUBLE_EQ(w.DisplayedFPS(), 25.0);
  EXPECT_EQ(w.WindowFrames(), 0u);
  EXPECT_EQ(w.WindowDropped(), 0u);
  // The next window: 10 frames over 1.25 s is 8 fps; the drops of the window start from 0, the
  // total keeps counting.
  for (int i = 1; i <= 9; ++i) EXPECT_FALSE(w.OnFrame(t0 + 1s + i * 100ms, 1, 200 + i, 1ms));
  // The nine frames from 1.1 s to 1.9 s stay within a second of the window's start at 1 s and
  // bring one drop each. This one closes the window with dropped=9, and the total becomes 2 + 9 =
  // 11.
  auto line = w.OnFrame(t0 + 2250ms, 0, 300, 1ms);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "fps=8.0 dropped=9 idx=300 frameTime=1.00ms\n");
  EXPECT_EQ(w.DroppedTotal(), 11u);
}

TEST(FrameStatsWindow, WithoutFramesNoLineAndTheRateKeepsItsValue) {
  const base::SteadyTime t0{};
  FrameStatsWindow w(t0);
  ASSERT_TRUE(w.OnFrame(t0 + 2s, 0, 1, 0ns));  // one frame in 2 s: 0.5 fps
  EXPECT_DOUBLE_EQ(w.DisplayedFPS(), 0.5);
  // A long gap with no frames writes nothing; the first frame after it completes the window with
  // the time that really passed (fractional seconds included).
  auto line = w.OnFrame(t0 + 2s + 4'000'000'001ns, 0, 2, 0ns);
  ASSERT_TRUE(line);
  EXPECT_NEAR(w.DisplayedFPS(), 0.25, 1e-9);
  // 1 / 4.000000001 lies just under 0.25, so one decimal gives 0.2.
  EXPECT_EQ(*line, "fps=0.2 dropped=0 idx=2 frameTime=0.00ms\n");
}

TEST(PaceDelay, TheRestOfASixtiethOfASecond) {
  // A second divided by 60 is cut to whole nanoseconds. The time already spent is taken off, and
  // the result stops at zero.
  EXPECT_EQ(paceDelay(0ns), 16'666'666ns);
  EXPECT_EQ(paceDelay(6'666'666ns), 10ms);
  EXPECT_EQ(paceDelay(16'666'666ns), 0ns);
  EXPECT_EQ(paceDelay(40ms), 0ns);
  // A negative time spent lengthens the sleep: 16'666'666 + 1'000'000 ns.
  EXPECT_EQ(paceDelay(-1ms), 17'666'666ns) << "a clock step backwards still sleeps a bounded time";
}

TEST(DeviceListings, AudioDevicesOnePerLine) {
  // The second device has the highest 32-bit id and no name; its line keeps the space after the
  // id.
  const std::vector<sdl::AudioDevice> devices = {{15, "System audio playback device"}, {4294967295u, ""}};
  EXPECT_EQ(audioDeviceListing(devices),
            "Available playback audio devices\nid name\n15 System audio playback device\n4294967295 \n");
  EXPECT_EQ(audioDeviceListing({}), "Available playback audio devices\nid name\n");
}

TEST(CheckPlaybackDevice, TheDefaultOrAListedIdElseTheDevicesFound) {
  const std::vector<sdl::AudioDevice> devices = {{2, "Speakers"}, {7, "HDMI"}};
  EXPECT_FALSE(checkPlaybackDevice(0, devices)) << "0: the default device";
  // Id 0 is accepted even when no device was found.
  EXPECT_FALSE(checkPlaybackDevice(0, {}));
  EXPECT_FALSE(checkPlaybackDevice(7, devices));
  EXPECT_EQ(
      checkPlaybackDevice(99, devices).Text(),
      "--playback-id 99: no such playback device; found 2 Speakers, 7 HDMI (see lumetta --list-playback)");
  EXPECT_EQ(checkPlaybackDevice(1, {}).Text(),
            "--playback-id 1: no such playback device; found none (see lumetta --list-playback)");
}

TEST(DeviceListings, GpusWithTwoColumnIndexAndTypeText) {
  std::vector<GpuListingEntry> devices;
  // The types come out of order, so each text must follow from the type and not from the position.
  // 0 and the unknown 99 both read as Other.
  for (std::uint32_t type : {4u, 1u, 2u, 3u, 0u, 99u}) devices.push_back({"dev", type});
  // Six more make twelve devices, so the indexes reach two digits and the padding of the
  // single-digit ones can be seen.
  for (int i = 0; i < 6; ++i) devices.push_back({"more", 2});
  const std::string text = gpuListing(devices);
  EXPECT_THAT(text, ::testing::StartsWith("Available Vulkan physical devices:\nid name (type)\n 0 dev (CPU)\n"
                                          " 1 dev (Integrated GPU)\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("\n 2 dev (Discrete GPU)\n 3 dev (Virtual GPU)\n 4 dev (Other)\n"
                                         " 5 dev (Other)\n"));
  EXPECT_THAT(text, ::testing::EndsWith(
                        "\n 9 more (Discrete GPU)\n10 more (Discrete GPU)\n11 more (Discrete GPU)\n"));
}

TEST(DeviceListings, DeviceNamesStopAtTheFirstZeroOrTheFieldEnd) {
  char name[256];
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(deviceNameText(name, sizeof name), std::string(256, 'x'))
      << "no terminator: the field's 256 bytes";
  // 13 bytes are 8 for the name, the zero and 4 for the text behind it, which must not appear in
  // the result.
  std::memcpy(name, "llvmpipe\0junk", 13);
  EXPECT_EQ(deviceNameText(name, sizeof name), "llvmpipe");
  // A null name gives an empty text, whatever length is passed with it.
  EXPECT_EQ(deviceNameText(nullptr, 256), "");
}

TEST(FirstGraphicsFamily, TheFirstFamilyWithTheGraphicsBit) {
  auto fam = [](VkQueueFlags flags) {
    VkQueueFamilyProperties p{};
    p.queueFlags = flags;
    p.queueCount = 1;
    return p;
  };
  // Families 1 and 2 both have graphics. The first one wins, although it also has compute and the
  // second has graphics alone.
  const std::vector<VkQueueFamilyProperties> computeFirst = {
      fam(VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT), fam(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT),
      fam(VK_QUEUE_GRAPHICS_BIT)};
  EXPECT_EQ(firstGraphicsFamily(computeFirst), 1u);
  EXPECT_EQ(firstGraphicsFamily(std::vector<VkQueueFamilyProperties>{fam(VK_QUEUE_TRANSFER_BIT)}),
            std::nullopt);
  EXPECT_EQ(firstGraphicsFamily({}), std::nullopt);
}

TEST(DeviceListings, GpuIdPicksByListingIndexOrNamesTheDevicesFound) {
  const std::vector<GpuListingEntry> devices{{"llvmpipe", 4}, {"NVIDIA RTX", 2}};
  EXPECT_EQ(chooseGpu(0, devices).value(), 0u);
  EXPECT_EQ(chooseGpu(1, devices).value(), 1u);
  // Valid ids run from 0 to the number of devices less one, so with two devices 2 is the first
  // refused.
  auto out = chooseGpu(2, devices);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(),
            "--gpu-id 2: no such Vulkan device; found 0 llvmpipe (CPU), 1 NVIDIA RTX (Discrete GPU)");
  EXPECT_EQ(chooseGpu(4294967295u, {}).error().Text(),
            "--gpu-id 4294967295: no such Vulkan device; found none");
}

}  // namespace
}  // namespace lumetta::app
