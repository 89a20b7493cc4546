// A grid whose heard tile's sound comes from a writer of its own, in the picture's group: the
// picture's writer stopped and started again leaves the sound playing, and the sound's own writer
// stopped and started again brings the sound back.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "fault_fixture.hpp"

namespace lumetta::systemtest {
namespace {

const std::string kCamPicture = "4e2b9c17-6d30-4a85-b1f4-2c7e9a0d0001";
const std::string kCamSound = "4e2b9c17-6d30-4a85-b1f4-2c7e9a0d0002";
const std::string kOtherPicture = "4e2b9c17-6d30-4a85-b1f4-2c7e9a0d0003";

class PairedSoundTest : public FaultTest {
 protected:
  Child& startPicture(const std::string& label, const std::string& uuid) {
    return start("picture " + label,
                 {kTestsrc, "--domain", domain_.string(), "--label", label, "--video-uuid", uuid,
                  "--no-audio", "--size", "320x180", "--rate", "25/1"});
  }
  Child& startSound(const std::string& label, const std::string& uuid) {
    return start("sound " + label, {kTestsrc, "--domain", domain_.string(), "--label", label, "--audio-uuid",
                                    uuid, "--no-video"});
  }
  static void stop(Child& writer) {
    writer.Signal(SIGTERM);  // releases its flow, so the listing no longer has it
    ASSERT_TRUE(writer.Wait(kPatience));
  }

  // A flow directory the listing cannot read: the line lumetta logs about it says that a listing
  // taken after this call has been published.
  bool waitForAListing(Child& lum, const std::string& uuid) {
    std::filesystem::create_directory(flowDir(uuid));
    const std::regex line("flows in " + domain_.string() + ": flow " + uuid + ": ");
    return WaitUntil([&] { return std::regex_search(lum.Err(), line); });
  }
};

TEST_F(PairedSoundTest, APictureRestartLeavesItsSoundPlaying) {
  Child* camPicture = &startPicture("Cam", kCamPicture);
  Child* camSound = &startSound("Cam", kCamSound);
  startPicture("Other", kOtherPicture);
  Child& lum = start("lumetta", {kLumetta, "-d", domain_.string(), "-v", kCamPicture, "-v", kOtherPicture});
  // Tile 1 is heard: its group's sound, found through the listing.
  ASSERT_TRUE(waitForStatus(lum, "audio: state=playing attempt=1 failed=0"));
  ASSERT_TRUE(waitForStatus(lum, "video: state=playing attempt=1 failed=0"));

  std::size_t mark = lum.Err().size();
  stop(*camPicture);
  ASSERT_FALSE(std::filesystem::exists(flowDir(kCamPicture)));
  ASSERT_TRUE(waitForAListing(lum, "4e2b9c17-6d30-4a85-b1f4-2c7e9a0d00f1"))
      << "a listing without the picture";
  camPicture = &startPicture("Cam", kCamPicture);
  ASSERT_TRUE(waitForStatus(lum, "video: state=playing attempt=[0-9]+ failed=[0-9]+", mark));
  ASSERT_TRUE(waitForAListing(lum, "4e2b9c17-6d30-4a85-b1f4-2c7e9a0d00f2")) << "a listing with it again";
  EXPECT_EQ(countStatus(lum, "audio: .*", mark), 0u) << "the sound never stopped for the picture's restart";
  EXPECT_FALSE(std::regex_search(lum.Err().substr(mark), std::regex("tile 1 meter audio: state=")))
      << "nor did the cell's bars";

  // The sound's own writer goes and comes back: the sound follows it.
  mark = lum.Err().size();
  stop(*camSound);
  camSound = &startSound("Cam", kCamSound);
  EXPECT_TRUE(waitForStatus(lum, "audio: state=playing attempt=[0-9]+ failed=[0-9]+", mark));
  EXPECT_TRUE(lum.Running());
}

}  // namespace
}  // namespace lumetta::systemtest
