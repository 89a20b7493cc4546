// Listening in a playlist's grids, as a whole program: an entry that names its audio flow plays it
// whichever tile is chosen; the next entry names none, so the heard tile's group sound plays, and a
// key moves it to another tile. What is heard is read from SDL's disk driver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "fault_fixture.hpp"

namespace lumetta::systemtest {
namespace {

constexpr std::size_t kSecondOfSound = 48000 * 2 * sizeof(float);  // the disk driver's 48 kHz stereo

class PlaylistListeningTest : public FaultTest {
 protected:
  static std::string flowId(int n) { return fmt::format("5b7d2e10-4c3a-4e8f-9a61-2d0c7f1e{:04d}", n); }

  std::size_t soundBytes() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(audioOut_, ec);
    return ec ? 0 : std::size_t(size);
  }

  // The loudest sample of the second of sound written after `from` bytes and one second more: a
  // second is enough for the sound that played before to have left the output's queue.
  std::optional<float> peakOfASecondAfter(std::size_t from) {
    const std::size_t start = from + kSecondOfSound;
    if (!WaitUntil([&] { return soundBytes() >= start + kSecondOfSound; })) return std::nullopt;
    const std::string raw = ReadFile(audioOut_);
    std::vector<float> samples(kSecondOfSound / sizeof(float));
    std::memcpy(samples.data(), raw.data() + start, kSecondOfSound);
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
  }

  std::string window() {
    const std::optional<std::string> id = xvfb_->FindWindow("Lumetta.*");
    return id.value_or("");
  }
};

// The test source's tones are at -12 dBFS; a silent flow writes zeros.
constexpr float kTone = 0.1f;
constexpr float kSilent = 0.001f;

TEST_F(PlaylistListeningTest, AnEntrysAudioIsHeardWhicheverTileThenTheNextEntryHearsTheChosenTile) {
  // Tile 1's group sound is silent, tile 2's a tone; the first entry's own sound is a tone of a
  // group no tile shows.
  start("camera1",
        {kTestsrc, "--domain", domain_.string(), "--video-uuid", flowId(1), "--audio-uuid", flowId(101),
         "--label", "Camera 1", "--silence", "0", "--size", "192x108", "--rate", "25/1"});
  start("camera2", {kTestsrc, "--domain", domain_.string(), "--video-uuid", flowId(2), "--audio-uuid",
                    flowId(102), "--label", "Camera 2", "--size", "192x108", "--rate", "25/1"});
  start("program", {kTestsrc, "--domain", domain_.string(), "--no-video", "--audio-uuid", flowId(103),
                    "--label", "Program"});
  const auto feed = [&](int n) {
    return fmt::format(R"({{"domain": "{}", "uuid": "{}"}})", domain_.string(), flowId(n));
  };
  const std::filesystem::path playlist = dir_->Path() / "listening.json";
  {
    std::ofstream f(playlist);
    // The first entry plays long enough for a key to be taken during it.
    f << fmt::format(R"({{"entries": [
        {{"name": "own sound", "duration": "8s", "tiles": [{0}, {1}], "audio": {2}}},
        {{"name": "heard tile", "tiles": [{0}, {1}]}}]}})",
                     feed(1), feed(2), feed(103));
  }
  Child& lum = start("lumetta", {kLumetta, "--playlist", playlist.string()});
  const auto secondEntryAt = [&] { return lum.Err().find("playlist: entry 2 of 2"); };

  // The first entry: its own sound, and choosing tile 2 changes nothing that is heard.
  ASSERT_TRUE(waitForStatus(lum, "audio: state=playing attempt=1 failed=0"));
  const std::string id = window();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(xvfb_->Xdotool({"mousemove", "--window", id, "600", "300"}));
  std::size_t mark = lum.Err().size();
  const std::size_t soundMark = soundBytes();
  ASSERT_TRUE(xvfb_->Xdotool({"key", "--window", id, "2"}));
  ASSERT_TRUE(xvfb_->FindWindow("Lumetta.* - 2 +Camera 2")) << "tile 2 is heard";
  const std::optional<float> ownSound = peakOfASecondAfter(soundMark);
  ASSERT_EQ(secondEntryAt(), std::string::npos) << "the first entry ended before the key was heard";
  ASSERT_TRUE(ownSound);
  EXPECT_GT(*ownSound, kTone) << "the entry's own sound";
  EXPECT_EQ(countStatus(lum, "audio: state=connecting .*", mark), 0u) << "no other sound was asked for";

  // The second entry names no sound: tile 2, still the heard one, plays its group's tone.
  ASSERT_TRUE(WaitUntil([&] { return secondEntryAt() != std::string::npos; }));
  mark = secondEntryAt();
  ASSERT_TRUE(waitForStatus(lum, "audio: state=playing attempt=1 failed=0", mark))
      << "the heard tile's sound after the entry change";
  const std::optional<float> heardTile2 = peakOfASecondAfter(soundBytes());
  ASSERT_TRUE(heardTile2);
  EXPECT_GT(*heardTile2, kTone) << "tile 2's group sound";

  // Tile 1 chosen: its group's silent sound replaces the tone.
  mark = lum.Err().size();
  ASSERT_TRUE(xvfb_->Xdotool({"key", "--window", id, "1"}));
  ASSERT_TRUE(waitForStatus(lum, "audio: state=connecting attempt=1 failed=0", mark));
  ASSERT_TRUE(waitForStatus(lum, "audio: state=playing attempt=1 failed=0", mark));
  const std::optional<float> heardTile1 = peakOfASecondAfter(soundBytes());
  ASSERT_TRUE(heardTile1);
  EXPECT_LT(*heardTile1, kSilent) << "tile 1's group sound is silent";
  EXPECT_TRUE(lum.Running());
}

}  // namespace
}  // namespace lumetta::systemtest
