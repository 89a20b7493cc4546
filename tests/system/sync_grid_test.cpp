// A --sync grid: tile 1 and its group's sound play as the synchronized group. Listening to another
// tile and back again swaps only that group's feeds; the other tiles play on without a restart.
#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>

#include "fault_fixture.hpp"

namespace lumetta::systemtest {
namespace {

const std::string kCamPicture = "9c3e5a21-7b46-4d18-a2f9-5e0c8b1d0001";
const std::string kCamSound = "9c3e5a21-7b46-4d18-a2f9-5e0c8b1d0002";
const std::string kOtherPicture = "9c3e5a21-7b46-4d18-a2f9-5e0c8b1d0003";
const std::string kTitlePattern = "Lumetta 0\\.1\\.0.*";

class SyncGridTest : public FaultTest {
 protected:
  // The lines of tile 2's video feed in state `state`, after byte `from`.
  static std::size_t tileTwoLines(Child& c, const std::string& state, std::size_t from = 0) {
    const std::string err = c.Err();
    if (err.size() <= from) return 0;
    const std::regex line("(^|\n)[0-9/]+ [0-9:]+ tile 2 video: state=" + state + "[ :\n]");
    const std::string tail = err.substr(from);
    return std::distance(std::sregex_iterator(tail.begin(), tail.end(), line), std::sregex_iterator());
  }
  bool press(const std::string& key) {
    const std::optional<std::string> id = xvfb_->FindWindow(kTitlePattern);
    return id && xvfb_->Xdotool({"mousemove", "--window", *id, "20", "20"}) && xvfb_->Xdotool({"key", key});
  }
};

TEST_F(SyncGridTest, ListeningToAnotherTileAndBackLeavesTheOtherTilesPlaying) {
  start("cam", {kTestsrc, "--domain", domain_.string(), "--label", "Cam", "--video-uuid", kCamPicture,
                "--audio-uuid", kCamSound, "--size", "320x180", "--rate", "25/1"});
  start("other", {kTestsrc, "--domain", domain_.string(), "--label", "Other", "--video-uuid", kOtherPicture,
                  "--no-audio", "--size", "320x180", "--rate", "25/1"});
  Child& lum =
      start("lumetta", {kLumetta, "-d", domain_.string(), "--sync", "-v", kCamPicture, "-v", kOtherPicture});
  // The first session plays tile 1 apart from any sound; once the listing pairs its group's sound
  // it becomes the synchronized group.
  ASSERT_TRUE(waitForStatus(lum, "sync: state=playing attempt=1 failed=0"));
  ASSERT_TRUE(WaitUntil([&] { return tileTwoLines(lum, "playing") >= 1; }));

  std::size_t mark = lum.Err().size();
  ASSERT_TRUE(press("2"));
  ASSERT_TRUE(waitForStatus(lum, "video: state=playing attempt=1 failed=0", mark)) << "tile 1 on its own";
  mark = lum.Err().size();
  ASSERT_TRUE(press("1"));
  ASSERT_TRUE(waitForStatus(lum, "sync: state=playing attempt=1 failed=0", mark)) << "the group again";

  EXPECT_EQ(tileTwoLines(lum, "connecting"), 1u) << lum.Err();
  EXPECT_EQ(tileTwoLines(lum, "stopping"), 0u) << "tile 2 was restarted";
  EXPECT_TRUE(lum.Running());
}

}  // namespace
}  // namespace lumetta::systemtest
