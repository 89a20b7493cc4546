// Writers killed and started again under feeds that would otherwise wait ten minutes between their
// attempts (the playlist's retry policy): each feed plays again because its flow came back, not
// because its back-off ran out, and a tile beside it never notices.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <regex>

#include <fmt/format.h>

#include "fault_fixture.hpp"

namespace lumetta::systemtest {
namespace {

class RestartTest : public FaultTest {
 protected:
  static std::string flowId(int tile) { return fmt::format("7b1d2f63-04c5-4e38-9a72-1c6f8b4d{:04d}", tile); }

  Child& startWriter(int tile) {
    return start(fmt::format("testsrc{}", tile),
                 {kTestsrc, "--domain", domain_.string(), "--video-uuid", flowId(tile), "--no-audio",
                  "--size", "320x180", "--rate", "25/1"});
  }

  // One writer of a picture and a sound.
  Child& startAudioVideoWriter() {
    return start("testsrc", {kTestsrc, "--domain", domain_.string(), "--video-uuid", flowId(1),
                             "--audio-uuid", flowId(101), "--size", "320x180", "--rate", "25/1"});
  }

  // A playlist of one entry whose feeds wait ten minutes after a failure before they try again.
  std::string writePlaylist(const std::string& entry) {
    const std::filesystem::path file = dir_->Path() / "entry.json";
    std::ofstream(file) << R"({"retry": {"initial_delay": "10m", "max_delay": "10m"}, "entries": [)" << entry
                        << "]}";
    return file.string();
  }
  std::string feed(int tile) const {
    return fmt::format(R"({{"domain": "{}", "uuid": "{}"}})", domain_.string(), flowId(tile));
  }
  std::string gridPlaylist() {
    return writePlaylist(fmt::format(R"({{"name": "grid", "tiles": [{}, {}]}})", feed(1), feed(2)));
  }
  std::string pictureAndSoundPlaylist(bool sync) {
    return writePlaylist(fmt::format(R"({{"name": "one", "video": {}, "audio": {}, "sync": {}}})", feed(1),
                                     feed(101), sync ? "true" : "false"));
  }

  void killAndStartAgain(Child*& writer, const std::function<Child&()>& again) {
    writer->Signal(SIGKILL);
    writer->Wait(kPatience);
    writer = &again();
  }

  // Whether a log line of `who` ("video" for tile 1, "tile 2 video") after byte `from` matches `state`.
  static bool logged(Child& c, const std::string& who, const std::string& state, std::size_t from) {
    const std::string err = c.Err();
    if (err.size() <= from) return false;
    const std::regex line("(^|\n)[0-9/]+ [0-9:]+ " + who + ": state=" + state + "[ :\n]");
    return std::regex_search(err.substr(from), line);
  }
  bool waitLogged(Child& c, const std::string& who, const std::string& state, std::size_t from) {
    return WaitUntil([&] { return logged(c, who, state, from); });
  }
  // Plays again after `from`, at whatever attempt: a reopen may still meet the new writer before its
  // first commit ("no producer data") and fail once more; only the wake ends that wait in time too.
  bool waitPlaysAgain(Child& c, const std::string& who, std::size_t from) {
    return waitLogged(c, who, "playing attempt=[0-9]+", from);
  }
};

TEST_F(RestartTest, ATileWhoseWriterComesBackPlaysAgainWithoutWaitingOutItsBackOff) {
  std::array<Child*, 3> writers{nullptr, &startWriter(1), &startWriter(2)};
  Child& lum = start("lumetta", {kLumetta, "--playlist", gridPlaylist()});
  ASSERT_TRUE(waitLogged(lum, "video", "playing attempt=1", 0));
  ASSERT_TRUE(waitLogged(lum, "tile 2 video", "playing attempt=1", 0));

  // Tile 2's writer dies; its feed gives up on the old flow and settles into its ten minutes.
  writers[2]->Signal(SIGKILL);
  writers[2]->Wait(kPatience);
  ASSERT_TRUE(waitLogged(lum, "tile 2 video", "reconnecting attempt=2 failed=1", 0));
  std::size_t mark = lum.Err().size();
  writers[2] = &startWriter(2);
  EXPECT_TRUE(waitPlaysAgain(lum, "tile 2 video", mark)) << "the flow published again ends the back-off";

  // Killed and started again at once: the attempt reading the old flow fails on the new one, and
  // the next starts without a back-off.
  mark = lum.Err().size();
  killAndStartAgain(writers[2], [&]() -> Child& { return startWriter(2); });
  EXPECT_TRUE(waitPlaysAgain(lum, "tile 2 video", mark));

  // Tile 1 is the session's own video feed: the same holds for it, and tile 2 plays on.
  mark = lum.Err().size();
  killAndStartAgain(writers[1], [&]() -> Child& { return startWriter(1); });
  EXPECT_TRUE(waitPlaysAgain(lum, "video", mark));
  EXPECT_TRUE(lum.Running());
  EXPECT_FALSE(logged(lum, "tile 2 video", "reconnecting", mark)) << "tile 1's restart costs tile 2 nothing";
}

// The single flow's picture and sound, played apart and as a synchronized group: every worker
// waiting for a writer started again reads it at once.
TEST_F(RestartTest, APictureAndItsSoundPlayAgainWhenTheirWriterComesBack) {
  Child* writer = &startAudioVideoWriter();
  Child& lum = start("lumetta", {kLumetta, "--playlist", pictureAndSoundPlaylist(false)});
  ASSERT_TRUE(waitLogged(lum, "video", "playing attempt=1", 0));
  ASSERT_TRUE(waitLogged(lum, "audio", "playing attempt=1", 0));
  const std::size_t mark = lum.Err().size();
  killAndStartAgain(writer, [&]() -> Child& { return startAudioVideoWriter(); });
  EXPECT_TRUE(waitPlaysAgain(lum, "video", mark));
  EXPECT_TRUE(waitPlaysAgain(lum, "audio", mark));
}

TEST_F(RestartTest, ASynchronizedGroupPlaysAgainWhenItsWriterComesBack) {
  Child* writer = &startAudioVideoWriter();
  Child& lum = start("lumetta", {kLumetta, "--playlist", pictureAndSoundPlaylist(true)});
  ASSERT_TRUE(waitLogged(lum, "sync", "playing attempt=1", 0));
  const std::size_t mark = lum.Err().size();
  killAndStartAgain(writer, [&]() -> Child& { return startAudioVideoWriter(); });
  EXPECT_TRUE(waitPlaysAgain(lum, "sync", mark));
}

}  // namespace
}  // namespace lumetta::systemtest
